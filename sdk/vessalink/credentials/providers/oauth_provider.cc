/*
 * Trades an OAuth access token for temporary keys and keeps them in a cached session.
 * GetCredentials asks that cache, which calls fetchSession when it needs a new session;
 * fetchSession runs getCredentials, which first renews the tokens if they are near their end and
 * then posts to the exchange path. The result becomes a session, and the write-back callback is
 * told of it before the keys are returned. The token members are shared by these steps and change
 * during a fetch, so the private methods rely on the session's lock being held.
 */
#include "sdk/vessalink/credentials/providers/oauth_provider.h"

#include <chrono>
#include <iostream>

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

// Only the scheme and host[:port] of the sign-in URL are used.
base::Result<http::Request> siteRequest(const std::string& sign_in_url, const std::string& path,
                                        const std::optional<HttpOptions>& options) {
  base::Result<net::Url> parsed = net::ParseUrl(sign_in_url);
  if (!parsed.ok()) return base::Wrap(parsed.error(), "the OAuth sign-in URL");
  const net::Url& u = *parsed;
  http::Request req;
  req.Method = "POST";
  req.Protocol = u.scheme;
  req.Host = net::JoinHostOptionalPort(u.host, u.port);
  req.Path = path;
  std::optional<http::HttpOptions> opts;
  // The public options are copied into the HTTP layer's own type; with none set, a null pointer
  // goes along with the five and ten second values.
  if (options) opts = http::HttpOptions{options->Proxy, options->ConnectTimeout, options->ReadTimeout};
  http::ApplyHttpOptions(req, std::chrono::seconds(5), std::chrono::seconds(10), opts ? &*opts : nullptr);
  return req;
}

// The names of the wanted members that are absent or empty, comma-separated.
std::string missingOf(const std::map<std::string, std::string>& fields, std::initializer_list<const char*> wanted) {
  std::string missing;
  // Names come out in the order of `wanted`, with a separator only before the second and later
  // ones: an empty refresh_token and an absent access_token give "refresh_token, access_token".
  for (const char* m : wanted) {
    auto it = fields.find(m);
    if (it != fields.end() && !it->second.empty()) continue;
    missing += missing.empty() ? "" : ", ";
    missing += m;
  }
  return missing;
}

}  // namespace

OAuthCredentialsProviderBuilder NewOAuthCredentialsProviderBuilder() { return {}; }

OAuthCredentialsProviderBuilder& OAuthCredentialsProviderBuilder::WithClientId(std::string v) {
  p_->clientId = std::move(v);
  return *this;
}
OAuthCredentialsProviderBuilder& OAuthCredentialsProviderBuilder::WithSignInUrl(std::string v) {
  p_->signInUrl = std::move(v);
  return *this;
}
OAuthCredentialsProviderBuilder& OAuthCredentialsProviderBuilder::WithRefreshToken(std::string v) {
  p_->refreshToken = std::move(v);
  return *this;
}
OAuthCredentialsProviderBuilder& OAuthCredentialsProviderBuilder::WithAccessToken(std::string v) {
  p_->accessToken = std::move(v);
  return *this;
}
OAuthCredentialsProviderBuilder& OAuthCredentialsProviderBuilder::WithAccessTokenExpire(int64_t v) {
  p_->accessTokenExpire = v;
  return *this;
}
OAuthCredentialsProviderBuilder& OAuthCredentialsProviderBuilder::WithTokenUpdateCallback(OAuthTokenUpdateCallback cb) {
  p_->tokenUpdateCallback = std::move(cb);
  return *this;
}

// Hands out the builder's own object, not a copy, so a later With call on the same builder would
// change the provider already given out. Only the client id and the URL are required; the tokens
// are not checked.
base::Result<std::shared_ptr<OAuthCredentialsProvider>> OAuthCredentialsProviderBuilder::Build() {
  if (p_->clientId.empty()) return base::New("the ClientId is empty");
  if (p_->signInUrl.empty()) return base::New("the url for sign-in is empty");
  return p_;
}

// The match is exact, so "cn" gives nullopt. Each client id belongs with the URL beside it, and
// the two must be changed as a pair.
std::optional<OAuthSite> OAuthSiteFor(const std::string& upperSiteType) {
  if (upperSiteType == "CN") return OAuthSite{"https://oauth.zentacloud.cn", "4071151845732613353"};
  if (upperSiteType == "INTL") return OAuthSite{"https://oauth.zentacloud.com", "4103531455503354461"};
  return std::nullopt;
}

// Peek is used for its lock alone, hence the ignored session pointer. The lambda returns by value,
// so the copy is made while the lock is still held.
std::string OAuthCredentialsProvider::RefreshToken() const {
  return session.Peek([this](const utils::Session*) { return refreshToken; });
}
std::string OAuthCredentialsProvider::AccessToken() const {
  return session.Peek([this](const utils::Session*) { return accessToken; });
}
int64_t OAuthCredentialsProvider::AccessTokenExpire() const {
  return session.Peek([this](const utils::Session*) { return accessTokenExpire; });
}

