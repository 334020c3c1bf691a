/*
 * Fetches the temporary keys of the machine's role from the instance metadata service and caches
 * them as a session. When the cache is stale, getCredentials settles the role name, from the
 * configuration or through getRoleName, then asks for that role's keys. Both get a token of their
 * own first. Each exchange notes in `answered` whether a reply came; GetCredentials clears the
 * flag before a fetch and reads it after, to choose between a plain error and a named source
 * fault. The fetching methods therefore belong inside the session's Get.
 */
#include "sdk/vessalink/credentials/providers/instance_role_provider.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/json/json.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/kiln/debug/debug.h"
#include "sdk/vessalink/credentials/internal/http/options.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider_for_test.h"

namespace vessalink::credentials::providers {

namespace chttp = internal::http;
namespace cutils = internal::utils;

namespace {

// The metadata service's fixed link-local address.
constexpr char kMetadataHost[] = "169.254.169.254";
constexpr char kTokenPath[] = "/latest/api/token";
constexpr char kCredentialsPath[] = "/latest/meta-data/gkp/security-credentials/";
constexpr char kTokenTTLHeader[] = "X-cirrova-hvx-metadata-token-ttl-seconds";
constexpr char kTokenHeader[] = "x-cirrova-hvx-metadata-token";
constexpr auto kDefaultConnect = std::chrono::seconds(1);
constexpr auto kDefaultRead = std::chrono::seconds(1);

// A static inside a function is constructed on first use, whatever the order in which other
// statics start. No lock guards it, so it must be set before other threads make requests.
std::string& hostOverride() {
  static std::string host;
  return host;
}

// Read anew for each request, so a changed override also reaches providers that are already built.
std::string metadataHost() { return hostOverride().empty() ? kMetadataHost : hostOverride(); }

const kiln::debug::Printer& trace() {
  static const kiln::debug::Printer printer = kiln::debug::Init("credential");
  return printer;
}

// "True" and "TRUE" count as well; "1" and "yes" do not.
bool envTrue(const char* name) { return text::EqualFold(sys::Getenv(name), "true"); }

// One exchange with the metadata service, always on a direct connection: its
// answers carry the role's secret over plain HTTP, so they must never pass
// through a proxy, whatever the environment names.
base::Result<chttp::Response> exchangeOnce(const chttp::Request& request) {
  // Only the method, address and status are traced. The headers may hold the metadata token and
  // the body the role's secret, so neither may be added here.
  trace()("> {} {}", request.Method, request.URL);
  ASSIGN_OR_RETURN(chttp::Response out, chttp::Do(request));
  trace()("< {}", out.StatusCode);
  return out;
}

chttp::Request newRequest(const std::string& method, const std::string& path,
                          const std::optional<HttpOptions>& options) {
  chttp::Request req;
  req.Method = method;
  req.Protocol = "http";
  req.Host = metadataHost();
  req.Path = path;
  // The whole address, so that no "?" follows the path on the wire.
  req.URL = "http://" + req.Host + path;
  req.Direct = true;
  // Without options `limits` stays as constructed, and the one-second defaults go along for
  // ApplyHttpOptions to use.
  chttp::HttpOptions limits;
  if (options) {
    limits.ConnectTimeout = options->ConnectTimeout;
    limits.ReadTimeout = options->ReadTimeout;
  }
  chttp::ApplyHttpOptions(req, kDefaultConnect, kDefaultRead, &limits);
  return req;
}

// Present means a member holding text; null counts as absent. Any other type
// is a decoding failure.
base::Result<std::optional<std::string>> textMember(const json::Value& obj, const char* key) {
  const json::Value* v = obj.find(key);
  // The outer result tells of failure, the inner optional of absence: null gives an empty
  // optional, "" a present empty text, and the number 5 an error.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return base::Errorf("member {} is not a text", key);
  return std::optional<std::string>(v->text());
}

}  // namespace

void SetMetadataHostForTest(std::string host) { hostOverride() = std::move(host); }

// ---- builder -----------------------------------------------------------------

HVXGKPRoleCredentialsProviderBuilder NewHVXGKPRoleCredentialsProviderBuilder() { return {}; }

HVXGKPRoleCredentialsProviderBuilder& HVXGKPRoleCredentialsProviderBuilder::WithRoleName(std::string name) {
  roleName_ = std::move(name);
  return *this;
}

HVXGKPRoleCredentialsProviderBuilder& HVXGKPRoleCredentialsProviderBuilder::WithDisableIMDSv1(bool flag) {
  disableIMDSv1_ = flag;
  return *this;
}

base::Error CheckRoleName(const std::string& name, const std::string& origin) {
  if (name.empty()) return nullptr;
  // The ranges are spelled out so that the locale has no say and every byte outside ASCII is
  // refused.
  const bool chars = std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.@+=,").find(c) != std::string_view::npos;
  });
  std::string fault;
  if (!chars) {
    fault = "only letters, digits and \"-_.@+=,\" are allowed";
  } else if (name == "." || name == "..") {
    // The dot is an allowed character, so these two names pass the test above and need one of
    // their own; "a..b" remains a valid name.
    fault = "\".\" and \"..\" name no role";
  } else {
    return nullptr;
  }
  return base::Errorf("invalid role name {} from {}: {}", text::Quote(name), origin, fault);
}

