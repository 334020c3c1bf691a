// The root of the program, run in-process over whole command lines.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "internal/appctx/appctx.h"
#include "internal/cli/completion.h"
#include "internal/cli/root.h"
#include "internal/cli/suggest.h"
#include "internal/config/config.h"
#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/output/write.h"
#include "internal/shellcmd/shellcmd.h"
#include "platform/json/json.h"

namespace vok::cli {
namespace {

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Each test gets its own HOME and configuration directory and none of the
// program's variables.
class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vok-cli-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directory(dir_ + "/home");
    std::filesystem::create_directory(dir_ + "/config");
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    setenv("VOK_CONFIG_DIR", (dir_ + "/config").c_str(), 1);
    setenv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true", 1);
    for (const char* v : {"VOK_REGION", "VOK_PROFILE", "VOK_ACCESS_KEY_ID", "ZENTA_CLOUD_REGION_ID", "REGION",
                          "NBK_REGION", "nbk_region"}) {
      unsetenv(v);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void WriteConfig(const std::string& text) { std::ofstream(dir_ + "/config/config.json") << text; }

  // The root, with a runnable `probe <a> <b>` added the way the group
  // builders add commands, so the pre-run road can be walked.
  std::unique_ptr<cmdline::Command> RootWithProbe(std::ostream& out, std::ostream& err) {
    auto root = NewRootCmd(out, err);
    auto probe = std::make_unique<cmdline::Command>("probe <a> <b>", "A probe.");
    probe->Args = cmdline::ExactArgs(2);
    probe->Flags().String("need", "", "A flag that the group below needs.");
    probe->Flags().String("with", "", "Goes with --need.");
    probe->MarkFlagsRequiredTogether({"need", "with"});
    probe->Run = [this](cmdline::Command& c, const std::vector<std::string>&) -> base::Error {
      env_ = appctx::FromContext(c.GetContext());
      return nullptr;
    };
    root->AddCommand(std::move(probe));
    wrapArgsValidation(*root);
    return root;
  }

  Outcome Run(const std::vector<std::string>& args, bool with_probe = false) {
    std::ostringstream out, err;
    auto root = with_probe ? RootWithProbe(out, err) : NewRootCmd(out, err);
    int code = executeRoot(*root, err, args);
    annotation_ = root->Annotations["vok/unknown-command"];
    has_config_list_ = HasConfigCommand(*root, "list");
    return {code, out.str(), err.str()};
  }

  static bool HasConfigCommand(cmdline::Command& root, const std::string& name) {
    cmdline::Command* config = findCommand(root, "config");
    return config != nullptr && findCommand(*config, name) != nullptr;
  }

  std::string dir_;
  std::shared_ptr<appctx::Env> env_;
  std::string annotation_;
  bool has_config_list_ = false;
};

json::Value ParseLine(const std::string& s) {
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(s.find('\n'), s.size() - 1) << "one line: " << s;
  auto v = json::Parse(s);
  EXPECT_TRUE(v.ok()) << s;
  return v.ok() ? *v : json::Value();
}

std::string Field(const json::Value& v, const std::string& key) {
  const json::Value* f = v.find(key);
  return f != nullptr ? f->text() : "<absent>";
}

TEST_F(RootTest, NoWordsPrintsRootHelp) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"--help"}, {"-h"}, {"help"}}) {
    Outcome r = Run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("VOK CLI — unified entry for Zenta Cloud VOK (NBK/TRN/Zorvel/resource)\n\nUsage:\n", 0), 0u)
        << r.out;
    // The root's persistent flags are its own flags.
    EXPECT_NE(r.out.find("\nFlags:\n      --debug "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  -o, --output string    Output format: table|json|yaml|quiet. (default \"table\")\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  -v, --version "), std::string::npos);
    EXPECT_EQ(r.out.find("Global Flags:"), std::string::npos);
    EXPECT_EQ(r.out.find("\n  help "), std::string::npos);
    EXPECT_EQ(r.out.find("completion"), std::string::npos);
  }
}

TEST_F(RootTest, GroupHelpNeverListsHelp) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"nbk", "--help"}, {"help", "nbk"}, {"trn"}, {"resource", "-h"}, {"help", "config"}}) {
    Outcome r = Run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("\n  help "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("vok " + args.back() + " help"), std::string::npos) << r.out;
  }
  Outcome r = Run({"help", "config"});
  EXPECT_EQ(r.out.rfind("Manage CLI configuration profiles.\n\n", 0), 0u) << r.out;
}

