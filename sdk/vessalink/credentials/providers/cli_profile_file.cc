#include "sdk/vessalink/credentials/providers/cli_profile_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <variant>

#include "platform/json/json.h"
#include "platform/text/text.h"

namespace vessalink::credentials::providers {
namespace {

using Field = std::variant<std::string CLIProfile::*, int64_t CLIProfile::*, bool CLIProfile::*>;

struct FieldSpec {
  const char* key;
  Field field;
};

// Record order: this is the order in which a rewrite writes the keys.
const std::vector<FieldSpec>& ProfileFields() {
  static const std::vector<FieldSpec> fields = {
      {"name", &CLIProfile::Name},
      {"mode", &CLIProfile::Mode},
      {"access_key_id", &CLIProfile::AccessKeyID},
      {"access_key_secret", &CLIProfile::AccessKeySecret},
      {"sts_token", &CLIProfile::SecurityToken},
      {"region_id", &CLIProfile::RegionID},
      {"gkp_role_arn", &CLIProfile::RoleArn},
      {"gkp_session_name", &CLIProfile::RoleSessionName},
      {"expired_seconds", &CLIProfile::DurationSeconds},
      {"sts_region", &CLIProfile::StsRegion},
      {"enable_vpc", &CLIProfile::EnableVpc},
      {"source_profile", &CLIProfile::SourceProfile},
      {"gkp_role_name", &CLIProfile::RoleName},
      {"oidc_token_file", &CLIProfile::OIDCTokenFile},
      {"oidc_provider_arn", &CLIProfile::OIDCProviderARN},
      {"policy", &CLIProfile::Policy},
      {"external_id", &CLIProfile::ExternalId},
      {"sky_pass_sign_in_url", &CLIProfile::SignInUrl},
      {"sky_pass_account_id", &CLIProfile::AccountId},
      {"sky_pass_access_config", &CLIProfile::AccessConfig},
      {"access_token", &CLIProfile::AccessToken},
      {"sky_pass_access_token_expire", &CLIProfile::AccessTokenExpire},
      {"oauth_site_type", &CLIProfile::OauthSiteType},
      {"oauth_refresh_token", &CLIProfile::OauthRefreshToken},
      {"oauth_access_token", &CLIProfile::OauthAccessToken},
      {"oauth_access_token_expire", &CLIProfile::OauthAccessTokenExpire},
      {"sts_expiration", &CLIProfile::StsExpire},
      {"process_command", &CLIProfile::ProcessCommand},
  };
  return fields;
}

const char* KindName(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return "bool";
    case json::Type::Number:
      return v.is_integer() ? "integer" : "number";
    case json::Type::String:
      return "string";
    case json::Type::Array:
      return "array";
    case json::Type::Object:
      return "object";
  }
  return "value";
}

base::Error WrongKind(const json::Value& v, std::string_view where, std::string_view want) {
  return base::Errorf("json: cannot unmarshal {} into field {} of type {}", KindName(v), where, want);
}

// The parser's own messages may quote a character of the input; keep only
// the kind of fault and where it is.
base::Error SyntaxError(const base::Error& err) {
  std::string msg = base::Msg(err);
  std::string offset;
  auto at = msg.rfind(" at offset ");
  if (at != std::string::npos) offset = msg.substr(at + 11);
  for (char c : offset) {
    if (c < '0' || c > '9') {
      offset.clear();
      break;
    }
  }
  std::string kind = "invalid JSON";
  if (msg.rfind("unexpected end", 0) == 0)
    kind = "unexpected end of JSON input";
  else if (msg.find("depth") != std::string::npos || msg.find("nest") != std::string::npos)
    kind = "JSON nested too deeply";
  if (offset.empty()) return base::New(kind);
  return base::Errorf("{} at offset {}", kind, offset);
}

base::Error ReadField(const FieldSpec& spec, const json::Value& v, CLIProfile& p) {
  std::string where = std::string("profile.") + spec.key;
  if (v.is_null()) return nullptr;  // null leaves the field as it is
  if (auto* s = std::get_if<std::string CLIProfile::*>(&spec.field)) {
    if (!v.is_string()) return WrongKind(v, where, "string");
    p.*(*s) = v.text();
  } else if (auto* i = std::get_if<int64_t CLIProfile::*>(&spec.field)) {
    auto n = v.is_integer() ? v.as_int64() : std::nullopt;
    if (!n) return WrongKind(v, where, "int64");
    p.*(*i) = *n;
  } else if (auto* b = std::get_if<bool CLIProfile::*>(&spec.field)) {
    if (!v.is_bool()) return WrongKind(v, where, "bool");
    p.*(*b) = v.as_bool();
  }
  return nullptr;
}

base::Result<CLIProfile> ReadProfile(const json::Value& v) {
  CLIProfile p;
  if (v.is_null()) return p;
  if (!v.is_object()) return WrongKind(v, "configuration.profiles", "profile");
  for (const auto& m : v.members()) {
    const FieldSpec* spec = nullptr;
    for (const auto& f : ProfileFields()) {
      if (text::EqualFold(m.key, f.key)) {
        spec = &f;
        break;
      }
    }
    if (!spec) {
      p.unknown.push_back(m);
      continue;
    }
    RETURN_IF_ERROR(ReadField(*spec, m.value, p));
  }
  return p;
}

json::Value WriteProfile(const CLIProfile& p) {
  json::Value out = json::Value::MakeObject();
  for (const auto& f : ProfileFields()) {
    if (auto* s = std::get_if<std::string CLIProfile::*>(&f.field))
      out.members().push_back({f.key, p.*(*s)});
    else if (auto* i = std::get_if<int64_t CLIProfile::*>(&f.field))
      out.members().push_back({f.key, static_cast<long long>(p.*(*i))});
    else if (auto* b = std::get_if<bool CLIProfile::*>(&f.field))
      out.members().push_back({f.key, p.*(*b)});
  }
  for (const auto& m : p.unknown) out.members().push_back(m);
  return out;
}

std::string ErrnoText(int e) { return std::strerror(e); }

std::string RandomSuffix() {
  std::random_device rd;
  std::uniform_int_distribution<uint64_t> dist;
  char buf[33];
  snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(dist(rd)),
           static_cast<unsigned long long>(dist(rd)));
  return buf;
}

}  // namespace

