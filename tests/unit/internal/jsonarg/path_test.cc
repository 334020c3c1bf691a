// Path syntax, and the spelling rules over field names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/jsonarg/edits.h"

namespace vok::jsonarg {
namespace {

// "k:a i:0 k:b" for the steps, or "error: " and the message.
std::string Describe(std::string_view path) {
  // Steps and failures share one string so that one column of a table can hold either; a list of
  // steps begins with "k:" or "i:" and cannot be taken for an error.
  auto r = ParsePath(path);
  if (!r.ok()) return "error: " + base::Msg(r.error());
  std::string out;
  for (const auto& st : *r) {
    // Each step adds at least its two-letter mark, so out is empty only before the first one.
    // Blanks inside a key are not quoted: " a . b " gives "k: a  k: b ", where the two blanks in
    // the middle are the key's own and this separator.
    if (!out.empty()) out += ' ';
    // The index is printed from the parsed number, so "a[007]" comes out as "i:7" and not as it
    // was typed.
    out += st.isIdx ? "i:" + std::to_string(st.index) : "k:" + st.key;
  }
  return out;
}

TEST(JsonargPath, Syntax) {
  struct Case {
    // The printed form need not be the input: "a[0]b" prints with the dot it left out, and escapes
    // are not put back. A key written "a\\.b" prints as "a.b", which would parse as two steps, so
    // PathString is for people to read and not for a second ParsePath.
    std::string path, steps, printed;
  };
  const std::vector<Case> cases = {
      {"a", "k:a", "a"},
      {"a.b.c", "k:a k:b k:c", "a.b.c"},
      {"a.", "k:a", "a"},
      {"a[0]b", "k:a i:0 k:b", "a[0].b"},
      {"a[0].b", "k:a i:0 k:b", "a[0].b"},
      {"a[0][1]", "k:a i:0 i:1", "a[0][1]"},
      {"a[0].", "k:a i:0", "a[0]"},
      {"a[+1]", "k:a i:1", "a[1]"},
      {"a[-0]", "k:a i:0", "a[0]"},
      {"a[007]", "k:a i:7", "a[7]"},
      {"a\\.b", "k:a.b", "a.b"},
      {"a\\[0]", "k:a[0]", "a[0]"},
      {"a\\\\b", "k:a\\b", "a\\b"},
      {"a\\", "k:a\\", "a\\"},
      {"a]b", "k:a]b", "a]b"},
      {"]", "k:]", "]"},
      {" a . b ", "k: a  k: b ", " a . b "},
      {"a[1]\\.b", "k:a i:1 k:.b", "a[1]..b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(c.path), c.steps) << c.path;
    auto r = ParsePath(c.path);
    // Dereferencing a failed result is avoided here; the failure itself has been reported already,
    // since Describe then gives text beginning with "error: " and no row expects that.
    if (r.ok()) {
      EXPECT_EQ(PathString(*r), c.printed) << c.path;
    }
  }
}

TEST(JsonargPath, SyntaxErrors) {
  // The tail shared by the empty-segment rows; each of them puts its own path, in quotes, in
  // front.
  const std::string empty_segment = " has an empty path segment";
  struct Case {
    // The message without the "error: " that Describe adds; the loop puts it back before
    // comparing.
    std::string path, error;
  };
  const std::vector<Case> cases = {
      {"", "--override needs a path before the ="},
      {" \t", "--override needs a path before the ="},
      {"[0].a",
       "\"[0].a\" starts with an index; the top level of a request body is an object, so a path starts "
       "with a field name"},
      {".a", "\".a\"" + empty_segment},
      {"a..b", "\"a..b\"" + empty_segment},
      {"a[0]..b", "\"a[0]..b\"" + empty_segment},
      {".", "\".\"" + empty_segment},
      {"a[0", "\"a[0\" has a [ with no ]"},
      {"a[", "\"a[\" has a [ with no ]"},
      {"a[]",
       "\"a[]\" uses [] to append, which is not supported: an override changes a value that is there. Add "
       "the entry to the file instead"},
      {"a[-1]", "\"a[-1]\" has a bad index \"-1\": use [0], [1], ..."},
      {"a[x]", "\"a[x]\" has a bad index \"x\": use [0], [1], ..."},
      {"a[ 1]", "\"a[ 1]\" has a bad index \" 1\": use [0], [1], ..."},
      {"a[+]", "\"a[+]\" has a bad index \"+\": use [0], [1], ..."},
      {"a[1.5]", "\"a[1.5]\" has a bad index \"1.5\": use [0], [1], ..."},
      {"a[99999999999999999999]",
       "\"a[99999999999999999999]\" has a bad index \"99999999999999999999\": use [0], "
       "[1], ..."},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(c.path), "error: " + c.error) << c.path;
}

TEST(JsonargPath, StepString) {
  // The fields are key, index and isIdx, in that order, and isIdx decides which of the first two
  // is printed. The extra parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ((Step{"", 3, true}).String(), "[3]");
  EXPECT_EQ((Step{"Name", 0, false}).String(), "Name");
}

TEST(JsonargKeys, NearMiss) {
  const std::vector<std::string> keys = {"DisplayName", "Fo", "gpu_type", "Image", "a.b"};
  struct Case {
    // NearMiss looks among the names already present for one that the new key may be a misspelling
    // of. Case and separators are forgiven at any length tried here, but edit distance needs more
    // than 4 bytes on both sides and at most 2 edits.
    std::string key, want;  // "" when the key may be created
  };
  const std::vector<Case> cases = {
      {"displayname", "DisplayName"},   // case
      {"display_name", "DisplayName"},  // separators added
      {"Display-Name", "DisplayName"},
      {"GPUTYPE", "gpu_type"},        // separators left out
      {"DisplayNam", "DisplayName"},  // distance 1
      {"DisplyNme", "DisplayName"},   // distance 2
      {"DispNam", ""},                // distance 4
      {"Imagr", "Image"},             // distance 1, both over 4 bytes
      {"Imag", ""},                   // 4 bytes: no distance test
      {"Foo", ""},                    // Fo is too short to be near anything
      {"FO", "Fo"},                   // but case still counts
      {"ab", "a.b"},
      {"Zone", ""},
  };
  for (const auto& c : cases) {
    auto got = NearMiss(keys, c.key);
    // No result and "" look alike here, which is how the table writes "may be created".
    EXPECT_EQ(got.value_or(""), c.want) << c.key;
  }
  // The first in byte order wins.
  EXPECT_EQ(NearMiss({"imagex", "Imagey"}, "image").value_or(""), "Imagey");
}

TEST(JsonargKeys, ClosestKey) {
  struct Case {
    std::vector<std::string> keys;
    // ClosestKey has no shortest length as NearMiss does; its limit grows with the key. The bounds
    // in the rows fit half the length, rounded down, plus one: 1 for "a", 2 for "aa", 3 for
    // "abcd", and the distance must stay below it.
    std::string key, want;
  };
  const std::vector<Case> cases = {
      {{"DisplayName", "displayname"}, "DISPLAYNAME", "DisplayName"},  // case, first sorted
      {{"display_name", "Other"}, "DisplayName", "display_name"},      // folded
      {{"Image", "Images"}, "Imagx", "Image"},                         // distance 1, the nearest
      {{"Imagexx", "Imagey"}, "Imagez", "Imagey"},                     // 1 beats 2
      {{"abcd", "abce"}, "abcf", "abcd"},                              // a tie: the earlier
      {{"b"}, "a", ""},                                                // 1 is not below 0 + 1
      {{"ab"}, "aa", "ab"},                                            // 1 is below 1 + 1
      {{"wxyz"}, "abcd", ""},                                          // 4 is not below 3
      {{"wbcd"}, "abcd", "wbcd"},
      {{}, "abc", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ClosestKey(c.keys, c.key).value_or(""), c.want) << c.key;
}

}  // namespace
}  // namespace vok::jsonarg
