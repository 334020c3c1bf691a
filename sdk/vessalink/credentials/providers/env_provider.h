// Keys from ZENTA_CLOUD_ACCESS_KEY_ID, ZENTA_CLOUD_ACCESS_KEY_SECRET and the
// optional ZENTA_CLOUD_SECURITY_TOKEN, read afresh on every call and taken as
// they are (no trimming).
#pragma once

#include <memory>
#include <string>

#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class EnvironmentVariableCredentialsProvider : public CredentialsProvider {
 public:
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "env"; }
};

std::shared_ptr<EnvironmentVariableCredentialsProvider> NewEnvironmentVariableCredentialsProvider();

}  // namespace vessalink::credentials::providers
