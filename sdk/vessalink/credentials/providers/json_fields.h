// Decodes a JSON object whose wanted members are texts, with error messages
// that never quote the input (the input holds keys).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace vessalink::credentials::providers {

// The members of an answer that hands out session keys.
inline constexpr const char* kSessionMembers[] = {"AccessKeyId", "AccessKeySecret", "SecurityToken", "Expiration"};

// The wanted members that are present and not null. Other members are
// ignored; a wanted member of another type is an error.
base::Result<std::map<std::string, std::string>> DecodeStringFields(const std::string& text,
                                                                    const std::vector<std::string>& wanted);

}  // namespace vessalink::credentials::providers
