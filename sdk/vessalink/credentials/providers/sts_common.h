// What the two role providers that call STS share: the endpoint host, the
// time stamp and nonce steps (replaceable so signatures can be pinned in
// tests), and the decoding of the role-assumption answer.
#pragma once

#include <functional>
#include <string>

#include "platform/base/error.h"
#include "sdk/kiln/service/service.h"
#include "sdk/vessalink/credentials/internal/utils/session.h"

namespace vessalink::credentials::providers {

using kiln::service::kApiDomain;
// "sts." + kApiDomain: used when no region is known.
std::string DefaultStsEndpoint();

// The STS host for a builder that was given no endpoint. `enable_vpc` is
// updated from ZENTA_CLOUD_VPC_ENDPOINT_ENABLED when it is false; an empty
// `region` falls back to ZENTA_CLOUD_STS_REGION.
std::string ResolveStsEndpoint(bool& enable_vpc, const std::string& region);

// Decodes {"Credentials": {...}} of an AssumeRole* answer. `prefix` begins
// every decoding error ("refresh RoleArn sts token err, "); `no_credentials`
// is the text when "Credentials" itself is absent.
base::Result<internal::utils::sessionCredentials> DecodeAssumeRoleResponse(const std::string& body,
                                                                           const std::string& prefix,
                                                                           const std::string& no_credentials);

// "vessalink-" and the current time in microseconds since the epoch.
std::string DefaultRoleSessionName();

// ---- replaceable steps (tests) ----------------------------------------------
extern std::function<std::string()> stsTimestamp;  // GetTimeInFormatISO8601
extern std::function<std::string()> stsNonce;      // GetNonce

}  // namespace vessalink::credentials::providers
