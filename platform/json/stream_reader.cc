/*
 * Runs a state machine over JSON that arrives in pieces and turns it into StreamEvents calls. Feed
 * picks the step for the current state; a step moves `i` past what it consumed, or leaves a byte
 * in place for the state it switches to. What must outlive a piece sits in members: the open
 * brackets, the position in a number or literal, the key so far and the raw capture. String bytes
 * go through StringReader, which hands them back decoded to Append. Finish must follow the last
 * Feed to tell a whole document from a cut one.
 */
#include "platform/json/stream_reader.h"

#include <string>

#include "platform/json/json.h"
#include "platform/json/syntax.h"

namespace json {

namespace {

// As deep as the whole-document reader goes unless told otherwise.
const size_t kMaxDepth = static_cast<size_t>(ReadOptions{}.max_depth);

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Only arms the capture and drops the text of an earlier one; beginValue starts it. Called from
// OnKey, it therefore takes that member's value.
void StreamReader::CaptureNext(size_t limit) {
  capture_pending_ = true;
  capture_limit_ = limit;
  captured_.clear();
  capture_overflow_ = false;
}

// An error returns at once, before offset_ and the capture are brought up to the piece's end, so
// feeding cannot resume after one.
base::Error StreamReader::Feed(std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    base::Error err;
    switch (state_) {
      case kString:
        err = stepString(in, i);
        break;
      case kLiteral:
        err = stepLiteral(in, i);
        break;
      case kNumber:
        err = stepNumber(in, i);
        break;
      // White space is skipped only between tokens: in a string it is data, in a literal a
      // mismatch, and after a number it ends the number.
      default:
        if (space(in[i])) {
          ++i;
          continue;
        }
        switch (state_) {
          case kValue:
            err = stepValue(in, i);
            break;
          case kKeyOrEnd:
          case kKey:
            err = stepKey(in, i);
            break;
          case kColon:
            err = stepColon(in, i);
            break;
          case kArrayStart:
            err = stepArrayStart(in, i);
            break;
          case kAfter:
            err = stepAfter(in, i);
            break;
          default:
            err = invalid(in, i, "after top-level value");
            break;
        }
    }
    if (err) return err;
  }
  // A captured value still open takes the rest of this piece and goes on at index 0 of the next:
  // "[1,2" and then "3]" give "[1,23]".
  if (capturing_) {
    capture(in, capture_from_, in.size());
    capture_from_ = 0;
  }
  offset_ += in.size();
  return nullptr;
}

base::Error StreamReader::Finish() {
  // A top-level number has no closing byte, so "12" is complete only here, while "1." or "-" stays
  // in kNumber and is reported as cut short. Feed has already captured its text.
  if (state_ == kNumber && stack_.empty() && numberMayEnd()) state_ = kEnd;
  if (state_ != kEnd) return EndOfInput(offset_);
  return nullptr;
}

// Where a value must begin.
base::Error StreamReader::stepValue(std::string_view in, size_t& i) {
  const char c = in[i];
  if (c == '{' || c == '[') {
    // Checked before the push and before any event: with kMaxDepth containers open, one more
    // bracket fails and OnValue is not called for it.
    if (stack_.size() >= kMaxDepth) return TooDeep(static_cast<int>(kMaxDepth), offset_ + i);
    RETURN_IF_ERROR(beginValue(i, c));
    stack_.push_back(c);
    state_ = c == '{' ? kKeyOrEnd : kArrayStart;
  } else if (c == '"') {
    RETURN_IF_ERROR(beginValue(i, '"'));
    state_ = kString;
  } else if (c == 't' || c == 'f' || c == 'n') {
    RETURN_IF_ERROR(beginValue(i, c));
    literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
    literal_at_ = 1;
    state_ = kLiteral;
  } else if (c == '-' || (c >= '0' && c <= '9')) {
    RETURN_IF_ERROR(beginValue(i, '0'));
    // The first character already sets the grammar position. After a leading "0" no digit is
    // accepted, so in "[01]" the number ends at "0" and stepAfter rejects the "1".
    num_ = c == '-' ? 0 : c == '0' ? 1 : 2;
    state_ = kNumber;
  } else {
    return invalid(in, i, "looking for beginning of value");
  }
  ++i;
  return nullptr;
}

// After "{" (where "}" may close it) or after a ",".
base::Error StreamReader::stepKey(std::string_view in, size_t& i) {
  if (in[i] == '"') {
    in_key_ = true;
    key_.clear();
    state_ = kString;
    ++i;
    return nullptr;
  }
  // Only kKeyOrEnd lets "}" through; after a comma the state is kKey, so {"a":1,} is an error.
  if (in[i] == '}' && state_ == kKeyOrEnd) return endContainer(in, i);
  return invalid(in, i, "looking for beginning of object key string");
}

base::Error StreamReader::stepColon(std::string_view in, size_t& i) {
  if (in[i] != ':') return invalid(in, i, "after object key");
  state_ = kValue;
  ++i;
  return nullptr;
}

// After "[": "]" closes it, anything else is read again as the first element.
base::Error StreamReader::stepArrayStart(std::string_view in, size_t& i) {
  if (in[i] == ']') return endContainer(in, i);
  state_ = kValue;
  return nullptr;
}

// After an element or a member's value.
base::Error StreamReader::stepAfter(std::string_view in, size_t& i) {
  const bool object = stack_.back() == '{';
  if (in[i] == ',') {
    state_ = object ? kKey : kValue;
    ++i;
    return nullptr;
  }
  if (in[i] == (object ? '}' : ']')) return endContainer(in, i);
  return invalid(in, i, object ? "after object key:value pair" : "after array element");
}

base::Error StreamReader::stepString(std::string_view in, size_t& i) {
  // False means the piece ran out inside the string; the state stays kString and the next piece
  // carries on. Once closed, `i` is past the quote, so a capture includes it.
  ASSIGN_OR_RETURN(bool closed, strings_.Read(in, i, offset_, *this));
  if (!closed) return nullptr;
  if (in_key_) {
    in_key_ = false;
    ev_.OnKey(key_);
    state_ = kColon;
    return nullptr;
  }
  RETURN_IF_ERROR(ev_.OnStringEnd());
  complete(in, i);
  return nullptr;
}

base::Error StreamReader::stepLiteral(std::string_view in, size_t& i) {
  while (i < in.size()) {
    if (in[i] != literal_[literal_at_]) {
      return invalid(in, i, std::string("in literal ") + literal_ + " (expecting '" + literal_[literal_at_] + "')");
    }
    ++i;
    // The terminator marks the last letter as matched, so the literal ends without looking ahead;
    // in "truex" the "x" is left to the next state.
    if (literal_[++literal_at_] == '\0') {
      complete(in, i);
      return nullptr;
    }
  }
  return nullptr;
}

// A number ends at the first character that cannot go on with it; that
// character is read again after it.
base::Error StreamReader::stepNumber(std::string_view in, size_t& i) {
  while (i < in.size()) {
    if (!numberAccepts(in[i])) {
      if (!numberMayEnd()) {
        return invalid(in, i,
                       num_ == 3   ? "after decimal point in numeric literal"
                       : num_ >= 5 ? "in exponent of numeric literal"
                                   : "in numeric literal");
      }
      // `i` still points at the character that ended the number, which keeps it out of the
      // capture.
      complete(in, i);
      return nullptr;
    }
    ++i;
  }
  return nullptr;
}

// Number positions: 0 after "-", 1 after a leading "0", 2 in integer digits,
// 3 after ".", 4 in fraction digits, 5 after "e", 6 after the exponent's
// sign, 7 in exponent digits. 1, 2, 4 and 7 may end the number.
bool StreamReader::numberAccepts(char c) {
  // Accepting a character moves num_ on; refusing leaves it, so stepNumber can judge where the
  // number stopped. "-1.5e3" passes through 0, 2, 3, 4, 5 and 7.
  const bool digit = c >= '0' && c <= '9';
  switch (num_) {
    case 0:
      if (!digit) return false;
      num_ = c == '0' ? 1 : 2;
      return true;
    case 1:
    case 2:
      if (num_ == 2 && digit) return true;
      if (c == '.') return num_ = 3, true;
      if (c == 'e' || c == 'E') return num_ = 5, true;
      return false;
    case 3:
      if (!digit) return false;
      return num_ = 4, true;
    case 4:
      if (digit) return true;
      if (c == 'e' || c == 'E') return num_ = 5, true;
      return false;
    case 5:
      if (c == '+' || c == '-') return num_ = 6, true;
      if (!digit) return false;
      return num_ = 7, true;
    case 6:
      if (!digit) return false;
      return num_ = 7, true;
    default:
      return digit;
  }
}

// A string's or a key's decoded bytes.
base::Error StreamReader::Append(std::string_view decoded) {
  if (in_key_) {
    // Bytes past the cap are dropped without an error. With a cap of 4, "abcdef" is reported as
    // "abcd", just like a key that really is "abcd".
    if (key_.size() < key_cap_) key_.append(decoded.substr(0, key_cap_ - key_.size()));
    return nullptr;
  }
  return ev_.OnStringData(decoded);
}

base::Error StreamReader::invalid(std::string_view in, size_t i, std::string_view context) const {
  return InvalidCharacter(static_cast<unsigned char>(in[i]), context, offset_ + i);
}

base::Error StreamReader::beginValue(size_t i, char kind) {
  // The depth is taken before stepValue pushes a bracket, so it is the depth outside the value.
  // Pending is cleared before OnValue, so a CaptureNext made in that event waits for a later
  // value.
  if (capture_pending_) {
    capture_pending_ = false;
    capturing_ = true;
    capture_depth_ = stack_.size();
    capture_from_ = i;
  }
  return ev_.OnValue(kind);
}

// The "}" or "]" at in[i].
base::Error StreamReader::endContainer(std::string_view in, size_t& i) {
  // The pop must come before complete, which compares depths and picks the next state. OnEnd runs
  // before the closing bracket is captured, so captured() is not yet whole inside that event.
  stack_.pop_back();
  RETURN_IF_ERROR(ev_.OnEnd());
  ++i;
  complete(in, i);
  return nullptr;
}

// A value ended just before in[end].
void StreamReader::complete(std::string_view in, size_t end) {
  // Values nested in the captured one end at a greater depth and don't stop it: captured from
  // depth 1, an array's elements end at 2 and the array itself at 1.
  if (capturing_ && stack_.size() == capture_depth_) {
    capture(in, capture_from_, end);
    capturing_ = false;
  }
  state_ = stack_.empty() ? kEnd : kAfter;
}

void StreamReader::capture(std::string_view in, size_t from, size_t to) {
  // The range is empty when a number ends at the first byte of a new piece, its text having been
  // taken with the piece before.
  if (capture_overflow_ || to <= from) return;
  // Going over the limit discards the whole text, not just the excess: with a limit of 5, 3 bytes
  // and then 2 fit, but 3 and then 3 leave nothing. The overflow flag stays set until the next
  // CaptureNext.
  if (captured_.size() + (to - from) > capture_limit_) {
    capture_overflow_ = true;
    captured_.clear();
    return;
  }
  captured_.append(in.substr(from, to - from));
}

}  // namespace json
