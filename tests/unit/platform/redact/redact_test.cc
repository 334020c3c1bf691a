#include <gtest/gtest.h>

#include <string>

#include "platform/json/json.h"
#include "platform/redact/redact.h"

namespace {

TEST(RedactNames, SecretNames) {
  for (const char* n :
       {"password", "DB_PASSWORD", "AccessKeySecret", "access_key_secret", "SecurityToken", "securitytoken",
        "BearerToken", "x-token", "AccessKeyId", "accessKeyId", "ImageAuth", "imageauthtoken"}) {
    EXPECT_TRUE(redact::IsSecretName(n)) << n;
  }
  for (const char* n : {"", "RequestId", "access_key_id", "Name", "tok", "Expiration", "Code"}) {
    EXPECT_FALSE(redact::IsSecretName(n)) << n;
  }
}

TEST(RedactNames, SecretHeaders) {
  for (const char* n : {"Authorization", "proxy-authorization", "X-Zmx-Security-Token", "x-zmx-bearer-token",
                        "VOK-CIRROVA-COM-AUTHORIZATION", "x-zmx-zero-trust-idtoken", "X-Cirrova-Hvx-Metadata-Token"}) {
    EXPECT_TRUE(redact::IsSecretHeader(n)) << n;
  }
  // Exact names: a header merely holding one of the words is shown.
  for (const char* n : {"x-zmx-date", "authorization2", "x-zmx-security-token2", "cookie", "",
                        "x-cirrova-hvx-metadata-token-ttl-seconds"}) {
    EXPECT_FALSE(redact::IsSecretHeader(n)) << n;
  }
}

TEST(RedactUrls, SecretQueryValues) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://h/p", "https://h/p"},
      {"https://h/p?", "https://h/p?"},
      {"https://h/p?Token=abc&PageSize=20", "https://h/p?Token=#&PageSize=20"},
      {"https://h/p?AccessKeySecret=s&securitytoken=t", "https://h/p?AccessKeySecret=#&securitytoken=#"},
      {"https://h/p?Security%54oken=zz&my+password=p", "https://h/p?Security%54oken=#&my+password=#"},
      {"https://h/p?SecurityToken=", "https://h/p?SecurityToken=#"},
      {"https://h/p?Token&name=token", "https://h/p?Token&name=token"},
      {"https://h/p?x=1?SecurityToken=2", "https://h/p?x=1?SecurityToken=2"},
      {"https://h/p?token=t#token=f", "https://h/p?token=##token=f"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::MaskSecretQuery(c.in, "#"), c.want) << c.in;
}

TEST(RedactUrls, ShownUrls) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"https://h:8080/p", "https://h:8080/p"},
      {"127.0.0.1:3128", "127.0.0.1:3128"},
      {"http://user:Secret@proxy:3128", "http://user:***@proxy:3128"},
      {"http://user:Secret@proxy:3128/x?a=1", "http://user:***@proxy:3128/x?a=***"},
      // Without a scheme, as a proxy variable may hold it.
      {"user:Secret@127.0.0.1:3128", "user:***@127.0.0.1:3128"},
      {"//user:Secret@h", "//user:***@h"},
      // A user information without a password may be the token itself.
      {"https://ghp_TOKEN@h/p", "https://***@h/p"},
      {"https://:pw@h", "https://***@h"},
      // Not parseable: a password holding "/", "@" or "?" stays hidden.
      {"http://user:pa/ss@h", "http://user:***@h"},
      {"http://user:p@ss@h:1", "http://user:***@h:1"},
      {"user:pa?ss@h", "user:***@h"},
      {"http://u:pw@h:99999/\r\n", "http://u:***@h:99999/\r\n"},
      // Every query value, whatever its name, and a bare value.
      {"http://h/c?token=T&role=admin&flag&empty=", "http://h/c?token=***&role=***&***&empty="},
      {"http://h/c?a=1&&b=2", "http://h/c?a=***&&b=***"},
      {"http://h/c?a=1#frag", "http://h/c?a=***#frag"},
      // A "://" later in the text is no scheme.
      {"user:pw@h/?next=http://x", "user:***@h/?next=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::MaskUrl(c.in), c.want) << c.in;
}

TEST(RedactJson, SecretFieldsAtAnyDepth) {
  struct Case {
    const char* in;
    const char* want;  // "" when nothing is masked
  } cases[] = {
      {R"({"Code":"Forbidden","SecurityToken":"T"})", R"({"Code":"Forbidden","SecurityToken":"-"})"},
      {R"({"a":[{"Password":{"x":1}},{"n":{"accessKeyId":5}}],"MySecretX":null})",
       R"({"a":[{"Password":"-"},{"n":{"accessKeyId":"-"}}],"MySecretX":"-"})"},
      {R"(["token",{"k":"secret"}])", ""},
      {R"("SecurityToken")", ""},
  };
  for (const auto& c : cases) {
    auto v = json::Parse(c.in);
    ASSERT_TRUE(v.ok()) << c.in;
    bool masked = redact::MaskSecretFields(*v, "-");
    EXPECT_EQ(masked, *c.want != '\0') << c.in;
    EXPECT_EQ(json::Write(*v, json::WriteOptions{}), masked ? c.want : c.in) << c.in;
  }
}

}  // namespace
