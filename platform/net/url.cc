// Absolute URLs, host and port texts. The request target is kept byte for
// byte: the server must see exactly the path it was given.
#include <arpa/inet.h>

#include <string_view>

#include <fmt/format.h>

#include "platform/net/connect.h"
#include "platform/net/http.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace net {

namespace {

// Turns URL and authority text into parts and joins host and port back into text. ParseUrl peels
// the text from the left: scheme, authority, user info, then target, and leaves the host and port
// cut to SplitHostPort, which judges only the bracket form. ParseUrl itself then checks the
// characters, the IPv6 literal and the port range. The functions keep no shared state.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters allowed in a registered name or IPv4 literal (unreserved and
// sub-delims; no percent-encoding).
bool isHostChar(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Only `%XX` is decoded; a `+` stays a plus. On failure `out` holds what was decoded so far.
bool percentDecode(std::string_view in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      *out += in[i];
      continue;
    }
    // Both hex digits must exist: "%41" gives "A", while "%4" fails here before anything is read
    // past the end.
    if (i + 2 >= in.size()) return false;
    int hi = text::HexValue(in[i + 1]), lo = text::HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// Empty text passes, so "host:" is accepted. The length cap keeps the sum at 99999 or less, so it
// cannot overflow; "65536" fails on the last test.
bool isPortText(std::string_view port) {
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!isDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

base::Result<Url> ParseUrl(const std::string& text) {
  auto fail = [&](std::string_view why) -> base::Error {
    return base::Errorf("invalid URL \"{}\": {}", redact::MaskUrl(text), why);
  };
  // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and count as control
  // characters.
  for (unsigned char c : text) {
    // Sent byte for byte, a blank or a control character would break the
    // request line or the header block.
    if (c <= 0x20 || c == 0x7f) return fail("invalid character in URL");
  }
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !isAlpha(text[0])) return fail("missing protocol scheme");
  Url url;
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return fail("invalid protocol scheme");
    // Lower-cased, so callers can compare with "wss" directly.
    url.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (text.compare(colon + 1, 2, "//") != 0) return fail("not an absolute URL");

  std::string_view rest = std::string_view(text).substr(colon + 3);
  // The authority is cut first, so an '@' or ':' in the path or query is never taken for user info
  // or a port.
  size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view after = auth_end == std::string_view::npos ? std::string_view() : rest.substr(auth_end);

  // The last '@' divides: "a@b@host" has the user "a@b".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    authority = authority.substr(at + 1);
    url.has_user = true;
    // The first colon divides, so a password may itself hold colons.
    size_t c = info.find(':');
    if (!percentDecode(info.substr(0, c), &url.user)) return fail("invalid escape in user info");
    if (c != std::string_view::npos && !percentDecode(info.substr(c + 1), &url.password)) {
      return fail("invalid escape in user info");
    }
  }

  HostPort hp = SplitHostPort(authority);
  if (!hp.fault.empty()) return fail(hp.fault);
  if (hp.bracketed) {
    unsigned char buf[16];
    if (inet_pton(AF_INET6, hp.host.c_str(), buf) != 1) return fail("invalid IPv6 address in host");
  } else {
    // SplitHostPort returns an unbracketed "::1" whole as the host, so it is caught here.
    if (hp.host.find(':') != std::string::npos) return fail("invalid port (an IPv6 host needs brackets)");
    for (char ch : hp.host) {
      if (!isHostChar(ch)) return fail(fmt::format("invalid character '{}' in host", ch));
    }
  }
  if (!isPortText(hp.port)) return fail("invalid port");
  url.host = std::move(hp.host);
  url.port = std::move(hp.port);

  // The fragment is dropped. No slash is added: "?q=1#x" leaves "?q=1".
  size_t hash = after.find('#');
  url.target = std::string(after.substr(0, hash));
  return url;
}

HostPort SplitHostPort(std::string_view text) {
  HostPort hp;
  if (!text.empty() && text[0] == '[') {
    hp.bracketed = true;
    size_t close = text.find(']');
    if (close == std::string_view::npos) {
      hp.host = std::string(text.substr(1));
      hp.fault = "missing ']' in host";
      return hp;
    }
    // For "[::1]:80", `close` is 4: the host is "::1" and the tail ":80".
    hp.host = std::string(text.substr(1, close - 1));
    std::string_view tail = text.substr(close + 1);
    if (tail.empty()) return hp;
    if (tail[0] != ':') {
      hp.fault = "invalid character after the IPv6 host";
      return hp;
    }
    // Set even when nothing follows the colon, which tells "[::1]:" from "[::1]".
    hp.has_port = true;
    hp.port = std::string(tail.substr(1));
    return hp;
  }
  size_t c = text.rfind(':');
  // More than one colon without brackets: a bare IPv6 literal, no port.
  if (c == std::string_view::npos || text.find(':') != c) {
    hp.host = std::string(text);
    return hp;
  }
  hp.host = std::string(text.substr(0, c));
  hp.has_port = true;
  hp.port = std::string(text.substr(c + 1));
  return hp;
}

// A colon in the host brings the brackets, so it must come without its own.
std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out = fmt::format("[{}]", host);
  } else {
    out = std::string(host);
  }
  out += ':';
  out += port;
  return out;
}

std::string JoinHostOptionalPort(std::string_view host, std::string_view port) {
  if (!port.empty()) return JoinHostPort(host, port);
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]", host);
  return std::string(host);
}

}  // namespace net