// `config set` makes its long help (the table of keys) only when the help
// is shown: every way of asking for it shows the table, all alike.
TEST_F(RootTest, ConfigSetHelpShowsTheKeyTableHoweverAskedFor) {
  const std::string want = Run({"config", "set", "--help"}).out;
  EXPECT_EQ(want.rfind("Set a configuration KEY to VALUE in a profile.\n\n", 0), 0u) << want;
  EXPECT_NE(want.find("\nCredential provider (set credential_type first):\n"), std::string::npos) << want;
  for (const auto& args : std::vector<std::vector<std::string>>{{"help", "config", "set"}, {"config", "set", "-h"}}) {
    Outcome r = Run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, want);
  }
}

TEST_F(RootTest, VersionReadsNothing) {
  WriteConfig("{not json");
  for (const auto& args : std::vector<std::vector<std::string>>{{"--version"}, {"-v"}, {"-o", "json", "-v"}}) {
    Outcome r = Run(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "v1.0.1\n");
    EXPECT_EQ(r.err, "");
  }
  // -v belongs to the root alone.
  EXPECT_EQ(Run({"nbk", "-v"}).code, 2);
}

TEST_F(RootTest, UnknownCommandReports) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  WriteConfig("{not json");  // the help road reads no file
  for (const Case& c : std::vector<Case>{
           {{"workspace", "foo"},
            "Error: unknown command \"foo\" for \"vok workspace\"\n"
            "Hint: Run 'vok workspace --help' to see available commands.\n"},
           {{"nbk", "instanse"},  // `instance` has commands, so it is suggested
            "Error: unknown command \"instanse\" for \"vok nbk\"; did you mean \"vok nbk instance\"?\n"
            "Hint: Run 'vok nbk --help' to see available commands.\n"},
           {{"resource", "quota", "x", "--region", "r"},
            "Error: unknown command \"x\" for \"vok resource quota\"\n"
            "Hint: Run 'vok resource quota --help' to see available commands.\n"},
           {{"nope\tword"},
            "Error: unknown command \"nope\\tword\" for \"vok\"\n"
            "Hint: Run 'vok --help' to see available commands.\n"},
       }) {
    Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(annotation_ + "\n", c.err.substr(7, c.err.find('\n') - 6));
  }
}

// `help <words>` names the same unknown command, with the same suggestion,
// as the words alone: a script cannot tell a help it asked for from a typo.
TEST_F(RootTest, HelpOfAnUnknownCommandIsItsError) {
  WriteConfig("{not json");
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"foo"}, {"lst"}, {"nbk", "instanc"}, {"resource", "quota", "x"}, {"-o", "json", "nope"}}) {
    std::vector<std::string> with_help = {"help"};
    with_help.insert(with_help.end(), words.begin(), words.end());
    Outcome alone = Run(words);
    Outcome helped = Run(with_help);
    EXPECT_EQ(helped.code, 2) << words.back();
    EXPECT_EQ(helped.out, "");
    EXPECT_EQ(helped.err, alone.err);
    EXPECT_NE(helped.err.find("unknown command"), std::string::npos) << helped.err;
  }
  // A known path keeps its help, and a word after a command that has no
  // subcommands is that command's, as after --help.
  for (const auto& path : std::vector<std::vector<std::string>>{{"nbk", "instance"}, {"config", "set", "x"}}) {
    std::vector<std::string> with_help = {"help"};
    with_help.insert(with_help.end(), path.begin(), path.end());
    std::vector<std::string> flagged = path;
    flagged.push_back("--help");
    Outcome helped = Run(with_help);
    EXPECT_EQ(helped.code, 0);
    EXPECT_EQ(helped.err, "");
    EXPECT_EQ(helped.out, Run(flagged).out);
  }
}

// A stream that takes nothing, as standard output on a full device.
class FullStream : public std::ostream {
 public:
  FullStream() : std::ostream(&buf_) {}

 private:
  struct Buf : std::streambuf {
    int_type overflow(int_type) override { return traits_type::eof(); }
    std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  } buf_;
};

