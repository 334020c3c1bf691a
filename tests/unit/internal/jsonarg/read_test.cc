// Where a body comes from, how big and how deep it may be, where the report
// goes, and the flags on a command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/errs/errs.h"
#include "internal/jsonarg/flags.h"
#include "internal/jsonarg/jsonarg.h"
#include "platform/cmdline/cmdline.h"

namespace vok::jsonarg {
namespace {

namespace fs = std::filesystem;

// Turns either outcome into one string, "ok: " with the body or the bare message, so a test can
// compare it in a single line. A failure that passes through here must also be a UsageError.
std::string ErrorOf(const base::Result<std::string>& r) {
  if (r.ok()) return "ok: " + *r;
  // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot stand in a
  // function that returns a string.
  EXPECT_NE(base::As<errs::UsageError>(r.error()), nullptr) << base::Msg(r.error());
  return base::Msg(r.error());
}

// Gives each test a directory of its own under /tmp, which Write fills and TearDown removes with
// all it holds.
class JsonargRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // This has to be a writable array: mkdtemp replaces the six X's in place with the name it
    // made.
    char tmpl[] = "/tmp/jsonarg_test.XXXXXX";
    // A fatal failure in SetUp keeps the test body from running. With dir_ left empty, Write would
    // put its files in the working directory.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) {
    std::string path = (dir_ / name).string();
    // Binary mode keeps the bytes as given. The temporary stream is closed at the end of this
    // statement, so the file is complete when the path is returned; a second Write of the same
    // name replaces the content.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path dir_;
};

TEST_F(JsonargRead, Sources) {
  std::string yaml = Write("body.yaml", "b: 2\na: 1\n");
  std::string json = Write("body.json", " {\"x\": 1}\n");
  std::string empty = Write("empty.yaml", "  \n");
  std::istringstream unused;

  // YAML comes back as compact JSON with sorted keys, while the JSON file in the next check keeps
  // its leading blank and its newline.
  EXPECT_EQ(ErrorOf(Read(unused, "@" + yaml, "-f/--file", nullptr)), "ok: {\"a\":1,\"b\":2}");
  EXPECT_EQ(ErrorOf(Read(unused, "@" + json, "--body-json", nullptr)), "ok:  {\"x\": 1}\n");
  EXPECT_EQ(ErrorOf(Read(unused, "@" + empty, "-f/--file", nullptr)), "-f/--file " + empty + " is empty");
  EXPECT_EQ(ErrorOf(Read(unused, "@" + yaml + ".missing", "--body-json", nullptr)),
            "--body-json: open " + yaml + ".missing: No such file or directory");
  // A directory can be opened for reading, and only the read fails, so the message says "read"
  // where the missing file above says "open".
  EXPECT_EQ(ErrorOf(Read(unused, "@" + dir_.string(), "--body-json", nullptr)),
            "--body-json: read " + dir_.string() + ": Is a directory");
  // The source label stands in the messages about the body's content too.
  std::string scalar = Write("scalar.yaml", "just text");
  EXPECT_EQ(ErrorOf(Read(unused, "@" + scalar, "--from-file", nullptr)),
            "--from-file " + scalar +
                " is not a request body: expected a JSON object, or YAML mapping keys as in the API doc");

  std::istringstream in("a: [1]\n");
  EXPECT_EQ(ErrorOf(Read(in, "@-", "--body-json", nullptr)), "ok: {\"a\":[1]}");
  std::istringstream blank(" \n\t");
  EXPECT_EQ(ErrorOf(Read(blank, "@-", "--body-json", nullptr)), "--body-json stdin is empty");
  // A stream with no bytes at all gets the same answer as one with only blanks.
  std::istringstream nothing;
  EXPECT_EQ(ErrorOf(Read(nothing, "@-", "--body-json", nullptr)), "--body-json stdin is empty");
  std::istringstream bad_yaml("a: [");
  // The first 28 characters end inside the word "line", which checks the label and the kind of
  // error but leaves the position and the YAML reader's wording open.
  EXPECT_EQ(ErrorOf(Read(bad_yaml, "@-", "--body-json", nullptr)).substr(0, 28), "--body-json stdin: yaml: lin");
  // The input stream is read for @- only.
  std::istringstream untouched("{}");
  EXPECT_EQ(ErrorOf(Read(untouched, "{\"a\":1}", "--body-json", nullptr)), "ok: {\"a\":1}");
  // Taking even one byte would move the position off 0, and reading to the end would make tellg
  // return -1.
  EXPECT_EQ(untouched.tellg(), 0);
}

// The two steps apart: the bytes a flag names come back as they are, and a
// body from bytes never opens what they name, "@" or not.
TEST_F(JsonargRead, BytesThenBody) {
  // The UTF-8 byte order mark. ReadFlagBytes hands it on with the rest of the bytes, and
  // BodyFromBytes is the step that drops it.
  const std::string bom = "\xef\xbb\xbf";
  const std::string yaml = Write("body.yaml", bom + "b: 2\n");
  const std::string json = Write("body.json", "{\"x\": 1}");
  // The last row has standard input hold text that looks like a file reference; it must come back
  // as that text and not be followed to the file.
  struct Named {
    std::string flag_text, stdin_text, bytes, label;
  } named[] = {
      {"a: 1", "unread", "a: 1", "--body-json"},
      {"@" + yaml, "", bom + "b: 2\n", "--body-json " + yaml},
      {"@-", "@" + json, "@" + json, "--body-json stdin"},
  };
  for (const Named& c : named) {
    std::istringstream in(c.stdin_text);
    auto got = ReadFlagBytes(in, c.flag_text, "--body-json");
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    EXPECT_EQ(got->bytes, c.bytes) << c.flag_text;
    EXPECT_EQ(got->label, c.label) << c.flag_text;
  }

  struct Decoded {
    // Here want is only the beginning of the outcome: the two rows that fail as YAML stop after
    // "yaml: " and leave the rest of the message open.
    std::string bytes, want;
  } decoded[] = {
      {"@" + json, "--from-file job: yaml: "},   // YAML, in which "@" opens no file
      {"@-", "--from-file job: yaml: "},         // nor standard input
      {bom + " {\"a\": 1}", "ok:  {\"a\": 1}"},  // the mark dropped, the JSON as given
      {" \n", "--from-file job is empty"},       // named by the label given
      {"b: 2\na: 1", "ok: {\"a\":1,\"b\":2}"},   // YAML as compact JSON, keys sorted
  };
  for (const Decoded& c : decoded) {
    const std::string got = ErrorOf(BodyFromBytes(c.bytes, "--from-file job", nullptr));
    EXPECT_TRUE(got.starts_with(c.want)) << got;
  }
}

// A text that the JSON reader would quietly change is refused on every road
// of a JSON body, in the words the YAML road uses for the same fault; a body
// read for the caller's own use passes as it was given.
TEST_F(JsonargRead, JsonStringsAreStrictLikeYaml) {
  // The faults are, in order: a byte that UTF-8 never uses, an overlong form of "/", a surrogate
  // written out as three bytes, a high surrogate escape with no partner, and a low one alone.
  struct Case {
    std::string json;  // a body
    std::string yaml;  // the same fault in YAML
    std::string fault;
  } cases[] = {
      {"{\"Name\": \"a\xff\"}", "Name: \"a\xff\"\n", "double-quoted scalar is malformed UTF8"},
      {"{\"Name\": \"\xc0\xaf\"}", "Name: \"\xc0\xaf\"\n", "double-quoted scalar is malformed UTF8"},
      {"{\"Name\": \"\xed\xa0\x80\"}", "Name: \"\xed\xa0\x80\"\n", "double-quoted scalar is malformed UTF8"},
      {R"({"Name": "a\ud800"})", "Name: \"a\\ud800\"\n", "double-quoted scalar has invalid UTF8 escape"},
      {R"({"Name": "\udc00"})", "Name: \"\\udc00\"\n", "double-quoted scalar has invalid UTF8 escape"},
  };
  std::istringstream unused;
  for (const Case& c : cases) {
    const std::string file = Write("body.json", c.json);
    const std::string yaml_file = Write("body.yaml", c.yaml);
    std::istringstream in(c.json);
    // The three ways a JSON body can arrive, inline, from a file and from standard input, each
    // with the label its message must start with. The stream for "@-" is built anew for each case,
    // since reading uses it up.
    const std::string roads[][2] = {
        {ErrorOf(Read(unused, c.json, "--body-json", nullptr)), "--body-json: "},
        {ErrorOf(Read(unused, "@" + file, "--body-json", nullptr)), "--body-json " + file + ": "},
        {ErrorOf(Read(in, "@-", "-f/--file", nullptr)), "-f/--file stdin: "},
    };
    for (const auto& [got, label] : roads) {
      // The number after "at offset" is not compared, only that the fault comes first and a
      // position follows it.
      EXPECT_TRUE(got.starts_with(label + c.fault + " at offset ")) << got;
    }
    // With edits the strings are checked before the edits read the body.
    Overrides edit;
    edit.set = {"Other=1"};
    EXPECT_TRUE(ErrorOf(Read(unused, c.json, "--body-json", &edit)).starts_with("--body-json: " + c.fault)) << c.json;
    const std::string yaml = ErrorOf(Read(unused, "@" + yaml_file, "--body-json", nullptr));
    // YAML names the position before the fault and JSON after it, so this message is checked from
    // both ends; the shared fault text is what proves that the words are the same.
    EXPECT_TRUE(yaml.starts_with("--body-json " + yaml_file + ": yaml: line 1, column ")) << yaml;
    EXPECT_TRUE(yaml.ends_with(c.fault)) << yaml;
    // JsonText::kAsGiven switches the string check off, and the very bytes refused above come
    // back.
    EXPECT_EQ(ErrorOf(Read(unused, c.json, "--body-json", nullptr, JsonText::kAsGiven)), "ok: " + c.json);
  }
  // A valid pair and the characters themselves pass byte for byte; a fault
  // of another kind is left to whoever decodes the body.
  for (const std::string& body :
       {std::string(R"({"Name": "\ud83d\ude00"})"), std::string("{\"Name\": \"\xf0\x9f\x98\x80\"}"),
        std::string("{\"A\": [1,], \"B\": \"\xff\"}")}) {
    // The third body breaks the grammar at "[1,]" before its bad byte is reached, and Read returns
    // it whole without reporting either.
    EXPECT_EQ(ErrorOf(Read(unused, body, "--body-json", nullptr)), "ok: " + body);
  }
}

// JSON null is a body only where the caller sends no body for it; the
// edits still need an object, and YAML's other nulls are no JSON null.
TEST_F(JsonargRead, NullBodyOnlyWhenAsked) {
  const std::string file = Write("null.json", " null\n");
  std::istringstream unused, in("null");
  // Sets both options, strings as given and null allowed as no body, so that the checks below
  // differ only in source and edits.
  const auto no_body = [&](std::istream& from, std::string_view ref, const Overrides* edits = nullptr) {
    return ErrorOf(Read(from, ref, "--body-json", edits, JsonText::kAsGiven, NullBody::kNoBody));
  };
  EXPECT_EQ(no_body(unused, "null"), "ok: null");
  // The blank and the newline around null in the file are gone from the result, whereas an object
  // read from a file keeps its blanks.
  EXPECT_EQ(no_body(unused, "@" + file), "ok: null");
  EXPECT_EQ(no_body(in, "@-"), "ok: null");
  Overrides edit;
  edit.set = {"A=1"};
  EXPECT_TRUE(no_body(unused, "null", &edit).starts_with("--override needs a body whose top level is an object"));
  // YAML takes "~" and "Null" for null and "nul" for plain text; NullBody::kNoBody admits none of
  // them.
  for (const char* other : {"~", "Null", "nul"}) {
    EXPECT_TRUE(no_body(unused, other)
                    .ends_with(" is not a request body: expected a JSON object, or YAML mapping "
                               "keys as in the API doc"))
        << other;
  }
  // Without the last argument null is refused, so a caller has to ask for it.
  EXPECT_EQ(ErrorOf(Read(unused, "null", "--body-json", nullptr)),
            "--body-json is not a request body: expected a JSON object, or YAML mapping keys as in the API doc");
}

TEST_F(JsonargRead, SizeLimit) {
  std::istringstream unused;
  // /dev/zero never ends, so this returns only if the reader stops by itself once it is over the
  // limit.
  EXPECT_EQ(ErrorOf(Read(unused, "@/dev/zero", "--body-json", nullptr)),
            "--body-json: /dev/zero: more than 64 MiB; a request body may be at most 64 MiB");

  // Two brackets and kMaxBodyBytes - 2 blanks make exactly kMaxBodyBytes bytes.
  std::string at_limit = "[" + std::string(kMaxBodyBytes - 2, ' ') + "]";
  {
    std::istringstream exactly(at_limit);
    // The limit is inclusive. The body is an array, which Read lets through when there are no
    // edits to apply.
    auto r = Read(exactly, "@-", "--body-json", nullptr);
    ASSERT_TRUE(r.ok()) << base::Msg(r.error());
    EXPECT_EQ(r->size(), kMaxBodyBytes);
  }
  {
    // One blank after the closing bracket is enough: the limit counts bytes read, whether or not
    // they matter to the JSON.
    std::istringstream over(at_limit + " ");
    EXPECT_EQ(ErrorOf(Read(over, "@-", "--body-json", nullptr)),
              "--body-json @-: reading stdin: more than 64 MiB; a request body may be at most 64 MiB");
  }

  // The same limit on the file road, where the final newline is the byte too many.
  std::string file = Write("big.json", at_limit + "\n");
  EXPECT_EQ(ErrorOf(Read(unused, "@" + file, "--body-json", nullptr)),
            "--body-json: " + file + ": more than 64 MiB; a request body may be at most 64 MiB");
}

TEST_F(JsonargRead, NestingLimit) {
  // Builds a body n levels deep: the object is the first level and the n - 1 arrays are the
  // others, so nested(3) is {"a":[[]]}.
  auto nested = [](int n) { return "{\"a\":" + std::string(n - 1, '[') + std::string(n - 1, ']') + "}"; };
  const std::string json_too_deep = "--body-json: the JSON nests deeper than 1000 levels";
  Overrides edit;
  edit.set = {"b=1"};
  std::istringstream unused;

  // None of these brackets is ever closed, yet the depth is what gets reported. The check with
  // edits that follows must give the same message, before the edit's own reading of the body.
  EXPECT_EQ(ErrorOf(Read(unused, std::string(100000, '['), "--body-json", nullptr)), json_too_deep);
  EXPECT_EQ(ErrorOf(Read(unused, std::string(100000, '['), "--body-json", &edit)), json_too_deep);
  EXPECT_EQ(ErrorOf(Read(unused, nested(1001), "--body-json", nullptr)), json_too_deep);
  EXPECT_TRUE(Read(unused, nested(1000), "--body-json", nullptr).ok());
  auto edited = Read(unused, nested(1000), "--body-json", &edit);
  ASSERT_TRUE(edited.ok()) << base::Msg(edited.error());
  // The new member follows the deep one, so the edit took the body apart and wrote it back at the
  // full 1000 levels.
  EXPECT_TRUE(edited->ends_with("]]],\"b\":1}")) << edited->substr(edited->size() - 20);

  // YAML: the reader's own guard stops it well before our limit.
  for (const std::string& src : {"a: " + std::string(100000, '['), "a: " + std::string(100000, '{'), [] {
                                   std::string s;
                                   for (int i = 0; i < 100000; ++i) s += "- ";
                                   return s + "x";
                                 }()}) {
    // The three sources nest by flow sequences, flow mappings and block sequences. The first 18
    // characters show that the YAML reader did the refusing, and not the JSON limit above.
    std::string msg = ErrorOf(Read(unused, src, "--body-json", nullptr));
    EXPECT_EQ(msg.substr(0, 18), "--body-json: yaml:") << msg;
    EXPECT_NE(msg.find("nesting too deep"), std::string::npos) << msg;
  }
}

TEST_F(JsonargRead, ReportGoesWhereItIsAsked) {
  std::istringstream unused;
  std::ostringstream report, fn_stream;
  Overrides ov;
  ov.set = {"a=1"};
  // While Report is null, Read gets its stream from this function.
  ov.reportFn = [&]() -> std::ostream* { return &fn_stream; };
  ASSERT_TRUE(Read(unused, "{}", "--body-json", &ov).ok());
  EXPECT_EQ(fn_stream.str(), "[info] applied to the body: added a = 1\n");

  ov.Report = &report;  // Report wins over reportFn
  // Emptied so that the check for "" below shows that the second Read wrote nothing here, and not
  // merely what the first one left.
  fn_stream.str("");
  ASSERT_TRUE(Read(unused, "{}", "--body-json", &ov).ok());
  EXPECT_EQ(report.str(), "[info] applied to the body: added a = 1\n");
  EXPECT_EQ(fn_stream.str(), "");

  Overrides quiet;  // no writer at all: the edit still applies
  quiet.set = {"a=1"};
  auto r = Read(unused, "{}", "--body-json", &quiet);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "{\"a\":1}");

