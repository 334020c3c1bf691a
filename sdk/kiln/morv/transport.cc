/*
 * Builds a net::Transport from a RuntimeObject, with environment variables as fallback for the
 * proxy and no-proxy settings. Text settings pass through firstNonEmpty, which remembers where the
 * text came from, and proxyUrl, which uses that source in its error. getHttpTransport drives the
 * rest: it picks the proxy, fills in TLS for https, places the proxy credentials, then adds the
 * dial, SOCKS5 and pool settings. Any bad URL or PEM text ends it early with an error and no
 * transport. The request is changed only when a non-https proxy carries a user.
 */
#include "sdk/kiln/morv/transport.h"

#include <arpa/inet.h>

#include <climits>

#include "platform/net/connect.h"
#include "platform/sys/sys.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace morv {

namespace {

// A setting's text and where it came from, for messages.
struct Setting {
  std::string value;
  std::string source;
};

// The option when set and non-empty, else the first non-empty variable.
Setting firstNonEmpty(const std::optional<std::string>& option, const char* option_name,
                      std::initializer_list<const char*> variables) {
  // An empty option counts as unset: with HttpProxy "" and HTTP_PROXY filled, the variable is
  // used.
  if (option && !option->empty()) return {*option, std::string(option_name) + " option"};
  for (const char* name : variables) {
    std::string v = sys::Getenv(name);
    if (!v.empty()) return {v, name};
  }
  return {};
}

// The proxy URL of a setting; an error names the setting (its text masked
// by the parser: it may hold the proxy's password).
base::Result<std::optional<net::Url>> proxyUrl(const Setting& setting) {
  // No setting is a success without a URL, which callers can tell apart from a text that failed to
  // parse.
  if (setting.value.empty()) return std::optional<net::Url>();
  base::Result<net::Url> url = net::ParseUrl(setting.value);
  if (!url.ok()) return base::Wrap(url.error(), "proxy from " + setting.source);
  return std::optional<net::Url>(std::move(url).value());
}

net::Millis nonNegative(int64_t ms) { return net::Millis(ms > 0 ? ms : 0); }

}  // namespace

// The PEM texts are checked by the network layer's own TLS set-up, so the
// errors come back on every call even for a tag whose transport was
// installed earlier (that transport is what the cached client keeps using).
base::Error checkKeyPair(const std::string& cert_pem, const std::string& key_pem) {
  net::TlsSettings settings;
  settings.cert_pem = cert_pem;
  settings.key_pem = key_pem;
  // The context is built just to obtain its error and then dropped; the transport receives the PEM
  // texts, not this context.
  return net::NewTlsContext(settings).error();
}

base::Error checkRoots(const std::string& ca_pem) {
  net::TlsSettings settings;
  settings.ca_pem = ca_pem;
  return net::NewTlsContext(settings).error();
}

std::vector<std::string> getNoProxy(const std::string& /*protocol*/, const RuntimeObject& runtime) {
  std::string list = firstNonEmpty(runtime.NoProxy, "noProxy", {"NO_PROXY", "no_proxy"}).value;
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = list.find(',', start);
    // The piece is stored before the end test, so the last one is kept although no comma follows
    // it. "a,,b" gives "a", "" and "b"; "a," gives "a" and "".
    out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

base::Result<std::optional<net::Url>> getHttpProxy(const std::string& protocol, const std::string& host,
                                                   const RuntimeObject& runtime) {
  for (const std::string& entry : getNoProxy(protocol, runtime)) {
    // The whole text must be equal: "example.com" matches neither "api.example.com" nor
    // "example.com:8080". A listed host returns before the proxy setting is parsed, so a malformed
    // proxy URL is no error for it.
    if (entry == host) return std::optional<net::Url>();
  }
  if (protocol == "https")
    return proxyUrl(firstNonEmpty(runtime.HttpsProxy, "httpsProxy", {"HTTPS_PROXY", "https_proxy"}));
  return proxyUrl(firstNonEmpty(runtime.HttpProxy, "httpProxy", {"HTTP_PROXY", "http_proxy"}));
}

base::Result<std::optional<net::Url>> getSocks5Proxy(const RuntimeObject& runtime) {
  // With no variables listed, SOCKS5 can be set by the option alone.
  return proxyUrl(firstNonEmpty(runtime.Socks5Proxy, "socks5Proxy", {}));
}

net::Socks5 Socks5From(const net::Url& url, const std::string& network) {
  net::Socks5 s;
  s.host = url.host;
  s.port = url.port;
  s.has_user = url.has_user;
  s.user = url.user;
  s.password = url.password;
  s.network = text::ToLower(network);
  return s;
}

std::optional<TcpAddr> getLocalAddr(const std::string& text) {
  if (text.empty()) return std::nullopt;
  TcpAddr addr;
  // Sized for the 16 bytes of an IPv6 address; the parsed bytes are discarded, since only
  // inet_pton's verdict matters and the text itself is kept.
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1) {
    addr.ip = text;
  }
  return addr;
}

