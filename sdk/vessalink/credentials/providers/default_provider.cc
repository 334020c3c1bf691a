#include "sdk/vessalink/credentials/providers/default_provider.h"

#include <optional>

#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/vessalink/credentials/providers/env_provider.h"
#include "sdk/vessalink/credentials/providers/profile_provider.h"

namespace vessalink::credentials::providers {

namespace {

// A member whose builder fails is left out.
void addIfBuilt(std::vector<ProviderPtr>& chain, base::Result<ProviderPtr> built) {
  if (built.ok() && *built) chain.push_back(std::move(*built));
}

Credentials answerOf(Credentials got, CredentialsProvider& member) {
  std::string name = got.ProviderName.empty() ? member.GetProviderName() : got.ProviderName;
  got.ProviderName = "default/" + name;
  return got;
}

}  // namespace

// The walk holds the chain's lock, so threads that ask a fresh chain at once
// walk it once; the one that walked answers with what it found, and the
// others ask the member it remembered.
base::Result<Credentials> DefaultCredentialsProvider::GetCredentials() {
  std::optional<Credentials> walked;
  ASSIGN_OR_RETURN(ProviderPtr member, last_used_.Get([&]() -> base::Result<ProviderPtr> {
    std::string texts;
    // Kept in the chain of the answer, so that a source fault among them
    // can still be found and reported.
    std::vector<base::Error> failures;
    for (const auto& m : chain_) {
      auto got = m->GetCredentials();
      if (got.ok()) {
        walked = std::move(*got);
        return m;
      }
      if (IsNoCredentialsAnswer(got.error())) continue;
      if (!texts.empty()) texts += ", ";
      texts += base::Msg(got.error());
      failures.push_back(got.error());
    }
    return base::Error(std::make_shared<base::SimpleError>(
        "unable to get credentials from any of the providers in the chain: " + texts, std::move(failures)));
  }));
  if (walked) return answerOf(std::move(*walked), *member);
  ASSIGN_OR_RETURN(Credentials got, member->GetCredentials());
  return answerOf(std::move(got), *member);
}

std::shared_ptr<DefaultCredentialsProvider> NewDefaultCredentialsProvider() {
  return NewDefaultCredentialsProvider(BuiltinProviderFactories());
}

std::shared_ptr<DefaultCredentialsProvider> NewDefaultCredentialsProvider(const ProviderFactories& factories) {
  std::vector<ProviderPtr> chain;
  chain.push_back(NewEnvironmentVariableCredentialsProvider());
  // Built with nothing given, each takes its settings from the environment.
  addIfBuilt(chain, factories.oidc(OIDCParams{}));
  addIfBuilt(chain, factories.cli_profile());
  chain.push_back(NewProfileCredentialsProviderBuilder().Build());
  // The instance-role builder refuses this switch itself; checking it here
  // as well keeps a disabled lookup from ever being set up.
  if (!text::EqualFold(sys::Getenv("ZENTA_CLOUD_HVX_METADATA_DISABLED"), "true")) {
    addIfBuilt(chain, factories.instance_role(InstanceRoleParams{}));
  }
  if (!sys::Getenv("ZENTA_CLOUD_CREDENTIALS_URI").empty()) {
    addIfBuilt(chain, factories.credentials_uri(URIParams{}));
  }
  return std::make_shared<DefaultCredentialsProvider>(std::move(chain));
}

}  // namespace vessalink::credentials::providers
