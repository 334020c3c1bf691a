// Tests of sdk/vessalink/credentials/internal/utils/cached.h and session.h,
// as every refreshing provider and the key-pair credential use them. Eight
// threads ask one credential for keys at once, phase after phase, and the
// fake clock moves each phase past the keys' refresh point. The services
// answer in process (the exchange steps) or as a command, issue keys named
// after the phase, and count what they issue: every answer must be the
// phase's keys, and each phase must cost exactly one fetch.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/io/io.h"
#include "platform/net/http.h"
#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/credential.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/cli_profile_provider.h"
#include "sdk/vessalink/credentials/providers/external_provider.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider.h"
#include "sdk/vessalink/credentials/providers/oauth_provider.h"
#include "sdk/vessalink/credentials/providers/oidc_provider.h"
#include "sdk/vessalink/credentials/providers/role_arn_provider.h"
#include "sdk/vessalink/credentials/providers/skypass_provider.h"
#include "sdk/vessalink/credentials/providers/static_provider.h"
#include "sdk/vessalink/credentials/providers/uri_provider.h"
#include "sdk/vessalink/credentials/rsakey/rsakey.h"
#include "tests/support/env.h"
#include "tests/support/files.h"

namespace vessalink::credentials {
namespace {

namespace h = internal::http;
namespace utils = internal::utils;

constexpr int kThreads = 8;
// With eight threads this makes 160 calls in a phase and 480 for a credential, of which three may
// lead to a fetch.
constexpr int kCallsPerThread = 20;
constexpr int kPhases = 3;
constexpr int64_t kStart = 1'900'000'000;
// Keys last an hour; the next phase starts 100 s before they end, which is
// stale for the 180 s rule and past 95 % of the key pair's lifetime.
constexpr int64_t kLifetime = 3600;
// The step is 3500 s. The old keys then have 100 s left, less than 180, and have used 3500 / 3600
// = 97.2 % of their life. They are still valid, so a provider that missed the refresh would hand
// them out without an error, and only the phase number in their names gives it away.
constexpr int64_t kPhaseStep = kLifetime - 100;

// Phase 1 starts at 1'900'003'500, while the keys of phase 0 end at 1'900'003'600.
int64_t PhaseTime(int phase) { return kStart + phase * kPhaseStep; }
std::string Expiry(int phase) { return utils::FormatTimeISO8601(PhaseTime(phase) + kLifetime); }
std::string N(int phase) { return std::to_string(phase); }

// Replaces the clock, both exchange steps and the signer, which are shared by the whole process,
// and puts them back after the test. Hammer sets the phase and the time, Answer builds keys from
// the phase and counts them, and the test compares the count with the number of phases.
class ConcurrentRefresh : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is read from the worker threads too, which is why now_ is atomic. The lambda holds
    // this, so it must not stay installed after the fixture is gone.
    sys::SetNowForTest([this] { return sys::TimePoint(std::chrono::seconds(now_.load())); });
    // The old functions have to be saved before the lines below overwrite them, or TearDown would
    // restore the fakes.
    saved_http_ = h::doExchange;
    saved_rsa_ = rsakey::doExchange;
    saved_signer_ = utils::rsaSigner;
    h::doExchange = [this](const net::Request& req, std::shared_ptr<const net::Transport>, net::Millis) {
      return Answer(req);
    };
    // The key pair goes through an exchange step of its own with other parameters. Sending both to
    // Answer keeps one counter for all routes.
    rsakey::doExchange = [this](net::Client&, const net::Request& req, std::shared_ptr<const net::Transport>) {
      return Answer(req);
    };
    // A fixed signature lets the key pair case run with a key file that holds only a few letters.
    utils::rsaSigner = [](std::string_view, const std::string&) -> base::Result<std::string> {
      return std::string("signature");
    };
  }
  void TearDown() override {
    sys::SetNowForTest(nullptr);
    h::doExchange = saved_http_;
    rsakey::doExchange = saved_rsa_;
    utils::rsaSigner = saved_signer_;
  }

