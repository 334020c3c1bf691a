/*
 * Performs one HTTP exchange for the credential library. Do builds the address and body, has
 * newRequest turn them into a platform request, adds headers, picks limits and a proxy, and hands
 * everything to doExchange with a transport made for this call. The answer is then copied into a
 * plain Response, with its body read up to a fixed size. The two steps are replaceable function
 * objects shared by the whole process and held without a lock, so swap them only while no Do is
 * running.
 */
#include "sdk/vessalink/credentials/internal/http/request.h"

#include <cctype>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/io/io.h"
#include "platform/net/connect.h"
#include "platform/net/proxy_env.h"
#include "platform/redact/redact.h"
#include "platform/text/base64.h"
#include "platform/text/form.h"
#include "platform/text/text.h"
#include "sdk/kiln/debug/debug.h"

namespace vessalink::credentials::internal::http {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const kiln::debug::Printer& trace() {
  static const kiln::debug::Printer printer = kiln::debug::Init("credential");
  return printer;
}

// One header per name: a later value under any spelling replaces the first.
void setHeader(Headers& headers, const std::string& name, const std::string& value) {
  // Names are compared without regard to case, so "user-agent" replaces the value of "User-Agent"
  // and the first spelling stays.
  for (auto& [n, v] : headers) {
    if (text::EqualFold(n, name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

// Rounded up, so that a limit below a millisecond is still a limit.
net::Millis toMillis(std::chrono::nanoseconds d) { return std::chrono::ceil<net::Millis>(d); }

base::Result<net::Request> defaultNewRequest(const std::string& method, const std::string& address, std::string body) {
  ASSIGN_OR_RETURN(net::Url url, net::ParseUrl(address));
  net::Request req;
  req.method = method;
  req.scheme = url.scheme;
  // An empty target becomes "/", "?Action=x" becomes "/?Action=x", and "/a" stays as it is.
  req.host = net::JoinHostOptionalPort(url.host, url.port);
  // "https://host?Action=.." has no path; the server still needs one.
  req.target = url.target.empty() || url.target[0] != '/' ? "/" + url.target : url.target;
  // An empty body leaves req.body null, as for every GET that Do sends.
  if (!body.empty()) req.body = std::make_shared<io::StringReader>(std::move(body));
  return req;
}

base::Result<net::Response> defaultExchange(const net::Request& req, std::shared_ptr<const net::Transport> transport,
                                            net::Millis overall) {
  net::Client client;
  client.SetTransport(std::move(transport));
  client.SetTimeout(overall);
  return client.Do(req);
}

}  // namespace

std::function<base::Result<net::Request>(const std::string&, const std::string&, std::string)> newRequest =
    defaultNewRequest;
std::function<base::Result<net::Response>(const net::Request&, std::shared_ptr<const net::Transport>, net::Millis)>
    doExchange = defaultExchange;

// A letter is raised at the start and after each '-', and all others are lowered, so "X-ABC" gives
// "X-Abc". The cast to unsigned char is needed because toupper and tolower are undefined for
// negative values.
std::string CanonicalHeaderName(const std::string& name) {
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    upper = c == '-';
  }
  return out;
}

std::string Request::BuildRequestURL() const {
  std::string address = URL.empty() ? Protocol + "://" + Host + Path : URL;
  std::string query = text::EncodePairs(Queries, true);
  if (!query.empty()) address += "?" + query;
  return Method + " " + address;
}

base::Result<Response> Do(const Request& request) {
  std::string address = request.URL.empty() ? fmt::format("{}://{}{}?{}", request.Protocol, request.Host, request.Path,
                                                          text::EncodePairs(request.Queries, true))
                                            : request.URL;
  std::string body;
  // A GET goes out without a body even if one is set. Otherwise Body wins over Form, and Form is
  // encoded only when Body is absent.
  if (request.Method != "GET") {
    if (request.Body) {
      body = *request.Body;
    } else if (request.Form) {
      body = text::EncodePairs(*request.Form, true);
    }
  }
  ASSIGN_OR_RETURN(net::Request req, newRequest(request.Method, address, std::move(body)));

  // The defaults go in before the caller's headers, so a caller can replace either of them under
  // any spelling.
  setHeader(req.headers, "User-Agent", UserAgent());
  if (request.Form) setHeader(req.headers, "Content-Type", "application/x-www-form-urlencoded");
  for (const auto& [name, value] : request.Headers) {
    // An empty value counts as not given, so it can't blank out a default set above.
    if (value.empty()) continue;
    trace()("> {}: {}", name, redact::IsSecretHeader(name) ? "***" : value);
    setHeader(req.headers, CanonicalHeaderName(name), value);
  }

  // The overall limit spans connecting and reading: 10 s to read and 5 s to connect give 15000 ms.
  // With a zero ReadTimeout there is none, even if ConnectTimeout is set.
  net::Millis overall{0};
  if (request.ReadTimeout.count() != 0) overall = toMillis(request.ReadTimeout + request.ConnectTimeout);

  auto transport = std::make_shared<net::Transport>();
  transport->pooled = false;
  transport->connect_timeout = toMillis(request.ConnectTimeout);
  std::optional<net::Url> proxy;
  if (request.Direct) {
    // no proxy, and so no proxy credentials either
  } else if (!request.Proxy.empty()) {
    base::Result<net::Url> p = net::ParseUrl(request.Proxy);
    // A malformed Proxy option ends the call instead of falling back to the environment or a
    // direct connection.
    if (!p.ok()) return base::Wrap(p.error(), "proxy from the Proxy option");
    proxy = std::move(p).value();
  } else {
    net::HostPort hp = net::SplitHostPort(req.host);
    ASSIGN_OR_RETURN(proxy, net::ProxyFromEnvironment(req.scheme, hp.host, hp.port));
  }
  if (proxy && proxy->has_user) {
    std::string auth = "Basic " + text::Base64Encode(proxy->user + ":" + proxy->password);
    // An https request is tunnelled, so the proxy's credentials go on the transport and stay out
    // of the request the server receives. A plain http request is read by the proxy itself and
    // carries them as a header, replacing one the caller set.
    if (req.scheme == "https") {
      transport->proxy_authorization = auth;
    } else {
      setHeader(req.headers, "Proxy-Authorization", auth);
    }
  }
  // Moved only now, since the lines above still read the user and password from it.
  transport->proxy = std::move(proxy);

  ASSIGN_OR_RETURN(net::Response resp, doExchange(req, transport, overall));
  Response out;
  out.StatusCode = resp.status;
  // emplace keeps the first value when a name repeats, and canonical names make "etag" and "ETag"
  // the same key.
  for (const auto& [name, value] : resp.headers) out.Headers.emplace(CanonicalHeaderName(name), value);
  if (resp.body) {
    auto read = io::ReadAll(*resp.body, kMaxBodyBytes);
    // The body is read whole or its read failed, and that failure is the one
    // to report: closing only releases the connection.
    (void)resp.body->Close();
    if (!read.ok()) return read.error();
    out.Body = std::move(*read);
  }
  return out;
}

}  // namespace vessalink::credentials::internal::http
