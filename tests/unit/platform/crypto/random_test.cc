#include <string>

#include <gtest/gtest.h>

#include "platform/crypto/crypto.h"

namespace {

TEST(CryptoRandomBytes, LengthsAndFreshness) {
  for (size_t n : {0u, 4u, 16u, 1000u}) {
    auto got = crypto::RandomBytes(n);
    ASSERT_TRUE(got.has_value()) << n;
    EXPECT_EQ(got->size(), n);
  }
  // Two 16-byte draws that agree would mean the generator is not drawing.
  EXPECT_NE(*crypto::RandomBytes(16), *crypto::RandomBytes(16));
}

}  // namespace
