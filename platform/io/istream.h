// A standard stream as a Reader, for ReadAll's cap.
#pragma once

#include <cstddef>
#include <istream>

#include "platform/base/error.h"
#include "platform/io/io.h"

namespace io {

// A reader of a std::istream, such as a command's standard input; a stream
// gone bad is the error "the stream could not be read".
class IstreamReader : public Reader {
 public:
  explicit IstreamReader(std::istream& in) : in_(in) {}
  base::Result<size_t> Read(char* buf, size_t n) override;

 private:
  std::istream& in_;
};

}  // namespace io
