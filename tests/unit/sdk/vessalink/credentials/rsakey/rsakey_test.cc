#include "sdk/vessalink/credentials/rsakey/rsakey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/io/io.h"
#include "platform/sys/sys.h"
#include "sdk/kiln/debug/debug.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "tests/support/env.h"
#include "tests/support/files.h"
#include "tests/support/gtest_fakes.h"

namespace rsakey = vessalink::credentials::rsakey;
namespace utils = vessalink::credentials::internal::utils;

namespace {

constexpr const char* kSecret = "sEcReT-vAlUe-9f8e7d";

struct Answer {
  int status = 200;
  std::string body;
};

// Stands in for the network: records each request and plays scripted answers.
class RsaKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("rsakey-test-");
    const std::string d = dir_->path();
    auto run = [](const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "/key.pem 2>/dev/null");
    run("openssl pkey -in " + d + "/key.pem -pubout -out " + d + "/pub.pem 2>/dev/null");
    run("openssl rsa -in " + d + "/key.pem -traditional -out " + d + "/pkcs1.pem 2>/dev/null");
    run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "/other.pem 2>/dev/null");
    run("openssl pkey -in " + d + "/other.pem -pubout -out " + d + "/other_pub.pem 2>/dev/null");
    run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/ec.pem 2>/dev/null");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    now_ = 1'800'000'000;
    sys::SetNowForTest([this] { return sys::TimePoint(std::chrono::seconds(now_)); });
    rsakey::doExchange = [this](net::Client&, const net::Request& req,
                                std::shared_ptr<const net::Transport> t) -> base::Result<net::Response> {
      requests_.push_back(req);
      transports_.push_back(*t);
      if (answers_.empty()) return base::New("no answer scripted");
      Answer a = answers_.front();
      answers_.erase(answers_.begin());
      net::Response res;
      res.status = a.status;
      res.status_text = std::to_string(a.status);
      res.headers = {{"Content-Type", "application/json"}};
      res.body = std::make_unique<io::StringReader>(a.body);
      return res;
    };
  }
  void TearDown() override {
    sys::SetNowForTest(nullptr);
    rsakey::doExchange = [](net::Client& c, const net::Request& r, std::shared_ptr<const net::Transport> t) {
      return c.Do(r, std::move(t));
    };
    kiln::debug::SetOutput(nullptr);
  }

  static std::string Path(const std::string& name) { return dir_->Sub(name); }

  std::unique_ptr<rsakey::RsaKeyPairCredentialsProvider> Make(rsakey::RsaKeyPairConfig cfg = {}) {
    if (!cfg.PrivateKeyFile) cfg.PrivateKeyFile = Path("key.pem");
    if (!cfg.PublicKeyId) cfg.PublicKeyId = "pub-key-1";
    auto made = rsakey::NewRsaKeyPairCredential(cfg);
    EXPECT_TRUE(made.ok()) << base::Msg(made.error());
    return made.ok() ? std::move(*made) : nullptr;
  }

  std::string Session(int64_t expires_in, const std::string& id = "SAK1") {
    return R"({"RequestId":"r","SessionAccessKey":{"SessionAccessKeyId":")" + id + R"(","SessionAccessKeySecret":")" +
           kSecret + R"(","Expiration":")" + utils::FormatTimeISO8601(now_ + expires_in) + R"("}})";
  }

  static std::map<std::string, std::string> Query(const std::string& target) {
    std::map<std::string, std::string> out;
    std::string q = target.substr(target.find('?') + 1);
    std::stringstream ss(q);
    std::string pair;
    auto unescape = [](const std::string& s) {
      std::string r;
      for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+')
          r += ' ';
        else if (s[i] == '%' && i + 2 < s.size() + 0) {
          r += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else
          r += s[i];
      }
      return r;
    };
    while (std::getline(ss, pair, '&')) {
      auto eq = pair.find('=');
      out[unescape(pair.substr(0, eq))] = unescape(pair.substr(eq + 1));
    }
    return out;
  }

  static testsupport::TempDir* dir_;
  int64_t now_ = 0;
  std::vector<Answer> answers_;
  std::vector<net::Request> requests_;
  std::vector<net::Transport> transports_;
};
testsupport::TempDir* RsaKeyTest::dir_ = nullptr;

