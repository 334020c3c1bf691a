// Reading a file_read answer as it arrives: the file's bytes go straight to
// a sink instead of through a whole-document parse, so a download needs no
// more memory than its buffers, whatever its size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace json {
class StreamReader;
}  // namespace json

namespace vok::dataplane {

// Where a download's bytes go.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual base::Error Write(std::string_view data) = 0;
  // Drops everything written so far.
  virtual base::Error Reset() = 0;
};

class StringSink : public ByteSink {
 public:
  base::Error Write(std::string_view data) override {
    data_.append(data);
    return nullptr;
  }
  base::Error Reset() override {
    data_.clear();
    return nullptr;
  }
  std::string& data() { return data_; }

 private:
  std::string data_;
};

// How the first text of the answer carries the file: as the file itself, or
// wrapped in a JSON object {"content": <the file as a JSON string>}.
enum class TextForm { kUnknown, kPlain, kWrapped };

// What an answer held, once it has been read to its end.
struct ReadOutcome {
  bool not_exact = false;   // invalid UTF-8 or a lone surrogate: the bytes would not survive
  bool tool_error = false;  // an "error" member
  std::string error_message;
  bool is_error = false;  // the result's "isError" is true
  std::string detail;     // the first text, for the report of a failed read (its start only)
  bool has_text = false;
  int64_t written = 0;               // bytes left in the sink
  TextForm form = TextForm::kPlain;  // the form the text turned out to have
  // The text was streamed assuming the other form (decided on its first
  // bytes); the answer must be read again assuming `form`.
  bool needs_other_form = false;
};

class AnswerHandler;

// Feeds the bytes of one answer in any split; writes the file to the sink.
class FileReadScanner {
 public:
  explicit FileReadScanner(ByteSink& sink, TextForm assume = TextForm::kUnknown);
  ~FileReadScanner();
  // A syntax error of the answer, or the sink's own error (sink_failed()).
  base::Error Feed(std::string_view chunk);
  base::Result<ReadOutcome> Finish();
  bool sink_failed() const;
  // The answer held invalid UTF-8 or a lone surrogate before it failed.
  bool answer_not_exact() const;
  // The text went to the sink as it stands, yet it wraps the file or may
  // still prove to: what the sink refused says nothing of the file's size.
  bool raw_may_be_wrapped() const;
  // What went to the sink so far is not the file's own bytes (invalid UTF-8
  // or a lone surrogate in it).
  bool written_not_exact() const;

 private:
  std::unique_ptr<AnswerHandler> handler_;
  std::unique_ptr<json::StreamReader> reader_;
};

}  // namespace vok::dataplane
