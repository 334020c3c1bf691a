#include "internal/proxy/policy.h"

#include <algorithm>
#include <string>

#include "platform/net/connect.h"
#include "platform/text/text.h"

namespace vok::proxy {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The loopback names, and the one IPv6 literal written in brackets.
bool loopbackName(const net::HostPort& hp) {
  if (hp.bracketed) return hp.host == "::1";
  return hp.host == "localhost" || hp.host == "127.0.0.1";
}

// A loopback name with our own port, written as the port's digits or left
// to the scheme's default: anything else (another port, one out of range)
// names another server.
bool ourOwn(std::string_view host_port, int listen_port, int default_port) {
  net::HostPort hp = net::SplitHostPort(host_port);
  if (!hp.fault.empty() || !loopbackName(hp)) return false;
  if (!hp.has_port) return listen_port == default_port;
  return allDigits(hp.port) && hp.port == std::to_string(listen_port);
}

// A browser page may not drive the proxy: only loopback names with our own
// port reach the instance.
bool hostAllowed(std::string_view value, int listen_port) { return ourOwn(text::ToLower(value), listen_port, 80); }

// A page of the proxy's own origin only: a page another local server serves
// (a dev server, a notebook's UI, on another port) could otherwise send a
// CORS-simple POST that the proxy forwards with the owner's token.
bool originAllowed(std::string_view value, int listen_port) {
  std::string v = text::ToLower(value);
  if (v.rfind("http://", 0) == 0) return ourOwn(std::string_view(v).substr(7), listen_port, 80);
  if (v.rfind("https://", 0) == 0) return ourOwn(std::string_view(v).substr(8), listen_port, 443);
  return false;  // "null" and everything that is not a web origin
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986's characters of a path segment and a query, apart from "%":
// unreserved, sub-delims, ":", "@", and the separators "/" and "?".
bool targetChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

// Whether the target, as received, is one that no gateway could read as
// something else: RFC 3986 path and query characters with well-formed
// escapes only. In the path, where the gateway routes, an escape may stand
// only for a visible ASCII character other than "%": a decoded control or
// blank may be trimmed ("..%20" read as ".."), a decoded "%" makes a new
// escape for a second decoding ("%252e" is then "."), and bytes above 0x7f
// are what lax UTF-8 decoders and Unicode folding turn into dots ("%c0%ae",
// full-width dots). The query is the tool's business and keeps any escape.
bool wellFormedTarget(std::string_view target) {
  size_t query = target.find('?');
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      if (!targetChar(target[i])) return false;
      continue;
    }
    int hi = i + 2 < target.size() ? hexDigit(target[i + 1]) : -1;
    int lo = hi >= 0 ? hexDigit(target[i + 2]) : -1;
    if (lo < 0) return false;
    int byte = hi * 16 + lo;
    if (i < query && (byte <= 0x20 || byte >= 0x7f || byte == '%')) return false;
    i += 2;
  }
  return true;
}

// Whether every transfer coding named is "chunked": the proxy decodes no
// other, and would pass a compressed body on as if it were plain. A missing,
// misplaced or repeated "chunked" never gets here; the server refuses it as
// malformed.
bool onlyChunked(const std::vector<std::string_view>& fields) {
  for (std::string_view field : fields) {
    for (size_t at = 0; at <= field.size();) {
      size_t end = std::min(field.find(',', at), field.size());
      std::string_view coding = text::Trim(field.substr(at, end - at), " \t");
      // Empty list elements are allowed by the list syntax and name nothing.
      if (!coding.empty() && !text::EqualFold(coding, "chunked")) return false;
      at = end + 1;
    }
  }
  return true;
}

}  // namespace

bool McpTarget(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/mcp") return true;
  if (path.rfind("/mcp/", 0) != 0) return false;
  // The gateway may decode and normalise the path before it routes it, so
  // each segment is judged as it may be read there: escapes decoded (an
  // encoded "/" or "\" separates too) and parameters after ";" dropped.
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    int hi = i + 2 < path.size() ? hexDigit(path[i + 1]) : -1;
    int lo = hi >= 0 ? hexDigit(path[i + 2]) : -1;
    if (lo < 0) return false;  // an escape that means nothing for sure
    decoded += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  for (size_t at = 0; at <= decoded.size();) {
    size_t end = std::min(decoded.find_first_of("/\\", at), decoded.size());
    std::string_view segment = std::string_view(decoded).substr(at, end - at);
    // A gateway that decodes once ends the path at an encoded "?" or "#":
    // "..%3Fx" is ".." there, whatever follows it.
    if (segment.find_first_of("?#") != std::string_view::npos) return false;
    segment = segment.substr(0, segment.find(';'));
    if (segment == "." || segment == "..") return false;
    at = end + 1;
  }
  return true;
}

std::optional<Refusal> Screen(const LocalRequest& req, int listen_port) {
  if (req.method != "GET" && req.method != "POST" && req.method != "DELETE") return Refusal{405, "method not allowed"};
  // Judged on one field only, a second could name another host to whoever
  // reads the last one.
  if (req.hosts.size() > 1) return Refusal{400, "duplicate Host header"};
  if (req.hosts.empty() || !hostAllowed(req.hosts[0], listen_port)) return Refusal{403, "forbidden"};
  if (req.origin && !originAllowed(*req.origin, listen_port)) return Refusal{403, "forbidden"};
  // How the body is framed is judged before where the request goes.
  if (!onlyChunked(req.transfer_encodings)) return Refusal{501, "transfer coding not supported"};
  // The spelling before the meaning: McpTarget decodes what it judges, so it
  // sees only targets that every reader decodes alike.
  if (req.target.empty() || req.target[0] != '/' || !wellFormedTarget(req.target))
    return Refusal{400, "invalid request target"};
  if (!McpTarget(req.target)) return Refusal{404, "not found"};
  return std::nullopt;
}

}  // namespace vok::proxy
