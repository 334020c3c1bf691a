/*
 * Runs a command named by the user and turns the JSON on its standard output into credentials.
 * GetCredentials asks the session cache, which calls fetchSession when it holds nothing fresh.
 * That has getCredentials run the child and check its fields, then reads the expiry and hands the
 * keys to the callback. Errors travel back the same way and become a source fault, with advice
 * naming the program, only in GetCredentials.
 */
#include "sdk/vessalink/credentials/providers/external_provider.h"

#include <chrono>
#include <iostream>
#include <sstream>
#include <vector>

#include "platform/text/text.h"
#include "sdk/vessalink/credentials/internal/utils/utils.h"
#include "sdk/vessalink/credentials/providers/child_process.h"
#include "sdk/vessalink/credentials/providers/json_fields.h"

namespace vessalink::credentials::providers {
namespace {

namespace utils = internal::utils;

constexpr int64_t kDefaultTimeoutMs = 60000;

// Splits on whitespace alone, without a shell's rules: quotes stay in the words, so `tool --name
// "a b"` gives the four words `tool`, `--name`, `"a` and `b"`. A command of nothing but blanks
// gives no words.
std::vector<std::string> splitWords(const std::string& command) {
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
  // Only a wholly empty text is refused here; a command of blanks passes and fails at the first
  // fetch, where splitWords finds no word.
  if (command_.empty()) return base::New("process_command is empty");
  // The constructor is private and open to this builder as a friend, which std::make_shared is
  // not, hence the plain new.
  std::shared_ptr<ExternalCredentialsProvider> p(new ExternalCredentialsProvider());
  p->processCommand = command_;
  p->credentialUpdateCallback = callback_;
  p->options = options_;
  return p;
}

// The messages name the program, never its arguments (a command line may
// carry a secret) nor anything it printed: its output is credentials, and
// what it writes on standard error may quote them.
base::Result<utils::sessionCredentials> ExternalCredentialsProvider::getCredentials() {
  std::vector<std::string> words = splitWords(processCommand);
  if (words.empty()) return base::New("process_command is empty");
  const std::string program = text::Quote(words[0]);
  int64_t limit_ms = options && options->Timeout > 0 ? options->Timeout : kDefaultTimeoutMs;

  auto run = RunChild(words, std::chrono::milliseconds(limit_ms));
  if (!run.ok()) {
    if (IsOutputTooLarge(run.error())) {
      return base::WrapMsg(run.error(), "the output of external command " + program + " exceeds the 1 MiB limit");
    }
    return base::WrapMsg(run.error(), "failed to execute external command: " + base::Msg(run.error()));
  }
  const ChildResult& child = run.value();
  // The time limit is looked at before the exit error, so a child that ran out of time is reported
  // with its limit even if ExitError is set as well.
  if (child.TimedOut) {
    return base::Errorf("external command {} timed out after {} milliseconds", program, limit_ms);
  }
  if (child.ExitError) {
    return base::WrapMsg(child.ExitError,
                         "failed to execute external command " + program + ": " + base::Msg(child.ExitError));
  }

  auto fields =
      DecodeStringFields(child.Stdout, {"mode", "access_key_id", "access_key_secret", "sts_token", "expiration"});
  if (!fields.ok()) return base::Wrap(fields.error(), "failed to parse the output of external command " + program);
  auto& f = fields.value();
  for (const char* required : {"access_key_id", "access_key_secret"}) {
    if (f[required].empty()) {
      return base::Errorf("invalid credential response from external command {}: {} is empty", program, required);
    }
  }
  // The id and the secret are needed in every mode, the token only when mode is exactly
  // "StsToken". Under another mode an empty token is passed on as it is.
  if (f["mode"] == "StsToken" && f["sts_token"].empty()) {
    return base::Errorf("invalid StsToken credential response from external command {}: sts_token is empty", program);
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
  // The move comes after the expiry is read from `fresh`, which must not be used from here on; the
  // callback below takes its texts from the session instead.
  s.credentials = std::move(fresh);
  // The callback runs while the session's lock is held, so it must not ask this provider for
  // credentials. Its failure only prints a warning, and the keys are still returned.
  if (credentialUpdateCallback) {
    const utils::sessionCredentials& c = s.credentials;
    if (base::Error err = credentialUpdateCallback(c.AccessKeyId, c.AccessKeySecret, c.SecurityToken, s.expiration)) {
      // Standard output belongs to the program's result, which may be JSON.
      std::cerr << "Warning: failed to update external credentials in config file: " << base::Msg(err) << "\n";
    }
  }
  return s;
}

base::Result<Credentials> ExternalCredentialsProvider::GetCredentials() {
  auto got = session.Get([this] { return fetchSession(); });
  // The user named this command, so its failure is theirs to see.
  if (!got.ok()) {
    // A blank command also ends up here, so the first word is taken only if there is one;
    // otherwise the advice quotes an empty text.
    std::vector<std::string> words = splitWords(processCommand);
    std::string program = text::Quote(words.empty() ? std::string() : words[0]);
    return SourceFault(base::Msg(got.error()), got.error(),
                       "Check the command " + program +
                           " (process_command of the CLI profile): it must exit with status 0 and print the "
                           "credentials as JSON on its standard output.");
  }
  const utils::Session& s = got.value();
  const utils::sessionCredentials& c = s.credentials;
  return Credentials{c.AccessKeyId, c.AccessKeySecret, c.SecurityToken, "external"};
}

}  // namespace vessalink::credentials::providers
