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

// Why `region` cannot be the region of the STS host, naming where it came
// from (`origin`: the key or variable); null when it can. The region becomes
// a label of the host that receives a bearer token or a signed role
// assumption, so it must be one host-name label: "evil.example/x?" would send
// them to another host. An empty region is none (the default host).
base::Error CheckStsRegion(const std::string& region, const std::string& origin);

// The STS host for a builder that was given no endpoint. `enable_vpc` is
// updated from ZENTA_CLOUD_VPC_ENDPOINT_ENABLED when it is false; an empty
// `region` falls back to ZENTA_CLOUD_STS_REGION. The region used is checked
// (CheckStsRegion) before any request: a bad `region` is named as the
// builder's stsRegionId, a bad variable as a source fault of its own.
base::Result<std::string> ResolveStsEndpoint(bool& enable_vpc, const std::string& region);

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
