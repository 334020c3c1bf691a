// A small lexer that knows only what decides whether a bracket opens a flow
// collection: quoted scalars, comments, block scalars, plain scalars, and the
// indicators in front of a node. In flow context every bracket outside a
// quoted scalar or a comment is an indicator (plain scalars there cannot hold
// one); in block context a bracket opens a collection only where a node
// starts.
#include "platform/yaml/flow_nesting.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace yaml {
namespace {

bool isBreak(char c) { return c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// No pending scalar.
constexpr int kNone = INT_MIN;

class Scanner {
 public:
  Scanner(std::string_view text, int limit) : s_(text), limit_(limit) {}

  FlowNesting Run() {
    if (s_.starts_with("\xef\xbb\xbf")) pos_ = 3;
    while (!atEnd() && result_.line < 0) scanLine();
    return result_;
  }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  char at(size_t k = 0) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }
  // Whether the character `k` ahead is white space or the end.
  bool spaceAt(size_t k) const { return pos_ + k >= s_.size() || isBlank(s_[pos_ + k]) || isBreak(s_[pos_ + k]); }
  bool stopped() const { return result_.line >= 0; }

  void advance() {
    const char c = s_[pos_++];
    if (c == '\n' || (c == '\r' && at() != '\n')) {
      ++line_;
      column_ = 0;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++column_;
    }
  }
  void skipBlanks() {
    while (isBlank(at())) advance();
  }
  void skipToLineEnd() {
    while (!atEnd() && !isBreak(at())) advance();
  }
  void skipLine() {
    skipToLineEnd();
    if (at() == '\r') advance();
    if (at() == '\n') advance();
  }

  // A "---" or "..." at the start of a line, followed by white space.
  bool atDocumentMarker() const {
    if (column_ != 0) return false;
    const char c = at();
    return (c == '-' || c == '.') && at(1) == c && at(2) == c && spaceAt(3);
  }

  void open() {
    if (++depth_ > result_.depth) result_.depth = depth_;
    if (depth_ > limit_) {
      result_.line = line_;
      result_.column = column_;
    }
    advance();
  }

  void skipQuoted() {
    const char quote = at();
    advance();
    while (!atEnd()) {
      const char c = at();
      advance();
      if (quote == '"' && c == '\\') {
        if (!atEnd()) advance();
      } else if (c == quote) {
        if (quote == '\'' && at() == '\'') {
          advance();  // '' is a quote inside
          continue;
        }
        return;
      }
    }
  }

  // An anchor, a tag or an alias: none holds white space or a flow
  // indicator, except a verbatim tag, which runs to its ">".
  void skipProperty() {
    if (at() == '!' && at(1) == '<') {
      while (!atEnd() && at() != '>' && !isBreak(at())) advance();
      if (at() == '>') advance();
      return;
    }
    advance();
    while (!atEnd() && !spaceAt(0) && !isFlowIndicator(at())) advance();
  }

  // From a "[" or "{" to the bracket that closes it, across lines.
  void scanFlow() {
    const int outer = depth_;
    open();
    bool node_start = true;  // where a quoted scalar or a property may begin
    bool in_plain = false;
    bool spaced = false;  // white space before this character
    while (!atEnd() && !stopped() && depth_ > outer) {
      const char c = at();
      if (isBlank(c) || isBreak(c)) {
        advance();
        spaced = true;
        continue;
      }
      const bool after_space = spaced;
      spaced = false;
      if (c == '#' && after_space) {
        skipToLineEnd();
        in_plain = false;
      } else if (c == '[' || c == '{') {
        open();
        node_start = true;
        in_plain = false;
      } else if (c == ']' || c == '}') {
        advance();
        --depth_;
        node_start = in_plain = false;
      } else if (c == ',') {
        advance();
        node_start = true;
        in_plain = false;
      } else if (!in_plain && (c == '"' || c == '\'')) {
        skipQuoted();
        node_start = false;
      } else if (!in_plain && (c == '&' || c == '!')) {
        skipProperty();
      } else if (!in_plain && c == '*') {
        skipProperty();
        node_start = false;
      } else if ((c == ':' && (spaceAt(1) || isFlowIndicator(at(1)) || (!in_plain && !node_start))) ||
                 (c == '?' && node_start && spaceAt(1))) {
        // A value indicator; right after a quoted scalar or a collection it
        // needs no space behind it.
        advance();
        node_start = true;
        in_plain = false;
      } else {
        advance();
        in_plain = true;
        node_start = false;
      }
    }
  }

  // The nodes of one line in block context, from its first non-blank
  // character. `entry` is the column of the collection a scalar starting
  // here belongs to: a block scalar's or a plain scalar's next lines are its
  // own while they are indented deeper.
  void scanNodes(int entry) {
    for (;;) {
      skipBlanks();
      if (atEnd() || isBreak(at()) || stopped()) return;
      const char c = at();
      const int column = column_;
      if (c == '#') return;
      if ((c == '-' || c == '?' || c == ':') && spaceAt(1)) {
        entry = column;
        advance();
        continue;
      }
      if (c == '&' || c == '!') {
        skipProperty();
        continue;
      }
      if (c == '|' || c == '>') {
        startBlockScalar(entry);
        return;
      }
      if (c == '*' || c == '[' || c == '{' || c == '"' || c == '\'') {
        if (c == '*') {
          skipProperty();
        } else if (c == '"' || c == '\'') {
          skipQuoted();
        } else {
          scanFlow();
          if (stopped()) return;
        }
        // Right after such a node a ":" needs no space behind it. Whatever
        // else follows on the line, even where the syntax allows nothing,
        // the parser reads as the next token, a bracket as a collection.
        skipBlanks();
        if (at() == ':') {
          entry = column;
          advance();
        }
        continue;
      }
      if (c == ',' || c == ']' || c == '}') {
        advance();
        continue;
      }
      // A plain scalar: a key when ": " follows on its line, else a value
      // that may go on over the next lines.
      advance();
      for (;;) {
        if (atEnd() || isBreak(at())) {
          plain_parent_ = entry;
          return;
        }
        if (isBlank(at())) {
          skipBlanks();
          if (at() == '#') return;
          continue;
        }
        if (at() == ':' && spaceAt(1)) break;
        advance();
      }
      entry = column;
      advance();
    }
  }

  // At a block scalar's "|" or ">": its header, then its lines. The lines
  // are indented as the header's digit says, or as the first line that is
  // not blank is, deeper than the collection the scalar belongs to.
  void startBlockScalar(int parent) {
    block_parent_ = parent;
    block_indent_ = kNone;
    for (size_t k = 1; k <= 2; ++k) {
      const char c = at(k);
      if (c >= '1' && c <= '9') block_indent_ = std::max(parent, 0) + (c - '0');
    }
  }

  // A line that goes on with a plain scalar: text up to a comment.
  void scanPlainLine(int parent) {
    while (!atEnd() && !isBreak(at())) {
      if (isBlank(at())) {
        skipBlanks();
        if (at() == '#') return;
        continue;
      }
      advance();
    }
    plain_parent_ = parent;
  }

  void scanLine() {
    size_t indent = 0;
    while (at(indent) == ' ') ++indent;
    size_t blanks = indent;
    while (isBlank(at(blanks))) ++blanks;
    const bool blank = pos_ + blanks >= s_.size() || isBreak(at(blanks));
    const bool marker = atDocumentMarker();
    const int deeper = static_cast<int>(indent);
    if (block_parent_ != kNone) {
      if (blank) return skipLine();
      if (!marker && block_indent_ == kNone && deeper > block_parent_) block_indent_ = deeper;
      if (!marker && block_indent_ != kNone && deeper >= block_indent_) return skipLine();
      block_parent_ = block_indent_ = kNone;
    }
    if (blank) return skipLine();
    if (plain_parent_ != kNone) {
      const int parent = plain_parent_;
      plain_parent_ = kNone;
      if (deeper > parent && !marker) {
        skipBlanks();
        if (at() != '#') scanPlainLine(parent);
        return skipLine();
      }
    }
    if (marker) {
      for (int i = 0; i < 3; ++i) advance();
      scanNodes(-1);
    } else if (at() == '%') {
      // a directive
    } else {
      skipBlanks();
      scanNodes(deeper - 1);
    }
    if (!stopped()) skipLine();
  }

  std::string_view s_;
  int limit_;
  size_t pos_ = 0;
  int line_ = 0;
  int column_ = 0;
  int depth_ = 0;
  int block_parent_ = kNone;  // the collection a block scalar belongs to
  int block_indent_ = kNone;  // the indentation of its lines, once known
  int plain_parent_ = kNone;
  FlowNesting result_;
};

}  // namespace

FlowNesting ScanFlowNesting(std::string_view text, int limit) { return Scanner(text, limit).Run(); }

}  // namespace yaml
