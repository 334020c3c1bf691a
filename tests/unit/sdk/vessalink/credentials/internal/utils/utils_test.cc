// The credential utilities: the key-pair signature, time stamps, ids and
// nonces, the home directory and the staleness rule.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/internal/utils/session.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "tests/support/env.h"
#include "tests/support/files.h"

namespace {

namespace u = vessalink::credentials::internal::utils;

// Runs the test body under a zone far from UTC, so that any use of local
// time shows as an hour offset.
class TokyoTz {
 public:
  TokyoTz() {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    // The text is copied because setenv may change or free the storage that getenv's pointer
    // refers to.
    if (had_) old_ = old;
    setenv("TZ", "Asia/Tokyo", 1);
    // The C library takes up a new TZ for certain only after tzset; localtime_r, for one, need not
    // look at the variable again.
    tzset();
  }
  ~TokyoTz() {
    // A variable that was unset must end unset: an empty TZ would mean UTC, not the system's own
    // zone.
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Pins the time that sys reports for as long as the object lives, so expiry and formatting checks
// can use exact seconds. The destructor installs nullptr and not an earlier hook, so two clocks
// with overlapping lifetimes do not nest.
class FakeClock {
 public:
  explicit FakeClock(int64_t unix_seconds) {
    sys::SetNowForTest([unix_seconds] { return sys::TimePoint(std::chrono::seconds(unix_seconds)); });
  }
  ~FakeClock() { sys::SetNowForTest(nullptr); }
};

// Runs a shell command, true on exit status 0.
bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Returns the key text between the BEGIN and END lines of a PEM file, the form in which
// Sha256WithRsa is given its key.
std::string ReadBase64Body(const std::string& pem_path) {
  std::string pem = testsupport::Slurp(pem_path), body;
  size_t pos = 0;
  while (pos < pem.size()) {
    size_t nl = pem.find('\n', pos);
    // A last line without a line break runs to the end of the text; pos then becomes size + 1 and
    // the loop stops.
    if (nl == std::string::npos) nl = pem.size();
    std::string line = pem.substr(pos, nl - pos);
    if (line.rfind("-----", 0) != 0) body += line + "\n";  // line breaks kept on purpose
    pos = nl + 1;
  }
  return body;
}

// Signs with the code under test and verifies with the openssl tool, so a mistake in digest or
// padding cannot cancel itself out as it could in a round trip through the same code.
TEST(CredUtilsSign, Sha256WithRsa) {
  testsupport::TempDir dir;
  const std::string key = dir.Sub("key.pem"), pub = dir.Sub("pub.pem");
  // genpkey writes the key as PKCS#8, the form the signer accepts; the PKCS#1 form refused further
  // down is derived from this same key.
  ASSERT_TRUE(Shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key));
  ASSERT_TRUE(Shell("openssl pkey -in " + key + " -pubout -out " + pub));
  const std::string secret = ReadBase64Body(key);
  // Guards the premise of the next step: the key really contains line breaks, so a successful
  // signature shows that they are tolerated.
  ASSERT_NE(secret.find('\n'), std::string::npos);

  const std::string source = "POST&%2F&AccessKeyId%3Dak";
  auto sig = u::Sha256WithRsa(source, secret);
  ASSERT_TRUE(sig.ok()) << base::Msg(sig.error());
  // A 2048-bit key gives a 256-byte signature; Base64 turns each started group of 3 bytes into 4
  // characters, so 86 groups make 344.
  EXPECT_EQ(sig->size(), 344u);  // 256 bytes in Base64
  testsupport::Spit(dir.Sub("data"), source);
  testsupport::Spit(dir.Sub("sig.b64"), *sig + "\n");
  ASSERT_TRUE(Shell("openssl base64 -d -A -in " + dir.Sub("sig.b64") + " -out " + dir.Sub("sig")));
  EXPECT_TRUE(Shell("openssl dgst -sha256 -verify " + pub + " -signature " + dir.Sub("sig") + " " + dir.Sub("data")));
  // The same signature over other data, here the public key file, has to fail; this shows that the
  // openssl check can tell a wrong signature from a right one.
  EXPECT_FALSE(Shell("openssl dgst -sha256 -verify " + pub + " -signature " + dir.Sub("sig") + " " + pub));

  // Keys that must be refused: an EC key, a PKCS#1 RSA key, no key, no Base64.
  const std::string ec = dir.Sub("ec.pem"), pkcs1 = dir.Sub("pkcs1.pem");
  ASSERT_TRUE(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + ec));
  ASSERT_TRUE(Shell("openssl rsa -in " + key + " -traditional -out " + pkcs1));
  // "AAAA" is valid Base64 for three zero bytes, so it gets past decoding and has to be refused as
  // a key, while "not base64!" already breaks the decoding.
  for (const std::string& bad :
       {ReadBase64Body(ec), ReadBase64Body(pkcs1), std::string("AAAA"), std::string("not base64!"), std::string("")}) {
    auto r = u::Sha256WithRsa(source, bad);
    EXPECT_FALSE(r.ok()) << bad.substr(0, 40);
  }
  EXPECT_NE(base::Msg(u::Sha256WithRsa(source, ReadBase64Body(ec)).error()).find("not an RSA key"), std::string::npos);
}

// Tokyo is nine hours ahead of UTC, so a parser that used local time would be off by 32400 seconds
// in the accepted rows.
TEST(CredUtilsTime, ParseTableUnderForeignZone) {
  TokyoTz tz;
  struct Case {
    const char* text;
    bool ok;
    int64_t want;
  };
  // Fractions are cut and not rounded: .999999999 still gives second 1741064767. February 29
  // passes in 2024 but not in 2023, a leap second (:60) is refused, and a numeric offset is
  // refused even where it is well formed.
  const std::vector<Case> cases = {
      {"2025-03-04T05:06:07Z", true, 1741064767},
      {"1970-01-01T00:00:00Z", true, 0},
      {"2025-03-04T05:06:07.123Z", true, 1741064767},
      {"2025-03-04T05:06:07.999999999Z", true, 1741064767},
      {"2024-02-29T23:59:59Z", true, 1709251199},
      {"2023-02-29T00:00:00Z", false, 0},
      {"2025-13-01T00:00:00Z", false, 0},
      {"2025-00-01T00:00:00Z", false, 0},
      {"2025-04-31T00:00:00Z", false, 0},
      {"2025-03-04T24:00:00Z", false, 0},
      {"2025-03-04T05:60:00Z", false, 0},
      {"2025-03-04T05:06:60Z", false, 0},
      {"2025-03-04T05:06:07", false, 0},
      {"2025-03-04T05:06:07+09:00", false, 0},
      {"2025-03-04T05:06:07.Z", false, 0},
      {"2025-03-04T05:06:07Zx", false, 0},
      {"2025-03-04 05:06:07Z", false, 0},
      {"2025-3-4T05:06:07Z", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    auto r = u::ParseTimeISO8601(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    // A wrong ok() is already reported above; the value is read only when there is one and the row
    // expects one.
    if (r.ok() && c.ok) {
      EXPECT_EQ(*r, c.want) << c.text;
    }
  }
}

TEST(CredUtilsTime, FormatUnderForeignZone) {
  TokyoTz tz;
  EXPECT_EQ(u::FormatTimeISO8601(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(u::FormatTimeISO8601(1741064767), "2025-03-04T05:06:07Z");
  // The last second of the leap day in UTC is already March 1 in Tokyo, so local time would show
  // in the date as well as in the hour.
  FakeClock clock(1709251199);
  EXPECT_EQ(u::GetTimeInFormatISO8601(), "2024-02-29T23:59:59Z");
  EXPECT_EQ(*u::ParseTimeISO8601(u::GetTimeInFormatISO8601()), 1709251199);
}

// Credentials count as stale once 180 seconds or less remain: now + 181 is still fresh, now + 180
// is not.
TEST(CredUtilsSession, StalenessBoundary) {
  const int64_t now = 1741064767;
  FakeClock clock(now);
  EXPECT_FALSE(u::needUpdateCredential(now + 181));
  EXPECT_TRUE(u::needUpdateCredential(now + 180));
  EXPECT_TRUE(u::needUpdateCredential(now - 5));
  EXPECT_TRUE(u::needUpdateCredential(0));
  EXPECT_FALSE(u::needUpdateCredential(now + 3600));

  // The same boundary again, this time with the expiry stored as text, so formatting and parsing
  // must not lose a second between them.
  u::sessionCredentials s{"ak", "sk", "tok", u::FormatTimeISO8601(now + 181)};
  EXPECT_FALSE(u::needUpdateCredential(u::ExpirationOf(s)));
  s.Expiration = u::FormatTimeISO8601(now + 180);
  EXPECT_TRUE(u::needUpdateCredential(u::ExpirationOf(s)));
  // Empty or unreadable expiry text becomes 0, which the check above treats as stale, so such
  // credentials get renewed rather than used forever.
  s.Expiration = "";
  EXPECT_EQ(u::ExpirationOf(s), 0);
  s.Expiration = "tomorrow";
  EXPECT_EQ(u::ExpirationOf(s), 0);
}

// The id is a UUID without its dashes: index 12 holds the version digit, and index 16 the variant,
// whose top two bits 10 allow only 8, 9, a or b.
TEST(CredUtilsIds, UuidShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = u::GetUUID();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_EQ(id[12], '2') << id;
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// EXPECT_DEATH runs the block in a child process, so the failing random source installed there
// does not reach the other tests.
TEST(CredUtilsIds, UuidRandomSourceFailureEndsTheRun) {
  EXPECT_DEATH(
      {
        u::cryptoRandRead = [](unsigned char*, size_t) { return false; };
        u::GetUUID();
      },
      "internal error");
}

// Splits at each dash and keeps empty fields, so a fixed index always names the same part. After
// the last dash, npos - pos exceeds what is left and substr takes the remainder; text without a
// dash gives one field.
std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t dash = text.find('-', pos);
    out.push_back(text.substr(pos, dash - pos));
    if (dash == std::string::npos) break;
    pos = dash + 1;
  }
  return out;
}

// The only test here that draws nonces, so the process's first one is seen.
TEST(CredUtilsIds, NonceCounterAndShape) {
  FakeClock clock(1741064767);  // every call in the same millisecond
  std::vector<std::string> a = Fields(u::detail::NextNonceText());
  std::vector<std::string> b = Fields(u::detail::NextNonceText());
  ASSERT_EQ(a.size(), 5u);
  ASSERT_EQ(b.size(), 5u);
  // The counter starts at 1 in a new process and grows by one per call, even though clock and
  // thread stay the same.
  EXPECT_EQ(a[3], "1");
  EXPECT_EQ(b[3], "2");
  EXPECT_EQ(a[1], std::to_string(gettid()));
  // The time field is in milliseconds: 1741064767 seconds times 1000.
  EXPECT_EQ(a[2], "1741064767000");
  EXPECT_EQ(a[0], b[0]);

  // Clock and thread are the same for both calls, so neither of them can be what makes the two
  // nonces differ.
  std::string n1 = u::GetNonce(), n2 = u::GetNonce();
  EXPECT_NE(n1, n2);
  EXPECT_EQ(n1.size(), 32u);
  EXPECT_EQ(n1.find_first_not_of("0123456789abcdef"), std::string::npos);

  // Concurrent callers never share a counter value.
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can append to its own inner
  // vector without a lock.
  std::vector<std::vector<std::string>> got(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&got, t] {
      for (int i = 0; i < 250; ++i) got[t].push_back(Fields(u::detail::NextNonceText())[3]);
    });
  }
  for (auto& th : threads) th.join();
  // The set drops duplicates: 4 threads times 250 draws leave 1000 entries only if no counter
  // value was handed out twice.
  std::set<std::string> counters;
  for (const auto& g : got) counters.insert(g.begin(), g.end());
  EXPECT_EQ(counters.size(), 1000u);
}

TEST(CredUtilsHome, HomeVariableOnly) {
  testsupport::ScopedTestEnv env;
  env.Set("HOME", "/some/where");
  EXPECT_EQ(u::GetHomePath(), "/some/where");
  env.Set("HOME", "");
  EXPECT_EQ(u::GetHomePath(), "");  // never the password database
  env.Set("HOME", std::nullopt);
  EXPECT_EQ(u::GetHomePath(), "");

  // osName is a replaceable hook shared by the whole process. The checks before it is restored use
  // EXPECT, which does not leave the test early, so later tests get the real one back.
  auto saved = u::osName;
  u::osName = [] { return std::string("windows"); };
  env.Set("USERPROFILE", "C:\\Users\\x");
  env.Set("HOME", "/ignored");
  EXPECT_EQ(u::GetHomePath(), "C:\\Users\\x");
  u::osName = saved;
  env.Set("USERPROFILE", std::nullopt);
}

}  // namespace
