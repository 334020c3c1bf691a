#include "sdk/kiln/morv/exchange_text.h"

#include "platform/text/text.h"

namespace morv {

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string QueryUnescape(std::string_view s) { return text::PercentDecode(s, true); }

bool TokenChar(unsigned char c) {
  if (Unreserved(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '^':
    case '`': case '|':
      return true;
  }
  return false;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return text::PercentEncode(s, true); }

std::string EncodeQuery(const TextMap& query) {
  std::string out;
  for (const auto& [key, value] : query) {  // std::map: byte order
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    if (value) out += QueryEscape(*value);
  }
  return out;
}

bool IsSecretHeader(std::string_view name) {
  static const char* const kSecret[] = {"authorization", "proxy-authorization", "x-zmx-security-token",
                                        "x-zmx-bearer-token", "x-zmx-zero-trust-idtoken"};
  for (const char* s : kSecret) {
    if (text::EqualFold(name, s)) return true;
  }
  return false;
}

std::string ShownHeaderValue(std::string_view name, std::string_view value) {
  return IsSecretHeader(name) ? std::string("***") : std::string(value);
}

std::string MaskUrl(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, q + 1));
  std::string_view rest = url.substr(q + 1);
  while (true) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    // Keys are compared decoded, so an escaped spelling of the name is
    // masked too.
    std::string key = QueryUnescape(pair.substr(0, eq));
    if (eq != std::string_view::npos && (key == "SecurityToken" || key == "BearerToken")) {
      out += pair.substr(0, eq + 1);
      out += "***";
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    rest.remove_prefix(amp + 1);
  }
  return out;
}

std::string CanonicalHeaderKey(std::string_view name) {
  for (unsigned char c : name) {
    if (!TokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

}  // namespace morv
