#include "internal/dataplane/read_stream.h"

#include <fmt/format.h>

#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::dataplane {

namespace {

// As deep as the whole-document reader goes.
constexpr size_t kMaxDepth = 1000;
// Keys longer than this are kept cut; no key we look for is that long.
constexpr size_t kKeyCap = 64;
constexpr size_t kOutBuffer = 64 * 1024;
constexpr size_t kDetailCap = 64 * 1024;
constexpr size_t kErrorCap = 1 << 20;
// How much of a text that opens with "{" is held back while it is unclear
// whether it wraps the file.
constexpr size_t kUndecidedCap = 4096;

std::string charText(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  return fmt::format("'\\x{:02x}'", c);
}

void appendUtf8(std::string& out, char32_t cp) { text::AppendRune(out, cp); }

}  // namespace

// What a tokenizer reports. Every value starts with OnValue (its first
// character: '{', '[', '"', 't', 'f', 'n' or '0' for a number); containers
// end with OnEnd, strings bring their decoded bytes in pieces.
class TokenEvents {
 public:
  virtual ~TokenEvents() = default;
  virtual base::Error OnValue(char kind) = 0;
  virtual base::Error OnEnd() = 0;
  virtual void OnKey(std::string_view key) = 0;
  virtual base::Error OnStringData(std::string_view decoded) = 0;
  virtual base::Error OnStringEnd() = 0;
};

// A push tokenizer for strict JSON that accepts its input in any split.
class JsonTokenizer {
 public:
  explicit JsonTokenizer(TokenEvents& ev) : ev_(ev) {}

  base::Error Feed(std::string_view in);
  base::Error Finish();
  // Invalid UTF-8 or a lone surrogate escape was met in a string.
  bool not_exact() const { return not_exact_; }
  // The raw text of the next value to begin is kept, up to `limit` bytes.
  void CaptureNext(size_t limit) {
    capture_pending_ = true;
    capture_limit_ = limit;
    captured_.clear();
    capture_overflow_ = false;
  }
  const std::string& captured() const { return captured_; }
  bool capture_overflow() const { return capture_overflow_; }

 private:
  enum State { kValue, kArrayStart, kAfter, kKeyOrEnd, kKey, kColon, kString, kEscape, kHex, kLiteral, kNumber, kEnd };

  base::Error invalid(unsigned char c, std::string_view context, size_t at) const {
    return base::Errorf("invalid character {} {} at offset {}", charText(c), context, offset_ + at);
  }
  void capture(std::string_view in, size_t from, size_t to) {
    if (capture_overflow_ || to <= from) return;
    if (captured_.size() + (to - from) > capture_limit_) {
      capture_overflow_ = true;
      captured_.clear();
      return;
    }
    captured_.append(in.substr(from, to - from));
  }
  // A value ended just before `end` (an index into `in`).
  base::Error complete(std::string_view in, size_t end) {
    if (capturing_ && stack_.size() == capture_depth_) {
      capture(in, capture_from_, end);
      capturing_ = false;
    }
    state_ = stack_.empty() ? kEnd : kAfter;
    return nullptr;
  }
  base::Error beginValue(std::string_view in, size_t i, char kind) {
    if (capture_pending_) {
      capture_pending_ = false;
      capturing_ = true;
      capture_depth_ = stack_.size();
      capture_from_ = i;
    }
    return ev_.OnValue(kind);
  }
  base::Error emitString(std::string_view data) {
    if (data.empty()) return nullptr;
    if (in_key_) {
      if (key_.size() < kKeyCap) key_.append(data.substr(0, kKeyCap - key_.size()));
      return nullptr;
    }
    return ev_.OnStringData(data);
  }
  base::Error emitRune(char32_t cp) {
    std::string tmp;
    appendUtf8(tmp, cp);
    return emitString(tmp);
  }
  // A byte of a multi-byte UTF-8 sequence.
  void utf8Step(unsigned char c) {
    if (need_ == 0) {
      if (c < 0xC2 || c > 0xF4) {
        not_exact_ = true;
      } else if (c < 0xE0) {
        need_ = 1, lo_ = 0x80, hi_ = 0xBF;
      } else if (c == 0xE0) {
        need_ = 2, lo_ = 0xA0, hi_ = 0xBF;
      } else if (c == 0xED) {
        need_ = 2, lo_ = 0x80, hi_ = 0x9F;
      } else if (c < 0xF0) {
        need_ = 2, lo_ = 0x80, hi_ = 0xBF;
      } else if (c == 0xF0) {
        need_ = 3, lo_ = 0x90, hi_ = 0xBF;
      } else if (c == 0xF4) {
        need_ = 3, lo_ = 0x80, hi_ = 0x8F;
      } else {
        need_ = 3, lo_ = 0x80, hi_ = 0xBF;
      }
      return;
    }
    if (c < lo_ || c > hi_) {
      not_exact_ = true;
      need_ = 0;
      return;
    }
    --need_;
    lo_ = 0x80, hi_ = 0xBF;
  }
  base::Error endOfString(std::string_view in, size_t i) {
    if (need_ != 0 || high_ != 0) not_exact_ = true;
    need_ = 0;
    high_ = 0;
    if (in_key_) {
      in_key_ = false;
      ev_.OnKey(key_);
      state_ = kColon;
      return nullptr;
    }
    RETURN_IF_ERROR(ev_.OnStringEnd());
    return complete(in, i + 1);
  }
  base::Error escapedRune(int cp) {
    if (high_ != 0) {
      int high = high_;
      high_ = 0;
      if (cp >= 0xDC00 && cp <= 0xDFFF) return emitRune(0x10000 + ((high - 0xD800) << 10) + (cp - 0xDC00));
      not_exact_ = true;
      RETURN_IF_ERROR(emitRune(0xFFFD));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      high_ = cp;
      return nullptr;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      not_exact_ = true;
      return emitRune(0xFFFD);
    }
    return emitRune(static_cast<char32_t>(cp));
  }
  // A character that may end a number in progress: true when it did.
  bool numberAccepts(char c);

