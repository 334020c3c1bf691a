// What every credentials provider shares: the interface, the record it
// answers with, and the network settings handed to the providers that call a
// service.
#pragma once

#include <memory>
#include <string>

#include "platform/base/error.h"

namespace vessalink::credentials::providers {

// An access key pair with an optional security token. `ProviderName` names
// the provider that produced it; a delegating provider puts its own name in
// front ("default/profile/static_ak").
struct Credentials {
  std::string AccessKeyId;
  std::string AccessKeySecret;
  std::string SecurityToken;  // empty for long-term keys
  std::string ProviderName;
};

// Network settings for providers that call a service. A time-out of 0 or
// less leaves the provider's own default.
struct HttpOptions {
  std::string Proxy;       // proxy URL; empty for none
  int ConnectTimeout = 0;  // milliseconds
  int ReadTimeout = 0;     // milliseconds
};

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // The keys, or an error. A provider that has nothing to say, without an
  // error of its own, answers NoCredentialsAnswer() (see below).
  virtual base::Result<Credentials> GetCredentials() = 0;
  // The provider's fixed name ("env", "static_ak", ...).
  virtual std::string GetProviderName() = 0;
};

using ProviderPtr = std::shared_ptr<CredentialsProvider>;

// The answer "neither keys nor an error". The default chain passes such a
// member over without adding a text; any other caller sees an ordinary error.
base::Error NoCredentialsAnswer();
bool IsNoCredentialsAnswer(const base::Error& err);

// A source of credentials that the user set up (a variable that is set, a
// file that exists, a profile that names a mode) and that fails: a
// credentials file that cannot be read or parsed, a command that fails, a
// service that refuses. Unlike a source that is simply absent, it is the
// user's to fix, so whoever reports a failed search shows `message`, which
// names the file (by its path), the URL (masked) or the command (by its
// program) and the cause, and never a value, instead of "found nothing", with
// `hint` (empty: the reporter's own) on how to mend it. The chain walks on
// past it; `cause` stays in the chain.
base::Error SourceFault(std::string message, base::Error cause, std::string hint = "");
// `err` unchanged in its text, with the source fault "<source>: <err's text>"
// in its chain.
base::Error NameSource(base::Error err, const std::string& source, std::string hint);
// The first source fault in the chain of `err`, or null.
base::Error FindSourceFault(const base::Error& err);
// The hint of a source fault that FindSourceFault gave; "" when it has none.
std::string SourceFaultHint(const base::Error& fault);

}  // namespace vessalink::credentials::providers
