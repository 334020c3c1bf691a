#include "internal/proxy/registry.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "internal/state/files.h"
#include "platform/io/file.h"
#include "platform/io/own_file.h"
#include "platform/json/json.h"
#include "platform/json/value.h"
#include "platform/sys/rfc3339.h"
#include "platform/sys/sys.h"

namespace vok::proxy {
namespace {

constexpr size_t kRegistryCap = 4u << 20;

int64_t maxPid() {
  std::ifstream f("/proc/sys/kernel/pid_max");
  int64_t v = 0;
  if (f >> v && v > 0) return v;
  return 4194304;  // the kernel's own upper bound
}

// The fields of /proc/<pid>/stat after the command name, from the state on
// (the name may hold blanks and parentheses, so it ends at the last ")").
std::vector<std::string> procStatFields(int64_t pid) {
  std::ifstream f(fmt::format("/proc/{}/stat", pid));
  std::stringstream ss;
  ss << f.rdbuf();
  std::string s = ss.str();
  size_t close = s.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream rest(s.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

char procState(int64_t pid) {
  std::vector<std::string> fields = procStatFields(pid);
  return fields.empty() || fields[0].size() != 1 ? '?' : fields[0][0];
}

// The entries of the file. A missing or unreadable file, or one whose
// content is not a registry, holds none (the next write replaces it); a file
// refused for what it is (a FIFO would hang every command, another user's
// file could name any process) is an error naming the path.
base::Result<std::vector<Entry>> readEntries(const std::string& path) {
  auto text = io::ReadOwnFile(path, kRegistryCap);
  if (!text.ok()) {
    const auto* fe = base::As<io::FileError>(text.error());
    if (fe != nullptr && fe->Errno == 0) return base::Errorf("read proxy registry {}: {}", path, fe->Reason);
    return std::vector<Entry>{};
  }
  auto v = json::Parse(*text);
  if (!v.ok() || !v->is_object()) return std::vector<Entry>{};
  const json::Value* list = v->find("proxies");
  if (!list || !list->is_array()) return std::vector<Entry>{};
  std::vector<Entry> out;
  for (const auto& item : list->items()) {
    // Any malformed entry makes the whole file count as empty.
    if (!item.is_object()) return std::vector<Entry>{};
    const auto *id = item.find("instance_id"), *port = item.find("port"), *pid = item.find("pid"),
               *at = item.find("started_at");
    if (!id || !id->is_string() || !port || !port->is_integer() || !pid || !pid->is_integer()) {
      return std::vector<Entry>{};
    }
    auto p = port->as_int64();
    auto q = pid->as_int64();
    if (!p || !q) return std::vector<Entry>{};
    const json::Value* ticks = item.find("start_ticks");
    std::optional<int64_t> t = ticks && ticks->is_integer() ? ticks->as_int64() : std::nullopt;
    out.push_back({id->text(), *p, *q, at && at->is_string() ? at->text() : "", t.value_or(0)});
  }
  return out;
}

json::Value toJson(const std::vector<Entry>& entries) {
  auto list = json::Value::MakeArray();
  for (const auto& e : entries) {
    auto o = json::Value::MakeObject();
    o.set("instance_id", e.instance_id);
    o.set("port", static_cast<long long>(e.port));
    o.set("pid", static_cast<long long>(e.pid));
    o.set("started_at", e.started_at);
    if (e.start_ticks > 0) o.set("start_ticks", static_cast<long long>(e.start_ticks));
    list.items().push_back(std::move(o));
  }
  auto root = json::Value::MakeObject();
  root.set("proxies", std::move(list));
  return root;
}

}  // namespace

std::string StillRunningError::Message() const {
  std::string out;
  for (const auto& e : Survivors) {
    if (!out.empty()) out += "; ";
    out += fmt::format("the proxy for {} (PID {}) did not exit after 5s", e.instance_id, e.pid);
  }
  return out;
}
std::string StillRunningError::Hint() const {
  std::string pids;
  for (const auto& e : Survivors) pids += fmt::format(" {}", e.pid);
  return "Terminate it manually: kill -9" + pids;
}

std::string AlreadyRunningError::Message() const {
  return fmt::format("a proxy for {} is already running on port {} (PID {})", InstanceID, Port, PID);
}
std::string AlreadyRunningError::Hint() const {
  return fmt::format("Stop it with 'vok nbk instance proxy stop {}', or start on a different --port.", InstanceID);
}

namespace {

// The file a path names (links followed), as device and inode; with
// *denied set when the system refused to say.
std::optional<std::pair<dev_t, ino_t>> fileIdentity(const std::string& path, bool* denied = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (denied) *denied = errno == EACCES || errno == EPERM;
    return std::nullopt;
  }
  return std::make_pair(st.st_dev, st.st_ino);
}

}  // namespace

int64_t ProcessStartTicks(int64_t pid) {
  if (pid <= 0 || pid > maxPid()) return 0;
  std::vector<std::string> fields = procStatFields(pid);
  // The 22nd field of the file, the 20th from the state on.
  constexpr size_t kStartTime = 19;
  if (fields.size() <= kStartTime) return 0;
  int64_t ticks = 0;
  const std::string& f = fields[kStartTime];
  auto [end, ec] = std::from_chars(f.data(), f.data() + f.size(), ticks);
  return ec == std::errc() && end == f.data() + f.size() && ticks > 0 ? ticks : 0;
}

bool IsServeProcess(int64_t pid, const std::string& id, int64_t port, int64_t start_ticks) {
  if (pid <= 0 || pid > maxPid()) return false;
  // The same program file as this one, whatever path either was started
  // by: any other program may carry the same words in its arguments. A
  // serve process is not dumpable, and to another process of its user its
  // program file is then no longer shown: its start must say it instead.
  bool denied = false;
  auto exe = fileIdentity(fmt::format("/proc/{}/exe", pid), &denied);
  auto self = fileIdentity("/proc/self/exe");
  if (!self) return false;
  if (exe ? *exe != *self : !denied) return false;
  if (start_ticks > 0 ? ProcessStartTicks(pid) != start_ticks : !exe) return false;
  std::ifstream f(fmt::format("/proc/{}/cmdline", pid), std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    words.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Each word at the place a background start puts it; argv[0] is left
  // out, as the program may have been started through a link.
  const std::vector<std::string> want = {"nbk",    "instance",           "proxy",    "start", id,
                                         "--port", std::to_string(port), "--__serve"};
  if (words.size() < want.size() + 1) return false;
  return std::equal(want.begin(), want.end(), words.begin() + 1);
}

bool PIDAlive(int64_t pid) {
  // A pid outside the range would reach kill as -1 or a group: never send it.
  if (pid <= 0 || pid > maxPid()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  char st = procState(pid);
  return st != 'Z' && st != 'X';
}

std::string SafeFileName(const std::string& id) {
  std::string out = id;
  for (auto& c : out) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) c = '_';
  }
  return out;
}

namespace {

// An entry whose proxy still runs: a live process that is this registry's
// proxy. A pid the system has given to another process since is stale.
bool isRunning(const Entry& e) {
  return PIDAlive(e.pid) && IsServeProcess(e.pid, e.instance_id, e.port, e.start_ticks);
}

}  // namespace

Registry::Registry(std::string dir)
    : Dir(std::move(dir)), path_(state::JoinPath(Dir, "proxy.json")), lock_(state::JoinPath(Dir, "proxy.json.lock")) {}

std::string Registry::LogsDir() const { return state::JoinPath(Dir, "logs"); }
std::string Registry::LogPath(const std::string& id) const {
  return state::JoinPath(LogsDir(), "proxy-" + SafeFileName(id) + ".log");
}

base::Error Registry::update(const std::function<base::Error(std::vector<Entry>&)>& change) {
  auto ensure = [&]() -> base::Error {
    if (auto e = state::EnsurePrivateDir(Dir)) return e;
    return state::EnsureDir(LogsDir());
  };
  if (auto e = ensure()) return e;
  auto lock = state::FileLock::Acquire(lock_);
  if (!lock.ok()) return lock.error();
  ASSIGN_OR_RETURN(std::vector<Entry> entries, readEntries(path_));
  base::Error refused = change(entries);
  if (auto e = ensure()) return e;
  if (auto e = state::WriteJSONAtomic(path_, toJson(entries), 0600)) return e;
  return refused;
}

base::Result<std::vector<Entry>> Registry::Live() {
  std::vector<Entry> kept;
  auto err = update([&](std::vector<Entry>& entries) {
    std::erase_if(entries, [](const Entry& e) { return !isRunning(e); });
    kept = entries;
    return base::Error();
  });
  if (err) return err;
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Entry& a, const Entry& b) { return a.instance_id < b.instance_id; });
  return kept;
}

