/*
 * Builds one credentials value from three environment variables. The id is checked before the
 * secret, so when both are missing the error speaks of the id alone.
 */
#include "sdk/vessalink/credentials/providers/env_provider.h"

#include "platform/sys/sys.h"

namespace vessalink::credentials::providers {

base::Result<Credentials> EnvironmentVariableCredentialsProvider::GetCredentials() {
  std::string id = sys::Getenv("ZENTA_CLOUD_ACCESS_KEY_ID");
  if (id.empty()) {
    return base::New(
        "unable to get credentials from enviroment variables, Access key ID must be specified via "
        "environment variable (ZENTA_CLOUD_ACCESS_KEY_ID)");
  }
  std::string secret = sys::Getenv("ZENTA_CLOUD_ACCESS_KEY_SECRET");
  if (secret.empty()) {
    return base::New(
        "unable to get credentials from enviroment variables, Access key secret must be specified via "
        "environment variable (ZENTA_CLOUD_ACCESS_KEY_SECRET)");
  }
  // A missing token is no failure: whatever Getenv returns goes out as the third field, and only
  // the id and the secret can make the call fail.
  return Credentials{std::move(id), std::move(secret), sys::Getenv("ZENTA_CLOUD_SECURITY_TOKEN"), "env"};
}

std::shared_ptr<EnvironmentVariableCredentialsProvider> NewEnvironmentVariableCredentialsProvider() {
  return std::make_shared<EnvironmentVariableCredentialsProvider>();
}

}  // namespace vessalink::credentials::providers
