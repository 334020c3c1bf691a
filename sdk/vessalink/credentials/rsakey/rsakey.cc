/*
 * Trades an RSA-signed request for a short-lived session key pair and keeps that pair until its
 * renewal time. GetCredential asks held_ for a session; when a new one is needed, updateCredential
 * builds and signs a CommonRequest, doAction sends it, and the JSON answer becomes a Held with its
 * own refresh state. The order inside a fetch is fixed: parameters, string to sign, signature,
 * URL, exchange. The answer is masked before it is logged, while the caller gets it unmasked
 * because the secret has to be read from it.
 */
#include "sdk/vessalink/credentials/rsakey/rsakey.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "platform/crypto/string_to_sign.h"
#include "platform/io/io.h"
#include "platform/json/json.h"
#include "platform/sys/sys.h"
#include "platform/text/form.h"
#include "platform/text/text.h"
#include "sdk/kiln/debug/debug.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"

namespace vessalink::credentials::rsakey {

namespace utils = vessalink::credentials::internal::utils;

std::function<base::Result<net::Response>(net::Client&, const net::Request&, std::shared_ptr<const net::Transport>)>
    doExchange = [](net::Client& c, const net::Request& r, std::shared_ptr<const net::Transport> t) {
      return c.Do(r, std::move(t));
    };

// Credential answers are small; a cap keeps a hostile endpoint from filling memory.
constexpr size_t kMaxAnswerBytes = 1 << 20;

std::function<base::Result<std::string>(io::Reader&)> readBody = [](io::Reader& r) {
  return io::ReadAll(r, kMaxAnswerBytes);
};

namespace {

int64_t nowUnix() { return std::chrono::duration_cast<std::chrono::seconds>(sys::Now().time_since_epoch()).count(); }

}  // namespace

// The share of a session's lifetime after which it is renewed, when none is set.
constexpr double kDefaultInAdvanceScale = 0.95;

// credentialExpiration is a lifetime in seconds counted from lastUpdateTimestamp, not a point in
// time. A lifetime of 3600 at scale 0.95 gives due = 3420, so renewal starts 3420 seconds after
// the fetch. A zero or negative lifetime is due at once as long as the clock has not gone back.
bool credentialUpdater::needUpdateCredential() {
  if (inAdvanceScale == 0) inAdvanceScale = kDefaultInAdvanceScale;
  const double due = std::trunc(static_cast<double>(credentialExpiration) * inAdvanceScale);
  return static_cast<double>(nowUnix() - lastUpdateTimestamp) >= due;
}

CommonRequest NewCommonRequest() { return CommonRequest{}; }

// Query and form parameters are merged into one sorted map, and a form value replaces a query
// value of the same name. Call it before "Signature" is added to QueryParams, or the signature
// would become part of its own input.
std::string CommonRequest::BuildStringToSign() const {
  std::map<std::string, std::string> all = QueryParams;
  for (const auto& [k, v] : FormParams) all[k] = v;
  return crypto::FormStringToSign(Method, all);
}

// Besides returning the URL this stores queries, which doAction sends as the request target. It
// must run after the last change to QueryParams; a parameter added later would not be sent.
std::string CommonRequest::BuildURL() {
  std::string scheme = text::ToLower(Scheme);
  queries = "/?" + text::EncodePairs(QueryParams, true);
  URL = scheme + "://" + Domain + queries;
  return URL;
}

// Status and headers are stored before the body is read, so they are filled in even when reading
// fails. An answer without a body is a success with an empty content string.
base::Error CommonResponse::ParseFromHTTPResponse(net::Response& res) {
  httpStatus = res.status;
  for (const auto& [k, v] : res.headers) httpHeaders[k].push_back(v);
  if (!res.body) return nullptr;
  auto body = readBody(*res.body);
  (void)res.body->Close();
  if (!body.ok()) return body.error();
  httpContentString = std::move(*body);
  return nullptr;
}

// Scans for the name, copies the text up to and including it, then decides from the characters
// around it whether a value follows. i marks the first input byte not yet copied or dropped, so
// every branch must leave it there.
std::string MaskSessionSecrets(std::string_view body) {
  static constexpr std::string_view kName = "SessionAccessKeySecret";
  std::string out;
  out.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    const size_t at = body.find(kName, i);
    if (at == std::string_view::npos) break;
    size_t j = at + kName.size();
    out.append(body.substr(i, j - i));
    i = j;
    if (at > 0 && body[at - 1] == '"' && j < body.size() && body[j] == '"') {
      // JSON member: "SessionAccessKeySecret" <ws> : <ws> "value"
      size_t k = j + 1;
      while (k < body.size() && std::isspace(static_cast<unsigned char>(body[k]))) ++k;
      // No value to mask follows: i still stands just behind the name, so the next append copies
      // this stretch unchanged.
      if (k >= body.size() || body[k] != ':') continue;
      ++k;
      while (k < body.size() && std::isspace(static_cast<unsigned char>(body[k]))) ++k;
      if (k >= body.size() || body[k] != '"') continue;
      // e looks for the closing quote and steps over a backslash together with the character after
      // it. For "ab\"c" the inner quote is skipped and the whole value becomes "***".
      size_t e = k + 1;
      while (e < body.size() && body[e] != '"') e += (body[e] == '\\') ? 2 : 1;
      out.append(body.substr(j, k - j));
      out.append("\"***\"");
      // An unterminated value runs e to the end or one past it, after a final backslash; the clamp
      // keeps i within the body and the rest is dropped.
      i = std::min(e + 1, body.size());
    } else if (at > 0 && body[at - 1] == '<' && j < body.size() && body[j] == '>') {
      // XML element: <SessionAccessKeySecret>value</SessionAccessKeySecret>
      const size_t e = body.find('<', j + 1);
      // The value is dropped up to the next '<', where copying resumes. The name in the closing
      // tag follows a '/', so it matches neither branch and is copied as it is.
      out.append(">***");
      i = (e == std::string_view::npos) ? body.size() : e;
    }
  }
  out.append(body.substr(std::min(i, body.size())));
  return out;
}

