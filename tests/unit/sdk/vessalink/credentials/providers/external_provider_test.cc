/*
 * Runs the external command provider against real scripts and checks how the command line is
 * split, how the child is bounded in time and output, how its answer is parsed and cached, and
 * what the errors say. Make builds a provider whose update callback records into calls_, and Runs
 * counts how often a script ran; together they tell a cached answer from a fresh run. Several
 * tests also require that no key material shows up in errors or on the streams. The clock can be
 * replaced for the whole process, so TearDown puts the real one back.
 */
#include "sdk/vessalink/credentials/providers/external_provider.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/providers/child_process.h"
#include "tests/support/env.h"

namespace {

namespace p = vessalink::credentials::providers;
using Clock = std::chrono::steady_clock;

// Odd enough spellings that finding one in a message or in output means it leaked and is no chance
// match.
const std::string kId = "SeCrEtKeyId0001";
const std::string kSecret = "SeCrEtValue0002";
const std::string kToken = "SeCrEtToken0003";

// The provider splits its command at blanks and knows no quoting, so the script directory must
// have no blank in its path.
std::string Cmd(const std::string& script) { return std::string(VOK_TEST_CMD_DIR) + "/" + script; }
// How the messages name a script: its path, quoted.
std::string Named(const std::string& script) { return "\"" + Cmd(script) + "\""; }

// Sends std::cout and std::cerr to strings for the object's life.
class CapturedStreams {
 public:
  // The string streams are declared before the saved pointers, so they exist by the time their
  // buffers are installed here. Only the C++ streams are redirected: what a child writes to
  // descriptor 2 by itself is not captured.
  CapturedStreams() : old_out_(std::cout.rdbuf(out_.rdbuf())), old_err_(std::cerr.rdbuf(err_.rdbuf())) {}
  // The old buffers must go back before out_ and err_ are destroyed, or std::cout and std::cerr
  // would be left with dangling ones.
  ~CapturedStreams() {
    std::cout.rdbuf(old_out_);
    std::cerr.rdbuf(old_err_);
  }
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }

 private:
  std::ostringstream out_, err_;
  std::streambuf* old_out_;
  std::streambuf* old_err_;
};

struct Call {
  std::string id, secret, token;
  // Unix time in seconds, 0 when the answer gave no usable expiry.
  int64_t expiry;
};