  Overrides none;  // empty lists: the body as it came
  none.Report = &report;
  report.str("");
  r = Read(unused, " {\"b\": 1} ", "--body-json", &none);
  ASSERT_TRUE(r.ok());
  // Even the outer blanks survive, so with empty lists the body is not parsed and written again,
  // and nothing is reported.
  EXPECT_EQ(*r, " {\"b\": 1} ");
  EXPECT_EQ(report.str(), "");
}

TEST(JsonargRejectFileRef, OnlyAtIsRefused) {
  EXPECT_EQ(RejectFileRef("{\"a\":1}", "--role-json"), nullptr);
  EXPECT_EQ(RejectFileRef("", "--role-json"), nullptr);
  // Only an "@" in first place makes a file reference; one further in is ordinary text. A null
  // error means the value is accepted.
  EXPECT_EQ(RejectFileRef("x@y", "--role-json"), nullptr);
  base::Error err = RejectFileRef("@role.json", "--role-json");
  ASSERT_NE(err, nullptr);
  EXPECT_NE(base::As<errs::UsageError>(err), nullptr);
  EXPECT_EQ(base::Msg(err),
            "--role-json does not read files: @ is only accepted by --body-json, which takes the whole request body. "
            "Pass the JSON inline, or put these fields in a --body-json file instead");
}