base::Result<std::string> doAction(const CommonRequest& request, const Runtime& runtime) {
  const std::string body = text::EncodePairs(request.FormParams, true);
  net::Request req;
  req.method = request.Method;
  req.scheme = text::ToLower(request.Scheme);
  req.host = request.Domain;
  // queries is filled by BuildURL; without that call the target is a bare "/" and the query
  // parameters are not sent.
  req.target = request.queries.empty() ? "/" : request.queries;
  if (!body.empty()) req.body = std::make_shared<io::StringReader>(body);

  const kiln::debug::Printer debuglog = kiln::debug::Init("credential");
  debuglog("> {} {} {}", req.method, req.target, "HTTP/1.1");
  debuglog("> Host: {}", req.host);
  for (const auto& [k, v] : request.Headers) {
    if (v.empty()) continue;
    debuglog("> {}: {}", k, v);
    // Host goes out as the request's own Host line, never twice.
    if (k != "Host") req.headers.emplace_back(k, v);
  }
  debuglog(">");

  auto transport = std::make_shared<net::Transport>();
  transport->pooled = false;  // a fresh connection per exchange, closed after
  transport->connect_timeout = std::chrono::seconds(runtime.ConnectTimeout);
  if (!runtime.Proxy.empty()) {
    auto proxy = net::ParseUrl(runtime.Proxy);
    if (!proxy.ok()) return base::Wrap(proxy.error(), "proxy from the Proxy option");
    transport->proxy = std::move(*proxy);
  }
  net::Client client;
  client.SetTransport(transport);
  client.SetTimeout(std::chrono::seconds(runtime.ReadTimeout));

  auto res = doExchange(client, req, transport);
  if (!res.ok()) return res.error();

  debuglog("< {} {}", "HTTP/1.1", res->status_text);
  {
    // For the log only, values of a repeated header are run together and names keep the order of
    // their first appearance, which the map alone would lose.
    std::map<std::string, std::string> joined;
    std::vector<std::string> order;
    for (const auto& [k, v] : res->headers) {
      if (!joined.count(k)) order.push_back(k);
      joined[k] += v;
    }
    for (const auto& k : order) debuglog("< {}: {}", k, joined[k]);
  }
  debuglog("<");

  CommonResponse response;
  // The body is read before the status is looked at, so a failed read is reported in place of the
  // status, even for an error answer.
  if (base::Error err = response.ParseFromHTTPResponse(*res)) return err;
  const std::string masked = MaskSessionSecrets(response.GetHTTPContentString());
  debuglog("{}", masked);

  if (response.GetHTTPStatus() == 200) return response.GetHTTPContentString();
  // The body of an error answer may echo what was sent: only its status is told.
  return base::Errorf("httpStatus: {}", response.GetHTTPStatus());
}

RsaKeyPairCredentialsProvider::RsaKeyPairCredentialsProvider(std::string private_key, std::string public_key_id,
                                                             int session_expiration, Runtime runtime)
    : PrivateKey_(std::move(private_key)),
      PublicKeyId_(std::move(public_key_id)),
      SessionExpiration_(session_expiration),
      runtime_(std::move(runtime)) {}

