// Input fed in pieces, as the network hands it to a reader that takes its
// input in any split.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace testsupport {

// Feeds `input` to `feed` (a callable taking a std::string_view and giving a
// base::Error) in the pieces that `cuts` (ascending offsets) make, up to
// the first error.
template <class Feed>
base::Error FeedCut(std::string_view input, const std::vector<size_t>& cuts, Feed&& feed) {
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : input.size();
    if (base::Error err = feed(input.substr(from, to - from))) return err;
    from = to;
  }
  return nullptr;
}

// Cuts every `size` bytes of `total`.
inline std::vector<size_t> EveryBytes(size_t total, size_t size) {
  std::vector<size_t> cuts;
  for (size_t at = size; at < total; at += size) cuts.push_back(at);
  return cuts;
}

}  // namespace testsupport
