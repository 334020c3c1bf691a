/*
 * Checks how a provider gets short-lived credentials from an instance metadata service: a PUT for
 * a token, a GET for the role name when none is configured, then another token and a GET for that
 * role's credentials. The fixture can start a fake service on loopback and point the provider at
 * it, and tests then judge the result, the error text and the list of requests the fake recorded.
 * One test replaces the exchange function instead, to look at transport settings, and another
 * reruns this binary to read its debug output. The metadata host, the clock and the environment
 * are shared by the whole process, so the fixture sets and resets them around its tests.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/io.h"
#include "platform/net/http.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/providers/factories.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider_for_test.h"
#include "tests/support/env.h"
#include "tests/support/gtest_fakes.h"

namespace vessalink::credentials::providers {
namespace {

using testsupport::FakePtr;
using testsupport::RecordedRequest;
using testsupport::StartFake;

// The fake's values (tests/fakes/metadata.py).
constexpr char kToken[] = "md-token-5e1f0c";
constexpr char kRole[] = "vok-test-role";
constexpr char kKeyId[] = "STS.md-key-id-8a2c";
constexpr char kSecret[] = "md-secret-3b9d77";
constexpr char kSecToken[] = "md-sectoken-41c0aa";
constexpr int64_t kExpiry = 1893456000;  // 2030-01-01T00:00:00Z
constexpr char kCredPath[] = "/latest/meta-data/gkp/security-credentials/";

// Values that must not turn up in error texts or in the debug trace. The key id is left out, so a
// message that shows it would not fail these checks.
const std::vector<std::string> kSecrets = {kToken, kSecret, kSecToken};

// Gives the fake's scripting key for the final credentials request: method, one space, then the
// path ending in the role name.
std::string CredRoute() { return std::string("GET ") + kCredPath + kRole; }

// Freezes the provider's idea of now at the given second, so that cache age is exact. The override
// outlives the call and stays until TearDown removes it.
void SetClock(int64_t unix_seconds) {
  sys::SetNowForTest([unix_seconds] { return sys::TimePoint(std::chrono::seconds(unix_seconds)); });
}

class InstanceRoleTest : public ::testing::Test {
 protected:
  // The suite's environment turns metadata off everywhere else.
  void SetUp() override { env_.Set("ZENTA_CLOUD_HVX_METADATA_DISABLED", std::nullopt); }
  // Call this before anything that uses fake_, which is null until then. A failed ASSERT returns
  // from this helper alone, not from the test that called it.
  void StartMetadata(const std::string& mode = "v2") {
    fake_ = StartFake("metadata", {"--mode", mode});
    ASSERT_NE(fake_, nullptr);
    SetMetadataHostForTest("127.0.0.1:" + std::to_string(fake_->port()));
  }
  // Both overrides live outside the fixture object, so a frozen clock or a dead port would
  // otherwise carry over into the next test.
  void TearDown() override {
    SetMetadataHostForTest("");
    sys::SetNowForTest(nullptr);
  }
  // For configurations that are expected to build. A failure is recorded without stopping the test
  // and yields null, which callers here dereference unchecked; tests of refused builds therefore
  // use the builder directly.
  std::shared_ptr<HVXGKPRoleCredentialsProvider> Build(const std::string& role = "", bool v1_off = false) {
    auto p = NewHVXGKPRoleCredentialsProviderBuilder().WithRoleName(role).WithDisableIMDSv1(v1_off).Build();
    EXPECT_TRUE(p.ok()) << base::Msg(p.error());
    return p.ok() ? *p : nullptr;
  }
  // Expects the fetch to fail and returns the outermost message for comparison, after searching it
  // for the secrets. Causes wrapped inside the error are not searched here; CredentialAnswers does
  // that itself.
  std::string ErrorOf(HVXGKPRoleCredentialsProvider& p) {
    auto c = p.GetCredentials();
    EXPECT_FALSE(c.ok());
    std::string msg = c.ok() ? "" : base::Msg(c.error());
    for (const auto& s : kSecrets) EXPECT_EQ(msg.find(s), std::string::npos) << msg;
    return msg;
  }
  // Replaces the fake's next answer to the credentials request. The script is used up by one
  // request, after which the fake gives its normal answer again; the tests of a retry after a
  // failure depend on this.
  void ScriptCredentials(const std::string& body, int status = 200) {
    ASSERT_TRUE(fake_->Script(CredRoute(), testsupport::AnswerJson(status, body)));
  }

  testsupport::ScopedTestEnv env_;
  FakePtr fake_;
};

// The disabling variable is matched against the word true, shown here in all capitals and in lower
// case; "1" and an empty value leave the provider enabled. The switch takes effect in Build, so no
// fake has to be running.
TEST_F(InstanceRoleTest, BuildHonoursTheSwitches) {
  struct Case {
    std::optional<std::string> disabled;
    bool fails;
  };
  for (const Case& c : std::vector<Case>{
           {"TRUE", true}, {"true", true}, {"false", false}, {"1", false}, {"", false}, {std::nullopt, false}}) {
    // An empty optional unsets the variable, which is a different case from setting it to an empty
    // string.
    env_.Set("ZENTA_CLOUD_HVX_METADATA_DISABLED", c.disabled);
    auto p = NewHVXGKPRoleCredentialsProviderBuilder().Build();
    EXPECT_EQ(!p.ok(), c.fails) << c.disabled.value_or("<unset>");
    if (!p.ok()) {
      EXPECT_EQ(base::Msg(p.error()), "IMDS credentials is disabled");
    }
  }
}

TEST_F(InstanceRoleTest, DiscoversTheTrimmedRoleWithAFreshTokenBeforeEachGet) {
  StartMetadata();
  auto p = Build();
  auto c = p->GetCredentials();
  ASSERT_TRUE(c.ok()) << base::Msg(c.error());
  EXPECT_EQ(c->AccessKeyId, kKeyId);
  EXPECT_EQ(c->AccessKeySecret, kSecret);
  EXPECT_EQ(c->SecurityToken, kSecToken);
  EXPECT_EQ(c->ProviderName, "hvx_gkp_role");
  EXPECT_EQ(p->GetProviderName(), "hvx_gkp_role");

  auto reqs = fake_->Requests();
  // Stops here on a wrong count, because the loop below indexes reqs by the length of want.
  ASSERT_EQ(reqs.size(), 4u);
  // Discovery makes two rounds, and each GET is preceded by its own PUT: the token from the first
  // round is not reused for the second.
  const std::vector<std::pair<std::string, std::string>> want = {{"PUT", "/latest/api/token"},
                                                                 {"GET", kCredPath},
                                                                 {"PUT", "/latest/api/token"},
                                                                 {"GET", std::string(kCredPath) + kRole}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(reqs[i].method, want[i].first) << i;
    EXPECT_EQ(reqs[i].target, want[i].second) << i;
    if (reqs[i].method == "PUT") {
      // 21600 seconds asks for a token that lives six hours.
      EXPECT_EQ(reqs[i].Header("X-Cirrova-Hvx-Metadata-Token-Ttl-Seconds"), "21600");
      EXPECT_EQ(reqs[i].Header("X-Cirrova-Hvx-Metadata-Token"), std::nullopt);
    } else {
      EXPECT_EQ(reqs[i].Header("X-Cirrova-Hvx-Metadata-Token"), kToken) << i;
    }
  }

  // The discovered name is not kept: the next refresh asks again.
  SetClock(kExpiry - 100);
  // With 100 seconds left the session is inside the 180 second refresh window, so this call
  // fetches again. A full round costs four requests, which brings the total to 8; a remembered
  // role name would give 6.
  ASSERT_TRUE(p->GetCredentials().ok());
  EXPECT_EQ(fake_->Requests().size(), 8u);
}

// The role may come from the builder or from the environment, and either way the listing request
// drops out, leaving one PUT and one GET.
TEST_F(InstanceRoleTest, ConfiguredRoleSkipsDiscovery) {
  StartMetadata("token-required");
  for (bool from_env : {false, true}) {
    // Reset also empties the fake's request log, so each pass counts from zero.
    ASSERT_TRUE(fake_->Reset());
    env_.Set("ZENTA_CLOUD_HVX_METADATA", from_env ? std::optional<std::string>(kRole) : std::nullopt);
    auto p = Build(from_env ? "" : kRole);
    auto c = p->GetCredentials();
    ASSERT_TRUE(c.ok()) << base::Msg(c.error());
    auto reqs = fake_->Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "PUT");
    EXPECT_EQ(reqs[1].target, std::string(kCredPath) + kRole);
  }
}

// In this mode the fake refuses the token with a 404. By default the provider goes on and sends
// its GETs without the token header; with the switch on, from the builder or from the environment,
// the refusal is final.
TEST_F(InstanceRoleTest, TokenRefusedFallsBackOnlyWithoutTheSwitch) {
  StartMetadata("v1");
  auto p = Build();
  ASSERT_TRUE(p->GetCredentials().ok());
  auto reqs = fake_->Requests();
  // Still four: the refused PUT is tried again before the second GET, not remembered from the
  // first.
  ASSERT_EQ(reqs.size(), 4u);
  for (const RecordedRequest& r : reqs) EXPECT_EQ(r.Header("X-Cirrova-Hvx-Metadata-Token"), std::nullopt);

  const std::string want = "refresh Hvx sts token err, httpStatus: 404";
  EXPECT_EQ(ErrorOf(*Build("", true)), want);
  for (const char* v : {"true", "TRUE"}) {
    env_.Set("ZENTA_CLOUD_IMDSV1_DISABLED", v);
    ASSERT_TRUE(fake_->Reset());
    // Build() leaves the builder's own switch off, so the variable alone must cause the failure
    // here.
    EXPECT_EQ(ErrorOf(*Build()), want);
    EXPECT_EQ(fake_->Requests().size(), 1u);  // nothing after the refused token
  }
}

// With the server gone every exchange fails, and the configuration decides which step reports it.
// With the switch on it is the token; without it the token failure is passed over and the role
// listing fails; with a configured role there is no listing, so the credentials request fails.
TEST_F(InstanceRoleTest, ExchangeErrors) {
  StartMetadata();
  int port = fake_->port();
  fake_->Stop();  // nothing listens there any more
  std::string addr = "127.0.0.1:" + std::to_string(port);

  std::string with_switch = ErrorOf(*Build("", true));
  // rfind with start position 0 can match only at the very beginning, so comparing with 0 is a
  // starts-with test. The tail is left open because it carries the connection error's own wording.
  // The same idiom is used throughout these tests.
  EXPECT_EQ(with_switch.rfind("get metadata token failed: ", 0), 0u) << with_switch;
  std::string discovery = ErrorOf(*Build());
  EXPECT_EQ(discovery.rfind("get role name failed: ", 0), 0u) << discovery;
  std::string fetch = ErrorOf(*Build(kRole));
  EXPECT_EQ(fetch.rfind("refresh Hvx sts token err: ", 0), 0u) << fetch;
}

// The exact comparison shows that the message carries the method, URL and status but not the body
// "oops".
TEST_F(InstanceRoleTest, RoleNameRefused) {
  StartMetadata();
  ASSERT_TRUE(fake_->Script(std::string("GET ") + kCredPath, testsupport::AnswerJson(500, "oops")));
  EXPECT_EQ(ErrorOf(*Build()),
            "get role name failed: GET http://127.0.0.1:" + std::to_string(fake_->port()) + kCredPath + " 500");
}

TEST_F(InstanceRoleTest, CredentialAnswers) {
  StartMetadata();
  // A run of JSON members without the outer braces, so that a case can put a Code member in front
  // of it or leave Code out.
  const std::string all_but_code = std::string("\"AccessKeyId\":\"") + kKeyId + "\",\"AccessKeySecret\":\"" + kSecret +
                                   "\",\"SecurityToken\":\"" + kSecToken + "\",\"Expiration\":\"2030-01-01T00:00:00Z\"";
  const std::string no_keys = "refresh Hvx sts token err, fail to get credentials";
  const std::string not_success = "refresh Hvx sts token err, Code is not Success";
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string error;  // "" for success; a trailing "*" matches a prefix
  };
  // The table also fixes the order of the checks. Missing members are reported before a bad Code:
  // the case with Code "Failed" and no SecurityToken gets the missing-keys text. A null counts as
  // missing while an empty string counts as present, and Code is compared case-sensitively.
  const std::vector<Case> cases = {
      {"failed code", 200, "{\"Code\":\"Failed\"," + all_but_code + "}", not_success},
      {"no code", 200, "{" + all_but_code + "}", not_success},
      {"code case", 200, "{\"Code\":\"success\"," + all_but_code + "}", not_success},
      {"missing token before code", 200,
       std::string("{\"Code\":\"Failed\",\"AccessKeyId\":\"a\",\"AccessKeySecret\":\"") + kSecret +
           "\",\"Expiration\":\"2030-01-01T00:00:00Z\"}",
       no_keys},
      {"null key id", 200,
       std::string("{\"Code\":\"Success\",\"AccessKeyId\":null,\"AccessKeySecret\":\"") + kSecret +
           "\",\"SecurityToken\":\"t\",\"Expiration\":\"2030-01-01T00:00:00Z\"}",
       no_keys},
      {"missing expiration", 200,
       "{\"Code\":\"Success\",\"AccessKeyId\":\"\",\"AccessKeySecret\":\"\",\"SecurityToken\":\"\"}", no_keys},
      {"empty values pass", 200,
       "{\"Code\":\"Success\",\"AccessKeyId\":\"\",\"AccessKeySecret\":\"\",\"SecurityToken\":\"\","
       "\"Expiration\":\"2030-01-01T00:00:00Z\"}",
       ""},
      {"not json", 200, std::string("{\"AccessKeySecret\":\"") + kSecret + "\",", "refresh Hvx sts token err, *"},
      // The character the reader stumbled on would be the secret's first.
      {"secret where the JSON should be", 200, kSecret,
       "refresh Hvx sts token err, decoding the JSON answer failed: invalid character looking for beginning of value "
       "at offset 0"},
      {"wrong type", 200, "{\"Code\":\"Success\",\"AccessKeyId\":5}", "refresh Hvx sts token err, *"},
      {"status, body not echoed", 403, std::string("{\"AccessKeySecret\":\"") + kSecret + "\"}",
       "refresh Hvx sts token err, httpStatus: 403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fake_->Reset());
    ScriptCredentials(c.body, c.status);
    auto p = Build(kRole);
    // Success cases leave the loop body here, which also keeps an empty string away from the
    // back() call below, where it would be undefined behaviour.
    if (c.error.empty()) {
      auto got = p->GetCredentials();
      EXPECT_TRUE(got.ok()) << base::Msg(got.error());
      continue;
    }
    auto failed = p->GetCredentials();
    ASSERT_FALSE(failed.ok());
    std::string msg = base::Msg(failed.error());
    // Looks through the wrapped causes as well as the outer message, since a decoding error
    // underneath could quote the body.
    for (const auto& e : base::Chain(failed.error())) {
      for (const auto& secret : kSecrets) EXPECT_EQ(base::Msg(e).find(secret), std::string::npos) << base::Msg(e);
      // kSecret starts with m, so a parser that quoted the offending character would print 'm' and
      // give away the first letter of the secret.
      EXPECT_EQ(base::Msg(e).find("'m'"), std::string::npos) << base::Msg(e);
    }
    if (c.error.back() == '*') {
      // Drops the "*" before comparing. The size check that follows then requires at least two
      // characters beyond the prefix, so a message that ends without giving a detail fails.
      EXPECT_EQ(msg.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << msg;
      EXPECT_GT(msg.size(), c.error.size()) << msg;
    } else {
      EXPECT_EQ(msg, c.error);
    }
  }
}

// The boundary is inclusive: at 181 seconds left the cached session is returned and the count
// stays at 2, at exactly 180 a refresh adds two requests. The role is configured, so no listing
// request blurs the count.
TEST_F(InstanceRoleTest, CachedUntil180SecondsAreLeft) {
  StartMetadata();
  auto p = Build(kRole);
  SetClock(kExpiry - 200);
  ASSERT_TRUE(p->GetCredentials().ok());
  EXPECT_EQ(fake_->Requests().size(), 2u);
  SetClock(kExpiry - 181);
  ASSERT_TRUE(p->GetCredentials().ok());
  EXPECT_EQ(fake_->Requests().size(), 2u);
  SetClock(kExpiry - 180);
  ASSERT_TRUE(p->GetCredentials().ok());
  EXPECT_EQ(fake_->Requests().size(), 4u);

  // A failed refresh leaves the old session, and the next call tries again.
  ScriptCredentials("nope", 500);
  // The clock still stands at 180 seconds before expiry, so each call from here is due for a
  // refresh. The failed one and the successful one cost two requests each, taking the count from 4
  // to 8.
  EXPECT_FALSE(p->GetCredentials().ok());
  auto again = p->GetCredentials();
  ASSERT_TRUE(again.ok()) << base::Msg(again.error());
  EXPECT_EQ(again->AccessKeyId, kKeyId);
  EXPECT_EQ(fake_->Requests().size(), 8u);
}

// An answer with keys whose expiry does not parse is the service's fault,
// named as such with its own hint, as one without keys is; nothing is kept,
// so the next call fetches again.
TEST_F(InstanceRoleTest, AnExpiryThatDoesNotParseIsTheServicesFaultAndIsFetchedAgain) {
  // Accepted times are in UTC with a trailing Z; an offset such as +08:00 is refused even though
  // it names a real instant. Month 13 has the right shape and so gets the other reason, a field
  // out of range.
  const std::string form = "parsing time: not of the form 2006-01-02T15:04:05Z";
  const struct {
    const char* expiration;
    std::string why;
  } cases[] = {
      {"2030-01-01 00:00:00", form},
      {"2030-01-01T08:00:00+08:00", form},
      {"", form},
      {"2030-13-01T00:00:00Z", "parsing time: a field is out of range"},
  };
  StartMetadata();
  // An hour before expiry is well outside the refresh window, so the second fetch in each case
  // cannot be put down to a session about to expire.
  SetClock(kExpiry - 3600);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiration);
    ASSERT_TRUE(fake_->Control("POST", "/reset").status == 200);
    ScriptCredentials(std::string("{\"Code\":\"Success\",\"AccessKeyId\":\"old\",\"AccessKeySecret\":\"s\","
                                  "\"SecurityToken\":\"t\",\"Expiration\":\"") +
                      c.expiration + "\"}");
    auto p = Build(kRole);
    auto bad = p->GetCredentials();
    ASSERT_FALSE(bad.ok());
    // The provider's error wraps the fault, so it is picked out of the chain before its text is
    // compared.
    base::Error fault = FindSourceFault(bad.error());
    EXPECT_EQ(base::Msg(fault), "instance metadata service: malformed Expiration in the credential answer: " + c.why);
    EXPECT_NE(SourceFaultHint(fault).find("ZENTA_CLOUD_HVX_METADATA_DISABLED"), std::string::npos);
    auto good = p->GetCredentials();
    ASSERT_TRUE(good.ok()) << base::Msg(good.error());
    EXPECT_EQ(good->AccessKeyId, kKeyId);
    // Two fetches of a PUT and a GET each. A kept session would have left the count at 2.
    EXPECT_EQ(fake_->Requests().size(), 4u);
  }
}

// The role name becomes one segment of the credentials request's path, from
// whichever source it comes: one that is no segment of safe characters is
// refused naming its source, and its request is never sent.
TEST_F(InstanceRoleTest, ARoleNameThatIsNoSinglePathSegmentIsRefusedNamingItsSource) {
  // Each name would change the request if it were pasted into the path: "?" and "#" end the path,
  // "/" adds segments, "." and ".." are resolved away or climb upwards, and white space does not
  // belong in a request line.
  const char* const bad[] = {"r?x=1#f", "../../../user-data", "a/b", ".", "..", "r x", "r\tx"};
  StartMetadata();
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    const std::string quoted = text::Quote(name);
    // Given by the caller: the caller names its own key.
    auto given = NewHVXGKPRoleCredentialsProviderBuilder().WithRoleName(name).Build();
    ASSERT_FALSE(given.ok());
    EXPECT_EQ(base::Msg(given.error()).rfind("invalid role name " + quoted + " from roleName: ", 0), 0u)
        << base::Msg(given.error());
    // A bad argument is the caller's mistake, so no source fault is attached, unlike the two cases
    // that follow.
    EXPECT_EQ(FindSourceFault(given.error()), nullptr);

    // The variable: a source fault of its own, with its own hint.
    env_.Set("ZENTA_CLOUD_HVX_METADATA", name);
    auto from_env = NewHVXGKPRoleCredentialsProviderBuilder().Build();
    // Cleared at once, because the Build() further down must find no configured name and so ask
    // the service.
    env_.Set("ZENTA_CLOUD_HVX_METADATA", std::nullopt);
    ASSERT_FALSE(from_env.ok());
    base::Error fault = FindSourceFault(from_env.error());
    EXPECT_EQ(base::Msg(fault).rfind("invalid role name " + quoted + " from ZENTA_CLOUD_HVX_METADATA: ", 0), 0u)
        << base::Msg(fault);
    EXPECT_NE(SourceFaultHint(fault).find("ZENTA_CLOUD_HVX_METADATA"), std::string::npos);

    // The service's answer: the service's fault; only the token and the
    // role name were asked.
    ASSERT_TRUE(fake_->Control("POST", "/reset").status == 200);
    ASSERT_TRUE(fake_->Script(std::string("GET ") + kCredPath, testsupport::AnswerJson(200, std::string(name) + "\n")));
    auto answered = Build()->GetCredentials();
    ASSERT_FALSE(answered.ok());
    // No name in the list has white space at its ends, so trimming leaves it unchanged. The
    // expected text therefore lacks the newline added to the scripted answer, which shows that the
    // provider trims before it checks.
    std::string trimmed(text::TrimAsciiSpace(name));
    EXPECT_EQ(base::Msg(FindSourceFault(answered.error()))
                  .rfind("instance metadata service: get role name failed: invalid role name " + text::Quote(trimmed) +
                             " from the instance metadata service: ",
                         0),
              0u)
        << base::Msg(answered.error());
    EXPECT_EQ(fake_->Requests().size(), 2u);
  }
  // Every safe character passes, in each place.
  const std::string good = "Role-1_a.b@c+d=e,f";
  // A null error means the name is accepted. The second argument is the source label used in
  // refusals, so its value does not matter here.
  EXPECT_EQ(CheckRoleName(good, "x"), nullptr);
  EXPECT_EQ(CheckRoleName("", "x"), nullptr);  // none: the service is asked
  auto built = NewHVXGKPRoleCredentialsProviderBuilder().WithRoleName(good).Build();
  EXPECT_TRUE(built.ok());
}

// The fake accepts the token request and does not answer it in time, so the provider's own limit
// has to end the wait.
TEST_F(InstanceRoleTest, HungTokenRequestEndsInAboutTwoSeconds) {
  StartMetadata("hung-put");
  for (bool v1_off : {false, true}) {
    SCOPED_TRACE(v1_off);
    ASSERT_TRUE(fake_->Reset());
    auto p = Build(kRole, v1_off);
    auto start = std::chrono::steady_clock::now();
    auto c = p->GetCredentials();
    auto took = std::chrono::steady_clock::now() - start;
    // The lower bound shows that the call really waited for the limit; the upper one leaves no
    // room for a second attempt, which would take about four seconds. The steady clock is used
    // because it is independent of the clock that tests can override.
    EXPECT_GE(took, std::chrono::milliseconds(1800));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    if (v1_off) {
      ASSERT_FALSE(c.ok());
      EXPECT_EQ(base::Msg(c.error()).rfind("get metadata token failed: ", 0), 0u) << base::Msg(c.error());
    } else {
      ASSERT_TRUE(c.ok()) << base::Msg(c.error());
    }
    // One PUT, no retry; without the switch the GET follows without a token.
    auto reqs = fake_->Requests();
    ASSERT_EQ(reqs.size(), v1_off ? 1u : 2u);
    EXPECT_EQ(reqs[0].method, "PUT");
    if (!v1_off) {
      EXPECT_EQ(reqs[1].Header("X-Cirrova-Hvx-Metadata-Token"), std::nullopt);
    }
  }
}

TEST_F(InstanceRoleTest, BuiltinFactoryBuildsIt) {
  // A lambda, so that the second call builds afresh after the variable has changed. Building sends
  // no request, which is why no fake is started.
  auto builder = [] { return BuiltinProviderFactories().instance_role(InstanceRoleParams{"x"}); };
  auto p = builder();
  ASSERT_TRUE(p.ok()) << base::Msg(p.error());
  EXPECT_EQ((*p)->GetProviderName(), "hvx_gkp_role");
  env_.Set("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true");
  EXPECT_FALSE(builder().ok());
}

// The metadata host here looks like any remote name and the environment
// names a proxy for both schemes: every exchange must still go out direct,
// on a fresh connection, with the provider's limits.
TEST_F(InstanceRoleTest, AlwaysDirectWhateverTheEnvironmentNames) {
  namespace chttp = internal::http;
  env_.Set("HTTP_PROXY", "http://u:p@env-proxy.example.com:3128");
  env_.Set("HTTPS_PROXY", "http://u:p@env-proxy.example.com:3128");
  // Both spellings are cleared, so that a direct connection cannot be explained by an exemption
  // for the host.
  env_.Set("NO_PROXY", std::nullopt);
  env_.Set("no_proxy", std::nullopt);
  SetMetadataHostForTest("metadata.example.com");
  // One recorded exchange. Holding the shared pointer keeps the transport alive for inspection
  // after the provider is gone.
  struct Seen {
    net::Request req;
    std::shared_ptr<const net::Transport> transport;
    net::Millis overall;
  };
  std::vector<Seen> seen;
  // Puts the real exchange function back even if an ASSERT returns early. It must be constructed
  // before the replacement below, to save the right function, and after seen, so that it is
  // destroyed first and no hook is left holding a reference to a dead vector.
  struct Restore {
    decltype(chttp::doExchange) saved = chttp::doExchange;
    ~Restore() { chttp::doExchange = saved; }
  } restore;
  // Stands in for the network: it records the arguments, then answers a PUT with the token and any
  // other method with a full credentials document.
  chttp::doExchange = [&](const net::Request& req, std::shared_ptr<const net::Transport> t,
                          net::Millis overall) -> base::Result<net::Response> {
    seen.push_back({req, t, overall});
    net::Response resp;
    resp.status = 200;
    std::string body = req.method == "PUT" ? std::string(kToken)
                                           : std::string("{\"Code\":\"Success\",\"AccessKeyId\":\"") + kKeyId +
                                                 "\",\"AccessKeySecret\":\"" + kSecret + "\",\"SecurityToken\":\"" +
                                                 kSecToken + "\",\"Expiration\":\"2030-01-01T00:00:00Z\"}";
    resp.body = std::make_unique<io::StringReader>(body);
    return resp;
  };
  auto c = Build(kRole)->GetCredentials();
  ASSERT_TRUE(c.ok()) << base::Msg(c.error());
  EXPECT_EQ(c->AccessKeySecret, kSecret);
  ASSERT_EQ(seen.size(), 2u);
  const std::vector<std::string> targets = {"/latest/api/token", std::string(kCredPath) + kRole};
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].req.scheme, "http");
    EXPECT_EQ(seen[i].req.host, "metadata.example.com");
    EXPECT_EQ(seen[i].req.target, targets[i]);
    ASSERT_NE(seen[i].transport, nullptr);
    EXPECT_FALSE(seen[i].transport->proxy.has_value());
    EXPECT_TRUE(seen[i].transport->proxy_authorization.empty());
    EXPECT_FALSE(seen[i].transport->pooled);
    EXPECT_EQ(seen[i].transport->connect_timeout, std::chrono::seconds(1));
    // This overall limit is the one that the hung token test measures from outside as about two
    // seconds.
    EXPECT_EQ(seen[i].overall, std::chrono::seconds(2));
    bool user_agent = false;
    for (const auto& [name, value] : seen[i].req.headers) {
      EXPECT_NE(name, "Proxy-Authorization");
      user_agent = user_agent || (name == "User-Agent" && value == chttp::UserAgent());
    }
    EXPECT_TRUE(user_agent);
  }
}

// Runs only as the child of DebugTraceHoldsNoSecret.
TEST(InstanceRoleTraceChild, Fetch) {
  std::string port = sys::Getenv("VOK_MD_TRACE_PORT");
  // In a normal run of the suite the variable is unset and the test skips, so it does no harm when
  // it is picked up along with the others.
  if (port.empty()) GTEST_SKIP() << "child only";
  testsupport::ScopedTestEnv env;
  // Turns on the trace that the parent searches. This test has no fixture, so it sets up its own
  // environment and metadata host.
  env.Set("DEBUG", "credential");
  env.Set("ZENTA_CLOUD_HVX_METADATA_DISABLED", std::nullopt);
  SetMetadataHostForTest("127.0.0.1:" + port);
  auto p = NewHVXGKPRoleCredentialsProviderBuilder().Build();
  ASSERT_TRUE(p.ok());
  auto c = (*p)->GetCredentials();
  ASSERT_TRUE(c.ok()) << base::Msg(c.error());
  std::printf("child: fetched\n");
}

// Runs this same binary as a child with tracing on and searches what it prints. The fake stays in
// the parent, and the child reaches it through the port passed in the variable.
TEST_F(InstanceRoleTest, DebugTraceHoldsNoSecret) {
  StartMetadata("token-required");
  // The pid is written out because /proc/self, looked up in the shell that popen starts, would
  // name the shell. Standard error is merged in since popen captures standard output alone, and a
  // trace written to the other stream would be missed.
  std::string cmd = "VOK_MD_TRACE_PORT=" + std::to_string(fake_->port()) + " /proc/" + std::to_string(getpid()) +
                    "/exe --gtest_filter=InstanceRoleTraceChild.Fetch 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // The output is read to its end before pclose waits for the child; in the other order a child
  // blocked on a full pipe might not finish.
  EXPECT_EQ(pclose(f), 0) << out;
  // A skipped test also exits with 0, so the exit status alone does not prove that the child
  // fetched anything.
  EXPECT_NE(out.find("child: fetched"), std::string::npos) << out;
  EXPECT_NE(out.find("x-cirrova-hvx-metadata-token: ***"), std::string::npos) << out;  // the trace ran
  // Means something only after the two checks above, since empty output would hold no secrets
  // either.
  for (const auto& s : kSecrets) EXPECT_EQ(out.find(s), std::string::npos) << s << "\n" << out;
}

}  // namespace
}  // namespace vessalink::credentials::providers