  TokenEvents& ev_;
  State state_ = kValue;
  std::vector<char> stack_;
  size_t offset_ = 0;  // bytes fed before the current piece
  bool in_key_ = false;
  std::string key_;
  bool not_exact_ = false;
  int need_ = 0;
  unsigned char lo_ = 0x80, hi_ = 0xBF;
  int high_ = 0;  // a high surrogate waiting for its low half
  int hex_n_ = 0, hex_ = 0;
  const char* literal_ = nullptr;
  size_t literal_at_ = 0;
  int num_ = 0;  // number grammar position
  bool capture_pending_ = false, capturing_ = false, capture_overflow_ = false;
  size_t capture_depth_ = 0, capture_from_ = 0, capture_limit_ = 0;
  std::string captured_;
};

// Number positions: 0 after "-", 1 after a leading "0", 2 in integer digits,
// 3 after ".", 4 in fraction digits, 5 after "e", 6 after the exponent's
// sign, 7 in exponent digits. 1, 2, 4 and 7 may end the number.
bool JsonTokenizer::numberAccepts(char c) {
  bool digit = c >= '0' && c <= '9';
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

base::Error JsonTokenizer::Feed(std::string_view in) {
  size_t i = 0;
  const size_t n = in.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    switch (state_) {
      case kString: {
        if (high_ != 0 && c != '\\') {
          high_ = 0;
          not_exact_ = true;
          RETURN_IF_ERROR(emitRune(0xFFFD));
        }
        size_t run = i;
        while (i < n) {
          c = static_cast<unsigned char>(in[i]);
          if (c >= 0x80) {
            utf8Step(c);
          } else {
            if (need_ != 0) {
              need_ = 0;
              not_exact_ = true;
            }
            if (c == '"' || c == '\\' || c < 0x20) break;
          }
          ++i;
        }
        RETURN_IF_ERROR(emitString(in.substr(run, i - run)));
        if (i == n) break;
        if (c == '"') {
          RETURN_IF_ERROR(endOfString(in, i));
        } else if (c == '\\') {
          state_ = kEscape;
        } else {
          return invalid(c, "in string literal", i);
        }
        ++i;
        break;
      }
      case kEscape: {
        if (high_ != 0 && c != 'u') {
          high_ = 0;
          not_exact_ = true;
          RETURN_IF_ERROR(emitRune(0xFFFD));
        }
        char out = 0;
        switch (c) {
          case '"': out = '"'; break;
          case '\\': out = '\\'; break;
          case '/': out = '/'; break;
          case 'b': out = '\b'; break;
          case 'f': out = '\f'; break;
          case 'n': out = '\n'; break;
          case 'r': out = '\r'; break;
          case 't': out = '\t'; break;
          case 'u':
            state_ = kHex;
            hex_n_ = 0;
            hex_ = 0;
            ++i;
            continue;
          default:
            return invalid(c, "in string escape code", i);
        }
        RETURN_IF_ERROR(emitString(std::string_view(&out, 1)));
        state_ = kString;
        ++i;
        break;
      }
      case kHex: {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return invalid(c, "in \\u hexadecimal character escape", i);
        hex_ = hex_ * 16 + d;
        ++i;
        if (++hex_n_ == 4) {
          state_ = kString;
          RETURN_IF_ERROR(escapedRune(hex_));
        }
        break;
      }
      case kLiteral: {
        if (c != static_cast<unsigned char>(literal_[literal_at_])) {
          return invalid(c, fmt::format("in literal {} (expecting '{}')", literal_, literal_[literal_at_]), i);
        }
        ++i;
        if (literal_[++literal_at_] == '\0') RETURN_IF_ERROR(complete(in, i));
        break;
      }
      case kNumber: {
        if (numberAccepts(static_cast<char>(c))) {
          ++i;
          break;
        }
        if (num_ == 0 || num_ == 3 || num_ == 5 || num_ == 6) {
          return invalid(c, num_ == 3 ? "after decimal point in numeric literal"
                            : num_ >= 5 ? "in exponent of numeric literal"
                                        : "in numeric literal",
                         i);
        }
        RETURN_IF_ERROR(complete(in, i));
        break;  // the character is read again after the number
      }
      default: {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
          ++i;
          break;
        }
        switch (state_) {
          case kValue:
            if (c == '{' || c == '[') {
              if (stack_.size() >= kMaxDepth) {
                return base::Errorf("exceeded max depth of {} at offset {}", kMaxDepth, offset_ + i);
              }
              RETURN_IF_ERROR(beginValue(in, i, static_cast<char>(c)));
              stack_.push_back(static_cast<char>(c));
              state_ = c == '{' ? kKeyOrEnd : kArrayStart;
              ++i;
            } else if (c == '"') {
              RETURN_IF_ERROR(beginValue(in, i, '"'));
              state_ = kString;
              ++i;
            } else if (c == 't' || c == 'f' || c == 'n') {
              RETURN_IF_ERROR(beginValue(in, i, static_cast<char>(c)));
              literal_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
              literal_at_ = 1;
              state_ = kLiteral;
              ++i;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
              RETURN_IF_ERROR(beginValue(in, i, '0'));
              num_ = c == '-' ? 0 : c == '0' ? 1 : 2;
              state_ = kNumber;
              ++i;
            } else {
              return invalid(c, "looking for beginning of value", i);
            }
            break;
          case kKeyOrEnd:
          case kKey:
            if (c == '"') {
              in_key_ = true;
              key_.clear();
              state_ = kString;
              ++i;
            } else if (c == '}' && state_ == kKeyOrEnd) {
              stack_.pop_back();
              RETURN_IF_ERROR(ev_.OnEnd());
              ++i;
              RETURN_IF_ERROR(complete(in, i));
            } else {
              return invalid(c, "looking for beginning of object key string", i);
            }
            break;
          case kColon:
            if (c != ':') return invalid(c, "after object key", i);
            state_ = kValue;
            ++i;
            break;
          case kArrayStart:
            if (c == ']') {
              stack_.pop_back();
              RETURN_IF_ERROR(ev_.OnEnd());
              ++i;
              RETURN_IF_ERROR(complete(in, i));
            } else {
              state_ = kValue;  // the character is read again as the first element
            }
            break;
          case kAfter: {
            bool object = stack_.back() == '{';
            if (c == ',') {
              state_ = object ? kKey : kValue;
              ++i;
            } else if (c == (object ? '}' : ']')) {
              stack_.pop_back();
              RETURN_IF_ERROR(ev_.OnEnd());
              ++i;
              RETURN_IF_ERROR(complete(in, i));
            } else {
              return invalid(c, object ? "after object key:value pair" : "after array element", i);
            }
            break;
          }
          case kEnd:
            return invalid(c, "after top-level value", i);
          default:
            break;
        }
      }
    }
  }
  if (capturing_) {
    capture(in, capture_from_, n);
    capture_from_ = 0;
  }
  offset_ += n;
  return nullptr;
}

