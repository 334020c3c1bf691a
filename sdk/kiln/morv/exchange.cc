#include "sdk/kiln/morv/exchange.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "platform/json/json.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"
#include "sdk/kiln/debug/debug.h"
#include "sdk/kiln/morv/client_cache.h"
#include "sdk/kiln/morv/exchange_text.h"
#include "sdk/kiln/morv/transport.h"
#include "sdk/kiln/utils/logger.h"

namespace morv {

namespace {

// Made once at start: DEBUG changed later has no effect.
const kiln::debug::Printer debugLog = kiln::debug::Init("morv");

using Clock = std::chrono::steady_clock;
using HeaderList = std::vector<std::pair<std::string, std::vector<std::string>>>;

bool validMethod(const std::string& m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!ok && std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A decimal integer with an optional sign, as a whole; 0 otherwise.
int64_t decimalOrZero(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return 0;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    uint64_t d = uint64_t(s[i] - '0');
    if (v > (limit - d) / 10) return 0;
    v = v * 10 + d;
  }
  if (!neg) return static_cast<int64_t>(v);
  return v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(v);
}

// `v` / 10^digits with the trailing zeros of the fraction dropped.
std::string fractionDigits(int64_t v, int digits) {
  int64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  int64_t frac = v % scale;
  if (frac == 0) return out;
  std::string f = fmt::format("{:0{}d}", frac, digits);
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

// "1.5s", "250ms", "1m2.5s", "12.345µs".
std::string durationText(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns <= 0) return "0s";
  if (ns < 1000) return std::to_string(ns) + "ns";
  if (ns < 1000000) return fractionDigits(ns, 3) + "µs";
  if (ns < 1000000000) return fractionDigits(ns, 6) + "ms";
  std::string out;
  int64_t h = ns / 3600000000000LL;
  ns %= 3600000000000LL;
  int64_t m = ns / 60000000000LL;
  ns %= 60000000000LL;
  if (h > 0) out += std::to_string(h) + "h";
  if (h > 0 || m > 0) out += std::to_string(m) + "m";
  return out + fractionDigits(ns, 9) + "s";
}

std::string localHostname() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string pathUnescape(std::string_view s) { return text::PercentDecode(s, false); }

// Header name -> list of values, keys sorted, "<" left as it is.
std::string headersJson(const HeaderList& headers) {
  json::Value obj = json::Value::MakeObject();
  for (const auto& [name, values] : headers) {
    json::Value list = json::Value::MakeArray();
    for (const auto& v : values) list.push_back(json::Value(v));
    obj.set(name, std::move(list));
  }
  json::WriteOptions opts;
  opts.sort_keys = true;
  return json::Write(obj, opts);
}

kiln::utils::LogFields emptyLogFields() {
  kiln::utils::LogFields f;
  for (const char* key :
       {"{time}", "{start_time}", "{ts}", "{channel}", "{pid}", "{host}", "{method}", "{uri}", "{version}", "{target}",
        "{hostname}", "{code}", "{error}", "{req_headers}", "{res_body}", "{res_headers}", "{cost}"}) {
    f[key] = "";
  }
  return f;
}

void notify(const RuntimeObject& r, kiln::utils::ProgressEventType type, int64_t total) {
  if (!r.Listener) return;
  kiln::utils::ProgressEvent e;
  e.EventType = type;
  e.TotalBytes = total;
  if (type != kiln::utils::TransferStartedEvent && r.Tracker) e.ConsumedBytes = r.Tracker->CompletedBytes.load();
  r.Listener->ProgressChanged(e);
}

// The request's target as the exchange sees it, after the defaults.
struct Target {
  std::string method;
  std::string domain;
  std::string url;
};

// Fills in the method, protocol and domain the caller left out, and joins
// them with the path and query into the URL to send.
Target complete(Request& request) {
  if (!request.Method) request.Method = "GET";
  request.Protocol = request.Protocol ? text::ToLower(*request.Protocol) : std::string("http");

  auto host = request.Headers.find("host");
  request.Domain = host != request.Headers.end() ? host->second : std::nullopt;
  if (request.Port) request.Domain = fmt::format("{}:{}", request.Domain.value_or(""), *request.Port);

  Target t{*request.Method, request.Domain.value_or(""), ""};
  t.url = fmt::format("{}://{}{}", *request.Protocol, t.domain, request.Pathname.value_or(""));
  if (std::string query = EncodeQuery(request.Query); !query.empty()) {
    t.url += t.url.find('?') == std::string::npos ? '?' : '&';
    t.url += query;
  }
  return t;
}

// The request line of the wire request; the headers come later, once the
// transport has had its say.
base::Result<net::Request> requestLine(const Request& request, const Target& t) {
  if (!validMethod(t.method)) return base::Errorf("invalid method {}", text::Quote(t.method));
  ASSIGN_OR_RETURN(net::Url parsed, net::ParseUrl(t.url));
  net::Request out;
  out.method = t.method;
  out.scheme = parsed.scheme;
  out.target = parsed.target;
  if (out.target.empty() || out.target[0] == '?') out.target.insert(0, "/");
  out.body = request.Body;
  out.host = t.domain;
  return out;
}

// The runtime's own client when it has one, else the cached client of the
// request's tag, which `cached` then holds too.
std::shared_ptr<HttpClient> clientFor(const Request& request, const RuntimeObject& runtime,
                                      std::shared_ptr<morvClient>* cached) {
  if (runtime.HttpClient) return runtime.HttpClient;
  *cached = getMorvClient(getClientTag(runtime, request.Domain));
  return *cached;
}

// A cached client keeps the transport it first got and takes this call's
// time-outs.
void configure(morvClient& cached, const RuntimeObject& runtime,
               const std::shared_ptr<const net::Transport>& transport) {
  std::lock_guard<std::mutex> lock(cached.mu);
  if (!cached.initialised || !cached.httpClient.HasTransport()) cached.httpClient.SetTransport(transport);
  int64_t c = std::max<int64_t>(runtime.ConnectTimeout.value_or(0), 0);
  int64_t r = std::max<int64_t>(runtime.ReadTimeout.value_or(0), 0);
  cached.httpClient.SetTimeout(net::Millis(c > INT64_MAX - r ? INT64_MAX : c + r));
  cached.initialised = true;
}

// Copies the request's headers onto the wire request and returns them as
// the access log shows them.
HeaderList copyHeaders(const Request& request, net::Request& out) {
  HeaderList sent;
  auto remember = [&sent](const std::string& name, const std::string& value) {
    for (auto& [n, values] : sent) {
      if (n == name) {
        values = {value};
        return;
      }
    }
    sent.push_back({name, {value}});
  };
  for (const auto& [key, value] : request.Headers) {
    if (!value || key == "content-length") continue;
    std::string name = key == "user-agent" ? "User-Agent" : key;
    if (key == "host") {
      remember("Host", *value);
    } else {
      // The Host line is the request's host; a header of that name in
      // another spelling would be a second, conflicting one.
      if (text::EqualFold(name, "host")) continue;
      bool replaced = false;
      for (auto& h : out.headers) {
        if (h.first == name) {
          h.second = *value;
          replaced = true;
        }
      }
      if (!replaced) out.headers.emplace_back(name, *value);
      remember(name, *value);
    }
    if (debugLog.enabled()) debugLog("> {}: {}", key, ShownHeaderValue(key, *value));
  }
  return sent;
}

int64_t contentLength(const Request& request) {
  auto length = request.Headers.find("content-length");
  return length != request.Headers.end() && length->second ? decimalOrZero(*length->second) : 0;
}

void logRequest(kiln::utils::LogFields& fields, const net::Request& out, const Target& t, HeaderList sent) {
  size_t qmark = out.target.find('?');
  std::string raw_query = qmark == std::string::npos ? "" : out.target.substr(qmark + 1);
  fields["{host}"] = t.domain;
  fields["{method}"] = t.method;
  // Query tokens are credentials like the secret headers: masked here too.
  fields["{uri}"] = MaskUrl(out.target);
  fields["{pid}"] = std::to_string(getpid());
  fields["{version}"] = "1.1";
  fields["{hostname}"] = localHostname();
  for (auto& [name, values] : sent) {
    if (redact::IsSecretHeader(name)) values = {"***"};
  }
  fields["{req_headers}"] = headersJson(sent);
  // {target} has no "?" between path and query; mask on the joined form
  // first, then drop the separator.
  std::string path = pathUnescape(out.target.substr(0, qmark));
  std::string masked = MaskUrl(path + "?" + raw_query);
  fields["{target}"] = masked.erase(path.size(), 1);
  fields["{start_time}"] = kiln::utils::LocalTimeText();
}

// The one round trip, timed for the log and reported to the listener.
base::Result<net::Response> sendThrough(HttpClient& client, const net::Request& out,
                                        std::shared_ptr<const net::Transport> transport, const RuntimeObject& runtime,
                                        int64_t total, kiln::utils::LogFields& fields) {
  const auto start = Clock::now();
  base::Result<net::Response> answer = client.Call(out, std::move(transport));
  fields["{cost}"] = durationText(Clock::now() - start);
  notify(runtime, answer.ok() ? kiln::utils::TransferCompletedEvent : kiln::utils::TransferFailedEvent, total);
  return answer;
}

// Canonical name -> values, in order of first appearance.
HeaderList canonicalHeaders(const net::Response& got) {
  HeaderList received;
  // An answer may carry many thousands of headers: one lookup each, not a scan.
  std::unordered_map<std::string, size_t> at;
  for (const auto& [name, value] : got.headers) {
    std::string canon = CanonicalHeaderKey(name);
    auto [it, fresh] = at.emplace(canon, received.size());
    if (fresh) {
      received.push_back({std::move(canon), {value}});
    } else {
      received[it->second].second.push_back(value);
    }
  }
  return received;
}

std::shared_ptr<Response> toResponse(net::Response& got, kiln::utils::LogFields& fields) {
  auto response = std::make_shared<Response>();
  response->Body = std::shared_ptr<io::ReadCloser>(std::move(got.body));
  response->StatusCode = got.status;
  std::string status = got.status_text;
  while (!status.empty() && status.back() == ' ') status.pop_back();
  response->StatusMessage = status.empty() ? std::to_string(got.status) : status;

  HeaderList received = canonicalHeaders(got);
  fields["{code}"] = std::to_string(got.status);
  fields["{res_headers}"] = headersJson(received);

  if (debugLog.enabled()) debugLog("< HTTP/1.1 {}", *response->StatusMessage);
  for (const auto& [name, values] : received) {
    if (debugLog.enabled()) {
      std::string joined;
      for (const auto& v : values) joined += v;
      debugLog("< {}: {}", name, joined);
    }
    if (!values.empty()) response->Headers.emplace(text::ToLower(name), values.front());
  }
  return response;
}

base::Result<std::shared_ptr<Response>> exchangeOnce(Request& request, const RuntimeObject& runtime,
                                                     kiln::utils::LogFields& fields) {
  const Target target = complete(request);
  if (debugLog.enabled()) debugLog("> {} {}", target.method, MaskUrl(target.url));
  ASSIGN_OR_RETURN(net::Request out, requestLine(request, target));

  std::shared_ptr<morvClient> cached;
  std::shared_ptr<HttpClient> client = clientFor(request, runtime, &cached);
  ASSIGN_OR_RETURN(std::shared_ptr<const net::Transport> transport, getHttpTransport(request, runtime));
  if (cached) configure(*cached, runtime, transport);

  HeaderList sent = copyHeaders(request, out);
  const int64_t total = contentLength(request);
  notify(runtime, kiln::utils::TransferStartedEvent, total);
  logRequest(fields, out, target, std::move(sent));

  ASSIGN_OR_RETURN(net::Response got, sendThrough(*client, out, std::move(transport), runtime, total, fields));
  return toResponse(got, fields);
}

}  // namespace

base::Result<std::string> Response::ReadBody() {
  if (!Body) return std::string();
  std::string data;
  char chunk[512];
  while (true) {
    base::Result<size_t> n = Body->Read(chunk, sizeof chunk);
    if (!n.ok()) {
      (void)Body->Close();
      return n.error();
    }
    if (*n == 0) break;
    data.append(chunk, *n);
  }
  (void)Body->Close();
  return data;
}

base::Result<std::shared_ptr<Response>> DoRequest(Request& request, const RuntimeObject* runtime) {
  static const RuntimeObject kNoOptions;
  const RuntimeObject& r = runtime ? *runtime : kNoOptions;
  kiln::utils::LogFields fields = emptyLogFields();
  base::Result<std::shared_ptr<Response>> result = exchangeOnce(request, r, fields);
  if (r.Logger) kiln::utils::PrintLog(r.Logger.get(), fields, result.ok() ? nullptr : result.error());
  return result;
}

}  // namespace morv
