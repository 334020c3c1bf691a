/*
 * Reads a CLI's JSON profile file into records and writes them back. One field table drives both
 * directions, and members it does not know are carried along so that a rewrite keeps them. Reads
 * pass through configurationFrom, which parses the text and puts the path into the errors. For a
 * change to the file, CLIProfileFileLock::Acquire locks it and reads it again under the lock.
 * writeConfigFileAtomically takes no lock itself, so a caller that must not overwrite another
 * writer's change has to hold one around it.
 */
#include "sdk/vessalink/credentials/providers/cli_profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <random>
#include <variant>

#include <fmt/format.h>

#include "platform/io/file.h"
#include "platform/io/own_file.h"
#include "platform/json/json.h"
#include "platform/json/kind.h"
#include "platform/text/text.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {
namespace {

using Field = std::variant<std::string CLIProfile::*, int64_t CLIProfile::*, bool CLIProfile::*>;

// Ties a JSON key to a member of CLIProfile; which alternative the variant holds decides the JSON
// type that is accepted and written.
struct FieldSpec {
  const char* key;
  Field field;
};

// Record order: this is the order in which a rewrite writes the keys.
const std::vector<FieldSpec>& profileFields() {
  // A new row is enough to have a field both read and written. Without one, its key lands among
  // the unknown members.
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

constexpr json::KindWords kKinds = {.null = "null",
                                    .boolean = "bool",
                                    .integer = "integer",
                                    .number = "number",
                                    .text = "string",
                                    .array = "array",
                                    .object = "object"};

// Names the kind found and never the value: true under "mode" gives "json: cannot unmarshal bool
// into field profile.mode of type string".
base::Error wrongKind(const json::Value& v, std::string_view where, std::string_view want) {
  return base::Errorf("json: cannot unmarshal {} into field {} of type {}", json::KindName(v, kKinds), where, want);
}

// The parser's own messages may quote a character of the input; keep only
// the kind of fault and where it is.
base::Error syntaxError(const base::Error& err) {
  std::string msg = base::Msg(err);
  std::string offset;
  auto at = msg.rfind(" at offset ");
  // The marker " at offset " is 11 characters long. The last occurrence is taken, and the loop
  // below drops the offset unless it is all digits, so no other text of the parser's message gets
  // through.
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

base::Error readField(const FieldSpec& spec, const json::Value& v, CLIProfile& p) {
  std::string where = std::string("profile.") + spec.key;
  if (v.is_null()) return nullptr;  // null leaves the field as it is
  if (auto* s = std::get_if<std::string CLIProfile::*>(&spec.field)) {
    if (!v.is_string()) return wrongKind(v, where, "string");
    p.*(*s) = v.text();
  } else if (auto* i = std::get_if<int64_t CLIProfile::*>(&spec.field)) {
    // A number that is not an integer, or one that as_int64 cannot give, ends as the same type
    // error.
    auto n = v.is_integer() ? v.as_int64() : std::nullopt;
    if (!n) return wrongKind(v, where, "int64");
    p.*(*i) = *n;
  } else if (auto* b = std::get_if<bool CLIProfile::*>(&spec.field)) {
    if (!v.is_bool()) return wrongKind(v, where, "bool");
    p.*(*b) = v.as_bool();
  }
  return nullptr;
}

base::Result<CLIProfile> readProfile(const json::Value& v) {
  CLIProfile p;
  // A null entry in the list becomes a profile with default fields, not an error.
  if (v.is_null()) return p;
  if (!v.is_object()) return wrongKind(v, "configuration.profiles", "profile");
  for (const auto& m : v.members()) {
    const FieldSpec* spec = nullptr;
    // Keys match without regard to case, so "Mode" fills the same field as "mode". When a key is
    // repeated the later value wins, unless it is null, which changes nothing.
    for (const auto& f : profileFields()) {
      if (text::EqualFold(m.key, f.key)) {
        spec = &f;
        break;
      }
    }
    if (!spec) {
      // Kept as read, in file order, for writeProfile to append.
      p.unknown.push_back(m);
      continue;
    }
    RETURN_IF_ERROR(readField(*spec, m.value, p));
  }
  return p;
}

json::Value writeProfile(const CLIProfile& p) {
  json::Value out = json::Value::MakeObject();
  // Every table field is written, empty strings, zeros and false included, so a rewritten profile
  // may have more keys than the one read. The keys take the table's spelling.
  for (const auto& f : profileFields()) {
    if (auto* s = std::get_if<std::string CLIProfile::*>(&f.field))
      out.members().push_back({f.key, p.*(*s)});
    else if (auto* i = std::get_if<int64_t CLIProfile::*>(&f.field))
      out.members().push_back({f.key, static_cast<long long>(p.*(*i))});
    else if (auto* b = std::get_if<bool CLIProfile::*>(&f.field))
      out.members().push_back({f.key, p.*(*b)});
  }
  // Unknown members come after the known ones, wherever they stood in the file.
  for (const auto& m : p.unknown) out.members().push_back(m);
  return out;
}

std::string strerrorText(int e) { return std::strerror(e); }

std::string randomSuffix() {
  std::random_device rd;
  std::uniform_int_distribution<uint64_t> dist;
  // Two 64-bit draws of 16 hex digits each make 32 characters, and the terminator fills the 33rd.
  char buf[33];
  snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(dist(rd)),
           static_cast<unsigned long long>(dist(rd)));
  return buf;
}

}  // namespace

// Accepts any key case at the top level as well. A null document gives an empty configuration
// here; it is configurationFrom that turns a lack of profiles into an error.
base::Result<CLIConfiguration> ParseCLIConfiguration(const std::string& text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) return syntaxError(doc.error());
  CLIConfiguration conf;
  if (doc->is_null()) return conf;
  if (!doc->is_object()) return wrongKind(*doc, "configuration", "configuration");
  for (const auto& m : doc->members()) {
    if (text::EqualFold(m.key, "current")) {
      if (m.value.is_null()) continue;
      if (!m.value.is_string()) return wrongKind(m.value, "configuration.current", "string");
      conf.Current = m.value.text();
    } else if (text::EqualFold(m.key, "profiles")) {
      if (m.value.is_null()) continue;
      if (!m.value.is_array()) return wrongKind(m.value, "configuration.profiles", "[]profile");
      // A repeated "profiles" key replaces the earlier list instead of adding to it.
      conf.Profiles.clear();
      for (const auto& item : m.value.items()) {
        ASSIGN_OR_RETURN(auto p, readProfile(item));
        conf.Profiles.push_back(std::move(p));
      }
    } else {
      conf.unknown.push_back(m);
    }
  }
  return conf;
}

