// Digests and keyed signatures of the three ZMX3 algorithms, over OpenSSL.
//
// SHA-256 and MD5, which every request needs, use OpenSSL's direct digest
// functions: the EVP layer initialises the library's providers and reads its
// configuration on first use, which costs a short run about a millisecond.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::utils {
namespace {

constexpr std::string_view kHmacSha256 = "ZMX3-HMAC-SHA256";
constexpr std::string_view kHmacSm3 = "ZMX3-HMAC-SM3";
constexpr std::string_view kRsaSha256 = "ZMX3-RSA-SHA256";

// Fetched once: an implicit fetch on every digest is most of the cost of
// signing a request.
const EVP_MD* Sha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}
const EVP_MD* Sm3() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
  return md;
}

std::string Digest(const EVP_MD* md, std::string_view a, std::string_view b = {}) {
  if (md == nullptr) return {};
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 || EVP_DigestUpdate(ctx.get(), a.data(), a.size()) != 1 ||
      EVP_DigestUpdate(ctx.get(), b.data(), b.size()) != 1 || EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string DirectSha256(std::string_view a, std::string_view b = {}) {
  SHA256_CTX ctx;
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256_Init(&ctx);
  SHA256_Update(&ctx, a.data(), a.size());
  SHA256_Update(&ctx, b.data(), b.size());
  SHA256_Final(out, &ctx);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// HMAC (RFC 2104) over a digest with a 64-byte block, as SHA-256 and SM3 both
// have; `direct_sha256` takes SHA-256 through the direct functions.
std::string Hmac(const EVP_MD* md, bool direct_sha256, std::string_view key, std::string_view text) {
  if (md == nullptr && !direct_sha256) return {};
  auto digest = [&](std::string_view a, std::string_view b) {
    return direct_sha256 ? DirectSha256(a, b) : Digest(md, a, b);
  };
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

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The oldest queued OpenSSL error as text, clearing the queue.
std::string OpensslError(const char* fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

}  // namespace

struct PrivateKey {
  Pkey pkey;
};

// The key text as a PEM block labelled as an RSA private key (added around
// a bare key), whose bytes are read as PKCS#8 whatever the label says.
base::Result<std::shared_ptr<PrivateKey>> parsePrivateKey(const std::string& text) {
  constexpr std::string_view kBegin = "-----BEGIN RSA PRIVATE KEY-----";
  constexpr std::string_view kEnd = "-----END RSA PRIVATE KEY-----";
  std::string key = text;
  if (!key.starts_with(std::string(kBegin) + "\n")) key = std::string(kBegin) + "\n" + key;
  if (!key.ends_with("\n" + std::string(kEnd))) key = key + "\n" + std::string(kEnd);

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())), BIO_free);
  if (!bio) return base::New("PrivateKey is invalid");
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return base::New("PrivateKey is invalid");
  }
  const unsigned char* p = data;
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, len);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  if (info == nullptr) return base::New(OpensslError("asn1: structure error"));
  Pkey pkey(EVP_PKCS82PKEY(info));
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!pkey) return base::New(OpensslError("x509: unknown private key algorithm"));
  if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_RSA) return std::shared_ptr<PrivateKey>();
  auto out = std::make_shared<PrivateKey>();
  out->pkey = std::move(pkey);
  return out;
}

namespace {

// RSASSA-PKCS1-v1_5 over SHA-256; every failure gives an empty signature.
std::string RsaSign(std::string_view data, const std::string& key) {
  auto parsed = parsePrivateKey(key);
  if (!parsed.ok() || !*parsed) return {};
  EVP_PKEY* pkey = (*parsed)->pkey.get();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, Sha256(), nullptr, pkey) != 1) return {};
  size_t len = 0;
  auto in = reinterpret_cast<const unsigned char*>(data.data());
  if (EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) != 1) return {};
  std::string out(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in, data.size()) != 1) return {};
  out.resize(len);
  return out;
}

}  // namespace

std::string Hash(std::string_view bytes, const std::string& algorithm) {
  if (algorithm == kHmacSha256 || algorithm == kRsaSha256) return DirectSha256(bytes);
  if (algorithm == kHmacSm3) return Digest(Sm3(), bytes);
  return {};
}

std::string SignatureMethod(const std::string& secret, const std::string& text, const std::string& algorithm) {
  if (algorithm == kHmacSha256) return Hmac(nullptr, true, secret, text);
  if (algorithm == kHmacSm3) return Hmac(Sm3(), false, secret, text);
  if (algorithm == kRsaSha256) return RsaSign(text, secret);
  return {};
}

std::string shaHmac1(const std::string& data, const std::string& key) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out, &len) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string Md5(std::string_view bytes) {
  unsigned char out[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

}  // namespace morvane::utils