base::Result<std::shared_ptr<HVXGKPRoleCredentialsProvider>> HVXGKPRoleCredentialsProviderBuilder::Build() {
  // This comes before anything else, so the variable wins even over a role name given to the
  // builder.
  if (envTrue("ZENTA_CLOUD_HVX_METADATA_DISABLED")) return base::New("IMDS credentials is disabled");
  auto p = std::shared_ptr<HVXGKPRoleCredentialsProvider>(new HVXGKPRoleCredentialsProvider());
  if (roleName_.empty()) {
    // Read once, at build time: a later change of the variable does not reach this provider. If it
    // is empty the name stays empty, and each fetch asks the service for it.
    p->roleName = sys::Getenv("ZENTA_CLOUD_HVX_METADATA");
    if (base::Error bad = CheckRoleName(p->roleName, "ZENTA_CLOUD_HVX_METADATA")) {
      return SourceFault(base::Msg(bad), bad,
                         "Set ZENTA_CLOUD_HVX_METADATA to the name of the instance's role, or unset it to ask the "
                         "instance metadata service.");
    }
  } else {
    RETURN_IF_ERROR(CheckRoleName(roleName_, "roleName"));
    p->roleName = roleName_;
  }
  // Either setting is enough and neither undoes the other: WithDisableIMDSv1(false) with the
  // variable at "true" still gives true.
  p->disableIMDSv1 = disableIMDSv1_ || envTrue("ZENTA_CLOUD_IMDSV1_DISABLED");
  return p;
}

// ---- provider ----------------------------------------------------------------

base::Result<std::string> HVXGKPRoleCredentialsProvider::getMetadataToken() {
  // An empty text means "no token": the callers then send their request without the token header,
  // the IMDSv1 way. With disableIMDSv1 set, the same failures are returned as errors and end the
  // fetch.
  chttp::Request req = newRequest("PUT", kTokenPath, httpOptions);
  // The header counts in seconds, so 21600 is six hours, though a token serves just one request
  // here.
  req.Headers[kTokenTTLHeader] = "21600";
  auto resp = exchangeOnce(req);
  // Once true it stays true for the rest of the fetch. A refusal counts as an answer too: if this
  // PUT gets a 403 and the next request finds no connection, the service is still known to be
  // there.
  answered = answered || resp.ok();
  if (!resp.ok()) {
    if (disableIMDSv1) return base::WrapMsg(resp.error(), "get metadata token failed: " + base::Msg(resp.error()));
    return std::string();
  }
  if (resp->StatusCode == 200) return resp->Body;
  // The body of an error answer may echo what was sent: only its status is told.
  if (disableIMDSv1) return base::Errorf("refresh Hvx sts token err, httpStatus: {}", resp->StatusCode);
  return std::string();
}

base::Result<std::string> HVXGKPRoleCredentialsProvider::getRoleName() {
  ASSIGN_OR_RETURN(std::string token, getMetadataToken());
  chttp::Request req = newRequest("GET", kCredentialsPath, httpOptions);
  if (!token.empty()) req.Headers[kTokenHeader] = token;
  auto resp = exchangeOnce(req);
  answered = answered || resp.ok();
  if (!resp.ok()) return base::WrapMsg(resp.error(), "get role name failed: " + base::Msg(resp.error()));
  if (resp->StatusCode != 200) {
    return base::Errorf("get role name failed: {} {}", req.BuildRequestURL(), resp->StatusCode);
  }
  // The name becomes the end of a request path, and a trailing newline would make CheckRoleName
  // refuse it: "web-role\n" becomes "web-role".
  return std::string(text::TrimAsciiSpace(resp->Body));
}