namespace {

// Decides whether newConfigurationFromPath checks who else may read the file; a new secret field
// in CLIProfile belongs in this list too.
bool holdsSecret(const CLIConfiguration& conf) {
  for (const auto& p : conf.Profiles) {
    for (const std::string* v :
         {&p.AccessKeySecret, &p.SecurityToken, &p.AccessToken, &p.OauthRefreshToken, &p.OauthAccessToken}) {
      if (!v->empty()) return true;
    }
  }
  return false;
}

// The file's bytes as read, parsed, with the messages of a read and of a parse
// that name the path and never the content; the reader's and the parser's
// errors stay in the chain. A file that is there but cannot be used is a
// source fault, one that someone else could have written too, with the mend
// of that; a missing one is left to the caller, which knows whether anyone
// named it.
base::Result<CLIConfiguration> configurationFrom(const std::string& path, base::Result<std::string> text) {
  auto fault = [&](std::string message, base::Error cause) {
    return SourceFault(std::move(message), std::move(cause), CLIProfileFileHint(path));
  };
  if (!text.ok()) {
    base::Error err = text.error();
    // The refusal is tested first because it brings its own mend, which replaces the general hint.
    if (const auto* refused = base::As<io::NotOwnFileError>(err)) {
      err = SourceFault("refused CLI profile file: " + base::Msg(err), err,
                        refused->Mend + "; or set ZENTA_CLOUD_CLI_PROFILE_DISABLED=true to leave the file out.");
    } else if (!io::IsNotExist(err)) {
      err = fault("unreadable CLI profile file: " + base::Msg(err), err);
    }
    // The text is built from the reader's own error, while err, which may now be a source fault,
    // goes into the chain; the fault's wording is thus not repeated in the message.
    return base::WrapMsg(err,
                         fmt::format("reading cirrova cli config from '{}' failed {}", path, base::Msg(text.error())));
  }
  auto conf = ParseCLIConfiguration(*text);
  if (!conf.ok()) {
    return base::WrapMsg(
        fault(fmt::format("malformed CLI profile file {}: {}", path, base::Msg(conf.error())), conf.error()),
        fmt::format("unmarshal cirrova cli config from '{}' failed: {}", path, base::Msg(conf.error())));
  }
  // The documents null, {} and {"profiles": []} all parse and end here. There is no underlying
  // error, hence the null cause.
  if (conf->Profiles.empty()) {
    return base::WrapMsg(fault(fmt::format("CLI profile file {} has no profiles", path), nullptr),
                         fmt::format("no any configured profiles in '{}'", path));
  }
  return conf;
}

// The profile file opened for a write-back, judged as its first read was.
base::Result<io::RegularFile> openOwn(const std::string& path) {
  ASSIGN_OR_RETURN(io::RegularFile file, io::RegularFile::Open(path));
  RETURN_IF_ERROR(io::CheckOwnFile(file, path));
  return file;
}

}  // namespace

