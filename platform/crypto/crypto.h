// Digests, HMACs and random bytes. Every digest and HMAC gives its raw bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace crypto {

// SHA-256 (32 bytes). Through OpenSSL's direct digest functions: the EVP
// layer initialises the library's providers and reads its configuration on
// first use, which costs a short run about a millisecond, and every signed
// request hashes its body and its canonical request.
std::string Sha256(std::string_view data);
// SHA-1 (20 bytes), "" when the library fails.
std::string Sha1(std::string_view data);
// MD5 (16 bytes), through the direct function as SHA-256 is.
std::string Md5(std::string_view data);
// SM3 (32 bytes), "" when the library has no SM3.
std::string Sm3(std::string_view data);

// HMAC (RFC 2104) keyed with `key`. Any key, the empty one too, signs.
std::string HmacSha256(std::string_view key, std::string_view data);
// "" when the library fails.
std::string HmacSha1(std::string_view key, std::string_view data);
// "" when the library has no SM3.
std::string HmacSm3(std::string_view key, std::string_view data);

// `n` bytes from the library's cryptographically secure generator; nothing
// when it cannot give them.
std::optional<std::string> RandomBytes(size_t n);

}  // namespace crypto
