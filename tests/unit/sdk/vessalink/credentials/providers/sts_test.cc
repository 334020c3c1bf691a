// Tests of sdk/vessalink/credentials/providers/role_arn_provider.cc,
// oidc_provider.cc and sts_common.cc: the role-ARN and OIDC role providers
// against the STS fake (tests/fakes/sts.py), which checks every signature
// with its own implementation. The providers' fixed https host is kept in the
// request they build; the exchange step sends it to the loopback fake instead
// and notes the host.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "internal/prompt/regions.h"
#include "platform/net/http.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/kiln/debug/debug.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/cli_profile_provider.h"
#include "sdk/vessalink/credentials/providers/default_provider.h"
#include "sdk/vessalink/credentials/providers/factories.h"
#include "sdk/vessalink/credentials/providers/oidc_provider.h"
#include "sdk/vessalink/credentials/providers/role_arn_provider.h"
#include "sdk/vessalink/credentials/providers/sts_common.h"
#include "tests/support/env.h"
#include "tests/support/gtest_fakes.h"

namespace {

namespace p = vessalink::credentials::providers;
namespace h = vessalink::credentials::internal::http;
namespace utils = vessalink::credentials::internal::utils;

const std::string kPrevId = "LTAIprev";
const std::string kPrevSecret = "prevSECRETvalue1";
const std::string kStsId = "LTAIsts";
const std::string kStsSecret = "stsSECRETvalue1";
const std::string kStsToken = "prevTOKENvalue1";
const std::string kOidcToken = "oidcTOKENvalue1";
const std::string kOidcToken2 = "oidcTOKENvalue2";
const std::string kTimestamp = "2026-12-15T10:00:00Z";
const std::string kNonce = "0123456789abcdef0123456789abcdef";
const std::string kPolicy = R"({"Statement": [{"Effect": "Allow"}]})";
const std::string kDefaultHost = "sts.zentacloudapi.com";

// Every error text the tests saw and every trace line, checked for the
// known secrets once all tests have run.
std::vector<std::string>& SeenErrors() {
  static std::vector<std::string> v;
  return v;
}
int& Exchanges() {
  static int n = 0;
  return n;
}
std::ostringstream& Traces() {
  static std::ostringstream s;
  return s;
}

template <typename T>
std::string Err(const base::Result<T>& r) {
  EXPECT_FALSE(r.ok());
  if (r.ok()) return "";
  std::string m = base::Msg(r.error());
  SeenErrors().push_back(m);
  return m;
}

class SecretsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The helper's trace switch is read once; turn it on for the whole run.
    setenv("DEBUG", "credential", 1);
    kiln::debug::SetOutput(&Traces());
    auto saved = h::doExchange;
    h::doExchange = [](const net::Request&, std::shared_ptr<const net::Transport>,
                       net::Millis) -> base::Result<net::Response> { return base::New("no exchange"); };
    h::Request r;
    r.Method = "POST";
    r.Protocol = "https";
    r.Host = "example.invalid";
    r.Headers = {{"Accept-Encoding", "identity"}};
    (void)h::Do(r);
    h::doExchange = saved;
    unsetenv("DEBUG");
  }
  void TearDown() override {
    kiln::debug::Flush();
    std::string traces = Traces().str();
    if (Exchanges() > 0) {
      EXPECT_NE(traces.find("Accept-Encoding"), std::string::npos) << "traces were not captured";
    }
    for (const std::string& secret : {kPrevSecret, kStsSecret, kStsToken, kOidcToken, kOidcToken2,
                                      std::string("sts-secret-"), std::string("sts-token-")}) {
      EXPECT_EQ(traces.find(secret), std::string::npos) << secret << " in traces";
      for (const auto& e : SeenErrors()) EXPECT_EQ(e.find(secret), std::string::npos) << secret << " in " << e;
    }
    kiln::debug::SetOutput(nullptr);
  }
};
const auto* const kSecretsEnv = ::testing::AddGlobalTestEnvironment(new SecretsEnvironment);

