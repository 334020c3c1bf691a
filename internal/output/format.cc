#include <fmt/format.h>

#include "internal/output/output.h"
#include "internal/output/write.h"
#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vok::output {

const std::vector<std::string>& FormatNames() {
  static const std::vector<std::string> names = {"table", "json", "yaml", "quiet"};
  return names;
}

namespace {
bool isFormat(const std::string& s) {
  for (const auto& n : FormatNames()) {
    if (n == s) return true;
  }
  return false;
}

// A report's text as a terminal shows it: a service's code and message
// travel inside it, so their controls are escaped as the printer escapes
// cells. Line feeds stay, since a report spans lines of its own; a text
// escaped before ("\x1b") has no control left and passes unchanged.
std::string shownText(std::string_view s) {
  std::string out;
  for (size_t start = 0;;) {
    const size_t end = s.find('\n', start);
    out += text::EscapeControls(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return out;
    out += '\n';
    start = end + 1;
  }
}
}  // namespace

std::string ParseFormat(std::string_view text) {
  std::string f = text::ToLower(text::TrimSpace(text));
  return isFormat(f) ? f : "json";
}

base::Error ValidateFormat(std::string_view text) {
  std::string_view trimmed = text::TrimSpace(text);
  if (trimmed.empty() || isFormat(text::ToLower(trimmed))) return nullptr;
  return base::Errorf("invalid --output {}: expected one of {}", text::Quote(text), fmt::join(FormatNames(), ", "));
}

void EchoError(std::ostream& w, const std::string& format, const std::string& type, const std::string& message,
               const std::string& hint) {
  std::string out;
  if (format == "json") {
    json::Value payload = json::Object({{"error", type}, {"message", message}});
    if (!hint.empty()) payload.set("hint", hint);
    json::WriteOptions opts;
    opts.escape_html = true;
    out = json::Write(payload, opts) + "\n";
  } else {
    out = "Error: " + shownText(message) + "\n";
    if (!hint.empty()) out += "Hint: " + shownText(hint) + "\n";
  }
  w.write(out.data(), static_cast<std::streamsize>(out.size()));
  w.flush();
}

base::Error EchoJSON(std::ostream& w, const json::Value& value) {
  json::WriteOptions opts;
  opts.indent = 2;
  return WriteOut(&w, json::Write(value, opts) + "\n");
}

int DisplayWidth(std::string_view s) { return text::DisplayWidth(s); }

}  // namespace vok::output