TEST_F(RootTest, HelpVersionAndCompletionThatCannotBeWrittenFail) {
  WriteConfig("{not json");
  for (const auto& args : std::vector<std::vector<std::string>>{{},
                                                                {"--help"},
                                                                {"nbk", "--help"},
                                                                {"trn"},
                                                                {"help"},
                                                                {"help", "nbk", "instance"},
                                                                {"--version"},
                                                                {"completion"},
                                                                {"completion", "bash"},
                                                                {"completion", "zsh", "--help"},
                                                                {"__complete", "--output", ""}}) {
    FullStream out;
    std::ostringstream err;
    auto root = NewRootCmd(out, err);
    EXPECT_EQ(executeRoot(*root, err, args), 4) << (args.empty() ? "" : args.back());
    EXPECT_EQ(err.str(), "Error: write error: the output stream failed\n");
  }
  // An unknown command's report goes to standard error alone, as before.
  FullStream out;
  std::ostringstream err;
  auto root = NewRootCmd(out, err);
  EXPECT_EQ(executeRoot(*root, err, {"help", "foo"}), 2);
  EXPECT_EQ(err.str().rfind("Error: unknown command \"foo\" for \"vok\"\n", 0), 0u) << err.str();
}

// A stream that keeps what is written until a flush, which fails: a write
// that only the last flush or close reports.
class FailsAtFlushStream : public std::ostream {
 public:
  FailsAtFlushStream() : std::ostream(&buf_) {}

 private:
  struct Buf : std::streambuf {
    int_type overflow(int_type c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    int sync() override { return -1; }
  } buf_;
};

// Whatever a command returns, output it could not write ends the run with
// the write error, at the root: no command needs to look at its writes for
// this to hold. The write error names what the command would have ended
// with; a plan's confirmation and a write error of its own add nothing.
TEST_F(RootTest, OutputThatCouldNotBeWrittenFailsWhateverTheCommandReturned) {
  struct Case {
    const char* what;
    std::function<base::Error()> result;
    int quiet_code;  // the exit code when the output is written
    const char* report;
  } cases[] = {
      {"success", [] { return base::Error(); }, 0, "Error: write error: the output stream failed\n"},
      {"a remote status", [] { return base::Error(std::make_shared<shellcmd::ExitCodeError>(3)); }, 3,
       "Error: write error: the output stream failed; remote command exited with 3\n"},
      {"an interrupt", [] { return base::Error(std::make_shared<errs::InterruptedError>(SIGTERM)); }, 143,
       "Error: write error: the output stream failed; interrupted by SIGTERM\n"},
      {"a plan that asks for --yes", [] { return base::Error(std::make_shared<confirm::ErrConfirmationRequired>()); },
       5, "Error: write error: the output stream failed\n"},
      {"its own write error", [] { return output::WriteFailure("job j-1 was submitted"); }, 4,
       "Error: write error: the output stream failed; job j-1 was submitted\n"},
      {"another failure", [] { return errs::Usage("bad\nline"); }, 2,
       "Error: write error: the output stream failed; bad\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto runWith = [&](std::ostream& out, std::ostream& err) {
      auto root = NewRootCmd(out, err);
      auto probe = std::make_unique<cmdline::Command>("probe", "A probe.");
      probe->Run = [&c, &out](cmdline::Command&, const std::vector<std::string>&) -> base::Error {
        out << "the result\n";  // as a command that never looks at its writes
        return c.result();
      };
      root->AddCommand(std::move(probe));
      return executeRoot(*root, err, {"probe"});
    };
    {
      std::ostringstream out, err;
      EXPECT_EQ(runWith(out, err), c.quiet_code);
    }
    FullStream full;
    FailsAtFlushStream late;
    for (std::ostream* out : {static_cast<std::ostream*>(&full), static_cast<std::ostream*>(&late)}) {
      std::ostringstream err;
      EXPECT_EQ(runWith(*out, err), 4);
      EXPECT_EQ(err.str(), c.report);
    }
  }
  // A failed standard error fails nothing.
  std::ostringstream out;
  FullStream err;
  auto root = NewRootCmd(out, err);
  auto probe = std::make_unique<cmdline::Command>("probe", "A probe.");
  probe->Run = [&](cmdline::Command&, const std::vector<std::string>&) -> base::Error {
    err << "[warn] lost\n";
    out << "the result\n";
    return nullptr;
  };
  root->AddCommand(std::move(probe));
  EXPECT_EQ(executeRoot(*root, err, {"probe"}), 0);
  EXPECT_EQ(out.str(), "the result\n");
}

TEST_F(RootTest, UnknownCommandAsJSON) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-o", "json", "foo"}, {"foo", "--output=json"}, {"--output", "xml", "foo"}, {"-o", "", "foo"}}) {
    Outcome r = Run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    json::Value v = ParseLine(r.err);
    EXPECT_EQ(Field(v, "error"), "BadInput");
    EXPECT_EQ(Field(v, "message"), "unknown command \"foo\" for \"vok\"");
    EXPECT_EQ(Field(v, "hint"), "Run 'vok --help' to see available commands.");
  }
}