std::string CLIProfileFileHint(const std::string& path) {
  return "Mend " + path + ", or set ZENTA_CLOUD_CLI_PROFILE_DISABLED=true to leave it out.";
}

base::Result<CLIConfiguration> newConfigurationFromPath(const std::string& path) {
  mode_t mode = 0;
  ASSIGN_OR_RETURN(CLIConfiguration conf, configurationFrom(path, io::ReadOwnFile(path, io::kMaxFileBytes, &mode)));
  // Runs only after a successful parse, and a file without secrets draws no warning.
  if (holdsSecret(conf)) io::WarnIfOthersMayRead(path, mode, std::cerr);
  return conf;
}

std::string EncodeCLIConfiguration(const CLIConfiguration& conf) {
  json::Value doc = json::Value::MakeObject();
  // Members are appended directly, which fixes the order: "current", then "profiles", then the
  // unknown ones.
  doc.members().push_back({"current", conf.Current});
  json::Value list = json::Value::MakeArray();
  for (const auto& p : conf.Profiles) list.items().push_back(writeProfile(p));
  doc.members().push_back({"profiles", std::move(list)});
  for (const auto& m : conf.unknown) doc.members().push_back(m);
  json::WriteOptions opts;
  opts.indent = 4;
  opts.escape_html = true;
  return json::Write(doc, opts) + "\n";
}

// The pointer leads into conf.Profiles, so it is good only while conf lives and the vector is not
// resized. Names are compared exactly, unlike keys, and the first of several equal names is
// returned.
base::Result<CLIProfile*> getProfile(CLIConfiguration& conf, const std::string& name) {
  for (auto& p : conf.Profiles) {
    if (p.Name == name) return &p;
  }
  return base::Errorf("unable to get profile with '{}'", name);
}