// ---- construction -------------------------------------------------------------

TEST_F(RsaKeyTest, ConstructionChecksIdBeforeOpeningTheFile) {
  struct Case {
    std::optional<std::string> file, id;
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "PrivateKeyFile cannot be empty"},
      {"", "id", "PrivateKeyFile cannot be empty"},
      {"/nonexistent/key.pem", std::nullopt, "PublicKeyId cannot be empty"},
      {"/nonexistent/key.pem", "", "PublicKeyId cannot be empty"},
      {"/nonexistent/key.pem", "id", "InvalidPath: Can not open PrivateKeyFile, err is No such file or directory"},
  };
  for (const auto& c : cases) {
    rsakey::RsaKeyPairConfig cfg;
    cfg.PrivateKeyFile = c.file;
    cfg.PublicKeyId = c.id;
    auto made = rsakey::NewRsaKeyPairCredential(cfg);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(base::Msg(made.error()), c.want_prefix);
  }
}

TEST_F(RsaKeyTest, KeyFileReadingTable) {
  struct Case {
    std::string name, contents, want;
  };
  const std::string big(64 * 1024 + 1, 'A');
  const std::string at_limit(64 * 1024, 'B');
  const std::vector<Case> cases = {
      {"pem", "-----BEGIN PRIVATE KEY-----\nAAA\nBBB\n-----END PRIVATE KEY-----\n", "AAA\nBBB\n"},
      {"no boundaries", "AAA\nBBB", "AAA\nBBB\n"},
      {"crlf", "-----BEGIN X-----\r\nAAA\r\nBBB\r\n-----END X-----\r\n", "AAA\nBBB\n"},
      {"boundary needs four dashes", "----\n---\n-----x\nC\n", "---\nC\n"},
      {"empty", "", ""},
      {"blank lines kept", "\n\nA\n", "\n\nA\n"},
      {"binary", std::string("\0\xff\x01\n\x80", 5), std::string("\0\xff\x01\n\x80\n", 6)},
      {"long line ends reading", "A\n" + big + "\nB\n", "A\n"},
      {"line at the limit kept", at_limit + "\nB\n", at_limit + "\nB\n"},
      {"lone cr inside", "A\rB\n", "A\rB\n"},
  };
  for (const auto& c : cases) {
    const std::string path = Path("case.pem");
    testsupport::Spit(path, c.contents);
    rsakey::RsaKeyPairConfig cfg;
    cfg.PrivateKeyFile = path;
    auto p = Make(cfg);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->PrivateKey(), c.want) << c.name;
  }
}

TEST_F(RsaKeyTest, OddKeyPathsNeverCrash) {
  for (const std::string& path : {dir_->path(), std::string("/dev/null")}) {
    rsakey::RsaKeyPairConfig cfg;
    cfg.PrivateKeyFile = path;
    auto made = rsakey::NewRsaKeyPairCredential(cfg);
    if (!made.ok()) continue;  // a directory may fail to open
    EXPECT_EQ((*made)->PrivateKey(), "") << path;
    EXPECT_FALSE((*made)->GetCredential().ok()) << path;
    EXPECT_TRUE(requests_.empty());
  }
}

