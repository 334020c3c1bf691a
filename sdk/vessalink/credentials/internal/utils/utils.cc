#include "sdk/vessalink/credentials/internal/utils/utils.h"

#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/crypto/crypto.h"
#include "platform/crypto/rsa.h"
#include "platform/sys/sys.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace vessalink::credentials::internal::utils {

namespace {

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys::Now().time_since_epoch()).count();
}

// Fixed when the library is loaded, from the real clock (the seam may not
// exist yet while statics are being made).
const int64_t kStartMillis =
    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
std::atomic<int64_t> nonce_counter{0};

std::mt19937_64& Rng() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return rng;
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// "what: the library's text", or "what" alone when it gave none.
std::string WithLibraryError(std::string_view what, const std::string& library_error) {
  if (library_error.empty()) return std::string(what);
  return std::string(what) + ": " + library_error;
}

base::Result<std::string> DefaultRsaSigner(std::string_view source, const std::string& der) {
  crypto::PrivateKeyRead read = crypto::ReadPkcs8PrivateKey(der);
  switch (read.kind) {
    case crypto::PrivateKeyRead::Kind::kNotPkcs8:
    case crypto::PrivateKeyRead::Kind::kUnknownAlgorithm:
      return base::New(WithLibraryError("parse PKCS#8 private key", read.library_error));
    case crypto::PrivateKeyRead::Kind::kOtherAlgorithm:
      return base::New("the private key is not an RSA key");
    case crypto::PrivateKeyRead::Kind::kRsa:
      break;
  }
  std::string library_error;
  std::optional<std::string> sig = crypto::RsaSha256Sign(*read.key, source, &library_error);
  if (!sig) return base::New(WithLibraryError("RSA signature failed", library_error));
  return std::move(*sig);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `*pos`.
bool Digits(std::string_view s, size_t* pos, size_t n, int* out) {
  if (*pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[*pos + i];
    if (!IsDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *pos += n;
  *out = v;
  return true;
}

bool Lit(std::string_view s, size_t* pos, char c) {
  if (*pos >= s.size() || s[*pos] != c) return false;
  ++*pos;
  return true;
}

int DaysIn(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

std::function<std::string()> osName = [] {
  struct utsname u;
  if (uname(&u) != 0) return std::string("linux");
  return text::ToLower(u.sysname);
};

std::function<bool(unsigned char*, size_t)> cryptoRandRead = [](unsigned char* buf, size_t n) {
  std::optional<std::string> bytes = crypto::RandomBytes(n);
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), buf);
  return true;
};

std::function<base::Result<std::string>(std::string_view, const std::string&)> rsaSigner = DefaultRsaSigner;

std::string GetHomePath() {
  if (osName() == "windows") return sys::Getenv("USERPROFILE");
  return sys::Getenv("HOME");
}

std::string GetUUID() {
  unsigned char ns[16];
  if (!cryptoRandRead(ns, sizeof ns)) {
    std::fputs("internal error: the cryptographic random source failed\n", stderr);
    std::abort();
  }
  static const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uniform_int_distribution<int> pick(0, 51);
  std::string data(reinterpret_cast<const char*>(ns), sizeof ns);
  for (int i = 0; i < 16; ++i) data += letters[pick(Rng())];
  std::string md = crypto::Md5(data);
  md[6] = static_cast<char>((md[6] & 0x0F) | 0x20);
  md[8] = static_cast<char>((md[8] & 0x3F) | 0x80);
  return Hex(md);
}

base::Result<std::string> Sha256WithRsa(std::string_view source, std::string_view secret) {
  ASSIGN_OR_RETURN(std::string der, text::Base64Decode(secret));
  ASSIGN_OR_RETURN(std::string sig, rsaSigner(source, der));
  return text::Base64Encode(sig);
}

std::string FormatTimeISO8601(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string GetTimeInFormatISO8601() {
  return FormatTimeISO8601(std::chrono::duration_cast<std::chrono::seconds>(sys::Now().time_since_epoch()).count());
}

base::Result<int64_t> ParseTimeISO8601(std::string_view s) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  bool ok = Digits(s, &pos, 4, &year) && Lit(s, &pos, '-') && Digits(s, &pos, 2, &month) && Lit(s, &pos, '-') &&
            Digits(s, &pos, 2, &day) && Lit(s, &pos, 'T') && Digits(s, &pos, 2, &hour) && Lit(s, &pos, ':') &&
            Digits(s, &pos, 2, &minute) && Lit(s, &pos, ':') && Digits(s, &pos, 2, &second);
  if (ok && pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && IsDigit(s[pos])) ++pos;
    ok = pos > start;
  }
  ok = ok && Lit(s, &pos, 'Z') && pos == s.size();
  // The text is not quoted: it comes from credential answers, whose values
  // stay out of messages.
  if (!ok) return base::New("parsing time: not of the form 2006-01-02T15:04:05Z");
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return base::New("parsing time: a field is out of range");
  }
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return static_cast<int64_t>(timegm(&tm));
}

namespace detail {
std::string NextNonceText() {
  int64_t counter = nonce_counter.fetch_add(1) + 1;
  std::uniform_int_distribution<int64_t> r63(0, INT64_MAX);
  std::string text = std::to_string(kStartMillis) + "-" + std::to_string(static_cast<long long>(gettid())) + "-" +
                     std::to_string(NowMillis()) + "-" + std::to_string(counter) + "-" +
                     std::to_string(r63(Rng()));
  return text;
}
}  // namespace detail

std::string GetNonce() { return Hex(crypto::Md5(detail::NextNonceText())); }

}  // namespace vessalink::credentials::internal::utils
