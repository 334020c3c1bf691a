// Reading config.json, and its text in both directions.
#include <iostream>
#include <set>

#include "internal/config/codec.h"
#include "internal/config/config.h"
#include "internal/config/raw.h"
#include "internal/errs/errs.h"
#include "internal/state/files.h"
#include "platform/io/file.h"
#include "platform/io/own_file.h"
#include "platform/json/json.h"
#include "platform/json/kind.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"

namespace vok::config {

namespace {

// Whole and fractional numbers share one phrase, so a message reads the same for 8 and 8.5.
constexpr json::KindWords kKinds = {.null = "null",
                                    .boolean = "a boolean",
                                    .integer = "a number",
                                    .number = "a number",
                                    .text = "a text",
                                    .array = "an array",
                                    .object = "an object"};

// `where` is the dotted path the callers build on the way down: a number under key b of profile a
// gives "profiles.a.b: expected a text, found a number".
base::Error wrongType(const std::string& where, const char* want, const json::Value& got) {
  return base::Errorf("{}: expected {}, found {}", where, want, json::KindName(got, kKinds));
}

// A map of texts; null counts as empty, as it does for every level here.
base::Error decodeTextMap(const json::Value& v, const std::string& where, std::map<std::string, std::string>* out) {
  // Returns with `out` untouched, so the caller must have cleared it; otherwise a null would leave
  // an earlier member's texts in place.
  if (v.is_null()) return nullptr;
  if (!v.is_object()) return wrongType(where, "an object", v);
  for (const auto& m : v.members()) {
    // A null text is stored as an empty one rather than dropped, so its key stays and the next
    // save writes it as "".
    if (m.value.is_null()) {
      (*out)[m.key] = "";
    } else if (!m.value.is_string()) {
      return wrongType(where + "." + m.key, "a text", m.value);
    } else {
      (*out)[m.key] = m.value.text();
    }
  }
  return nullptr;
}

base::Result<File> decodeFile(const std::string& data) {
  // This has to come before RawMembers below, which takes its text to be valid JSON.
  ASSIGN_OR_RETURN(json::Value root, json::Parse(data));
  File f;
  if (root.is_null()) return f;
  if (!root.is_object()) return wrongType("top level", "an object", root);
  for (const auto& m : root.members()) {
    if (m.key == "profiles") {
      // Cleared each time the name comes up, so a repeated "profiles" replaces the earlier one
      // whole instead of merging with it.
      f.Profiles.clear();
      if (m.value.is_null()) continue;
      if (!m.value.is_object()) return wrongType("profiles", "an object", m.value);
      for (const auto& p : m.value.members()) {
        // The lookup creates the profile even if its value is null, so an empty profile is kept by
        // name. The clear drops what an earlier profile of the same name left.
        auto& profile = f.Profiles[p.key];
        profile.clear();
        RETURN_IF_ERROR(decodeTextMap(p.value, "profiles." + p.key, &profile));
      }
    } else if (m.key == "defaults") {
      f.Defaults.clear();
      RETURN_IF_ERROR(decodeTextMap(m.value, "defaults", &f.Defaults));
    }
  }
  // The parsed value has lost the unknown members' own text; the file has it.
  ASSIGN_OR_RETURN(std::vector<RawMember> raw, RawMembers(data));
  for (const auto& m : raw) {
    if (m.Key == "profiles" || m.Key == "defaults") continue;
    // The texts are copied because the views point into `data`, which the File may outlive. A
    // repeated unknown member is kept once for each time it occurs.
    f.Unknown.push_back({m.Key, std::string(m.KeyText), std::string(m.ValueText)});
  }
  return f;
}

json::Value textMap(const std::map<std::string, std::string>& m) {
  json::Value obj = json::Value::MakeObject();
  for (const auto& [k, v] : m) obj.members().push_back({k, v});
  return obj;
}

// Field order at the top ("profiles" before "defaults"), byte order inside.
json::Value encode(const File& f) {
  json::Value profiles = json::Value::MakeObject();
  for (const auto& [name, values] : f.Profiles) profiles.members().push_back({name, textMap(values)});
  return json::Object({{"profiles", profiles}, {"defaults", textMap(f.Defaults)}});
}

// The refusal as it was read, with the mend: config.json names every
// endpoint and the credential type, so whoever could write it could send
// every signed call to a host of their own.
class UntrustedFileError : public base::ErrorBase, public errs::Hinter {
 public:
  // `err` must hold a NotOwnFileError, since Hint looks it up again and reads from it; ReadText
  // tests for one before it builds this.
  explicit UntrustedFileError(base::Error err) : err_(std::move(err)) {}
  std::string Message() const override { return base::Msg(err_); }
  std::string Hint() const override {
    const auto* refused = base::As<io::NotOwnFileError>(err_);
    // A file of the user's own that is merely too open needs the chmod alone.
    if (refused->Because == io::NotOwnFileError::Why::kWritable) return refused->Mend;
    return refused->Mend + "; or set VOK_CONFIG_DIR to a folder of your own";
  }
  std::vector<base::Error> Unwrap() const override { return {err_}; }

