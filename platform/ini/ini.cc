/*
 * Reads INI text line by line into sections that keep their keys in file order, and stops at the
 * first malformed line with an error naming its number. Load reads the file, hands the text to
 * Parse and adds the path to a parse error. Parse stores each pair through Section::Set, which
 * keeps the key list and its name-to-position index in step for Find.
 */
#include "platform/ini/ini.h"

#include "platform/io/file.h"
#include "platform/io/own_file.h"
#include "platform/text/text.h"

namespace ini {

namespace {

// Holding \r here makes CRLF lines read like LF ones.
constexpr std::string_view kBlanks = " \t\r\f\v";

// Strips one matching pair of quotes and interprets no escapes. The size check keeps a lone quote
// from serving as both ends.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

base::Error lineError(size_t line, std::string_view what) { return base::Errorf("line {}: {}", line, what); }

}  // namespace

const Key* Section::Find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  return it == index_.end() ? nullptr : &keys_[it->second];
}

bool Section::HasKey(std::string_view name) const { return Find(name) != nullptr; }

base::Result<std::string> Section::GetKey(std::string_view name) const {
  if (const Key* k = Find(name)) return k->value;
  return base::Errorf("key \"{}\" not found in section \"{}\"", name, name_);
}

// A repeated key keeps its first position and takes the last value. The index copies the name
// before it is moved into the list, and the size recorded is the position push_back then fills.
void Section::Set(std::string name, std::string value) {
  auto [it, added] = index_.try_emplace(name, keys_.size());
  if (!added) {
    keys_[it->second].value = std::move(value);
    return;
  }
  keys_.push_back(Key{std::move(name), std::move(value)});
}

// Repeated headers stay separate sections, and the first in file order is returned. The pointer
// refers into this File.
base::Result<const Section*> File::GetSection(std::string_view name) const {
  for (const auto& s : sections_) {
    if (s.Name() == name) return &s;
  }
  return base::Errorf("section \"{}\" not found", name);
}

base::Result<File> Parse(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());

  File file;
  size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    // A last line without a newline takes all the remaining text, which ends the loop.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

    if (raw.find('\0') != std::string_view::npos) return lineError(line_no, "NUL byte in line");
    std::string_view line = text::Trim(raw, kBlanks);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) return lineError(line_no, "unterminated section header");
      // A comment may follow the header; anything else is a mistake.
      std::string_view rest = text::Trim(line.substr(close + 1), kBlanks);
      if (!rest.empty() && rest.front() != ';' && rest.front() != '#') {
        return lineError(line_no, "unexpected text after section header");
      }
      std::string_view name = text::Trim(line.substr(1, close - 1), kBlanks);
      if (name.empty()) return lineError(line_no, "empty section name");
      file.sections_.emplace_back(std::string(name));
      continue;
    }

    // The first separator splits, so url=a:b gives key url and value a:b. A ; or # after the value
    // stays part of it.
    size_t sep = line.find_first_of("=:");
    if (sep == std::string_view::npos) return lineError(line_no, "expected \"key = value\"");
    std::string_view key = text::Trim(line.substr(0, sep), kBlanks);
    if (key.empty()) return lineError(line_no, "empty key name");
    std::string_view value = unquote(text::Trim(line.substr(sep + 1), kBlanks));
    // Keys before any header go into a section with an empty name.
    if (file.sections_.empty()) file.sections_.emplace_back(std::string());
    file.sections_.back().Set(std::string(key), std::string(value));
  }
  return file;
}

base::Result<File> Load(const std::string& path, mode_t* mode) {
  ASSIGN_OR_RETURN(std::string data, io::ReadOwnFile(path, io::kMaxFileBytes, mode));
  auto parsed = Parse(data);
  if (!parsed.ok()) return base::Wrap(parsed.error(), path);
  return parsed;
}

}  // namespace ini
