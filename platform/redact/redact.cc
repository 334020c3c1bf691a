/*
 * Masks secrets in URLs and JSON values, and decides which names mark one. Both URL maskers cut
 * the text with splitQuery and rebuild the query part by part through eachPair, so separators and
 * order come out as written. MaskSecretQuery hides only the values whose name IsSecretName
 * accepts, while MaskUrl hides every query value and the user information too. MaskSecretFields
 * applies the same name rule to a JSON tree, changing it in place.
 */
#include "platform/redact/redact.h"

#include <array>

#include "platform/text/text.h"

namespace redact {

namespace {

// Entries must be lower case, since IsSecretName lowers only the name it searches.
constexpr std::array<std::string_view, 5> kSecretNameFragments = {
    "password", "secret", "token", "accesskeyid", "imageauth",
};

constexpr std::array<std::string_view, 7> kSecretHeaders = {
    "authorization",      "proxy-authorization",      "x-zmx-security-token",         "vok-cirrova-com-authorization",
    "x-zmx-bearer-token", "x-zmx-zero-trust-idtoken", "x-cirrova-hvx-metadata-token",
};

constexpr std::string_view kHidden = "***";

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s) {
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Calls `pair(text)` for each "&"-separated part of a query, keeping the
// separators, and appends what it returns.
template <typename F>
std::string eachPair(std::string_view query, F pair) {
  std::string out;
  while (true) {
    // Empty parts count too: "a&&b" makes three calls, and an empty query makes one.
    size_t amp = query.find('&');
    out += pair(query.substr(0, amp));
    if (amp == std::string_view::npos) return out;
    out += '&';
    query.remove_prefix(amp + 1);
  }
}

// Splits `url` at its query: what comes before the "?" (kept with it), the
// query, and the fragment from its "#" on.
struct QueryParts {
  std::string_view head, query, tail;
};

QueryParts splitQuery(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return {url, {}, {}};
  // Searched from the "?" on, so a "#" before it stays in the head and does not end the query.
  size_t hash = url.find('#', q);
  if (hash == std::string_view::npos) hash = url.size();
  return {url.substr(0, q + 1), url.substr(q + 1, hash - q - 1), url.substr(hash)};
}

}  // namespace

bool IsSecretName(std::string_view name) {
  std::string lower = text::ToLower(name);
  for (std::string_view f : kSecretNameFragments) {
    if (lower.find(f) != std::string::npos) return true;
  }
  return false;
}

bool IsSecretHeader(std::string_view name) {
  for (std::string_view s : kSecretHeaders) {
    if (text::EqualFold(name, s)) return true;
  }
  return false;
}

std::string MaskSecretQuery(std::string_view url, std::string_view marker) {
  QueryParts parts = splitQuery(url);
  // True without a "?" and also when the "?" is the last character: there is no value to mask.
  if (parts.head.size() == url.size()) return std::string(url);
  std::string out(parts.head);
  out += eachPair(parts.query, [&](std::string_view pair) {
    size_t eq = pair.find('=');
    // Names are compared decoded: an escaped spelling of a name is a secret too.
    if (eq == std::string_view::npos || !IsSecretName(text::PercentDecode(pair.substr(0, eq), true))) {
      return std::string(pair);
    }
    std::string shown(pair.substr(0, eq + 1));
    shown += marker;
    return shown;
  });
  out += parts.tail;
  return out;
}

std::string MaskUrl(std::string_view text) {
  size_t start = 0;
  if (size_t sep = text.find("://"); sep != std::string_view::npos && isScheme(text.substr(0, sep))) {
    start = sep + 3;
  } else if (text.substr(0, 2) == "//") {
    start = 2;
  }
  std::string out(text.substr(0, start));
  std::string_view rest = text.substr(start);
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view info = rest.substr(0, at);
    size_t colon = info.find(':');
    std::string_view user = info.substr(0, colon);
    // The text before the first colon is shown only if it can be a user name. In "h:80/p?e=a@b" it
    // is "h", which gives "h:***@b"; in "h/p:1@b" it holds a slash, so the result is "***@b".
    bool plain_user =
        colon != std::string_view::npos && colon > 0 && user.find_first_of("/?#") == std::string_view::npos;
    if (plain_user) {
      out += user;
      out += ':';
    }
    out += kHidden;
    // The "@" itself stays in the rest, so it is written after the mask.
    rest.remove_prefix(at);
  }
  QueryParts parts = splitQuery(rest);
  out += parts.head;
  if (parts.head.size() == rest.size()) return out;
  out += eachPair(parts.query, [](std::string_view pair) {
    if (pair.empty()) return std::string();
    size_t eq = pair.find('=');
    // A part without "=" is a value of its own.
    std::string shown(eq == std::string_view::npos ? std::string_view() : pair.substr(0, eq + 1));
    // "a=" has no value to hide and stays as it is; "a=1" becomes "a=***".
    if (eq == std::string_view::npos || eq + 1 < pair.size()) shown += kHidden;
    return shown;
  });
  out += parts.tail;
  return out;
}

bool MaskSecretFields(json::Value& value, std::string_view marker) {
  bool masked = false;
  if (value.is_array()) {
    // The |= does not short-circuit, so later items are masked even after an earlier hit.
    for (json::Value& item : value.items()) masked |= MaskSecretFields(item, marker);
  } else if (value.is_object()) {
    for (auto& member : value.members()) {
      if (IsSecretName(member.key)) {
        // The whole value goes, be it text, object or array, so nothing below it is visited.
        member.value = json::Value(std::string(marker));
        masked = true;
      } else {
        masked |= MaskSecretFields(member.value, marker);
      }
    }
  }
  return masked;
}

}  // namespace redact
