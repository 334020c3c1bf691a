#include "internal/dataplane/read_stream.h"

#include "platform/json/json.h"
#include "platform/json/stream_reader.h"

namespace vok::dataplane {

namespace {

// Keys longer than this are kept cut; no key we look for is that long.
constexpr size_t kKeyCap = 64;
constexpr size_t kOutBuffer = 64 * 1024;
constexpr size_t kDetailCap = 64 * 1024;
constexpr size_t kErrorCap = 1 << 20;
// How much of a text that opens with "{" is held back while it is unclear
// whether it wraps the file.
constexpr size_t kUndecidedCap = 4096;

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
class TextStage : public json::StreamEvents {
 public:
  TextStage(OutBuffer& out, TextForm assume) : out_(out), assume_(assume), inner_(*this, kKeyCap) {}

  base::Error Data(std::string_view d) {
    if (detail_.size() < kDetailCap) detail_.append(d.substr(0, kDetailCap - detail_.size()));
    if (d.empty()) return nullptr;
    if (!started_) {
      started_ = true;
      candidate_ = d.front() == '{';
      mode_ = assume_ == TextForm::kWrapped ? kDecoded : assume_ == TextForm::kPlain || !candidate_ ? kRaw : kUndecided;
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
  json::StreamReader inner_;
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
class AnswerHandler : public json::StreamEvents {
 public:
  AnswerHandler(ByteSink& sink, TextForm assume) : out_(sink), assume_(assume) {}
  void SetReader(json::StreamReader* r) { reader_ = r; }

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
      reader_->CaptureNext(kErrorCap);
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

  base::Result<ReadOutcome> Finish(const json::StreamReader& reader) {
    ReadOutcome o;
    o.not_exact = reader.not_exact();
    if (has_error_) {
      o.tool_error = true;
      if (reader.capture_overflow()) {
        o.error_message = "the tool service reported an error too large to show";
      } else {
        base::Result<json::Value> e = json::Parse(reader.captured());
        const json::Value* m = e.ok() && e->is_object() ? e->find("message") : nullptr;
        o.error_message = m != nullptr && m->is_string() && !m->text().empty() ? m->text()
                          : e.ok()                                             ? json::Write(*e)
                                                                               : reader.captured();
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
  bool written_not_exact(const json::StreamReader& reader) const {
    return reader.not_exact() || (text_ != nullptr && text_->written_not_exact());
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
  json::StreamReader* reader_ = nullptr;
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
      reader_(std::make_unique<json::StreamReader>(*handler_, kKeyCap)) {
  handler_->SetReader(reader_.get());
}

FileReadScanner::~FileReadScanner() = default;

base::Error FileReadScanner::Feed(std::string_view chunk) { return reader_->Feed(chunk); }

base::Result<ReadOutcome> FileReadScanner::Finish() {
  RETURN_IF_ERROR(reader_->Finish());
  return handler_->Finish(*reader_);
}

bool FileReadScanner::sink_failed() const { return handler_->sink_failed(); }

bool FileReadScanner::answer_not_exact() const { return reader_->not_exact(); }

bool FileReadScanner::raw_may_be_wrapped() const { return handler_->raw_may_be_wrapped(); }

bool FileReadScanner::written_not_exact() const { return handler_->written_not_exact(*reader_); }

}  // namespace vok::dataplane
