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
  // When the process began, in clock ticks since boot (/proc/<pid>/stat),
  // as Add found it; 0 when not known (an entry of an older build).
  int64_t start_ticks = 0;
};

// "the proxy for %s (PID %d) did not exit after 5s", one such clause per
// proxy that outlived its stop, joined by "; "; the hint names every pid.
// Reported with its type and exit code 4, so it carries no exit code of its
// own (that would end the run without a word).
class StillRunningError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  StillRunningError(std::string id, int64_t pid) : Survivors{{std::move(id), 0, pid, ""}} {}
  explicit StillRunningError(std::vector<Entry> survivors) : Survivors(std::move(survivors)) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "ProxyStillRunning"; }
  std::string Hint() const override;
  std::vector<Entry> Survivors;  // instance id and pid of each
};

// "a proxy for %s is already running on port %d (PID %d)".
class AlreadyRunningError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  AlreadyRunningError(std::string id, int64_t port, int64_t pid) : InstanceID(std::move(id)), Port(port), PID(pid) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "ProxyAlreadyRunning"; }
  std::string Hint() const override;
  std::string InstanceID;
  int64_t Port, PID;
};

// Alive: signal 0 succeeds or is refused for lack of permission, and the
// process is no zombie. Ids out of the pid range are never signalled.
bool PIDAlive(int64_t pid);

// Whether `pid` is this program's serve process for the instance on `port`:
// its arguments after the executable are those of a background start:
// "nbk instance proxy start <id> --port <port> --__serve", each word in its
// place; it runs the same program file as this process (by device and
// inode), where that can be seen; and, given `start_ticks` (an entry's),
// it began then. A serve process keeps its memory from other processes of
// its user, its program file among it, so for them the start is what tells
// it from a later process given the same pid, which no program file could:
// without a start to compare it is not taken for the proxy. Checked before
// any signal and by every look at the registry, so that a pid the system
// gave to another process since is neither signalled nor listed.
bool IsServeProcess(int64_t pid, const std::string& instance_id, int64_t port, int64_t start_ticks = 0);

// When the process began, in clock ticks since boot; 0 when it cannot be read.
int64_t ProcessStartTicks(int64_t pid);

// How long Stop and StopAll wait for a signalled process, polled every 50 ms.
inline constexpr int kStopWaitMillis = 5000;
inline constexpr int kStopPollMillis = 50;

// A file name part: everything but A-Z, a-z, 0-9, "-" and "_" becomes "_".
std::string SafeFileName(const std::string& instance_id);

class Registry {
 public:
  explicit Registry(std::string dir);
  std::string LogsDir() const;
  std::string LogPath(const std::string& instance_id) const;

  // The entries whose proxy still runs, sorted by instance id; the others
  // (ended, or their pid now another process's) leave the file.
  base::Result<std::vector<Entry>> Live();
  base::Result<std::optional<Entry>> Find(const std::string& instance_id);
  // Refuses a second live entry of the same instance (AlreadyRunningError).
  base::Error Add(const std::string& instance_id, int64_t port, int64_t pid);
  // Drops the entries of the instance; with `pid` > 0 only that process's.
  base::Error Remove(const std::string& instance_id, int64_t pid = 0);
  // Terminates the instance's proxy and waits for it. False when none runs
  // (a recycled pid counts as none: its entry goes, nothing is signalled);
  // StillRunningError, with the entry kept, when it outlives the wait.
  base::Result<bool> Stop(const std::string& instance_id);
  // Terminates every live proxy and waits for each. Entries of proxies
  // still alive after the wait are kept, and they are named in the result.
  struct StopAllResult {
    int64_t stopped = 0;
    std::vector<Entry> still_running;
  };
  base::Result<StopAllResult> StopAll();

  std::string Dir;

 private:
  base::Error update(const std::function<base::Error(std::vector<Entry>&)>& change);
  std::string path_, lock_;
};

}  // namespace vok::proxy
