// The key-pair credential: a registered public key id and its RSA private key
// are traded for a short-lived session access key pair, renewed when 95 % of
// the session's lifetime has passed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/net/http.h"
#include "sdk/vessalink/credentials/internal/utils/cached.h"

namespace vessalink::credentials::rsakey {

// Used when neither Host nor STSEndpoint names one.
inline constexpr const char* kDefaultSTSEndpoint = "sts.cirrova.com";

// What the front end hands over for type "rsa_key_pair"; absent fields stay
// nullopt. Timeouts are in seconds here.
struct RsaKeyPairConfig {
  std::optional<std::string> PrivateKeyFile;
  std::optional<std::string> PublicKeyId;
  std::optional<int> SessionExpiration;
  std::optional<std::string> Host;
  std::optional<std::string> Proxy;
  std::optional<int> Timeout;
  std::optional<int> ConnectTimeout;
  std::optional<std::string> STSEndpoint;
};

struct Runtime {
  int ReadTimeout = 0;     // seconds; 0 = none
  int ConnectTimeout = 0;  // seconds; 0 = none
  std::string Proxy;
  std::string Host;
  std::string STSEndpoint;
};

struct CredentialModel {
  std::optional<std::string> AccessKeyId;
  std::optional<std::string> AccessKeySecret;
  std::optional<std::string> SecurityToken;
  std::optional<std::string> BearerToken;
  std::optional<std::string> Type;
  std::optional<std::string> ProviderName;
};

struct credentialUpdater {
  int64_t credentialExpiration = 0;
  int64_t lastUpdateTimestamp = 0;
  double inAdvanceScale = 0;
  bool needUpdateCredential();
};

struct sessionCredential {
  std::string AccessKeyId;
  std::string AccessKeySecret;
  std::string SecurityToken;
};

struct CommonRequest {
  std::string Scheme;
  std::string Method;
  std::string Domain;
  std::string URL;
  std::map<std::string, std::string> FormParams;
  std::map<std::string, std::string> QueryParams;
  std::map<std::string, std::string> Headers;
  std::string queries;

  std::string BuildStringToSign() const;
  std::string BuildURL();
};
CommonRequest NewCommonRequest();

struct CommonResponse {
  int httpStatus = 0;
  std::map<std::string, std::vector<std::string>> httpHeaders;
  std::string httpContentString;

  // Reads the whole body (through readBody) and closes it in every case.
  base::Error ParseFromHTTPResponse(net::Response& res);
  int GetHTTPStatus() const { return httpStatus; }
  const std::string& GetHTTPContentString() const { return httpContentString; }
  const std::string& GetHTTPContentBytes() const { return httpContentString; }
};

// The body text with the value of every SessionAccessKeySecret (JSON member
// or XML element) replaced by "***".
std::string MaskSessionSecrets(std::string_view body);

// The body bytes of a 200 answer, or an error.
base::Result<std::string> doAction(const CommonRequest& request, const Runtime& runtime);

class RsaKeyPairCredentialsProvider {
 public:
  RsaKeyPairCredentialsProvider(std::string private_key, std::string public_key_id, int session_expiration,
                                Runtime runtime);

  base::Result<CredentialModel> GetCredential();
  base::Result<std::string> GetAccessKeyId();
  base::Result<std::string> GetAccessKeySecret();
  base::Result<std::string> GetSecurityToken() { return std::string(); }
  std::string GetBearerToken() { return std::string(); }
  std::string GetType() { return "rsa_key_pair"; }

  const std::string& PrivateKey() const { return PrivateKey_; }
  const std::string& PublicKeyId() const { return PublicKeyId_; }
  const Runtime& runtime() const { return runtime_; }
  // A copy of the refresh state as it is now.
  credentialUpdater updater() const;

 private:
  // A session and the refresh state measured when it was fetched.
  struct Held {
    sessionCredential session;
    credentialUpdater updater;
  };
  static bool stale(const Held& held);
  // Fetches a session. An expiry that does not parse still gives one (due
  // at once), with the parse error in `expiry_error`.
  base::Result<Held> updateCredential(base::Error& expiry_error);

  const std::string PrivateKey_;
  const std::string PublicKeyId_;
  const int SessionExpiration_ = 0;
  const Runtime runtime_;
  internal::utils::Cached<Held> held_{stale};
};

// The key text of a key file's contents: PEM boundary lines dropped, each
// other line followed by "\n"; CR before a newline dropped; a line over
// 64 KiB ends the reading.
std::string KeyTextFromFile(std::FILE* f);

// Builds the credential for type "rsa_key_pair"; the front end calls this.
base::Result<std::unique_ptr<RsaKeyPairCredentialsProvider>> NewRsaKeyPairCredential(const RsaKeyPairConfig& config);

// ---- replaceable steps (tests) ----------------------------------------------
// Sends the request (default: the client's own Do).
extern std::function<base::Result<net::Response>(net::Client&, const net::Request&,
                                                 std::shared_ptr<const net::Transport>)>
    doExchange;
// Reads the whole body (default: everything).
extern std::function<base::Result<std::string>(io::Reader&)> readBody;

}  // namespace vessalink::credentials::rsakey
