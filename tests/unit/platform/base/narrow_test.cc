// Tests platform/base/narrow.h.
#include "platform/base/narrow.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(NarrowInt32, IsModular) {
  // 2^32 + 1 keeps only its low 32 bits, 1; 2^31 below wraps to the minimum.
  EXPECT_EQ(base::NarrowInt32(4294967297LL), 1);
  EXPECT_EQ(base::NarrowInt32(-1), -1);
  EXPECT_EQ(base::NarrowInt32(2147483648LL), INT32_MIN);
  EXPECT_EQ(base::NarrowInt32(3), 3);
}

}  // namespace
