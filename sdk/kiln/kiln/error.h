// The older runtime generation's service error record. Every failure a
// service client hands back is one of these (the newer generation's errors
// are converted on the way out), so reporters read code, status and message
// from here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/json/value.h"

namespace kiln {

// An error text made on first use and kept. Errors are shared between
// threads as const values, so the lazy fill is guarded.
class CachedErrMsg {
 public:
  CachedErrMsg() = default;
  CachedErrMsg(const CachedErrMsg& other) : text_(other.Peek()) {}
  CachedErrMsg& operator=(const CachedErrMsg& other) {
    if (this != &other) {
      auto t = other.Peek();
      std::lock_guard<std::mutex> lock(mu_);
      text_ = std::move(t);
    }
    return *this;
  }
  std::string GetOrMake(const std::function<std::string()>& make) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!text_) text_ = make();
    return *text_;
  }
  void Set(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ = std::move(text);
  }

 private:
  std::optional<std::string> Peek() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  mutable std::mutex mu_;
  mutable std::optional<std::string> text_;
};

// "SDKError:\n   StatusCode: ...\n   Code: ...\n   Message: ...\n   Data: ...\n",
// absent fields as 0 or the empty text; both generations print this.
std::string SDKErrorText(std::optional<int64_t> status, const std::optional<std::string>& code,
                         const std::optional<std::string>& message, const std::optional<std::string>& data);
// The same block as a terminal is to show it: each field's line breaks and
// other controls, the service's text, escaped, so that the block keeps its
// own lines and the service can add none (a forged "Hint:").
std::string SDKErrorShownText(std::optional<int64_t> status, const std::optional<std::string>& code,
                              const std::optional<std::string>& message, const std::optional<std::string>& data);

class SDKError : public base::ErrorBase {
 public:
  std::optional<std::string> Code;
  std::optional<int64_t> StatusCode;
  // The service's message (Message() is the error text, as for every error).
  std::optional<std::string> Message_;
  // JSON text of the error's data.
  std::optional<std::string> Data;
  std::optional<std::string> Stack;  // never filled
  std::optional<std::string> Description;
  // An object, or null when absent.
  json::Value AccessDeniedDetail;

  // The error text. Made from the fields on first use and kept from then on:
  // changing a field afterwards does not change it, only SetErrMsg does.
  std::string Error() const;
  void SetErrMsg(std::string msg) { errMsg.Set(std::move(msg)); }

  std::string Message() const override { return Error(); }
  // Error() with its fields escaped (SDKErrorShownText); a text set by
  // SetErrMsg as it is.
  std::string ShownText() const;

 private:
  CachedErrMsg errMsg;
};

// Builds the record from an object of loosely typed entries: "code",
// "statusCode", "message", "description", "accessDeniedDetail" and "data".
// Unusable entries leave their fields absent, except a "message" or
// "description" that holds something other than a text: that is a fault of
// the caller and comes back as an error.
base::Result<std::shared_ptr<SDKError>> NewSDKError(const json::Value& map);

}  // namespace kiln
