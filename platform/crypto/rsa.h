// RSA private keys and RSASSA-PKCS1-v1_5 signatures over SHA-256.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace crypto {

// An RSA private key ready to sign, opaque outside this package.
class RsaPrivateKey;

// What reading a PKCS#8 private key found. The callers word the failures
// their own way, so the outcome says which step failed and what OpenSSL said.
struct PrivateKeyRead {
  enum class Kind {
    kRsa,               // an RSA key: `key` holds it
    kOtherAlgorithm,    // a valid key of another kind (EC, Ed25519, ...)
    kNotPkcs8,          // the bytes are no PKCS#8 structure
    kUnknownAlgorithm,  // the structure holds a key the library cannot use
  };
  Kind kind = Kind::kNotPkcs8;
  std::shared_ptr<const RsaPrivateKey> key;
  // With kNotPkcs8 and kUnknownAlgorithm: the text of the first error OpenSSL
  // queued, "" when it queued none.
  std::string library_error;
};

// `der`: the DER bytes of a PKCS#8 PrivateKeyInfo.
PrivateKeyRead ReadPkcs8PrivateKey(std::string_view der);

// The decoded bytes of the first PEM block of `text`, whatever its label
// says; nothing when there is no readable block.
std::optional<std::string> PemBlockBytes(std::string_view text);

// The signature of `data`, as long as the key's modulus. PKCS#1 v1.5 is
// deterministic: one key and one text always give the same bytes. Nothing
// on failure, with the text of OpenSSL's first queued error (or "") in
// `library_error` when it is given.
std::optional<std::string> RsaSha256Sign(const RsaPrivateKey& key, std::string_view data,
                                         std::string* library_error = nullptr);

}  // namespace crypto