// Each call makes its own timestamp, nonce and signature. Failures up to the missing-member check
// return an error and no session; a bad expiry alone still returns one, with the error in
// expiry_error.
base::Result<RsaKeyPairCredentialsProvider::Held> RsaKeyPairCredentialsProvider::updateCredential(
    base::Error& expiry_error) {
  CommonRequest request = NewCommonRequest();
  request.Scheme = "HTTPS";
  request.Method = "GET";
  // Host wins over STSEndpoint, and the built-in endpoint is used when both are empty.
  if (!runtime_.Host.empty()) {
    request.Domain = runtime_.Host;
  } else if (!runtime_.STSEndpoint.empty()) {
    request.Domain = runtime_.STSEndpoint;
  } else {
    request.Domain = kDefaultSTSEndpoint;
  }
  auto& q = request.QueryParams;
  q["AccessKeyId"] = PublicKeyId_;
  q["Action"] = "GenerateSessionAccessKey";
  q["Format"] = "JSON";
  // Zero or less means the default of 3600 seconds, and 900 to 3600 is passed on. Anything else is
  // refused before a request is made: 600 and 7200 both fail.
  if (SessionExpiration_ <= 0) {
    q["DurationSeconds"] = "3600";
  } else if (SessionExpiration_ >= 900 && SessionExpiration_ <= 3600) {
    q["DurationSeconds"] = std::to_string(SessionExpiration_);
  } else {
    return base::New("[InvalidParam]:Key Pair session duration should be in the range of 15min - 1Hr");
  }
  q["SignatureMethod"] = "SHA256withRSA";
  q["SignatureType"] = "PRIVATEKEY";
  q["SignatureVersion"] = "1.0";
  q["Version"] = "2015-04-01";
  q["Timestamp"] = utils::GetTimeInFormatISO8601();
  q["SignatureNonce"] = utils::GetNonce();

  auto signature = utils::Sha256WithRsa(request.BuildStringToSign(), PrivateKey_);
  if (!signature.ok()) {
    return base::WrapMsg(signature.error(), "refresh KeyPair err: the private key is not a usable RSA private key");
  }
  q["Signature"] = *signature;
  request.Headers["Host"] = request.Domain;
  // Asks for an uncompressed body, since the answer is handed to the JSON parser as received.
  request.Headers["Accept-Encoding"] = "identity";
  request.BuildURL();

  auto content = doAction(request, runtime_);
  if (!content.ok()) {
    return base::WrapMsg(content.error(), "refresh KeyPair err: " + base::Msg(content.error()));
  }
  auto parsed = json::Parse(*content);
  // Told without the character the reader quotes, which may be one of the
  // session's secret, and without the reader's error.
  if (!parsed.ok()) {
    return base::New("refresh KeyPair err: Unmarshal fail: " +
                     utils::ParseMessageWithoutInput(base::Msg(parsed.error())));
  }
  const json::Value* key = parsed->find("SessionAccessKey");
  if (key == nullptr || key->is_null()) return base::New("refresh KeyPair err: SessionAccessKey is empty");
  // A member that is absent or not a string becomes an empty string, so the check below reports it
  // as missing.
  auto member = [&](std::string_view name) {
    const json::Value* v = key->find(name);
    return (v != nullptr && v->is_string()) ? v->text() : std::string();
  };
  const std::string id = member("SessionAccessKeyId");
  const std::string secret = member("SessionAccessKeySecret");
  const std::string expiration = member("Expiration");
  // Names what is missing, never a value: the id and the expiry are the
  // credential's too.
  std::string missing;
  for (auto [name, value] : {std::pair<const char*, const std::string*>{"SessionAccessKeyId", &id},
                             {"SessionAccessKeySecret", &secret},
                             {"Expiration", &expiration}}) {
    if (!value->empty()) continue;
    missing += missing.empty() ? "" : ", ";
    missing += name;
  }
  if (!missing.empty()) return base::Errorf("refresh KeyPair err: missing {}", missing);
  auto expiry = utils::ParseTimeISO8601(expiration);
  // The clock is read after the answer has arrived, and the same value serves as fetch time and as
  // base of the lifetime. An expiry 1800 seconds ahead is stored as 1800, due after 1710.
  const int64_t now = nowUnix();
  Held held{sessionCredential{id, secret, ""}, credentialUpdater{}};
  held.updater.lastUpdateTimestamp = now;
  // A failed parse leaves the expiry at 0: the stored lifetime is negative,
  // so the next call refreshes again.
  held.updater.credentialExpiration = (expiry.ok() ? *expiry : 0) - now;
  held.updater.inAdvanceScale = kDefaultInAdvanceScale;
  if (!expiry.ok()) expiry_error = expiry.error();
  return held;
}

