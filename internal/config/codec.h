// config.json between its text and a File, shared by loading and saving.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "internal/config/config.h"
#include "platform/base/error.h"

namespace vok::config {

// The file of a machine without config.json.
File FreshFile();

// The text of config.json, or nothing when there is no file; anything but a
// regular file of at most 16 MiB that nobody else could have written
// (io::ReadOwnFile) is an error naming the path and the reason; one refused
// for that has a hint with the mend. Its permission bits go to `mode` when
// given.
base::Result<std::optional<std::string>> ReadText(const std::string& path, mode_t* mode = nullptr);

// The file the text holds; a fault gives "config.json is malformed: %w".
base::Result<File> DecodeText(const std::string& data);

// Two-space indent, "profiles" and "defaults" with sorted keys, then the
// unknown members as they were read; a final newline.
std::string EncodeText(const File& f);

}  // namespace vok::config
