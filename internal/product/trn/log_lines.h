// The lines of a logs answer read from its text in one pass, without a tree,
// and their table written from where they lie: a pod's answer of a hundred
// thousand lines is held about once, not as a tree, a record and rows.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vok::product::trn {

// One pod's lines, back to back in one text.
struct PodLines {
  std::string pod;
  std::string text;
  std::vector<size_t> ends;  // where each line ends in `text`

  void Add(std::string_view line) {
    text += line;
    ends.push_back(text.size());
  }
  size_t size() const { return ends.size(); }
  std::string_view Line(size_t i) const {
    const size_t from = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(from, ends[i] - from);
  }
};

// Reads the lines of a GetPodLogs body from its text when the answer is a
// plain one: one JSON object, nothing but blanks after it, whose Logs is a
// list of texts and nulls (a null is an empty line) or null, whose other
// fields of the record are texts or null, that does not say "Success":
// false, names no field twice and holds only exact UTF-8. False, with `out`
// left to be discarded, for any other text: the typed reading judges those,
// with its own errors.
bool readPlainLogs(std::string_view body, PodLines& out);

// The table of the rows {pod, log}, columns pod and log, as the printer lays
// it out, for all pods' lines in order: "(no results)" when there are none.
base::Error writeLogTable(std::ostream* out, const std::vector<PodLines>& pods);

}  // namespace vok::product::trn