  // The one service behind every exchange: it tells the routes apart by
  // path and host, and counts the answers that carry keys.
  base::Result<net::Response> Answer(const net::Request& req) {
    // Read once, so that all members of one answer carry the same number. Hammer changes the phase
    // only after its threads have been joined.
    const int k = phase_.load();
    const std::string& t = req.target;
    // Returns before the counter is raised: the token is a step on the way to the instance role's
    // keys, and counting it would make one refresh look like two.
    if (req.method == "PUT" && t.rfind("/latest/api/token", 0) == 0) return Ok("metadata-token");
    std::string body;
    // rfind with position 0 tests for a prefix. The final r is the role name that the instance
    // role case gives its builder.
    if (t.rfind("/latest/meta-data/gkp/security-credentials/r", 0) == 0) {
      body =
          R"({"Code":"Success",)" + Members("AccessKeyId", "AccessKeySecret", "SecurityToken", "Expiration", k) + "}";
    } else if (req.host.rfind("sts.", 0) == 0 && t.find("GenerateSessionAccessKey") != std::string::npos) {
      body = R"({"RequestId":"r","SessionAccessKey":{)" +
             Members("SessionAccessKeyId", "SessionAccessKeySecret", "SessionSecurityToken", "Expiration", k) + "}}";
    } else if (req.host.rfind("sts.", 0) == 0) {
      // Takes whatever else goes to a host starting with "sts.", so the check for
      // GenerateSessionAccessKey must stay ahead of it. Otherwise the key pair would get an answer
      // with the wrong member names.
      body = R"({"RequestId":"r","Credentials":{)" +
             Members("AccessKeyId", "AccessKeySecret", "SecurityToken", "Expiration", k) + "}}";
    } else if (t.rfind("/cloud-credentials", 0) == 0) {
      body = R"({"RequestId":"r","CloudCredential":{)" +
             Members("AccessKeyId", "AccessKeySecret", "SecurityToken", "Expiration", k) + "}}";
    } else if (t.rfind("/v1/exchange", 0) == 0) {
      // This route spells its members with a small first letter, unlike the others that carry an
      // AccessKeyId.
      body = "{" + Members("accessKeyId", "accessKeySecret", "securityToken", "expiration", k) + "}";
    } else if (t.rfind("/creds", 0) == 0) {
      body = "{" + Members("AccessKeyId", "AccessKeySecret", "SecurityToken", "Expiration", k) + "}";
    } else {
      // A request to an unexpected place is an error and is not counted. Its text reaches the
      // test's report through the credential's error.
      return base::New("no route for " + req.method + " " + req.host + t);
    }
    // Counted before the wait below, and atomically, because several threads can be in here at
    // once if the single fetch rule is broken.
    ++fetches_;
    // As slow as a service, so that the other threads ask while it answers.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return Ok(body);
  }
  static net::Response Ok(std::string body) {
    net::Response r;
    r.status = 200;
    r.status_text = "OK";
    // The response owns its reader, and each answer gets a new one, since a reader is used up by
    // reading.
    r.body = std::make_unique<io::StringReader>(std::move(body));
    return r;
  }
  // The four members of a key answer, without braces.
  static std::string Members(const char* id, const char* secret, const char* token, const char* expiry, int k) {
    // For k = 1 and the names of the URI route this gives
    // "AccessKeyId":"AK-1","AccessKeySecret":"SK-1","SecurityToken":"ST-1" and an Expiration of
    // 1'900'007'100 in ISO form.
    return std::string("\"") + id + "\":\"AK-" + N(k) + "\",\"" + secret + "\":\"SK-" + N(k) + "\",\"" + token +
           "\":\"ST-" + N(k) + "\",\"" + expiry + "\":\"" + Expiry(k) + "\"";
  }