// Changes the three token members only after the whole answer has passed its checks, so a failed
// renewal leaves the old tokens as they were.
base::Error OAuthCredentialsProvider::tryRefreshOauthToken() {
  ASSIGN_OR_RETURN(http::Request req, siteRequest(signInUrl, "/v1/token", httpOptions));
  req.Form = std::map<std::string, std::string>{{"grant_type", "refresh_token"},
                                                {"refresh_token", refreshToken},
                                                {"client_id", clientId},
                                                {"Timestamp", utils::GetTimeInFormatISO8601()}};
  req.Headers["Content-Type"] = "application/x-www-form-urlencoded";
  ASSIGN_OR_RETURN(http::Response res, http::Do(req));
  if (res.StatusCode != 200) return base::Errorf("failed to refresh token, status code: {}", res.StatusCode);

  // token_type is not used afterwards; listing it means that an answer where it is, say, a number
  // is refused.
  auto fields = DecodeStringFields(res.Body, {"access_token", "refresh_token", "token_type"});
  int64_t expires_in = 0;
  if (fields.ok()) {
    // DecodeStringFields would refuse a number, so the body is parsed a second time for
    // expires_in. Its success has already shown that the top level is an object, which is what
    // find needs.
    auto parsed = json::Parse(res.Body);
    const json::Value* e = parsed.ok() ? parsed.value().find("expires_in") : nullptr;
    if (e && !e->is_null()) {
      auto n = e->as_int64();
      // Both tests are needed: 3600.5 is a number but no integer, and an integer can be too large
      // for 64 bits. The error replaces `fields` so that it leaves through the same message as a
      // failed decode.
      if (!e->is_integer() || !n) {
        fields = base::New("json: cannot decode member \"expires_in\" into a 64-bit integer");
      } else {
        expires_in = *n;
      }
    }
  }
  if (!fields.ok()) {
    return base::Errorf("get refresh token from OAuth failed, json unmarshal fail: {}", base::Msg(fields.error()));
  }
  // The answer holds tokens: name what is missing instead of repeating it.
  std::string missing = missingOf(fields.value(), {"refresh_token", "access_token"});
  if (!missing.empty()) return base::Errorf("failed to refresh token from OAuth: missing {}", missing);
  refreshToken = fields.value()["refresh_token"];
  accessToken = fields.value()["access_token"];
  // The lifetime is counted from the local clock. With 3600 at second 1000000 the expiry is
  // 1003600, and fetches from 1002400 on renew. An answer without expires_in counts as 0, so the
  // new token serves this fetch and the next fetch renews again.
  accessTokenExpire = utils::NowSeconds() + expires_in;
  return nullptr;
}

base::Result<utils::sessionCredentials> OAuthCredentialsProvider::getCredentials() {
  // Without a refresh token no renewal is tried and the access token is sent as it stands. With
  // one, an unknown expiry (0) counts as due, as does 1200 seconds left; 1201 does not.
  if (!refreshToken.empty() && (accessToken.empty() || accessTokenExpire == 0 ||
                                accessTokenExpire - utils::NowSeconds() <= kOAuthRenewSeconds)) {
    // A failed renewal ends the fetch, even if the old access token still has some minutes left.
    RETURN_IF_ERROR(tryRefreshOauthToken());
  }
  ASSIGN_OR_RETURN(http::Request req, siteRequest(signInUrl, "/v1/exchange", httpOptions));
  req.Headers["Content-Type"] = "application/json";
  req.Headers["Authorization"] = "Bearer " + accessToken;
  req.Body = std::string();
  ASSIGN_OR_RETURN(http::Response res, http::Do(req));
  // The body of an error answer may echo what was sent: only its status is told.
  if (res.StatusCode != 200) return base::Errorf("get session token from OAuth failed: status {}", res.StatusCode);

  // These names start in lower case, unlike kSessionMembers, and the lookup needs them exactly so.
  auto fields =
      DecodeStringFields(res.Body, {"accessKeyId", "accessKeySecret", "securityToken", "expiration", "requestId"});
  if (!fields.ok()) {
    return base::Errorf("get session token from OAuth failed, json unmarshal fail: {}", base::Msg(fields.error()));
  }
  auto& f = fields.value();
  // expiration is not among the required members: when absent, it reaches NewSession as an empty
  // string.
  std::string missing = missingOf(f, {"accessKeyId", "accessKeySecret", "securityToken"});
  if (!missing.empty()) {
    return base::Errorf("refresh session token err, fail to get credentials from OAuth: missing {}", missing);
  }
  return utils::sessionCredentials{f["accessKeyId"], f["accessKeySecret"], f["securityToken"], f["expiration"]};
}

// Runs with the session's lock held, so the write-back happens once per
// fetch and sees the tokens that fetch used.
base::Result<utils::Session> OAuthCredentialsProvider::fetchSession() {
  ASSIGN_OR_RETURN(utils::sessionCredentials fresh, getCredentials());
  // The session is made before the write-back because the callback takes the expiry in seconds,
  // which is read from the session and not from the answer's text.
  ASSIGN_OR_RETURN(utils::Session s, utils::NewSession(std::move(fresh)));
  // Calling an empty std::function throws, so an unset callback is skipped. The callback runs
  // under the session's lock and should use its arguments, not the token getters, which take that
  // same lock.
  if (tokenUpdateCallback) {
    const utils::sessionCredentials& c = s.credentials;
    base::Error err = tokenUpdateCallback(refreshToken, accessToken, c.AccessKeyId, c.AccessKeySecret, c.SecurityToken,
                                          accessTokenExpire, s.expiration);
    // Standard output belongs to the program's result, which may be JSON.
    if (err) std::cerr << "Warning: failed to update OAuth tokens in config file: " << base::Msg(err) << "\n";
  }
  return s;
}

base::Result<Credentials> OAuthCredentialsProvider::GetCredentials() {
  // The session is held by value, so the keys are copied from this caller's own object after the
  // cache has been consulted.
  ASSIGN_OR_RETURN(utils::Session s, session.Get([this] { return fetchSession(); }));
  const utils::sessionCredentials& c = s.credentials;
  return Credentials{c.AccessKeyId, c.AccessKeySecret, c.SecurityToken, "oauth"};
}

}  // namespace vessalink::credentials::providers
