/*
 * Supplies identifiers, nonces, RSA signatures and UTC time stamps on top of the platform's
 * crypto, clock and text helpers. The three std::function variables are looked up at each call, so
 * a replacement takes effect with the next call. They have no lock, so they may be replaced only
 * while no other thread is using them. The nonce counter is shared by the whole process, whereas
 * the random engine belongs to one thread.
 */
#include "sdk/vessalink/credentials/internal/utils/utils.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "platform/crypto/crypto.h"
#include "platform/crypto/rsa.h"
#include "platform/sys/rfc3339.h"
#include "platform/sys/sys.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace vessalink::credentials::internal::utils {

namespace {

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(sys::Now().time_since_epoch()).count();
}

// Fixed at the process's first nonce, from the real clock (a test's fake
// clock must not reach it). Not read while statics are made: a run that signs
// nothing then never maps the clock's pages.
int64_t startMillis() {
  // A function-local static is initialised once even when several threads arrive together, so
  // every nonce of the process carries the same start value.
  static const int64_t start =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return start;
}
std::atomic<int64_t> nonce_counter{0};

// On the heap: as thread-local storage its 2.5 KB would be zeroed, a page
// or two, at the start of every run and every thread.
std::mt19937_64& randomEngine() {
  // One engine per thread lets callers draw numbers without a lock; it is seeded at the thread's
  // first draw.
  thread_local std::unique_ptr<std::mt19937_64> rng;
  if (!rng) rng = std::make_unique<std::mt19937_64>(std::random_device{}());
  return *rng;
}

// "what: the library's text", or "what" alone when it gave none.
std::string withLibraryError(std::string_view what, const std::string& library_error) {
  if (library_error.empty()) return std::string(what);
  return std::string(what) + ": " + library_error;
}

base::Result<std::string> defaultRsaSigner(std::string_view source, const std::string& der) {
  crypto::PrivateKeyRead read = crypto::ReadPkcs8PrivateKey(der);
  switch (read.kind) {
    case crypto::PrivateKeyRead::Kind::kNotPkcs8:
    case crypto::PrivateKeyRead::Kind::kUnknownAlgorithm:
      return base::New(withLibraryError("parse PKCS#8 private key", read.library_error));
    case crypto::PrivateKeyRead::Kind::kOtherAlgorithm:
      return base::New("the private key is not an RSA key");
    case crypto::PrivateKeyRead::Kind::kRsa:
      break;
  }
  std::string library_error;
  std::optional<std::string> sig = crypto::RsaSha256Sign(*read.key, source, &library_error);
  if (!sig) return base::New(withLibraryError("RSA signature failed", library_error));
  return std::move(*sig);
}

}  // namespace

std::function<std::string()> osName = [] {
  struct utsname u;
  if (uname(&u) != 0) return std::string("linux");
  // The kernel reports names such as "Linux"; lower case is what GetHomePath compares against.
  return text::ToLower(u.sysname);
};

// On failure the caller's buffer is left untouched, so its content must not be used.
std::function<bool(unsigned char*, size_t)> cryptoRandRead = [](unsigned char* buf, size_t n) {
  std::optional<std::string> bytes = crypto::RandomBytes(n);
  if (!bytes) return false;
  std::copy(bytes->begin(), bytes->end(), buf);
  return true;
};

std::function<base::Result<std::string>(std::string_view, const std::string&)> rsaSigner = defaultRsaSigner;

std::string GetHomePath() {
  if (osName() == "windows") return sys::Getenv("USERPROFILE");
  return sys::Getenv("HOME");
}

std::string GetUUID() {
  unsigned char ns[16];
  // Without random bytes ns would be uninitialised, so the process stops here instead of handing
  // out an identifier built from it.
  if (!cryptoRandRead(ns, sizeof ns)) {
    std::fputs("internal error: the cryptographic random source failed\n", stderr);
    std::abort();
  }
  static const char* letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uniform_int_distribution<int> pick(0, 51);
  std::string data(reinterpret_cast<const char*>(ns), sizeof ns);
  // Sixteen letters follow the sixteen random bytes, so 32 bytes are hashed. The range 0 to 51
  // matches the 52 letters; both must change together.
  for (int i = 0; i < 16; ++i) data += letters[pick(randomEngine())];
  std::string md = crypto::Md5(data);
  // Sets the high four bits of byte 6 to 2 and the top two bits of byte 8 to binary 10, keeping
  // the rest: 0xAB in byte 6 becomes 0x2B, and 0xFF in byte 8 becomes 0xBF.
  md[6] = static_cast<char>((md[6] & 0x0F) | 0x20);
  md[8] = static_cast<char>((md[8] & 0x3F) | 0x80);
  return text::HexEncode(md);
}

base::Result<std::string> Sha256WithRsa(std::string_view source, std::string_view secret) {
  // The signer expects DER bytes, so the Base64 layer comes off first; a failed decode returns
  // before any signing.
  ASSIGN_OR_RETURN(std::string der, text::Base64Decode(secret));
  ASSIGN_OR_RETURN(std::string sig, rsaSigner(source, der));
  return text::Base64Encode(sig);
}

std::string FormatTimeISO8601(int64_t unix_seconds) {
  return sys::FormatRFC3339(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
}

std::string GetTimeInFormatISO8601() { return sys::FormatRFC3339(sys::Now()); }

base::Result<int64_t> ParseTimeISO8601(std::string_view s) {
  sys::Stamp stamp = sys::ReadRFC3339(s, /*utc_only=*/true);
  // The text is not quoted: it comes from credential answers, whose values
  // stay out of messages.
  if (stamp.fault == sys::StampFault::kForm) return base::New("parsing time: not of the form 2006-01-02T15:04:05Z");
  if (stamp.fault == sys::StampFault::kRange) return base::New("parsing time: a field is out of range");
  return static_cast<int64_t>(stamp.seconds.time_since_epoch().count());
}

namespace detail {
std::string NextNonceText() {
  // fetch_add hands each caller a different old value, so two nonces made in the same millisecond
  // still hash different texts.
  int64_t counter = nonce_counter.fetch_add(1) + 1;
  std::uniform_int_distribution<int64_t> r63(0, INT64_MAX);
  std::string text = std::to_string(startMillis()) + "-" + std::to_string(static_cast<long long>(gettid())) + "-" +
                     std::to_string(nowMillis()) + "-" + std::to_string(counter) + "-" +
                     std::to_string(r63(randomEngine()));
  return text;
}
}  // namespace detail

std::string GetNonce() { return text::HexEncode(crypto::Md5(detail::NextNonceText())); }

std::string ParseMessageWithoutInput(const std::string& msg) {
  static constexpr std::string_view kInvalid = "invalid character '";
  if (msg.rfind(kInvalid, 0) != 0) return msg;
  // Index of the opening quote, the last character of the prefix: 18. For 'x' the search starts at
  // 20, past the quoted character, and finds the closing quote there. For '\'' the close is fixed
  // at 21, since a search would stop at the escaped quote.
  size_t open = kInvalid.size() - 1;
  // The character as the reader quotes it: 'c', '\'' or '\xhh'.
  size_t close = msg.compare(open, 4, "'\\''") == 0 ? open + 3 : msg.find('\'', open + 2);
  // With no closing quote the end of the quoted input is unknown, so everything after the prefix
  // is dropped.
  if (close == std::string::npos) return "invalid character";
  return "invalid character" + msg.substr(close + 1);
}

}  // namespace vessalink::credentials::internal::utils
