/*
 * Reads answer bodies whole into memory under one size cap and hands them on as bytes, text or a
 * JSON value. The readers share readCapped and close the stream only once the read has succeeded.
 * JSON decoding is split off so that a body already in memory takes the same path.
 */
#include "sdk/kiln/morv/read.h"

#include "platform/json/json.h"

namespace morv {
namespace {

void closeIfCloser(io::Reader& reader) {
  if (auto* closer = dynamic_cast<io::ReadCloser*>(&reader)) {
    // The body is already whole in memory; a failing close loses nothing.
    (void)closer->Close();
  }
}

// The whole body, within the cap.
base::Result<std::string> readCapped(io::Reader& reader, size_t expected = 0) {
  auto body = io::ReadAll(reader, kMaxBodyBytes, expected);
  // Only the size error is rewrapped, keeping its message, so callers can tell an oversized answer
  // by type; other read errors pass through unchanged.
  if (!body.ok() && base::As<io::TooLargeError>(body.error())) {
    return base::Error(std::make_shared<AnswerTooLargeError>(body.error()->Message()));
  }
  return body;
}

}  // namespace

base::Result<std::string> ReadAsBytes(io::Reader& reader, size_t expected) {
  auto body = readCapped(reader, expected);
  if (!body.ok()) return body.error();
  closeIfCloser(reader);
  return std::move(body).value();
}

StringRead ReadAsString(io::Reader& reader) {
  auto body = readCapped(reader);
  if (!body.ok()) return {std::string(), body.error()};
  closeIfCloser(reader);
  return {std::move(body).value(), nullptr};
}

JSONRead ReadAsJSON(io::Reader& reader) {
  auto body = readCapped(reader);
  if (!body.ok()) return {json::Value(), body.error()};
  // Returning here, before the close, is what leaves the stream open for an empty body.
  if (body->empty()) return {json::Value(), nullptr};
  closeIfCloser(reader);
  return DecodeJSON(*body);
}

JSONRead DecodeJSON(std::string_view body) {
  if (body.empty()) return {json::Value(), nullptr};
  // Only the first value counts: {"a":1} followed by more text still decodes to that object.
  auto first = json::ParseFirst(body);
  if (!first.ok()) return {json::Value(), first.error()};
  return {std::move(first->value), nullptr};
}

}  // namespace morv