// A previous provider with fixed keys that counts its calls.
class Previous : public p::CredentialsProvider {
 public:
  Previous(p::Credentials c) : creds(std::move(c)) {}
  base::Result<p::Credentials> GetCredentials() override {
    ++calls;
    if (!fail.empty()) return base::New(fail);
    return creds;
  }
  std::string GetProviderName() override { return creds.ProviderName; }
  p::Credentials creds;
  std::string fail;
  int calls = 0;
};

sys::TimePoint At(const std::string& iso) {
  auto s = utils::ParseTimeISO8601(iso);
  EXPECT_TRUE(s.ok());
  return sys::TimePoint(std::chrono::seconds(s.ok() ? *s : 0));
}

std::string QueryParam(const std::string& target, const std::string& name) {
  auto q = target.find('?');
  if (q == std::string::npos) return "<none>";
  std::string rest = "&" + target.substr(q + 1) + "&";
  auto at = rest.find("&" + name + "=");
  if (at == std::string::npos) return "<none>";
  at += name.size() + 2;
  return rest.substr(at, rest.find('&', at) - at);
}

class StsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = testsupport::StartFake("sts", {"--key", kPrevId + ":" + kPrevSecret, "--key",
                                           kStsId + ":" + kStsSecret + ":" + kStsToken, "--oidc-token", kOidcToken});
    ASSERT_NE(fake_, nullptr);
    saved_exchange_ = h::doExchange;
    h::doExchange = [this](const net::Request& req, std::shared_ptr<const net::Transport> t, net::Millis overall) {
      hosts_.push_back(req.scheme + "://" + req.host);
      ++Exchanges();
      net::Request r = req;
      r.scheme = "http";
      r.host = fake_->Authority();
      return saved_exchange_(r, std::move(t), overall);
    };
    p::stsTimestamp = [] { return kTimestamp; };
    p::stsNonce = [] { return kNonce; };
    now_ = At("2026-12-15T10:00:00Z");
    sys::SetNowForTest([this] { return now_; });
    token_file_ = env_.root() + "/oidc-token";
    WriteToken(kOidcToken);
  }
  void TearDown() override {
    h::doExchange = saved_exchange_;
    p::stsTimestamp = [] { return utils::GetTimeInFormatISO8601(); };
    p::stsNonce = [] { return utils::GetNonce(); };
    sys::SetNowForTest({});
  }
  void WriteToken(const std::string& t) { std::ofstream(token_file_, std::ios::trunc) << t; }
  void Expire(const std::string& iso) { ASSERT_TRUE(fake_->Settings(R"({"expiration": ")" + iso + R"("})")); }
  std::shared_ptr<p::GKPRoleARNCredentialsProvider> RoleArn(std::shared_ptr<Previous> prev) {
    auto b = p::NewGKPRoleARNCredentialsProviderBuilder()
                 .WithCredentialsProvider(prev)
                 .WithRoleArn("zrn:ram::123:role/test")
                 .WithRoleSessionName("session-1")
                 .WithPolicy(kPolicy)
                 .WithExternalId("ext-1")
                 .Build();
    EXPECT_TRUE(b.ok()) << base::Msg(b.error());
    return b.ok() ? *b : nullptr;
  }
  std::shared_ptr<p::OIDCCredentialsProvider> Oidc() {
    auto b = p::NewOIDCCredentialsProviderBuilder()
                 .WithOIDCTokenFilePath(token_file_)
                 .WithOIDCProviderARN("zrn:ram::123:oidc-provider/kvr")
                 .WithRoleArn("zrn:ram::123:role/oidc")
                 .WithRoleSessionName("session-2")
                 .Build();
    EXPECT_TRUE(b.ok()) << base::Msg(b.error());
    return b.ok() ? *b : nullptr;
  }

  // A provider for the region `region` of the builder (empty: the
  // variable's or none), with the VPC form or without.
  base::Result<std::shared_ptr<p::GKPRoleARNCredentialsProvider>> RoleArnIn(std::shared_ptr<Previous> prev,
                                                                            const std::string& region, bool vpc) {
    return p::NewGKPRoleARNCredentialsProviderBuilder()
        .WithCredentialsProvider(std::move(prev))
        .WithRoleArn("zrn:role")
        .WithStsRegionId(region)
        .WithEnableVpc(vpc)
        .Build();
  }
  base::Result<std::shared_ptr<p::OIDCCredentialsProvider>> OidcIn(const std::string& region, bool vpc) {
    return p::NewOIDCCredentialsProviderBuilder()
        .WithOIDCTokenFilePath(token_file_)
        .WithOIDCProviderARN("zrn:oidc")
        .WithRoleArn("zrn:role")
        .WithStsRegionId(region)
        .WithEnableVpc(vpc)
        .Build();
  }

  testsupport::ScopedTestEnv env_;
  testsupport::FakePtr fake_;
  decltype(h::doExchange) saved_exchange_;
  std::vector<std::string> hosts_;
  sys::TimePoint now_;
  std::string token_file_;
};

