#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/form.h"

namespace {

TEST(TextEncodePairs, Table) {
  struct Case {
    std::map<std::string, std::string> in;
    std::string form;   // a blank as "+"
    std::string plain;  // a blank as "%20"
  };
  const std::vector<Case> cases = {
      {{}, "", ""},
      {{{"b", "x y"}, {"a", "1*"}}, "a=1%2A&b=x+y", "a=1%2A&b=x%20y"},
      {{{"Name", "a b~*"}, {"A", "1"}}, "A=1&Name=a+b~%2A", "A=1&Name=a%20b~%2A"},
      {{{"k", "AZaz09-_.~"}}, "k=AZaz09-_.~", "k=AZaz09-_.~"},
      {{{"k", "a/b?c&d=e%f+g"}}, "k=a%2Fb%3Fc%26d%3De%25f%2Bg", "k=a%2Fb%3Fc%26d%3De%25f%2Bg"},
      {{{"k", "\xc3\xa9\xff"}}, "k=%C3%A9%FF", "k=%C3%A9%FF"},
      {{{"k w", ""}}, "k+w=", "k%20w="},
      // Bytewise key order: upper case sorts before lower case.
      {{{"b", "1"}, {"B", "2"}, {"a", "3"}}, "B=2&a=3&b=1", "B=2&a=3&b=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::EncodePairs(c.in, true), c.form);
    EXPECT_EQ(text::EncodePairs(c.in, false), c.plain);
  }
}

}  // namespace
