// Installs every provider package's builders into the registries the default
// chain and NewCredential read. Called once, from RegisterBuiltinProviders.
#pragma once

namespace vessalink::credentials {

void WireProviderPackages();

}  // namespace vessalink::credentials
