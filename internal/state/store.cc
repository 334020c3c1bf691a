#include <iostream>

#include "internal/state/codec.h"
#include "internal/state/state.h"
#include "platform/io/file.h"
#include "platform/io/own_file.h"
#include "platform/json/json.h"
#include "platform/sys/rfc3339.h"

namespace vok::state {

namespace {

// A regular file of at most 16 MiB, so that a link to a device or a huge
// file can neither hang a run nor exhaust its memory, and nobody else's: the
// endpoints and tokens cached in it decide where a command and its
// credentials go. A missing file is no error; any other failure names the
// path.
struct FileRead {
  std::string data;
  bool missing = false;
  base::Error err;
};

FileRead readStateFile(const std::string& path) {
  FileRead r;
  auto data = io::ReadOwnFile(path, io::kMaxFileBytes);
  if (data.ok()) {
    r.data = std::move(data).value();
  } else if (io::IsNotExist(data.error())) {
    r.missing = true;
  } else {
    const auto* fe = base::As<io::FileError>(data.error());
    r.err = base::WrapMsg(data.error(), "read state file " + path + ": " + (fe ? fe->Reason : base::Msg(data.error())));
  }
  return r;
}

// A file refused for what it is (not for lack of access) is worth a word.
bool isRefused(const base::Error& err) {
  const auto* fe = base::As<io::FileError>(err);
  return fe != nullptr && fe->Errno == 0;
}

// What the content of the file gives: the state, or the empty state after a
// warning through `st`.
State fromContent(const Store& st, const std::string& data) {
  auto parsed = json::Parse(data);
  if (!parsed.ok()) {
    st.WarnEmpty(st.File + " is corrupted");
    return {};
  }
  if (!parsed->is_object()) {
    st.WarnEmpty(st.File + " has wrong shape");
    return {};
  }
  auto decoded = Decode(*parsed);
  if (!decoded) {
    st.WarnEmpty(st.File + " is corrupted");
    return {};
  }
  return std::move(*decoded);
}

Instance& instanceEntry(State& s, const std::string& id) { return s.Instances[id]; }

Instance* findInstance(State& s, const std::string& id) {
  auto it = s.Instances.find(id);
  return it == s.Instances.end() ? nullptr : &it->second;
}

// Returned by a change that finds nothing to do, so that Update writes nothing.
base::Error nothingToDo() {
  static const base::Error e = base::New("nothing to change");
  return e;
}

}  // namespace

Store New(const std::string& dir) {
  Store s;
  s.Dir = dir;
  s.File = JoinPath(dir, "state.json");
  s.LockFile = JoinPath(dir, "state.lock");
  return s;
}

bool WarnOnce::First(const std::string& line) {
  std::lock_guard<std::mutex> l(mu_);
  return said_.insert(line).second;
}

void Store::WarnEmpty(const std::string& what) const {
  std::string line = "[warn] " + what + "; starting from empty state.\n";
  if (Said && !Said->First(line)) return;
  (Warn ? *Warn : std::cerr) << line;
}

State Store::Read() const {
  GuardDirForRead(Dir);
  FileRead r = readStateFile(File);
  if (r.err && isRefused(r.err)) WarnEmpty(base::Msg(r.err));
  if (r.missing || r.err) return {};
  return fromContent(*this, r.data);
}

base::Error Store::Save(const State& s) const {
  RETURN_IF_ERROR(EnsurePrivateDir(Dir));
  return WriteJSONAtomic(File, Encode(s), 0600);
}

base::Error Store::Update(const std::function<base::Error(State&)>& change) const {
  RETURN_IF_ERROR(EnsurePrivateDir(Dir));
  ASSIGN_OR_RETURN(FileLock lock, FileLock::Acquire(LockFile));

  State s;
  FileRead r = readStateFile(File);
  if (r.err) return r.err;
  if (!r.missing) s = fromContent(*this, r.data);
  RETURN_IF_ERROR(change(s));
  return Save(s);
}

base::Error Store::SetCurrentInstance(const std::string& id, const std::string& alias, const std::string& workspace_id,
                                      const std::string& region, const std::string& proxy_id) const {
  return Update([&](State& s) -> base::Error {
    s.CurrentInstanceID = id;
    Instance& in = instanceEntry(s, id);
    in.Alias = alias;
    in.WorkspaceID = workspace_id;
    in.Region = region;
    in.ProxyID = proxy_id;
    in.LastUsedAt = sys::FormatRFC3339(sys::Now());
    return nullptr;
  });
}

base::Error Store::RemoveInstance(const std::string& id) const {
  return Update([&](State& s) -> base::Error {
    s.Instances.erase(id);
    if (s.CurrentInstanceID == id) s.CurrentInstanceID.clear();
    return nullptr;
  });
}

base::Error Store::SaveGatewayToken(const std::string& id, const std::string& token, int64_t ttl_seconds) const {
  return Update([&](State& s) -> base::Error {
    auto expires = sys::Now() + std::chrono::seconds(ttl_seconds);
    instanceEntry(s, id).GatewayToken = Token{token, sys::FormatRFC3339(expires)};
    return nullptr;
  });
}

base::Error Store::SaveMCPToken(const std::string& id, const std::string& value, const std::string& expires_at) const {
  return Update([&](State& s) -> base::Error {
    instanceEntry(s, id).MCPToken = Token{value, expires_at};
    return nullptr;
  });
}

base::Error Store::SetDefaultVia(const std::string& id, const std::string& channel) const {
  return Update([&](State& s) -> base::Error {
    instanceEntry(s, id).DefaultVia = channel;
    return nullptr;
  });
}

base::Error Store::SaveMCPEndpoint(const std::string& id, const std::string& name, const std::string& endpoint,
                                   const std::string& port, const std::string& scheme) const {
  return Update([&](State& s) -> base::Error {
    instanceEntry(s, id).MCPEndpoints[name] = MCPEndpoint{endpoint, port, scheme};
    return nullptr;
  });
}

void Store::ClearMCPEndpoint(const std::string& id, const std::string& name) const {
  // A look without the lock first, so that clearing what is not there makes
  // no directory, lock file or state file; the change checks again under it.
  State seen = Read();
  const Instance* found = findInstance(seen, id);
  if (!found || found->MCPEndpoints.count(name) == 0) return;
  (void)Update([&](State& s) -> base::Error {
    Instance* in = findInstance(s, id);
    if (!in || in->MCPEndpoints.erase(name) == 0) return nothingToDo();
    return nullptr;
  });
}

std::string Store::CurrentInstanceID() const { return Read().CurrentInstanceID; }

std::optional<sys::TimePoint> UsableUntil(const std::optional<Token>& token) {
  if (!token || token->Value.empty()) return std::nullopt;
  if (token->ExpiresAt.empty()) return sys::TimePoint::max();
  auto expires = sys::ParseRFC3339(token->ExpiresAt);
  if (!expires) return std::nullopt;
  // Exactly kTokenMinRemainingSeconds left is still usable.
  return *expires - std::chrono::seconds(kTokenMinRemainingSeconds);
}

std::string UsableToken(const std::optional<Token>& token, sys::TimePoint now) {
  auto until = UsableUntil(token);
  return until && now <= *until ? token->Value : "";
}

std::string Store::CachedGatewayToken(const std::string& id) const {
  State s = Read();
  const Instance* in = findInstance(s, id);
  return in ? UsableToken(in->GatewayToken, sys::Now()) : "";
}

std::string Store::CachedMCPToken(const std::string& id) const {
  State s = Read();
  const Instance* in = findInstance(s, id);
  return in ? UsableToken(in->MCPToken, sys::Now()) : "";
}

std::string Store::DefaultVia(const std::string& id) const {
  State s = Read();
  const Instance* in = findInstance(s, id);
  return in ? in->DefaultVia : "";
}

std::optional<MCPEndpoint> Store::MCPEndpointFor(const std::string& id, const std::string& name) const {
  State s = Read();
  const Instance* in = findInstance(s, id);
  if (!in) return std::nullopt;
  auto it = in->MCPEndpoints.find(name);
  if (it == in->MCPEndpoints.end() || it->second.Endpoint.empty() || it->second.Port.empty()) {
    return std::nullopt;
  }
  return it->second;
}

}  // namespace vok::state
