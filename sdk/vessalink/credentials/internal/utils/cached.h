// The one locking discipline for whatever a credential provider keeps between
// calls (a session, a resolved inner provider, a remembered chain member):
// the value, the provider's own rule for when it is stale, and one lock.
// Providers are shared by every request of a process, and the local proxy
// signs from many threads at once; without this, threads that find the same
// stale value would each fetch it again and write over each other.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "platform/base/error.h"

namespace vessalink::credentials::internal::utils {

template <typename T>
class Cached {
 public:
  // True when the held value must be fetched again. It is asked with the
  // lock held shared, by many threads at once, so it must not write.
  using StaleRule = std::function<bool(const T&)>;

  explicit Cached(StaleRule stale) : stale_(std::move(stale)) {}
  Cached(const Cached&) = delete;
  Cached& operator=(const Cached&) = delete;

  // The held value while it is fresh. Otherwise `fetch` (a callable giving
  // base::Result<T>) runs once, with the lock held exclusively, while later
  // callers wait: its value replaces the held one; its error is returned and
  // the held value stays. A caller that waited takes the value the fetch
  // stored when the rule calls it fresh, or else the fetch's error: one
  // failed attempt answers everyone who was waiting on it, instead of each
  // of them trying the service again in turn.
  template <typename Fetch>
  base::Result<T> Get(Fetch&& fetch) {
    // Counted on arrival, before any wait: every attempt that ends after
    // this is one the caller waited on.
    const uint64_t seen = attempts_.load(std::memory_order_acquire);
    {
      std::shared_lock lock(mu_);
      if (FreshLocked()) return *value_;
    }
    std::unique_lock lock(mu_);
    if (FreshLocked()) return *value_;
    if (attempts_.load(std::memory_order_relaxed) != seen && failure_) return failure_;
    base::Result<T> fetched = std::forward<Fetch>(fetch)();
    attempts_.fetch_add(1, std::memory_order_release);
    if (!fetched.ok()) {
      failure_ = fetched.error();
      return fetched;
    }
    failure_ = nullptr;
    value_ = *fetched;
    return fetched;
  }

  // Calls `read` with the held value (null when there is none) under the
  // shared lock; also the way to read other state that only a fetch writes.
  template <typename Read>
  auto Peek(Read&& read) const {
    std::shared_lock lock(mu_);
    return std::forward<Read>(read)(value_ ? &*value_ : static_cast<const T*>(nullptr));
  }

 private:
  bool FreshLocked() const { return value_ && !stale_(*value_); }

  mutable std::shared_mutex mu_;
  const StaleRule stale_;
  std::optional<T> value_;
  base::Error failure_;                // of the last attempt, when it failed
  std::atomic<uint64_t> attempts_{0};  // fetches that have ended
};

// The rule of a value resolved once and then kept for the provider's life.
template <typename T>
bool NeverStale(const T&) {
  return false;
}

}  // namespace vessalink::credentials::internal::utils
