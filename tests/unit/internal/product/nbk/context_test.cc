/*
 * Checks how an id is drawn from an instance answer, with the URL's instance query value tried
 * before the digits after nbk- in the proxy path, and that ToValue orders its keys.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/product/nbk/detail.h"

namespace vok::product::nbk {
namespace {

TEST(ExtractProxyID, UrlFirstThenPath) {
  struct Case {
    const char* name;
    std::optional<std::string> url;
    std::optional<std::string> path;
    std::string want;
  };
  // An empty first instance value does not lead to the second one, 5, but to the path, giving 42.
  const Case cases[] = {
      {"url query", "https://gw.example/nb/?instance=77", "/proxy/nbk-42/", "77"},
      {"only the first instance value counts", "https://gw.example/?instance=77&instance=88", std::nullopt, "77"},
      {"an empty first value falls through", "https://gw.example/?instance=&instance=5", "/p/nbk-42/", "42"},
      {"value decoded as a query value", "https://gw.example/?x=1&instance=a%2Fb+c", std::nullopt, "a/b c"},
      {"no instance parameter", "https://gw.example/?other=1", "/proxy/nbk-42/x", "42"},
      {"scheme-less url passes over", "gw.example/?instance=9", "nbk-7", "7"},
      {"pattern unanchored, digits only", std::nullopt, "/a/b-nbk-123abc", "123"},
      {"empty url and path", "", "", ""},
      {"path without digits", std::nullopt, "/proxy/nbk-x/", ""},
      {"nothing", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    nc::GetInstanceResponseBody body;
    body.InstanceUrl = c.url;
    body.ProxyPath = c.path;
    EXPECT_EQ(extractProxyID(&body), c.want) << c.name;
  }
  // A null body is accepted and yields the empty text.
  EXPECT_EQ(extractProxyID(nullptr), "");
}

TEST(ToValue, KeysSorted) {
  // The null under m still counts as a member, so the order is a, m, z.
  json::Value v = ToValue({{"z", 1}, {"a", "x"}, {"m", json::Value()}});
  ASSERT_EQ(v.members().size(), 3u);
  EXPECT_EQ(v.members()[0].key, "a");
  EXPECT_EQ(v.members()[2].key, "z");
}

}  // namespace
}  // namespace vok::product::nbk
