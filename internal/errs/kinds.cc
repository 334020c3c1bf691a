/*
 * Builds the texts that the error kinds show: messages, the credentials hint and the names of
 * ending signals.
 */
#include "internal/errs/errs.h"
#include "platform/text/text.h"

#include <signal.h>

namespace vok::errs {

std::string APIError::Message() const {
  if (RequestID.empty()) return Message_;
  return Message_ + " (RequestId: " + RequestID + ")";
}

// Keeps the exact layout of Message(), because shownMessage in the report replaces one text with
// the other. The two are equal when nothing needs escaping.
std::string APIError::ShownText() const {
  if (RequestID.empty()) return text::EscapeControls(Message_);
  return text::EscapeControls(Message_) + " (RequestId: " + text::EscapeControls(RequestID) + ")";
}

std::string NoCredentialsError::Message() const {
  return "no credentials found: none in the environment (VOK_ACCESS_KEY_ID / "
         "ZENTA_CLOUD_ACCESS_KEY_ID), no credentials file, and no instance role";
}

std::string NoCredentialsError::Hint() const {
  if (!SourceHint.empty()) return SourceHint;
  return "Run 'vok config init' to set credentials up interactively, or 'vok config set "
         "access_key_id <id>' and 'vok config set access_key_secret <secret>'.";
}

std::string InterruptedError::Message() const {
  switch (Signal) {
    case SIGINT:
      return "interrupted by SIGINT";
    case SIGTERM:
      return "interrupted by SIGTERM";
    case SIGHUP:
      return "interrupted by SIGHUP";
    default:
      // Signals without a name here show their number, so 3 gives "interrupted by signal 3".
      return fmt::format("interrupted by signal {}", Signal);
  }
}

}  // namespace vok::errs