base::Result<std::optional<Entry>> Registry::Find(const std::string& id) {
  auto live = Live();
  if (!live.ok()) return live.error();
  for (const auto& e : *live)
    if (e.instance_id == id) return std::optional<Entry>(e);
  return std::optional<Entry>();
}

base::Error Registry::Add(const std::string& id, int64_t port, int64_t pid) {
  return update([&](std::vector<Entry>& entries) {
    std::erase_if(entries, [](const Entry& e) { return !isRunning(e); });
    for (const auto& e : entries)
      if (e.instance_id == id) return base::Error(std::make_shared<AlreadyRunningError>(id, e.port, e.pid));
    entries.push_back({id, port, pid, sys::FormatRFC3339(sys::Now()), ProcessStartTicks(pid)});
    return base::Error();
  });
}

base::Error Registry::Remove(const std::string& id, int64_t pid) {
  return update([&](std::vector<Entry>& entries) {
    std::erase_if(entries, [&](const Entry& e) { return e.instance_id == id && (pid <= 0 || e.pid == pid); });
    return base::Error();
  });
}

namespace {

// Polls until the process is gone or the wait is over; whether it is gone.
// The wait counts polls rather than reading a clock, so that a test's sleep
// seam makes it instant.
bool waitGone(int64_t pid) {
  for (int waited = 0;; waited += kStopPollMillis) {
    if (!PIDAlive(pid)) return true;
    if (waited >= kStopWaitMillis) return false;
    sys::Sleep(std::chrono::milliseconds(kStopPollMillis));
  }
}

}  // namespace

