// Small utilities the credential providers share: the home directory,
// identifiers and nonces, the key-pair signature and the UTC time stamp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vessalink::credentials::internal::utils {

// $USERPROFILE on Windows, else $HOME; "" when unset. Never the password
// database: the credential files follow the variable the user set.
std::string GetHomePath();

// 32 lower-case hex digits of a fresh 16-byte identifier.
std::string GetUUID();

// Base64 of the RSASSA-PKCS1-v1_5 SHA-256 signature over `source`; `secret`
// is the Base64 (line breaks allowed) of a PKCS#8 DER RSA private key.
base::Result<std::string> Sha256WithRsa(std::string_view source, std::string_view secret);

// The current time in UTC, "2025-03-04T05:06:07Z".
std::string GetTimeInFormatISO8601();
// Seconds since the epoch in that form.
std::string FormatTimeISO8601(int64_t unix_seconds);
// "YYYY-MM-DDTHH:MM:SSZ", with an optional fraction of seconds before the
// "Z" (dropped); any other zone, a field out of range or trailing text is an
// error. Independent of TZ.
base::Result<int64_t> ParseTimeISO8601(std::string_view text);

// 32 lower-case hex digits, unique within the process (an atomic counter
// that starts at 1 is part of what is hashed).
std::string GetNonce();

// The JSON reader's message `msg` without the character of the input it
// quotes ("invalid character 'x' after ..."), which may be a character of a
// secret: the words around it (what was expected, the offset) stay.
std::string ParseMessageWithoutInput(const std::string& msg);

namespace detail {
// The text GetNonce hashes: "start-ms-thread-now-ms-counter-random"; each
// call takes the next counter value.
std::string NextNonceText();
}  // namespace detail

// ---- replaceable steps (tests) ----------------------------------------------
// The operating-system name GetHomePath asks for ("linux" here).
extern std::function<std::string()> osName;
// Fills the buffer from the cryptographic source; false on failure.
extern std::function<bool(unsigned char*, size_t)> cryptoRandRead;
// The signer behind Sha256WithRsa: (source, DER PKCS#8 key) -> signature bytes.
extern std::function<base::Result<std::string>(std::string_view, const std::string&)> rsaSigner;

}  // namespace vessalink::credentials::internal::utils