class ExternalProviderTest : public ::testing::Test {
 protected:
  // A timeout of 0 sets no option and leaves the provider's own default. A failed build is
  // recorded as a test failure and gives null. The callback holds `this`, so a provider must not
  // be used after the fixture is gone.
  std::shared_ptr<p::ExternalCredentialsProvider> Make(const std::string& command, int64_t timeout_ms = 0,
                                                       bool with_callback = true) {
    auto b = p::NewExternalCredentialsProviderBuilder();
    b.WithProcessCommand(command);
    if (timeout_ms > 0) b.WithOptions({timeout_ms});
    if (with_callback) {
      b.WithCredentialUpdateCallback([this](const std::string& id, const std::string& secret, const std::string& token,
                                            int64_t expiry) -> base::Error {
        // The callback runs on whichever thread asked for credentials, and one test asks from four
        // at once.
        std::lock_guard lock(mu_);
        calls_.push_back({id, secret, token, expiry});
        // Null, meaning success, unless a test sets callback_error_. It is read at each call, so
        // it may be set after the provider is built.
        return callback_error_;
      });
    }
    auto r = b.Build();
    EXPECT_TRUE(r.ok()) << base::Msg(r.error());
    return r.ok() ? r.value() : nullptr;
  }
  std::string WriteFile(const std::string& name, const std::string& text) {
    std::string path = env_.root() + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  int Runs(const std::string& file) {
    std::ifstream in(file + ".runs");
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
  }
  // A test may install a clock that refers to one of its local variables, which is gone once the
  // test body returns.
  void TearDown() override { sys::SetNowForTest(nullptr); }

  testsupport::ScopedTestEnv env_;
  // Guards calls_ while requests are running; the tests read it without the lock once their
  // requests are over.
  std::mutex mu_;
  std::vector<Call> calls_;
  base::Error callback_error_;
};

// `extra` lands just before the closing brace, so it has to start with its own comma. The result
// has no blanks, which lets it travel as one word of a command line.
std::string AkJson(const std::string& extra = "") {
  return "{\"mode\":\"AK\",\"access_key_id\":\"" + kId + "\",\"access_key_secret\":\"" + kSecret + "\"" + extra + "}";
}

TEST_F(ExternalProviderTest, EmptyCommandIsRefused) {
  for (std::string command : {"", "   ", " \t \n"}) {
    auto b = p::NewExternalCredentialsProviderBuilder();
    auto built = b.WithProcessCommand(command).Build();
    // A refusal may come from Build or from the first run; the message must be the same either
    // way.
    if (!built.ok()) {
      EXPECT_EQ(base::Msg(built.error()), "process_command is empty");
      continue;
    }
    // Blanks pass the builder and fail at the first run.
    auto r = built.value()->GetCredentials();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(base::Msg(r.error()), "process_command is empty") << "[" << command << "]";
  }
}

TEST_F(ExternalProviderTest, LongTermKeyWithoutExpiryRunsOnEveryCall) {
  std::string file = WriteFile("answer.json", AkJson());
  auto provider = Make(Cmd("print_file.sh") + " " + file);
  EXPECT_EQ(provider->GetProviderName(), "external");
  // Without an expiry nothing is served from the cache, so the run count follows the loop counter:
  // 1, then 2.
  for (int i = 1; i <= 2; ++i) {
    auto r = provider->GetCredentials();
    ASSERT_TRUE(r.ok()) << base::Msg(r.error());
    EXPECT_EQ(r.value().AccessKeyId, kId);
    EXPECT_EQ(r.value().AccessKeySecret, kSecret);
    EXPECT_EQ(r.value().SecurityToken, "");
    EXPECT_EQ(r.value().ProviderName, "external");
    EXPECT_EQ(Runs(file), i);
  }
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].id, kId);
  EXPECT_EQ(calls_[1].expiry, 0);
}

TEST_F(ExternalProviderTest, ExpiryDecidesWhenTheCommandRunsAgain) {
  const int64_t base_time = 1'900'000'000;  // 2030-03-17T17:46:40Z
  int64_t now = base_time;
  // The clock reads `now` by reference, so the assignments below move time without any waiting.
  sys::SetNowForTest([&now] { return sys::TimePoint(std::chrono::seconds(now)); });
  std::string file = WriteFile("sts.json", "{\"mode\":\"StsToken\",\"access_key_id\":\"" + kId +
                                               "\",\"access_key_secret\":\"" + kSecret + "\",\"sts_token\":\"" +
                                               kToken + "\",\"expiration\":\"2030-03-17T17:56:40Z\"}");
  auto provider = Make(Cmd("print_file.sh") + " " + file);
  auto r = provider->GetCredentials();
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(r.value().SecurityToken, kToken);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].token, kToken);
  // The answer's 17:56:40 is ten minutes after base_time, hence 600 seconds more.
  EXPECT_EQ(calls_[0].expiry, base_time + 600);

  // The two times lie one second apart to pin the limit: 419 s after the start 181 s remain and
  // the stored keys are used, at 420 s 180 s remain and the command runs again.
  now = base_time + 600 - 181;  // 181 s left: cached, no callback
  ASSERT_TRUE(provider->GetCredentials().ok());
  EXPECT_EQ(Runs(file), 1);
  EXPECT_EQ(calls_.size(), 1u);

  now = base_time + 600 - 180;  // 180 s left: stale
  ASSERT_TRUE(provider->GetCredentials().ok());
  EXPECT_EQ(Runs(file), 2);
  EXPECT_EQ(calls_.size(), 2u);
}

// The keys are still accepted. The bad date is treated as if it were absent, so the callback gets
// 0 and the command runs again on the second call.
TEST_F(ExternalProviderTest, UnparseableExpiryCountsAsNone) {
  std::string file = WriteFile("bad_exp.json", AkJson(",\"expiration\":\"tomorrow\""));
  auto provider = Make(Cmd("print_file.sh") + " " + file);
  ASSERT_TRUE(provider->GetCredentials().ok());
  ASSERT_TRUE(provider->GetCredentials().ok());
  EXPECT_EQ(Runs(file), 2);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].expiry, 0);
}

