// Tests platform/base/out_of_memory.h: the name an allocation failure's
// report gives to what was being read.
#include "platform/base/out_of_memory.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

std::string Message() {
  char buf[base::kOutOfMemoryMessageSize];
  return std::string(base::OutOfMemoryMessage(buf));
}

// One test, in order: the note is the process's own.
TEST(OutOfMemoryMessage, NamesWhatWasBeingReadOrHandled) {
  EXPECT_EQ(Message(), "out of memory");
  {
    base::ReadingInput reading("--file big.json");
    EXPECT_EQ(Message(), "out of memory reading --file big.json");
  }
  EXPECT_EQ(Message(), "out of memory handling --file big.json");

  // Left by an exception, the input is still the one being read.
  try {
    base::ReadingInput reading("the answer to ListWorkspaces");
    throw std::runtime_error("refused");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Message(), "out of memory reading the answer to ListWorkspaces");

  // A name too long for its room is cut, and the message still fits.
  const std::string long_name(1000, 'n');
  base::ReadingInput reading(long_name);
  const std::string got = Message();
  EXPECT_LT(got.size(), base::kOutOfMemoryMessageSize);
  EXPECT_EQ(got.rfind("out of memory reading nnnn", 0), 0u) << got;
}

}  // namespace
