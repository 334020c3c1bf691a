/*
 * Picks the proxy for a connection from environment variables and builds the credentials text a
 * proxy is sent. ProxyFromEnvironment lower-cases the host once, and both bypass checks rely on
 * that. They run before the proxy value is parsed, so a malformed value fails only connections
 * that would use it. ProxyAuthorization works from the Transport alone.
 */
#include "platform/net/proxy_env.h"

#include <arpa/inet.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/net/connect.h"
#include "platform/sys/sys.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace net {

namespace {

// The value of the first of the two variables that is set, and its name.
std::pair<std::string, const char*> firstSet(const char* upper, const char* lower) {
  std::string v = sys::Getenv(upper);
  if (!v.empty()) return {v, upper};
  return {sys::Getenv(lower), lower};
}

// Expects a lower-case name, or an IPv6 address without brackets, the only form inet_pton takes.
bool isLoopback(const std::string& host) {
  if (host == "localhost" || text::HasSuffix(host, ".localhost")) return true;
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return buf[0] == 127;
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::equal(buf, buf + 16, one);
  }
  return false;
}

bool bypassed(const std::string& no_proxy, const std::string& host, const std::string& port) {
  size_t start = 0;
  // The last entry sets start to size + 1, which ends the loop: "a,b" gives starts 0, 2 and 4.
  while (start <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', start);
    if (comma == std::string::npos) comma = no_proxy.size();
    std::string entry = text::ToLower(text::TrimAsciiSpace(std::string_view(no_proxy).substr(start, comma - start)));
    start = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    HostPort hp = SplitHostPort(entry);
    if (!hp.port.empty() && hp.port != port) continue;
    std::string_view name = hp.host;
    if (!name.empty() && name[0] == '*') name.remove_prefix(1);
    // Second of two steps: "*.example.com" loses "*", then ".", and leaves "example.com".
    if (!name.empty() && name[0] == '.') name.remove_prefix(1);
    // An entry of "." ends up empty here; kept, it would match any host ending in a dot.
    if (name.empty()) continue;
    if (host == name || text::HasSuffix(host, std::string(".").append(name))) return true;
  }
  return false;
}

}  // namespace

base::Result<std::optional<Url>> ProxyFromEnvironment(const std::string& scheme, const std::string& host,
                                                      const std::string& port) {
  std::string h = text::ToLower(host);
  if (isLoopback(h)) return std::optional<Url>();
  auto [value, variable] =
      scheme == "https" ? firstSet("HTTPS_PROXY", "https_proxy") : firstSet("HTTP_PROXY", "http_proxy");
  if (value.empty()) return std::optional<Url>();
  // Filled in so that an entry "example.com:443" also matches an https request that names no port.
  std::string effective_port = port.empty() ? (scheme == "https" ? "443" : "80") : port;
  if (bypassed(firstSet("NO_PROXY", "no_proxy").first, h, effective_port)) return std::optional<Url>();
  if (value.find("://") == std::string::npos) value = "http://" + value;
  // The parser's error shows the value masked; the variable tells where it is.
  base::Result<Url> url = ParseUrl(value);
  if (!url.ok()) return base::Wrap(url.error(), std::string("proxy from ") + variable);
  return std::optional<Url>(std::move(url).value());
}

std::string ProxyAuthorization(const Transport& t) {
  // One return serves both cases: the explicit text wins, and without proxy user info that text is
  // empty.
  if (!t.proxy_authorization.empty() || !t.proxy || !t.proxy->has_user) return t.proxy_authorization;
  return "Basic " + text::Base64Encode(t.proxy->user + ":" + t.proxy->password);
}

}  // namespace net
