// HMAC-SHA1 and HMAC-SHA256: the RFC cases no caller's test has (case 2 of
// RFC 4231 is in the API client's signing tests), among them the keys longer
// than a block, which are hashed first.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace {

struct Case {
  const char* name;
  std::string key;
  std::string data;
  std::string want;  // hex
};

TEST(CryptoHmacSha1, Rfc2202) {
  const std::vector<Case> cases = {
      {"case 1", std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"case 6: key longer than a block", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {"case 7: key and data longer than a block", std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::HexEncode(crypto::HmacSha1(c.key, c.data)), c.want) << c.name;
}

// The role provider signs the Base64 of these bytes.
TEST(CryptoHmacSha1, Base64Signatures) {
  // RFC 2202, case 2.
  EXPECT_EQ(text::Base64Encode(crypto::HmacSha1("Jefe", "what do ya want for nothing?")),
            "7/zfauXrL6LSdBbV8YTfnCWafHk=");
  // An empty key still signs.
  std::string empty_key = text::Base64Encode(crypto::HmacSha1("", "GET&%2F&a%3D1"));
  EXPECT_EQ(empty_key.size(), 28u);
  EXPECT_EQ(text::Base64Encode(crypto::HmacSha1("", "")), "+9sdGxiqbAgyS31ktx+3Y3BpDh0=");
  // A view with no pointer at all is the empty key too.
  EXPECT_EQ(crypto::HmacSha1(std::string_view(), ""), crypto::HmacSha1("", ""));
}

// HMAC-SHA256 is written here rather than taken from the library.
TEST(CryptoHmacSha256, Rfc4231) {
  const std::vector<Case> cases = {
      {"case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 6: key longer than a block", std::string(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7: key and data longer than a block", std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::HexEncode(crypto::HmacSha256(c.key, c.data)), c.want) << c.name;
}

}  // namespace