base::Error JsonTokenizer::Finish() {
  if (state_ == kNumber && stack_.empty() && (num_ == 1 || num_ == 2 || num_ == 4 || num_ == 7)) {
    state_ = kEnd;
  }
  if (state_ != kEnd) return base::Errorf("unexpected end of JSON input at offset {}", offset_);
  return nullptr;
}

namespace {

// The sink behind a buffer, so that escapes and small pieces do not each
// become a write.
class OutBuffer {
 public:
  explicit OutBuffer(ByteSink& sink) : sink_(sink) { buf_.reserve(kOutBuffer); }
  base::Error Write(std::string_view d) {
    written_ += static_cast<int64_t>(d.size());
    if (buf_.size() + d.size() > kOutBuffer) {
      RETURN_IF_ERROR(Flush());
      if (d.size() >= kOutBuffer) return fail(sink_.Write(d));
    }
    buf_.append(d);
    return nullptr;
  }
  base::Error Flush() {
    if (buf_.empty()) return nullptr;
    base::Error err = sink_.Write(buf_);
    buf_.clear();
    return fail(std::move(err));
  }
  base::Error Reset() {
    buf_.clear();
    written_ = 0;
    return fail(sink_.Reset());
  }
  int64_t written() const { return written_; }
  bool failed() const { return failed_; }

