// Tests of internal/proxy/server.cc with internal/dataplane/auth.cc: the
// forwarding's retry after the gateway token was refreshed, and the token
// another process saved.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/dataplane/dataplane.h"
#include "internal/proxy/proxy.h"
#include "internal/state/state.h"
#include "platform/io/io.h"
#include "platform/net/http.h"
#include "platform/sys/sys.h"
#include "tests/support/fakes.h"
#include "tests/support/files.h"
#include "tests/unit/internal/proxy/serving.h"

namespace {

// The proxy and the command-line client share the gateway token provider,
// not their retry code: a refreshed token that could not be cached must
// reach the proxy's retry as well.
TEST(ProxyRefresh, TheRetryCarriesTheRefreshedTokenWhenItCannotBeSaved) {
  std::string err;
  auto fake = testsupport::Fake::Start("server", {}, &err);
  ASSERT_NE(fake, nullptr) << err;
  testsupport::TempDir dir{"vok-proxy-refresh-"};
  vok::state::Store store = vok::state::New(dir.path());
  ASSERT_EQ(store.SaveGatewayToken("i-1", "gt-stale", 3600), nullptr);
  // No update can take the lock, so no refreshed token is ever saved.
  ::unlink(dir.Sub("state.lock").c_str());
  ASSERT_EQ(::mkdir(dir.Sub("state.lock").c_str(), 0700), 0);
  std::ostringstream warn;
  store.Warn = &warn;
  int fetched = 0;
  vok::dataplane::GatewayAuth auth("i-1", store, [&fetched](const std::string&, int64_t) {
    return base::Result<std::string>("gt-fresh-" + std::to_string(++fetched));
  });

  ServingProxy proxy(fake->Authority(), &auth);
  ASSERT_NE(proxy.port(), 0);

  std::string refused = testsupport::AnswerJson(401, "no");
  std::string ok = testsupport::AnswerJson(200, "ok");
  ASSERT_TRUE(fake->Script("POST /mcp", "[" + refused + "," + ok + "," + ok + "," + refused + "," + ok + "]"));
  std::string host = "127.0.0.1:" + std::to_string(proxy.port());
  for (int i = 0; i < 3; ++i) {
    net::Client client;
    net::Request req;
    req.method = "POST";
    req.scheme = "http";
    req.host = host;
    req.target = "/mcp";
    req.body = std::make_shared<io::StringReader>("{}");
    base::Result<net::Response> resp = client.Do(req);
    ASSERT_TRUE(resp.ok()) << resp.error()->Message();
    EXPECT_EQ(resp->status, 200) << i;
    if (resp->body) (void)resp->body->Close();
  }
  proxy.Stop();

  std::vector<std::string> sent;
  for (const auto& r : fake->Requests()) sent.push_back(r.Header(vok::dataplane::kGatewayHeader).value_or(""));
  EXPECT_EQ(sent, (std::vector<std::string>{"gt-stale", "gt-fresh-1", "gt-fresh-1", "gt-fresh-1", "gt-fresh-2"}));
  EXPECT_EQ(fetched, 2);
  std::string said = warn.str();
  EXPECT_TRUE(said.starts_with("[warn] could not save the gateway token of i-1: ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// What the proxy sends for a POST /mcp, over a connection of its own or
// one that `kept` keeps.
int postThrough(int port, net::Client* kept = nullptr) {
  net::Client own;
  net::Client& client = kept != nullptr ? *kept : own;
  net::Request req;
  req.method = "POST";
  req.scheme = "http";
  req.host = "127.0.0.1:" + std::to_string(port);
  req.target = "/mcp";
  req.body = std::make_shared<io::StringReader>("{}");
  base::Result<net::Response> resp = client.Do(req);
  if (!resp.ok()) return 0;
  if (resp->body) (void)resp->body->Close();
  return resp->status;
}

// The proxy reads state.json only when it changed, yet the token another
// process saved is the one its next request carries, even the second of two
// saves within the same second: on a new connection, and on one that a
// loop served before the save.
class ProxyToken : public ::testing::TestWithParam<bool> {};

TEST_P(ProxyToken, TheTokenAnotherProcessSavedIsTheNextRequests) {
  std::optional<net::Client> kept;
  if (GetParam()) kept.emplace();
  net::Client* over = kept ? &*kept : nullptr;
  // Every save below is long settled by this clock, so only the file's
  // stamp tells the proxy to read it again.
  const sys::TimePoint now = sys::Clock::now() + std::chrono::hours(1);
  sys::SetNowForTest([now] { return now; });
  std::string err;
  auto fake = testsupport::Fake::Start("server", {}, &err);
  ASSERT_NE(fake, nullptr) << err;
  ASSERT_TRUE(fake->SetDefault(testsupport::AnswerJson(200, "ok")));
  testsupport::TempDir dir{"vok-proxy-saved-"};
  vok::state::Store other = vok::state::New(dir.path());
  ASSERT_EQ(other.SaveGatewayToken("i-1", "gt-aaaa", 3600), nullptr);
  int fetched = 0;
  vok::dataplane::GatewayAuth auth("i-1", vok::state::New(dir.path()), [&fetched](const std::string&, int64_t) {
    return base::Result<std::string>("gt-fetched-" + std::to_string(++fetched));
  });
  ServingProxy proxy(fake->Authority(), &auth);
  ASSERT_NE(proxy.port(), 0);

  EXPECT_EQ(postThrough(proxy.port(), over), 200);
  EXPECT_EQ(postThrough(proxy.port(), over), 200);
  ASSERT_EQ(other.SaveGatewayToken("i-1", "gt-bbbb", 3600), nullptr);
  EXPECT_EQ(postThrough(proxy.port(), over), 200);
  // The same size and, as a coarse clock gives, the same modification time.
  struct stat first {};
  ASSERT_EQ(::stat(other.File.c_str(), &first), 0);
  ASSERT_EQ(other.SaveGatewayToken("i-1", "gt-cccc", 3600), nullptr);
  struct timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.File.c_str(), times, 0), 0);
  EXPECT_EQ(postThrough(proxy.port(), over), 200);
  kept.reset();
  proxy.Stop();
  sys::SetNowForTest(nullptr);

  std::vector<std::string> sent;
  for (const auto& r : fake->Requests()) sent.push_back(r.Header(vok::dataplane::kGatewayHeader).value_or(""));
  EXPECT_EQ(sent, (std::vector<std::string>{"gt-aaaa", "gt-aaaa", "gt-bbbb", "gt-cccc"}));
  EXPECT_EQ(fetched, 0);
}

INSTANTIATE_TEST_SUITE_P(Connections, ProxyToken, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Kept" : "New"; });

}  // namespace