// Nothing configured: the missing region names the commands that set one
// up, and a --profile that config.json does not hold is one warning line
// before the same report, with the same exit code.
TEST_F(RootTest, AFirstRunSaysWhatToSetUp) {
  const std::string report =
      "Error: region is required to derive an endpoint; set --region or VOK_REGION\n"
      "Hint: Run 'vok config init' to set up a profile, or 'vok config set region <id>' to set the region.\n";
  const std::string warning =
      "[warn] profile \"nope\" of --profile is not in " + dir_ + "/config/config.json; none of its values apply\n";
  for (bool with_file : {false, true}) {
    SCOPED_TRACE(with_file);
    if (with_file) WriteConfig(R"({"profiles": {"work": {"workspace_id": "1"}}})");
    Outcome plain = Run({"nbk", "instance", "get", "nbk-1"});
    EXPECT_EQ(plain.code, 2);
    EXPECT_EQ(plain.err, report);
    Outcome unknown = Run({"--profile", "nope", "nbk", "instance", "get", "nbk-1"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.err, warning + report);
    EXPECT_EQ(unknown.out, "");
  }
  // A profile that is there is not warned of; the config commands' own
  // --profile, which may name a profile to make, is not judged.
  EXPECT_EQ(Run({"--profile", "work", "nbk", "instance", "get", "nbk-1"}).err, report);
  Outcome get = Run({"config", "get", "region", "--profile", "nope"});
  EXPECT_EQ(get.err.find("[warn]"), std::string::npos) << get.err;
}

TEST_F(RootTest, ApiPathMustBeginWithASlash) {
  // Without a region nothing can be sent: a path that passes its check ends
  // at the endpoint instead.
  const std::string no_region = "region is required to derive an endpoint; set --region or VOK_REGION";
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"api/v1/x", "--path must begin with \"/\" (e.g. /api/v2/instances), got \"api/v1/x\""},
      {"?a=1", "--path must begin with \"/\" (e.g. /api/v2/instances), got \"?a=1\""},
      {" /x", "--path must begin with \"/\" (e.g. /api/v2/instances), got \" /x\""},
      {"x\n", "--path must begin with \"/\" (e.g. /api/v2/instances), got \"x\\n\""},
      {"/api/v1/x", no_region},
      {"/", no_region},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Outcome r = Run({"api", "zorvel", "A", "--version", "v1", "--path", c.path, "-o", "json"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    json::Value v = ParseLine(r.err);
    EXPECT_EQ(Field(v, "error"), "BadInput");
    EXPECT_EQ(Field(v, "message"), c.message);
  }
}

TEST_F(RootTest, SuggestsThroughTheTree) {
  Outcome r = Run({"list"});
  if (!has_config_list_) GTEST_SKIP() << "the config commands are not in the tree yet";
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "Error: unknown command \"list\" for \"vok\"; did you mean \"vok config list\"?\n"
            "Hint: Run 'vok --help' to see available commands.\n");
  // The command words go before the flags are read: --profile takes
  // "config" as its value, and "list" is left at the root.
  EXPECT_EQ(Run({"--profile", "config", "list"}).err, r.err);
}