base::Result<cutils::sessionCredentials> HVXGKPRoleCredentialsProvider::getCredentials() {
  // Works on a copy, so a name learned from the service is not stored and the next fetch asks
  // again. Such a fetch takes four exchanges, a PUT and a GET for the name and the same for the
  // keys; a configured name takes two.
  std::string role = roleName;
  if (role.empty()) {
    ASSIGN_OR_RETURN(role, getRoleName());
    if (role.empty()) return base::New("get role name failed: the instance metadata service named no role");
    // A configured name was checked in Build; one from the service goes into the path just the
    // same, so it must pass the same test.
    if (base::Error bad = CheckRoleName(role, "the instance metadata service")) {
      return base::WrapMsg(bad, "get role name failed: " + base::Msg(bad));
    }
  }
  ASSIGN_OR_RETURN(std::string token, getMetadataToken());
  chttp::Request req = newRequest("GET", std::string(kCredentialsPath) + role, httpOptions);
  if (!token.empty()) req.Headers[kTokenHeader] = token;
  auto resp = exchangeOnce(req);
  answered = answered || resp.ok();
  if (!resp.ok()) return base::WrapMsg(resp.error(), "refresh Hvx sts token err: " + base::Msg(resp.error()));
  if (resp->StatusCode != 200) return base::Errorf("refresh Hvx sts token err, httpStatus: {}", resp->StatusCode);

  auto decode_failed = [](const base::Error& e) {
    return base::WrapMsg(e, "refresh Hvx sts token err, decoding the JSON answer failed: " + base::Msg(e));
  };
  auto parsed = json::Parse(resp->Body);
  // Neither the reader's message nor its error is kept whole: the character
  // it quotes belongs to what should have been the role's secret.
  if (!parsed.ok()) return decode_failed(base::New(cutils::ParseMessageWithoutInput(base::Msg(parsed.error()))));
  if (!parsed->is_object()) return decode_failed(base::New("the answer is not an object"));
  std::map<std::string, std::optional<std::string>> m;
  // A wrong type in any of these six fails the whole answer, even in LastUpdated, which is not
  // used further on. Other members are ignored.
  for (const char* key : {"Code", "AccessKeyId", "AccessKeySecret", "SecurityToken", "LastUpdated", "Expiration"}) {
    auto v = textMember(*parsed, key);
    if (!v.ok()) return decode_failed(v.error());
    m[key] = *v;
  }
  // These must be present before the last line dereferences them. As this test precedes the one of
  // Code, an answer holding nothing but a failure code is reported as lacking credentials.
  if (!m["AccessKeyId"] || !m["AccessKeySecret"] || !m["SecurityToken"] || !m["Expiration"]) {
    return base::New("refresh Hvx sts token err, fail to get credentials");
  }
  if (!m["Code"] || *m["Code"] != "Success") return base::New("refresh Hvx sts token err, Code is not Success");
  return cutils::sessionCredentials{*m["AccessKeyId"], *m["AccessKeySecret"], *m["SecurityToken"], *m["Expiration"]};
}

base::Result<Credentials> HVXGKPRoleCredentialsProvider::GetCredentials() {
  ASSIGN_OR_RETURN(cutils::Session s, session.Get([this]() -> base::Result<cutils::Session> {
    // Cleared for each fetch, or an earlier success would make a service that has since gone
    // silent look broken. On a machine without the service every exchange fails, the flag stays
    // false and the plain error is returned; a 404 for the role sets it, and the error names the
    // service.
    answered = false;
    auto got = getCredentials();
    // The expiry is read here, so that an answer whose expiry does not
    // parse is the service's fault as much as one without keys.
    base::Result<cutils::Session> fresh = got.ok() ? cutils::NewSession(std::move(*got)) : got.error();
    // No service at the address is no source; one that answered and gave no
    // usable keys is there and broken.
    if (fresh.ok() || !answered) return fresh;
    return NameSource(fresh.error(), "instance metadata service",
                      "The instance's metadata service answered without usable credentials of the role: check the "
                      "GKP role of the instance, or set ZENTA_CLOUD_HVX_METADATA_DISABLED=true to leave it out.");
  }));
  const cutils::sessionCredentials& c = s.credentials;
  return Credentials{c.AccessKeyId, c.AccessKeySecret, c.SecurityToken, GetProviderName()};
}

}  // namespace vessalink::credentials::providers