base::Result<CLIConfiguration> ParseCLIConfiguration(const std::string& text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) return SyntaxError(doc.error());
  CLIConfiguration conf;
  if (doc->is_null()) return conf;
  if (!doc->is_object()) return WrongKind(*doc, "configuration", "configuration");
  for (const auto& m : doc->members()) {
    if (text::EqualFold(m.key, "current")) {
      if (m.value.is_null()) continue;
      if (!m.value.is_string()) return WrongKind(m.value, "configuration.current", "string");
      conf.Current = m.value.text();
    } else if (text::EqualFold(m.key, "profiles")) {
      if (m.value.is_null()) continue;
      if (!m.value.is_array()) return WrongKind(m.value, "configuration.profiles", "[]profile");
      conf.Profiles.clear();
      for (const auto& item : m.value.items()) {
        ASSIGN_OR_RETURN(auto p, ReadProfile(item));
        conf.Profiles.push_back(std::move(p));
      }
    } else {
      conf.unknown.push_back(m);
    }
  }
  return conf;
}

base::Result<CLIConfiguration> newConfigurationFromPath(const std::string& path) {
  auto read_failed = [&](int e) {
    return base::Errorf("reading cirrova cli config from '{}' failed open {}: {}", path, path, ErrnoText(e));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failed(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return base::Errorf("reading cirrova cli config from '{}' failed read {}: {}", path, path, ErrnoText(e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto conf = ParseCLIConfiguration(text);
  if (!conf.ok()) {
    return base::Errorf("unmarshal cirrova cli config from '{}' failed: {}", path, base::Msg(conf.error()));
  }
  if (conf->Profiles.empty()) return base::Errorf("no any configured profiles in '{}'", path);
  return conf;
}

std::string EncodeCLIConfiguration(const CLIConfiguration& conf) {
  json::Value doc = json::Value::MakeObject();
  doc.members().push_back({"current", conf.Current});
  json::Value list = json::Value::MakeArray();
  for (const auto& p : conf.Profiles) list.items().push_back(WriteProfile(p));
  doc.members().push_back({"profiles", std::move(list)});
  for (const auto& m : conf.unknown) doc.members().push_back(m);
  json::WriteOptions opts;
  opts.indent = 4;
  opts.escape_html = true;
  return json::Write(doc, opts) + "\n";
}

base::Result<CLIProfile*> getProfile(CLIConfiguration& conf, const std::string& name) {
  for (auto& p : conf.Profiles) {
    if (p.Name == name) return &p;
  }
  return base::Errorf("unable to get profile with '{}'", name);
}

base::Result<std::unique_ptr<CLIProfileFileLock>> CLIProfileFileLock::Acquire(const std::string& path) {
  std::string lock_path = path + ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Errorf("failed to open config file: open {}: {}", lock_path, ErrnoText(errno));
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int e = errno;
    ::close(fd);
    return base::Errorf("failed to acquire file lock: {}", ErrnoText(e));
  }
  return std::unique_ptr<CLIProfileFileLock>(new CLIProfileFileLock(fd));
}

CLIProfileFileLock::~CLIProfileFileLock() {
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

base::Error writeConfigFileAtomically(const std::string& path, const CLIConfiguration& conf) {
  // The file receives secrets: whatever it allowed before, no one but the
  // owner may read the new one. A mode that already allows less is kept.
  mode_t mode = 0600;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777 & ~mode_t{0600}) == 0) mode = st.st_mode & 0600;

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = path + ".tmp-" + RandomSuffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    return base::Errorf("failed to write temp file: failed to create config file: {}", ErrnoText(errno));
  }
  auto fail = [&](std::string what, int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return base::Errorf("failed to write temp file: {}: {}", what, ErrnoText(e));
  };
  // The umask may have narrowed the bits at creation; set them exactly.
  if (::fchmod(fd, mode) != 0) return fail("failed to create config file", errno);
  std::string text = EncodeCLIConfiguration(conf);
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("failed to serialize config", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("failed to close config file", errno);
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("failed to close config file", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::Errorf("failed to rename temp file: {}", ErrnoText(e));
  }
  return nullptr;
}

}  // namespace vessalink::credentials::providers
