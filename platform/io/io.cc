/*
 * Feeds bytes from memory or a standard stream through one Read contract, in which a count of 0
 * ends the stream; ReadAll loops over it until the end, an error or the limit.
 */
#include "platform/io/io.h"

#include <algorithm>
#include <cstring>
#include <istream>

#include <fmt/format.h>

#include "platform/io/istream.h"

namespace io {

base::Result<size_t> StringReader::Read(char* buf, size_t n) {
  if (closed_) return base::New("read from a closed stream");
  size_t k = std::min(n, view_.size() - pos_);
  std::memcpy(buf, view_.data() + pos_, k);
  pos_ += k;
  return k;
}

base::Result<size_t> IstreamReader::Read(char* buf, size_t n) {
  // A stream that has ended is not read again: it keeps the count of its
  // last read.
  if (in_.good()) {
    in_.read(buf, static_cast<std::streamsize>(n));
    // A short last read sets eofbit and failbit but not badbit, so its bytes still count; the next
    // call returns 0.
    if (!in_.bad()) return static_cast<size_t>(in_.gcount());
  }
  if (in_.bad()) return base::New("the stream could not be read");
  return size_t(0);
}

base::Result<std::string> ReadAll(Reader& r, size_t limit, size_t expected) {
  std::string out;
  if (limit > 0 && expected > 0) out.reserve(std::min(expected, limit));
  char buf[16384];
  for (;;) {
    auto n = r.Read(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    // Checked before the append: with a limit of 20000, a first read of 16384 fits and a second of
    // 3617 fails.
    if (limit > 0 && out.size() + *n > limit) {
      return base::Error(std::make_shared<TooLargeError>(fmt::format("the body is larger than {} bytes", limit)));
    }
    out.append(buf, *n);
  }
}

}  // namespace io
