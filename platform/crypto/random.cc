/*
 * Fills a string of the requested length from RAND_bytes; a result other than 1 yields nothing.
 */
#include <openssl/rand.h>

#include "platform/crypto/crypto.h"

namespace crypto {

std::optional<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) return std::nullopt;
  return out;
}

}  // namespace crypto
