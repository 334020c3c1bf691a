// Known answers of the digests that no caller's test pins down already
// (SHA-256 of "" and "abc" and SM3 are in the API client's signing tests,
// SHA-1 in the WebSocket accept key).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"
#include "platform/text/text.h"

namespace {

// RFC 1321, appendix A.5: the whole test suite.
TEST(CryptoMd5, Rfc1321Suite) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::HexEncode(crypto::Md5(in)), want) << in;
}

// RFC 6234 TEST2_1: a message that fills more than one block once padded.
TEST(CryptoSha256, Rfc6234TwoBlocks) {
  EXPECT_EQ(text::HexEncode(crypto::Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
