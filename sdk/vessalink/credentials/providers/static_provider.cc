/*
 * Serves fixed keys, either a pair or a triple with a security token. The builders do all the
 * checking: Build completes each empty field from its environment variable and fails at the first
 * that stays empty. The providers then just return copies of what they were constructed with, with
 * no cache or refresh.
 */
#include "sdk/vessalink/credentials/providers/static_provider.h"

#include "platform/sys/sys.h"

namespace vessalink::credentials::providers {

namespace {

// Fills an empty field from the variable; an error with `missing` when both
// are empty.
base::Error fill(std::string& field, std::string_view variable, std::string_view missing) {
  // A value given by the caller wins, and the variable is not even read. The result is written
  // into the builder's own field, so a second Build finds it there and does not look at the
  // environment again.
  if (field.empty()) field = sys::Getenv(variable);
  if (field.empty()) return base::New(std::string(missing));
  // A null error means success, which lets RETURN_IF_ERROR carry on with the next field.
  return nullptr;
}

}  // namespace

base::Result<Credentials> StaticAKCredentialsProvider::GetCredentials() {
  // The empty token marks the pair as long-term keys; the role-ARN provider, for one, then sends
  // no SecurityToken parameter.
  return Credentials{access_key_id_, access_key_secret_, "", "static_ak"};
}

base::Result<Credentials> StaticSTSCredentialsProvider::GetCredentials() {
  return Credentials{access_key_id_, access_key_secret_, security_token_, "static_sts"};
}

StaticAKCredentialsProviderBuilder& StaticAKCredentialsProviderBuilder::WithAccessKeyId(std::string id) {
  access_key_id_ = std::move(id);
  return *this;
}

StaticAKCredentialsProviderBuilder& StaticAKCredentialsProviderBuilder::WithAccessKeySecret(std::string secret) {
  access_key_secret_ = std::move(secret);
  return *this;
}

base::Result<std::shared_ptr<StaticAKCredentialsProvider>> StaticAKCredentialsProviderBuilder::Build() {
  // The order decides which error is seen: with both the id and the secret missing, it is the one
  // about the id.
  RETURN_IF_ERROR(fill(access_key_id_, "ZENTA_CLOUD_ACCESS_KEY_ID", "the access key id is empty"));
  RETURN_IF_ERROR(fill(access_key_secret_, "ZENTA_CLOUD_ACCESS_KEY_SECRET", "the access key secret is empty"));
  // The fields are copied, not moved, so the builder stays usable and later changes to it do not
  // reach this provider.
  return std::make_shared<StaticAKCredentialsProvider>(access_key_id_, access_key_secret_);
}

StaticSTSCredentialsProviderBuilder& StaticSTSCredentialsProviderBuilder::WithAccessKeyId(std::string id) {
  access_key_id_ = std::move(id);
  return *this;
}

StaticSTSCredentialsProviderBuilder& StaticSTSCredentialsProviderBuilder::WithAccessKeySecret(std::string secret) {
  access_key_secret_ = std::move(secret);
  return *this;
}

StaticSTSCredentialsProviderBuilder& StaticSTSCredentialsProviderBuilder::WithSecurityToken(std::string token) {
  security_token_ = std::move(token);
  return *this;
}

base::Result<std::shared_ptr<StaticSTSCredentialsProvider>> StaticSTSCredentialsProviderBuilder::Build() {
  // Each field is completed on its own, so a given id can be joined by a secret and a token from
  // the environment. The three have to belong together, which is not checked here.
  RETURN_IF_ERROR(fill(access_key_id_, "ZENTA_CLOUD_ACCESS_KEY_ID", "the access key id is empty"));
  RETURN_IF_ERROR(fill(access_key_secret_, "ZENTA_CLOUD_ACCESS_KEY_SECRET", "the access key secret is empty"));
  RETURN_IF_ERROR(fill(security_token_, "ZENTA_CLOUD_SECURITY_TOKEN", "the security token is empty"));
  return std::make_shared<StaticSTSCredentialsProvider>(access_key_id_, access_key_secret_, security_token_);
}

StaticAKCredentialsProviderBuilder NewStaticAKCredentialsProviderBuilder() { return {}; }
StaticSTSCredentialsProviderBuilder NewStaticSTSCredentialsProviderBuilder() { return {}; }

}  // namespace vessalink::credentials::providers
