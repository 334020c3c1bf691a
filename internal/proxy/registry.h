// The registry of background proxies: proxy.json under the configuration
// directory, changed only under an exclusive lock on proxy.json.lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/errs/errs.h"
#include "platform/base/error.h"

namespace vok::proxy {

struct Entry {
  std::string instance_id;
  int64_t port = 0;
  int64_t pid = 0;
  std::string started_at;
};

// "the proxy for %s (PID %d) did not exit after 5s".
class StillRunningError : public base::ErrorBase, public errs::TypedError, public errs::Hinter,
                          public errs::ExitCoder {
 public:
  StillRunningError(std::string id, int64_t pid) : InstanceID(std::move(id)), PID(pid) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "ProxyStillRunning"; }
  std::string Hint() const override;
  int ExitCode() const override { return 4; }
  std::string InstanceID;
  int64_t PID;
};

// "a proxy for %s is already running on port %d (PID %d)".
class AlreadyRunningError : public base::ErrorBase, public errs::TypedError, public errs::Hinter,
                            public errs::ExitCoder {
 public:
  AlreadyRunningError(std::string id, int64_t port, int64_t pid) : InstanceID(std::move(id)), Port(port), PID(pid) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "ProxyAlreadyRunning"; }
  std::string Hint() const override;
  int ExitCode() const override { return 4; }
  std::string InstanceID;
  int64_t Port, PID;
};

// Alive: signal 0 succeeds or is refused for lack of permission, and the
// process is no zombie. Ids out of the pid range are never signalled.
bool PIDAlive(int64_t pid);

// A file name part: everything but A-Z, a-z, 0-9, "-" and "_" becomes "_".
std::string SafeFileName(const std::string& instance_id);

class Registry {
 public:
  explicit Registry(std::string dir);
  std::string LogsDir() const;
  std::string LogPath(const std::string& instance_id) const;

  base::Result<std::vector<Entry>> Live();
  base::Result<std::optional<Entry>> Find(const std::string& instance_id);
  // Refuses a second live entry of the same instance (AlreadyRunningError).
  base::Error Add(const std::string& instance_id, int64_t port, int64_t pid);
  // Drops the entries of the instance; with `pid` > 0 only that process's.
  base::Error Remove(const std::string& instance_id, int64_t pid = 0);

  std::string Dir;

 private:
  base::Error update(const std::function<base::Error(std::vector<Entry>&)>& change);
  std::string path_, lock_;
};

}  // namespace vok::proxy
