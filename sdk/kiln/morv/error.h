// The newer runtime generation's errors: the capability interfaces its error
// records provide, its own SDKError record, and the conversion to the older
// generation's record that every service client hands back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "sdk/kiln/kiln/error.h"

namespace morv {

// Provided by the client, server and throttling errors of the API client.
// Errors are tested for it at run time (dynamic_cast), not declared.
class BaseError {
 public:
  virtual ~BaseError() = default;
  virtual std::string Error() const = 0;
  virtual std::optional<std::string> GetCode() const = 0;
  virtual std::optional<std::string> GetName() const = 0;
};

// Maps below are JSON objects; null stands for "none".
class ResponseError {
 public:
  virtual ~ResponseError() = default;
  virtual std::string Error() const = 0;
  virtual json::Value GetAccessDeniedDetail() const = 0;
  virtual std::optional<std::string> GetCode() const = 0;
  virtual json::Value GetData() const = 0;
  virtual std::optional<std::string> GetDescription() const = 0;
  virtual std::optional<std::string> GetName() const = 0;
  virtual std::optional<int64_t> GetRetryAfter() const = 0;  // ms
  virtual std::optional<int> GetStatusCode() const = 0;
};

// Never made by this program; it exists so that errors of this kind are
// recognised and converted.
class SDKError : public base::ErrorBase, public BaseError {
 public:
  // The embedded BaseError value; GetName forwards to it.
  std::shared_ptr<const BaseError> BaseError_;
  std::optional<std::string> Code;
  std::optional<std::string> Name;
  std::optional<int> StatusCode;
  // The service's message (Message() is the error text, as for every error).
  std::optional<std::string> Message_;
  std::optional<std::string> Data;
  std::optional<std::string> Stack;
  std::optional<std::string> Description;
  std::optional<std::string> Detail;
  // An object, or null when absent.
  json::Value AccessDeniedDetail;

  // Made on first use and kept; only SetErrMsg replaces it.
  std::string Error() const override;
  void SetErrMsg(std::string msg) { errMsg.Set(std::move(msg)); }
  std::string Message() const override { return Error(); }
  // Error() with its fields escaped (kiln::SDKErrorShownText); a text set by
  // SetErrMsg as it is.
  std::string ShownText() const;

  std::optional<std::string> ErrorName() const { return Name; }
  std::optional<std::string> ErrorMessage() const { return Message_; }
  std::optional<std::string> GetCode() const override { return Code; }
  std::optional<std::string> GetDetail() const { return Detail; }
  // The embedded value's name; none when nothing is embedded.
  std::optional<std::string> GetName() const override { return BaseError_ ? BaseError_->GetName() : std::nullopt; }

 private:
  kiln::CachedErrMsg errMsg;
};

// The error as the older generation's record: a morv SDKError field by field,
// else an error providing ResponseError or BaseError through those; any other
// error (and success) comes back unchanged. Never fails.
base::Error KilnSDKError(const base::Error& err);

}  // namespace morv
