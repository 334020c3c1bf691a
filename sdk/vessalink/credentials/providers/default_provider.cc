#include "sdk/vessalink/credentials/providers/default_provider.h"

#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/vessalink/credentials/providers/env_provider.h"
#include "sdk/vessalink/credentials/providers/profile_provider.h"
#include "sdk/vessalink/credentials/providers/registry.h"

namespace vessalink::credentials::providers {

namespace {

// Adds the builder's provider when the slot is filled and the build succeeds.
template <typename Builder, typename... Args>
void AddIfBuilt(std::vector<ProviderPtr>& chain, const Builder& builder, Args&&... args) {
  if (!builder) return;
  auto built = builder(std::forward<Args>(args)...);
  if (built.ok() && *built) chain.push_back(std::move(*built));
}

Credentials Answer(Credentials got, CredentialsProvider& member) {
  std::string name = got.ProviderName.empty() ? member.GetProviderName() : got.ProviderName;
  got.ProviderName = "default/" + name;
  return got;
}

}  // namespace

base::Result<Credentials> DefaultCredentialsProvider::GetCredentials() {
  if (last_used_) {
    ASSIGN_OR_RETURN(Credentials got, last_used_->GetCredentials());
    return Answer(std::move(got), *last_used_);
  }
  std::string texts;
  for (const auto& member : chain_) {
    auto got = member->GetCredentials();
    if (got.ok()) {
      last_used_ = member;
      return Answer(std::move(*got), *member);
    }
    if (IsNoCredentialsAnswer(got.error())) continue;
    if (!texts.empty()) texts += ", ";
    texts += base::Msg(got.error());
  }
  return base::New("unable to get credentials from any of the providers in the chain: " + texts);
}

std::shared_ptr<DefaultCredentialsProvider> NewDefaultCredentialsProvider() {
  const ProviderBuilders builders = RegisteredProviderBuilders();
  std::vector<ProviderPtr> chain;
  chain.push_back(NewEnvironmentVariableCredentialsProvider());
  AddIfBuilt(chain, builders.oidc);
  AddIfBuilt(chain, builders.cli_profile);
  chain.push_back(NewProfileCredentialsProviderBuilder().Build());
  // The instance-role builder refuses this switch itself; checking it here
  // as well keeps a disabled lookup from ever being set up.
  if (!text::EqualFold(sys::Getenv("ZENTA_CLOUD_HVX_METADATA_DISABLED"), "true")) {
    AddIfBuilt(chain, builders.instance_role, std::string());
  }
  if (!sys::Getenv("ZENTA_CLOUD_CREDENTIALS_URI").empty()) AddIfBuilt(chain, builders.credentials_uri);
  return std::make_shared<DefaultCredentialsProvider>(std::move(chain));
}

}  // namespace vessalink::credentials::providers
