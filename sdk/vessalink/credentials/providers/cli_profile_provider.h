// Credentials from a profile of the maker's CLI profile file. The profile's
// mode picks the provider that does the work; the OAuth and external-command
// modes write refreshed tokens and keys back into the file.
#pragma once
#include <memory>
#include <shared_mutex>
#include <string>

#include "platform/base/error.h"
#include "sdk/vessalink/credentials/internal/utils/cached.h"
#include "sdk/vessalink/credentials/providers/cli_profile_file.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class CLIProfileCredentialsProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "cli_profile"; }

  // The write-backs the OAuth and external providers call after a refresh.
  base::Error updateOAuthTokens(const std::string& refreshToken, const std::string& accessToken,
                                const std::string& accessKeyId, const std::string& accessKeySecret,
                                const std::string& securityToken, int64_t accessTokenExpire, int64_t stsExpire);
  base::Error updateExternalCredentials(const std::string& accessKeyId, const std::string& accessKeySecret,
                                        const std::string& securityToken, int64_t expiration);

  // For tests: the profile name as it is now.
  std::string profile_name() const;

 private:
  friend class CLIProfileCredentialsProviderBuilder;
  friend struct CLIProfileProviderTestPeer;
  base::Result<ProviderPtr> getCredentialsProvider(CLIConfiguration& conf, const std::string& name,
                                                   std::vector<std::string>& seen);
  // Reads the file and picks the profile's provider, with the inner
  // provider's lock held.
  base::Result<ProviderPtr> resolve();
  // `err` of the selected profile, with the file and the profile named in
  // its chain as a source fault.
  base::Error nameProfile(base::Error err) const;

  // Filled from the file by the first resolution (under the inner
  // provider's lock), then only read.
  std::string profileFile;
  std::string profileName;
  // Whether a path was given (ZENTA_CLOUD_CONFIG_FILE): one names a source
  // even when nothing is there, the default path only when a file is.
  bool profileFileGiven = false;
  // Resolved on the first call that succeeds, then kept; a failure keeps
  // nothing, so the next call reads the file again.
  internal::utils::Cached<ProviderPtr> innerProvider{internal::utils::NeverStale<ProviderPtr>};
  // Held in write mode around each write-back, beside the file's own lock.
  std::shared_mutex fileMutex;
};

class CLIProfileCredentialsProviderBuilder {
 public:
  CLIProfileCredentialsProviderBuilder& WithProfileFile(std::string path);
  CLIProfileCredentialsProviderBuilder& WithProfileName(std::string name);
  // Fills an empty path from ZENTA_CLOUD_CONFIG_FILE and an empty name from
  // ZENTA_CLOUD_PROFILE; fails when ZENTA_CLOUD_CLI_PROFILE_DISABLED is "true".
  // The file is not opened here.
  base::Result<std::shared_ptr<CLIProfileCredentialsProvider>> Build();

 private:
  std::string file_;
  std::string name_;
};

CLIProfileCredentialsProviderBuilder NewCLIProfileCredentialsProviderBuilder();

}  // namespace vessalink::credentials::providers