  // What the external command prints in phase k; it counts its runs itself.
  void WriteCommandAnswer(int k) {
    // Hammer calls this in each phase for every case, also for those that never run the command.
    testsupport::Spit(answer_file_, R"({"mode":"StsToken","access_key_id":"AK-)" + N(k) +
                                        R"(","access_key_secret":"SK-)" + N(k) + R"(","sts_token":"ST-)" + N(k) +
                                        R"(","expiration":")" + Expiry(k) + R"("})");
  }
  // Takes each line of the .runs file as one run. If the file does not exist, getline fails at
  // once and the result is 0.
  int CommandRuns() {
    std::ifstream in(answer_file_ + ".runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
  std::string Command() const { return std::string(VOK_TEST_CMD_DIR) + "/print_file.sh " + answer_file_; }

  // Runs the phases; false answers are reported with the phase.
  void Hammer(Credential& cred, bool with_token) {
    for (int k = 0; k < kPhases; ++k) {
      SCOPED_TRACE("phase " + N(k));
      // Phase, clock and answer file are all changed while no worker is running, so no call can
      // see the new time together with the old keys.
      phase_ = k;
      now_ = PhaseTime(k);
      WriteCommandAnswer(k);
      // Holds the threads back until all of them exist. Without it the first could finish its
      // fetch before the last was created, and there would be no contest.
      std::latch start(1);
      std::mutex mu;
      // Workers note their failures here instead of using test macros, because the SCOPED_TRACE
      // with the phase belongs to the main thread and would be missing from their messages.
      std::vector<std::string> wrong;
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i) {
        // Captures k, the latch and the vector by reference, which holds because the threads are
        // joined before the loop body ends.
        threads.emplace_back([&] {
          start.wait();
          for (int c = 0; c < kCallsPerThread; ++c) {
            auto got = cred.GetCredential();
            std::string problem;
            // The whole set is checked, so an id from one phase paired with a secret from another
            // is caught. Without a token the field is compared with an empty string.
            if (!got.ok()) {
              problem = base::Msg(got.error());
            } else if (got->AccessKeyId != "AK-" + N(k) || got->AccessKeySecret != "SK-" + N(k) ||
                       got->SecurityToken != (with_token ? "ST-" + N(k) : "")) {
              problem = "keys " + got->AccessKeyId.value_or("?");
            }
            if (!problem.empty()) {
              // Locked only on failure, so that the test does not line up the threads it wants to
              // collide.
              std::lock_guard lock(mu);
              wrong.push_back(problem);
            }
          }
        });
      }
      start.count_down();
      // After the join nobody else touches the vector, so it is read without the lock.
      for (auto& t : threads) t.join();
      // The message is evaluated only when the check fails, so front() is not called on an empty
      // vector.
      EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
    }
  }

  // Must be declared before answer_file_, whose initializer asks it for the root directory.
  testsupport::ScopedTestEnv env_;
  std::atomic<int64_t> now_{kStart};
  std::atomic<int> phase_{0};
  std::atomic<int> fetches_{0};
  std::string answer_file_ = env_.root() + "/answer.json";

 private:
  decltype(h::doExchange) saved_http_;
  decltype(rsakey::doExchange) saved_rsa_;
  decltype(utils::rsaSigner) saved_signer_;
};

template <typename T>
CredentialPtr Wrap(base::Result<std::shared_ptr<T>> built) {
  // Not a stopping assertion, since those need a function that returns void. A failed build is
  // reported here and returned as null, which ends the test at the caller's ASSERT_NE.
  EXPECT_TRUE(built.ok()) << base::Msg(built.error());
  if (!built.ok()) return nullptr;
  return FromCredentialsProvider("test", providers::ProviderPtr(std::move(*built)));
}

