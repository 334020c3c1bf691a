// Integer narrowing for request fields narrower than the flags that fill them.
#pragma once

#include <cstdint>

namespace base {

// A 64-bit value into a 32-bit field: modular, like a two's complement cast.
inline int32_t NarrowInt32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

}  // namespace base
