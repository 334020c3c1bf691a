// Whether an attempt is made, and how long to wait before it. The API client
// asks both before every attempt; without options exactly one attempt runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace morv {
struct Request;  // the HTTP exchange's request and answer (exchange.h)
struct Response;
}  // namespace morv

namespace morv {

struct RetryPolicyContext;

class BackoffPolicy {
 public:
  virtual ~BackoffPolicy() = default;
  // The delay in ms before the attempt the context describes.
  virtual int64_t GetDelayTime(const RetryPolicyContext& context) const = 0;
};

struct RetryCondition {
  int MaxAttempts = 0;
  std::shared_ptr<BackoffPolicy> Backoff;  // may be absent
  std::vector<std::string> Exception;      // error names
  std::vector<std::string> ErrorCode;
  int64_t MaxDelay = 0;  // ms
};

struct RetryOptions {
  bool Retryable = false;
  int MaxAttempts = 0;
  std::vector<std::shared_ptr<::morv::RetryCondition>> RetryCondition;
  std::vector<std::shared_ptr<::morv::RetryCondition>> NoRetryCondition;
};

// One per attempt: the first with every field empty, each later one with the
// attempt count and the last request, answer and error.
struct RetryPolicyContext {
  std::string Key;
  int RetriesAttempted = 0;  // attempts made before the one being decided
  std::shared_ptr<morv::Request> HttpRequest;
  std::shared_ptr<morv::Response> HttpResponse;
  base::Error Exception;
};

// `options` may be null. The first attempt always runs.
bool ShouldRetry(const RetryOptions* options, const RetryPolicyContext& context);
// The delay in ms to wait before the attempt; 0 for the first.
int64_t GetBackoffDelay(const RetryOptions* options, const RetryPolicyContext& context);

}  // namespace morv
