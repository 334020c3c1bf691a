/*
 * Works out which STS host to call and turns the answer to a role assumption into session
 * credentials. ResolveStsEndpoint combines its arguments with the environment and passes the
 * region through CheckStsRegion before it becomes part of a host name. DecodeAssumeRoleResponse
 * accepts an answer only when all four credential members are present as strings. stsTimestamp and
 * stsNonce are mutable globals, so a replacement is seen by everyone who calls them.
 */
#include "sdk/vessalink/credentials/providers/sts_common.h"

#include <chrono>

#include "platform/json/json.h"
#include "platform/json/value.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/provider.h"

namespace vessalink::credentials::providers {

namespace utils = internal::utils;

std::function<std::string()> stsTimestamp = [] { return utils::GetTimeInFormatISO8601(); };
std::function<std::string()> stsNonce = [] { return utils::GetNonce(); };

std::string DefaultStsEndpoint() { return std::string("sts.") + kApiDomain; }

base::Error CheckStsRegion(const std::string& region, const std::string& origin) {
  if (region.empty()) return nullptr;
  std::string fault = text::HostLabelFault(region);
  if (fault.empty()) return nullptr;
  return base::Errorf("invalid STS region {} from {}: {}", text::Quote(region), origin, fault);
}

base::Result<std::string> ResolveStsEndpoint(bool& enable_vpc, const std::string& region) {
  // Only a false flag is looked up, so the variable can turn VPC on but cannot turn it off. Case
  // is ignored: "TRUE" counts, while "1" does not.
  if (!enable_vpc) {
    enable_vpc = text::EqualFold(sys::Getenv("ZENTA_CLOUD_VPC_ENDPOINT_ENABLED"), "true");
  }
  std::string prefix = enable_vpc ? "sts-vpc" : "sts";
  std::string r = region;
  if (r.empty()) {
    r = sys::Getenv("ZENTA_CLOUD_STS_REGION");
    if (base::Error bad = CheckStsRegion(r, "ZENTA_CLOUD_STS_REGION")) {
      return SourceFault(base::Msg(bad), bad,
                         "Set ZENTA_CLOUD_STS_REGION to a region id (such as zn-east-1), or unset it.");
    }
  } else {
    RETURN_IF_ERROR(CheckStsRegion(r, "stsRegionId"));
  }
  // r is empty here only if both the argument and the variable were, and then the default host is
  // used whatever enable_vpc says. With VPC on and region zn-east-1, the line below gives
  // "sts-vpc.zn-east-1." plus kApiDomain.
  if (r.empty()) return DefaultStsEndpoint();
  return prefix + "." + r + "." + kApiDomain;
}

std::string DefaultRoleSessionName() {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(sys::Now().time_since_epoch()).count();
  return "vessalink-" + std::to_string(us);
}

namespace {

// The answer's texts: absent and null are "not there"; any other kind is a
// decoding error that names the member, never its value.
base::Result<const json::Value*> memberOf(const json::Value& obj, const char* key, const char* where) {
  // There are three outcomes: an error, a null pointer for a member that is not there, or a
  // pointer into obj, usable only while obj lives.
  const json::Value* v = obj.find(key);
  if (!v || v->is_null()) return static_cast<const json::Value*>(nullptr);
  if (!v->is_string()) return base::Errorf("{}.{} is not a string", where, key);
  return v;
}

}  // namespace

base::Result<utils::sessionCredentials> DecodeAssumeRoleResponse(const std::string& body, const std::string& prefix,
                                                                 const std::string& no_credentials) {
  // The reader's message quotes the character it stumbled on, which may be
  // one of a secret: it is told without it, and its error is not kept.
  auto parsed = json::Parse(body);
  if (!parsed.ok()) {
    return base::New(prefix +
                     "failed to decode the JSON answer: " + utils::ParseMessageWithoutInput(base::Msg(parsed.error())));
  }
  const json::Value& root = *parsed;
  if (!root.is_object()) return base::New(prefix + "failed to decode the JSON answer: the answer is not an object");
  const json::Value* creds = root.find("Credentials");
  if (!creds || creds->is_null()) return base::New(no_credentials);
  if (!creds->is_object()) return base::New(prefix + "failed to decode the JSON answer: Credentials is not an object");
  utils::sessionCredentials out;
  struct Field {
    const char* key;
    std::string* dst;
  } fields[] = {{"AccessKeyId", &out.AccessKeyId},
                {"AccessKeySecret", &out.AccessKeySecret},
                {"SecurityToken", &out.SecurityToken},
                {"Expiration", &out.Expiration}};
  bool missing = false;
  // A missing member does not stop the loop, so a later member of the wrong type is still
  // reported: with AccessKeyId null and Expiration 5, the error is that Credentials.Expiration is
  // not a string. An empty string counts as present.
  for (const Field& f : fields) {
    auto v = memberOf(*creds, f.key, "Credentials");
    if (!v.ok()) return base::New(prefix + "failed to decode the JSON answer: " + base::Msg(v.error()));
    if (*v == nullptr) {
      missing = true;
      continue;
    }
    *f.dst = (*v)->text();
  }
  if (missing) return base::New("refresh RoleArn sts token err, fail to get credentials");
  return out;
}

}  // namespace vessalink::credentials::providers