TEST_F(RsaKeyTest, ConfigFillsTheRuntime) {
  rsakey::RsaKeyPairConfig cfg;
  cfg.Host = "h.example";
  cfg.Proxy = "http://127.0.0.1:1";
  cfg.Timeout = 7;
  cfg.ConnectTimeout = 3;
  cfg.STSEndpoint = "sts.example";
  auto p = Make(cfg);
  EXPECT_EQ(p->runtime().Host, "h.example");
  EXPECT_EQ(p->runtime().Proxy, "http://127.0.0.1:1");
  EXPECT_EQ(p->runtime().ReadTimeout, 7);
  EXPECT_EQ(p->runtime().ConnectTimeout, 3);
  EXPECT_EQ(p->runtime().STSEndpoint, "sts.example");
  EXPECT_EQ(p->PublicKeyId(), "pub-key-1");
}

// ---- the signed request -------------------------------------------------------

TEST_F(RsaKeyTest, RequestIsSignedAndVerifiesWithThePublicKey) {
  answers_ = {{200, Session(3600)}};
  auto p = Make();
  auto c = p->GetCredential();
  ASSERT_TRUE(c.ok()) << base::Msg(c.error());
  EXPECT_EQ(*c->AccessKeyId, "SAK1");
  EXPECT_EQ(*c->AccessKeySecret, kSecret);
  EXPECT_EQ(*c->SecurityToken, "");
  EXPECT_EQ(*c->Type, "rsa_key_pair");
  EXPECT_FALSE(c->BearerToken.has_value());
  EXPECT_FALSE(c->ProviderName.has_value());

  ASSERT_EQ(requests_.size(), 1u);
  const net::Request& req = requests_[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.scheme, "https");
  EXPECT_EQ(req.host, rsakey::kDefaultSTSEndpoint);
  ASSERT_EQ(req.target.rfind("/?", 0), 0u) << req.target;
  EXPECT_EQ(req.headers, (std::vector<std::pair<std::string, std::string>>{{"Accept-Encoding", "identity"}}));
  EXPECT_FALSE(transports_[0].pooled);
  EXPECT_FALSE(transports_[0].proxy.has_value());

  auto q = Query(req.target);
  EXPECT_EQ(q["AccessKeyId"], "pub-key-1");
  EXPECT_EQ(q["Action"], "GenerateSessionAccessKey");
  EXPECT_EQ(q["Format"], "JSON");
  EXPECT_EQ(q["DurationSeconds"], "3600");
  EXPECT_EQ(q["SignatureMethod"], "SHA256withRSA");
  EXPECT_EQ(q["SignatureType"], "PRIVATEKEY");
  EXPECT_EQ(q["SignatureVersion"], "1.0");
  EXPECT_EQ(q["Version"], "2015-04-01");
  EXPECT_EQ(q["Timestamp"], utils::FormatTimeISO8601(now_));
  EXPECT_EQ(q["SignatureNonce"].size(), 32u);

  // Rebuild the string to sign from what went out and check the signature.
  rsakey::CommonRequest again;
  again.Method = "GET";
  again.QueryParams = q;
  const std::string signature = q["Signature"];
  again.QueryParams.erase("Signature");
  const std::string to_sign = again.BuildStringToSign();
  EXPECT_EQ(to_sign.rfind("GET&%2F&", 0), 0u);

  std::string raw(512, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(signature.data()), static_cast<int>(signature.size()));
  ASSERT_EQ(n, 258);  // 256 bytes plus the decoder's padding count
  raw.resize(256);
  std::FILE* f = std::fopen(Path("pub.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EVP_PKEY* pub = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(pub, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                             reinterpret_cast<const unsigned char*>(to_sign.data()), to_sign.size()),
            1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pub);
}

TEST_F(RsaKeyTest, StringToSignAndUrlForm) {
  rsakey::CommonRequest r = rsakey::NewCommonRequest();
  r.Scheme = "HTTPS";
  r.Method = "GET";
  r.Domain = "sts.example";
  r.QueryParams = {{"b", "x y*~"}, {"a", "1/2"}};
  EXPECT_EQ(r.BuildStringToSign(), "GET&%2F&a%3D1%252F2%26b%3Dx%2520y%252A~");
  EXPECT_EQ(r.BuildURL(), "https://sts.example/?a=1%2F2&b=x+y%2A~");
  EXPECT_EQ(r.queries, "/?a=1%2F2&b=x+y%2A~");
}

TEST_F(RsaKeyTest, DomainChoice) {
  struct Case {
    std::optional<std::string> host, endpoint;
    std::string want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, rsakey::kDefaultSTSEndpoint},
      {"h.example", "sts.example", "h.example"},
      {"", "sts.example", "sts.example"},
  };
  for (const auto& c : cases) {
    requests_.clear();
    answers_ = {{200, Session(3600)}};
    rsakey::RsaKeyPairConfig cfg;
    cfg.Host = c.host;
    cfg.STSEndpoint = c.endpoint;
    ASSERT_TRUE(Make(cfg)->GetCredential().ok());
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].host, c.want);
  }
}

