/*
 * Decides whether another attempt runs and how long to wait before it. Both functions are driven
 * by the number of attempts already made and by the last error, whose name and code are matched
 * against the configured conditions. They keep no state, so the caller must raise the count
 * between attempts.
 */
#include "sdk/kiln/morv/retry.h"

#include <algorithm>

#include "sdk/kiln/morv/error.h"

namespace morv {

namespace {

constexpr int64_t kFallbackDelayMs = 100;

// The limit counts the first attempt too: an unset 0 becomes 3, so counts 1 and 2 pass and 3 is
// refused.
int effectiveMaxAttempts(int n) { return n > 0 ? n : 3; }

bool contains(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Names before codes: a condition matches on either.
bool conditionMatches(const RetryCondition& c, const std::string& name, const std::string& code) {
  return contains(c.Exception, name) || contains(c.ErrorCode, code);
}

struct NameAndCode {
  std::string name;
  std::string code;
};

std::optional<NameAndCode> baseErrorOf(const base::Error& err) {
  // A null error or one of another type gives none; a missing name or code becomes "", which
  // matches only a listed "".
  auto* e = dynamic_cast<const BaseError*>(err.get());
  if (!e) return std::nullopt;
  return NameAndCode{e->GetName().value_or(""), e->GetCode().value_or("")};
}

}  // namespace

bool ShouldRetry(const RetryOptions* options, const RetryPolicyContext& context) {
  if (context.RetriesAttempted == 0) return true;
  if (!options || !options->Retryable) return false;
  if (auto e = baseErrorOf(context.Exception)) {
    // Exclusions are checked first, so an error listed in both sets is not retried.
    for (const auto& c : options->NoRetryCondition) {
      if (!c) continue;
      if (contains(c->Exception, e->name)) return false;
      if (contains(c->ErrorCode, e->code)) return false;
    }
    for (const auto& c : options->RetryCondition) {
      if (c && conditionMatches(*c, e->name, e->code)) {
        // The first matching condition decides with its own limit, even a lower one: with 2 here
        // and 5 in the options, the third attempt is refused.
        return context.RetriesAttempted < effectiveMaxAttempts(c->MaxAttempts);
      }
    }
  }
  return context.RetriesAttempted < effectiveMaxAttempts(options->MaxAttempts);
}

int64_t GetBackoffDelay(const RetryOptions* options, const RetryPolicyContext& context) {
  if (context.RetriesAttempted == 0) return 0;
  if (!options || !options->Retryable) return kFallbackDelayMs;
  auto e = baseErrorOf(context.Exception);
  if (!e) return kFallbackDelayMs;
  for (const auto& c : options->RetryCondition) {
    if (!c || !conditionMatches(*c, e->name, e->code)) continue;
    if (auto* r = dynamic_cast<const ResponseError*>(context.Exception.get())) {
      if (auto after = r->GetRetryAfter(); after && *after != 0) {
        // The server's wait goes before the backoff policy but is still capped: 5000 with a
        // MaxDelay of 2000 gives 2000.
        return std::min(*after, c->MaxDelay);
      }
    }
    // Without a policy the fixed delay applies as it is, not capped by MaxDelay.
    if (!c->Backoff) return kFallbackDelayMs;
    return std::min(c->Backoff->GetDelayTime(context), c->MaxDelay);
  }
  return kFallbackDelayMs;
}

}  // namespace morv