// Opens the profile file, takes the neighbouring ".lock" file, then locks the profile file itself,
// and only then reads it. The configuration in the result is therefore what was there under both
// locks; a caller should change that copy, not one read earlier.
base::Result<std::unique_ptr<CLIProfileFileLock>> CLIProfileFileLock::Acquire(const std::string& path) {
  auto read_failed = [&](base::Error err) {
    return base::WrapMsg(err, "failed to read config file: " + base::Msg(err));
  };
  // Opened before the lock file is made, so that a write-back after the
  // profile file went away (or became unreadable) leaves nothing behind.
  auto file = openOwn(path);
  // Handing the error to configurationFrom gives a failed open the same wording as a failed read.
  // Given an error it never succeeds, so taking error() from its result is valid.
  if (!file.ok()) return read_failed(configurationFrom(path, file.error()).error());
  auto lock_file = io::LockFile::Acquire(path + ".lock");
  if (!lock_file.ok())
    return base::WrapMsg(lock_file.error(), "failed to open config file: " + base::Msg(lock_file.error()));
  // Another tool that rewrites the file locks the file itself; one that
  // renamed a new file over it while this one waited leaves the lock on a
  // file nobody reads any more, so the lock is taken again on what is there
  // now.
  for (int attempt = 0;; ++attempt) {
    if (base::Error err = file->Lock()) {
      return base::WrapMsg(err, "failed to acquire file lock: " + base::Msg(err));
    }
    // A match means the locked file is still the one at the path, so it is the one to read.
    if (file->StillAt(path)) break;
    // Attempts count from 0, so the file is reopened at most kMaxLockAttempts times and locked at
    // most once more than that.
    if (attempt == kMaxLockAttempts) return base::Errorf("failed to acquire file lock: {} keeps being replaced", path);
    file = openOwn(path);
    if (!file.ok()) return read_failed(configurationFrom(path, file.error()).error());
  }
  // Read from the locked handle after the loop, so changes made while this call waited are
  // included.
  auto conf = configurationFrom(path, file->ReadAll());
  if (!conf.ok()) return read_failed(conf.error());
  return std::unique_ptr<CLIProfileFileLock>(
      new CLIProfileFileLock(std::move(*lock_file), std::move(*file), std::move(*conf)));
}

// Writes a temporary file next to the target, syncs it and renames it over the path, so a reader
// sees either the whole old file or the whole new one. Being in the same directory keeps the
// rename within one file system. On failure the temporary file is removed and the target stays as
// it was.
base::Error writeConfigFileAtomically(const std::string& path, const CLIConfiguration& conf) {
  // The file receives secrets: whatever it allowed before, no one but the
  // owner may read the new one. A mode that already allows less is kept.
  mode_t mode = 0600;
  struct stat st;
  // Bits outside 0600 rule the old mode out: 0400 stays 0400, while 0644 becomes 0600. A file that
  // does not exist gets 0600 as well.
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 07777 & ~mode_t{0600}) == 0) mode = st.st_mode & 0600;

  std::string tmp;
  int fd = -1;
  // O_EXCL refuses a name that already exists, and only that failure leads to another random name,
  // eight tries in all. Any other error ends the loop with errno intact for the message below.
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = path + ".tmp-" + randomSuffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    return base::Errorf("failed to write temp file: failed to create config file: {}", strerrorText(errno));
  }
  // The error number is a parameter because close and unlink may overwrite errno before the
  // message is made.
  auto fail = [&](std::string what, int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return base::Errorf("failed to write temp file: {}: {}", what, strerrorText(e));
  };
  // The umask may have narrowed the bits at creation; set them exactly.
  if (::fchmod(fd, mode) != 0) return fail("failed to create config file", errno);
  std::string text = EncodeCLIConfiguration(conf);
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the loop goes on from done; an interrupted call
    // is repeated from the same place.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("failed to serialize config", errno);
    }
    done += static_cast<size_t>(n);
  }
  // Synced before the rename, so that after a crash the path does not lead to a file whose content
  // never reached the disk.
  if (::fsync(fd) != 0) return fail("failed to close config file", errno);
  int closed = ::close(fd);
  // Cleared before the result is checked, or fail would close the descriptor again, by which time
  // its number may belong to a file another thread opened.
  fd = -1;
  if (closed != 0) return fail("failed to close config file", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, since unlink may change errno.
    int e = errno;
    ::unlink(tmp.c_str());
    return base::Errorf("failed to rename temp file: {}", strerrorText(e));
  }
  return nullptr;
}

}  // namespace vessalink::credentials::providers
