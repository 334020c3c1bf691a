// The mend of a fault of libfyaml 0.7.12 (the version Debian 12 ships): a
// block sequence written at its key's indentation ("a:\n- x\n") whose entry
// is empty ("a:\n- \n", "a:\n- \nb: 1\n") is refused with "did not find
// expected node content", where YAML reads the entry as null. An indented
// sequence ("a:\n  - \n") and one at the top level are read. The scanner
// tokenizes these texts rightly; only the parser's step after such an entry
// is wrong. So the scanner finds each such entry and an explicit null ("~")
// is written into it before the parser runs: the same value, a text the
// parser reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct fy_parse_cfg;

namespace yaml {

// The text with the nulls written in, and where they went.
class EmptyEntries {
 public:
  // Finds the entries with a parser made from `cfg`; where the scanner meets
  // a fault it stops, and the entries before it are mended.
  EmptyEntries(std::string_view text, const fy_parse_cfg& cfg);

  bool empty() const { return at_.empty(); }
  // The mended text; only when !empty().
  const std::string& text() const { return mended_; }
  // A byte offset of the mended text as an offset of the original: a byte of
  // an inserted null is placed at the "-" line's end it was written into.
  size_t Original(size_t mended_offset) const;

 private:
  // Where each null was written, in the original's offsets, in order.
  std::vector<size_t> at_;
  std::string mended_;
};

}  // namespace yaml
