// A small ini reader for credential files.
//
// Grammar, chosen so that long secrets and JSON policies survive intact:
// - a UTF-8 byte-order mark at the start is dropped; lines end at "\n" and
//   are trimmed of blanks (so "\r\n" endings work);
// - blank lines and lines whose first character is ";" or "#" are comments;
// - "[name]" opens a section; the name is trimmed and compared exactly
//   (case matters); keys before the first section belong to the section
//   named "" and are never found under another name;
// - any other line is "key = value" or "key: value", split at the first "="
//   or ":"; key and value are trimmed, and a value wrapped in a matching pair
//   of double or single quotes loses them;
// - a ";" or "#" inside a value is part of the value (no inline comments);
// - no line length limit and no continuation lines;
// - when a section name appears twice, the first section wins; when a key
//   appears twice in a section, the last value wins.
// Errors name the line but never quote it: these files hold secrets.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/base/error.h"

namespace ini {

struct Key {
  std::string name;
  std::string value;
};

class Section {
 public:
  explicit Section(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  // Keys in the order they first appeared.
  const std::vector<Key>& Keys() const { return keys_; }
  bool HasKey(std::string_view name) const;
  // The key's value, or an error naming the missing key.
  base::Result<std::string> GetKey(std::string_view name) const;

  // Sets a key, replacing an earlier value of the same name.
  void Set(std::string name, std::string value);

 private:
  const Key* Find(std::string_view name) const;

  std::string name_;
  std::vector<Key> keys_;
  std::unordered_map<std::string, size_t> index_;  // name -> position in keys_
};

class File {
 public:
  // Every section in file order, repeated names included.
  const std::vector<Section>& Sections() const { return sections_; }
  // The first section of that name, or an error naming it.
  base::Result<const Section*> GetSection(std::string_view name) const;

 private:
  friend base::Result<File> Parse(std::string_view text);
  std::vector<Section> sections_;
};

// Parses ini text; errors read "line N: ...".
base::Result<File> Parse(std::string_view text);

// Reads and parses a regular file of at most 16 MiB that nobody else could
// have written (io::ReadOwnFile: these files hold keys); errors read "open
// <path>: <reason>", "read <path>: <reason>" (an io::NotOwnFileError for a
// file refused for its owner, its mode or its way) or "<path>: line N: ...".
// The file's permission bits go to `mode` when given.
base::Result<File> Load(const std::string& path, mode_t* mode = nullptr);

}  // namespace ini