TEST_F(RsaKeyTest, SessionDurationRange) {
  struct Case {
    int expiration;
    std::string want;  // "" = fails before any traffic
  };
  const std::vector<Case> cases = {{0, "3600"}, {-5, "3600"}, {900, "900"}, {3600, "3600"}, {899, ""}, {3601, ""}};
  for (const auto& c : cases) {
    requests_.clear();
    answers_ = {{200, Session(3600)}};
    rsakey::RsaKeyPairConfig cfg;
    cfg.SessionExpiration = c.expiration;
    auto got = Make(cfg)->GetCredential();
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(base::Msg(got.error()),
                "[InvalidParam]:Key Pair session duration should be in the range of 15min - 1Hr");
      EXPECT_TRUE(requests_.empty());
    } else {
      ASSERT_TRUE(got.ok()) << c.expiration;
      EXPECT_EQ(Query(requests_[0].target)["DurationSeconds"], c.want);
    }
  }
}

TEST_F(RsaKeyTest, ProxyAndTimeoutsGoToTheTransport) {
  answers_ = {{200, Session(3600)}};
  rsakey::RsaKeyPairConfig cfg;
  cfg.Proxy = "http://127.0.0.1:3128";
  cfg.ConnectTimeout = 4;
  ASSERT_TRUE(Make(cfg)->GetCredential().ok());
  ASSERT_TRUE(transports_[0].proxy.has_value());
  EXPECT_EQ(transports_[0].proxy->port, "3128");
  EXPECT_EQ(transports_[0].connect_timeout, std::chrono::seconds(4));

  cfg.Proxy = "http://[bad";
  auto bad = Make(cfg)->GetCredential();
  EXPECT_FALSE(bad.ok());
}

TEST_F(RsaKeyTest, KeyMustBePkcs8Rsa) {
  for (const char* name : {"pkcs1.pem", "ec.pem", "junk"}) {
    if (std::string(name) == "junk") testsupport::Spit(Path("junk"), "not base64 at all!!\n");
    requests_.clear();
    answers_ = {{200, Session(3600)}};
    rsakey::RsaKeyPairConfig cfg;
    cfg.PrivateKeyFile = Path(name);
    auto got = Make(cfg)->GetCredential();
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(base::Msg(got.error()).rfind("refresh KeyPair err: ", 0), 0u);
    EXPECT_TRUE(requests_.empty()) << name;
  }
}

// ---- refresh timing -----------------------------------------------------------

TEST_F(RsaKeyTest, RefreshDueAt95PercentOfTheLifetime) {
  answers_ = {{200, Session(3600, "FIRST")}, {200, Session(3600 + 3420, "SECOND")}};
  auto p = Make();
  ASSERT_EQ(*p->GetAccessKeyId(), "FIRST");
  const int64_t start = now_;
  now_ = start + 3419;
  EXPECT_EQ(*p->GetAccessKeyId(), "FIRST");
  EXPECT_EQ(*p->GetAccessKeySecret(), kSecret);
  EXPECT_EQ(requests_.size(), 1u);
  now_ = start + 3420;
  EXPECT_EQ(*p->GetAccessKeyId(), "SECOND");
  EXPECT_EQ(requests_.size(), 2u);
  EXPECT_DOUBLE_EQ(p->updater().inAdvanceScale, 0.95);
}

