// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace text {

// %q: the text in double quotes with backslash escapes (\" \\ \a \b \f
// \n \r \t \v, other controls \x.., non-printable code points \u.... or
// \U........, invalid UTF-8 bytes \x..); printable non-ASCII is kept.
std::string Quote(std::string_view s);

// The text with its terminal controls (C0 but tab, DEL, C1) in the escapes
// of Quote ("\x1b", "\r", "\u009b"), so that a text shown raw cannot move
// the cursor, retitle the window or start a line of its own; everything else,
// invalid UTF-8 too, is left as it is.
std::string EscapeControls(std::string_view s);

// Levenshtein distance counted in bytes.
int Levenshtein(std::string_view a, std::string_view b);

// Columns the text takes in a terminal: 0 for tab, LF, CR, C0/C1 controls and
// the categories Mn, Me, Cf; 2 for East Asian Wide and Fullwidth; 1 otherwise.
// An undecodable byte counts as one U+FFFD.
int DisplayWidth(std::string_view s);

// "InstanceID" -> "instance_id", "GPUType" -> "gpu_type", per code point.
std::string SnakeCase(std::string_view key);

// Short float form of table cells, quiet lines and YAML: shortest round-trip
// digits, exponent form when the decimal exponent is below -4 or at least 6
// (1.7e+09, 1e-05, 100000, 0.0001).
std::string ShortFloat(double d);

// ToLower maps ASCII letters only.
std::string ToLower(std::string_view s);
std::string TrimSpace(std::string_view s);  // Unicode white space at both ends
bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

// UTF-8 decoding: the code point at s[i] and its length in bytes; an invalid
// sequence gives U+FFFD with length 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);
void AppendRune(std::string& out, char32_t r);

// Percent-decoding, lenient: "%XX" becomes its byte and a broken escape stays
// as written. With `plus_is_blank` (form decoding of a query) "+" is a blank.
std::string PercentDecode(std::string_view s, bool plus_is_blank);

}  // namespace text
