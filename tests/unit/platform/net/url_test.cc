#include <gtest/gtest.h>

#include "platform/net/connect.h"
#include "platform/net/http.h"

namespace {

struct UrlCase {
  const char* text;
  const char* scheme;
  const char* user;
  const char* password;
  bool has_user;
  const char* host;
  const char* port;
  const char* target;
};

TEST(ParseUrl, Table) {
  const UrlCase cases[] = {
      {"http://example.com", "http", "", "", false, "example.com", "", ""},
      {"HTTPS://Example.com:8443/a/b?c=d", "https", "", "", false, "Example.com", "8443", "/a/b?c=d"},
      {"http://u:p@proxy:3128", "http", "u", "p", true, "proxy", "3128", ""},
      {"http://u@proxy", "http", "u", "", true, "proxy", "", ""},
      {"http://u:@proxy", "http", "u", "", true, "proxy", "", ""},
      {"http://@proxy", "http", "", "", true, "proxy", "", ""},
      {"socks5://us%40er:p%3Aw%2Fd@127.0.0.1:1080", "socks5", "us@er", "p:w/d", true, "127.0.0.1", "1080", ""},
      // The last "@" ends the user info.
      {"http://a@b:c@h/", "http", "a@b", "c", true, "h", "", "/"},
      {"http://[::1]:8080/x", "http", "", "", false, "::1", "8080", "/x"},
      {"http://[2001:db8::1]/", "http", "", "", false, "2001:db8::1", "", "/"},
      {"http://h:/p", "http", "", "", false, "h", "", "/p"},
      // The target stays byte for byte: dot segments, "//", a trailing "?".
      {"http://h/a/../b/./c", "http", "", "", false, "h", "", "/a/../b/./c"},
      {"http://h//a?b", "http", "", "", false, "h", "", "//a?b"},
      {"http://h/p?", "http", "", "", false, "h", "", "/p?"},
      {"http://h?q=1", "http", "", "", false, "h", "", "?q=1"},
      {"http://h/p%2Fq?x=%41#frag", "http", "", "", false, "h", "", "/p%2Fq?x=%41"},
      {"http:///path", "http", "", "", false, "", "", "/path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto u = net::ParseUrl(c.text);
    ASSERT_TRUE(u.ok()) << base::Msg(u.error());
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->user, c.user);
    EXPECT_EQ(u->password, c.password);
    EXPECT_EQ(u->has_user, c.has_user);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
  }
}

TEST(ParseUrl, Errors) {
  const char* bad[] = {
      "",
      "example.com",
      "127.0.0.1:8080",      // no scheme
      "proxy.example:3128",  // a scheme, but no "//"
      "1http://h",
      "ht tp://h",
      "http://h:80x",
      "http://h:65536",
      "http://h:1:2",
      "http://::1/",  // IPv6 needs brackets
      "http://[::1",
      "http://[nothex]/",
      "http://[::1]x/",
      "http://h/a b",
      "http://h/\r\nX: y",
      "http://h<>/",
      "http://u:%zz@h",
      "http://u%4@h",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto u = net::ParseUrl(text);
    EXPECT_FALSE(u.ok());
  }
}

TEST(ParseUrl, ErrorNeverShowsThePassword) {
  auto u = net::ParseUrl("http://user:s3cret@proxy:99999");
  ASSERT_FALSE(u.ok());
  std::string msg = base::Msg(u.error());
  EXPECT_EQ(msg.find("s3cret"), std::string::npos) << msg;
  EXPECT_NE(msg.find("user:***@proxy"), std::string::npos) << msg;
}

TEST(HostPort, SplitAndJoin) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
    bool bracketed;
    bool has_port;
    const char* fault;
  } cases[] = {
      {"h", "h", "", false, false, ""},
      {"h:80", "h", "80", false, true, ""},
      {"h:", "h", "", false, true, ""},
      {"127.0.0.1:1", "127.0.0.1", "1", false, true, ""},
      {"::1", "::1", "", false, false, ""},
      {"::1:80", "::1:80", "", false, false, ""},
      {"[::1]:443", "::1", "443", true, true, ""},
      {"[::1]", "::1", "", true, false, ""},
      {"[::1]:", "::1", "", true, true, ""},
      {"[::1]x:80", "::1", "", true, false, "invalid character after the IPv6 host"},
      {"[::1", "::1", "", true, false, "missing ']' in host"},
      {"h[::1]:80", "h[::1]:80", "", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto hp = net::SplitHostPort(c.text);
    EXPECT_EQ(hp.host, c.host);
    EXPECT_EQ(hp.port, c.port);
    EXPECT_EQ(hp.bracketed, c.bracketed);
    EXPECT_EQ(hp.has_port, c.has_port);
    EXPECT_EQ(hp.fault, c.fault);
  }
  EXPECT_EQ(net::JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(net::JoinHostPort("a.example", "443"), "a.example:443");
  EXPECT_EQ(net::JoinHostOptionalPort("::1", ""), "[::1]");
  EXPECT_EQ(net::JoinHostOptionalPort("a.example", ""), "a.example");
  EXPECT_EQ(net::JoinHostOptionalPort("::1", "80"), "[::1]:80");
}

TEST(LocalBindAddress, Table) {
  struct Case {
    const char* text;
    const char* bind;
  } cases[] = {
      {"", ""},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"0:0:0:0:0:0:0:1", "::1"},
      // Unparsable: no error, any address.
      {"localhost", ""},
      {"127.0.0.1:80", ""},
      {"300.1.1.1", ""},
      {" 127.0.0.1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(net::LocalBindAddress(c.text), c.bind);
  }
}

TEST(Deadline, EarliestAndText) {
  net::Deadline none;
  EXPECT_FALSE(none.IsSet());
  net::Deadline zero = net::Deadline::After(net::Millis(0), "connect time-out");
  EXPECT_FALSE(zero.IsSet());
  net::Deadline a = net::Deadline::After(net::Millis(200), "connect time-out");
  net::Deadline b = net::Deadline::After(net::Millis(1000), "overall time-out");
  EXPECT_STREQ(net::Earliest(a, b).name, "connect time-out");
  EXPECT_STREQ(net::Earliest(b, a).name, "connect time-out");
  EXPECT_STREQ(net::Earliest(none, b).name, "overall time-out");
  EXPECT_EQ(a.Exceeded(), "connect time-out of 200 ms exceeded");
}

TEST(Deadline, ABudgetPastTheClocksEndIsNoneAndNeverWraps) {
  using std::chrono::seconds;
  const auto now = net::SteadyClock::now();
  struct Case {
    net::Deadline d;
    bool set;
  } cases[] = {
      {net::Deadline::After(seconds(1000000000), "--timeout"), true},  // 31 years
      {net::Deadline::After(seconds(9999999999), "--timeout"), false},
      {net::Deadline::After(seconds(18446744045), "--timeout"), false},  // 2^64 ns, in seconds
      {net::Deadline::After(seconds(INT64_MAX), "--timeout"), false},
      {net::Deadline::After(net::Millis(INT64_MAX), "--timeout"), false},
      {net::Deadline::After(net::Millis(9999999999030 * 1000), "--timeout"), false},
      {net::Deadline::After(seconds(-1), "--timeout"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d.budget.count());
    EXPECT_EQ(c.d.IsSet(), c.set);
    // Never a deadline that has passed already or comes early.
    EXPECT_GE(c.d.at, now + seconds(999999999));
  }
  EXPECT_EQ(net::Deadline::After(seconds(120), "--timeout").budget, net::Millis(120000));
}

}  // namespace