TEST_F(RootTest, FlagErrorUsesTheFormatParsedSoFar) {
  Outcome json_form = Run({"-o", "json", "--bogus"});
  EXPECT_EQ(json_form.code, 2);
  json::Value v = ParseLine(json_form.err);
  EXPECT_EQ(Field(v, "error"), "BadInput");
  EXPECT_EQ(Field(v, "message"), "unknown flag: --bogus");

  Outcome text_form = Run({"--bogus", "-o", "json"});
  EXPECT_EQ(text_form.code, 2);
  EXPECT_EQ(text_form.err, "Error: unknown flag: --bogus\n");

  Outcome missing = Run({"nbk", "--region"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "Error: flag needs an argument: --region\n");
}

// Flag error, positional count, flag groups, --output, and only then the
// configuration: bad input is reported as such even over a broken file.
TEST_F(RootTest, PreRunOrder) {
  WriteConfig("{not json");
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // "" to check only the code
  };
  for (const Case& c : std::vector<Case>{
           {{"probe", "a", "--bogus"}, 2, "Error: unknown flag: --bogus\n"},
           {{"probe", "a"},
            2,
            "Error: accepts 2 arg(s), received 1\n"
            "Hint: Run 'vok probe --help' to see the accepted arguments and flags.\n"},
           {{"probe", "a", "b", "--need", "x"},
            2,
            "Error: if any flags in the group [need with] are set they must all be set; missing [with]\n"},
           {{"probe", "a", "b", "-o", "table"}, 4, ""},
       }) {
    Outcome r = Run(c.args, true);
    EXPECT_EQ(r.code, c.code) << r.err;
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(env_, nullptr);
  }

  Outcome r = Run({"--output", "xml", "probe", "a", "b"}, true);
  EXPECT_EQ(r.code, 2);
  json::Value v = ParseLine(r.err);
  EXPECT_EQ(Field(v, "error"), "BadInput");
  EXPECT_EQ(Field(v, "message"), "invalid --output \"xml\": expected one of table, json, yaml, quiet");
}

TEST_F(RootTest, PreRunBuildsTheEnvironment) {
  struct Case {
    std::vector<std::string> flags;
    std::string format;
  };
  for (const Case& c : std::vector<Case>{{{}, "table"},
                                         {{"-o", "JSON"}, "json"},
                                         {{"--output", " yaml "}, "yaml"},
                                         {{"--output="}, "json"},
                                         {{"-oquiet"}, "quiet"}}) {
    std::vector<std::string> args = {"probe", "a", "b"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    env_ = nullptr;
    Outcome r = Run(args, true);
    EXPECT_EQ(r.code, 0) << r.err;
    ASSERT_NE(env_, nullptr);
    EXPECT_EQ(env_->Printer.Format, c.format);
    EXPECT_NE(env_->Config, nullptr);
    EXPECT_NE(env_->Out, nullptr);
    EXPECT_EQ(env_->Out, env_->Printer.Out);
    EXPECT_EQ(env_->Err, env_->Printer.Err);
    EXPECT_NE(env_->In, nullptr);
  }
}

TEST_F(RootTest, CompletionNeverReadsConfiguration) {
  WriteConfig("{not json");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {{"__complete", "--output", ""}, "table\njson\nyaml\nquiet\n:4\n"},
           {{"__complete", "nbk", "-o", "y"}, "yaml\n:4\n"},
           {{"__complete", "--output=q"}, "--output=quiet\n:4\n"},
           {{"__complete", "--output", "x"}, ":4\n"},
       }) {
    Outcome r = Run(c.args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  Outcome script = Run({"completion", "bash"});
  EXPECT_EQ(script.code, 0);
  EXPECT_NE(script.out.find("vok __complete"), std::string::npos);
}

TEST_F(RootTest, CompletesConfigKeysOnlyBeforeAnyPositional) {
  std::ostringstream out, err;
  auto root = NewRootCmd(out, err);
  cmdline::Command* config = findCommand(*root, "config");
  ASSERT_NE(config, nullptr);
  cmdline::Command& cmd = *config;

  cmdline::Completions all = completeConfigKeys(cmd, {}, "");
  EXPECT_EQ(all.directive, cmdline::kDirectiveNoFileComp);
  std::vector<std::string> names = config::KnownKeyNames();
  ASSERT_EQ(all.candidates.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(all.candidates[i].substr(0, names[i].size() + 1), names[i] + "\t");
  }
  for (const auto& line : all.candidates) {
    if (line.rfind("region\t", 0) == 0) {
      EXPECT_EQ(line.substr(line.size() - 10), "then to…") << line;
    }
    if (line.rfind("endpoint\t", 0) == 0) {
      EXPECT_EQ(line.substr(line.size() - 9), "prefer…") << line;
    }
  }

  cmdline::Completions some = completeConfigKeys(cmd, {}, "endpoint_");
  for (const auto& line : some.candidates) EXPECT_EQ(line.rfind("endpoint_", 0), 0u);
  EXPECT_FALSE(some.candidates.empty());
  EXPECT_TRUE(completeConfigKeys(cmd, {}, "Region").candidates.empty());  // bytes, exactly

  cmdline::Completions value = completeConfigKeys(cmd, {"region"}, "");
  EXPECT_TRUE(value.candidates.empty());
  EXPECT_EQ(value.directive, cmdline::kDirectiveNoFileComp);

  // Through the protocol, once the config commands are in the tree.
  if (!HasConfigCommand(*root, "set")) GTEST_SKIP() << "the config commands are not in the tree yet";
  for (const char* sub : {"set", "get"}) {
    Outcome r = Run({"__complete", "config", sub, "reg"});
    EXPECT_EQ(r.out.rfind("region\t", 0), 0u) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 3), ":4\n");
    EXPECT_EQ(Run({"__complete", "config", sub, "region", ""}).out, ":4\n");
  }
}

