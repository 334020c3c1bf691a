/*
 * Turns a profile of the CLI file into a working credentials provider and writes refreshed secrets
 * back into that file. GetCredentials asks the cached inner provider; while none is cached,
 * resolve() settles the path and profile name, parses the file and lets getCredentialsProvider
 * build a provider from the profile's mode, recursing when one profile draws on another. The OAuth
 * and External providers get callbacks into this object, which re-read the file under its lock,
 * change one profile and replace the file. The path and name that resolve() fills in are what
 * those write-backs use, so a resolution has to come before them.
 */
#include "sdk/vessalink/credentials/providers/cli_profile_provider.h"

#include <algorithm>
#include <climits>

#include "platform/io/file.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/external_provider.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider.h"
#include "sdk/vessalink/credentials/providers/oauth_provider.h"
#include "sdk/vessalink/credentials/providers/oidc_provider.h"
#include "sdk/vessalink/credentials/providers/role_arn_provider.h"
#include "sdk/vessalink/credentials/providers/skypass_provider.h"
#include "sdk/vessalink/credentials/providers/static_provider.h"
#include "sdk/vessalink/credentials/providers/sts_common.h"

namespace vessalink::credentials::providers {
namespace {

// Tests and records in one step: a first visit adds the name and returns false, a repeat returns
// true and leaves the list alone. Call it once per profile visited, since a second call for the
// same visit would report a loop.
bool alreadySeen(std::vector<std::string>& seen, const std::string& name) {
  if (std::find(seen.begin(), seen.end(), name) != seen.end()) return true;
  seen.push_back(name);
  return false;
}

// The file holds 64 bits and the builders take an int, so a value that would not fit is refused
// instead of being cut: 3600 passes, 3000000000 is an error. Zero and negative values within int
// pass through for the builder to judge.
base::Result<int> durationOf(const CLIProfile& p) {
  if (p.DurationSeconds < INT_MIN || p.DurationSeconds > INT_MAX) {
    return base::Errorf("expired_seconds of profile '{}' is out of range", p.Name);
  }
  return static_cast<int>(p.DurationSeconds);
}

// Checked here, so that the message names the profile's own key; the
// builder would name its stsRegionId.
base::Error checkStsRegion(const CLIProfile& p) { return CheckStsRegion(p.StsRegion, "sts_region"); }

// Shared by GkpRoleArn, whose source is the profile's own key pair, and ChainableGkpRoleArn, whose
// source is another profile's provider. The role settings are taken from `p` in both cases.
base::Result<ProviderPtr> roleArnOver(ProviderPtr source, const CLIProfile& p) {
  ASSIGN_OR_RETURN(int duration, durationOf(p));
  RETURN_IF_ERROR(checkStsRegion(p));
  ASSIGN_OR_RETURN(auto provider, NewGKPRoleARNCredentialsProviderBuilder()
                                      .WithCredentialsProvider(std::move(source))
                                      .WithRoleArn(p.RoleArn)
                                      .WithRoleSessionName(p.RoleSessionName)
                                      .WithDurationSeconds(duration)
                                      .WithStsRegionId(p.StsRegion)
                                      .WithEnableVpc(p.EnableVpc)
                                      .WithPolicy(p.Policy)
                                      .WithExternalId(p.ExternalId)
                                      .Build());
  return ProviderPtr(provider);
}

}  // namespace

// `seen` holds the names visited on the way here and must start empty for each resolution; the
// recursion passes the same list on. `conf` is only read, but getProfile needs it mutable.
base::Result<ProviderPtr> CLIProfileCredentialsProvider::getCredentialsProvider(CLIConfiguration& conf,
                                                                                const std::string& name,
                                                                                std::vector<std::string>& seen) {
  ASSIGN_OR_RETURN(CLIProfile * found, getProfile(conf, name));
  // A copy, so that what follows, the recursion included, does not rest on a pointer into conf's
  // list.
  const CLIProfile p = *found;
  // Ends a circular chain that would otherwise recurse without limit. With A drawing on B and B on
  // A, `seen` grows to A, B and the third call fails at 'A'. The lookup comes first, so a name
  // that is not in the file gets the lookup's message.
  if (alreadySeen(seen, name)) return base::Errorf("source profile loop at '{}'", name);
  const std::string& mode = p.Mode;
  if (mode == "AK") {
    ASSIGN_OR_RETURN(auto provider, NewStaticAKCredentialsProviderBuilder()
                                        .WithAccessKeyId(p.AccessKeyID)
                                        .WithAccessKeySecret(p.AccessKeySecret)
                                        .Build());
    return ProviderPtr(provider);
  }
  if (mode == "StsToken") {
    ASSIGN_OR_RETURN(auto provider, NewStaticSTSCredentialsProviderBuilder()
                                        .WithAccessKeyId(p.AccessKeyID)
                                        .WithAccessKeySecret(p.AccessKeySecret)
                                        .WithSecurityToken(p.SecurityToken)
                                        .Build());
    return ProviderPtr(provider);
  }
  if (mode == "GkpRoleArn") {
    ASSIGN_OR_RETURN(auto source, NewStaticAKCredentialsProviderBuilder()
                                      .WithAccessKeyId(p.AccessKeyID)
                                      .WithAccessKeySecret(p.AccessKeySecret)
                                      .Build());
    return roleArnOver(source, p);
  }
  if (mode == "HvxGkpRole") {
    // Checked ahead of the builder so that the message can name the profile's key, gkp_role_name.
    RETURN_IF_ERROR(CheckRoleName(p.RoleName, "gkp_role_name"));
    ASSIGN_OR_RETURN(auto provider, NewHVXGKPRoleCredentialsProviderBuilder().WithRoleName(p.RoleName).Build());
    return ProviderPtr(provider);
  }
  if (mode == "OIDC") {
    ASSIGN_OR_RETURN(int duration, durationOf(p));
    RETURN_IF_ERROR(checkStsRegion(p));
    ASSIGN_OR_RETURN(auto provider, NewOIDCCredentialsProviderBuilder()
                                        .WithOIDCTokenFilePath(p.OIDCTokenFile)
                                        .WithOIDCProviderARN(p.OIDCProviderARN)
                                        .WithRoleArn(p.RoleArn)
                                        .WithStsRegionId(p.StsRegion)
                                        .WithEnableVpc(p.EnableVpc)
                                        .WithDurationSeconds(duration)
                                        .WithRoleSessionName(p.RoleSessionName)
                                        .WithPolicy(p.Policy)
                                        .Build());
    return ProviderPtr(provider);
  }
  if (mode == "ChainableGkpRoleArn") {
    auto source = getCredentialsProvider(conf, p.SourceProfile, seen);
    // Only the text of the inner error is carried on, so nameProfile finds no source fault in it
    // and names this file and the selected profile.
    if (!source.ok()) return base::Errorf("get source profile failed: {}", base::Msg(source.error()));
    return roleArnOver(*source, p);
  }
  if (mode == "SkyPass") {
    ASSIGN_OR_RETURN(auto provider, NewSkyPassCredentialsProviderBuilder()
                                        .WithSignInUrl(p.SignInUrl)
                                        .WithAccountId(p.AccountId)
                                        .WithAccessConfig(p.AccessConfig)
                                        .WithAccessToken(p.AccessToken)
                                        .WithAccessTokenExpire(p.AccessTokenExpire)
                                        .Build());
    return ProviderPtr(provider);
  }
  if (mode == "OAuth") {
    // Upper-cased first, so "cn" and "Intl" in the file are accepted too.
    auto site = OAuthSiteFor(text::ToUpper(p.OauthSiteType));
    if (!site) return base::New("invalid site type, support CN or INTL");
    // The callback captures a bare `this`. The provider built here is kept in innerProvider, a
    // member of the same object, and must not be handed out to live longer than it.
    ASSIGN_OR_RETURN(
        auto provider,
        NewOAuthCredentialsProviderBuilder()
            .WithSignInUrl(site->SignInUrl)
            .WithClientId(site->ClientId)
            .WithRefreshToken(p.OauthRefreshToken)
            .WithAccessToken(p.OauthAccessToken)
            .WithAccessTokenExpire(p.OauthAccessTokenExpire)
            .WithTokenUpdateCallback([this](const std::string& refresh, const std::string& access,
                                            const std::string& id, const std::string& secret, const std::string& token,
                                            int64_t access_expire, int64_t sts_expire) {
              return updateOAuthTokens(refresh, access, id, secret, token, access_expire, sts_expire);
            })
            .Build());
    return ProviderPtr(provider);
  }
  if (mode == "External") {
    if (p.ProcessCommand.empty()) return base::New("process_command is empty");
    ASSIGN_OR_RETURN(auto provider,
                     NewExternalCredentialsProviderBuilder()
                         .WithProcessCommand(p.ProcessCommand)
                         .WithCredentialUpdateCallback([this](const std::string& id, const std::string& secret,
                                                              const std::string& token, int64_t expiration) {
                           return updateExternalCredentials(id, secret, token, expiration);
                         })
                         .Build());
    return ProviderPtr(provider);
  }
  // Modes are compared exactly, so "ak" ends here, as does a profile with no mode.
  return base::Errorf("unsupported profile mode '{}'", mode);
}

// The name is read inside Peek because resolve() may be filling it in on another thread; the
// cached provider itself is not looked at.
std::string CLIProfileCredentialsProvider::profile_name() const {
  return innerProvider.Peek([this](const ProviderPtr*) { return profileName; });
}

base::Result<ProviderPtr> CLIProfileCredentialsProvider::resolve() {
  // The default path is stored in the member, since the write-backs and the messages use it later.
  // A home of /home/u gives /home/u/.cirrova/config.json. profileFileGiven was settled in Build
  // and stays false for it.
  if (profileFile.empty()) {
    std::string home = internal::utils::GetHomePath();
    if (home.empty()) return base::New("cannot found home dir");
    profileFile = home + "/.cirrova/config.json";
  }
  auto conf = newConfigurationFromPath(profileFile);
  if (!conf.ok()) {
    // A refusal that already carries a source fault goes out unchanged, and so does any failure on
    // the default path. What is left is a path somebody gave with no file to read there: that
    // becomes a source fault, with the original message kept as the text.
    if (!profileFileGiven || FindSourceFault(conf.error())) return conf.error();
    const io::FileError* missing = base::As<io::FileError>(conf.error());
    return base::WrapMsg(SourceFault("unreadable CLI profile file: " + (missing ? missing->Message() : ""),
                                     conf.error(), CLIProfileFileHint(profileFile)),
                         base::Msg(conf.error()));
  }
  // From here on the name is fixed: a later change of `current` in the file does not move this
  // object to another profile.
  if (profileName.empty()) profileName = conf->Current;
  std::vector<std::string> seen;
  auto inner = getCredentialsProvider(*conf, profileName, seen);
  if (!inner.ok()) return nameProfile(inner.error());
  return inner;
}

// Applied to failures of building the inner provider and to failures of asking it, so both name
// the file and the profile.
base::Error CLIProfileCredentialsProvider::nameProfile(base::Error err) const {
  // A provider that names its own source (a command, a token file) is left
  // to say it in its own words.
  if (FindSourceFault(err)) return err;
  return NameSource(std::move(err), "CLI profile file " + profileFile + ", profile " + text::Quote(profileName),
                    "Mend profile " + text::Quote(profileName) + " in " + profileFile +
                        " (or choose another with ZENTA_CLOUD_PROFILE), or set ZENTA_CLOUD_CLI_PROFILE_DISABLED=true "
                        "to leave the file out.");
}

// The inner provider is asked outside the lock: its own cache keeps it safe,
// and its write-backs take fileMutex.
base::Result<Credentials> CLIProfileCredentialsProvider::GetCredentials() {
  ASSIGN_OR_RETURN(ProviderPtr inner, innerProvider.Get([this] { return resolve(); }));
  auto got = inner->GetCredentials();
  if (!got.ok()) return nameProfile(got.error());
  auto cc = std::move(*got);
  // The inner answer's own name wins over the provider's. An inner name x comes out as
  // "cli_profile/x", and as "default/cli_profile/x" when the default chain asked.
  std::string inner_name = cc.ProviderName.empty() ? inner->GetProviderName() : cc.ProviderName;
  cc.ProviderName = GetProviderName() + "/" + inner_name;
  return cc;
}

// The tokens belong to the OAuth profile, which need not be the selected one, so the SourceProfile
// links are followed from the selected profile until an OAuth one is reached.
base::Error CLIProfileCredentialsProvider::updateOAuthTokens(const std::string& refreshToken,
                                                             const std::string& accessToken,
                                                             const std::string& accessKeyId,
                                                             const std::string& accessKeySecret,
                                                             const std::string& securityToken,
                                                             int64_t accessTokenExpire, int64_t stsExpire) {
  // Both write-backs take fileMutex first and the file lock second; keep that order. The mutex
  // queues this object's threads, the file lock holds off other writers.
  std::unique_lock<std::shared_mutex> guard(fileMutex);
  ASSIGN_OR_RETURN(auto locked, CLIProfileFileLock::Acquire(profileFile));
  CLIConfiguration* conf = &locked->conf;
  std::string name = profileName.empty() ? conf->Current : profileName;
  if (name.empty()) return base::New("unable to get profile to update");

  CLIProfile* target = nullptr;
  std::vector<std::string> seen;
  base::Error search;
  // With dev drawing on base, and base in OAuth mode, the first round moves `current` to base and
  // the second sets `target` to it. A missing name, a repeated one or a non-OAuth profile without
  // a source ends the walk with `search` set.
  for (std::string current = name;;) {
    auto found = getProfile(*conf, current);
    if (!found.ok()) {
      search = base::Errorf("unable to get profile with name '{}' from cli credentials file: {}", current,
                            base::Msg(found.error()));
      break;
    }
    if (alreadySeen(seen, current)) {
      search = base::Errorf("source profile loop at '{}'", current);
      break;
    }
    if ((*found)->Mode == "OAuth") {
      // Points into conf, so the assignments below change the very document that is written.
      target = *found;
      break;
    }
    if ((*found)->SourceProfile.empty()) {
      search = base::Errorf("unable to get OAuth profile with name '{}' from cli credentials file", current);
      break;
    }
    current = (*found)->SourceProfile;
  }
  if (!target) return base::Errorf("failed to find OAuth source profile: {}", base::Msg(search));

  // The tokens, the keys obtained with them and both expiry times are replaced together, so the
  // file never pairs new tokens with old keys.
  target->OauthRefreshToken = refreshToken;
  target->OauthAccessToken = accessToken;
  target->OauthAccessTokenExpire = accessTokenExpire;
  target->AccessKeyID = accessKeyId;
  target->AccessKeySecret = accessKeySecret;
  target->SecurityToken = securityToken;
  target->StsExpire = stsExpire;
  // `locked` lives until the return is done, so the rename happens with the lock still held.
  return writeConfigFileAtomically(profileFile, *conf);
}

// Works on the document as re-read under the lock, not the one resolve() parsed, so changes other
// programs made in between are kept.
base::Error CLIProfileCredentialsProvider::updateExternalCredentials(const std::string& accessKeyId,
                                                                     const std::string& accessKeySecret,
                                                                     const std::string& securityToken,
                                                                     int64_t expiration) {
  std::unique_lock<std::shared_mutex> guard(fileMutex);
  ASSIGN_OR_RETURN(auto locked, CLIProfileFileLock::Acquire(profileFile));
  CLIConfiguration* conf = &locked->conf;
  auto found = getProfile(*conf, profileName);
  if (!found.ok()) return base::Errorf("failed to get profile {}: {}", profileName, base::Msg(found.error()));
  CLIProfile* p = *found;
  p->AccessKeyID = accessKeyId;
  p->AccessKeySecret = accessKeySecret;
  p->SecurityToken = securityToken;
  // An expiration of zero or below leaves the recorded StsExpire as it is.
  if (expiration > 0) p->StsExpire = expiration;
  return writeConfigFileAtomically(profileFile, *conf);
}

CLIProfileCredentialsProviderBuilder& CLIProfileCredentialsProviderBuilder::WithProfileFile(std::string path) {
  file_ = std::move(path);
  return *this;
}

CLIProfileCredentialsProviderBuilder& CLIProfileCredentialsProviderBuilder::WithProfileName(std::string name) {
  name_ = std::move(name);
  return *this;
}

base::Result<std::shared_ptr<CLIProfileCredentialsProvider>> CLIProfileCredentialsProviderBuilder::Build() {
  auto p = std::make_shared<CLIProfileCredentialsProvider>();
  p->profileFile = file_.empty() ? sys::Getenv("ZENTA_CLOUD_CONFIG_FILE") : file_;
  // Taken before resolve() can fill in the default path; afterwards the two cases could not be
  // told apart.
  p->profileFileGiven = !p->profileFile.empty();
  p->profileName = name_.empty() ? sys::Getenv("ZENTA_CLOUD_PROFILE") : name_;
  // Any letter case of "true" counts, while "1" does not. The error is a plain one, not a source
  // fault, so addIfBuilt in the default chain drops a member that fails with it.
  if (text::EqualFold(sys::Getenv("ZENTA_CLOUD_CLI_PROFILE_DISABLED"), "true")) {
    return base::New("the CLI profile is disabled");
  }
  return p;
}

CLIProfileCredentialsProviderBuilder NewCLIProfileCredentialsProviderBuilder() {
  return CLIProfileCredentialsProviderBuilder();
}

}  // namespace vessalink::credentials::providers
