/*
 * Fetches session credentials with an HTTP GET and hands them out through a cached session. Build
 * fixes the URL, its origin and the HTTP options; GetCredentials then asks utils::GetSession for a
 * session and supplies getCredentials as the fetch step. Transport, status and decoding failures
 * come back as errors that show the URL masked, and GetCredentials turns them into source faults
 * with a hint for the user.
 */
#include "sdk/vessalink/credentials/providers/uri_provider.h"

#include <chrono>

#include <fmt/format.h>

#include "platform/redact/redact.h"
#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/internal/http/options.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/json_fields.h"

namespace vessalink::credentials::providers {
namespace {

namespace http = internal::http;
namespace utils = internal::utils;

}  // namespace

URLCredentialsProviderBuilder NewURLCredentialsProviderBuilder() { return {}; }

URLCredentialsProviderBuilder& URLCredentialsProviderBuilder::WithUrl(std::string url) {
  url_ = std::move(url);
  return *this;
}

URLCredentialsProviderBuilder& URLCredentialsProviderBuilder::WithHttpOptions(HttpOptions options) {
  options_ = std::move(options);
  return *this;
}

base::Result<std::shared_ptr<URLCredentialsProvider>> URLCredentialsProviderBuilder::Build() {
  // A URL given by the caller wins over the variable. The variable is read here and not at fetch
  // time, so changing the environment later does not affect a built provider.
  std::string url = url_.empty() ? sys::Getenv("ZENTA_CLOUD_CREDENTIALS_URI") : url_;
  if (url.empty()) return base::New("the url is empty");
  // The constructor is private and open to this builder as a friend; std::make_shared could not
  // call it.
  std::shared_ptr<URLCredentialsProvider> p(new URLCredentialsProvider());
  p->url = url;
  if (url_.empty()) p->origin = "ZENTA_CLOUD_CREDENTIALS_URI";
  p->httpOptions = options_;
  return p;
}

base::Result<utils::sessionCredentials> URLCredentialsProvider::getCredentials() {
  http::Request req;
  req.Method = "GET";
  req.URL = url;
  // opts is declared at this level because ApplyHttpOptions takes a pointer to it, which must
  // still be valid at the call. Null is passed when the builder got no options.
  std::optional<http::HttpOptions> opts;
  if (httpOptions) opts = http::HttpOptions{httpOptions->Proxy, httpOptions->ConnectTimeout, httpOptions->ReadTimeout};
  http::ApplyHttpOptions(req, std::chrono::seconds(5), std::chrono::seconds(10), opts ? &*opts : nullptr);
  // The URI may carry a token in its query or a password: shown masked.
  std::string request_text = req.Method + " " + redact::MaskUrl(url);
  if (!origin.empty()) request_text += " (from " + origin + ")";

  base::Result<http::Response> answer = http::Do(req);
  if (!answer.ok()) return base::Wrap(answer.error(), fmt::format("get credentials from {} failed", request_text));
  const http::Response& res = *answer;
  if (res.StatusCode != 200) {
    // The body of an error answer may echo what was sent: only its status is told.
    return base::Errorf("get credentials from {} failed: status {}", request_text, res.StatusCode);
  }
  auto fields = DecodeStringFields(res.Body, {std::begin(kSessionMembers), std::end(kSessionMembers)});
  if (!fields.ok()) {
    return base::Errorf("get credentials from {} failed with error, json unmarshal fail: {}", request_text,
                        base::Msg(fields.error()));
  }
  auto& f = fields.value();
  // The answer holds keys, so the message names what is missing instead of
  // repeating it.
  std::string missing;
  // Only presence in the map is tested here, not whether a value is empty. Absent names are
  // collected into one comma-separated list, so the user learns of all of them at once.
  for (const char* m : kSessionMembers) {
    if (f.count(m)) continue;
    missing += missing.empty() ? "" : ", ";
    missing += m;
  }
  if (!missing.empty()) return base::Errorf("refresh credentials from {} failed: missing {}", request_text, missing);
  // operator[] would quietly insert an empty string for an absent name, so this line must stay
  // behind the missing check.
  return utils::sessionCredentials{f["AccessKeyId"], f["AccessKeySecret"], f["SecurityToken"], f["Expiration"]};
}

base::Result<Credentials> URLCredentialsProvider::GetCredentials() {
  auto got = utils::GetSession(session, [this] { return getCredentials(); });
  // The URI is set up only by the user, so its failure is theirs to see;
  // the messages already name it, masked.
  if (!got.ok()) {
    std::string where = redact::MaskUrl(url) + (origin.empty() ? "" : " (" + origin + ")");
    return SourceFault(base::Msg(got.error()), got.error(),
                       "Check that the credentials URI " + where + " serves the keys as JSON.");
  }
  const utils::Session& s = *got;
  const utils::sessionCredentials& c = s.credentials;
  return Credentials{c.AccessKeyId, c.AccessKeySecret, c.SecurityToken, "credential_uri"};
}

}  // namespace vessalink::credentials::providers
