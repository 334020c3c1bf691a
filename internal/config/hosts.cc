// The values that become part of a host name: the region and the endpoints.
#include <arpa/inet.h>

#include <string>

#include <fmt/format.h>

#include "internal/config/config.h"
#include "internal/errs/errs.h"
#include "platform/net/connect.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider.h"

namespace vok::config {

namespace {

std::string fromOrigin(const std::string& origin) { return origin.empty() ? "" : " from " + origin; }

// The first byte of `endpoint` that cannot be in host[:port] and would
// instead end the host or start a path, a query or a fragment in the URL it
// is pasted into, as the message names it; "" when there is none.
std::string foreignPart(std::string_view endpoint) {
  for (unsigned char c : endpoint) {
    switch (c) {
      case '/':
        return "\"/\"";
      case '?':
        return "\"?\"";
      case '#':
        return "\"#\"";
      case ' ':
      case '\t':
        return "blanks";
      default:
        if (c < 0x20 || c == 0x7f) return "control characters";
    }
  }
  return "";
}

bool isHostNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Why a text free of the bytes above is still no host[:port] the dial can
// take as it stands, read as every other reader of a host and port reads it
// (net::SplitHostPort); "" when it is one.
std::string hostPortFault(std::string_view endpoint) {
  net::HostPort hp = net::SplitHostPort(endpoint);
  if (hp.bracketed) {
    if (!hp.fault.empty()) {
      if (endpoint.find(']') == std::string_view::npos) return "the \"[\" of an IPv6 host is not closed";
      return "only \":port\" may follow the \"]\" of an IPv6 host";
    }
    unsigned char addr[16];
    if (inet_pton(AF_INET6, hp.host.c_str(), addr) != 1) return "brackets hold only an IPv6 address";
  } else {
    if (hp.host.find(':') != std::string::npos) return "an IPv6 host goes in brackets";
    if (hp.host.empty()) return "the host is empty";
    for (unsigned char c : hp.host) {
      if (isHostNameByte(c)) continue;
      // A byte outside ASCII is named by its value: shown raw, a lone byte
      // of a character is no character at all.
      if (c >= 0x80) return fmt::format("the host holds the byte \\x{:02x}, outside ASCII", c);
      return "the host holds " + text::Quote(std::string(1, static_cast<char>(c)));
    }
  }
  if (!hp.has_port) return "";
  if (hp.port.empty()) return "the port after \":\" is empty";
  // Digits only, no sign and no leading zero (which some readers take for
  // octal), from 1 to 65535.
  bool digits = hp.port.size() <= 5 && hp.port[0] != '0';
  for (char c : hp.port) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::stoul(hp.port) > 65535) {
    return "the port " + text::Quote(hp.port) + " is not a number from 1 to 65535";
  }
  return "";
}

}  // namespace

base::Error CheckRegion(const std::string& region, const std::string& origin) {
  if (region.empty()) return nullptr;
  std::string fault = text::HostLabelFault(region);
  if (fault.empty()) return nullptr;
  return errs::Usagef("invalid region {}{}: {}", text::Quote(region), fromOrigin(origin), fault);
}

std::string HostPortFault(std::string_view text) {
  if (text.find("://") != std::string_view::npos) {
    return ", without a scheme (the scheme comes from the protocol setting)";
  }
  if (text.find('@') != std::string_view::npos) return ", without user information";
  if (std::string part = foreignPart(text); !part.empty()) return ", without " + part;
  if (std::string fault = hostPortFault(text); !fault.empty()) return "; " + fault;
  return "";
}

base::Error CheckEndpoint(std::string_view endpoint, const std::string& origin) {
  if (endpoint.empty()) return nullptr;  // none set
  const std::string fault = HostPortFault(endpoint);
  if (fault.empty()) return nullptr;
  // Quoted masked: an endpoint written as a URL may hold a password.
  return errs::Usagef("invalid endpoint {}{}: expected host[:port]{}", text::Quote(redact::MaskUrl(endpoint)),
                      fromOrigin(origin), fault);
}

base::Error CheckProtocol(const std::string& protocol, const std::string& origin) {
  if (protocol.empty() || text::EqualFold(protocol, "http") || text::EqualFold(protocol, "https")) return nullptr;
  return errs::Usagef("invalid protocol {}{}: expected http or https", text::Quote(protocol), fromOrigin(origin));
}

base::Error CheckValue(const std::string& key, const std::string& value) {
  if (key == "region") return CheckRegion(value, "");
  if (key == "protocol") return CheckProtocol(value, "");
  if (key == "role_name") {
    base::Error bad = vessalink::credentials::providers::CheckRoleName(value, "role_name");
    return bad ? errs::Usage(base::Msg(bad)) : nullptr;
  }
  if ((key == "endpoint" || text::HasPrefix(key, "endpoint_")) && !value.empty()) return CheckEndpoint(value, key);
  return nullptr;
}

}  // namespace vok::config