 private:
  base::Error fail(base::Error err) {
    if (err) failed_ = true;
    return err;
  }
  ByteSink& sink_;
  std::string buf_;
  int64_t written_ = 0;
  bool failed_ = false;
};

// The first text of the answer: the file itself, or an object whose
// "content" string is the file. Which one is known only at the text's end,
// so the form is guessed from its start (an opening "{" followed at once by
// "content" and a string) and checked as it goes.
class TextStage : public TokenEvents {
 public:
  TextStage(OutBuffer& out, TextForm assume) : out_(out), assume_(assume), inner_(*this) {}

  base::Error Data(std::string_view d) {
    if (detail_.size() < kDetailCap) detail_.append(d.substr(0, kDetailCap - detail_.size()));
    if (d.empty()) return nullptr;
    if (!started_) {
      started_ = true;
      candidate_ = d.front() == '{';
      mode_ = assume_ == TextForm::kWrapped ? kDecoded
              : assume_ == TextForm::kPlain || !candidate_ ? kRaw
                                                           : kUndecided;
    }
    Mode entry = mode_;
    if (entry == kUndecided) prefix_.append(d);
    if (entry == kRaw) RETURN_IF_ERROR(out_.Write(d));
    if (candidate_ && !inner_failed_) {
      base::Error err = inner_.Feed(d);
      if (err) {
        if (out_.failed()) return err;
        inner_failed_ = true;
        if (mode_ == kUndecided) mode_ = kRaw;
      }
    }
    if (mode_ == kUndecided && prefix_.size() > kUndecidedCap) mode_ = kRaw;
    if (entry == kUndecided && mode_ != kUndecided) {
      if (mode_ == kRaw) RETURN_IF_ERROR(out_.Write(prefix_));
      prefix_.clear();
      prefix_.shrink_to_fit();
    }
    return nullptr;
  }

  base::Error End() {
    ended_ = true;
    bool wrapped = candidate_ && !inner_failed_ && !inner_.Finish() && content_is_string_;
    form_ = wrapped ? TextForm::kWrapped : TextForm::kPlain;
    if (mode_ == kUndecided) {
      // Only an object without a leading "content" string stays undecided,
      // and that is the file itself.
      mode_ = kRaw;
      RETURN_IF_ERROR(out_.Write(prefix_));
      prefix_.clear();
    }
    mismatch_ = (mode_ == kDecoded) != wrapped;
    return nullptr;
  }

  TextForm form() const { return form_; }
  bool mismatch() const { return mismatch_; }
  // What went to the sink is not the file's own bytes, as far as it went.
  bool written_not_exact() const { return mode_ == kDecoded && inner_.not_exact(); }
  // Written as it stands, yet it wraps the file, or may still prove to.
  bool raw_may_be_wrapped() const {
    if (mode_ == kDecoded) return false;
    return ended_ ? form_ == TextForm::kWrapped : candidate_ && !inner_failed_;
  }
  bool content_not_exact() const { return form_ == TextForm::kWrapped && inner_.not_exact(); }
  const std::string& detail() const { return detail_; }

