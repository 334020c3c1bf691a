// A push reader of strict JSON: it takes a document in pieces cut anywhere
// and reports what it reads as it goes, holding no value whole, so that an
// answer far larger than its buffers (a file's bytes in one string) is read
// with flat memory. Its error texts are the whole-document reader's; its
// strings follow StringReader, which passes raw UTF-8 through and notes a
// fault instead of mending it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/string_reader.h"

namespace json {

// What a StreamReader reports. Every value starts with OnValue, given its
// first character ('{', '[', '"', 't', 'f', 'n', or '0' for any number);
// arrays and objects end with OnEnd; a string's decoded bytes come in pieces
// and its end with OnStringEnd. A member's key comes whole, before its value.
class StreamEvents {
 public:
  virtual ~StreamEvents() = default;
  virtual base::Error OnValue(char kind) = 0;
  virtual base::Error OnEnd() = 0;
  virtual void OnKey(std::string_view key) = 0;
  virtual base::Error OnStringData(std::string_view decoded) = 0;
  virtual base::Error OnStringEnd() = 0;
};

class StreamReader : private StringReader::Output {
 public:
  // Keys are handed on cut to their first `key_cap` bytes: a caller that
  // looks only for short keys need not hold long ones.
  StreamReader(StreamEvents& events, size_t key_cap) : ev_(events), key_cap_(key_cap) {}

  // An error of the document, or the first error an event returned.
  base::Error Feed(std::string_view piece);
  // After the last piece: an error unless one whole value was read.
  base::Error Finish();

  // Invalid UTF-8 or a lone surrogate escape was met in a string or key.
  bool not_exact() const { return strings_.not_exact(); }

  // The raw text of the next value to begin is kept, up to `limit` bytes.
  void CaptureNext(size_t limit);
  const std::string& captured() const { return captured_; }
  bool capture_overflow() const { return capture_overflow_; }

 private:
  enum State { kValue, kArrayStart, kAfter, kKeyOrEnd, kKey, kColon, kString, kLiteral, kNumber, kEnd };

  base::Error stepValue(std::string_view in, size_t& i);
  base::Error stepKey(std::string_view in, size_t& i);
  base::Error stepColon(std::string_view in, size_t& i);
  base::Error stepArrayStart(std::string_view in, size_t& i);
  base::Error stepAfter(std::string_view in, size_t& i);
  base::Error stepString(std::string_view in, size_t& i);
  base::Error stepLiteral(std::string_view in, size_t& i);
  base::Error stepNumber(std::string_view in, size_t& i);

  base::Error Append(std::string_view decoded) override;
  base::Error invalid(std::string_view in, size_t i, std::string_view context) const;
  base::Error beginValue(size_t i, char kind);
  base::Error endContainer(std::string_view in, size_t& i);
  void complete(std::string_view in, size_t end);
  void capture(std::string_view in, size_t from, size_t to);
  bool numberAccepts(char c);
  bool numberMayEnd() const { return num_ == 1 || num_ == 2 || num_ == 4 || num_ == 7; }

  StreamEvents& ev_;
  const size_t key_cap_;
  StringReader strings_;
  State state_ = kValue;
  std::vector<char> stack_;
  size_t offset_ = 0;  // bytes fed before the current piece
  bool in_key_ = false;
  std::string key_;
  const char* literal_ = nullptr;
  size_t literal_at_ = 0;
  int num_ = 0;  // the number grammar's position
  bool capture_pending_ = false, capturing_ = false, capture_overflow_ = false;
  size_t capture_depth_ = 0, capture_from_ = 0, capture_limit_ = 0;
  std::string captured_;
};

}  // namespace json
