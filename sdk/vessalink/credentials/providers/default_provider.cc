#include "sdk/vessalink/credentials/providers/default_provider.h"

#include <optional>

#include "platform/sys/sys.h"
#include "platform/text/text.h"
#include "sdk/vessalink/credentials/providers/env_provider.h"
#include "sdk/vessalink/credentials/providers/profile_provider.h"

namespace vessalink::credentials::providers {

namespace {

// A member whose builder refused a setting the user made (a source fault)
// stays in the chain as that refusal, so that the search names it instead of
// passing the source over in silence.
class RefusedMember : public CredentialsProvider {
 public:
  RefusedMember(std::string name, base::Error err) : name_(std::move(name)), err_(std::move(err)) {}
  base::Result<Credentials> GetCredentials() override { return err_; }
  std::string GetProviderName() override { return name_; }

 private:
  const std::string name_;
  const base::Error err_;
};

// A member whose builder fails is left out, unless the failure is a source fault.
void addIfBuilt(std::vector<ProviderPtr>& chain, base::Result<ProviderPtr> built, const char* name) {
  if (built.ok()) {
    if (*built) chain.push_back(std::move(*built));
    return;
  }
  if (FindSourceFault(built.error())) chain.push_back(std::make_shared<RefusedMember>(name, built.error()));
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
  addIfBuilt(chain, factories.oidc(OIDCParams{}), "oidc_role_arn");
  addIfBuilt(chain, factories.cli_profile(), "cli_profile");
  chain.push_back(NewProfileCredentialsProviderBuilder().Build());
  // The instance-role builder refuses this switch itself; checking it here
  // as well keeps a disabled lookup from ever being set up.
  if (!text::EqualFold(sys::Getenv("ZENTA_CLOUD_HVX_METADATA_DISABLED"), "true")) {
    addIfBuilt(chain, factories.instance_role(InstanceRoleParams{}), "hvx_gkp_role");
  }
  if (!sys::Getenv("ZENTA_CLOUD_CREDENTIALS_URI").empty()) {
    addIfBuilt(chain, factories.credentials_uri(URIParams{}), "credential_uri");
  }
  return std::make_shared<DefaultCredentialsProvider>(std::move(chain));
}

}  // namespace vessalink::credentials::providers