// The fake recomputes each signature; the pinned values are the same
// computation done once by hand, so both sides would have to be wrong alike.
TEST_F(StsTest, RoleArnSignatureVectorsAndRequestShape) {
  struct Case {
    p::Credentials prev;
    std::string signature;
    std::string token_param;
  } cases[] = {
      {{kPrevId, kPrevSecret, "", "static_ak"}, "LtWBGoDjQbsYzjFR37iI50nfanc%3D", "<none>"},
      {{kStsId, kStsSecret, kStsToken, "static_sts"}, "3QKu37IcMU9sN80nWs6aojPSlkE%3D", kStsToken},
  };
  int issued = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prev.ProviderName);
    ASSERT_TRUE(fake_->Reset());
    std::string n = std::to_string(++issued);
    hosts_.clear();
    auto prov = RoleArn(std::make_shared<Previous>(c.prev));
    ASSERT_NE(prov, nullptr);
    auto got = prov->GetCredentials();
    ASSERT_TRUE(got.ok()) << Err(got);
    EXPECT_EQ(got->AccessKeyId, "STS.ak-" + n);
    EXPECT_EQ(got->AccessKeySecret, "sts-secret-" + n);
    EXPECT_EQ(got->SecurityToken, "sts-token-" + n);
    EXPECT_EQ(got->ProviderName, "gkp_role_arn/" + c.prev.ProviderName);
    EXPECT_EQ(hosts_, std::vector<std::string>{"https://" + kDefaultHost});
    auto reqs = fake_->Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target.substr(0, 2), "/?");
    EXPECT_EQ(QueryParam(r.target, "Signature"), c.signature);
    EXPECT_EQ(QueryParam(r.target, "SecurityToken"), c.token_param);
    EXPECT_EQ(QueryParam(r.target, "RoleArn"), "<none>");  // form only
    EXPECT_EQ(r.Header("x-zmx-credentials-provider"), c.prev.ProviderName);
    EXPECT_EQ(r.HeaderValues("content-type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
    EXPECT_EQ(r.Header("accept-encoding"), "identity");
    EXPECT_NE(r.body.find("Policy=%7B%22Statement%22%3A+%5B"), std::string::npos) << r.body;
  }
}

TEST_F(StsTest, RoleArnWithoutPreviousNameSendsNoHeaderAndWrongSecretFails) {
  auto prev = std::make_shared<Previous>(p::Credentials{kPrevId, kPrevSecret, "", ""});
  auto prov = RoleArn(prev);
  auto got = prov->GetCredentials();
  ASSERT_TRUE(got.ok()) << Err(got);
  EXPECT_EQ(got->ProviderName, "gkp_role_arn/");
  auto reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("x-zmx-credentials-provider"), std::nullopt);

  auto bad = std::make_shared<Previous>(p::Credentials{kPrevId, "wrong-secret", "", "static_ak"});
  auto prov2 = RoleArn(bad);
  std::string e = Err(prov2->GetCredentials());
  EXPECT_EQ(e, "refresh session token failed: status 400");
  // Nothing was stored: the next call asks the previous provider again.
  Err(prov2->GetCredentials());
  EXPECT_EQ(bad->calls, 2);
}