TEST_F(ExternalProviderTest, AnswerValidation) {
  struct Case {
    std::string name, json, want;
  };
  // In the "not JSON" case the ID stands without quotes, and the 55 characters before it put its
  // first letter at offset 55. The message gives that position and not the text found there, which
  // could be a key.
  const std::vector<Case> cases = {
      {"sts without token",
       "{\"mode\":\"StsToken\",\"access_key_id\":\"" + kId + "\",\"access_key_secret\":\"" + kSecret + "\"}",
       "invalid StsToken credential response from external command " + Named("print_json.sh") + ": sts_token is empty"},
      {"no id", "{\"mode\":\"AK\",\"access_key_secret\":\"" + kSecret + "\"}",
       "invalid credential response from external command " + Named("print_json.sh") + ": access_key_id is empty"},
      {"empty secret", "{\"mode\":\"AK\",\"access_key_id\":\"" + kId + "\",\"access_key_secret\":\"\"}",
       "invalid credential response from external command " + Named("print_json.sh") + ": access_key_secret is empty"},
      {"not JSON", "{\"access_key_secret\":\"" + kSecret + "\",\"access_key_id\":" + kId + "}",
       "failed to parse the output of external command " + Named("print_json.sh") +
           ": invalid character looking for beginning of value at offset 55"},
      {"wrong type", "{\"access_key_id\":5,\"access_key_secret\":\"" + kSecret + "\"}",
       "failed to parse the output of external command " + Named("print_json.sh") +
           ": json: cannot decode number into member \"access_key_id\" of type string"},
  };
  for (const auto& c : cases) {
    // The JSON is passed as a command argument and must stay free of blanks, or it would be split
    // into several words.
    auto provider = Make(Cmd("print_json.sh") + " " + c.json);
    auto r = provider->GetCredentials();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(base::Msg(r.error()), c.want) << c.name;
    // A broken answer is a fault of the source, for the user to see.
    EXPECT_EQ(base::Msg(p::FindSourceFault(r.error())), c.want) << c.name;
  }
  // A lower-case mode is a long-term key: no token needed.
  auto provider =
      Make(Cmd("print_json.sh") + " {\"mode\":\"ststoken\",\"access_key_id\":\"a\",\"access_key_secret\":\"b\"}");
  EXPECT_TRUE(provider->GetCredentials().ok());
  // The one call belongs to the answer just accepted, so none of the rejected ones above reached
  // the callback.
  EXPECT_TRUE(calls_.size() == 1u);
}

TEST_F(ExternalProviderTest, WordsSplitAtBlanksWithoutQuotingAndFromPath) {
  // Set in this process and expected back as the token, which shows that the child inherits the
  // environment.
  env_.Set("VOK_TEST_EXTERNAL_ENV", "from-env");
  // Put in front of the old PATH, so the script is found by its bare name and the system's
  // programs stay reachable.
  env_.Set("PATH", std::string(VOK_TEST_CMD_DIR) + ":" + sys::Getenv("PATH"));
  struct Case {
    std::string command, id, secret;
  };
  // The ID gives the number of arguments and the secret lists them, each after a "|". Runs of
  // blanks and tabs separate words without making empty ones, and 'x y' becomes the two words 'x
  // and y' with the quote marks kept.
  const std::vector<Case> cases = {
      {Cmd("echo_args.sh") + "  a \t b   c ", "n3", "|a|b|c"},
      {"echo_args.sh a b c", "n3", "|a|b|c"},  // found on PATH
      {Cmd("echo_args.sh") + " 'x y'", "n2", "|'x|y'"},
  };
  for (const auto& c : cases) {
    auto r = Make(c.command)->GetCredentials();
    ASSERT_TRUE(r.ok()) << c.command << ": " << base::Msg(r.error());
    EXPECT_EQ(r.value().AccessKeyId, c.id) << c.command;
    EXPECT_EQ(r.value().AccessKeySecret, c.secret) << c.command;
    EXPECT_EQ(r.value().SecurityToken, "from-env") << c.command;
  }
}

