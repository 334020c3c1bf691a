/*
 * Builds the text forms of an exchange: escaped query strings, canonical header names, and header
 * values and URLs fit to be shown. Escaping and masking are handed to the text and redact helpers,
 * while header names are checked and recased here. No state is kept between calls.
 */
#include "sdk/kiln/morv/exchange_text.h"

#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace morv {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

bool tokenChar(unsigned char c) {
  if (unreserved(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '^':
    case '`':
    case '|':
      return true;
  }
  return false;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return text::PercentEncode(s, true); }

std::string EncodeQuery(const TextMap& query) {
  std::string out;
  for (const auto& [key, value] : query) {  // std::map: byte order
    // Even an empty first key leaves "=" in the output, so a non-empty string reliably means a
    // pair came before.
    if (!out.empty()) out += '&';
    out += QueryEscape(key);
    out += '=';
    if (value) out += QueryEscape(*value);
  }
  return out;
}

std::string ShownHeaderValue(std::string_view name, std::string_view value) {
  return redact::IsSecretHeader(name) ? std::string("***") : std::string(value);
}

std::string MaskUrl(std::string_view url) { return redact::MaskSecretQuery(url, "***"); }

std::string CanonicalHeaderKey(std::string_view name) {
  // The whole name is checked before any byte changes, so "my key" comes back untouched because of
  // its blank.
  for (unsigned char c : name) {
    if (!tokenChar(c)) return std::string(name);
  }
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // A hyphen makes the next byte a capital: "x-API-key" becomes "X-Api-Key".
    upper = c == '-';
  }
  return out;
}

}  // namespace morv
