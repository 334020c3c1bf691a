/*
 * Checks how the CLI's JSON profile file is read into a configuration record and written back as
 * text. Parsing is tested on strings through ParseCLIConfiguration, and file access through
 * newConfigurationFromPath, whose messages must name the path. Malformed inputs carry a marker
 * secret, and the error text is searched for it, because these messages may end up in logs. The
 * last test parses, encodes and parses again, to show that a rewrite keeps what the record does
 * not know and settles after one round.
 */
#include "sdk/vessalink/credentials/providers/cli_profile_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"

namespace vessalink::credentials::providers {
namespace {

// The marker that must not turn up in an error message.
constexpr const char* kSecret = "SECRETVALUE42";

// One input and a fragment of its expected error; a fragment is enough because offsets and wording
// around it may vary.
struct ReadCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: parses
};

TEST(CLIProfileFile, ReadingTable) {
  // Balanced brackets, so the text is valid JSON and only its depth of 5000 can be the reason for
  // the expected error.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // In "truncated" and "garbage" the secret sits right where parsing fails, the place a parser is
  // most likely to quote.
  const ReadCase cases[] = {
      {"case_insensitive_keys", R"({"CURRENT":"a","Profiles":[{"NAME":"a","Mode":"AK","Access_Key_Id":"id"}]})",
       nullptr},
      {"unknown_keys_ignored", R"({"profiles":[{"name":"a","extra":{"x":[1,2]}}],"meta":1.0})", nullptr},
      {"null_values", R"({"current":null,"profiles":[null,{"name":null,"expired_seconds":null}]})", nullptr},
      {"text_in_integer", R"({"profiles":[{"name":"a","expired_seconds":"3600"}]})",
       "cannot unmarshal string into field profile.expired_seconds of type int64"},
      {"float_in_integer", R"({"profiles":[{"name":"a","oauth_access_token_expire":1.5}]})",
       "cannot unmarshal number into field profile.oauth_access_token_expire"},
      {"huge_integer", R"({"profiles":[{"name":"a","sts_expiration":123456789012345678901234567890}]})",
       "cannot unmarshal integer into field profile.sts_expiration"},
      {"text_as_flag", R"({"profiles":[{"name":"a","enable_vpc":"true"}]})", "of type bool"},
      {"number_as_text", R"({"profiles":[{"name":1}]})", "cannot unmarshal integer into field profile.name"},
      {"profiles_not_list", R"({"profiles":"x"})", "configuration.profiles"},
      {"profile_not_object", R"({"profiles":[7]})", "configuration.profiles"},
      {"top_not_object", R"(["a"])", "configuration"},
      {"truncated", std::string(R"({"profiles":[{"name":"a","access_key_secret":")") + kSecret,
       "unexpected end of JSON input at offset"},
      {"garbage", std::string(kSecret) + "}", "invalid JSON at offset 0"},
      {"deep_nesting", deep, "at offset"},
      {"empty", "", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conf = ParseCLIConfiguration(c.text);
    if (!c.error) {
      EXPECT_TRUE(conf.ok()) << base::Msg(conf.error());
      continue;
    }
    ASSERT_FALSE(conf.ok());
    std::string msg = base::Msg(conf.error());
    EXPECT_NE(msg.find(c.error), std::string::npos) << msg;
    EXPECT_EQ(msg.find(kSecret), std::string::npos) << msg;
    // The shorter search also catches a message that quotes only the beginning of the value.
    EXPECT_EQ(msg.find("SECRET"), std::string::npos) << msg;
  }
  // The first row is parsed again for its values: CURRENT, NAME and Access_Key_Id have to reach
  // their fields whatever their case.
  auto conf = ParseCLIConfiguration(cases[0].text);
  ASSERT_TRUE(conf.ok());
  EXPECT_EQ(conf->Current, "a");
  ASSERT_EQ(conf->Profiles.size(), 1u);
  EXPECT_EQ(conf->Profiles[0].Name, "a");
  EXPECT_EQ(conf->Profiles[0].Mode, "AK");
  EXPECT_EQ(conf->Profiles[0].AccessKeyID, "id");
}

TEST(CLIProfileFile, FileErrorsNameThePathOnly) {
  testsupport::TempDir dir;
  const std::string missing = dir.Sub("none.json");
  auto r = newConfigurationFromPath(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()),
            "reading cirrova cli config from '" + missing + "' failed open " + missing + ": No such file or directory");

  // On Linux a directory can be opened for reading and fails only at the read, hence "read" here
  // where the missing file says "open".
  r = newConfigurationFromPath(dir.path());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()),
            "reading cirrova cli config from '" + dir.path() + "' failed read " + dir.path() + ": Is a directory");

  // This file is valid JSON with a current profile; the empty list alone makes it an error.
  const std::string empty = dir.Sub("empty.json");
  testsupport::Spit(empty, R"({"current":"a","profiles":[]})");
  r = newConfigurationFromPath(empty);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()), "no any configured profiles in '" + empty + "'");

  const std::string bad = dir.Sub("bad.json");
  testsupport::Spit(bad, std::string("{\"profiles\": [") + kSecret);
  r = newConfigurationFromPath(bad);
  ASSERT_FALSE(r.ok());
  std::string msg = base::Msg(r.error());
  // rfind with position 0 tests for a prefix; the parser's own text after it is left open, apart
  // from the search for the secret.
  EXPECT_EQ(msg.rfind("unmarshal cirrova cli config from '" + bad + "' failed: ", 0), 0u) << msg;
  EXPECT_EQ(msg.find("SECRET"), std::string::npos) << msg;
}