 private:
  base::Error err_;
};

// Whether a profile holds a value of a secret key.
bool holdsSecret(const File& file) {
  for (const auto& [name, values] : file.Profiles) {
    for (const auto& [key, value] : values) {
      std::optional<KeySpec> spec = LookupKey(key);
      // Keys that LookupKey does not know and secrets with an empty value do not count, so a
      // profile with only those causes no check of the file's mode.
      if (spec && spec->Secret && !value.empty()) return true;
    }
  }
  return false;
}

}  // namespace

// Used as it stands only when there is no config.json. Load and Config::SetAll replace it whole
// with the decoded file, so these defaults are not merged into an existing one.
File FreshFile() {
  File file;
  file.Defaults = {{"profile", "default"}, {"output", "json"}};
  return file;
}

// There are three outcomes: the text, an empty optional when the file does not exist, or an error.
// A missing file is thus no failure, and callers go on with their FreshFile.
base::Result<std::optional<std::string>> ReadText(const std::string& path, mode_t* mode) {
  auto data = io::ReadOwnFile(path, io::kMaxFileBytes, mode);
  if (data.ok()) return std::optional<std::string>(std::move(data).value());
  if (io::IsNotExist(data.error())) return std::optional<std::string>();
  if (base::As<io::NotOwnFileError>(data.error())) {
    return base::Error(std::make_shared<UntrustedFileError>(data.error()));
  }
  return data.error();
}

base::Result<File> DecodeText(const std::string& data) {
  auto decoded = decodeFile(data);
  if (!decoded.ok()) {
    // For a file holding just [] the message is "config.json is malformed: top level: expected an
    // object, found an array".
    return base::WrapMsg(decoded.error(), "config.json is malformed: " + base::Msg(decoded.error()));
  }
  return decoded;
}

std::string EncodeText(const File& f) {
  json::WriteOptions opts;
  opts.indent = 2;
  std::string out = json::Write(encode(f), opts);
  if (!f.Unknown.empty()) {
    // The object always has its two members, so the text ends in "\n}".
    out.resize(out.size() - 2);
    // Key and value go in undecoded, so their escapes, digits and inner layout survive a save. For
    // a member x of value 1, the cut text gains a comma, a line break, two spaces to match the
    // indent, and "x": 1; the closing brace is then put back.
    for (const auto& m : f.Unknown) {
      out += ",\n  ";
      out += m.KeyText;
      out += ": ";
      out += m.ValueText;
    }
    out += "\n}";
  }
  out += '\n';
  return out;
}

Paths PathsFromEnv() {
  Paths p;
  std::string dir = sys::Getenv("VOK_CONFIG_DIR");
  // An empty variable counts as unset. A value that is given is the folder itself, with no .vok
  // added; with no home directory either, .vok is taken under the current one.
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

base::Result<std::shared_ptr<Config>> Load(const std::string& profile, const std::string& region, bool debug,
                                           const Paths& paths, std::ostream* warn) {
  File file = FreshFile();
  mode_t mode = 0;
  ASSIGN_OR_RETURN(std::optional<std::string> data, ReadText(paths.ConfigFile, &mode));
  if (data) {
    // A malformed file ends the load here instead of falling back to the fresh defaults.
    ASSIGN_OR_RETURN(file, DecodeText(*data));
    std::ostream& out = warn ? *warn : std::cerr;
    std::set<std::string> warned;
    for (const auto& m : file.Unknown) {
      // One warning per decoded key: a key that occurs twice is reported once, though both members
      // stay in file.Unknown for the next save.
      if (!warned.insert(m.Key).second) continue;
      out << "[warn] " << paths.ConfigFile << ": unknown key " << text::Quote(m.Key) << " is ignored\n";
    }
    if (holdsSecret(file)) io::WarnIfOthersMayRead(paths.ConfigFile, mode, out);
  }
  // The arguments travel beside the file's values as Overrides and are not written into the File.
  return std::make_shared<Config>(paths, std::move(file), Overrides{profile, region, debug});
}

}  // namespace vok::config
