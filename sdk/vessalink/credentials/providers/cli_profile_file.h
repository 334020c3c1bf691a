// The maker's CLI profile file: a JSON document with `current` and a list of
// `profiles`. The parsed document is kept next to the typed records so that a
// rewrite carries the keys this program does not know through unchanged.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/io/file.h"
#include "platform/json/value.h"

namespace vessalink::credentials::providers {

struct CLIProfile {
  std::string Name;
  std::string Mode;
  std::string AccessKeyID;
  std::string AccessKeySecret;
  std::string SecurityToken;
  std::string RegionID;
  std::string RoleArn;
  std::string RoleSessionName;
  int64_t DurationSeconds = 0;
  std::string StsRegion;
  bool EnableVpc = false;
  std::string SourceProfile;
  std::string RoleName;
  std::string OIDCTokenFile;
  std::string OIDCProviderARN;
  std::string Policy;
  std::string ExternalId;
  std::string SignInUrl;
  std::string AccountId;
  std::string AccessConfig;
  std::string AccessToken;
  int64_t AccessTokenExpire = 0;
  std::string OauthSiteType;
  std::string OauthRefreshToken;
  std::string OauthAccessToken;
  int64_t OauthAccessTokenExpire = 0;
  int64_t StsExpire = 0;
  std::string ProcessCommand;

  // The members of the file's object whose keys name no field, in file order.
  std::vector<json::Member> unknown;
};

struct CLIConfiguration {
  std::string Current;
  std::vector<CLIProfile> Profiles;
  std::vector<json::Member> unknown;
};

// Reads and parses the file (a regular file of at most 16 MiB, through a
// link, that nobody else could have written: io::ReadOwnFile); the messages
// name the path and never the content. A file that is there and is refused,
// cannot be read, parsed or holds no profile carries a source fault
// (provider.h) in its error; a missing one does not. A file that holds a
// secret and that group or others may read is warned of on standard error.
base::Result<CLIConfiguration> newConfigurationFromPath(const std::string& path);

// The mend of a broken profile file, for its source faults.
std::string CLIProfileFileHint(const std::string& path);

// Parses the text; the error names the JSON fault kind and offset or the
// field with the wrong kind of value, never the text itself.
base::Result<CLIConfiguration> ParseCLIConfiguration(const std::string& text);

// The JSON text written back: every field in record order, then the unknown
// keys, indented by four spaces, with one newline at the end.
std::string EncodeCLIConfiguration(const CLIConfiguration& conf);

// The first profile whose name equals `name` exactly, or
// "unable to get profile with '%s'".
base::Result<CLIProfile*> getProfile(CLIConfiguration& conf, const std::string& name);

// Replaces the file at `path` with `conf` through a temporary file in the same
// directory and a rename. The new file is 0600, or the existing file's bits
// when they allow less than that. The caller holds the file lock
// (CLIProfileFileLock).
base::Error writeConfigFileAtomically(const std::string& path, const CLIConfiguration& conf);

// The profile file held for a write-back, from before it is re-read until
// after the rename: an exclusive advisory lock on a stable lock file beside
// it ("<path>.lock", never followed if a link), which serialises this
// program's own writers, then on the profile file itself (a link to it is
// followed), which other tools that rewrite the file take; the file is read
// from the locked descriptor, judged as the first read was. Every message is the write-back's own:
// "failed to read config file: ...", "failed to open config file: ..." (the
// lock file), "failed to acquire file lock: ...".
class CLIProfileFileLock {
 public:
  static base::Result<std::unique_ptr<CLIProfileFileLock>> Acquire(const std::string& path);
  CLIProfileFileLock(const CLIProfileFileLock&) = delete;
  CLIProfileFileLock& operator=(const CLIProfileFileLock&) = delete;

  // The file as read under the lock, for the write-back to change.
  CLIConfiguration conf;

 private:
  // How often a file renamed over the path meanwhile is locked afresh.
  static constexpr int kMaxLockAttempts = 8;
  CLIProfileFileLock(io::LockFile lock_file, io::RegularFile file, CLIConfiguration read)
      : conf(std::move(read)), lock_file_(std::move(lock_file)), file_(std::move(file)) {}
  io::LockFile lock_file_;
  io::RegularFile file_;
};

}  // namespace vessalink::credentials::providers