  // ---- the inner object's events
  base::Error OnValue(char kind) override {
    if (depth_ == 1) {
      bool content = key_ == "content";
      if (mode_ == kUndecided) mode_ = first_member_ && content && kind == '"' ? kDecoded : kRaw;
      first_member_ = false;
      if (content) {
        content_is_string_ = kind == '"';
        if (content_is_string_ && mode_ == kDecoded) {
          // A repeated key takes its last value.
          RETURN_IF_ERROR(out_.Reset());
          writing_ = true;
        }
      }
    }
    if (kind == '{' || kind == '[') ++depth_;
    return nullptr;
  }
  base::Error OnEnd() override {
    --depth_;
    return nullptr;
  }
  void OnKey(std::string_view key) override {
    if (depth_ == 1) key_ = key;
  }
  base::Error OnStringData(std::string_view d) override { return writing_ ? out_.Write(d) : nullptr; }
  base::Error OnStringEnd() override {
    writing_ = false;
    return nullptr;
  }

 private:
  enum Mode { kUndecided, kRaw, kDecoded };
  OutBuffer& out_;
  TextForm assume_;
  JsonTokenizer inner_;
  bool started_ = false, candidate_ = false, inner_failed_ = false, ended_ = false;
  Mode mode_ = kRaw;
  std::string prefix_;
  std::string detail_;
  int depth_ = 0;
  std::string key_;
  bool first_member_ = true, content_is_string_ = false, writing_ = false;
  TextForm form_ = TextForm::kPlain;
  bool mismatch_ = false;
};

}  // namespace

// The answer's structure: {"result": {"content": [{"type": "text", "text":
// ...}], "isError": ...}} or the same members on the answer itself when
// "result" is not an object; "error" anywhere at the top. Members come in any
// order and a repeated key takes its last value, as the whole-document
// reader has it.
class AnswerHandler : public TokenEvents {
 public:
  AnswerHandler(ByteSink& sink, TextForm assume) : out_(sink), assume_(assume) {}
  void SetTokenizer(JsonTokenizer* t) { tokenizer_ = t; }

  base::Error OnValue(char kind) override {
    Role role = kOther;
    int src = 0;
    target_ = kNone;
    if (frames_.empty()) {
      if (kind != '{') return base::New("the answer is not a JSON object");
      role = kTop;
    } else {
      Frame& parent = frames_.back();
      if (parent.role == kTop || parent.role == kResult) {
        int s = parent.role == kTop ? 0 : 1;
        if (parent.key == "isError") src_[s].is_error = kind == 't';
        if (parent.key == "content") {
          src_[s].first_text = -1;
          src_[s].searching = kind == '[';
          if (kind == '[') role = kContent, src = s;
        }
        if (parent.role == kTop && parent.key == "result") {
          result_is_object_ = kind == '{';
          if (result_is_object_) {
            src_[1] = Source{};
            role = kResult;
          }
        }
      } else if (parent.role == kItem) {
        if (parent.key == "type") {
          item_type_text_ = false;
          if (kind == '"') target_ = kType, type_.clear();
        } else if (parent.key == "text") {
          item_text_ = -1;
          if (kind == '"' && src_[parent.src].searching) {
            item_text_ = ++texts_;
            RETURN_IF_ERROR(maybeStream(parent.src));
          }
        }
      } else if (parent.role == kContent && kind == '{' && src_[parent.src].searching) {
        role = kItem, src = parent.src;
        item_type_text_ = false;
        item_text_ = -1;
      }
    }
    if (kind == '{' || kind == '[') frames_.push_back(Frame{role, src, {}});
    return nullptr;
  }

