// The three ZMX3 algorithms by name, and the RSA key text the API client
// accepts; the digests and signatures themselves are platform/crypto's.
#include <memory>
#include <string>

#include "platform/crypto/crypto.h"
#include "platform/crypto/rsa.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::utils {
namespace {

constexpr std::string_view kHmacSha256 = "ZMX3-HMAC-SHA256";
constexpr std::string_view kHmacSm3 = "ZMX3-HMAC-SM3";
constexpr std::string_view kRsaSha256 = "ZMX3-RSA-SHA256";

}  // namespace

struct PrivateKey {
  std::shared_ptr<const crypto::RsaPrivateKey> key;
};

// The key text as a PEM block labelled as an RSA private key (added around
// a bare key), whose bytes are read as PKCS#8 whatever the label says.
base::Result<std::shared_ptr<PrivateKey>> parsePrivateKey(const std::string& text) {
  constexpr std::string_view kBegin = "-----BEGIN RSA PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END RSA PRIVATE KEY-----";
  std::string key = text;
  if (!key.starts_with(std::string(kBegin) + "\n")) key = std::string(kBegin) + "\n" + key;
  if (!key.ends_with("\n" + std::string(kEnd))) key = key + "\n" + std::string(kEnd);

  std::optional<std::string> der = crypto::PemBlockBytes(key);
  if (!der) return base::New("PrivateKey is invalid");
  crypto::PrivateKeyRead read = crypto::ReadPkcs8PrivateKey(*der);
  // The library's own text where it gave one, else the parser's wording.
  auto failure = [&](const char* fallback) {
    return base::New(read.library_error.empty() ? std::string(fallback) : read.library_error);
  };
  switch (read.kind) {
    case crypto::PrivateKeyRead::Kind::kNotPkcs8:
      return failure("asn1: structure error");
    case crypto::PrivateKeyRead::Kind::kUnknownAlgorithm:
      return failure("x509: unknown private key algorithm");
    case crypto::PrivateKeyRead::Kind::kOtherAlgorithm:
      return std::shared_ptr<PrivateKey>();
    case crypto::PrivateKeyRead::Kind::kRsa:
      break;
  }
  auto out = std::make_shared<PrivateKey>();
  out->key = std::move(read.key);
  return out;
}

namespace {

// Every failure gives an empty signature.
std::string rsaSign(std::string_view data, const std::string& key) {
  auto parsed = parsePrivateKey(key);
  if (!parsed.ok() || !*parsed) return {};
  return crypto::RsaSha256Sign(*(*parsed)->key, data).value_or("");
}

}  // namespace

std::string Hash(std::string_view bytes, const std::string& algorithm) {
  if (algorithm == kHmacSha256 || algorithm == kRsaSha256) return crypto::Sha256(bytes);
  if (algorithm == kHmacSm3) return crypto::Sm3(bytes);
  return {};
}

std::string SignatureMethod(const std::string& secret, const std::string& text, const std::string& algorithm) {
  if (algorithm == kHmacSha256) return crypto::HmacSha256(secret, text);
  if (algorithm == kHmacSm3) return crypto::HmacSm3(secret, text);
  if (algorithm == kRsaSha256) return rsaSign(text, secret);
  return {};
}

}  // namespace morvane::utils
