/*
 * Trades a single sign-on access token for the temporary keys of one account and access
 * configuration. The builder fills the provider object directly, and Build hands out that object
 * once the token and the settings pass its checks. GetCredentials works through the session cache;
 * when a new session is needed, getCredentials posts a JSON request to the host of the sign-in URL
 * and picks the keys out of the answer.
 */
#include "sdk/vessalink/credentials/providers/skypass_provider.h"

#include <chrono>

#include "platform/json/json.h"
#include "platform/net/connect.h"
#include "platform/net/http.h"
#include "sdk/vessalink/credentials/internal/http/options.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/json_fields.h"

namespace vessalink::credentials::providers {
namespace {

namespace http = internal::http;
namespace utils = internal::utils;

}  // namespace

SkyPassCredentialsProviderBuilder NewSkyPassCredentialsProviderBuilder() { return {}; }

SkyPassCredentialsProviderBuilder& SkyPassCredentialsProviderBuilder::WithSignInUrl(std::string v) {
  p_->signInUrl = std::move(v);
  return *this;
}
SkyPassCredentialsProviderBuilder& SkyPassCredentialsProviderBuilder::WithAccountId(std::string v) {
  p_->accountId = std::move(v);
  return *this;
}
SkyPassCredentialsProviderBuilder& SkyPassCredentialsProviderBuilder::WithAccessConfig(std::string v) {
  p_->accessConfig = std::move(v);
  return *this;
}
SkyPassCredentialsProviderBuilder& SkyPassCredentialsProviderBuilder::WithAccessToken(std::string v) {
  p_->accessToken = std::move(v);
  return *this;
}
SkyPassCredentialsProviderBuilder& SkyPassCredentialsProviderBuilder::WithAccessTokenExpire(int64_t v) {
  p_->accessTokenExpire = v;
  return *this;
}

base::Result<std::shared_ptr<SkyPassCredentialsProvider>> SkyPassCredentialsProviderBuilder::Build() {
  // The expiry is an absolute time in seconds, and a token that ends this very second is already
  // refused: at time 1000 an expiry of 1000 fails and 1001 passes. Zero means that no expiry was
  // given.
  if (p_->accessToken.empty() || p_->accessTokenExpire == 0 || p_->accessTokenExpire <= utils::NowSeconds()) {
    return base::New("SkyPass access token is empty or expired, please re-login with cli");
  }
  if (p_->signInUrl.empty() || p_->accountId.empty() || p_->accessConfig.empty()) {
    return base::New("SkyPass sign in url or account id or access config is empty");
  }
  return p_;
}

base::Result<utils::sessionCredentials> SkyPassCredentialsProvider::getCredentials() {
  // The URL is parsed at each fetch. Build checks only that it is not empty, so a malformed one
  // shows up as an error of GetCredentials.
  base::Result<net::Url> site = net::ParseUrl(signInUrl);
  if (!site.ok()) return base::Wrap(site.error(), "the SkyPass sign-in URL");
  const net::Url& u = *site;
  std::string body = "{\"AccountId\":";
  // Both values go through the JSON quoting, so a quote or backslash in them cannot break the
  // body. Account "1" and configuration "c" give {"AccountId":"1","AccessConfigurationId":"c"}.
  json::AppendQuoted(body, accountId, true);
  body += ",\"AccessConfigurationId\":";
  json::AppendQuoted(body, accessConfig, true);
  body += "}";

  http::Request req;
  req.Method = "POST";
  req.Protocol = u.scheme;
  // Only the scheme, host and port come from the sign-in URL; its path is dropped. A URL with port
  // 8443 and path /start is called on port 8443 at /cloud-credentials.
  req.Host = net::JoinHostOptionalPort(u.host, u.port);
  req.Path = "/cloud-credentials";
  req.Body = body;
  req.Headers["Accept"] = "application/json";
  req.Headers["Content-Type"] = "application/json";
  req.Headers["Authorization"] = "Bearer " + accessToken;
  std::optional<http::HttpOptions> opts;
  if (httpOptions) opts = http::HttpOptions{httpOptions->Proxy, httpOptions->ConnectTimeout, httpOptions->ReadTimeout};
  // 5 and 10 seconds are the defaults when no options are passed.
  http::ApplyHttpOptions(req, std::chrono::seconds(5), std::chrono::seconds(10), opts ? &*opts : nullptr);

  ASSIGN_OR_RETURN(http::Response res, http::Do(req));
  // The body of an error answer may echo what was sent: only its status is told.
  if (res.StatusCode != 200) return base::Errorf("get session token from sso failed: status {}", res.StatusCode);

  // The body is read twice: as a tree, to reach the nested CloudCredential object, and by the
  // field decoder, whose error supplies the message for a malformed answer. The RequestId value
  // itself is not used.
  auto parsed = json::Parse(res.Body);
  auto top = DecodeStringFields(res.Body, {"RequestId"});
  if (!top.ok()) {
    return base::Errorf("get session token from sso failed, json unmarshal fail: {}", base::Msg(top.error()));
  }
  // A missing CloudCredential and an explicit null are treated alike, as an answer without keys.
  const json::Value* cc = parsed.ok() ? parsed.value().find("CloudCredential") : nullptr;
  if (!cc || cc->is_null()) return base::New("get session token from sso failed, fail to get credentials");
  // The decoder takes text, so the nested object is written out as JSON again before its members
  // are read.
  auto fields = DecodeStringFields(json::Write(*cc), {std::begin(kSessionMembers), std::end(kSessionMembers)});
  if (!fields.ok()) {
    return base::Errorf("get session token from sso failed, json unmarshal fail: {}", base::Msg(fields.error()));
  }
  auto& f = fields.value();
  // All three are required, since temporary keys do not work without their token. Expiration is
  // not tested here and goes on as received, into the session record.
  for (const char* m : {"AccessKeyId", "AccessKeySecret", "SecurityToken"}) {
    if (f[m].empty()) return base::New("refresh session token err, fail to get credentials");
  }
  return utils::sessionCredentials{f["AccessKeyId"], f["AccessKeySecret"], f["SecurityToken"], f["Expiration"]};
}

base::Result<Credentials> SkyPassCredentialsProvider::GetCredentials() {
  // The fetch is handed over as a callback, so the cache decides whether a request is made at all.
  // An error from it goes to the caller unchanged.
  ASSIGN_OR_RETURN(utils::Session s, utils::GetSession(session, [this] { return getCredentials(); }));
  const utils::sessionCredentials& c = s.credentials;
  return Credentials{c.AccessKeyId, c.AccessKeySecret, c.SecurityToken, "sky_pass"};
}

}  // namespace vessalink::credentials::providers
