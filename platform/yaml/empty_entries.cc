#include "platform/yaml/empty_entries.h"

#include <libfyaml.h>

#include <memory>

namespace yaml {
namespace {

// What is written into an empty entry, after its "-": the entry is then
// "- ~", and whatever followed on its line (blanks, a comment) follows that.
constexpr std::string_view kNull = " ~";

// Whether some "-" has nothing but blanks or a comment after it on its
// line: without one there is no empty entry, and the scanner need not run.
bool mayHoldEmptyEntry(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (size_t i = text.find('-'); i != std::string_view::npos; i = text.find('-', i + 1)) {
    if (i > 0 && !blank(text[i - 1]) && text[i - 1] != '\n' && text[i - 1] != '\r') continue;
    size_t j = i + 1;
    while (j < text.size() && blank(text[j])) ++j;
    if (j == text.size() || text[j] == '\n' || text[j] == '\r' || text[j] == '#') return true;
  }
  return false;
}

// The offset just past the "-" of each empty entry of a sequence at its
// key's indentation. Such a sequence has no start token of its own: its
// entries come while a block mapping is the innermost open collection. An
// entry is empty when what follows it can start no node: the next entry,
// a key, a value or the end of the collection.
std::vector<size_t> findEntries(std::string_view text, const fy_parse_cfg& cfg) {
  std::vector<size_t> found;
  std::unique_ptr<fy_parser, decltype(&fy_parser_destroy)> parser(fy_parser_create(&cfg), fy_parser_destroy);
  if (!parser || fy_parser_set_string(parser.get(), text.data(), text.size()) != 0) return found;
  std::vector<fy_token_type> open;
  bool pending = false;  // the token before was an entry of such a sequence
  size_t pending_at = 0;
  while (fy_token* token = fy_scan(parser.get())) {
    const fy_token_type type = fy_token_get_type(token);
    const fy_mark* start = fy_token_start_mark(token);
    const bool placed = start != nullptr;
    const size_t start_at = placed ? start->input_pos : 0;
    fy_scan_token_free(parser.get(), token);
    if (pending && (type == FYTT_BLOCK_ENTRY || type == FYTT_KEY || type == FYTT_VALUE || type == FYTT_BLOCK_END)) {
      found.push_back(pending_at);
    }
    pending = false;
    switch (type) {
      case FYTT_BLOCK_SEQUENCE_START:
      case FYTT_BLOCK_MAPPING_START:
      case FYTT_FLOW_SEQUENCE_START:
      case FYTT_FLOW_MAPPING_START:
        open.push_back(type);
        break;
      case FYTT_BLOCK_END:
      case FYTT_FLOW_SEQUENCE_END:
      case FYTT_FLOW_MAPPING_END:
        if (!open.empty()) open.pop_back();
        break;
      case FYTT_BLOCK_ENTRY:
        if (placed && !open.empty() && open.back() == FYTT_BLOCK_MAPPING_START) {
          pending = true;
          pending_at = start_at + 1;
        }
        break;
      default:
        break;
    }
  }
  return found;
}

}  // namespace

EmptyEntries::EmptyEntries(std::string_view text, const fy_parse_cfg& cfg) {
  if (!mayHoldEmptyEntry(text)) return;
  at_ = findEntries(text, cfg);
  if (at_.empty()) return;
  mended_.reserve(text.size() + at_.size() * kNull.size());
  size_t from = 0;
  for (size_t at : at_) {
    mended_.append(text.substr(from, at - from));
    mended_.append(kNull);
    from = at;
  }
  mended_.append(text.substr(from));
}

size_t EmptyEntries::Original(size_t mended_offset) const {
  // The i-th null stands at at_[i] + i * kNull.size() of the mended text;
  // `before` of them end at or before the offset.
  const size_t k = kNull.size();
  size_t lo = 0, hi = at_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (at_[mid] + (mid + 1) * k <= mended_offset) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const size_t before = lo;
  if (before < at_.size() && at_[before] + before * k <= mended_offset) return at_[before];
  return mended_offset - before * k;
}

}  // namespace yaml
