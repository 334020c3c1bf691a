// What of a URL, a header or a JSON document may be shown: one rule for every
// message, listing and trace, so that a secret hidden in one place is not
// shown in another.
#pragma once

#include <string>
#include <string_view>

#include "platform/json/json.h"

namespace redact {

// Whether a key, query parameter or JSON member name marks a secret value:
// it holds "password", "secret", "token", "accesskeyid" or "imageauth" in
// any case.
bool IsSecretName(std::string_view name);

// Whether a header's value is a credential: Authorization,
// Proxy-Authorization, the service's token headers and the instance
// metadata token, in any case.
bool IsSecretHeader(std::string_view name);

// The URL with the value of every secret-named query parameter (the name
// compared decoded) replaced by `marker`; a fragment stays as written. For
// traces, which must still show the rest of the query.
std::string MaskSecretQuery(std::string_view url, std::string_view marker);

// A URL, or a text meant as one, as a message or a listing may show it: the
// password of the user information is "***" (a user information without a
// password, often a token itself, is "***" whole) and so is every query
// value. Any text is accepted, with or without a scheme, parseable or not:
// everything up to the last "@" counts as user information, so a text that
// cannot be told apart loses more, never less.
std::string MaskUrl(std::string_view text);

// Replaces the value of every secret-named member, at any depth, by the
// text `marker`; true when there was one.
bool MaskSecretFields(json::Value& value, std::string_view marker);

}  // namespace redact
