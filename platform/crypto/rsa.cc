/*
 * Turns PKCS#8 DER into a shared RSA key, unwraps PEM text to bytes, and signs through OpenSSL's
 * EVP layer. For PEM input, the bytes from PemBlockBytes go to ReadPkcs8PrivateKey, and the key it
 * returns goes to RsaSha256Sign. When a library call fails, the thread's error queue is emptied,
 * so a later failure does not report a stale error.
 */
#include "platform/crypto/rsa.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/crypto/internal.h"

namespace crypto {

// Sole owner of the EVP_PKEY; copying is deleted because two owners would free it twice.
class RsaPrivateKey {
 public:
  explicit RsaPrivateKey(EVP_PKEY* pkey) : pkey_(pkey) {}
  ~RsaPrivateKey() { EVP_PKEY_free(pkey_); }
  RsaPrivateKey(const RsaPrivateKey&) = delete;
  RsaPrivateKey& operator=(const RsaPrivateKey&) = delete;

  EVP_PKEY* get() const { return pkey_; }

 private:
  EVP_PKEY* pkey_;
};

namespace {

// Fetched once, as the digests are: an implicit fetch costs more than a
// signature's hashing.
const EVP_MD* fetchedSha256() {
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

}  // namespace

PrivateKeyRead ReadPkcs8PrivateKey(std::string_view der) {
  PrivateKeyRead out;
  // The decoder advances the pointer it is given, hence a local one.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())), &PKCS8_PRIV_KEY_INFO_free);
  if (!info) {
    out.kind = PrivateKeyRead::Kind::kNotPkcs8;
    out.library_error = internal::TakeLibraryError();
    return out;
  }
  EVP_PKEY* pkey = EVP_PKCS82PKEY(info.get());
  if (pkey == nullptr) {
    out.kind = PrivateKeyRead::Kind::kUnknownAlgorithm;
    out.library_error = internal::TakeLibraryError();
    return out;
  }
  // Takes ownership before the algorithm check, so a key of another kind is freed on that return.
  auto key = std::make_shared<const RsaPrivateKey>(pkey);
  if (EVP_PKEY_get_base_id(pkey) != EVP_PKEY_RSA) {
    out.kind = PrivateKeyRead::Kind::kOtherAlgorithm;
    return out;
  }
  out.kind = PrivateKeyRead::Kind::kRsa;
  out.key = std::move(key);
  return out;
}

std::optional<std::string> PemBlockBytes(std::string_view text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  if (!bio) {
    ERR_clear_error();
    return std::nullopt;
  }
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string out(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  // PEM_read_bio allocated all three buffers, so they are released once the bytes are copied.
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return out;
}

std::optional<std::string> RsaSha256Sign(const RsaPrivateKey& key, std::string_view data, std::string* library_error) {
  auto fail = [&]() -> std::optional<std::string> {
    // Taken even when the caller wants no text, so that the queue is emptied either way.
    std::string text = internal::TakeLibraryError();
    if (library_error != nullptr) *library_error = std::move(text);
    return std::nullopt;
  };
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, fetchedSha256(), nullptr, key.get()) != 1) return fail();
  size_t len = 0;
  auto in = reinterpret_cast<const unsigned char*>(data.data());
  // Without a buffer the call only reports the room needed, 256 bytes for a 2048-bit key; the
  // second call signs and sets the final length.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) != 1) return fail();
  std::string out(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len, in, data.size()) != 1) {
    return fail();
  }
  out.resize(len);
  return out;
}

}  // namespace crypto
