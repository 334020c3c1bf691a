// The text the HMAC-SHA1 and RSA form signatures cover, shared by the API
// client's older RPC signature, the role provider and the key-pair credential.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace crypto {

// method + "&%2F&" + the canonical form percent-encoded once more. The
// canonical form is "k=v&k2=v2" in byte order of the keys, each side
// percent-encoded with a blank as "%20" (A-Z a-z 0-9 "-_.~" stay, "*" is
// "%2A"). The services describe it as the form encoding with "+" turned
// into "%20", "*" into "%2A" and "%7E" back into "~": our form encoder
// already writes "%2A" and leaves "~", so only the blank differs.
std::string FormStringToSign(std::string_view method, const std::map<std::string, std::string>& params);

}  // namespace crypto
