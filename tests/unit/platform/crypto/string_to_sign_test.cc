// The text the form signatures cover. The fakes' verifiers escape with
// Python's quote(safe="-_.~") twice; the cases pin the bytes where a form
// encoding and that escaping could part: the blank, "*", "~", "+" and
// escapes already in the input.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/string_to_sign.h"

namespace {

TEST(CryptoFormStringToSign, Table) {
  struct Case {
    const char* name;
    const char* method;
    std::map<std::string, std::string> params;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"blank as %20, tilde kept", "POST", {{"Name", "a b~"}, {"A", "1"}}, "POST&%2F&A%3D1%26Name%3Da%2520b~"},
      {"no parameters", "GET", {}, "GET&%2F&"},
      {"star escaped", "POST", {{"k", "a*b"}}, "POST&%2F&k%3Da%252Ab"},
      {"plus escaped, not a blank", "POST", {{"k", "a+b"}}, "POST&%2F&k%3Da%252Bb"},
      {"escapes in the input are text", "POST", {{"k", "%7E%20"}}, "POST&%2F&k%3D%25257E%252520"},
      {"separators in keys and values", "GET", {{"a&b", "c=d"}}, "GET&%2F&a%2526b%3Dc%253Dd"},
      {"utf-8 bytes", "GET", {{"k", "\xc3\xa9"}}, "GET&%2F&k%3D%25C3%25A9"},
      {"keys bytewise", "GET", {{"b", "1"}, {"B", "2"}, {"a", "3"}}, "GET&%2F&B%3D2%26a%3D3%26b%3D1"},
      {"blank in a key, empty value", "GET", {{"k w", ""}}, "GET&%2F&k%2520w%3D"},
  };
  for (const Case& c : cases) EXPECT_EQ(crypto::FormStringToSign(c.method, c.params), c.want) << c.name;
}

}  // namespace
