/*
 * Keeps one process-wide set of credential builders behind a single mutex. Every Register function
 * trades its own slot through Swap, and RegisteredCredentialBuilders copies the whole set under
 * the same lock, so a reader can call builders from its copy without holding the mutex.
 */
#include "sdk/vessalink/credentials/builders.h"

#include <mutex>

namespace vessalink::credentials {

namespace {

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

// Built at first use, so a registration made during static initialisation still finds the slots
// constructed.
CredentialBuilders& Slots() {
  static CredentialBuilders slots;
  return slots;
}

template <typename F>
F Swap(F CredentialBuilders::*slot, F builder) {
  // The lock covers both moves, so no reader sees the slot between its old and new builder.
  std::lock_guard<std::mutex> lock(Mu());
  F old = std::move(Slots().*slot);
  Slots().*slot = std::move(builder);
  return old;
}

}  // namespace

InstanceRoleConfigBuilder RegisterInstanceRoleConfigBuilder(InstanceRoleConfigBuilder builder) {
  return Swap(&CredentialBuilders::instance_role, std::move(builder));
}
RoleArnConfigBuilder RegisterRoleArnConfigBuilder(RoleArnConfigBuilder builder) {
  return Swap(&CredentialBuilders::role_arn, std::move(builder));
}
OIDCConfigBuilder RegisterOIDCConfigBuilder(OIDCConfigBuilder builder) {
  return Swap(&CredentialBuilders::oidc, std::move(builder));
}
URIConfigBuilder RegisterURIConfigBuilder(URIConfigBuilder builder) {
  return Swap(&CredentialBuilders::credentials_uri, std::move(builder));
}
RsaKeyPairBuilder RegisterRsaKeyPairBuilder(RsaKeyPairBuilder builder) {
  return Swap(&CredentialBuilders::rsa_key_pair, std::move(builder));
}

CredentialBuilders RegisteredCredentialBuilders() {
  std::lock_guard<std::mutex> lock(Mu());
  return Slots();
}

}  // namespace vessalink::credentials
