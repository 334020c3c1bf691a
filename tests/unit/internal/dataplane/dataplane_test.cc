/*
 * Exercises the road from an instance's address to a finished tool call: choosing and checking an
 * endpoint, probing its scheme, obtaining a token, sending requests and turning answers or
 * failures into results and exit codes. Pure functions are checked with tables; Client, BearerAuth
 * and Probe talk to a scripted local server that hands out prepared answers and records what it
 * received. Gateway tokens live both in a state file and in memory, and several tests steer their
 * age with a replaceable clock. A script must be in place before the call it answers, and Reset
 * clears the record between rows.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "internal/dataplane/dataplane.h"
#include "internal/errs/errs.h"
#include "platform/base/error.h"
#include "platform/json/json.h"
#include "platform/sys/rfc3339.h"
#include "platform/sys/sys.h"
#include "tests/support/certs.h"
#include "tests/support/files.h"
#include "tests/support/gtest_fakes.h"

namespace {

namespace dp = vok::dataplane;
using namespace std::chrono_literals;

// A text that does not parse is recorded as a failure and yields a null value, so the calling test
// goes on instead of reading through an error.
json::Value J(const std::string& text) {
  base::Result<json::Value> v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A shell result whose first text item holds `text`.
json::Value ShellResult(const std::string& text) {
  json::Value item = json::Value::MakeObject();
  item.set("type", "text");
  item.set("text", text);
  json::Value r = json::Value::MakeObject();
  r.set("content", json::Value::MakeArray({item}));
  return r;
}

// The wait is the first number followed by "s", with a blank allowed between them. It is capped at
// 5, so "30 s" gives 5, and it falls back to 2 when nothing fits: "10ms" has another unit,
// "1.2.3s" is no number, and a message of 7 is no text. Small values are kept, as 0.01 shows.
TEST(RotateBackoff, SecondsFromTheMessage) {
  struct Case {
    const char* answer;
    double want;
  } cases[] = {
      {R"({"message":"retry in 3.5s"})", 3.5},
      {R"({"message":"wait 30 s"})", 5},
      {R"({"message":"10ms"})", 2},
      {R"({"message":"1.2.3s"})", 2},
      {R"({"message":"no number"})", 2},
      {R"({"message":7})", 2},
      {R"({})", 2},
      {R"({"message":"0.01s then 4s"})", 0.01},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(dp::rotateBackoff(J(c.answer)), c.want) << c.answer;
}

// The unit is chosen before rounding. 1048575 is one byte short of a MiB, so it stays in KiB, and
// 1048575 / 1024 = 1023.999 prints as 1024.0. TiB is the largest unit used here: 2^52 / 2^40 gives
// 4096.0 TiB.
TEST(FormatSize, UnitsAndRounding) {
  struct Case {
    int64_t n;
    const char* want;
  } cases[] = {{0, "0.0 B"},           {1536, "1.5 KiB"},      {1048575, "1024.0 KiB"},
               {10485760, "10.0 MiB"}, {10485761, "10.0 MiB"}, {int64_t(1) << 52, "4096.0 TiB"}};
  for (const auto& c : cases) EXPECT_EQ(dp::FormatSize(c.n), c.want) << c.n;
}

TEST(ResolveEndpoint, FirstForwardOfThePortAndExactPhase) {
  // The two optional addresses are the vpc one and then the internet one. The variants differ in
  // one respect each from a usable 9806 forward: another port, a second entry for the port, a
  // leading zero, or a lower-case phase.
  dp::ForwardInfo web{"8080", "Ready", dp::HostPort{"10.0.0.8", "8080"}, std::nullopt};
  dp::ForwardInfo mcp{"9806", "Ready", dp::HostPort{"10.0.0.9", "9806"}, std::nullopt};
  dp::ForwardInfo later{"9806", "Ready", dp::HostPort{"10.0.0.10", "9806"}, dp::HostPort{"1.2.3.4", "1"}};
  dp::ForwardInfo zero{"09806", "Ready", dp::HostPort{"10.0.0.11", "9806"}, std::nullopt};
  dp::ForwardInfo lower{"9806", "ready", dp::HostPort{"10.0.0.12", "9806"}, std::nullopt};
  struct Case {
    std::vector<dp::ForwardInfo> infos;
    const char* via;
    const char* status;
    const char* host;
  } cases[] = {
      {{web, mcp, later}, "vpc", "ok", "10.0.0.9"},
      {{web, mcp, later}, "internet", "not_exposed_via", ""},
      {{zero}, "vpc", "not_exposed", ""},
      {{}, "vpc", "not_exposed", ""},
      {{lower}, "vpc", "not_ready", ""},
      // An address that is no host:port is never used, for either channel.
      {{dp::ForwardInfo{"9806", "Ready", dp::HostPort{"evil@10.0.0.9", "9806"}, std::nullopt}},
       "vpc",
       "malformed",
       "evil@10.0.0.9"},
      {{dp::ForwardInfo{"9806", "Ready", std::nullopt, dp::HostPort{"h", "99999"}}}, "internet", "malformed", "h"},
  };
  for (const auto& c : cases) {
    dp::EndpointResolution r = dp::ResolveEndpoint(c.infos, c.via);
    EXPECT_EQ(r.Status, c.status) << c.via;
    EXPECT_EQ(r.Host, c.host);
  }
  // The phase is handed on as it was received, which lets the error message quote it.
  EXPECT_EQ(dp::ResolveEndpoint({lower}, "vpc").Phase, "ready");
}

TEST(AddressFault, WhatCannotStandInAURL) {
  struct Case {
    const char* host;
    const char* port;
    const char* fault;  // "" for none
  } cases[] = {
      {"10.0.0.9", "9806", ""},
      {"mcp.example.com", "443", ""},
      {"[fd00::1]", "443", ""},
      {"h", "", ""},
      {"evil@host", "443", ", without user information"},
      {"host/evil", "443", ", without \"/\""},
      {"host", "443/x?", ", without \"/\""},
      {"host", "x?", ", without \"?\""},
      {"host", "abc", "; the port \"abc\" is not a number from 1 to 65535"},
      {"host", "99999", "; the port \"99999\" is not a number from 1 to 65535"},
      {"host", "0443", "; the port \"0443\" is not a number from 1 to 65535"},
      {"fd00::1", "443", "; an IPv6 host goes in brackets"},
      {"https://host", "443", ", without a scheme (the scheme comes from the protocol setting)"},
      {"a b", "1", ", without blanks"},
  };
  for (const auto& c : cases) EXPECT_EQ(dp::AddressFault(c.host, c.port), c.fault) << c.host << " " << c.port;
}

TEST(FailEndpoint, ReportsAsUsageWithItsOwnTypeAndHint) {
  struct Case {
    // The fields are status, host, port, phase and fault, in that order. A status fills just the
    // ones its message needs, so the others are empty.
    dp::EndpointResolution r;
    const char* via;
    // When true, the hint also offers the gateway as another way in; when false, the hint must not
    // mention it.
    bool fallback;
    const char* type;
    const char* msg;
    const char* hint;
  } cases[] = {
      {{"not_exposed_via", "", "", "", ""},
       "vpc",
       false,
       "McpNotExposedVia",
       "the instance's MCP service does not expose a VPC (intranet) address",
       "Add intranet access to the MCP custom service on the instance, or --via internet if that address is "
       "configured."},
      {{"not_exposed_via", "", "", "", ""},
       "internet",
       true,
       "McpNotExposedVia",
       "the instance's MCP service does not expose a public (internet) address",
       "Add internet access to the MCP custom service on the instance, or use --via gateway."},
      {{"not_ready", "", "", "Pending", ""},
       "vpc",
       false,
       "McpNotReady",
       "the instance's MCP custom service is not ready yet (phase=Pending)",
       "Retry shortly."},
      {{"odd", "", "", "", ""},
       "internet",
       false,
       "McpUnreachable",
       "the instance's MCP internet endpoint is unreachable",
       "The public (internet) address is reached over HTTPS only. Check network/security-group reachability."},
      {{"odd", "", "", "", ""},
       "vpc",
       true,
       "McpUnreachable",
       "the instance's MCP vpc endpoint is unreachable",
       "Check network/security-group reachability, or use --via gateway."},
      {{"not_exposed", "", "", "", ""},
       "vpc",
       false,
       "McpNotExposed",
       "this instance does not expose an MCP custom service (forward port 9806)",
       "Configure the MCP custom service on the instance."},
      {{"malformed", "evil@h", "443", "Ready", ", without user information"},
       "internet",
       true,
       "McpBadAddress",
       "the instance's MCP internet endpoint \"evil@h:443\" is refused: expected host:port, without user information",
       "Check the MCP custom service's address on the instance, or use --via gateway."},
      {{"malformed", "h", "abc", "Ready", "; the port \"abc\" is not a number from 1 to 65535"},
       "vpc",
       false,
       "McpBadAddress",
       "the instance's MCP vpc endpoint \"h:abc\" is refused: expected host:port; the port \"abc\" is not a number "
       "from 1 to 65535",
       "Check the MCP custom service's address on the instance."},
  };
  for (const auto& c : cases) {
    base::Error err = dp::FailEndpoint(c.via, c.fallback, c.r);
    std::ostringstream out;
    // ReportFormat returns the exit code and writes the report to the stream. Code 2 is the usage
    // class, shared by these statuses although their types differ.
    EXPECT_EQ(vok::errs::ReportFormat(out, "json", err), 2);
    json::Value rep = J(out.str());
    EXPECT_EQ(rep.find("error")->text(), c.type);
    EXPECT_EQ(rep.find("message")->text(), c.msg);
    EXPECT_EQ(rep.find("hint")->text(), c.hint);
  }
}

// The reporter derives exit code and type from the class of the error. A refused token counts as
// an authentication failure with code 3, service trouble gives 4, an oversized file gives 2 as a
// usage matter, and a missing file gives 1.
TEST(ErrorReport, DataPlaneErrorsClassify) {
  struct Case {
    base::Error err;
    int code;
    const char* type;
  } cases[] = {
      {std::make_shared<dp::GatewayRejectedError>("nbk-1"), 3, "AuthenticationFailed"},
      {std::make_shared<dp::UnreachableError>("nbk-1", "connection refused", "h"), 4, "VokmcpUnreachable"},
      {std::make_shared<dp::ToolError>("boom"), 4, "VokmcpError"},
      {std::make_shared<dp::FileNotFoundError>("/x", ""), 1, "ResourceNotFound"},
      {std::make_shared<dp::TokenUnavailableError>(), 4, "TokenUnavailable"},
      {std::make_shared<vok::errs::DataPlaneLimitError>(dp::TooLargeMessage(1)), 2, "FileTooLarge"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    EXPECT_EQ(vok::errs::ReportFormat(out, "json", c.err), c.code) << c.type;
    EXPECT_EQ(J(out.str()).find("error")->text(), c.type);
  }
}

TEST(ShellAnswers, EnvelopeOutputExitCodeAndSession) {
  // Items that are not text are skipped; only the first text counts.
  json::Value skipped = J(R"({"content":[{"type":"image"},{"type":"text","text":7},{"type":"text","text":"first"},
                              {"type":"text","text":"second"}]})");
  EXPECT_EQ(dp::ExtractText(skipped), "first");
  EXPECT_EQ(dp::ShellOutput(skipped), "first");
  EXPECT_EQ(dp::ShellExitCode(skipped), std::nullopt);

  // A text counts as an envelope when it has "output"; without that key the whole text is the
  // output and exit_code is ignored, as in the last row. Codes must be JSON numbers: -1.7 is cut
  // to -1, 1e300 is held to 255, and the string "3" gives no code. An output that is not text
  // becomes empty.
  struct Case {
    const char* text;
    std::optional<int> code;
    const char* output;
  } cases[] = {
      {R"({"output":"o","exit_code":2.0})", 2, "o"},
      {R"({"output":"o","exit_code":1e300})", 255, "o"},
      {R"({"output":"o","exit_code":"3"})", std::nullopt, "o"},
      {R"({"output":5,"exit_code":-1.7})", -1, ""},
      {R"({"exit_code":4})", std::nullopt, R"({"exit_code":4})"},
  };
  for (const auto& c : cases) {
    json::Value r = ShellResult(c.text);
    EXPECT_EQ(dp::ShellExitCode(r), c.code) << c.text;
    EXPECT_EQ(dp::ShellOutput(r), c.output) << c.text;
  }

  // The session id in structuredContent wins over the one inside the text. Unlike the exit code,
  // an id in the text is accepted even when the envelope has no "output", and plain text gives an
  // empty id.
  json::Value both = ShellResult(R"({"output":"","session_id":"from-text"})");
  EXPECT_EQ(dp::SessionID(both), "from-text");
  both.set("structuredContent", J(R"({"session_id":"abc"})"));
  EXPECT_EQ(dp::SessionID(both), "abc");
  EXPECT_EQ(dp::SessionID(ShellResult(R"({"session_id":"no-output"})")), "no-output");
  EXPECT_EQ(dp::SessionID(ShellResult("plain")), "");
}

// The old header is removed whatever its case and the new one is appended, so it ends up behind
// X-Keep. Leaving the old one in place would send two tokens under one name.
TEST(ApplyHeaders, ReplacesSameNameInAnyCase) {
  net::Request req;
  req.headers = {{"vok-cirrova-com-authorization", "old"}, {"X-Keep", "1"}};
  dp::applyHeaders(req, {{dp::kGatewayHeader, "new"}});
  std::vector<std::pair<std::string, std::string>> want = {{"X-Keep", "1"}, {"Vok-Cirrova-Com-Authorization", "new"}};
  EXPECT_EQ(req.headers, want);
}

// Shares one temporary state directory within a test and restores the real clock afterwards. The
// replacement clocks refer to variables of the test or the fixture, so none may stay installed for
// the next test.
class GatewayAuthTest : public ::testing::Test {
 protected:
  void TearDown() override { sys::SetNowForTest(nullptr); }
  // Builds a GatewayAuth whose fetch function notes "id/seconds" in the caller's vector. The
  // vector must outlive the returned object, since the function keeps a pointer to it.
  dp::GatewayAuth Auth(std::vector<std::string>* fetched, std::string token = "gt-new") {
    return dp::GatewayAuth("i-1", vok::state::New(dir_.path()),
                           [fetched, token](const std::string& id, int64_t seconds) -> base::Result<std::string> {
                             fetched->push_back(id + "/" + std::to_string(seconds));
                             return token;
                           });
  }
  testsupport::TempDir dir_{"vok-dataplane-"};
};

// A stored token is reused with 300 seconds or more left: 299 leads to a fetch, 300 and 301 do
// not. Every row first saves its own token, which overwrites what a fetch in an earlier row
// stored.
TEST_F(GatewayAuthTest, CachedTokenNeedsAtLeast300SecondsLeft) {
  sys::TimePoint now = *sys::ParseRFC3339("2024-01-01T00:00:00Z");
  sys::SetNowForTest([&now] { return now; });
  struct Case {
    int64_t left;
    bool reused;
  } cases[] = {{299, false}, {300, true}, {301, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(vok::state::New(dir_.path()).SaveGatewayToken("i-1", "gt-cached", c.left), nullptr);
    std::vector<std::string> fetched;
    dp::GatewayAuth auth = Auth(&fetched);
    base::Result<dp::HeaderMap> h = auth.Headers();
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->at(dp::kGatewayHeader), c.reused ? "gt-cached" : "gt-new") << c.left;
    EXPECT_EQ(fetched.size(), c.reused ? 0u : 1u);
    if (!c.reused) {
      EXPECT_EQ(fetched[0], "i-1/3600");
      // The fetch asked for 3600 seconds, so the stored expiry is the frozen clock plus one hour.
      // This also shows that a fetched token is written back to the state file.
      EXPECT_EQ(vok::state::New(dir_.path()).Read().Instances["i-1"].GatewayToken->ExpiresAt, "2024-01-01T01:00:00Z");
    }
  }
}

TEST_F(GatewayAuthTest, RefreshAlwaysFetchesAndEmptyTokenStoresNothing) {
  std::vector<std::string> fetched;
  dp::GatewayAuth auth = Auth(&fetched);
  ASSERT_TRUE(auth.Headers().ok());
  // The token from the line before has its full life left, yet Refresh must not return it: the
  // caller refreshes because a token was refused, whatever its age.
  ASSERT_TRUE(auth.Refresh().ok());
  EXPECT_EQ(fetched.size(), 2u);

  testsupport::TempDir other{"vok-dataplane-empty-"};
  dp::GatewayAuth empty("i-2", vok::state::New(other.path()),
                        [](const std::string&, int64_t) -> base::Result<std::string> { return std::string(); });
  // An empty answer is turned into an error before anything is saved. Storing it would leave an
  // entry that looks like a token, so the state must have no entry for i-2.
  base::Result<dp::HeaderMap> h = empty.Headers();
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(base::Msg(h.error()), "control plane returned an empty gateway token for i-2");
  EXPECT_EQ(vok::state::New(other.path()).Read().Instances.count("i-2"), 0u);
}

// Counts the reads of state.json behind the gateway token.
class CountingGatewayAuth : public dp::GatewayAuth {
 public:
  using dp::GatewayAuth::GatewayAuth;
  // Counts and then passes the call on, so the behaviour is unchanged. The method is const, which
  // is why the counter has to be mutable.
  vok::state::State readState() const override {
    ++reads;
    return dp::GatewayAuth::readState();
  }
  mutable int reads = 0;
};

// One GatewayAuth and a second store share the same state directory, so that a save through the
// store looks like the work of another process. HeadersAtHand is asked instead of Headers, as it
// answers from what is already there and does not fetch; fetched_ proves it.
class SavedGatewayTokenTest : public GatewayAuthTest {
 protected:
  void SetUp() override {
    // Reads now_ at each call, so a test moves time by changing the member. The inherited TearDown
    // removes the clock before the fixture is destroyed.
    sys::SetNowForTest([this] { return now_; });
  }
  // The token the next forwarded request carries, "" when none is at hand.
  static std::string CarriedBy(dp::GatewayAuth& auth) {
    std::shared_ptr<const dp::HeaderMap> h = auth.HeadersAtHand();
    return h ? h->at(dp::kGatewayHeader) : "";
  }
  std::string Carried() { return CarriedBy(auth_); }
  // Starts from the real time and not a fixed date, because it is compared with modification times
  // that the file system gives to saved files.
  sys::TimePoint now_ = sys::Clock::now();
  vok::state::Store other_ = vok::state::New(dir_.path());  // another process's writer
  int fetched_ = 0;
  CountingGatewayAuth auth_{"i-1", vok::state::New(dir_.path()), [this](const std::string&, int64_t) {
                              ++fetched_;
                              return base::Result<std::string>("gt-fetched");
                            }};
};

// The proxy asks on every request: a token another process saved is the one
// the next request carries, even two saves within the same second, and an
// unchanged file is not read again.
TEST_F(SavedGatewayTokenTest, ASaveIsCarriedNextAndAnUnchangedFileIsNotReadAgain) {
  now_ += 1h;  // every save below is long settled by this clock
  ASSERT_EQ(other_.SaveGatewayToken("i-1", "gt-aaaa", 3600), nullptr);
  // Four requests cost a single read of the file: the first reads it and the other three find its
  // stamp unchanged.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Carried(), "gt-aaaa") << i;
  EXPECT_EQ(auth_.reads, 1);

  ASSERT_EQ(other_.SaveGatewayToken("i-1", "gt-bbbb", 3600), nullptr);
  EXPECT_EQ(Carried(), "gt-bbbb");
  // The same size and, as a coarse clock gives, the same modification time.
  struct stat first {};
  ASSERT_EQ(::stat(other_.File.c_str(), &first), 0);
  ASSERT_EQ(other_.SaveGatewayToken("i-1", "gt-cccc", 3600), nullptr);
  // Puts back the times of the previous save, and "gt-cccc" is as long as "gt-bbbb", so neither
  // size nor modification time tells the two files apart. The change must be noticed by other
  // means.
  struct timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other_.File.c_str(), times, 0), 0);
  EXPECT_EQ(Carried(), "gt-cccc");
  EXPECT_EQ(Carried(), "gt-cccc");
  // One read for each of the three saves; the second ask for "gt-cccc" adds none.
  EXPECT_EQ(auth_.reads, 3);

  // What was read is still judged by the clock of each request.
  now_ += 3301s;
  // The token lasts 3600 seconds, so after 3301 more just 299 are left, below the limit of 300. It
  // is dropped without another read and without a fetch.
  EXPECT_EQ(Carried(), "");
  EXPECT_EQ(auth_.reads, 3);
  EXPECT_EQ(fetched_, 0);
}

// Within moments of a save, two more could leave the same stamp (the inode
// the first freed, times within one tick), so a fresh file is read each time.
TEST_F(SavedGatewayTokenTest, AFreshlySavedFileIsReadAgainUntilItsStampHasSettled) {
  ASSERT_EQ(other_.SaveGatewayToken("i-1", "gt-aaaa", 3600), nullptr);
  std::optional<vok::state::FileStamp> saved = vok::state::StampOf(other_.File);
  ASSERT_TRUE(saved);
  // The clock is set relative to the file's own modification time, because the settling period of
  // 2 seconds counts from there. At 1999 ms the stamp is not yet relied on and both asks read the
  // file.
  now_ = saved->modified + 1999ms;
  EXPECT_EQ(Carried(), "gt-aaaa");
  EXPECT_EQ(Carried(), "gt-aaaa");
  EXPECT_EQ(auth_.reads, 2);
  // Now exactly 2000 ms have passed. The next ask reads once more, and from then on the stamp is
  // enough, so the count goes from 2 to 3 and stays there.
  now_ += 1ms;
  EXPECT_EQ(Carried(), "gt-aaaa");
  EXPECT_EQ(Carried(), "gt-aaaa");
  EXPECT_EQ(auth_.reads, 3);
}

// Where the folder's watch cannot tell, the file is looked at on every ask:
// a folder replaced by another of the same name, a folder made only after
// the first ask.
TEST_F(SavedGatewayTokenTest, ASaveIsCarriedNextWhereTheFolderWatchCannotTell) {
  now_ += 1h;
  ASSERT_EQ(other_.SaveGatewayToken("i-1", "gt-aaaa", 3600), nullptr);
  EXPECT_EQ(Carried(), "gt-aaaa");
  EXPECT_EQ(Carried(), "gt-aaaa");
  const std::string moved = dir_.path() + ".moved";
  // After the rename an open watch still follows the old folder under its new name, while saves go
  // to the new folder at the old path. Both tokens must be seen, so it is not enough to notice
  // just the first save.
  ASSERT_EQ(::rename(dir_.path().c_str(), moved.c_str()), 0);
  ASSERT_EQ(::mkdir(dir_.path().c_str(), 0700), 0);
  for (const char* token : {"gt-bbbb", "gt-cccc"}) {
    ASSERT_EQ(other_.SaveGatewayToken("i-1", token, 3600), nullptr);
    EXPECT_EQ(Carried(), token);
  }
  // The renamed folder lies beside the temporary directory and not inside it, so it has to be
  // removed here.
  std::filesystem::remove_all(moved);

  vok::state::Store later = vok::state::New(dir_.Sub("later"));
  dp::GatewayAuth auth("i-1", later, [](const std::string&, int64_t) { return base::Result<std::string>("gt-x"); });
  // Nothing is saved yet, so there is no token at hand. This early ask matters: it comes before
  // the first save, when there is no state file to look at.
  EXPECT_EQ(CarriedBy(auth), "");
  for (const char* token : {"gt-dddd", "gt-eeee"}) {
    ASSERT_EQ(later.SaveGatewayToken("i-1", token, 3600), nullptr);
    EXPECT_EQ(CarriedBy(auth), token);
    now_ += 2s;  // the watch is tried again
  }
}

// Runs what it is given on a thread of its own, one at a time, as a loop
// of the proxy asks for the token of every request it forwards.
class OneThread {
 public:
  // The thread starts running serve during construction. Members are built in the order they are
  // declared, so thread_ has to stay last: the mutex, the condition variable and done_ must exist
  // before serve uses them.
  OneThread() : thread_([this] { serve(); }) {}
  // done_ is set under the mutex so that serve cannot miss it between its check and its wait. The
  // join must come before the members are destroyed, because serve uses them until it returns.
  ~OneThread() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // job_ is both the request and the sign of its completion: it is set here, and serve empties it
  // once out_ holds the answer. Just one caller at a time is supported, since a second would
  // overwrite the job. The wait releases the mutex, which is what lets serve run.
  std::string Run(std::function<std::string()> fn) {
    std::unique_lock<std::mutex> lock(mu_);
    job_ = std::move(fn);
    cv_.notify_all();
    cv_.wait(lock, [this] { return !job_; });
    return out_;
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return job_ || done_; });
      if (!job_) return;
      // The job runs with the mutex held, so it must not call Run on the same object, which would
      // wait for itself. A pending job is taken before done_ is considered, so it is still carried
      // out during shutdown.
      out_ = job_();
      job_ = nullptr;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<std::string()> job_;
  std::string out_;
  bool done_ = false;
  std::thread thread_;
};

// Every thread that asks sees a save at its next ask, not only the first
// to look after it.
TEST_F(SavedGatewayTokenTest, EveryThreadCarriesASaveAtItsNextAsk) {
  now_ += 1h;
  ASSERT_EQ(other_.SaveGatewayToken("i-1", "gt-aaaa", 3600), nullptr);
  OneThread loop;
  EXPECT_EQ(loop.Run([this] { return Carried(); }), "gt-aaaa");
  EXPECT_EQ(Carried(), "gt-aaaa");
  ASSERT_EQ(other_.SaveGatewayToken("i-1", "gt-bbbb", 3600), nullptr);
  EXPECT_EQ(Carried(), "gt-bbbb");
  EXPECT_EQ(loop.Run([this] { return Carried(); }), "gt-bbbb");
  EXPECT_EQ(auth_.reads, 2);
}

// ---- the exchange against a scripted server

class ClientTest : public ::testing::Test {
 protected:
  // Gives a fixed header and counts refreshes, so a test can tell whether a refused request led to
  // a new token.
  struct NoAuth : dp::AuthProvider {
    int refreshed = 0;
    base::Result<dp::HeaderMap> Headers() override { return dp::HeaderMap{{"Authorization", "Bearer t"}}; }
    base::Result<std::string> Refresh() override {
      ++refreshed;
      return std::string("t");
    }
  };
  // Points the client at a freshly started server. The tests share no connections or request ids,
  // because both belong to this fixture's own client and server.
  void SetUp() override {
    server_ = testsupport::StartFake("server");
    ASSERT_NE(server_, nullptr);
    client_.BaseURL = server_->Url("/mcp");
    client_.Auth = auth_;
    client_.InstanceID = "nbk-1";
  }
  // Parses the recorded request bodies in the order they arrived, retries included.
  std::vector<json::Value> Bodies() {
    std::vector<json::Value> out;
    for (const auto& r : server_->Requests()) out.push_back(J(r.body));
    return out;
  }
  testsupport::FakePtr server_;
  std::shared_ptr<NoAuth> auth_ = std::make_shared<NoAuth>();
  dp::Client client_;
};

// A scripted file_read answer whose first text is `text`.
std::string FileReadAnswer(const std::string& text) {
  // The text is set as a value and written by the JSON writer, so quotes, backslashes and whole
  // JSON documents inside it are escaped correctly. Pasting it into the literal would break on
  // them.
  json::Value item = J(R"({"type":"text"})");
  item.set("text", text);
  json::Value answer = J(R"({"jsonrpc":"2.0","id":1,"result":{"isError":false}})");
  answer.find("result")->set("content", json::Value::MakeArray({item}));
  return testsupport::AnswerJson(200, json::Write(answer));
}

// The script answers 401, then success twice. The first call sends id 1, is refused, refreshes the
// token and sends id 1 again; the second call takes id 2. Keeping the id marks the retry as the
// same request and not as a new one.
TEST_F(ClientTest, IdsCountUpAndARetryKeepsItsId) {
  std::string ok = testsupport::AnswerJson(200, R"({"result":{"content":[]}})");
  ASSERT_TRUE(server_->Script("POST /mcp", "[" + testsupport::AnswerJson(401) + "," + ok + "," + ok + "]"));
  ASSERT_TRUE(client_.CallTool("file_read", J(R"({"path":"/a"})")).ok());
  ASSERT_TRUE(client_.CallTool("file_read", J(R"({"path":"/b"})")).ok());
  std::vector<json::Value> bodies = Bodies();
  ASSERT_EQ(bodies.size(), 3u);
  std::vector<std::string> ids;
  for (const auto& b : bodies) ids.push_back(b.find("id")->text());
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "1", "2"}));
  EXPECT_EQ(auth_->refreshed, 1);
  EXPECT_EQ(json::Write(*bodies[0].find("params")), R"({"name":"file_read","arguments":{"path":"/a"}})");
}

TEST_F(ClientTest, AnswersThatAreNotAResult) {
  // A result that is an object is unwrapped; any other result gives back the whole answer, as in
  // the first row. An error wins over a result beside it, and if its message is empty the error
  // object itself is shown. A null want checks just that the call fails, without fixing the words.
  struct Case {
    const char* body;
    const char* want;  // the result written back, or the error text
    bool ok;
  } cases[] = {
      {R"({"result":"text"})", R"({"result":"text"})", true},
      {R"({"result":{"a":1},"x":2})", R"({"a":1})", true},
      {R"({"error":{"message":"bad"},"result":{}})", "bad", false},
      {R"({"error":{"message":""}})", R"({"message":""})", false},
      {"", "vokmcp returned an unparseable response: unexpected end of JSON input at offset 0", false},
      {"data: {}\n\n", nullptr, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(server_->Script("POST /mcp", testsupport::AnswerJson(200, c.body)));
    base::Result<json::Value> r = client_.CallTool("shell_exec", json::Value::MakeObject());
    ASSERT_EQ(r.ok(), c.ok) << c.body;
    if (c.want == nullptr) continue;
    EXPECT_EQ(r.ok() ? json::Write(*r) : base::Msg(r.error()), c.want) << c.body;
  }
}

// The tool's own mark decides, envelope or not; the output an envelope
// carried comes with the error, so that the command can still show it.
TEST_F(ClientTest, AShellResultMarkedAsAnErrorIsTheToolsError) {
  // Wraps the envelope twice: it is JSON held as a string in a text item, which sits in the result
  // of the JSON-RPC answer. The isError mark lies outside the envelope, so the two can disagree.
  auto shell = [](const std::string& envelope, bool is_error) {
    json::Value item = J(R"({"type":"text"})");
    item.set("text", envelope);
    json::Value result = J(is_error ? R"({"isError":true})" : R"({"isError":false})");
    result.set("content", json::Value::MakeArray({item}));
    return R"({"jsonrpc":"2.0","id":1,"result":)" + json::Write(result) + "}";
  };
  struct Case {
    std::string body;
    bool ok;
    std::string message;
    std::optional<std::string> output;
  } cases[] = {
      {shell(R"({"output":"ran\n","exit_code":3})", true), false,
       "the shell tool reported its call as failed; the command exited with status 3", "ran\n"},
      {shell(R"({"output":"half"})", true), false, "the shell tool reported its call as failed", "half"},
      {shell(R"({"output":"ran\n","exit_code":3})", false), true, "", std::nullopt},
      {shell("permission denied", true), false, "permission denied", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(server_->Script("POST /mcp", testsupport::AnswerJson(200, c.body)));
    base::Result<json::Value> r = client_.ExecShell("job", "", 0);
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) continue;
    const auto* tool = base::As<dp::ToolError>(r.error());
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->Message(), c.message);
    EXPECT_EQ(tool->Output, c.output);
  }
}

TEST_F(ClientTest, HeldBackHeadersTimeOut) {
  auto http = std::make_shared<net::Client>();
  // Far below the server's delay of 2000 ms, so the limit strikes while the response headers are
  // still awaited, and the test does not have to wait for the answer.
  http->SetTimeout(300ms);
  client_.HTTP = http;
  ASSERT_TRUE(server_->Script("POST /mcp", R"({"status":200,"delay_ms":2000,"body":"{}"})"));
  base::Result<json::Value> r = client_.ExecShell("sleep 9", "", 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(base::Msg(r.error()), "failed to reach vokmcp on instance nbk-1: connection timeout");
}

// The script holds five answers: the command, the end of its session, the file read, the refusal
// and the retry. The first four requests must travel over one connection and the fifth over a new
// one.
TEST_F(ClientTest, CallsShareOneConnectionUntilATokenIsRefused) {
  std::string shell = testsupport::AnswerJson(200, R"({"result":{"structuredContent":{"session_id":"s-1"}}})");
  std::string ok = testsupport::AnswerJson(200, R"({"result":{"content":[]}})");
  ASSERT_TRUE(server_->Script("POST /mcp", "[" + shell + "," + ok + "," + FileReadAnswer("abc") + "," +
                                               testsupport::AnswerJson(401) + "," + ok + "]"));
  ASSERT_TRUE(client_.ExecShell("true", "", 0).ok());  // the command and the end of its session
  dp::StringSink sink;
  ASSERT_TRUE(client_.FileReadTo("/f", sink).ok());
  EXPECT_EQ(sink.data(), "abc");
  EXPECT_EQ(server_->Accepted(), 1);
  // The empty refusal would leave its connection fit for reuse: the new
  // token goes on a connection of its own all the same.
  ASSERT_TRUE(client_.CallTool("shell_exec", json::Value::MakeObject()).ok());
  std::vector<int> conns;
  for (const auto& r : server_->Requests()) conns.push_back(r.conn);
  ASSERT_EQ(conns.size(), 5u);
  // Four requests on the first connection, the refused one among them; the retry is the fifth.
  EXPECT_EQ(std::count(conns.begin(), conns.end(), conns[0]), 4);
  EXPECT_NE(conns[4], conns[0]);
  EXPECT_EQ(auth_->refreshed, 1);
}

TEST_F(ClientTest, AConnectionIsKeptForItsOwnHostOnly) {
  // One server under two names: a connection opened for one name never
  // carries a call to the other, even when it waits idle.
  ASSERT_TRUE(server_->SetDefault(testsupport::AnswerJson(200, R"({"result":{"content":[]}})")));
  // The names alternate so that each one is used again while a connection to the other waits idle.
  // Reuse by address alone would then mix them up, since both lead to the same server.
  const std::string hosts[] = {"127.0.0.1", "localhost", "127.0.0.1", "localhost"};
  for (const auto& host : hosts) {
    client_.BaseURL = server_->Url("/mcp", host);
    ASSERT_TRUE(client_.CallTool("shell_exec", json::Value::MakeObject()).ok()) << host;
  }
  std::map<std::string, std::set<int>> conns_of;
  std::set<int> all;
  for (const auto& r : server_->Requests()) {
    std::string host = r.Header("Host").value_or("");
    // Cuts the port off at the last colon, leaving the name the client asked for as the key.
    conns_of[host.substr(0, host.rfind(':'))].insert(r.conn);
    all.insert(r.conn);
  }
  EXPECT_EQ(conns_of["127.0.0.1"].size(), 1u);
  EXPECT_EQ(conns_of["localhost"].size(), 1u);
  // Four calls give two connections: one per name, each used twice. A total of 2 with one per name
  // also rules out a connection shared by both.
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(server_->Accepted(), 2);
}

TEST_F(ClientTest, FileWriteCarriesExactlyTheBytesGiven) {
  ASSERT_TRUE(server_->SetDefault(testsupport::AnswerJson(200, R"({"result":{"content":[]}})")));
  // Decodes the content of the request with index i and checks path and encoding on the way. The
  // quotes in the path must arrive escaped, so the file name is not cut short at the first of
  // them.
  auto content = [&](size_t i) {
    json::Value call = J(server_->Requests().at(i).body);
    const json::Value& args = *call.find("params")->find("arguments");
    EXPECT_EQ(json::Write(args.find("path") ? *args.find("path") : json::Value()), R"("/d/\"q\".bin")");
    EXPECT_EQ(args.find("encoding")->text(), "base64");
    return testsupport::FromBase64(args.find("content")->text());
  };
  size_t calls = 0;
  // Base64 works on groups of three bytes, so the small sizes cover both lengths of padding and
  // none, and 0 covers an empty file. 65537 leaves two bytes over after many full groups and tests
  // a long body.
  for (size_t n : std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 65537}) {
    std::string data;
    // 37 is odd, so 256 bytes in a row take every byte value once. The large case therefore
    // includes zero bytes and bytes that are not valid text.
    for (size_t i = 0; i < n; ++i) data += static_cast<char>((i * 37 + n) & 0xFF);
    ASSERT_EQ(client_.FileWrite("/d/\"q\".bin", data), nullptr) << n;
    EXPECT_TRUE(content(calls++) == data) << n;
  }
  // A source that ends early sends what it gave.
  int filled = 0;
  // The announced size is 10 but the source gives 4 bytes. Those four are sent and 4 is returned,
  // without padding and without asking the source again.
  base::Result<int64_t> sent = client_.FileWriteFrom("/d/\"q\".bin", 10, [&](char* dst, size_t n) {
    ++filled;
    EXPECT_EQ(n, 10u);
    std::memcpy(dst, "abcd", 4);
    return base::Result<size_t>(size_t{4});
  });
  ASSERT_TRUE(sent.ok()) << base::Msg(sent.error());
  EXPECT_EQ(*sent, 4);
  EXPECT_EQ(content(calls++), "abcd");
  // Over the ceiling nothing is read.
  client_.EnforceTransferLimit = true;
  sent = client_.FileWriteFrom("/a", dp::kTransferLimit + 1, [&](char*, size_t) {
    ++filled;
    return base::Result<size_t>(size_t{0});
  });
  ASSERT_FALSE(sent.ok());
  EXPECT_NE(base::As<vok::errs::DataPlaneLimitError>(sent.error()), nullptr);
  EXPECT_EQ(filled, 1);
  // The refused write left no request behind. Filled also stays at 1, so the size check comes
  // before the first use of the source.
  EXPECT_EQ(server_->Requests().size(), calls);
}

// The ceiling is inclusive: a file of exactly kTransferLimit bytes passes and one byte more is
// refused before a request is made. With the flag off, the same larger file goes through.
TEST_F(ClientTest, TransferCeilingOnlyOnTheGateway) {
  std::string ok = testsupport::AnswerJson(200, R"({"result":{"content":[]}})");
  ASSERT_TRUE(server_->SetDefault(ok));
  std::string limit(dp::kTransferLimit, 'x');
  std::string over(dp::kTransferLimit + 1, 'x');
  client_.EnforceTransferLimit = true;
  EXPECT_EQ(client_.FileWrite("/a", limit), nullptr);
  base::Error refused = client_.FileWrite("/a", over);
  ASSERT_NE(refused, nullptr);
  EXPECT_NE(base::As<vok::errs::DataPlaneLimitError>(refused), nullptr);
  EXPECT_EQ(server_->Requests().size(), 1u);
  client_.EnforceTransferLimit = false;
  EXPECT_EQ(client_.FileWrite("/a", over), nullptr);
  EXPECT_EQ(server_->Requests().size(), 2u);
}

// The form is guessed from how the text begins, which allows streaming without holding the file. A
// text that starts with {"content": is taken as a wrapper, others as the file itself. If the end
// of the text contradicts the guess, the file is read a second time in the right form, as in the
// last two rows.
TEST_F(ClientTest, FileReadStreamsAndReadsAgainOnlyWhenTheGuessedFormWasWrong) {
  struct Case {
    const char* text;  // the first text of the answer
    const char* file;
    size_t calls;
  } cases[] = {
      {R"({"content":"a\nb"})", "a\nb", 1},
      {"plain {text}", "plain {text}", 1},
      {R"({"path":"/x","content":"data"})", "data", 2},
      {R"({"content":"x"} and more)", R"({"content":"x"} and more)", 2},
  };
  for (const auto& c : cases) {
    std::string ok = FileReadAnswer(c.text);
    ASSERT_TRUE(server_->Reset());
    // The same answer is scripted twice so that a second read, when needed, sees the same text.
    ASSERT_TRUE(server_->Script("POST /mcp", "[" + ok + "," + ok + "]"));
    dp::StringSink sink;
    base::Result<int64_t> n = client_.FileReadTo("/f", sink);
    ASSERT_TRUE(n.ok()) << base::Msg(n.error());
    EXPECT_EQ(sink.data(), c.file) << c.text;
    // The count returned is that of the file as finally written. Bytes streamed under a wrong
    // guess must be gone from the sink and must not be counted.
    EXPECT_EQ(*n, static_cast<int64_t>(sink.data().size()));
    EXPECT_EQ(server_->Requests().size(), c.calls) << c.text;
  }
}

// On the gateway the ceiling alone bounds what is read: a file that grew
// since its size was asked (a log being written) is copied as it is read.
TEST_F(ClientTest, DownloadIsHeldToTheCeiling) {
  const std::string over(dp::kTransferLimit + 1, 'y');
  const std::string at(dp::kTransferLimit, 'z');
  struct Case {
    std::string text;  // the first text of the answer
    bool gateway;
    std::string file;   // written, when it succeeds
    std::string error;  // else its message
    int code;           // and exit code
    size_t calls;
  } cases[] = {
      {"12345", true, "12345", "", 0, 1},
      {"123456", true, "123456", "", 0, 1},
      {R"({"content":"123456"})", true, "123456", "", 0, 1},
      // Streamed as it stands before its form is known: the text that turns
      // out to wrap the file is judged again by the file it wraps, also when
      // the text ran past the ceiling and the file it wraps does not.
      {R"({"path":"/x","content":"123456"})", true, "123456", "", 0, 2},
      {R"({"path":"/x","content":")" + at + R"("})", true, at, "", 0, 2},
      {R"({"a":"123456"})", true, R"({"a":"123456"})", "", 0, 1},
      // Replacement characters are longer than the bytes they stand for.
      {R"({"content":"\udcff\udcfe raw"})", true, "",
       "/f is not UTF-8 text, so it cannot be copied byte for byte over this channel", 4, 1},
      {over, true, "", dp::TooLargeMessage(dp::kTransferLimit + 1), 2, 1},
      {R"({"content":")" + over + R"("})", true, "", dp::TooLargeMessage(dp::kTransferLimit + 1), 2, 1},
      {over, false, over, "", 0, 1},
  };
  for (const auto& c : cases) {
    // Some rows are as long as the ceiling, so just the start is used as a label.
    SCOPED_TRACE(c.text.substr(0, 40));
    std::string ok = FileReadAnswer(c.text);
    ASSERT_TRUE(server_->Reset());
    ASSERT_TRUE(server_->Script("POST /mcp", "[" + ok + "," + ok + "]"));
    client_.EnforceTransferLimit = c.gateway;
    dp::StringSink sink;
    base::Result<int64_t> n = client_.FileReadTo("/f", sink);
    EXPECT_EQ(server_->Requests().size(), c.calls);
    if (c.error.empty()) {
      ASSERT_TRUE(n.ok()) << base::Msg(n.error());
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts, which can be as
      // long as the ceiling.
      EXPECT_TRUE(sink.data() == c.file);
      EXPECT_EQ(*n, static_cast<int64_t>(c.file.size()));
      continue;
    }
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(base::Msg(n.error()), c.error);
    std::ostringstream report;
    EXPECT_EQ(vok::errs::ReportFormat(report, "text", n.error()), c.code);
  }
}

TEST(ProbeTest, SchemesInOrderAndStatus) {
  testsupport::TempDir certs{"vok-probe-certs-"};
  testsupport::FakePtr plain = testsupport::StartFake("server");
  testsupport::FakePtr tls =
      testsupport::StartFake("server", {"--certs", certs.path(), "--tls", "self-signed", "--no-http"});
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(tls, nullptr);
  ASSERT_TRUE(plain->Script("GET /ready", testsupport::AnswerJson(200, R"({"status":"starting"})")));
  ASSERT_TRUE(tls->Script("GET /ready", testsupport::AnswerJson(200, R"({"status":"ready"})")));

  // The scheme is found as soon as the server answers, and readiness is a separate result:
  // "starting" gives http with ready false. The single request shows that no second scheme is
  // tried after an answer.
  dp::ProbeResult p = dp::Probe("127.0.0.1", std::to_string(plain->port()), 2s);
  EXPECT_EQ(p.scheme, "http");
  EXPECT_FALSE(p.ready);
  EXPECT_EQ(plain->Requests().size(), 1u);

  p = dp::Probe("127.0.0.1", std::to_string(tls->tls_port()), 2s);
  EXPECT_EQ(p.scheme, "https");
  EXPECT_TRUE(p.ready);

  // The schemes for the internet channel do not include plain http, so a server that speaks just
  // http is not found and the scheme stays empty.
  p = dp::ProbeSchemes(dp::probeSchemes("internet"), "127.0.0.1", std::to_string(plain->port()), 1s);
  EXPECT_EQ(p.scheme, "");

  plain->Stop();
  // The port is known to be closed, because its server has just stopped. An empty scheme means
  // that no scheme got an answer.
  p = dp::Probe("127.0.0.1", std::to_string(plain->port()), 1s);
  EXPECT_EQ(p.scheme, "");
  EXPECT_FALSE(p.ready);
}

// ---- names that become the gateway's host

TEST(GatewayNames, TheURLIsRefusedForNamesThatWouldNameAnotherHost) {
  // Proxy id and region become parts of the host name in the URL. A "/" or "?" would end the host
  // early, and text before "@" would be read as user information, so the request would go to
  // another host. Limiting both to letters, digits and "-" rules this out.
  struct Case {
    std::string proxy_id, region, error;
  } cases[] = {
      {"px-0A9", "zn-east-1", ""},
      {"127.0.0.1:43479/x?", "zn-east-1",
       R"(invalid proxy id "127.0.0.1:43479/x?": only letters, digits and "-" are allowed)"},
      {"px", "r@127.0.0.1:43479/?",
       R"(invalid region "r@127.0.0.1:43479/?": only letters, digits and "-" are allowed)"},
      {"p\"x", "zn-east-1", R"(invalid proxy id "p\"x": only letters, digits and "-" are allowed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy_id + " / " + c.region);
    base::Result<std::string> url = dp::GatewayURL(c.proxy_id, c.region, "/mcp");
    if (c.error.empty()) {
      ASSERT_TRUE(url.ok()) << base::Msg(url.error());
      EXPECT_EQ(*url, "https://px-0A9-9806.zn-east-1.nbk-gateway.zentacloudapi.com/mcp");
      continue;
    }
    ASSERT_FALSE(url.ok());
    // The refused name is shown quoted, with quotes inside it escaped, so the reader can see where
    // it begins and ends.
    EXPECT_EQ(base::Msg(url.error()), c.error);
    EXPECT_NE(base::As<vok::errs::UsageError>(url.error()), nullptr);
  }
}

// ---- a refreshed gateway token that cannot be saved

TEST(GatewayRefresh, TheRetryCarriesTheRefreshedTokenWhenItCannotBeSaved) {
  struct Case {
    const char* name;
    bool needs_non_root;
    std::function<void(const std::string& dir)> break_saves;
  } cases[] = {
      {"the lock cannot be taken", false,
       [](const std::string& dir) {
         std::string lock = dir + "/state.lock";
         ::unlink(lock.c_str());
         // A directory with the name of the lock file cannot be opened for writing, not even by
         // root, so this row runs for every user.
         ASSERT_EQ(::mkdir(lock.c_str(), 0700), 0);
       }},
      {"the directory is read-only", true, [](const std::string& dir) { ASSERT_EQ(::chmod(dir.c_str(), 0500), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_non_root && ::geteuid() == 0) continue;  // root writes anyway
    testsupport::TempDir dir{"vok-dataplane-refresh-"};
    vok::state::Store store = vok::state::New(dir.path());
    // The stale token has to be saved before saving is broken, otherwise the first request would
    // have nothing to send.
    ASSERT_EQ(store.SaveGatewayToken("i-1", "gt-stale", 3600), nullptr);
    c.break_saves(dir.path());
    std::ostringstream warn;
    // Set before the store goes to the GatewayAuth, so that its warnings land in this stream.
    store.Warn = &warn;
    int fetched = 0;
    auto auth = std::make_shared<dp::GatewayAuth>("i-1", store, [&fetched](const std::string&, int64_t) {
      return base::Result<std::string>("gt-fresh-" + std::to_string(++fetched));
    });
    testsupport::FakePtr server = testsupport::StartFake("server");
    ASSERT_NE(server, nullptr);
    std::string ok = testsupport::AnswerJson(200, R"({"result":{"content":[]}})");
    std::string refused = testsupport::AnswerJson(401);
    ASSERT_TRUE(server->Script("POST /mcp", "[" + refused + "," + ok + "," + ok + "," + refused + "," + ok + "]"));
    dp::Client client;
    client.BaseURL = server->Url("/mcp");
    client.Auth = auth;
    client.InstanceID = "i-1";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.CallTool("shell_exec", json::Value::MakeObject()).ok()) << i;
    std::vector<std::string> sent;
    for (const auto& r : server->Requests()) sent.push_back(r.Header(dp::kGatewayHeader).value_or(""));
    EXPECT_EQ(sent, (std::vector<std::string>{"gt-stale", "gt-fresh-1", "gt-fresh-1", "gt-fresh-1", "gt-fresh-2"}));
    EXPECT_EQ(fetched, 2);
    // Said once, however often the save fails.
    std::string said = warn.str();
    EXPECT_TRUE(said.starts_with("[warn] could not save the gateway token of i-1: ")) << said;
    // Two fetches mean two failed saves, yet one line: the warning is not repeated for each
    // refresh.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(vok::state::New(dir.path()).CachedGatewayToken("i-1"), "gt-stale");
    ::chmod(dir.path().c_str(), 0700);
  }
}

// The token is held in memory alone and obeys the same limit as a stored one. With a life of 3600
// seconds, 301 left after 3299 and 300 left after 3300 keep gt-1; 299 left after 3301 brings gt-2.
TEST(GatewayRefresh, AHeldTokenIsGivenUpNearItsExpiry) {
  sys::TimePoint now = *sys::ParseRFC3339("2024-01-01T00:00:00Z");
  sys::SetNowForTest([&now] { return now; });
  testsupport::TempDir dir{"vok-dataplane-held-"};
  // The lock name is taken by a directory, so saves fail and the later answers can come just from
  // memory or from a new fetch.
  ASSERT_EQ(::mkdir(dir.Sub("state.lock").c_str(), 0700), 0);
  vok::state::Store store = vok::state::New(dir.path());
  std::ostringstream warn;
  store.Warn = &warn;
  int fetched = 0;
  dp::GatewayAuth auth("i-1", store, [&fetched](const std::string&, int64_t) {
    return base::Result<std::string>("gt-" + std::to_string(++fetched));
  });
  ASSERT_TRUE(auth.Refresh().ok());
  now += std::chrono::seconds(3299);
  EXPECT_EQ(auth.Headers()->at(dp::kGatewayHeader), "gt-1");
  now += std::chrono::seconds(1);  // exactly 300 s left
  EXPECT_EQ(auth.Headers()->at(dp::kGatewayHeader), "gt-1");
  now += std::chrono::seconds(1);
  EXPECT_EQ(auth.Headers()->at(dp::kGatewayHeader), "gt-2");
  EXPECT_EQ(fetched, 2);
  // The clock refers to a local variable and there is no fixture to remove it, so it has to be
  // reset before this function returns.
  sys::SetNowForTest(nullptr);
}

// ---- answers read whole are capped

TEST(AnswerCap, EveryAnswerReadWholeStopsAtTheCap) {
  testsupport::FakePtr server = testsupport::StartFake("server");
  ASSERT_NE(server, nullptr);
  testsupport::TempDir dir{"vok-dataplane-cap-"};
  vok::state::Store store = vok::state::New(dir.path());
  auto gateway = std::make_shared<dp::GatewayAuth>(
      "i-1", store, [](const std::string&, int64_t) { return base::Result<std::string>("gt-1"); });
  auto bearer = [&] {
    // A new object for each run, so that no admin token remembered from an earlier row can spare
    // the request under test.
    auto b = std::make_shared<dp::BearerAuth>();
    b->InstanceID = "i-1";
    b->Store = store;
    b->Gateway = gateway;
    b->AdminBase = "http://" + server->Authority();
    return b;
  };
  std::string port = std::to_string(server->port());
  struct Road {
    const char* name;
    // The rotation row relies on this: the read of the admin token is refused with 404, which
    // makes BearerAuth go on to the rotate request, and that one gets the big answer.
    std::vector<std::string> routes;  // the last gets the big answer, the others a refusal
    std::function<base::Error()> run;
    std::string error;
  } roads[] = {
      {"tool call",
       {"POST /mcp"},
       [&] {
         dp::Client client;
         client.BaseURL = server->Url("/mcp");
         client.Auth = gateway;
         client.InstanceID = "i-1";
         base::Result<json::Value> r = client.CallTool("shell_exec", json::Value::MakeObject());
         return r.ok() ? base::Error() : r.error();
       },
       "vokmcp returned an answer larger than 16 MiB"},
      {"admin token",
       {"GET /v1/admin/auth/token"},
       [&] {
         base::Result<dp::HeaderMap> h = bearer()->Headers();
         return h.ok() ? base::Error() : h.error();
       },
       "the custom-service admin endpoint returned an answer larger than 16 MiB"},
      {"admin rotation",
       {"GET /v1/admin/auth/token", "POST /v1/admin/auth/token/rotate"},
       [&] {
         base::Result<dp::HeaderMap> h = bearer()->Headers();
         return h.ok() ? base::Error() : h.error();
       },
       "the custom-service admin endpoint returned an answer larger than 16 MiB"},
      {"readiness probe",
       {"GET /ready"},
       [&] { return dp::Probe("127.0.0.1", port, 20s).error; },
       "the readiness probe of 127.0.0.1:" + port + " returned an answer larger than 16 MiB"},
  };
  const int64_t cap = int64_t{16} << 20;
  for (const auto& road : roads) {
    // With "length" the size is announced before the body. The other two announce no total, so the
    // limit has to be applied while counting the bytes that arrive.
    for (const char* framing : {"length", "chunked", "close"}) {
      // One byte over the cap tests the exact boundary. 2^32 bytes, or 4 GiB, tests that reading
      // stops early, and a size kept in 32 bits would wrap around to 0.
      for (int64_t size : {cap + 1, int64_t{1} << 32}) {
        SCOPED_TRACE(std::string(road.name) + " / " + framing + " / " + std::to_string(size));
        ASSERT_TRUE(server->Reset());
        for (size_t i = 0; i + 1 < road.routes.size(); ++i) {
          ASSERT_TRUE(server->Script(road.routes[i], testsupport::AnswerJson(404)));
        }
        ASSERT_TRUE(
            server->Script(road.routes.back(), fmt::format(R"({{"status":200,"framing":"{}","body_size":{},)"
                                                           R"("headers":[["Content-Type","application/json"]]}})",
                                                           framing, size)));
        auto t0 = std::chrono::steady_clock::now();
        base::Error err = road.run();
        // The bound shows that the rest of the answer is dropped and not read to its end. It lies
        // below the probe's own limit of 20 s, so a timeout cannot pass for the cap.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(err->Message(), road.error);
        std::ostringstream report;
        EXPECT_EQ(vok::errs::ReportFormat(report, "text", err), 4);
      }
    }
  }
  // The cap itself is allowed: exactly 16 MiB is read and judged as an answer.
  ASSERT_TRUE(server->Reset());
  ASSERT_TRUE(server->Script("POST /mcp", fmt::format(R"({{"status":200,"body_size":{}}})", cap)));
  dp::Client client;
  client.BaseURL = server->Url("/mcp");
  client.Auth = gateway;
  client.InstanceID = "i-1";
  base::Result<json::Value> r = client.CallTool("shell_exec", json::Value::MakeObject());
  // The body is filler and not JSON, so the call fails either way. What counts is the message: a
  // parse error proves that all 16 MiB were accepted and read.
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Msg(r.error()).starts_with("vokmcp returned an unparseable response: ")) << base::Msg(r.error());
}

// The tool service's answer read until the connection closes is whole only
// when TLS closed it; after a bare end of the link it is a cut answer, for a
// tool call as for a file read streamed to its sink.
TEST(ClientOverTls, AnAnswerEndedByABareCloseIsAnError) {
  struct FixedAuth : dp::AuthProvider {
    base::Result<dp::HeaderMap> Headers() override { return dp::HeaderMap{{"Authorization", "Bearer t"}}; }
    base::Result<std::string> Refresh() override { return std::string("t"); }
  };
  testsupport::TempDir dir("vok-dp-tls-");
  testsupport::TestCerts certs;
  std::string err;
  ASSERT_TRUE(testsupport::MakeCerts(dir.path(), &certs, &err)) << err;
  testsupport::FakePtr server = testsupport::StartFake("server", {"--certs", certs.dir, "--tls", "ca", "--no-http"});
  ASSERT_NE(server, nullptr);
  auto transport = std::make_shared<net::Transport>();
  // The client is told to accept the authority that signed the server's certificate. Without it
  // the handshake would fail, and both endings would look like the same error.
  transport->tls.ca_pem = testsupport::Slurp(certs.ca);
  auto http = std::make_shared<net::Client>();
  http->SetTransport(transport);
  const std::string answer =
      R"({"jsonrpc":"2.0","id":1,"result":{"isError":false,"content":[{"type":"text","text":"whole"}]}})";
  struct Road {
    const char* name;
    std::function<base::Result<std::string>(dp::Client&)> run;
  } roads[] = {
      {"tool call",
       [](dp::Client& c) -> base::Result<std::string> {
         // The macro returns the error from this lambda when the call fails, so both roads give
         // either the text or the original error.
         ASSIGN_OR_RETURN(json::Value r, c.CallTool("shell_exec", json::Value::MakeObject()));
         return dp::ExtractText(r).value_or("");
       }},
      {"file read", [](dp::Client& c) { return c.FileRead("/f"); }},
  };
  for (const auto& road : roads) {
    for (bool notify : {true, false}) {
      SCOPED_TRACE(std::string(road.name) + (notify ? " / close_notify" : " / bare close"));
      ASSERT_TRUE(server->Reset());
      // With this framing there is no length, so the end of the connection is the end of the
      // answer. Just the TLS closing message tells a complete body from one that was cut off.
      json::Value scripted = J(R"({"status":200,"framing":"close"})");
      scripted.set("body", answer);
      // The body sent is the same in both cases and is complete JSON. Parsing alone would accept
      // it, so the difference has to come from how the connection ended.
      scripted.set("close_notify", notify);
      ASSERT_TRUE(server->Script("POST /mcp", json::Write(scripted)));
      dp::Client client;
      client.BaseURL = "https://localhost:" + std::to_string(server->tls_port()) + "/mcp";
      client.Auth = std::make_shared<FixedAuth>();
      client.InstanceID = "nbk-1";
      client.HTTP = http;
      base::Result<std::string> got = road.run(client);
      if (notify) {
        ASSERT_TRUE(got.ok()) << base::Msg(got.error());
        EXPECT_EQ(*got, "whole");
      } else {
        ASSERT_FALSE(got.ok()) << *got;
        // A cut answer is classed as an unreachable service with exit code 4, not as a tool
        // failure, because nothing certain was learned from the tool.
        EXPECT_NE(base::As<dp::UnreachableError>(got.error()), nullptr) << base::Msg(got.error());
        std::ostringstream report;
        EXPECT_EQ(vok::errs::ReportFormat(report, "text", got.error()), 4);
      }
    }
  }
}

}  // namespace
