// The notebook-instance context that outlives a run, kept in state.json and
// changed only under an exclusive flock on state.lock so that concurrent
// processes (several terminals, the background proxy) never lose changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "internal/state/files.h"
#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/sys/sys.h"

namespace vok::state {

struct Token {
  std::string Value;      // "value"
  std::string ExpiresAt;  // "expires_at": RFC 3339; empty never expires
};

struct MCPEndpoint {
  std::string Endpoint;  // "endpoint"
  std::string Port;      // "port", as text
  std::string Scheme;    // "scheme"
};

// Every key is left out of the file when its value is empty or absent.
struct Instance {
  std::string Alias;
  std::string WorkspaceID;
  std::string Region;
  std::string ProxyID;
  std::string LastUsedAt;
  std::string DefaultVia;
  std::optional<Token> GatewayToken;
  std::optional<Token> MCPToken;
  std::map<std::string, MCPEndpoint> MCPEndpoints;
};

struct State {
  std::string CurrentInstanceID;
  std::map<std::string, Instance> Instances;
};

// The file's JSON form: field order, maps sorted.
json::Value Encode(const State& s);

// A cached token is handed out only with at least this many seconds left.
inline constexpr int64_t kTokenMinRemainingSeconds = 300;

// The token rule: the value when it is usable at `now`, else "".
std::string UsableToken(const std::optional<Token>& token, sys::TimePoint now);
// The same rule as the last instant the token is usable: nullopt when it
// never is, TimePoint::max() when it does not expire.
std::optional<sys::TimePoint> UsableUntil(const std::optional<Token>& token);

// The warnings already given, for the stores of one run to share: a file
// that a command reads several times is warned of once. Safe to share
// between threads (the proxy reads the state from many).
class WarnOnce {
 public:
  // Whether `line` is new; it is remembered from now on.
  bool First(const std::string& line);

 private:
  std::mutex mu_;
  std::set<std::string> said_;
};

// A handle on the state files; making one touches nothing.
struct Store {
  std::string Dir;
  std::string File;
  std::string LockFile;
  // Read's warnings; standard error when null.
  std::ostream* Warn = nullptr;
  // When set, a warning given once is not given again.
  std::shared_ptr<WarnOnce> Said;

  // Writes "[warn] <what>; starting from empty state." once.
  void WarnEmpty(const std::string& what) const;

  // Never fails and takes no lock: a missing, unreadable or damaged file
  // gives the empty state (a damaged one with a warning).
  State Read() const;
  base::Error Save(const State& s) const;
  // The only way to change the file: read, change, save under the lock. An
  // error from `change` writes nothing. Only a missing file counts as the
  // empty state here; any other failure to read it fails the update rather
  // than overwrite a file that could not be seen.
  base::Error Update(const std::function<base::Error(State&)>& change) const;

  base::Error SetCurrentInstance(const std::string& id, const std::string& alias, const std::string& workspace_id,
                                 const std::string& region, const std::string& proxy_id) const;
  base::Error RemoveInstance(const std::string& id) const;
  base::Error SaveGatewayToken(const std::string& id, const std::string& token, int64_t ttl_seconds) const;
  base::Error SaveMCPToken(const std::string& id, const std::string& value, const std::string& expires_at) const;
  base::Error SetDefaultVia(const std::string& id, const std::string& channel) const;
  base::Error SaveMCPEndpoint(const std::string& id, const std::string& name, const std::string& endpoint,
                              const std::string& port, const std::string& scheme) const;
  // Best effort: creates no entry and reports nothing.
  void ClearMCPEndpoint(const std::string& id, const std::string& name) const;

  std::string CurrentInstanceID() const;
  std::string CachedGatewayToken(const std::string& id) const;
  std::string CachedMCPToken(const std::string& id) const;
  std::string DefaultVia(const std::string& id) const;
  std::optional<MCPEndpoint> MCPEndpointFor(const std::string& id, const std::string& name) const;
};

Store New(const std::string& dir);

}  // namespace vok::state