TEST_F(StsTest, FailureTextsPerProvider) {
  const std::string missing_token =
      R"({"Credentials": {"AccessKeyId": "a", "AccessKeySecret": "b", "Expiration": "2030-01-01T00:00:00Z"}})";
  struct Case {
    std::string answer;
    std::string role_arn;  // prefix of the role-ARN error
    std::string oidc;      // prefix of the OIDC error
  } cases[] = {
      // An error answer's body is never echoed: it may hold what was sent.
      {testsupport::AnswerJson(500, "boom"), "refresh session token failed: status 500",
       "get session token failed: status 500"},
      // The character the reader stumbled on is left out: it may be a secret's.
      {testsupport::AnswerJson(200, "Sekr3t"),
       "refresh RoleArn sts token err, failed to decode the JSON answer: invalid character looking for beginning of "
       "value at offset 0",
       "get oidc sts token err, failed to decode the JSON answer: invalid character looking for beginning of value at "
       "offset 0"},
      {testsupport::AnswerJson(200, R"({"RequestId": "x"})"), "refresh RoleArn sts token err, fail to get credentials",
       "get oidc sts token err, fail to get credentials"},
      {testsupport::AnswerJson(200, missing_token), "refresh RoleArn sts token err, fail to get credentials",
       "refresh RoleArn sts token err, fail to get credentials"},
      {testsupport::AnswerJson(200, R"({"Credentials": {"AccessKeyId": 5}})"),
       "refresh RoleArn sts token err, failed to decode the JSON answer: Credentials.AccessKeyId is not a string",
       "get oidc sts token err, failed to decode the JSON answer: Credentials.AccessKeyId is not a string"},
  };
  auto prev = std::make_shared<Previous>(p::Credentials{kPrevId, kPrevSecret, "", "static_ak"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_TRUE(fake_->Script("POST /", "[" + c.answer + "," + c.answer + "]"));
    std::string e1 = Err(RoleArn(prev)->GetCredentials());
    EXPECT_EQ(e1.rfind(c.role_arn, 0), 0u) << e1;
    std::string e2 = Err(Oidc()->GetCredentials());
    EXPECT_EQ(e2.rfind(c.oidc, 0), 0u) << e2;
  }
  prev->fail = "previous failed";
  EXPECT_EQ(Err(RoleArn(prev)->GetCredentials()), "previous failed");
}

TEST_F(StsTest, RoleArnRefreshesOnlyWhenStaleAndStoresNothingOnFailure) {
  Expire("2026-12-15T11:00:00Z");
  auto prev = std::make_shared<Previous>(p::Credentials{kPrevId, kPrevSecret, "", "static_ak"});
  auto prov = RoleArn(prev);
  ASSERT_EQ(prov->GetCredentials()->AccessKeyId, "STS.ak-1");
  now_ = At("2026-12-15T10:56:59Z");  // 181 s left
  ASSERT_EQ(prov->GetCredentials()->AccessKeyId, "STS.ak-1");
  EXPECT_EQ(prev->calls, 1);
  now_ = At("2026-12-15T10:57:00Z");  // 180 s left
  Expire("2026-12-15T12:00:00Z");
  ASSERT_EQ(prov->GetCredentials()->AccessKeyId, "STS.ak-2");
  EXPECT_EQ(prev->calls, 2);

  // A failed refresh keeps the old session for the next try.
  now_ = At("2026-12-15T11:58:00Z");
  Expire("never");
  EXPECT_NE(Err(prov->GetCredentials()), "");
  ASSERT_TRUE(fake_->Script("POST /", R"([{"status": 503, "body": "busy"}])"));
  EXPECT_EQ(Err(prov->GetCredentials()), "refresh session token failed: status 503");
  Expire("2026-12-15T13:00:00Z");
  ASSERT_EQ(prov->GetCredentials()->AccessKeyId, "STS.ak-4");
  EXPECT_EQ(prev->calls, 5);
}

TEST_F(StsTest, OidcRequestRereadsTokenAndKeepsSessionOnBadExpiry) {
  Expire("2026-12-15T11:00:00Z");
  auto prov = Oidc();
  auto got = prov->GetCredentials();
  ASSERT_TRUE(got.ok()) << Err(got);
  EXPECT_EQ(got->ProviderName, "oidc_role_arn");
  EXPECT_EQ(got->AccessKeyId, "STS.ak-1");
  auto reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(QueryParam(reqs[0].target, "Action"), "AssumeRoleWithOIDC");
  EXPECT_EQ(QueryParam(reqs[0].target, "Signature"), "<none>");
  EXPECT_EQ(reqs[0].HeaderValues("content-type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
  EXPECT_EQ(reqs[0].Header("x-zmx-credentials-provider"), std::nullopt);
  EXPECT_NE(reqs[0].body.find("OIDCToken=" + kOidcToken), std::string::npos);

  // Rotated on disk: the next refresh sends the new token.
  WriteToken(kOidcToken2);
  ASSERT_TRUE(fake_->Settings(R"({"oidc_tokens": [")" + kOidcToken2 + R"("]})"));
  now_ = At("2026-12-15T10:57:00Z");
  Expire("not a time");
  EXPECT_NE(Err(prov->GetCredentials()), "");
  // The new session was kept with the old, stale expiry, so the next call
  // fetches again.
  Expire("2026-12-15T12:00:00Z");
  ASSERT_EQ(prov->GetCredentials()->AccessKeyId, "STS.ak-3");
  reqs = fake_->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_NE(reqs[2].body.find("OIDCToken=" + kOidcToken2), std::string::npos);

  std::remove(token_file_.c_str());
  now_ = At("2026-12-15T11:58:00Z");
  EXPECT_EQ(Err(prov->GetCredentials()), "open " + token_file_ + ": No such file or directory");
}

TEST_F(StsTest, RoleArnBuildOrder) {
  auto prev = std::make_shared<Previous>(p::Credentials{kPrevId, kPrevSecret, "", "static_ak"});
  EXPECT_EQ(Err(p::NewGKPRoleARNCredentialsProviderBuilder().WithDurationSeconds(1).Build()),
            "must specify a previous credentials provider to assume role");
  EXPECT_EQ(
      Err(p::NewGKPRoleARNCredentialsProviderBuilder().WithCredentialsProvider(prev).WithDurationSeconds(1).Build()),
      "the RoleArn is empty");
  env_.Set("ZENTA_CLOUD_ROLE_ARN", "zrn:env");
  env_.Set("ZENTA_CLOUD_ROLE_SESSION_NAME", "env-session");
  struct Case {
    int duration;
    std::string session;
    std::string want_error;
    std::string want_session;
    int want_duration;
  } cases[] = {
      {899, "", "session duration should be in the range of 900s - max session duration", "", 0},
      {900, "", "", "env-session", 900},
      {0, "mine", "", "mine", 3600},
      {1000000, "", "", "env-session", 1000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    auto b = p::NewGKPRoleARNCredentialsProviderBuilder()
                 .WithCredentialsProvider(prev)
                 .WithRoleSessionName(c.session)
                 .WithDurationSeconds(c.duration)
                 .Build();
    if (!c.want_error.empty()) {
      EXPECT_EQ(Err(b), c.want_error);
      continue;
    }
    ASSERT_TRUE(b.ok()) << Err(b);
    EXPECT_EQ((*b)->role_session_name(), c.want_session);
    EXPECT_EQ((*b)->duration_seconds(), c.want_duration);
  }
  env_.Set("ZENTA_CLOUD_ROLE_SESSION_NAME", std::nullopt);
  now_ = sys::TimePoint(std::chrono::microseconds(1765792800123456));
  auto b = p::NewGKPRoleARNCredentialsProviderBuilder().WithCredentialsProvider(prev).Build();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ((*b)->role_session_name(), "vessalink-1765792800123456");
}

TEST_F(StsTest, OidcBuildOrder) {
  EXPECT_EQ(Err(p::NewOIDCCredentialsProviderBuilder().WithDurationSeconds(1).Build()),
            "the OIDCTokenFilePath is empty");
  env_.Set("ZENTA_CLOUD_OIDC_TOKEN_FILE", token_file_);
  EXPECT_EQ(Err(p::NewOIDCCredentialsProviderBuilder().WithDurationSeconds(1).Build()), "the OIDCProviderARN is empty");
  env_.Set("ZENTA_CLOUD_OIDC_PROVIDER_ARN", "zrn:oidc");
  EXPECT_EQ(Err(p::NewOIDCCredentialsProviderBuilder().WithDurationSeconds(1).Build()), "the RoleArn is empty");
  env_.Set("ZENTA_CLOUD_ROLE_ARN", "zrn:role");
  EXPECT_EQ(Err(p::NewOIDCCredentialsProviderBuilder().WithDurationSeconds(899).Build()),
            "the Assume Role session duration should be in the range of 15min - max duration seconds");
  env_.Set("ZENTA_CLOUD_ROLE_SESSION_NAME", "env-session");  // never read here
  now_ = sys::TimePoint(std::chrono::microseconds(1765792800000001));
  for (int d : {900, 0}) {
    auto b = p::NewOIDCCredentialsProviderBuilder().WithDurationSeconds(d).Build();
    ASSERT_TRUE(b.ok()) << Err(b);
    EXPECT_EQ((*b)->duration_seconds(), d == 0 ? 3600 : d);
    EXPECT_EQ((*b)->role_session_name(), "vessalink-1765792800000001");
  }
}

TEST_F(StsTest, EndpointRules) {
  struct Case {
    std::string region, env_region, env_vpc;
    bool vpc;
    std::string endpoint, want;
  } cases[] = {
      {"", "", "", false, "", kDefaultHost},
      {"", "zn-east-1", "True", false, "", "sts-vpc.zn-east-1.zentacloudapi.com"},
      {"", "", "true", true, "", kDefaultHost},  // VPC asked, no region
      {"zn-a", "zn-b", "false", false, "", "sts.zn-a.zentacloudapi.com"},
      {"zn-a", "", "", true, "", "sts-vpc.zn-a.zentacloudapi.com"},
      {"zn-a", "", "TRUE", false, "sts.example.test:8443", "sts.example.test:8443"},
  };
  auto prev = std::make_shared<Previous>(p::Credentials{kPrevId, kPrevSecret, "", "static_ak"});
  env_.Set("ZENTA_CLOUD_ROLE_ARN", "zrn:role");
  env_.Set("ZENTA_CLOUD_OIDC_TOKEN_FILE", token_file_);
  env_.Set("ZENTA_CLOUD_OIDC_PROVIDER_ARN", "zrn:oidc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    env_.Set("ZENTA_CLOUD_STS_REGION", c.env_region);
    env_.Set("ZENTA_CLOUD_VPC_ENDPOINT_ENABLED", c.env_vpc);
    auto r = p::NewGKPRoleARNCredentialsProviderBuilder()
                 .WithCredentialsProvider(prev)
                 .WithStsRegionId(c.region)
                 .WithEnableVpc(c.vpc)
                 .WithStsEndpoint(c.endpoint)
                 .Build();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)->sts_endpoint(), c.want);
    auto o = p::NewOIDCCredentialsProviderBuilder()
                 .WithStsRegionId(c.region)
                 .WithEnableVpc(c.vpc)
                 .WithSTSEndpoint(c.endpoint)
                 .Build();
    ASSERT_TRUE(o.ok());
    EXPECT_EQ((*o)->sts_endpoint(), c.want);
  }
  // The regional VPC host is the one the request goes to.
  env_.Set("ZENTA_CLOUD_STS_REGION", "zn-east-1");
  env_.Set("ZENTA_CLOUD_VPC_ENDPOINT_ENABLED", "True");
  auto r = p::NewGKPRoleARNCredentialsProviderBuilder().WithCredentialsProvider(prev).Build();
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE((*r)->GetCredentials().ok());
  EXPECT_EQ(hosts_, std::vector<std::string>{"https://sts-vpc.zn-east-1.zentacloudapi.com"});
}

// The STS region becomes a label of the host that receives the token file's
// content or a signed role assumption: from every source it must be one
// host-name label, refused by name before anything is sent.
TEST_F(StsTest, StsRegionIsOneHostLabelFromEverySourceAndRefusedBeforeAnyRequest) {
  enum Source { kField, kVariable, kChain, kProfile };
  struct Road {
    const char* name;
    Source source;
    bool oidc;
    const char* origin;
  } roads[] = {
      {"role ARN, stsRegionId", kField, false, "stsRegionId"},
      {"OIDC, stsRegionId", kField, true, "stsRegionId"},
      {"role ARN, variable", kVariable, false, "ZENTA_CLOUD_STS_REGION"},
      {"OIDC, variable", kVariable, true, "ZENTA_CLOUD_STS_REGION"},
      {"default chain's OIDC, variable", kChain, true, "ZENTA_CLOUD_STS_REGION"},
      {"CLI profile GkpRoleArn, sts_region", kProfile, false, "sts_region"},
      {"CLI profile OIDC, sts_region", kProfile, true, "sts_region"},
  };
  const std::string kOnlyLabel = R"(only letters, digits and "-" are allowed)";
  struct Value {
    std::string region;
    std::string fault;  // empty: accepted
  } values[] = {
      {"evil.example/x?", kOnlyLabel},
      {"a@evil.example", kOnlyLabel},
      {"x.y", kOnlyLabel},
      {"zn east", kOnlyLabel},
      {"-zn", "a host-name label is 1 to 63 letters, digits and \"-\", beginning and ending with a letter or digit"},
      {std::string(64, 'a'),
       "a host-name label is 1 to 63 letters, digits and \"-\", beginning and ending with a letter or digit"},
      {"zn-east-1", ""},
      {"", ""},  // no region: the default host
  };
  const std::string profiles = env_.root() + "/cli-profiles.json";
  auto prev = std::make_shared<Previous>(p::Credentials{kPrevId, kPrevSecret, "", "static_ak"});
  for (const Road& road : roads) {
    for (const Value& v : values) {
      for (bool vpc : {false, true}) {
        SCOPED_TRACE(std::string(road.name) + " <" + v.region + "> vpc " + (vpc ? "on" : "off"));
        testsupport::ScopedTestEnv env;
        hosts_.clear();
        const std::string field = road.source == kField ? v.region : "";
        if (road.source == kVariable || road.source == kChain) env.Set("ZENTA_CLOUD_STS_REGION", v.region);
        if (road.source == kChain) {
          env.Set("ZENTA_CLOUD_OIDC_TOKEN_FILE", token_file_);
          env.Set("ZENTA_CLOUD_OIDC_PROVIDER_ARN", "zrn:oidc");
          env.Set("ZENTA_CLOUD_ROLE_ARN", "zrn:role");
          env.Set("ZENTA_CLOUD_VPC_ENDPOINT_ENABLED", vpc ? "true" : "false");
        }
        base::Result<p::Credentials> got = base::New("not asked");
        if (road.source == kChain) {
          got = p::NewDefaultCredentialsProvider()->GetCredentials();
        } else if (road.source == kProfile) {
          std::string mode = road.oidc ? R"("mode": "OIDC", "oidc_token_file": ")" + token_file_ +
                                             R"(", "oidc_provider_arn": "zrn:oidc")"
                                       : R"("mode": "GkpRoleArn", "access_key_id": ")" + kPrevId +
                                             R"(", "access_key_secret": ")" + kPrevSecret + R"(")";
          std::ofstream(profiles, std::ios::trunc)
              << R"({"current": "r", "profiles": [{"name": "r", )" << mode
              << R"(, "gkp_role_arn": "zrn:role", "sts_region": )" << text::Quote(v.region) << R"(, "enable_vpc": )"
              << (vpc ? "true" : "false") << "}]}";
          auto cli = p::NewCLIProfileCredentialsProviderBuilder().WithProfileFile(profiles).Build();
          ASSERT_TRUE(cli.ok()) << Err(cli);
          got = (*cli)->GetCredentials();
        } else if (road.oidc) {
          auto o = OidcIn(field, vpc);
          got = o.ok() ? (*o)->GetCredentials() : o.error();
        } else {
          auto r = RoleArnIn(prev, field, vpc);
          got = r.ok() ? (*r)->GetCredentials() : r.error();
        }
        if (v.fault.empty()) {
          ASSERT_TRUE(got.ok()) << Err(got);
          std::string host = v.region.empty()
                                 ? kDefaultHost
                                 : std::string(vpc ? "sts-vpc." : "sts.") + v.region + ".zentacloudapi.com";
          EXPECT_EQ(hosts_, std::vector<std::string>{"https://" + host});
          continue;
        }
        const std::string want =
            "invalid STS region " + text::Quote(v.region) + " from " + road.origin + ": " + v.fault;
        std::string e = Err(got);
        EXPECT_NE(e.find(want), std::string::npos) << e;
        EXPECT_TRUE(hosts_.empty()) << hosts_.front();
        // The user hears of it by name, not as "no credentials found".
        base::Error fault = p::FindSourceFault(got.error());
        if (road.source == kField) continue;  // a builder's caller's own setting
        ASSERT_NE(fault, nullptr) << e;
        EXPECT_NE(base::Msg(fault).find(want), std::string::npos) << base::Msg(fault);
        std::string hint = p::SourceFaultHint(fault);
        EXPECT_NE(hint.find(road.source == kProfile ? profiles : "ZENTA_CLOUD_STS_REGION"), std::string::npos) << hint;
      }
    }
  }
}

