// libcrypto's static archive probes the processor from its .init section, in
// every run and before main: some ten CPUID instructions (each one a trap to
// the hypervisor on a virtual machine) and a few pages faulted in, about a
// tenth of a bare process's start-up, though most runs (help, version,
// completion, config) never touch the library. The link wraps the probe so
// that the call from .init does nothing, and runs it once, first, when the
// library initialises itself, which every use of it goes through except the
// bare digest functions; those run OpenSSL's generic x86-64 code until then,
// which for the few kilobytes a request signs is a matter of microseconds.
#include <openssl/crypto.h>

#include <mutex>

extern "C" {

int __real_OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings);
void __real_OPENSSL_cpuid_setup(void);

void __wrap_OPENSSL_cpuid_setup(void) {}

int __wrap_OPENSSL_init_crypto(uint64_t opts, const OPENSSL_INIT_SETTINGS* settings) {
  static std::once_flag probed;
  std::call_once(probed, __real_OPENSSL_cpuid_setup);
  return __real_OPENSSL_init_crypto(opts, settings);
}

}  // extern "C"