  base::Error OnEnd() override {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.role == kItem && item_type_text_ && item_text_ >= 0) {
      src_[f.src].first_text = item_text_;
      src_[f.src].searching = false;
    }
    return nullptr;
  }

  void OnKey(std::string_view key) override {
    frames_.back().key = key;
    if (frames_.size() == 1 && key == "error") {
      has_error_ = true;
      tokenizer_->CaptureNext(kErrorCap);
    }
  }

  base::Error OnStringData(std::string_view d) override {
    if (target_ == kType) {
      if (type_.size() < 8) type_.append(d.substr(0, 8 - type_.size()));
    } else if (target_ == kText) {
      return text_->Data(d);
    }
    return nullptr;
  }

  base::Error OnStringEnd() override {
    if (target_ == kType) item_type_text_ = type_ == "text";
    if (target_ == kText) RETURN_IF_ERROR(text_->End());
    target_ = kNone;
    return nullptr;
  }

  base::Result<ReadOutcome> Finish(const JsonTokenizer& tokenizer) {
    ReadOutcome o;
    o.not_exact = tokenizer.not_exact();
    if (has_error_) {
      o.tool_error = true;
      if (tokenizer.capture_overflow()) {
        o.error_message = "the tool service reported an error too large to show";
      } else {
        base::Result<json::Value> e = json::Parse(tokenizer.captured());
        const json::Value* m = e.ok() && e->is_object() ? e->find("message") : nullptr;
        o.error_message = m != nullptr && m->is_string() && !m->text().empty() ? m->text()
                          : e.ok()                                             ? json::Write(*e)
                                                                               : tokenizer.captured();
      }
    }
    const Source& final = src_[result_is_object_ ? 1 : 0];
    o.is_error = final.is_error;
    if (final.first_text < 0) {
      RETURN_IF_ERROR(out_.Reset());
      return o;
    }
    if (final.first_text != streamed_) {
      return base::New("the answer repeats its members in a way that cannot be read as it arrives");
    }
    RETURN_IF_ERROR(out_.Flush());
    o.has_text = true;
    o.detail = text_->detail();
    o.form = text_->form();
    o.needs_other_form = text_->mismatch();
    o.not_exact = o.not_exact || (!o.is_error && !o.tool_error && text_->content_not_exact());
    o.written = out_.written();
    return o;
  }

  bool sink_failed() const { return out_.failed(); }
  bool raw_may_be_wrapped() const { return text_ != nullptr && text_->raw_may_be_wrapped(); }
  bool written_not_exact(const JsonTokenizer& tokenizer) const {
    return tokenizer.not_exact() || (text_ != nullptr && text_->written_not_exact());
  }

 private:
  enum Role { kOther, kTop, kResult, kContent, kItem };
  enum Target { kNone, kType, kText };
  struct Frame {
    Role role;
    int src;  // 0: the answer itself, 1: its "result"
    std::string key;
  };
  struct Source {
    int first_text = -1;  // which text string is the first text, -1 none
    bool searching = false;
    bool is_error = false;
  };

  // Streams the text now starting unless the sink holds the result's first
  // text and this one is only the answer's own.
  base::Error maybeStream(int src) {
    if (src == 0 && result_is_object_ && streamed_ >= 0 && streamed_ == src_[1].first_text) return nullptr;
    RETURN_IF_ERROR(out_.Reset());
    text_ = std::make_unique<TextStage>(out_, assume_);
    streamed_ = item_text_;
    target_ = kText;
    return nullptr;
  }

  OutBuffer out_;
  TextForm assume_;
  JsonTokenizer* tokenizer_ = nullptr;
  std::vector<Frame> frames_;
  Source src_[2];
  bool result_is_object_ = false, has_error_ = false;
  bool item_type_text_ = false;
  int item_text_ = -1;
  int texts_ = -1;
  int streamed_ = -1;
  Target target_ = kNone;
  std::string type_;
  std::unique_ptr<TextStage> text_;
};

FileReadScanner::FileReadScanner(ByteSink& sink, TextForm assume)
    : handler_(std::make_unique<AnswerHandler>(sink, assume)),
      tokenizer_(std::make_unique<JsonTokenizer>(*handler_)) {
  handler_->SetTokenizer(tokenizer_.get());
}

FileReadScanner::~FileReadScanner() = default;

base::Error FileReadScanner::Feed(std::string_view chunk) { return tokenizer_->Feed(chunk); }

base::Result<ReadOutcome> FileReadScanner::Finish() {
  RETURN_IF_ERROR(tokenizer_->Finish());
  return handler_->Finish(*tokenizer_);
}

bool FileReadScanner::sink_failed() const { return handler_->sink_failed(); }

bool FileReadScanner::answer_not_exact() const { return tokenizer_->not_exact(); }

bool FileReadScanner::raw_may_be_wrapped() const { return handler_->raw_may_be_wrapped(); }

bool FileReadScanner::written_not_exact() const { return handler_->written_not_exact(*tokenizer_); }

}  // namespace vok::dataplane