// The input mixes differently cased known keys, unknown keys at both levels and numbers that a
// conversion would damage, since a rewrite of the user's file must not lose them.
TEST(CLIProfileFile, RewriteKeepsEveryKeyAndLiteral) {
  const std::string text = R"({"Current":"a","x_top":{"k":[true]},"profiles":[
      {"Access_Key_ID":"id","name":"a","mode":"AK","big":123456789012345678901234567890,"ratio":1.0,
       "html":"<&>","enable_vpc":false}]})";
  auto conf = ParseCLIConfiguration(text);
  ASSERT_TRUE(conf.ok()) << base::Msg(conf.error());
  std::string out = EncodeCLIConfiguration(*conf);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_NE(out.find("\n    \"profiles\": ["), std::string::npos) << out;
  // This number does not fit in 64 bits and 1.0 could shrink to 1, so both survive only if their
  // original spelling is kept.
  EXPECT_NE(out.find("123456789012345678901234567890"), std::string::npos);
  EXPECT_NE(out.find("\"ratio\": 1.0"), std::string::npos) << out;
  EXPECT_NE(out.find("\\u003c\\u0026\\u003e"), std::string::npos);
  EXPECT_EQ(out.find("Access_Key_ID"), std::string::npos) << "matched key written under the record's name";
  EXPECT_EQ(out.find("Current"), std::string::npos);
  // Record keys in record order, zero values included, then unknown keys.
  const char* order[] = {"\"name\": \"a\"",
                         "\"mode\": \"AK\"",
                         "\"access_key_id\": \"id\"",
                         "\"access_key_secret\": \"\"",
                         "\"expired_seconds\": 0",
                         "\"enable_vpc\": false",
                         "\"sts_expiration\": 0",
                         "\"process_command\": \"\"",
                         "\"big\"",
                         "\"ratio\""};
  size_t at = 0;
  // Each search starts where the previous key was found, so a key that appears only earlier in the
  // text fails the test; this proves the order, not just the presence.
  for (const char* key : order) {
    size_t next = out.find(key, at);
    ASSERT_NE(next, std::string::npos) << key << "\n" << out;
    at = next;
  }
  EXPECT_NE(out.find("\"x_top\""), std::string::npos);
  // A second round changes nothing.
  auto again = ParseCLIConfiguration(out);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(EncodeCLIConfiguration(*again), out);
}

}  // namespace
}  // namespace vessalink::credentials::providers
