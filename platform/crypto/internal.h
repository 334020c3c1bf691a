// What the files of this package share and nothing outside uses.
#pragma once

#include <string>
#include <string_view>

namespace crypto::internal {

// The digest of `a` followed by `b`, so that an HMAC hashes its padded key
// and its text without joining them first.
std::string Sha256Of(std::string_view a, std::string_view b);
// "" when the library has no SM3.
std::string Sm3Of(std::string_view a, std::string_view b);

// The text of the first error OpenSSL queued on this thread, "" when none;
// the queue is left empty.
std::string TakeLibraryError();

}  // namespace crypto::internal