TEST_F(ExternalProviderTest, StdinIsTheNullDevice) {
  // Our own stdin becomes a pipe that never ends, so an inherited stdin
  // would hang the reader until the deadline.
  int pipe_fds[2];
  // The write end stays open in this process until the run is over, so a reader of the pipe would
  // get neither data nor an end of file.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int saved_stdin = ::dup(0);
  ::dup2(pipe_fds[0], 0);
  auto start = Clock::now();
  auto r = Make(Cmd("stdin_reader.sh"), 2000)->GetCredentials();
  ::dup2(saved_stdin, 0);
  ::close(saved_stdin);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  // Checked only after stdin has been put back: a failing ASSERT returns at once and would leave
  // the later tests reading from the pipe.
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(r.value().AccessKeyId, "read0");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// Covers the three ways a run can fail: a non-zero exit, death by a signal, and a program that
// cannot be found.
TEST_F(ExternalProviderTest, FailuresToRunNameTheProgramAndNeverItsArgumentsOrOutput) {
  struct Case {
    std::string command, want;
  };
  // The arguments stand for a secret given on the command line; the scripts
  // also write them to stderr.
  const std::vector<Case> cases = {
      {Cmd("fail_stderr.sh") + " " + kSecret,
       "failed to execute external command " + Named("fail_stderr.sh") + ": exit status 1"},
      {Cmd("die_by_signal.sh") + " " + kSecret,
       "failed to execute external command " + Named("die_by_signal.sh") + ": signal: Terminated"},
      {"no-such-program-vok-test " + kSecret,
       "failed to execute external command: exec: \"no-such-program-vok-test\": No such file or directory"},
  };
  for (const auto& c : cases) {
    CapturedStreams streams;
    auto r = Make(c.command)->GetCredentials();
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(base::Msg(r.error()), c.want);
    EXPECT_EQ(base::Msg(p::FindSourceFault(r.error())), c.want);
    // The whole chain is searched, because a wrapped inner error could hold the argument even if
    // the outer message does not.
    for (const auto& e : base::Chain(r.error()))
      EXPECT_EQ(base::Msg(e).find(kSecret), std::string::npos) << base::Msg(e);
    EXPECT_EQ(streams.out() + streams.err(), "");
  }
  // A command that failed gives no keys, so there is nothing to store.
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ExternalProviderTest, DeadlineKillsTheCommand) {
  auto start = Clock::now();
  auto r = Make(Cmd("sleeper.sh") + " 30", 300)->GetCredentials();
  auto took = Clock::now() - start;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()), "external command " + Named("sleeper.sh") + " timed out after 300 milliseconds");
  EXPECT_NE(p::FindSourceFault(r.error()), nullptr);
  // The lower bound leaves 10 ms of slack under the 300 ms deadline. The upper one shows that the
  // call did not sit out the script's argument of 30.
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// Reads the state letter from the Linux /proc entry, and no entry means no process. The program
// name in parentheses may itself contain ")", so the last one is searched for: in "42 (sh) S 1" it
// is at index 6 and the state at 8. A zombie, state Z, counts as dead, since it may only be
// waiting to be reaped.
bool ProcessAlive(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

TEST_F(ExternalProviderTest, BackgroundChildHoldingOutputDoesNotOutliveTheCommand) {
  std::string pid_file = env_.root() + "/grandchild.pid";
  auto start = Clock::now();
  // The deadline of 10 s is far above the 3 s allowed below, so waiting for the background process
  // to close the output would fail the test.
  auto r = Make(Cmd("background_child.sh") + " " + AkJson() + " " + pid_file, 10000)->GetCredentials();
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(r.value().AccessKeyId, kId);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  // A missing or empty pid file leaves no positive number, and the check for a dead process would
  // then pass without having looked at one.
  ASSERT_GT(pid, 0);
  // A killed process may take a moment to vanish, so it is polled for up to 100 times 20 ms, about
  // 2 s.
  for (int i = 0; i < 100 && ProcessAlive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ProcessAlive(pid));
}

TEST_F(ExternalProviderTest, DeadlineKillsTheWholeProcessGroup) {
  std::string pid_file = env_.root() + "/waited.pid";
  auto start = Clock::now();
  // With the extra word "wait" the script is still running when the 300 ms are up, so here the
  // deadline ends the run. Killing the script alone would leave its background child alive.
  auto r = Make(Cmd("background_child.sh") + " " + AkJson() + " " + pid_file + " wait", 300)->GetCredentials();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()),
            "external command " + Named("background_child.sh") + " timed out after 300 milliseconds");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 100 && ProcessAlive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ProcessAlive(pid));
}

