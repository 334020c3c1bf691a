// Tests of sdk/kiln/morv/transport.cc, exchange_text.cc, client_cache.cc and
// runtime_object.cc: the exchange's decisions that need no server, client
// tags, proxy choice, the no-proxy list, query encoding, masking and the
// option kinds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/json/json.h"
#include "sdk/kiln/morv/client_cache.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/kiln/morv/exchange_text.h"
#include "sdk/kiln/morv/runtime_object.h"
#include "sdk/kiln/morv/transport.h"

namespace {

using morv::RuntimeObject;

// Both spellings of each variable are listed because lookups fall back from upper to lower case. A
// variable left out here could leak from the machine's environment into the results.
const char* const kProxyVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"};

// Proxy variables are cleared for every test and restored afterwards.
class ProxyEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kProxyVars) {
      // The value is copied into a string before unsetenv, which may invalidate the pointer that
      // getenv returned. A variable set to an empty text is saved too, so it comes back as empty
      // and not as unset.
      if (const char* old = std::getenv(v)) saved_.emplace_back(v, old);
      unsetenv(v);
    }
  }
  void TearDown() override {
    // Clears first, because a test may have set variables that weren't there before, and restoring
    // the saved ones alone would leave those behind.
    for (const char* v : kProxyVars) unsetenv(v);
    for (const auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// Builds options through NewRuntimeObject, so they pass the same strict type checks as a caller's
// map. A refused map is reported, and the test goes on with default options.
RuntimeObject FromJson(std::string_view text) {
  morv::RuntimeOptions o;
  o.map = J(text);
  auto r = morv::NewRuntimeObject(o);
  EXPECT_TRUE(r.ok()) << base::Msg(r.error());
  return r.ok() ? *r : RuntimeObject();
}

// The tag joins ignoreSSL, the read, connect and idle timeouts, the local address, the proxy
// settings and the domain. The first row is "false", "30000", "30000", "0" for the unset idle
// timeout, then the domain. In the third row maxIdleConns, ca, key and cert are set but add
// nothing. An absent domain and an empty one both leave the end blank.
TEST(MorvClientTag, ConcatenatesWithoutSeparators) {
  struct Case {
    const char* options;
    std::optional<std::string> domain;
    const char* tag;
  } cases[] = {
      {R"({"readTimeout":30000,"connectTimeout":30000})", "api.example:8443", "false30000300000api.example:8443"},
      {"{}", std::nullopt, "false000"},
      {R"({"ignoreSSL":true,"idleTimeout":5,"localAddr":"127.0.0.1","httpProxy":"http://p:1",
           "httpsProxy":"http://q:2","noProxy":"a,b","socks5Proxy":"socks5://s:3",
           "socks5NetWork":"tcp4","maxIdleConns":9,"ca":"X","key":"K","cert":"C"})",
       "h", "true005127.0.0.1http://p:1http://q:2a,bsocks5://s:3tcp4h"},
      {R"({"readTimeout":-1})", "", "false-100"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(morv::getClientTag(FromJson(c.options), c.domain), c.tag) << c.options;
  }
}

// Equal tags give the same client, compared by pointer. Fetching one doesn't initialise it.
TEST(MorvClientTag, OneCachedClientPerTag) {
  auto a = morv::getMorvClient("tag-a");
  EXPECT_EQ(a, morv::getMorvClient("tag-a"));
  EXPECT_NE(a, morv::getMorvClient("tag-b"));
  EXPECT_FALSE(a->initialised);
}

TEST(MorvNewRuntimeObject, ReadsKindsStrictly) {
  struct Case {
    const char* map;
    bool ok;
  } cases[] = {
      {"null", true},
      {R"({"readTimeout":1000,"ignoreSSL":false,"httpProxy":"http://p"})", true},
      {R"({"readTimeout":null,"httpProxy":null})", true},
      {R"({"tlsMinVersion":"TLSv1.2","disableHttp2":true,"unknown":[1]})", true},
      {R"({"webSocketHandler":5})", true},  // not a handler: ignored
      {R"({"maxIdleConns":9223372036854775807})", true},
      {R"({"readTimeout":"1000"})", false},
      {R"({"readTimeout":1.5})", false},
      {R"({"readTimeout":1e3})", false},
      {R"({"readTimeout":9223372036854775808})", false},
      {R"({"ignoreSSL":"true"})", false},
      {R"({"ignoreSSL":1})", false},
      {R"({"httpProxy":5})", false},
      {R"({"websocketSubProtocol":false})", false},
      {R"({"listener":{}})", false},
      {R"({"tracker":1})", false},
      {R"({"logger":"x"})", false},
      {R"({"retryOptions":{}})", false},
      {R"({"httpClient":true})", false},
      {R"([1])", false},
  };
  for (const auto& c : cases) {
    morv::RuntimeOptions o;
    o.map = J(c.map);
    auto r = morv::NewRuntimeObject(o);
    EXPECT_EQ(r.ok(), c.ok) << c.map;
    if (!r.ok()) {
      // Searching backwards from position 0 can match at the start alone, so this tests for a
      // prefix.
      EXPECT_EQ(base::Msg(r.error()).rfind("internal error: ", 0), 0u) << base::Msg(r.error());
    }
  }
}

// Values arrive unchanged: -3 isn't raised to 0 at this stage, and an empty noProxy is held as an
// empty text, not as absent. Keys not in the map stay without a value. Logger and tracker are
// shared pointers given beside the map, and the same objects must come out.
TEST(MorvNewRuntimeObject, CopiesValuesAndSlots) {
  morv::RuntimeOptions o;
  o.map = J(R"({"readTimeout":7,"connectTimeout":-3,"noProxy":"","ignoreSSL":true,
                "webSocketEnableReconnect":true,"websocketSubProtocol":"p"})");
  o.logger = std::make_shared<kiln::utils::Logger>();
  o.tracker = std::make_shared<kiln::utils::ReaderTracker>();
  auto r = morv::NewRuntimeObject(o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->ReadTimeout, 7);
  EXPECT_EQ(r->ConnectTimeout, -3);
  EXPECT_EQ(r->NoProxy, "");
  EXPECT_EQ(r->IgnoreSSL, true);
  EXPECT_EQ(r->WebSocketEnableReconnect, true);
  EXPECT_EQ(r->WebsocketSubProtocol, "p");
  EXPECT_FALSE(r->IdleTimeout.has_value());
  EXPECT_FALSE(r->HttpProxy.has_value());
  EXPECT_EQ(r->Logger, o.logger);
  EXPECT_EQ(r->Tracker, o.tracker);
  EXPECT_EQ(r->Listener, nullptr);
}

// Keys are sorted by byte value, which puts "B" before "a". An absent value is written like an
// empty one, as "k=". Bytes are escaped one at a time with no check for valid UTF-8, so a lone
// 0xFF becomes %FF.
TEST(MorvQuery, EncodesLikeAForm) {
  struct Case {
    morv::TextMap query;
    const char* encoded;
  } cases[] = {
      {{}, ""},
      {{{"b", "2"}, {"a", "1"}, {"B", "3"}}, "B=3&a=1&b=2"},
      {{{"k", std::nullopt}}, "k="},
      {{{"k", ""}}, "k="},
      {{{"a b", "c d"}}, "a+b=c+d"},
      {{{"x", "1+1=2&3"}}, "x=1%2B1%3D2%263"},
      {{{"t", "-_.~*'()/:@!$,;"}}, "t=-_.~%2A%27%28%29%2F%3A%40%21%24%2C%3B"},
      {{{"u", "\xc3\xa9\x01\xff"}}, "u=%C3%A9%01%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(morv::EncodeQuery(c.query), c.encoded);
}

// The whole name has to match, whatever its case. One more letter, as in "authorizations", makes
// it an ordinary header whose value is shown.
TEST(MorvMask, SecretHeadersInAnyCase) {
  for (const char* name :
       {"authorization", "Authorization", "Proxy-Authorization", "proxy-authorization", "x-zmx-security-token",
        "X-Zmx-Security-Token", "x-zmx-bearer-token", "X-ZMX-ZERO-TRUST-IDTOKEN"}) {
    EXPECT_EQ(morv::ShownHeaderValue(name, "secret"), "***") << name;
  }
  for (const char* name : {"x-zmx-signature-nonce", "authorizations", "x-zmx-security-token2", "cookie"}) {
    EXPECT_EQ(morv::ShownHeaderValue(name, "v"), "v") << name;
  }
}

// A parameter's name is judged after percent-decoding but shown as written: %54 is "T", so
// Security%54oken is masked. Names decide, not values, so b=SecurityToken stays. Only the first
// question mark starts the query; in x=1?SecurityToken=2 the rest belongs to the value of x. An
// empty secret is masked as well.
TEST(MorvMask, TokenQueryValuesInUrls) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://h/p", "http://h/p"},
      {"http://h/p?SecurityToken=abc%2Bdef&a=1", "http://h/p?SecurityToken=***&a=1"},
      {"http://h/p?a=1&BearerToken=x&b=SecurityToken", "http://h/p?a=1&BearerToken=***&b=SecurityToken"},
      {"http://h/p?securitytoken=x&AccessKeySecret=s&my_password=p",
       "http://h/p?securitytoken=***&AccessKeySecret=***&my_password=***"},
      {"http://h/p?Security%54oken=x", "http://h/p?Security%54oken=***"},
      {"http://h/p?SecurityToken=", "http://h/p?SecurityToken=***"},
      {"http://h/p?x=1?SecurityToken=2", "http://h/p?x=1?SecurityToken=2"},
  };
  for (const auto& c : cases) EXPECT_EQ(morv::MaskUrl(c.url), c.shown) << c.url;
}

TEST(MorvHeaders, CanonicalNames) {
  EXPECT_EQ(morv::CanonicalHeaderKey("x-a"), "X-A");
  EXPECT_EQ(morv::CanonicalHeaderKey("CONTENT-type"), "Content-Type");
  // A space isn't allowed in a header name, and such a name is returned unchanged.
  EXPECT_EQ(morv::CanonicalHeaderKey("bad name"), "bad name");
}

class MorvProxy : public ProxyEnv {};

// Folds the three outcomes into one text: an error, no proxy at all, or host and port.
std::string ProxyOf(const std::string& protocol, const std::string& host, const RuntimeObject& r) {
  auto p = morv::getHttpProxy(protocol, host, r);
  if (!p.ok()) return "error: " + base::Msg(p.error());
  return *p ? (*p)->host + ":" + (*p)->port : "none";
}

TEST_F(MorvProxy, ChoiceTable) {
  struct Case {
    const char* name;
    const char* options;
    std::vector<std::pair<const char*, const char*>> env;
    const char* protocol;
    const char* host;
    const char* want;
  } cases[] = {
      {"nothing set", "{}", {}, "http", "h", "none"},
      {"option http", R"({"httpProxy":"http://op:1"})", {}, "http", "h", "op:1"},
      {"option beats env", R"({"httpProxy":"http://op:1"})", {{"HTTP_PROXY", "http://env:2"}}, "http", "h", "op:1"},
      {"empty option falls to env", R"({"httpProxy":""})", {{"HTTP_PROXY", "http://env:2"}}, "http", "h", "env:2"},
      {"upper before lower",
       "{}",
       {{"HTTP_PROXY", "http://up:2"}, {"http_proxy", "http://low:3"}},
       "http",
       "h",
       "up:2"},
      {"empty upper counts as unset", "{}", {{"HTTP_PROXY", ""}, {"http_proxy", "http://low:3"}}, "http", "h", "low:3"},
      {"https reads only https", "{}", {{"HTTP_PROXY", "http://up:2"}}, "https", "h", "none"},
      {"https empty upper then lower", "{}", {{"HTTPS_PROXY", ""}, {"https_proxy", "http://s:4"}}, "https", "h", "s:4"},
      {"https option", R"({"httpsProxy":"http://sp:5","httpProxy":"http://op:1"})", {}, "https", "h", "sp:5"},
      {"other protocol is http", R"({"httpProxy":"http://op:1"})", {}, "ws", "h", "op:1"},
      {"no proxy exact", R"({"httpProxy":"http://op:1","noProxy":"a.example,h"})", {}, "http", "h", "none"},
      {"no proxy bypasses env proxy", "{}", {{"HTTP_PROXY", "http://up:2"}, {"NO_PROXY", "h"}}, "http", "h", "none"},
      {"no proxy with port",
       R"({"httpProxy":"http://op:1","noProxy":"127.0.0.1:80"})",
       {},
       "http",
       "127.0.0.1:8080",
       "op:1"},
      {"no proxy port matches exactly",
       R"({"httpProxy":"http://op:1","noProxy":"127.0.0.1:8080"})",
       {},
       "http",
       "127.0.0.1:8080",
       "none"},
      {"no suffix rule", R"({"httpProxy":"http://op:1","noProxy":"example"})", {}, "http", "a.example", "op:1"},
      {"case-sensitive", R"({"httpProxy":"http://op:1","noProxy":"H"})", {}, "http", "h", "op:1"},
      {"blank after comma never matches",
       R"({"httpProxy":"http://op:1"})",
       {{"NO_PROXY", "a.example, b.example"}},
       "http",
       "b.example",
       "op:1"},
      {"option no-proxy not merged with env",
       R"({"httpProxy":"http://op:1","noProxy":"x"})",
       {{"NO_PROXY", "h"}},
       "http",
       "h",
       "op:1"},
      {"upper no-proxy not merged with lower",
       R"({"httpProxy":"http://op:1"})",
       {{"NO_PROXY", "x"}, {"no_proxy", "h"}},
       "http",
       "h",
       "op:1"},
      {"empty upper no-proxy falls to lower",
       R"({"httpProxy":"http://op:1"})",
       {{"NO_PROXY", ""}, {"no_proxy", "h"}},
       "http",
       "h",
       "none"},
  };
  for (const auto& c : cases) {
    // The fixture clears the variables once per test, not per row, so without this a row would
    // still see the settings of the one before it.
    for (const char* v : kProxyVars) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    EXPECT_EQ(ProxyOf(c.protocol, c.host, FromJson(c.options)), c.want) << c.name;
  }
}

// The list is cut at commas and not trimmed, so " b" keeps its blank and "b" as a host won't match
// it. An unset variable gives an empty list, not a list with one empty entry.
TEST_F(MorvProxy, NoProxyList) {
  setenv("NO_PROXY", "a, b,,c", 1);
  EXPECT_EQ(morv::getNoProxy("http", RuntimeObject()), (std::vector<std::string>{"a", " b", "", "c"}));
  unsetenv("NO_PROXY");
  EXPECT_TRUE(morv::getNoProxy("http", RuntimeObject()).empty());
}

// Each message names the setting the URL came from, in the spelling that was used. The password is
// hidden even when the URL can't be parsed: the first row has no scheme, and the third has a slash
// inside the password, where hiding must still reach up to the "@".
TEST_F(MorvProxy, ErrorsNameTheSettingAndHideThePassword) {
  struct Case {
    const char* options;
    std::vector<std::pair<const char*, const char*>> env;
    const char* protocol;
    const char* want;
  } cases[] = {
      {"{}",
       {{"HTTPS_PROXY", "user:S3cret@127.0.0.1:3128"}},
       "https",
       R"(proxy from HTTPS_PROXY: invalid URL "user:***@127.0.0.1:3128": not an absolute URL)"},
      {"{}",
       {{"http_proxy", "http://user:S3cret@h:99999"}},
       "http",
       R"(proxy from http_proxy: invalid URL "http://user:***@h:99999": invalid port)"},
      {R"({"httpsProxy":"http://u:pa/S3cret@h:x"})",
       {},
       "https",
       R"(proxy from httpsProxy option: invalid URL "http://u:***@h:x": invalid port)"},
  };
  for (const auto& c : cases) {
    for (const char* v : kProxyVars) unsetenv(v);
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    EXPECT_EQ(ProxyOf(c.protocol, "h", FromJson(c.options)), std::string("error: ") + c.want);
  }
  // Drops the variable set by the last row, so that the SOCKS error can come from the option
  // alone.
  for (const char* v : kProxyVars) unsetenv(v);
  auto socks = morv::getSocks5Proxy(FromJson(R"({"socks5Proxy":"socks5://u:S3cret@h:x"})"));
  ASSERT_FALSE(socks.ok());
  EXPECT_EQ(base::Msg(socks.error()),
            R"(proxy from socks5Proxy option: invalid URL "socks5://u:***@h:x": invalid port)");
}

// The bracket of the IPv6 address is never closed. Building the transport has to fail as well,
// rather than connect directly without the proxy that was asked for.
TEST_F(MorvProxy, UnparsableProxyIsTheError) {
  RuntimeObject r = FromJson(R"({"httpProxy":"http://[::1"})");
  EXPECT_EQ(ProxyOf("http", "h", r).rfind("error: ", 0), 0u);
  morv::Request req;
  req.Protocol = "http";
  req.Domain = "h";
  EXPECT_FALSE(morv::getHttpTransport(req, r).ok());
}

// User and password are percent-decoded before the Base64 step: u%40x and p%3Aw become "u@x" and
// "p:w". For http the credentials are put into the request's own headers, so getHttpTransport
// changes the request it is given. For https they go to the transport, and the request's headers
// stay empty. A user without a password still gets the colon.
TEST_F(MorvProxy, CredentialsGoWhereTheProtocolSays) {
  RuntimeObject r = FromJson(R"({"httpProxy":"http://u%40x:p%3Aw@p:1","httpsProxy":"http://u@p:2"})");
  morv::Request plain;
  plain.Protocol = "http";
  plain.Domain = "h";
  auto t = morv::getHttpTransport(plain, r);
  ASSERT_TRUE(t.ok()) << base::Msg(t.error());
  EXPECT_EQ(plain.Headers["Proxy-Authorization"], "Basic dUB4OnA6dw==");  // "u@x:p:w"
  EXPECT_EQ((*t)->proxy_authorization, "");

  // A fresh request is needed, as the first one now carries the header and would fail the check
  // for empty headers.
  morv::Request tls;
  tls.Protocol = "https";
  tls.Domain = "h";
  t = morv::getHttpTransport(tls, r);
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(tls.Headers.empty());
  EXPECT_EQ((*t)->proxy_authorization, "Basic dTo=");  // "u:"
}

// Negative timeouts and connection limits become 0 here, a local address that isn't an IP becomes
// an empty one, and the SOCKS network name is lower-cased. A SOCKS proxy is kept in its own slot,
// so the plain proxy slot stays empty.
TEST_F(MorvProxy, TransportSettings) {
  RuntimeObject r = FromJson(R"({"readTimeout":1500,"connectTimeout":-5,"maxIdleConns":-1,
      "idleTimeout":0,"localAddr":"not-an-ip","socks5Proxy":"socks5://su:sp@127.0.0.1:1080",
      "socks5NetWork":"TCP4"})");
  morv::Request req;
  req.Protocol = "http";
  req.Domain = "h";
  auto t = morv::getHttpTransport(req, r);
  ASSERT_TRUE(t.ok()) << base::Msg(t.error());
  EXPECT_EQ((*t)->response_header_timeout.count(), 1500);
  EXPECT_EQ((*t)->connect_timeout.count(), 0);
  EXPECT_EQ((*t)->max_idle_conns, 0);
  EXPECT_EQ((*t)->idle_timeout.count(), 0);
  EXPECT_EQ((*t)->local_addr, "");
  ASSERT_TRUE((*t)->socks5.has_value());
  EXPECT_EQ((*t)->socks5->host, "127.0.0.1");
  EXPECT_EQ((*t)->socks5->port, "1080");
  EXPECT_EQ((*t)->socks5->user, "su");
  EXPECT_EQ((*t)->socks5->password, "sp");
  EXPECT_EQ((*t)->socks5->network, "tcp4");
  EXPECT_FALSE((*t)->proxy.has_value());

  // Replaces the options as a whole, so the SOCKS proxy is gone from the next transport.
  r = FromJson(R"({"maxIdleConns":3,"idleTimeout":250,"localAddr":"127.0.0.1"})");
  t = morv::getHttpTransport(req, r);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t)->max_idle_conns, 3);
  EXPECT_EQ((*t)->idle_timeout.count(), 250);
  EXPECT_EQ((*t)->local_addr, "127.0.0.1");
  EXPECT_FALSE((*t)->socks5.has_value());
}

// An empty setting gives no address at all, while one that can't be parsed, such as a host name,
// gives an address with an empty ip and port 0.
TEST(MorvLocalAddr, UnparsableBindsAny) {
  EXPECT_FALSE(morv::getLocalAddr("").has_value());
  EXPECT_EQ(morv::getLocalAddr("127.0.0.1")->ip, "127.0.0.1");
  EXPECT_EQ(morv::getLocalAddr("::1")->ip, "::1");
  auto bad = morv::getLocalAddr("localhost");
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->ip, "");
  EXPECT_EQ(bad->port, 0);
}

// Certificates made at test time with the openssl command.
class MorvTls : public ::testing::Test {
 protected:
  // Runs once for the suite, and its tests share the files. The pairs a and b are self-signed and
  // unrelated, so a certificate of one never fits the key of the other.
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/morv-tls-XXXXXX";
    dir_ = mkdtemp(tmpl);
    for (const char* name : {"a", "b"}) {
      std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj /CN=" + std::string(name) +
                        " -keyout " + dir_ + "/" + name + ".key -out " + dir_ + "/" + name + ".crt 2>/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }
  // A file that can't be opened gives an empty text without a failure of its own, so a mistyped
  // name shows up later in the check that uses the text.
  static std::string Read(const std::string& name) {
    std::ifstream f(dir_ + "/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static std::string dir_;
};
// A static member that isn't inline needs this definition outside the class, and it is static
// because the suite's setup runs without an object.
std::string MorvTls::dir_;

// A null error means the material was accepted. In a chain the key has to fit the first
// certificate. For the roots one readable certificate is enough, even after junk and a private
// key, while a private key alone is refused.
TEST_F(MorvTls, KeyPairAndRoots) {
  EXPECT_EQ(morv::checkKeyPair(Read("a.crt"), Read("a.key")), nullptr);
  EXPECT_EQ(morv::checkKeyPair(Read("a.crt") + Read("b.crt"), Read("a.key")), nullptr);  // a chain
  EXPECT_NE(morv::checkKeyPair(Read("a.crt"), Read("b.key")), nullptr);
  EXPECT_NE(morv::checkKeyPair("garbage", Read("a.key")), nullptr);
  EXPECT_NE(morv::checkKeyPair(Read("a.crt"), "garbage"), nullptr);

  EXPECT_EQ(morv::checkRoots(Read("a.crt") + Read("b.crt")), nullptr);
  EXPECT_EQ(morv::checkRoots("junk\n" + Read("a.key") + Read("b.crt")), nullptr);
  EXPECT_EQ(base::Msg(morv::checkRoots("not a certificate")), "Failed to parse root certificate");
  EXPECT_EQ(base::Msg(morv::checkRoots(Read("a.key"))), "Failed to parse root certificate");
}

TEST_F(MorvTls, SettingsOnlyForHttps) {
  // Makes a new request for each call, since getHttpTransport may write headers into it.
  auto transport = [](const char* protocol, const RuntimeObject& r) {
    morv::Request req;
    req.Protocol = protocol;
    req.Domain = "h";
    return morv::getHttpTransport(req, r);
  };
  RuntimeObject broken;
  broken.Ca = "broken";
  EXPECT_TRUE(transport("http", broken).ok());
  auto t = transport("https", broken);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(base::Msg(t.error()), "Failed to parse root certificate");

  broken.IgnoreSSL = true;  // nothing is loaded or verified
  broken.Key = "broken";
  broken.Cert = "broken";
  t = transport("https", broken);
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE((*t)->tls.verify);
  EXPECT_EQ((*t)->tls.ca_pem, "");
  EXPECT_EQ((*t)->tls.cert_pem, "");

  RuntimeObject half;  // a key without a certificate counts for nothing
  half.Key = "broken";
  half.Cert = "";
  EXPECT_TRUE(transport("https", half).ok());

  // The CA is b's certificate, which didn't issue a's. That is accepted, because the transport's
  // setup checks that the roots can be read and that the key fits the certificate, not that the
  // two belong together.
  RuntimeObject good;
  good.Key = Read("a.key");
  good.Cert = Read("a.crt");
  good.Ca = Read("b.crt");
  t = transport("https", good);
  ASSERT_TRUE(t.ok()) << base::Msg(t.error());
  EXPECT_TRUE((*t)->tls.verify);
  EXPECT_EQ((*t)->tls.ca_pem, *good.Ca);
  EXPECT_EQ((*t)->tls.key_pem, *good.Key);
  // Both texts are valid by themselves, so this failure comes from the pair not fitting.
  good.Key = Read("b.key");
  EXPECT_FALSE(transport("https", good).ok());
}

}  // namespace
