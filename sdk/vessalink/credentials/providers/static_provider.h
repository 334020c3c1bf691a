// Fixed keys: an access key pair ("static_ak") or an STS triple
// ("static_sts"). The builders fill what was not given from the environment
// once; the providers never read it again and never fail.
#pragma once

#include <memory>
#include <string>

#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

class StaticAKCredentialsProvider : public CredentialsProvider {
 public:
  StaticAKCredentialsProvider(std::string access_key_id, std::string access_key_secret)
      : access_key_id_(std::move(access_key_id)), access_key_secret_(std::move(access_key_secret)) {}
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "static_ak"; }

 private:
  std::string access_key_id_;
  std::string access_key_secret_;
};

class StaticSTSCredentialsProvider : public CredentialsProvider {
 public:
  StaticSTSCredentialsProvider(std::string access_key_id, std::string access_key_secret, std::string security_token)
      : access_key_id_(std::move(access_key_id)),
        access_key_secret_(std::move(access_key_secret)),
        security_token_(std::move(security_token)) {}
  base::Result<Credentials> GetCredentials() override;
  std::string GetProviderName() override { return "static_sts"; }

 private:
  std::string access_key_id_;
  std::string access_key_secret_;
  std::string security_token_;
};

class StaticAKCredentialsProviderBuilder {
 public:
  StaticAKCredentialsProviderBuilder& WithAccessKeyId(std::string id);
  StaticAKCredentialsProviderBuilder& WithAccessKeySecret(std::string secret);
  // Fails with "the access key id is empty" or "the access key secret is
  // empty" when neither the builder nor the environment gives one.
  base::Result<std::shared_ptr<StaticAKCredentialsProvider>> Build();

 private:
  std::string access_key_id_;
  std::string access_key_secret_;
};

class StaticSTSCredentialsProviderBuilder {
 public:
  StaticSTSCredentialsProviderBuilder& WithAccessKeyId(std::string id);
  StaticSTSCredentialsProviderBuilder& WithAccessKeySecret(std::string secret);
  StaticSTSCredentialsProviderBuilder& WithSecurityToken(std::string token);
  // As the access-key builder, then "the security token is empty".
  base::Result<std::shared_ptr<StaticSTSCredentialsProvider>> Build();

 private:
  std::string access_key_id_;
  std::string access_key_secret_;
  std::string security_token_;
};

StaticAKCredentialsProviderBuilder NewStaticAKCredentialsProviderBuilder();
StaticSTSCredentialsProviderBuilder NewStaticSTSCredentialsProviderBuilder();

}  // namespace vessalink::credentials::providers