TEST_F(ExternalProviderTest, OutputIsCappedAtOneMebibyte) {
  auto start = Clock::now();
  // The deadline is 20 s and the test allows 5, so it must be the size limit that stops the
  // command.
  auto r = Make(Cmd("endless_printer.sh"), 20000)->GetCredentials();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()),
            "the output of external command " + Named("endless_printer.sh") + " exceeds the 1 MiB limit");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  // Exactly at the cap is still read.
  auto run =
      p::RunChild({"head", "-c", std::to_string(p::kMaxChildOutputBytes), "/dev/zero"}, std::chrono::seconds(10));
  ASSERT_TRUE(run.ok()) << base::Msg(run.error());
  // The full count shows that nothing was cut off at the limit.
  EXPECT_EQ(run.value().Stdout.size(), p::kMaxChildOutputBytes);
}

// Failing to save the keys does not make them invalid, so the request still succeeds and the user
// gets one warning line.
TEST_F(ExternalProviderTest, FailedCallbackWarnsOnStderrAndKeepsTheKeys) {
  callback_error_ = base::New("disk full");
  auto provider = Make(Cmd("print_json.sh") + " " + AkJson());
  CapturedStreams streams;
  auto r = provider->GetCredentials();
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(r.value().AccessKeyId, kId);
  EXPECT_EQ(streams.err(), "Warning: failed to update external credentials in config file: disk full\n");
  EXPECT_EQ(streams.out(), "");
}

TEST_F(ExternalProviderTest, ConcurrentCallersAllGetTheStoredKeys) {
  std::string file = WriteFile("answer.json", AkJson());
  auto provider = Make(Cmd("print_file.sh") + " " + file);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto r = provider->GetCredentials();
      if (r.ok() && r.value().AccessKeyId == kId) ++ok;
    });
  }
  // Joining first also makes it correct to read calls_ below without taking the mutex.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  // The answer has no expiry, so no caller is served from the cache: four requests make four runs
  // and four callbacks.
  EXPECT_EQ(calls_.size(), 4u);
  for (const auto& c : calls_) EXPECT_EQ(c.secret, kSecret);
}

TEST_F(ExternalProviderTest, NoSecretInAnyErrorOrOutput) {
  // Each answer holds key material and is broken in its own way: a missing token, an unquoted
  // token, an unquoted secret, a missing secret, a JSON string instead of an object, and a bare
  // word. Both the parser's messages and the checks on missing members are covered.
  std::vector<std::string> commands = {
      Cmd("print_json.sh") + " {\"mode\":\"StsToken\",\"access_key_id\":\"" + kId + "\",\"access_key_secret\":\"" +
          kSecret + "\"}",
      Cmd("print_json.sh") + " {\"access_key_id\":\"" + kId + "\",\"access_key_secret\":\"" + kSecret +
          "\",\"sts_token\":" + kToken + "}",
      Cmd("print_json.sh") + " {\"access_key_id\":\"" + kId + "\",\"access_key_secret\":" + kSecret + "}",
      Cmd("print_json.sh") + " {\"access_key_id\":\"" + kId + "\",\"sts_token\":\"" + kToken + "\"}",
      Cmd("print_json.sh") + " \"" + kSecret + "\"",
      Cmd("print_json.sh") + " " + kSecret,
  };
  std::vector<std::string> texts;
  {
    CapturedStreams streams;
    for (const auto& c : commands) {
      auto r = Make(c)->GetCredentials();
      // An accepted answer leaves a marker that the last check rejects; otherwise it would pass
      // for a message free of secrets.
      texts.push_back(r.ok() ? "unexpected success" : base::Msg(r.error()));
    }
    // Read while the capture is still in place, since the strings go away with the object at the
    // end of this block.
    texts.push_back(streams.out());
    texts.push_back(streams.err());
  }
  for (const auto& t : texts) {
    for (const auto& s : {kId, kSecret, kToken}) EXPECT_EQ(t.find(s), std::string::npos) << t;
    EXPECT_NE(t, "unexpected success");
  }
}

}  // namespace
