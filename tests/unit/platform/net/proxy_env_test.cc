// The proxy the environment names: variables, their order, NO_PROXY and the
// loopback bypass.
#include "platform/net/proxy_env.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/env.h"

namespace {

TEST(ProxyFromEnvironment, Rules) {
  testsupport::ScopedTestEnv env;
  struct Case {
    std::map<std::string, std::string> vars;
    std::string scheme, host, port;
    std::string want;  // "" = direct, "error"
  };
  const std::vector<Case> cases = {
      {{}, "https", "sts.example.com", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:2"}}, "https", "sts.example.com", "", "up:1"},
      {{{"https_proxy", "http://low:2"}}, "https", "sts.example.com", "", "low:2"},
      {{{"HTTPS_PROXY", "http://up:1"}}, "http", "sts.example.com", "", ""},
      {{{"HTTP_PROXY", "plain:3128"}}, "http", "sts.example.com", "", "plain:3128"},
      {{{"HTTPS_PROXY", "http://up:1"}}, "https", "127.0.0.1", "8443", ""},
      {{{"HTTPS_PROXY", "http://up:1"}}, "https", "localhost", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}}, "https", "::1", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "*"}}, "https", "sts.example.com", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "a.b, example.com"}}, "https", "sts.EXAMPLE.com", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", ".example.com"}}, "https", "example.com", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "*.example.com"}}, "https", "a.example.com", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "example.com"}}, "https", "badexample.com", "", "up:1"},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "example.com:443"}}, "https", "sts.example.com", "", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "example.com:8443"}}, "https", "sts.example.com", "", "up:1"},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "example.com:8443"}}, "https", "sts.example.com", "8443", ""},
      {{{"HTTPS_PROXY", "http://up:1"}, {"NO_PROXY", "other.org"}, {"no_proxy", "example.com"}},
       "https",
       "sts.example.com",
       "",
       "up:1"},
      {{{"HTTPS_PROXY", "http://bad host"}}, "https", "sts.example.com", "", "error"},
  };
  for (const auto& c : cases) {
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
      env.Set(v, std::nullopt);
    }
    for (const auto& [k, v] : c.vars) env.Set(k, v);
    auto got = net::ProxyFromEnvironment(c.scheme, c.host, c.port);
    std::string text;
    if (!got.ok()) {
      text = "error";
    } else if (*got) {
      text = (*got)->host + ":" + (*got)->port;
    }
    EXPECT_EQ(text, c.want) << c.scheme << "://" << c.host << ":" << c.port;
  }
}

TEST(ProxyFromEnvironment, ErrorsNameTheVariableAndHideThePassword) {
  testsupport::ScopedTestEnv env;
  struct Case {
    const char* variable;
    const char* value;
    const char* scheme;
    const char* want;
  } cases[] = {
      {"HTTPS_PROXY", "user:S3cret@127.0.0.1:99999", "https",
       R"(proxy from HTTPS_PROXY: invalid URL "http://user:***@127.0.0.1:99999": invalid port)"},
      {"http_proxy", "http://user:S3cret@bad host", "http",
       R"(proxy from http_proxy: invalid URL "http://user:***@bad host": invalid character in URL)"},
  };
  for (const auto& c : cases) {
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) env.Set(v, std::nullopt);
    env.Set(c.variable, c.value);
    auto got = net::ProxyFromEnvironment(c.scheme, "sts.example.com", "");
    ASSERT_FALSE(got.ok()) << c.value;
    EXPECT_EQ(base::Msg(got.error()), c.want);
  }
}

}  // namespace
