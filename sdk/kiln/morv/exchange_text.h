// Text forms of the exchange: the encoded query, header names, and the
// masking that keeps credentials out of traces and the access log.
#pragma once

#include <string>
#include <string_view>

#include "sdk/kiln/morv/exchange.h"

namespace morv {

// Form escaping: A-Z a-z 0-9 - _ . ~ stay, a blank becomes "+", every other
// byte "%XX" in upper case.
std::string QueryEscape(std::string_view s);

// Keys in byte order, "key=value" pairs joined by "&"; an absent value gives
// "key=". An empty map gives "".
std::string EncodeQuery(const TextMap& query);

// The value as it may be shown: "***" for a secret header
// (redact::IsSecretHeader).
std::string ShownHeaderValue(std::string_view name, std::string_view value);

// The URL with the value of every secret-named query parameter
// (redact::IsSecretName) replaced by a literal "***".
std::string MaskUrl(std::string_view url);

// "content-type" -> "Content-Type"; a name holding a byte that is no token
// character stays as it is.
std::string CanonicalHeaderKey(std::string_view name);

}  // namespace morv
