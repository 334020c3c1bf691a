// The connection layer of one exchange: proxies, TLS, local address, SOCKS5
// and the time-outs, chosen from the options and the environment.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/http.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/kiln/morv/runtime_object.h"

namespace morv {

// A fresh connection layer for `request` (protocol and domain already set by
// DoRequest). For a non-https request through a proxy with user
// information, the proxy's credentials are put into request.Headers as
// "Proxy-Authorization"; for https they travel in the CONNECT request only.
base::Result<std::shared_ptr<const net::Transport>> getHttpTransport(Request& request, const RuntimeObject& runtime);

// The proxy for `protocol` (lower case) and `host` ("name" or "name:port"):
// none when `host` is on the no-proxy list; "https" reads HttpsProxy,
// HTTPS_PROXY, https_proxy, everything else HttpProxy, HTTP_PROXY,
// http_proxy, the first non-empty one winning. A text that is no URL is the
// error.
base::Result<std::optional<net::Url>> getHttpProxy(const std::string& protocol, const std::string& host,
                                                   const RuntimeObject& runtime);

// The first non-empty of the NoProxy option, NO_PROXY and no_proxy, split at
// every "," (nothing trimmed); empty when none is set.
std::vector<std::string> getNoProxy(const std::string& protocol, const RuntimeObject& runtime);

// The Socks5Proxy option as a URL; none when absent or empty.
base::Result<std::optional<net::Url>> getSocks5Proxy(const RuntimeObject& runtime);

// The SOCKS5 settings of a proxy URL, the network lower-cased.
net::Socks5 Socks5From(const net::Url& url, const std::string& network);

struct TcpAddr {
  std::string ip;  // "" binds to no particular address
  int port = 0;
};
// None for ""; else port 0 and the text as an IPv4 or IPv6 address. A text
// that is neither is no error: it gives an address without IP.
std::optional<TcpAddr> getLocalAddr(const std::string& text);

// The PEM checks of the TLS settings, made before anything is sent: the
// certificate (chain) and key as a matching pair, and the roots, of which at
// least one must be read ("Failed to parse root certificate").
base::Error checkKeyPair(const std::string& cert_pem, const std::string& key_pem);
base::Error checkRoots(const std::string& ca_pem);

}  // namespace morv
