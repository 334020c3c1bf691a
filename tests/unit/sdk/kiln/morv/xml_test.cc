/*
 * Checks how XML text maps to JSON by feeding strings to morv::ParseXml and comparing the compact
 * JSON of the result. Malformed input must yield no value, and so must extremely deep nesting.
 */
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "sdk/kiln/morv/xml.h"

namespace {

// Attributes become "@name" members, and text beside attributes or child elements goes under
// "#text". A repeated tag becomes an array at its first position: a, b, a gives "a":["1","2"] and
// then "b":"". Blank text between child elements is dropped, but a leaf keeps its spaces.
// Namespace prefixes and declarations disappear.
TEST(MorvParseXml, Forms) {
  struct Case {
    std::string xml;
    std::string want;  // compact JSON, or "none"
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NotFound</Code><Message>gone</Message>"
       "<RequestId>r-1</RequestId></Error>\n",
       R"({"Error":{"Code":"NotFound","Message":"gone","RequestId":"r-1"}})"},
      {"<Error>\n  <Code>A</Code>\n  <Code>B</Code>\n  <Code>C</Code>\n</Error>",
       R"({"Error":{"Code":["A","B","C"]}})"},
      {"<r><a>1</a><b/><a>2</a></r>", R"({"r":{"a":["1","2"],"b":""}})"},
      {"<r/>", R"({"r":""})"},
      {"<r>  spaced  </r>", R"({"r":"  spaced  "})"},
      {"<r id=\"7\" kind='x'><c>1</c></r>", R"({"r":{"@id":"7","@kind":"x","c":"1"}})"},
      {"<r id=\"7\">text</r>", R"({"r":{"@id":"7","#text":"text"}})"},
      {"<r><c>1</c>tail</r>", R"({"r":{"c":"1","#text":"tail"}})"},
      {"<r><n><d>deep</d></n></r>", R"({"r":{"n":{"d":"deep"}}})"},
      {"<e:Error xmlns:e=\"urn:x\" xmlns=\"urn:y\" e:lang=\"en\"><e:Code>X</e:Code></e:Error>",
       R"({"Error":{"@lang":"en","Code":"X"}})"},
      {"<r>a &lt;&gt;&amp;&apos;&quot; &#65;&#x42;&#xe9;</r>", R"({"r":"a <>&'\" ABé"})"},
      {"<r a=\"&lt;x&gt;\"/>", R"({"r":{"@a":"<x>"}})"},
      {"<r><![CDATA[a<b&c]]></r>", R"({"r":"a<b&c"})"},
      {"<!-- note --><r>1</r><!-- after -->", R"({"r":"1"})"},
      // Refused.
      {"", "none"},
      {"   ", "none"},
      {"not xml", "none"},
      {"<r>", "none"},
      {"<r></s>", "none"},
      {"<a/><b/>", "none"},
      {"<a>1</a><a>2</a>", "none"},
      {"text<r/>", "none"},
      {"<r/>text", "none"},
      {"<![CDATA[x]]><r/>", "none"},
      {"<r>&foo;</r>", "none"},
      {"<r a=\"&foo;\"/>", "none"},
      {"<r>x & y</r>", "none"},
      {"<r>&#0;</r>", "none"},
      {"<r>&#xD800;</r>", "none"},
      {"<r>&#x110000;</r>", "none"},
      {"<r>&#12a;</r>", "none"},
      {"<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>", "none"},
  };
  for (const auto& c : cases) {
    auto got = morv::ParseXml(c.xml);
    // The result is dereferenced only when it holds a value, so "none" stands for every refusal,
    // whatever its cause.
    EXPECT_EQ(got ? json::Write(*got) : "none", c.want) << c.xml;
  }
}

// The tags are balanced, so depth is the only ground for refusal. A parser recursing once per
// level without a limit could exhaust the stack and take the test process down.
TEST(MorvParseXml, DeepNestingIsRefusedNotOverflowed) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  EXPECT_FALSE(morv::ParseXml(deep).has_value());
}

}  // namespace
