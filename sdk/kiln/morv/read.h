// Answer bodies read whole: as bytes, as text, or as the first JSON value.
// Each reads to the end of the stream and closes it when it can be closed,
// except where noted; a failed read leaves it open for the caller.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/io/io.h"
#include "platform/json/value.h"

namespace morv {

// Service answers are held whole in memory; a body above this is refused
// with an AnswerTooLargeError. It matches the cap on request bodies.
inline constexpr size_t kMaxBodyBytes = size_t{64} << 20;

// A body above kMaxBodyBytes (base::As finds it, also as io::TooLargeError):
// the commands name what would make the answer smaller.
class AnswerTooLargeError : public io::TooLargeError {
 public:
  using TooLargeError::TooLargeError;
};

// `expected` is the size the answer announced (0: none), set aside at once.
base::Result<std::string> ReadAsBytes(io::Reader& reader, size_t expected = 0);

// A read error gives "" together with the error.
struct StringRead {
  std::string text;
  base::Error error;
};
StringRead ReadAsString(io::Reader& reader);

// An empty body gives null and no error, and leaves the stream open. Otherwise
// the first JSON value of the body (numbers keep their literal text; what
// follows it is not looked at); a decoding error comes with what was decoded
// before it, which for a malformed value is null.
struct JSONRead {
  json::Value value;
  base::Error error;
};
JSONRead ReadAsJSON(io::Reader& reader);
// ReadAsJSON's decoding of a body already read whole.
JSONRead DecodeJSON(std::string_view body);

}  // namespace morv
