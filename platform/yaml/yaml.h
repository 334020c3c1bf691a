// YAML in and out. Reading goes through libfyaml with our own scalar typing;
// writing is our own block emitter, which quotes every text that would read
// back as another type ("true", "123") and places values as block YAML does.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace yaml {

struct EmitOptions {
  int indent = 4;
  bool sort_keys = true;
  // Numbers as json::ShortNumber writes them (integers exact, other numbers
  // in the short float form) instead of their literal text.
  bool short_numbers = false;
};

// One block-style document ending in a newline; `[]` and `{}` for empty
// collections; a collection under a key starts on the next line one indent
// deeper, one inside a list on the marker's line ("-   key: v" at indent 4).
// Every text (keys too) that would read back as another type, or that holds
// indicators, blanks at its ends, line breaks or controls, is written in
// double quotes with escapes; invalid UTF-8 is written as U+FFFD. Fails on a
// number whose text is not a JSON number literal (NaN, infinities), never
// for finite numbers.
base::Result<std::string> Emit(const json::Value& value, const EmitOptions& options = {});

}  // namespace yaml