// Every region that setup offers is a label, with the VPC form and without.
TEST_F(StsTest, EveryOfferedRegionMakesItsStsHost) {
  auto prev = std::make_shared<Previous>(p::Credentials{kPrevId, kPrevSecret, "", "static_ak"});
  for (const auto& region : vok::prompt::RegionTable()) {
    for (bool vpc : {false, true}) {
      for (bool from_variable : {false, true}) {
        SCOPED_TRACE(region.Value + (vpc ? " vpc" : "") + (from_variable ? " from the variable" : ""));
        env_.Set("ZENTA_CLOUD_STS_REGION", from_variable ? region.Value : "");
        const std::string field = from_variable ? "" : region.Value;
        const std::string want = std::string(vpc ? "sts-vpc." : "sts.") + region.Value + ".zentacloudapi.com";
        auto r = RoleArnIn(prev, field, vpc);
        ASSERT_TRUE(r.ok()) << Err(r);
        EXPECT_EQ((*r)->sts_endpoint(), want);
        auto o = OidcIn(field, vpc);
        ASSERT_TRUE(o.ok()) << Err(o);
        EXPECT_EQ((*o)->sts_endpoint(), want);
      }
    }
  }
}

TEST_F(StsTest, BuiltinFactories) {
  const p::ProviderFactories& factories = p::BuiltinProviderFactories();
  EXPECT_EQ(Err(factories.oidc(p::OIDCParams{})), "the OIDCTokenFilePath is empty");
  p::RoleArnParams params;
  params.previous = std::make_shared<Previous>(p::Credentials{kPrevId, kPrevSecret, "", "static_ak"});
  params.role_arn = "zrn:ram::123:role/test";
  params.role_session_name = "session-1";
  params.policy = kPolicy;
  auto built = factories.role_arn(params);
  ASSERT_TRUE(built.ok()) << Err(built);
  auto got = (*built)->GetCredentials();
  ASSERT_TRUE(got.ok()) << Err(got);
  EXPECT_EQ(got->ProviderName, "gkp_role_arn/static_ak");
  params.duration_seconds = 899;
  EXPECT_EQ(Err(factories.role_arn(params)), "session duration should be in the range of 900s - max session duration");
}

}  // namespace
