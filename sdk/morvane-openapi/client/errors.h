// The client's error records: what an error answer becomes, and the error
// type of the client's own argument checks. They provide the runtime's
// BaseError and ResponseError capabilities, which is what KilnSDKError
// converts on the way out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "sdk/kiln/morv/error.h"

namespace morvane::client {

// The fields the three records share. Maps are JSON objects, null = absent.
struct ErrorFields {
  std::optional<int64_t> StatusCode;
  std::optional<std::string> Code;
  std::optional<std::string> Message;
  std::optional<std::string> Detail;
  std::optional<std::string> Description;
  std::optional<std::string> RequestId;
  std::optional<int64_t> RetryAfter;
  json::Value Data;
  std::optional<std::string> Name;
  std::optional<std::string> Stack;
  json::Value AccessDeniedDetail;
};

// `kind` is the record's name as its default text shows it ("ClientError").
class ErrorRecord : public base::ErrorBase, public morv::BaseError, public morv::ResponseError, public ErrorFields {
 public:
  ErrorRecord(const char* kind, ErrorFields fields) : ErrorFields(std::move(fields)), kind_(kind) {}

  // Message when set, else "<Kind>:\n   Name: <name>\n   Code: <code>\n".
  std::string Error() const override;
  std::string Message() const override { return Error(); }

  std::optional<std::string> GetCode() const override { return Code; }
  std::optional<std::string> GetMessage() const { return ErrorFields::Message; }
  std::optional<std::string> GetDetail() const { return Detail; }
  std::optional<std::string> GetDescription() const override { return Description; }
  std::optional<std::string> GetRequestId() const { return RequestId; }
  std::optional<int64_t> GetRetryAfter() const override { return RetryAfter; }
  json::Value GetData() const override { return Data; }
  std::optional<std::string> GetName() const override { return Name; }
  std::optional<std::string> GetStack() const { return Stack; }
  json::Value GetAccessDeniedDetail() const override { return AccessDeniedDetail; }
  std::optional<int> GetStatusCode() const override;

  const char* Kind() const { return kind_; }

 private:
  const char* kind_;
};

class ClientError : public ErrorRecord {
 public:
  explicit ClientError(ErrorFields fields = {}) : ErrorRecord("ClientError", std::move(fields)) {}
};
class ServerError : public ErrorRecord {
 public:
  explicit ServerError(ErrorFields fields = {}) : ErrorRecord("ServerError", std::move(fields)) {}
};
class ThrottlingError : public ErrorRecord {
 public:
  explicit ThrottlingError(ErrorFields fields = {}) : ErrorRecord("ThrottlingError", std::move(fields)) {}
};

// A ClientError with only a code and a message (the client's own checks).
base::Error NewClientError(std::string code, std::string message);

}  // namespace morvane::client
