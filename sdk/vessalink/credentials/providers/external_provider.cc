#include "sdk/vessalink/credentials/providers/external_provider.h"

#include <chrono>
#include <iostream>
#include <sstream>
#include <vector>

#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/child_process.h"
#include "sdk/vessalink/credentials/providers/json_fields.h"

namespace vessalink::credentials::providers {
namespace {

namespace utils = internal::utils;

constexpr int64_t kDefaultTimeoutMs = 60000;

std::vector<std::string> SplitWords(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream in(command);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

}  // namespace

ExternalCredentialsProviderBuilder NewExternalCredentialsProviderBuilder() { return {}; }

ExternalCredentialsProviderBuilder& ExternalCredentialsProviderBuilder::WithProcessCommand(std::string command) {
  command_ = std::move(command);
  return *this;
}

ExternalCredentialsProviderBuilder& ExternalCredentialsProviderBuilder::WithCredentialUpdateCallback(
    ExternalCredentialUpdateCallback callback) {
  callback_ = std::move(callback);
  return *this;
}

ExternalCredentialsProviderBuilder& ExternalCredentialsProviderBuilder::WithOptions(ExternalOptions options) {
  options_ = options;
  return *this;
}

base::Result<std::shared_ptr<ExternalCredentialsProvider>> ExternalCredentialsProviderBuilder::Build() {
  if (command_.empty()) return base::New("process_command is empty");
  std::shared_ptr<ExternalCredentialsProvider> p(new ExternalCredentialsProvider());
  p->processCommand = command_;
  p->credentialUpdateCallback = callback_;
  p->options = options_;
  return p;
}

base::Result<utils::sessionCredentials> ExternalCredentialsProvider::getCredentials() {
  std::vector<std::string> words = SplitWords(processCommand);
  if (words.empty()) return base::New("process_command is empty");
  int64_t limit_ms = options && options->Timeout > 0 ? options->Timeout : kDefaultTimeoutMs;

  auto run = RunChild(words, std::chrono::milliseconds(limit_ms));
  if (!run.ok()) {
    if (IsOutputTooLarge(run.error())) return run.error();
    return base::WrapMsg(run.error(), "failed to execute external command: " + base::Msg(run.error()) + "\nstderr: ");
  }
  const ChildResult& child = run.value();
  if (child.TimedOut) return base::Errorf("command process timed out after {} milliseconds", limit_ms);
  if (child.ExitError) {
    return base::WrapMsg(child.ExitError,
                         "failed to execute external command: " + base::Msg(child.ExitError) + "\nstderr: " + child.Stderr);
  }

  auto fields = DecodeStringFields(child.Stdout, {"mode", "access_key_id", "access_key_secret", "sts_token", "expiration"});
  if (!fields.ok()) return base::Wrap(fields.error(), "failed to parse external command output");
  auto& f = fields.value();
  if (f["access_key_id"].empty() || f["access_key_secret"].empty()) {
    return base::New("invalid credential response: access_key_id or access_key_secret is empty");
  }
  if (f["mode"] == "StsToken" && f["sts_token"].empty()) {
    return base::New("invalid StsToken credential response: sts_token is empty");
  }
  return utils::sessionCredentials{f["access_key_id"], f["access_key_secret"], f["sts_token"], f["expiration"]};
}

base::Result<utils::Session> ExternalCredentialsProvider::fetchSession() {
  ASSIGN_OR_RETURN(utils::sessionCredentials fresh, getCredentials());
  // An expiry that is absent or does not parse is none: the keys still serve
  // this call.
  utils::Session s;
  if (auto parsed = utils::ParseTimeISO8601(fresh.Expiration); !fresh.Expiration.empty() && parsed.ok()) {
    s.expiration = *parsed;
    s.lastUpdateTimestamp = utils::NowSeconds();
  }
  s.credentials = std::move(fresh);
  if (credentialUpdateCallback) {
    const utils::sessionCredentials& c = s.credentials;
    if (base::Error err = credentialUpdateCallback(c.AccessKeyId, c.AccessKeySecret, c.SecurityToken, s.expiration)) {
      std::cout << "Warning: failed to update external credentials in config file: " << base::Msg(err) << "\n";
      std::cout.flush();
    }
  }
  return s;
}

base::Result<Credentials> ExternalCredentialsProvider::GetCredentials() {
  ASSIGN_OR_RETURN(utils::Session s, session.Get([this] { return fetchSession(); }));
  const utils::sessionCredentials& c = s.credentials;
  return Credentials{c.AccessKeyId, c.AccessKeySecret, c.SecurityToken, "external"};
}

}  // namespace vessalink::credentials::providers