// The rule stores its default scale on first use; asking a copy keeps the
// held state unwritten while readers share the lock.
bool RsaKeyPairCredentialsProvider::stale(const Held& held) {
  credentialUpdater updater = held.updater;
  return updater.needUpdateCredential();
}

credentialUpdater RsaKeyPairCredentialsProvider::updater() const {
  // With no session held yet, the result is a zeroed state and nothing is fetched.
  return held_.Peek([](const Held* held) { return held ? held->updater : credentialUpdater{}; });
}

base::Result<CredentialModel> RsaKeyPairCredentialsProvider::GetCredential() {
  base::Error expiry_error;
  // updateCredential sets expiry_error only when this call fetches. The session with the
  // unreadable expiry is still a successful result for held_, and the error is returned to the
  // caller afterwards.
  ASSIGN_OR_RETURN(Held held, held_.Get([&] { return updateCredential(expiry_error); }));
  if (expiry_error) return expiry_error;
  CredentialModel model;
  model.AccessKeyId = held.session.AccessKeyId;
  model.AccessKeySecret = held.session.AccessKeySecret;
  model.SecurityToken = std::string();
  model.Type = "rsa_key_pair";
  return model;
}

// Goes through GetCredential and may therefore fetch. A renewal can fall between two calls, so a
// caller that needs an id and secret that belong together should take both from one GetCredential.
base::Result<std::string> RsaKeyPairCredentialsProvider::GetAccessKeyId() {
  auto c = GetCredential();
  if (!c.ok()) return c.error();
  return *c->AccessKeyId;
}

base::Result<std::string> RsaKeyPairCredentialsProvider::GetAccessKeySecret() {
  auto c = GetCredential();
  if (!c.ok()) return c.error();
  return *c->AccessKeySecret;
}

// Reads byte by byte so that the line limit applies while a line is still growing. A file of
// "-----BEGIN X-----", "AB" and "-----END X-----" gives "AB\n". The caller keeps ownership of f
// and closes it.
std::string KeyTextFromFile(std::FILE* f) {
  static constexpr size_t kMaxLine = 64 * 1024;
  std::string text;
  std::string line;
  bool ended = false;
  while (!ended) {
    line.clear();
    int c = 0;
    bool got_any = false;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
      got_any = true;
      line.push_back(static_cast<char>(c));
      // Earlier lines are returned, and the over-long one is left out entirely.
      if (line.size() > kMaxLine) return text;  // an over-long line ends the reading
    }
    if (c == EOF) {
      ended = true;
      // A file that ends in a newline must not gain an extra blank line, while a last line without
      // a newline is still processed below.
      if (!got_any) break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 3 && line.compare(0, 4, "----") == 0) continue;
    text += line;
    text += '\n';
  }
  return text;
}

// Checks only that both names are set and the file opens. The key text itself is first tried when
// a session is fetched, so an unusable key shows up there.
base::Result<std::unique_ptr<RsaKeyPairCredentialsProvider>> NewRsaKeyPairCredential(const RsaKeyPairConfig& config) {
  if (!config.PrivateKeyFile || config.PrivateKeyFile->empty()) {
    return base::New("PrivateKeyFile cannot be empty");
  }
  if (!config.PublicKeyId || config.PublicKeyId->empty()) {
    return base::New("PublicKeyId cannot be empty");
  }
  std::FILE* f = std::fopen(config.PrivateKeyFile->c_str(), "rb");
  if (f == nullptr) {
    return base::Errorf("InvalidPath: Can not open PrivateKeyFile, err is {}", std::strerror(errno));
  }
  std::string key = KeyTextFromFile(f);
  std::fclose(f);

  // Absent settings become "" or 0, the values the later code reads as not set; a
  // SessionExpiration of 0 thus asks for 3600 seconds.
  Runtime runtime;
  runtime.Host = config.Host.value_or("");
  runtime.Proxy = config.Proxy.value_or("");
  runtime.ReadTimeout = config.Timeout.value_or(0);
  runtime.ConnectTimeout = config.ConnectTimeout.value_or(0);
  runtime.STSEndpoint = config.STSEndpoint.value_or("");
  return std::make_unique<RsaKeyPairCredentialsProvider>(std::move(key), *config.PublicKeyId,
                                                         config.SessionExpiration.value_or(0), std::move(runtime));
}

}  // namespace vessalink::credentials::rsakey
