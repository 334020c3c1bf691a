/*
 * Derives what callers read from the records' optional fields: a text that falls back to kind,
 * name and code, and a status as a plain int.
 */
#include "sdk/morvane-openapi/client/errors.h"

namespace morvane::client {

std::string ErrorRecord::Error() const {
  // An empty message still counts as set and gives an empty text.
  if (ErrorFields::Message) return *ErrorFields::Message;
  return std::string(kind_) + ":\n   Name: " + Name.value_or("") + "\n   Code: " + Code.value_or("") + "\n";
}

std::optional<int> ErrorRecord::GetStatusCode() const {
  if (!StatusCode) return std::nullopt;
  return static_cast<int>(*StatusCode);
}

base::Error NewClientError(std::string code, std::string message) {
  ErrorFields f;
  f.Code = std::move(code);
  f.Message = std::move(message);
  return std::make_shared<ClientError>(std::move(f));
}

}  // namespace morvane::client