// A branch stands in for itself until a run reaches it: what the root's help
// and completion show of it must be what the built command says.
void ExpectStandInsMatch(cmdline::Command& command) {
  for (const cmdline::Command::Listed& stand_in : command.Listing()) {
    const std::string use(stand_in.use), short_desc(stand_in.short_desc);
    const bool hidden = stand_in.hidden;
    cmdline::Command* built = command.FindSubcommand(stand_in.Name());
    ASSERT_NE(built, nullptr) << use;
    EXPECT_EQ(built->Use, use);
    EXPECT_EQ(built->Short, short_desc);
    EXPECT_EQ(built->Hidden, hidden) << use;
    EXPECT_TRUE(built->Aliases.empty() && built->SuggestFor.empty()) << use;
    if (built->Name() != "help" && built->Name() != "completion") ExpectStandInsMatch(*built);
  }
}

TEST(RootTree, StandInsAreTheBuiltCommands) {
  std::ostringstream out, err;
  auto root = NewRootCmd(out, err);
  size_t stand_ins = 0;
  for (const cmdline::Command::Listed& c : root->Listing()) stand_ins += c.built ? 0 : 1;
  EXPECT_GE(stand_ins, 6u);  // nothing heavy is built before a run needs it
  ExpectStandInsMatch(*root);
}

// A completion of one config command builds that one and no other branch:
// a short run's cost is the memory its tree touches.
TEST(RootTree, CompletingAConfigKeyBuildsOnlyItsCommand) {
  std::ostringstream out, err;
  auto root = NewRootCmd(out, err);
  root->SetOut(&out);
  ASSERT_EQ(root->Execute({"__complete", "config", "set", "reg"}), nullptr);
  EXPECT_EQ(out.str().rfind("region\t", 0), 0u) << out.str();
  std::vector<std::string> built;
  for (cmdline::Command* c : root->BuiltCommands()) built.push_back(c->Name());
  EXPECT_EQ(built, std::vector<std::string>{"config"});
  cmdline::Command* config = root->FindSubcommand("config");
  ASSERT_NE(config, nullptr);
  built.clear();
  for (cmdline::Command* c : config->BuiltCommands()) built.push_back(c->Name());
  EXPECT_EQ(built, std::vector<std::string>{"set"});
}

TEST(CutDescription, CodePoints) {
  const std::string a36 = std::string(36, 'a');
  struct Case {
    std::string in;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {std::string(72, 'x'), std::string(72, 'x')},
           {std::string(73, 'x'), std::string(72, 'x') + "…"},
           // a blank at 72 itself
           {std::string(72, 'x') + " tail", std::string(72, 'x') + "…"},
           // the last blank at or before 72 wins
           {a36 + "b c" + std::string(40, 'd'), a36 + "b…"},
           // a blank before 37 does not count
           {a36 + " " + std::string(40, 'd'), a36 + " " + std::string(35, 'd') + "…"},
           // multi-byte characters count once: 72 of them stay whole
           {[] {
              std::string s;
              for (int i = 0; i < 72; ++i) s += "é";
              return s;
            }(),
            [] {
              std::string s;
              for (int i = 0; i < 72; ++i) s += "é";
              return s;
            }()},
           {[] {
              std::string s;
              for (int i = 0; i < 80; ++i) s += "é";
              return s;
            }(),
            [] {
              std::string s;
              for (int i = 0; i < 72; ++i) s += "é";
              return s + "…";
            }()},
       }) {
    EXPECT_EQ(cutDescription(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace vok::cli
