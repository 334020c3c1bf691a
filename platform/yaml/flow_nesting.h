// How deep the flow collections of a YAML stream nest, found from the bytes
// alone. The parser holds every token of a flow collection until the
// collection closes (it could still turn out to be a key), about 350 bytes a
// bracket, so a file of brackets would fill memory long before the parser
// hands out the event that the nesting limit is checked on.
#pragma once

#include <string_view>

namespace yaml {

struct FlowNesting {
  // The deepest nesting of flow collections seen, at most `limit` + 1: the
  // scan ends at the first collection past the limit.
  int depth = 0;
  // Where that collection opens, lines and columns (in characters) from 0;
  // line < 0 when the nesting stays within the limit.
  int line = -1;
  int column = 0;
};

// Scans the whole stream, every document. A bracket inside a quoted scalar,
// a comment, a block scalar or a plain scalar of block context is text, not
// nesting; where the syntax is broken the count may be off, and the parser
// then names the fault.
FlowNesting ScanFlowNesting(std::string_view text, int limit);

}  // namespace yaml
