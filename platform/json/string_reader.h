// Reading the inside of a JSON string as it arrives, in pieces cut anywhere:
// inside an escape, between the halves of a surrogate pair, inside a UTF-8
// sequence. Plain bytes are found in runs and handed on as views of the
// piece, not copied one by one.
//
// Unlike the whole-document reader, which mends what it cannot keep, this
// one passes raw UTF-8 through as it stands, valid or not, and only notes a
// fault: a caller streaming a file must learn that the bytes are not the
// file's own, not get them changed unseen. A lone surrogate escape has no
// bytes of its own and is given as U+FFFD, noted the same way.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/base/error.h"

namespace json {

class StringReader {
 public:
  // Where the decoded bytes go, in pieces of any size (none empty).
  class Output {
   public:
    virtual base::Error Append(std::string_view decoded) = 0;

   protected:
    ~Output() = default;
  };

  // Reads from in[at] (just past the opening quote, for a string that
  // begins in this piece) up to and including the closing quote, or to the
  // piece's end; `at` is left just past what was read. `offset` is where
  // `in` starts in the whole input, for error texts. True once the string
  // closed; the next string starts afresh.
  base::Result<bool> Read(std::string_view in, size_t& at, size_t offset, Output& out);

  // Invalid UTF-8 (overlong forms and encoded surrogates included) or a lone
  // surrogate escape was met in any string read so far.
  bool not_exact() const { return not_exact_; }

 private:
  enum State { kRun, kEscape, kHex };

  base::Error stepRun(std::string_view in, size_t& at, size_t offset, Output& out, bool& closed);
  base::Error stepEscape(std::string_view in, size_t& at, size_t offset, Output& out);
  base::Error stepHex(std::string_view in, size_t& at, size_t offset, Output& out);
  size_t scanRun(std::string_view in, size_t at);
  void utf8Step(unsigned char c);
  base::Error escapedRune(int cp, Output& out);
  base::Error loneSurrogate(Output& out);

  State state_ = kRun;
  bool not_exact_ = false;
  // A UTF-8 sequence in progress: bytes still to come, and the range of
  // the next one.
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
  int high_ = 0;  // a high surrogate escape waiting for its low half
  int hex_n_ = 0, hex_ = 0;
};

}  // namespace json
