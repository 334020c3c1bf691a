// Test seam: points every instance-role provider at another metadata host
// ("127.0.0.1:PORT", plain HTTP) instead of the fixed link-local address.
// An empty host restores the real one. Not a user setting: only tests include it.
#pragma once

#include <string>

namespace vessalink::credentials::providers {

void SetMetadataHostForTest(std::string host);

}  // namespace vessalink::credentials::providers
