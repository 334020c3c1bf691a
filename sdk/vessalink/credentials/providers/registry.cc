/*
 * Keeps one process-wide table of provider builders behind one mutex. The Register functions go
 * through Swap, which exchanges a single slot and hands back its old content; readers get a copy
 * of the whole table. A copy already taken does not change when a slot is registered later.
 */
#include "sdk/vessalink/credentials/providers/registry.h"

#include <mutex>
#include <utility>

namespace vessalink::credentials::providers {

namespace {

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

ProviderBuilders& Slots() {
  // Built on first use, so registering from another file's static initialiser finds a ready table.
  // Callers hold RegistryMutex while they touch it.
  static ProviderBuilders slots;
  return slots;
}

template <typename F>
F Swap(F ProviderBuilders::*slot, F builder) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return std::exchange(Slots().*slot, std::move(builder));
}

}  // namespace

EnvProviderBuilder RegisterOIDCProviderBuilder(EnvProviderBuilder builder) {
  return Swap(&ProviderBuilders::oidc, std::move(builder));
}

EnvProviderBuilder RegisterCLIProfileProviderBuilder(EnvProviderBuilder builder) {
  return Swap(&ProviderBuilders::cli_profile, std::move(builder));
}

InstanceRoleProviderBuilder RegisterInstanceRoleProviderBuilder(InstanceRoleProviderBuilder builder) {
  return Swap(&ProviderBuilders::instance_role, std::move(builder));
}

EnvProviderBuilder RegisterCredentialsURIProviderBuilder(EnvProviderBuilder builder) {
  return Swap(&ProviderBuilders::credentials_uri, std::move(builder));
}

RoleArnProviderBuilder RegisterRoleArnProviderBuilder(RoleArnProviderBuilder builder) {
  return Swap(&ProviderBuilders::role_arn, std::move(builder));
}

ProviderBuilders RegisteredProviderBuilders() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // The copy is made before the lock is released, so builders can be run from it without holding
  // the mutex.
  return Slots();
}

}  // namespace vessalink::credentials::providers