TEST_F(RsaKeyTest, FailedExpiryParseStoresKeysAsDue) {
  answers_ = {
      {200,
       R"({"SessionAccessKey":{"SessionAccessKeyId":"BAD","SessionAccessKeySecret":"s","Expiration":"tomorrow"}})"},
      {200, Session(3600, "GOOD")}};
  auto p = Make();
  EXPECT_FALSE(p->GetCredential().ok());
  EXPECT_LT(p->updater().credentialExpiration, 0);
  EXPECT_EQ(*p->GetAccessKeyId(), "GOOD");
  EXPECT_EQ(requests_.size(), 2u);
}

TEST_F(RsaKeyTest, FailedRefreshKeepsTheOldSession) {
  answers_ = {{200, Session(3600, "FIRST")}, {500, "oops"}};
  auto p = Make();
  ASSERT_TRUE(p->GetCredential().ok());
  now_ += 4000;
  auto got = p->GetAccessKeyId();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(base::Msg(got.error()), "refresh KeyPair err: httpStatus: 500");
}

TEST_F(RsaKeyTest, SecurityTokenBearerAndTypeNeverCallTheService) {
  auto p = Make();
  EXPECT_EQ(*p->GetSecurityToken(), "");
  EXPECT_EQ(p->GetBearerToken(), "");
  EXPECT_EQ(p->GetType(), "rsa_key_pair");
  EXPECT_TRUE(requests_.empty());
}

// ---- answers and their errors -------------------------------------------------

TEST_F(RsaKeyTest, AnswerErrors) {
  const std::string secret = kSecret;
  struct Case {
    Answer answer;
    std::string want;  // exact, or prefix when ending in "..."
  };
  const std::vector<Case> cases = {
      {{403, R"({"Code":"Forbidden","SessionAccessKey":{"SessionAccessKeySecret":")" + secret + "\"}}"},
       "refresh KeyPair err: httpStatus: 403"},
      {{200, "not json"}, "refresh KeyPair err: Unmarshal fail: ..."},
      // The character the reader stumbled on may be the secret's first.
      {{200, secret},
       "refresh KeyPair err: Unmarshal fail: invalid character looking for beginning of value at offset 0"},
      {{200, "{}"}, "refresh KeyPair err: SessionAccessKey is empty"},
      {{200, R"({"SessionAccessKey":null})"}, "refresh KeyPair err: SessionAccessKey is empty"},
      {{200, R"({"SessionAccessKey":{"SessionAccessKeyId":"ID","SessionAccessKeySecret":")" + secret + "\"}}"},
       "refresh KeyPair err: missing Expiration"},
      {{200, std::string((1 << 20) + 1, ' ')}, "refresh KeyPair err: the body is larger than 1048576 bytes"},
      {{200, R"({"SessionAccessKey":{"SessionAccessKeyId":"ID","Expiration":"2030-01-01T00:00:00Z"}})"},
       "refresh KeyPair err: missing SessionAccessKeySecret"},
      {{200, R"({"SessionAccessKey":{"SessionAccessKeySecret":"s"}})"},
       "refresh KeyPair err: missing SessionAccessKeyId, Expiration"},
  };
  for (const auto& c : cases) {
    answers_ = {c.answer};
    auto got = Make()->GetCredential();
    ASSERT_FALSE(got.ok()) << c.want;
    const std::string msg = base::Msg(got.error());
    if (c.want.size() > 3 && c.want.substr(c.want.size() - 3) == "...") {
      EXPECT_EQ(msg.rfind(c.want.substr(0, c.want.size() - 3), 0), 0u) << msg;
    } else {
      EXPECT_EQ(msg, c.want);
    }
    for (const auto& e : base::Chain(got.error())) EXPECT_EQ(base::Msg(e).find(secret), std::string::npos);
  }
}

