// Which credential the run signs with: a provider named by the active
// profile's credential_type, a key pair from the profile or the environment,
// or the credential library's default chain.
#pragma once

#include <memory>
#include <ostream>

#include "internal/config/config.h"
#include "platform/base/error.h"
#include "sdk/vessalink/credentials/credential.h"

namespace vok::config {

// The default chain, whose failure to find keys is reported as the fixed
// no-credentials error. With `debug` the inner cause goes to `diag` as one
// "[debug] " line, since the fixed report hides it.
class chainCredential : public vessalink::credentials::Credential {
 public:
  chainCredential(vessalink::credentials::CredentialPtr inner, std::ostream& diag, bool debug)
      : inner_(std::move(inner)), diag_(diag), debug_(debug) {}
  base::Result<std::string> GetAccessKeyId() override;
  base::Result<std::string> GetAccessKeySecret() override;
  std::string GetBearerToken() override { return inner_->GetBearerToken(); }
  base::Result<vessalink::credentials::CredentialModel> GetCredential() override;
  base::Result<std::string> GetSecurityToken() override;
  std::string GetType() override { return inner_->GetType(); }

 private:
  vessalink::credentials::CredentialPtr inner_;
  std::ostream& diag_;
  bool debug_;
};

// The credential configuration of a profile that names a credential_type:
// the type and the profile's non-empty keys, never the environment's.
vessalink::credentials::Config providerConfig(const Config& cfg);

// The credential every API client of the run signs with. Nothing is asked
// of the default chain here: a run without any credential fails when the
// first request is signed. `diag` must outlive the credential; pass
// cfg.Debug() as `debug` for the --debug switch.
base::Result<vessalink::credentials::CredentialPtr> Credential(const Config& cfg, std::ostream& diag, bool debug);

}  // namespace vok::config
