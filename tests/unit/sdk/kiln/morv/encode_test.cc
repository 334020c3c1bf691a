/*
 * Checks how text is turned into bytes and how values are escaped for URLs and form bodies. Input
 * that can't be decoded, or an encoding name that isn't known exactly, gives an empty result
 * instead of an error. The two escaping functions differ on a space, which is %20 in one and a
 * plus sign in the other.
 */
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "sdk/kiln/morv/encode.h"

namespace {

json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

TEST(MorvToBytes, Encodings) {
  struct Case {
    std::string text, encoding, want;
  } cases[] = {
      {"héllo", "utf8", "héllo"},
      {"héllo", "utf-8", ""},
      {"héllo", "UTF8", ""},
      {"abc", "", ""},
      {"aGVsbG8=", "base64", "hello"},
      {"aGVsbG8h", "base64", "hello!"},
      {"aGVsbA==", "base64", "hell"},
      {"aGVs\r\nbG8=", "base64", "hello"},
      {"aGVsbG8", "base64", ""},   // padding required
      {"aGVsbG8-", "base64", ""},  // URL alphabet is not the standard one
      {"aG=sbG8=", "base64", ""},
      {"aGVsbG8=aGVs", "base64", ""},
      {"", "base64", ""},
      {"00ff7F", "hex", std::string("\x00\xff\x7f", 3)},
      {"0", "hex", ""},
      {"zz", "hex", ""},
  };
  // Both functions must agree on each row. The hex row passes its length of 3 because the bytes
  // start with a zero, which would end a C string.
  for (const auto& c : cases) {
    EXPECT_EQ(morv::ToBytes(c.text, c.encoding), c.want) << c.text << " " << c.encoding;
    EXPECT_EQ(morv::BytesFromString(c.text, c.encoding), c.want) << c.text << " " << c.encoding;
  }
}

// Escaping works byte by byte, so the two UTF-8 bytes of é give %C3%A9.
TEST(MorvPercentEncode, Bytes) {
  EXPECT_EQ(morv::PercentEncode("x y*z~w/v"), "x%20y%2Az~w%2Fv");
  EXPECT_EQ(morv::PercentEncode(""), "");
  EXPECT_EQ(morv::PercentEncode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(morv::PercentEncode("+=&?%é"), "%2B%3D%26%3F%25%C3%A9");
}

// Keys come out sorted. A null is written as <nil> and then escaped, nested values become escaped
// JSON, and a value that is no object gives an empty text.
TEST(MorvToFormString, Forms) {
  struct Case {
    json::Value map;
    std::string want;
  } cases[] = {
      {json::Value(), ""},
      {J("{}"), ""},
      {J("[1]"), ""},
      {J(R"({"b":"x y","a":1,"c":true,"d":null,"e":12.50})"), "a=1&b=x+y&c=true&d=%3Cnil%3E&e=12.50"},
      {J(R"({"k":"a+b/c~"})"), "k=a%2Bb%2Fc~"},
      {J(R"({"l":[1,"x"],"o":{"z":1}})"), "l=%5B1%2C%22x%22%5D&o=%7B%22z%22%3A1%7D"},
      {J(R"({"é k":""})"), "%C3%A9+k="},
  };
  for (const auto& c : cases) EXPECT_EQ(morv::ToFormString(c.map), c.want) << json::Write(c.map);
}

TEST(MorvOptionalValues, HeldOrZero) {
  EXPECT_EQ(morv::StringValue(std::nullopt), "");
  EXPECT_EQ(morv::StringValue(std::string("a")), "a");
  EXPECT_EQ(morv::IntValue(std::nullopt), 0);
  EXPECT_EQ(morv::IntValue(7), 7);
}

}  // namespace