TEST_F(RsaKeyTest, MaskSessionSecretsTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"SessionAccessKeySecret":"abc"})", R"({"SessionAccessKeySecret":"***"})"},
      {R"({"SessionAccessKeySecret" : "a\"b","x":[{"SessionAccessKeySecret":"c"}]})",
       R"({"SessionAccessKeySecret" : "***","x":[{"SessionAccessKeySecret":"***"}]})"},
      {"<R><SessionAccessKeySecret>abc</SessionAccessKeySecret></R>",
       "<R><SessionAccessKeySecret>***</SessionAccessKeySecret></R>"},
      {R"({"SessionAccessKeySecret":"unterminated)", R"({"SessionAccessKeySecret":"***")"},
      {R"({"SessionAccessKeySecret")", R"({"SessionAccessKeySecret")"},
      {"SessionAccessKeySecret", "SessionAccessKeySecret"},
      {"<SessionAccessKeySecret>open", "<SessionAccessKeySecret>***"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(rsakey::MaskSessionSecrets(in), want) << in;
}

TEST_F(RsaKeyTest, TraceShowsTheExchangeWithoutTheSecret) {
  testsupport::ScopedTestEnv env;
  env.Set("DEBUG", "credential");
  std::ostringstream trace;
  kiln::debug::SetOutput(&trace);
  answers_ = {{200, Session(3600)}};
  auto p = Make();
  ASSERT_TRUE(p->GetCredential().ok());
  kiln::debug::Flush();
  const std::string t = trace.str();
  EXPECT_NE(t.find("> GET /?"), std::string::npos) << t;
  EXPECT_NE(t.find(" HTTP/1.1\n"), std::string::npos) << t;
  EXPECT_NE(t.find(std::string("> Host: ") + rsakey::kDefaultSTSEndpoint), std::string::npos);
  EXPECT_NE(t.find("> Accept-Encoding: identity"), std::string::npos);
  EXPECT_NE(t.find("< HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(t.find("< Content-Type: application/json"), std::string::npos);
  EXPECT_NE(t.find(R"("SessionAccessKeySecret":"***")"), std::string::npos) << t;
  EXPECT_EQ(t.find(kSecret), std::string::npos) << t;
}

// The real client against the loopback STS fake, which checks the signature
// with the registered public key. The fake speaks plain HTTP, so the seam
// only swaps the scheme.
TEST_F(RsaKeyTest, LoopbackStsVerifiesTheSignature) {
  sys::SetNowForTest(nullptr);
  auto fake = testsupport::StartFake(
      "rsakey-sts", {"--key", "pub-key-1:" + Path("pub.pem"), "--key", "wrong:" + Path("other_pub.pem")});
  ASSERT_NE(fake, nullptr);
  rsakey::doExchange = [](net::Client& c, const net::Request& r, std::shared_ptr<const net::Transport> t) {
    net::Request plain = r;
    plain.scheme = "http";
    return c.Do(plain, std::move(t));
  };
  rsakey::RsaKeyPairConfig cfg;
  cfg.Host = "127.0.0.1:" + std::to_string(fake->port());
  cfg.Timeout = 10;
  cfg.ConnectTimeout = 5;
  auto p = Make(cfg);
  auto c = p->GetCredential();
  ASSERT_TRUE(c.ok()) << base::Msg(c.error());
  EXPECT_EQ(*c->AccessKeyId, "rsa-ak-1");
  EXPECT_EQ(*c->AccessKeySecret, "rsa-secret-1");
  EXPECT_EQ(*p->GetAccessKeyId(), "rsa-ak-1");  // served from the kept session

  cfg.PublicKeyId = "wrong";
  auto bad = Make(cfg)->GetCredential();
  ASSERT_FALSE(bad.ok());
  const std::string msg = base::Msg(bad.error());
  EXPECT_EQ(msg, "refresh KeyPair err: httpStatus: 400");
}

}  // namespace
