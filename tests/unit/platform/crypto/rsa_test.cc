// What reading a PKCS#8 key tells its callers: the API client and the
// key-pair credential word each failure differently, so the kinds must not
// blur. The signatures themselves are checked against known values and the
// openssl tool in those callers' tests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/rsa.h"
#include "platform/text/base64.h"

namespace {

using Kind = crypto::PrivateKeyRead::Kind;

// Base64 of the DER form with no PEM header lines; the adjacent literals join into one string
// without breaks. The signature test relies on the size of this key, so a longer one would change
// the expected length there.
constexpr const char* kRsaPkcs8 =
    "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBAK40JGsCqgflqKXl"
    "1LYLNyMvFoiET8FB88U7T7yZ1d/bODKu9pyde/OM+VyvGcWfzKvkh0l2FrvSKHSj"
    "IyjmO3xjpqPDnggt6BkpiGf6wqVZoRRkRi27P6ArVhu8wPO+qYL9jL8jfCevZ2uG"
    "W1kaq90Gif1gK00QpoM5P5YbTO+fAgMBAAECgYEAhQWT+ZLjO3yHN4c00n3l8Jv4"
    "XO6L6ErwVl9gF+hwhKvlUe6Aqj8nc2bm03tx9pJ7u5aaJ+JgobNs6QPZyVVlfefj"
    "UJpIdbnOL8wQGcDJqoAEP+5Bunh2JV2aiXrVtFGlny3R8JewphkP55TpNzjr9YXW"
    "+K6CL3HVXIdEfN3OXGECQQDb25ckOYisBX4a07jE2cLIstnZy9ncXqKPdkGSXMt/"
    "SdKaxl1sF1aL5OBVMP0zDNb0jBa2o3kHS/JKSqSK+0BDAkEAytdDOj5WHyLT46y8"
    "YjFDQsrpWvohJ5PB++Hxq14LHO0jd4nCzNojChDAU+Ko1LfvFQ7+jeRopuL0JoGE"
    "TjCbdQJAV2/tnCqFgGRu0pyBT0iLfuYiXcwEyO+aFxQg3+SnyefCKmvZm7NsaBaO"
    "YVMqX7MrifZs0hYRfCVoJsOozN0/oQJANcFGd7D9cdLxBG1Kn1se0BymKw4Oq0Zl"
    "KjN+sEOD/m5577v6e/9zOb+muJRg2b7FBXerzj6x3UhYG7xHK9GF4QJATpDN87UF"
    "/Vg2rnQAoDsWwdf7UDoJwGYTODbl5rX4GKQxixwXrGcO7jpoC+FMmCJbiUQ+LGb1"
    "QtvbRjyzsxMgbw==";

// A well-formed key in the same container but for another algorithm, which separates "readable but
// not RSA" from "not readable".
constexpr const char* kEcPkcs8 =
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgvflA2WiLLMYqwFl9"
    "x7aX3534/vw6DdsqgR/uSDBSIS6hRANCAASrui9aqhDYrXmO14MFda7V1YtWFHIe"
    "K+RJrfAzWoG2dgYkjIndjC1e13NwEmA8FRUkaAAxJmUlr/i/VqN6DLWI";

std::string Der(const char* base64) { return text::Base64Decode(base64).value(); }

TEST(CryptoReadPkcs8PrivateKey, Kinds) {
  struct Case {
    const char* name;
    std::string der;
    Kind want;
  };
  // The last case passes its length of 16 because the bytes contain zeros; without it the string
  // would end after the first four.
  const std::vector<Case> cases = {
      {"rsa", Der(kRsaPkcs8), Kind::kRsa},
      {"ec", Der(kEcPkcs8), Kind::kOtherAlgorithm},
      {"no der at all", "not a key", Kind::kNotPkcs8},
      {"empty", "", Kind::kNotPkcs8},
      // version 0, algorithm 1.2.3.4 (no parameters), a two-byte key.
      {"pkcs8 of an unknown algorithm",
       std::string("\x30\x0e\x02\x01\x00\x30\x05\x06\x03\x2a\x03\x04\x04\x02\x00\x00", 16), Kind::kUnknownAlgorithm},
  };
  for (const Case& c : cases) {
    crypto::PrivateKeyRead got = crypto::ReadPkcs8PrivateKey(c.der);
    EXPECT_EQ(got.kind, c.want) << c.name;
    // A key is returned for RSA and for no other kind, so callers can rely on either the kind or
    // the pointer.
    EXPECT_EQ(got.key != nullptr, c.want == Kind::kRsa) << c.name;
    // Only these two kinds must carry the library's own message. The EC case is left out, so
    // nothing is promised about its text.
    if (c.want == Kind::kNotPkcs8 || c.want == Kind::kUnknownAlgorithm) {
      EXPECT_FALSE(got.library_error.empty()) << c.name;
    }
  }
}

TEST(CryptoRsaSha256Sign, SignatureAsLongAsTheModulus) {
  crypto::PrivateKeyRead read = crypto::ReadPkcs8PrivateKey(Der(kRsaPkcs8));
  ASSERT_NE(read.key, nullptr);
  // Starts with a marker so that the last check can show a successful call leaves the caller's
  // string alone.
  std::string error = "unchanged";
  auto sig = crypto::RsaSha256Sign(*read.key, "abc", &error);
  ASSERT_TRUE(sig.has_value()) << error;
  // An RSA signature is as long as the modulus: 1024 / 8 = 128 bytes, however short the message.
  EXPECT_EQ(sig->size(), 128u);  // a 1024-bit key
  EXPECT_EQ(error, "unchanged");
}

}  // namespace
