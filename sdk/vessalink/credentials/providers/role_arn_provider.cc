/*
 * Exchanges the keys of a previous provider for temporary keys of a role, through a signed
 * AssumeRole call. The builder writes straight into the provider object, and Build checks it,
 * fills the gaps and hands out that same object, so use one builder for one provider.
 * GetCredentials answers from the cached session and, when that is stale, asks the previous
 * provider, signs and sends the request, and stores the new session with the name of the provider
 * that signed for it.
 */
#include "sdk/vessalink/credentials/providers/role_arn_provider.h"

#include <chrono>
#include <map>

#include "platform/crypto/crypto.h"
#include "platform/crypto/string_to_sign.h"
#include "platform/sys/sys.h"
#include "platform/text/base64.h"
#include "sdk/vessalink/credentials/internal/http/options.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/sts_common.h"

namespace vessalink::credentials::providers {

namespace utils = internal::utils;
namespace h = internal::http;
using namespace std::chrono_literals;

namespace {

// Query and form parameters are signed together, as one sorted map.
std::string signQuery(const std::map<std::string, std::string>& query, const std::map<std::string, std::string>& form,
                      const std::string& secret) {
  // Works on a copy, so the form fields never end up in the query that is sent. Should a name
  // occur in both maps, the form's value is the one signed.
  std::map<std::string, std::string> all = query;
  for (const auto& [k, v] : form) all[k] = v;
  // The signing scheme takes the secret with a trailing "&" as its HMAC key, so the secret "abc"
  // signs with "abc&". The method in the string to sign has to match the request's own, POST.
  return text::Base64Encode(crypto::HmacSha1(secret + "&", crypto::FormStringToSign("POST", all)));
}

}  // namespace

GKPRoleARNCredentialsProviderBuilder NewGKPRoleARNCredentialsProviderBuilder() { return {}; }

GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithCredentialsProvider(
    ProviderPtr provider) {
  p_->credentialsProvider_ = std::move(provider);
  return *this;
}
GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithRoleArn(std::string v) {
  p_->roleArn_ = std::move(v);
  return *this;
}
GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithRoleSessionName(std::string v) {
  p_->roleSessionName_ = std::move(v);
  return *this;
}
GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithDurationSeconds(int v) {
  p_->durationSeconds_ = v;
  return *this;
}
GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithPolicy(std::string v) {
  p_->policy_ = std::move(v);
  return *this;
}
GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithExternalId(std::string v) {
  p_->externalId_ = std::move(v);
  return *this;
}
GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithStsRegionId(std::string v) {
  p_->stsRegionId_ = std::move(v);
  return *this;
}
GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithEnableVpc(bool v) {
  p_->enableVpc_ = v;
  return *this;
}
GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithStsEndpoint(std::string v) {
  p_->stsEndpoint_ = std::move(v);
  return *this;
}
GKPRoleARNCredentialsProviderBuilder& GKPRoleARNCredentialsProviderBuilder::WithHttpOptions(HttpOptions v) {
  p_->httpOptions_ = std::move(v);
  return *this;
}

base::Result<std::shared_ptr<GKPRoleARNCredentialsProvider>> GKPRoleARNCredentialsProviderBuilder::Build() {
  // Every caller hands over a previous provider; there is no setter for
  // loose keys, so without one there is nothing to sign with.
  if (!p_->credentialsProvider_) return base::New("must specify a previous credentials provider to assume role");
  // The environment only fills what the caller left empty, and it is read here, not at each fetch.
  if (p_->roleArn_.empty()) p_->roleArn_ = sys::Getenv("ZENTA_CLOUD_ROLE_ARN");
  if (p_->roleArn_.empty()) return base::New("the RoleArn is empty");
  if (p_->roleSessionName_.empty()) p_->roleSessionName_ = sys::Getenv("ZENTA_CLOUD_ROLE_SESSION_NAME");
  if (p_->roleSessionName_.empty()) p_->roleSessionName_ = DefaultRoleSessionName();
  // Zero means "not set" and becomes 3600 before the lower bound is tested, so 0 passes, 899 and
  // negative values fail, and 900 is the least accepted. The upper limit belongs to the role and
  // is not checked here.
  if (p_->durationSeconds_ == 0) p_->durationSeconds_ = 3600;
  if (p_->durationSeconds_ < 900)
    return base::New("session duration should be in the range of 900s - max session duration");
  // An endpoint given by the caller wins; the region and the VPC switch matter only when there is
  // none.
  if (p_->stsEndpoint_.empty()) {
    ASSIGN_OR_RETURN(p_->stsEndpoint_, ResolveStsEndpoint(p_->enableVpc_, p_->stsRegionId_));
  }
  return p_;
}

base::Result<utils::sessionCredentials> GKPRoleARNCredentialsProvider::getCredentials(const Credentials& previous) {
  // Built anew for each fetch, because the timestamp and the nonce belong to one request and are
  // covered by its signature.
  std::map<std::string, std::string> query = {
      {"Version", "2015-04-01"},
      {"Action", "AssumeRole"},
      {"Format", "JSON"},
      {"Timestamp", stsTimestamp()},
      {"SignatureMethod", "HMAC-SHA1"},
      {"SignatureVersion", "1.0"},
      {"SignatureNonce", stsNonce()},
      {"AccessKeyId", previous.AccessKeyId},
  };
  // Previous keys that are temporary themselves are valid only together with their token. It has
  // to be in the map before signing; for long-term keys the parameter is left out altogether.
  if (!previous.SecurityToken.empty()) query["SecurityToken"] = previous.SecurityToken;
  std::map<std::string, std::string> form = {{"RoleArn", roleArn_}};
  // Optional fields are left out when empty, both from the form and from what is signed.
  if (!policy_.empty()) form["Policy"] = policy_;
  if (!externalId_.empty()) form["ExternalId"] = externalId_;
  form["RoleSessionName"] = roleSessionName_;
  form["DurationSeconds"] = std::to_string(durationSeconds_);
  // Comes last: the signature covers all the parameters above and cannot cover itself. A parameter
  // added or changed after this line would make the signature wrong.
  query["Signature"] = signQuery(query, form, previous.AccessKeySecret);

  h::Request req;
  req.Method = "POST";
  req.Protocol = "https";
  req.Host = stsEndpoint_;
  req.Queries = std::move(query);
  req.Form = std::move(form);
  req.Headers = {{"Accept-Encoding", "identity"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // An empty value is never sent, so an unnamed previous provider leaves
  // the header out.
  req.Headers["x-zmx-credentials-provider"] = previous.ProviderName;
  std::optional<h::HttpOptions> opts;
  // Carries the settings over into the HTTP layer's own options type. Without any, a null pointer
  // is passed below and 5s and 10s stand as this provider's defaults.
  if (httpOptions_) opts = h::HttpOptions{httpOptions_->Proxy, httpOptions_->ConnectTimeout, httpOptions_->ReadTimeout};
  h::ApplyHttpOptions(req, 5s, 10s, opts ? &*opts : nullptr);

  ASSIGN_OR_RETURN(h::Response resp, h::Do(req));
  // The body of an error answer may echo what was sent: only its status is told.
  if (resp.StatusCode != 200) return base::Errorf("refresh session token failed: status {}", resp.StatusCode);
  // A 200 status alone is not success: the decoder gets the texts for a body that cannot be used
  // or holds no credentials.
  return DecodeAssumeRoleResponse(resp.Body, "refresh RoleArn sts token err, ",
                                  "refresh RoleArn sts token err, fail to get credentials");
}

// The previous provider is asked only for a fetch, and nothing is kept when
// it, the call or the expiry fails.
base::Result<Credentials> GKPRoleARNCredentialsProvider::GetCredentials() {
  // The lambda runs when the cache has no usable session. Each step returns its error at once, so
  // a failure of the previous provider reaches the caller before any request is made.
  ASSIGN_OR_RETURN(RoleSession s, session_.Get([this]() -> base::Result<RoleSession> {
    ASSIGN_OR_RETURN(Credentials previous, credentialsProvider_->GetCredentials());
    ASSIGN_OR_RETURN(utils::sessionCredentials fresh, getCredentials(previous));
    ASSIGN_OR_RETURN(utils::Session session, utils::NewSession(std::move(fresh)));
    // The name is kept beside the session because later calls served from the cache do not ask the
    // previous provider again.
    return RoleSession{std::move(session), previous.ProviderName};
  }));
  const utils::sessionCredentials& c = s.session.credentials;
  // The name shows the whole path of the keys: with "static_ak" as the previous provider it is
  // "gkp_role_arn/static_ak".
  return Credentials{c.AccessKeyId, c.AccessKeySecret, c.SecurityToken,
                     GetProviderName() + "/" + s.previousProviderName};
}

}  // namespace vessalink::credentials::providers
