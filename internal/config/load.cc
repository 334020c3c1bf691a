// Reading and writing config.json.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "internal/config/config.h"
#include "internal/state/files.h"
#include "platform/json/json.h"
#include "platform/sys/sys.h"

namespace vok::config {

namespace {

const char* KindName(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null: return "null";
    case json::Type::Bool: return "a boolean";
    case json::Type::Number: return "a number";
    case json::Type::String: return "a text";
    case json::Type::Array: return "an array";
    case json::Type::Object: return "an object";
  }
  return "a value";
}

base::Error WrongType(const std::string& where, const char* want, const json::Value& got) {
  return base::Errorf("{}: expected {}, found {}", where, want, KindName(got));
}

// A map of texts; null counts as empty, as it does for every level here.
base::Error DecodeTextMap(const json::Value& v, const std::string& where,
                          std::map<std::string, std::string>* out) {
  if (v.is_null()) return nullptr;
  if (!v.is_object()) return WrongType(where, "an object", v);
  for (const auto& m : v.members()) {
    if (m.value.is_null()) {
      (*out)[m.key] = "";
    } else if (!m.value.is_string()) {
      return WrongType(where + "." + m.key, "a text", m.value);
    } else {
      (*out)[m.key] = m.value.text();
    }
  }
  return nullptr;
}

base::Result<File> DecodeFile(const std::string& data) {
  ASSIGN_OR_RETURN(json::Value root, json::Parse(data));
  File f;
  if (root.is_null()) return f;
  if (!root.is_object()) return WrongType("top level", "an object", root);
  for (const auto& m : root.members()) {
    if (m.key == "profiles") {
      f.Profiles.clear();
      if (m.value.is_null()) continue;
      if (!m.value.is_object()) return WrongType("profiles", "an object", m.value);
      for (const auto& p : m.value.members()) {
        auto& profile = f.Profiles[p.key];
        profile.clear();
        RETURN_IF_ERROR(DecodeTextMap(p.value, "profiles." + p.key, &profile));
      }
    } else if (m.key == "defaults") {
      f.Defaults.clear();
      RETURN_IF_ERROR(DecodeTextMap(m.value, "defaults", &f.Defaults));
    }
  }
  return f;
}

json::Value TextMap(const std::map<std::string, std::string>& m) {
  json::Value obj = json::Value::MakeObject();
  for (const auto& [k, v] : m) obj.members().push_back({k, v});
  return obj;
}

// Field order at the top ("profiles" before "defaults"), byte order inside.
json::Value Encode(const File& f) {
  json::Value profiles = json::Value::MakeObject();
  for (const auto& [name, values] : f.Profiles) profiles.members().push_back({name, TextMap(values)});
  return json::Object({{"profiles", profiles}, {"defaults", TextMap(f.Defaults)}});
}

}  // namespace

Paths PathsFromEnv() {
  Paths p;
  std::string dir = sys::Getenv("VOK_CONFIG_DIR");
  if (dir.empty()) {
    std::string home = sys::HomeDir();
    dir = state::JoinPath(home.empty() ? "." : home, ".vok");
  }
  p.Dir = dir;
  p.ConfigFile = state::JoinPath(dir, "config.json");
  p.StateFile = state::JoinPath(dir, "state.json");
  p.StateLock = state::JoinPath(dir, "state.lock");
  p.ProxyFile = state::JoinPath(dir, "proxy.json");
  p.LogDir = state::JoinPath(dir, "logs");
  return p;
}

base::Result<std::shared_ptr<Config>> Load(const std::string& profile, const std::string& region,
                                           bool debug, const Paths& paths) {
  File file;
  file.Defaults = {{"profile", "default"}, {"output", "json"}};

  int fd = ::open(paths.ConfigFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      return base::Errorf("open {}: {}", paths.ConfigFile, std::strerror(errno));
    }
  } else {
    std::string data;
    char buf[16 * 1024];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return base::Errorf("read {}: {}", paths.ConfigFile, std::strerror(err));
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    auto decoded = DecodeFile(data);
    if (!decoded.ok()) {
      return base::WrapMsg(decoded.error(),
                           "config.json is malformed: " + base::Msg(decoded.error()));
    }
    file = std::move(decoded).value();
  }
  return std::make_shared<Config>(paths, std::move(file), Overrides{profile, region, debug});
}

base::Result<std::string> Config::Set(const std::string& key, const std::string& value,
                                      const std::string& profile) {
  if (!LookupKey(key)) return base::Error(std::make_shared<UnknownKeyError>(key, SuggestKey(key)));
  std::string name = ProfileFor(profile);
  // Changed on a copy, so that a failed write leaves this run's view as the
  // file still is.
  File next = file_;
  next.Profiles[name][key] = value;
  RETURN_IF_ERROR(state::EnsureDir(paths_.Dir));
  RETURN_IF_ERROR(state::WriteJSONAtomic(paths_.ConfigFile, Encode(next), 0600));
  file_ = std::move(next);
  return name;
}

base::Result<std::string> Config::SetAll(const std::vector<std::pair<std::string, std::string>>& pairs,
                                         const std::string& profile) {
  for (const auto& [key, value] : pairs) {
    if (!LookupKey(key)) return base::Error(std::make_shared<UnknownKeyError>(key, SuggestKey(key)));
  }
  std::string name = ProfileFor(profile);
  File next = file_;
  for (const auto& [key, value] : pairs) next.Profiles[name][key] = value;
  RETURN_IF_ERROR(state::EnsureDir(paths_.Dir));
  RETURN_IF_ERROR(state::WriteJSONAtomic(paths_.ConfigFile, Encode(next), 0600));
  file_ = std::move(next);
  return name;
}

}  // namespace vok::config
