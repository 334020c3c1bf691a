// HMAC-SHA256 and HMAC-SM3 are written here over the digests of digest.cc,
// so that SHA-256 keeps to the direct functions and the library is not
// initialised for the one HMAC every request signs with; HMAC-SHA1, for the
// older signatures and the role provider, is the library's own.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/crypto/crypto.h"
#include "platform/crypto/internal.h"

namespace crypto {
namespace {

// RFC 2104 over a digest with a 64-byte block, as SHA-256 and SM3 both have.
template <class Digest>
std::string hmacOf(Digest digest, std::string_view key, std::string_view text) {
  constexpr size_t kBlock = 64;
  std::string k(key);
  if (k.size() > kBlock) k = digest(k, {});
  k.resize(kBlock, '\0');
  std::string ipad(k), opad(k);
  for (size_t i = 0; i < kBlock; ++i) {
    ipad[i] = static_cast<char>(ipad[i] ^ 0x36);
    opad[i] = static_cast<char>(opad[i] ^ 0x5c);
  }
  std::string inner = digest(ipad, text);
  if (inner.empty()) return {};
  return digest(opad, inner);
}

}  // namespace

std::string HmacSha256(std::string_view key, std::string_view data) { return hmacOf(internal::Sha256Of, key, data); }

std::string HmacSm3(std::string_view key, std::string_view data) { return hmacOf(internal::Sm3Of, key, data); }

std::string HmacSha1(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // An empty view may hold no pointer; the empty key still signs.
  static const unsigned char kEmpty = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kEmpty) : key.data();
  if (HMAC(EVP_sha1(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &len) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace crypto
