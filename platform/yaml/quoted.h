// The text of a quoted scalar, read from its source bytes. The parser's own
// reading of one keeps a record for every escape and every folded line
// until the text is whole, 30 to 60 bytes each: a body of 60 MB of "\t"
// took a gigabyte there, where this takes the text's own size.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace yaml {

// `raw` is what stands between the quotes, as the parser has checked it
// (every escape valid, every line indented). Lines are folded as YAML folds
// them: white space around a line break goes, a lone break becomes a space
// and each further empty line a line feed; in double quotes the escapes are
// decoded and an escaped break joins its lines. Nothing when the scalar
// holds NEL, U+2028 or U+2029, which a YAML 1.1 document takes for line
// breaks: those are left to the parser, which knows the document's version.
std::optional<std::string> QuotedText(std::string_view raw, bool double_quoted);

}  // namespace yaml
