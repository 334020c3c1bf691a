/*
 * Fills a credential record through chained setters and renders part of it as JSON. A setter marks
 * its field as present even when given an empty string, so String then writes that empty value.
 */
#include "sdk/vessalink/credentials/model.h"

#include "platform/json/json.h"
#include "platform/json/value.h"

namespace vessalink::credentials {

CredentialModel& CredentialModel::SetAccessKeyId(std::string v) {
  AccessKeyId = std::move(v);
  return *this;
}
CredentialModel& CredentialModel::SetAccessKeySecret(std::string v) {
  AccessKeySecret = std::move(v);
  return *this;
}
CredentialModel& CredentialModel::SetSecurityToken(std::string v) {
  SecurityToken = std::move(v);
  return *this;
}
CredentialModel& CredentialModel::SetBearerToken(std::string v) {
  BearerToken = std::move(v);
  return *this;
}
CredentialModel& CredentialModel::SetType(std::string v) {
  Type = std::move(v);
  return *this;
}
CredentialModel& CredentialModel::SetProviderName(std::string v) {
  ProviderName = std::move(v);
  return *this;
}

std::string CredentialModel::String() const {
  json::Value v = json::Value::MakeObject();
  // Fields are picked one by one, so a new member stays out of the text until it is added here;
  // keep secrets off this list.
  if (AccessKeyId) v.set("accessKeyId", *AccessKeyId);
  if (Type) v.set("type", *Type);
  if (ProviderName) v.set("providerName", *ProviderName);
  json::WriteOptions options;
  options.indent = 3;
  return json::Write(v, options);
}

}  // namespace vessalink::credentials