base::Result<bool> Registry::Stop(const std::string& id) {
  ASSIGN_OR_RETURN(std::optional<Entry> found, Find(id));
  if (!found) return false;
  if (!IsServeProcess(found->pid, id, found->port, found->start_ticks)) {
    // The pid now belongs to another process: leave it alone.
    RETURN_IF_ERROR(Remove(id, found->pid));
    return false;
  }
  (void)::kill(static_cast<pid_t>(found->pid), SIGTERM);  // one that is already gone is found by the wait
  if (!waitGone(found->pid)) return base::Error(std::make_shared<StillRunningError>(id, found->pid));
  RETURN_IF_ERROR(Remove(id, found->pid));
  return true;
}

base::Result<Registry::StopAllResult> Registry::StopAll() {
  std::vector<Entry> signalled;
  RETURN_IF_ERROR(update([&](std::vector<Entry>& entries) {
    std::erase_if(entries, [&](const Entry& e) {
      if (!isRunning(e)) return true;
      (void)::kill(static_cast<pid_t>(e.pid), SIGTERM);  // checked by the wait below
      signalled.push_back(e);
      return false;
    });
    return base::Error();
  }));
  StopAllResult result;
  for (const Entry& e : signalled) {
    if (waitGone(e.pid)) {
      ++result.stopped;
    } else {
      result.still_running.push_back(e);
    }
  }
  RETURN_IF_ERROR(update([](std::vector<Entry>& entries) {
    std::erase_if(entries, [](const Entry& e) { return !PIDAlive(e.pid); });
    return base::Error();
  }));
  return result;
}

}  // namespace vok::proxy
