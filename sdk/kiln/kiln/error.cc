/*
 * Turns a decoded JSON error answer into an SDKError and renders such errors as a fixed multi-line
 * report. NewSDKError fills the fields from the JSON, storing its data entry as JSON text; that
 * lets the report code parse the text again later and mask secrets in it. Error gives the plain
 * report, while ShownText gives the same report with its control characters escaped, unless the
 * error carries a text of its own.
 */
#include "sdk/kiln/kiln/error.h"

#include <charconv>

#include <fmt/format.h>

#include "platform/json/json.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace kiln {

namespace {

// The data as a report shows it: an error answer may carry a token, masked
// as the --debug trace masks it; the text stays as it is otherwise.
std::string shownData(const std::string& data) {
  base::Result<json::Value> parsed = json::Parse(data);
  // Text that is not JSON, or in which nothing was masked, goes back byte for byte; only masked
  // data is rewritten, with its keys sorted.
  if (!parsed.ok() || !redact::MaskSecretFields(*parsed, "(redacted)")) return data;
  json::WriteOptions opts;
  opts.sort_keys = true;
  return json::Write(*parsed, opts);
}

std::string block(std::optional<int64_t> status, const std::string& code, const std::string& message,
                  const std::string& data) {
  // A missing status prints as 0, so the report does not tell it from a real 0.
  return fmt::format("SDKError:\n   StatusCode: {}\n   Code: {}\n   Message: {}\n   Data: {}\n", status.value_or(0),
                     code, message, data);
}

}  // namespace

std::string SDKErrorText(std::optional<int64_t> status, const std::optional<std::string>& code,
                         const std::optional<std::string>& message, const std::optional<std::string>& data) {
  return block(status, code.value_or(""), message.value_or(""), shownData(data.value_or("")));
}

std::string SDKErrorShownText(std::optional<int64_t> status, const std::optional<std::string>& code,
                              const std::optional<std::string>& message, const std::optional<std::string>& data) {
  // Masking must come before escaping: escaped text might no longer parse as JSON, and shownData
  // would then return it unmasked.
  return block(status, text::EscapeControls(code.value_or("")), text::EscapeControls(message.value_or("")),
               text::EscapeControls(shownData(data.value_or(""))));
}

std::string SDKError::Error() const {
  return errMsg.GetOrMake([this] { return SDKErrorText(StatusCode, Code, Message_, Data); });
}

std::string SDKError::ShownText() const {
  std::string text = Error();
  if (text != SDKErrorText(StatusCode, Code, Message_, Data)) return text;  // a text of its own (SetErrMsg)
  return SDKErrorShownText(StatusCode, Code, Message_, Data);
}

namespace {

// An optional sign and decimal digits that fit 64 bits.
std::optional<int64_t> parseDecimal(std::string_view s) {
  // from_chars takes a minus but no plus, so one plus is removed here: "+42" gives 42, while
  // "++42" and "+-42" are refused.
  bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Overflow and trailing characters both give no value, so "404x" is not read as 404.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The status an entry stands for: an integer, or a text holding one.
std::optional<int64_t> statusOf(const json::Value& v) {
  if (v.is_integer()) return v.as_int64();
  if (v.is_string()) return parseDecimal(v.text());
  return std::nullopt;
}

// A missing key, a null entry and a map that is no object all come back as nullptr, so callers
// treat them alike.
const json::Value* present(const json::Value& map, std::string_view key) {
  const json::Value* v = map.is_object() ? map.find(key) : nullptr;
  return (v && !v->is_null()) ? v : nullptr;
}

base::Result<std::optional<std::string>> textEntry(const json::Value& map, std::string_view key) {
  const json::Value* v = present(map, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) {
    return base::Errorf("internal error: NewSDKError: \"{}\" holds a value that is not a text", key);
  }
  return std::optional<std::string>(v->text());
}

}  // namespace

base::Result<std::shared_ptr<SDKError>> NewSDKError(const json::Value& map) {
  auto err = std::make_shared<SDKError>();

  if (const json::Value* code = present(map, "code")) {
    if (code->is_integer()) {
      // An integer for which as_int64 has no value keeps its literal text.
      auto n = code->as_int64();
      err->Code = n ? std::to_string(*n) : code->text();
    } else if (code->is_string()) {
      err->Code = code->text();
    }
  }

  ASSIGN_OR_RETURN(err->Message_, textEntry(map, "message"));
  ASSIGN_OR_RETURN(err->Description, textEntry(map, "description"));

  if (const json::Value* detail = present(map, "accessDeniedDetail"); detail && detail->is_object()) {
    json::Value copy = json::Value::MakeObject();
    for (const auto& m : detail->members()) copy.set(m.key, m.value);
    err->AccessDeniedDetail = std::move(copy);
  }

  // This runs before the top-level statusCode is read, so that one wins: 500 in here and "404"
  // outside give 404, but an unreadable "abc" outside leaves 500.
  if (const json::Value* data = present(map, "data")) {
    if (data->is_object()) {
      if (const json::Value* status = data->find("statusCode")) {
        if (auto s = statusOf(*status)) err->StatusCode = *s;
      }
    }
    json::WriteOptions opts;
    opts.sort_keys = true;
    opts.escape_html = false;
    err->Data = std::string(text::TrimAsciiSpace(json::Write(*data, opts)));
  }

  if (const json::Value* status = present(map, "statusCode")) {
    if (auto s = statusOf(*status)) err->StatusCode = *s;
  }
  return err;
}

}  // namespace kiln