TEST_F(ConcurrentRefresh, EachExpiryIsRefreshedOnceForAllThreads) {
  namespace p = providers;
  // make is called only when the case's turn comes, after the counters are cleared, so files and
  // variables are set up right before the credential that needs them.
  struct Case {
    const char* name;
    std::function<CredentialPtr()> make;
    bool by_command = false;  // the fetches are the command's runs
    // False for the key pair, whose keys come without a token although the service sends one.
    bool with_token = true;
  };
  const std::vector<Case> cases = {
      {"instance role",
       [&] {
         // The variable is removed just for Build and then set to "true", so that the later cases,
         // the default chain among them, are built with the metadata service switched off.
         env_.Set("ZENTA_CLOUD_HVX_METADATA_DISABLED", std::nullopt);
         auto built = p::NewHVXGKPRoleCredentialsProviderBuilder().WithRoleName("r").Build();
         env_.Set("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true");
         return Wrap(std::move(built));
       }},
      {"role ARN",
       [] {
         // The source keys are fixed, so what is counted is the role exchange alone.
         auto source = std::make_shared<p::StaticAKCredentialsProvider>("source-id", "source-secret");
         return Wrap(p::NewGKPRoleARNCredentialsProviderBuilder()
                         .WithCredentialsProvider(source)
                         .WithRoleArn("zrn:role/x")
                         .Build());
       }},
      {"OIDC role",
       [&] {
         testsupport::Spit(env_.root() + "/oidc-token", "oidc-token");
         return Wrap(p::NewOIDCCredentialsProviderBuilder()
                         .WithOIDCTokenFilePath(env_.root() + "/oidc-token")
                         .WithOIDCProviderARN("zrn:oidc")
                         .WithRoleArn("zrn:role/x")
                         .Build());
       }},
      {"credentials URI",
       [] { return Wrap(p::NewURLCredentialsProviderBuilder().WithUrl("http://127.0.0.1:9/creds").Build()); }},
      {"SkyPass",
       [] {
         // The access token lasts 360'000 s from the start and the last phase begins at 7000 s.
         // Only the keys grow stale, so no request to renew the token gets mixed into the count.
         return Wrap(p::NewSkyPassCredentialsProviderBuilder()
                         .WithSignInUrl("https://sso.test")
                         .WithAccountId("1")
                         .WithAccessConfig("c")
                         .WithAccessToken("sso-access")
                         .WithAccessTokenExpire(kStart + 100 * kLifetime)
                         .Build());
       }},
      {"OAuth",
       [] {
         return Wrap(p::NewOAuthCredentialsProviderBuilder()
                         .WithClientId("1")
                         .WithSignInUrl("https://signin.test")
                         .WithAccessToken("oauth-access")
                         .WithAccessTokenExpire(kStart + 100 * kLifetime)
                         .Build());
       }},
      {"external command",
       [this] { return Wrap(p::NewExternalCredentialsProviderBuilder().WithProcessCommand(Command()).Build()); }, true},
      {"CLI profile over the external command",
       [this] {
         const std::string file = env_.root() + "/config.json";
         // The command is put into the JSON unescaped, so its paths must not contain quotes or
         // backslashes.
         testsupport::Spit(file, R"({"current":"ext","profiles":[{"name":"ext","mode":"External",)"
                                 R"("process_command":")" +
                                     Command() + R"("}]})");
         return Wrap(p::NewCLIProfileCredentialsProviderBuilder().WithProfileFile(file).Build());
       },
       true},
      {"RSA key pair",
       [&] {
         testsupport::Spit(env_.root() + "/key.pem", "AAAA\n");
         auto made = NewCredential(
             Config().SetType("rsa_key_pair").SetPublicKeyId("pub").SetPrivateKeyFile(env_.root() + "/key.pem"));
         EXPECT_TRUE(made.ok()) << base::Msg(made.error());
         return made.ok() ? *made : nullptr;
       },
       false, false},
      {"default chain over the credentials URI",
       [&] {
         // These variables stay set until the test ends. The case comes last, and one added after
         // it would be built with them in place.
         env_.Set("ZENTA_CLOUD_CREDENTIALS_URI", "http://127.0.0.1:9/creds");
         env_.Set("ZENTA_CLOUD_CLI_PROFILE_DISABLED", "true");
         return NewCredential();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before make, so that a fetch during construction would count against the limit as
    // well.
    fetches_ = 0;
    // The command's count lives in a file that outlasts the case, so the second command case would
    // otherwise start at 3. A missing file does no harm.
    std::remove((answer_file_ + ".runs").c_str());
    CredentialPtr cred = c.make();
    ASSERT_NE(cred, nullptr);
    Hammer(*cred, c.with_token);
    // The command never passes through Answer, so its runs are counted from the file instead.
    EXPECT_EQ(c.by_command ? CommandRuns() : fetches_.load(), kPhases);
  }
}

}  // namespace
}  // namespace vessalink::credentials
