// Spelling checks on field names: an edit may not create a field that looks
// like a misspelling of one the body already has, and a removal of a missing
// field suggests the one that was probably meant.
#include <algorithm>

#include "internal/jsonarg/edits.h"
#include "platform/text/text.h"

namespace vok::jsonarg {
namespace {

std::string fold(std::string_view lowered) {
  std::string out;
  for (char c : lowered) {
    if (c != '_' && c != '-' && c != '.') out += c;
  }
  return out;
}

std::vector<std::string> sortedCopy(const std::vector<std::string>& keys) {
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

}  // namespace

std::optional<std::string> NearMiss(const std::vector<std::string>& keys, std::string_view key) {
  const std::vector<std::string> sorted = sortedCopy(keys);
  const std::string lowered = text::ToLower(key);
  const std::string folded = fold(lowered);
  for (const auto& k : sorted) {
    std::string lk = text::ToLower(k);
    if (lk == lowered || fold(lk) == folded) return k;
  }
  // Short keys are too close to one another for a distance to mean anything.
  if (key.size() > 4) {
    for (const auto& k : sorted) {
      if (k.size() > 4 && text::Levenshtein(text::ToLower(k), lowered) <= 2) return k;
    }
  }
  return std::nullopt;
}

std::optional<std::string> ClosestKey(const std::vector<std::string>& keys, std::string_view key) {
  const std::vector<std::string> sorted = sortedCopy(keys);
  const std::string lowered = text::ToLower(key);
  const std::string folded = fold(lowered);
  for (const auto& k : sorted) {
    if (text::ToLower(k) == lowered) return k;
  }
  for (const auto& k : sorted) {
    if (fold(text::ToLower(k)) == folded) return k;
  }
  const int limit = static_cast<int>(key.size() / 2) + 1;
  std::optional<std::string> best;
  int best_distance = limit;
  for (const auto& k : sorted) {
    int d = text::Levenshtein(text::ToLower(k), lowered);
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace vok::jsonarg
