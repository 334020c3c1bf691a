// The runtime's text form of any value: texts as they are, streams read
// out, everything else as compact JSON. It never fails; what cannot be
// written gives "".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"
#include "platform/record/record.h"

namespace io {
class Reader;
}

namespace morv {

// An absent text gives "".
std::string Stringify(const std::optional<std::string>& s);
std::string Stringify(const std::string& s);
std::string Stringify(std::string_view s);
std::string Stringify(const char* s);
std::string Stringify(const std::vector<uint8_t>& bytes);
// Read to the end; a read error gives "". The stream is not closed.
std::string Stringify(io::Reader& r);
// A generic value, as maps are written: compact, keys in byte order at every
// depth, <, > and & left as they are; null gives "null".
std::string Stringify(const json::Value& v);
std::string Stringify(std::nullptr_t);
// Header maps of the access log: name -> values.
std::string Stringify(const std::map<std::string, std::vector<std::string>>& m);
// A record: its wire keys in declared order (maps inside sorted), compact.
std::string StringifyRecord(const void* rec, const record::Descriptor& d);
// clang-format off
template <class T>
  requires requires { T::kDescriptor; }
std::string Stringify(const T& rec) {
  return StringifyRecord(&rec, T::kDescriptor);
}
// clang-format on

}  // namespace morv
