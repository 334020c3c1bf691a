/*
 * Posts an OIDC token from a file to the STS endpoint and gets temporary keys of a role in return.
 * The builder settles each setting once, from the caller's value, then for some from the
 * environment, then from a default, and refuses to build if a required one is still empty.
 * getCredentials therefore uses the settings without checking them again. GetCredentials goes
 * through the cached session, which calls getCredentials for new keys, and adds the source's name
 * and a hint to any failure.
 */
#include "sdk/vessalink/credentials/providers/oidc_provider.h"

#include <chrono>
#include <map>

#include "platform/io/file.h"
#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/internal/http/options.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/sts_common.h"

namespace vessalink::credentials::providers {

namespace utils = internal::utils;
namespace h = internal::http;
using namespace std::chrono_literals;

OIDCCredentialsProviderBuilder NewOIDCCredentialsProviderBuilder() { return {}; }

OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithOIDCProviderARN(std::string v) {
  p_->oidcProviderARN_ = std::move(v);
  return *this;
}
OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithOIDCTokenFilePath(std::string v) {
  p_->oidcTokenFilePath_ = std::move(v);
  return *this;
}
OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithRoleArn(std::string v) {
  p_->roleArn_ = std::move(v);
  return *this;
}
OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithRoleSessionName(std::string v) {
  p_->roleSessionName_ = std::move(v);
  return *this;
}
OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithDurationSeconds(int v) {
  p_->durationSeconds_ = v;
  return *this;
}
OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithPolicy(std::string v) {
  p_->policy_ = std::move(v);
  return *this;
}
OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithStsRegionId(std::string v) {
  p_->stsRegionId_ = std::move(v);
  return *this;
}
OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithEnableVpc(bool v) {
  p_->enableVpc_ = v;
  return *this;
}
OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithSTSEndpoint(std::string v) {
  p_->stsEndpoint_ = std::move(v);
  return *this;
}
OIDCCredentialsProviderBuilder& OIDCCredentialsProviderBuilder::WithHttpOptions(HttpOptions v) {
  p_->httpOptions_ = std::move(v);
  return *this;
}

// Fills the gaps in the builder's own object and returns that object, so the getters show the
// values in effect. A variable is read only where the caller gave nothing.
base::Result<std::shared_ptr<OIDCCredentialsProvider>> OIDCCredentialsProviderBuilder::Build() {
  if (p_->roleSessionName_.empty()) p_->roleSessionName_ = DefaultRoleSessionName();
  if (p_->oidcTokenFilePath_.empty()) {
    p_->oidcTokenFilePath_ = sys::Getenv("ZENTA_CLOUD_OIDC_TOKEN_FILE");
    // Set only when the caller gave no path, and it speaks for the token file alone: the two ARNs
    // below fall back one by one, so a given file can go with a role from the environment.
    p_->fromEnvironment_ = true;
  }
  if (p_->oidcTokenFilePath_.empty()) return base::New("the OIDCTokenFilePath is empty");
  if (p_->oidcProviderARN_.empty()) p_->oidcProviderARN_ = sys::Getenv("ZENTA_CLOUD_OIDC_PROVIDER_ARN");
  if (p_->oidcProviderARN_.empty()) return base::New("the OIDCProviderARN is empty");
  if (p_->roleArn_.empty()) p_->roleArn_ = sys::Getenv("ZENTA_CLOUD_ROLE_ARN");
  if (p_->roleArn_.empty()) return base::New("the RoleArn is empty");
  // 0 stands for "not set" and must be replaced before the range check, which would refuse it.
  if (p_->durationSeconds_ == 0) p_->durationSeconds_ = 3600;
  base::Error duration_err;
  // 899 and negative values fail, 900 passes; no upper limit is checked. The error is held back,
  // so if the endpoint cannot be resolved either, the caller sees the endpoint's error.
  if (p_->durationSeconds_ < 900)
    duration_err = base::New("the Assume Role session duration should be in the range of 15min - max duration seconds");
  // A given endpoint wins outright: the region and the VPC switch matter only when there is none.
  if (p_->stsEndpoint_.empty()) {
    ASSIGN_OR_RETURN(p_->stsEndpoint_, ResolveStsEndpoint(p_->enableVpc_, p_->stsRegionId_));
  }
  if (duration_err) return duration_err;
  return p_;
}

base::Result<utils::sessionCredentials> OIDCCredentialsProvider::getCredentials() {
  // Read afresh at every fetch, and through the capped reader each time: the
  // path comes from the environment or a profile, and whatever is there now
  // (a folder, a FIFO, a device, a huge file) is refused before anything is sent.
  ASSIGN_OR_RETURN(std::string token, io::ReadRegularFile(oidcTokenFilePath_, kMaxOIDCTokenFileBytes));
  h::Request req;
  req.Method = "POST";
  req.Protocol = "https";
  req.Host = stsEndpoint_;
  // The query holds just the fixed parts of the call and the time. The token goes into the form
  // below, which keeps it out of the URL.
  req.Queries = {
      {"Version", "2015-04-01"}, {"Action", "AssumeRoleWithOIDC"}, {"Format", "JSON"}, {"Timestamp", stsTimestamp()}};
  std::map<std::string, std::string> form = {
      {"RoleArn", roleArn_}, {"OIDCProviderArn", oidcProviderARN_}, {"OIDCToken", std::move(token)}};
  // An empty policy is left out of the form altogether, not sent as an empty value.
  if (!policy_.empty()) form["Policy"] = policy_;
  form["RoleSessionName"] = roleSessionName_;
  form["DurationSeconds"] = std::to_string(durationSeconds_);
  req.Form = std::move(form);
  // Asks for an answer without compression, since the body goes to the decoder as it arrives.
  req.Headers = {{"Accept-Encoding", "identity"}};
  std::optional<h::HttpOptions> opts;
  // The options are copied into the HTTP layer's type and held in a local, because
  // ApplyHttpOptions takes a pointer; null means none were set.
  if (httpOptions_) opts = h::HttpOptions{httpOptions_->Proxy, httpOptions_->ConnectTimeout, httpOptions_->ReadTimeout};
  h::ApplyHttpOptions(req, 5s, 10s, opts ? &*opts : nullptr);

  ASSIGN_OR_RETURN(h::Response resp, h::Do(req));
  // The body of an error answer may echo what was sent: only its status is told.
  if (resp.StatusCode != 200) return base::Errorf("get session token failed: status {}", resp.StatusCode);
  return DecodeAssumeRoleResponse(resp.Body, "get oidc sts token err, ",
                                  "get oidc sts token err, fail to get credentials");
}

base::Result<Credentials> OIDCCredentialsProvider::GetCredentials() {
  // A failure to read the file, to reach the service or to decode its answer comes back through
  // `got`, so the one branch below names the source for all three.
  auto got = utils::GetSession(session_, [this] { return getCredentials(); });
  // Built only when a token file and a role were given, so a failure is
  // always that of a source the user set up.
  if (!got.ok()) {
    // The hint follows where the path came from: variables to check or unset in one case, the file
    // itself in the other.
    return NameSource(got.error(), "OIDC role (token file " + oidcTokenFilePath_ + ")",
                      fromEnvironment_
                          ? "Check ZENTA_CLOUD_OIDC_TOKEN_FILE, ZENTA_CLOUD_OIDC_PROVIDER_ARN and "
                            "ZENTA_CLOUD_ROLE_ARN, or unset them to leave the OIDC role out."
                          : "Check the OIDC token file " + oidcTokenFilePath_ + " and the role it is for.");
  }
  const utils::Session& s = *got;
  const utils::sessionCredentials& c = s.credentials;
  return Credentials{c.AccessKeyId, c.AccessKeySecret, c.SecurityToken, GetProviderName()};
}

}  // namespace vessalink::credentials::providers
