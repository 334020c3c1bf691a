// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace text {

// %q: the text in double quotes with backslash escapes (\" \\ \a \b \f
// \n \r \t \v, other controls \x.., non-printable code points \u.... or
// \U........, invalid UTF-8 bytes \x..); printable non-ASCII is kept.
std::string Quote(std::string_view s);

// One POSIX shell word, whatever it holds: 'it'\''s'. For the commands a
// message tells the user to type.
std::string ShellQuote(std::string_view word);

// The text with its terminal controls (C0 but tab, DEL, C1) and the
// characters that change how a line reads (the bidirectional controls
// U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069, and the
// separators U+2028, U+2029) in the escapes of Quote ("\x1b", "\r",
// "\u009b", "\u202e"), so that a text shown raw cannot move the cursor,
// retitle the window, reorder what it shows or start a line of its own;
// everything else, invalid UTF-8 too, is left as it is.
std::string EscapeControls(std::string_view s);
// The text with each byte that is not part of valid UTF-8 in Quote's escape
// ("\xff"); everything else, controls too, as it is. For text from a peer
// that may hold any bytes, on its way to a reporter that escapes controls.
std::string EscapeInvalidUTF8(std::string_view s);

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

// ASCII letters only: other bytes, UTF-8 ones included, are kept, whatever
// the locale says. Names, header keys and switches are compared this way.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// Per code point, for texts a user wrote: a letter outside ASCII maps or folds
// too (simple case mapping: "\xC3\x89" and "\xC3\xA9" are equal). An invalid
// byte reads as U+FFFD, as DecodeRune has it.
std::string ToLowerUnicode(std::string_view s);
bool EqualFoldUnicode(std::string_view a, std::string_view b);

// Every trim gives a view into its argument, which must outlive it.
// Unicode white space (ASCII blanks, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000); an invalid byte is no blank.
std::string_view TrimSpace(std::string_view s);
std::string_view TrimLeftSpace(std::string_view s);
std::string_view TrimRightSpace(std::string_view s);
// The bytes " \t\n\v\f\r", as the C locale's isspace has them.
std::string_view TrimAsciiSpace(std::string_view s);
// Any byte of `cut` at both ends.
std::string_view Trim(std::string_view s, std::string_view cut);

bool HasPrefix(std::string_view s, std::string_view prefix);
bool HasSuffix(std::string_view s, std::string_view suffix);

// UTF-8 decoding: the code point at s[i] and its length in bytes; an invalid
// sequence gives U+FFFD with length 1.
char32_t DecodeRune(std::string_view s, size_t i, size_t* len);
void AppendRune(std::string& out, char32_t r);

// The value of a hexadecimal digit of either case, or -1.
int HexValue(char c);

// Percent-decoding, lenient: "%XX" becomes its byte and a broken escape stays
// as written. With `plus_is_blank` (form decoding of a query) "+" is a blank.
std::string PercentDecode(std::string_view s, bool plus_is_blank);

// Percent-encoding of a query or form text: the unreserved bytes (A-Z a-z 0-9
// - _ . ~) stay, every other byte becomes "%XX" in upper-case hex. With
// `blank_as_plus` (form encoding) a blank becomes "+".
std::string PercentEncode(std::string_view s, bool blank_as_plus);

// The bytes as lower-case hexadecimal, two digits a byte.
std::string HexEncode(std::string_view bytes);

// Why `s` cannot be one label of a host name, "" when it can: a label is 1
// to 63 ASCII letters, digits and "-", beginning and ending with a letter or
// digit. The reason is one of two texts, "only letters, digits and \"-\" are
// allowed" (any other byte, or nothing at all) or the rule in full (too long,
// or "-" at an end), for a message that quotes the value before it.
std::string HostLabelFault(std::string_view s);

}  // namespace text