TEST(JsonargRejectOverrides, AnyEditIsRefused) {
  EXPECT_EQ(RejectOverrides(Overrides{}, "why"), nullptr);
  // Each of the three holds one kind of edit, so each list must be enough for a refusal by itself.
  Overrides set, str, unset;
  set.set = {"a=1"};
  str.setStr = {"a=x"};
  unset.unset = {"a"};
  for (const Overrides* ov : {&set, &str, &unset}) {
    base::Error err = RejectOverrides(*ov, "--generate-skeleton prints a template and sends nothing");
    ASSERT_NE(err, nullptr);
    EXPECT_NE(base::As<errs::UsageError>(err), nullptr);
    // The caller's reason is placed after the colon as it stands.
    EXPECT_EQ(base::Msg(err),
              "--override has nothing to act on: --generate-skeleton prints a template and sends nothing");
  }
}

TEST(JsonargFlags, RepeatableAndReportedOnTheErrorStream) {
  cmdline::Command cmd("create");
  Overrides ov;
  AddOverrideFlags(cmd, ov);
  // A comma does not split a value, so "a=1,b=2" stays one entry. A word after a flag is its value
  // even when it starts with "-", as "-x" and "-e=5" do, and "--override=d=4" is cut at its first
  // "=" only. Each list keeps the order of the command line.
  ASSERT_EQ(cmd.ParseFlags({"--override-unset", "c", "--override", "a=1,b=2", "--override-string", "s=-x",
                            "--override=d=4", "--override", "-e=5"}),
            nullptr);
  EXPECT_EQ(ov.set, (std::vector<std::string>{"a=1,b=2", "d=4", "-e=5"}));
  EXPECT_EQ(ov.setStr, (std::vector<std::string>{"s=-x"}));
  EXPECT_EQ(ov.unset, (std::vector<std::string>{"c"}));
  const cmdline::Flag* f = cmd.Flags().Lookup("override-string");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Usage(), "Like --override, but always writes a string.");

  std::ostringstream err;
  // The stream is set after AddOverrideFlags has run and still receives the report, so the command
  // is asked for it at the time of the report and not when the flags are added.
  cmd.SetErr(&err);
  // The parsed lists are replaced by one edit that suits "{}", so that the report is a single
  // known line.
  ov.set = {"a=1"};
  ov.setStr.clear();
  ov.unset.clear();
  std::istringstream unused;
  ASSERT_TRUE(Read(unused, "{}", "--body-json", &ov).ok());
  EXPECT_EQ(err.str(), "[info] applied to the body: added a = 1\n");
}

}  // namespace
}  // namespace vok::jsonarg
