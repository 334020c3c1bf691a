// Byte streams shared by every layer: request bodies, answer bodies, files.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace io {

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to `n` bytes into `buf`; 0 means the end of the stream.
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
};

class ReadCloser : public Reader {
 public:
  // Releases the stream; reading after Close fails. Closing twice is harmless.
  virtual base::Error Close() = 0;
};

// A reader over bytes it owns, or over bytes the caller keeps alive for as
// long as the reader is read (Borrow: a large body is not copied).
class StringReader : public ReadCloser {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)), view_(data_) {}
  StringReader(const StringReader&) = delete;
  StringReader& operator=(const StringReader&) = delete;
  static std::shared_ptr<StringReader> Borrow(std::string_view bytes) {
    auto r = std::make_shared<StringReader>(std::string());
    r->view_ = bytes;
    return r;
  }
  base::Result<size_t> Read(char* buf, size_t n) override;
  base::Error Close() override {
    closed_ = true;
    return nullptr;
  }
  size_t Remaining() const { return view_.size() - pos_; }
  // The bytes not read yet, for a writer that sends them straight from
  // memory instead of reading them through a buffer of its own.
  std::string_view Unread() const { return view_.substr(pos_); }

 private:
  std::string data_;
  std::string_view view_;
  size_t pos_ = 0;
  bool closed_ = false;
};

// What ReadAll gives for a stream longer than its limit (base::As finds it).
class TooLargeError : public base::SimpleError {
 public:
  using SimpleError::SimpleError;
};

// Reads the stream to its end. With `limit` > 0, more than `limit` bytes is
// an error naming the limit (bodies read whole into memory are capped); no
// more than one read beyond the limit is taken from the stream. A size the
// stream announced (`expected`) is set aside at once, within the limit, so
// that a large body is not grown step by step; it bounds nothing.
base::Result<std::string> ReadAll(Reader& r, size_t limit = 0, size_t expected = 0);

}  // namespace io