base::Result<std::shared_ptr<const net::Transport>> getHttpTransport(Request& request, const RuntimeObject& r) {
  auto t = std::make_shared<net::Transport>();
  t->response_header_timeout = nonNegative(r.ReadTimeout.value_or(0));

  const std::string protocol = text::ToLower(request.Protocol.value_or(""));
  ASSIGN_OR_RETURN(std::optional<net::Url> proxy,
                   getHttpProxy(request.Protocol.value_or(""), request.Domain.value_or(""), r));

  if (protocol == "https") {
    // With verification off, Key, Cert and Ca are neither checked nor copied. For protocols other
    // than https, all four options are passed over.
    if (r.IgnoreSSL.value_or(false)) {
      t->tls.verify = false;
    } else {
      const std::string key = r.Key.value_or(""), cert = r.Cert.value_or("");
      // A key without a certificate, or the reverse, is skipped with no error.
      if (!key.empty() && !cert.empty()) {
        RETURN_IF_ERROR(checkKeyPair(cert, key));
        t->tls.cert_pem = cert;
        t->tls.key_pem = key;
      }
      if (r.Ca && !r.Ca->empty()) {
        RETURN_IF_ERROR(checkRoots(*r.Ca));
        t->tls.ca_pem = *r.Ca;
      }
    }
  }

  if (proxy) {
    // The credentials have to be read before `proxy` is moved into the transport below. User "u"
    // and password "p" are joined as "u:p" before encoding.
    if (proxy->has_user) {
      std::string auth = "Basic " + text::Base64Encode(proxy->user + ":" + proxy->password);
      if (protocol == "https") {
        t->proxy_authorization = std::move(auth);
      } else {
        request.Headers["Proxy-Authorization"] = std::move(auth);
      }
    }
    t->proxy = std::move(proxy);
  }

  t->connect_timeout = nonNegative(r.ConnectTimeout.value_or(0));
  std::optional<TcpAddr> local = getLocalAddr(r.LocalAddr.value_or(""));
  if (local) t->local_addr = local->ip;

  ASSIGN_OR_RETURN(std::optional<net::Url> socks, getSocks5Proxy(r));
  if (socks) t->socks5 = Socks5From(*socks, r.Socks5NetWork.value_or(""));

  // The option has 64 bits but the transport's count is an int, so 3000000000 becomes INT_MAX
  // instead of being narrowed to some other number. Zero or less leaves the transport's default.
  if (int64_t n = r.MaxIdleConns.value_or(0); n > 0) {
    t->max_idle_conns = n > INT_MAX ? INT_MAX : static_cast<int>(n);
  }
  if (int64_t ms = r.IdleTimeout.value_or(0); ms > 0) t->idle_timeout = net::Millis(ms);
  return std::shared_ptr<const net::Transport>(std::move(t));
}

}  // namespace morv
