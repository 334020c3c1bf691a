// The values that become part of a host name: the region and the endpoints.
#include <string>

#include "internal/config/config.h"
#include "internal/errs/errs.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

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

}  // namespace

base::Error CheckRegion(const std::string& region, const std::string& origin) {
  if (region.empty()) return nullptr;
  std::string fault = text::HostLabelFault(region);
  if (fault.empty()) return nullptr;
  return errs::Usagef("invalid region {}{}: {}", text::Quote(region), fromOrigin(origin), fault);
}

base::Error CheckEndpoint(std::string_view endpoint, const std::string& origin) {
  // Quoted masked: an endpoint written as a URL may hold a password.
  const std::string shown = text::Quote(redact::MaskUrl(endpoint)) + fromOrigin(origin);
  if (endpoint.find("://") != std::string_view::npos) {
    return errs::Usagef(
        "invalid endpoint {}: expected host[:port], without a scheme (the scheme comes from the "
        "protocol setting)",
        shown);
  }
  if (endpoint.find('@') != std::string_view::npos) {
    return errs::Usagef("invalid endpoint {}: expected host[:port], without user information", shown);
  }
  if (std::string part = foreignPart(endpoint); !part.empty()) {
    return errs::Usagef("invalid endpoint {}: expected host[:port], without {}", shown, part);
  }
  return nullptr;
}

base::Error CheckValue(const std::string& key, const std::string& value) {
  if (key == "region") return CheckRegion(value, "");
  if ((key == "endpoint" || text::HasPrefix(key, "endpoint_")) && !value.empty()) return CheckEndpoint(value, key);
  return nullptr;
}

}  // namespace vok::config
