#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include <re2/re2.h>

#include "internal/dataplane/dataplane.h"
#include "internal/state/files.h"
#include "platform/io/io.h"
#include "platform/json/json.h"
#include "platform/net/server/server.h"
#include "platform/sys/rfc3339.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"

namespace vok::dataplane {

namespace {

constexpr std::chrono::seconds kAdminTimeout{30};
constexpr double kDefaultBackoff = 2.0;
constexpr double kMaxBackoff = 5.0;

// The gateway's host for an instance; only the proxy id, the forward port
// and the region vary.
constexpr const char* kGatewayDomain = "nbk-gateway.zentacloudapi.com";

// How long ago state.json must have been changed for its stamp to stand for
// its content. Within a clock tick (or a second, on a file system that keeps
// seconds only) two more saves may leave the same times and size, and the
// second may get the inode the first freed; later saves cannot.
constexpr std::chrono::seconds kStampSettled{2};
// How long a thread that could not watch state.json's folder stats it on
// every ask before it tries again.
constexpr std::chrono::seconds kWatchRetry{1};

struct AdminToken {
  bool active = false;
  std::string token;
  int64_t remaining = 0;
  std::string expires_at;
};

net::Request adminRequest(const std::string& method, const std::string& url, const dataplane::HeaderMap& auth) {
  net::Request req;
  req.method = method;
  base::Result<net::Url> u = net::ParseUrl(url);
  if (u.ok()) {
    req.scheme = u->scheme;
    req.host = u->port.empty() ? u->host : u->host + ":" + u->port;
    req.target = u->target;
  }
  applyHeaders(req, auth);
  req.headers.emplace_back("Content-Type", "application/json");
  return req;
}

constexpr const char* kAdminSource = "the custom-service admin endpoint";

// The whole answer as a JSON object; nullopt when it is not one or could
// not be read. Only an answer over the cap is an error.
base::Result<std::optional<json::Value>> readObject(net::Response& resp) {
  std::optional<json::Value> out;
  if (resp.body) {
    base::Result<std::string> text = readAnswer(*resp.body, kAdminSource);
    if (!text.ok() && answerTooLarge(text.error())) return text.error();
    if (text.ok()) {
      base::Result<json::Value> v = json::Parse(*text);
      if (v.ok() && v->is_object()) out = std::move(*v);
    }
  }
  return out;
}

base::Result<std::optional<AdminToken>> adminTokenGet(const BearerAuth& auth, const dataplane::HeaderMap& gateway) {
  net::Request req = adminRequest("GET", auth.AdminBase + "/v1/admin/auth/token", gateway);
  base::Result<net::Response> resp = sendOneShot(auth.HTTP, req, kAdminTimeout);
  if (!resp.ok()) return std::nullopt;
  ASSIGN_OR_RETURN(std::optional<json::Value> answer, readObject(*resp));
  if (resp->status != 200 || !answer) return std::nullopt;
  const json::Value* success = answer->find("success");
  if (success == nullptr || !success->is_bool() || !success->as_bool()) return std::nullopt;
  const json::Value* data = answer->find("data");
  if (data == nullptr || !data->is_object()) return std::nullopt;
  AdminToken out;
  if (const json::Value* v = data->find("active"); v && v->is_bool()) out.active = v->as_bool();
  if (const json::Value* v = data->find("token"); v && v->is_string()) out.token = v->text();
  if (const json::Value* v = data->find("remaining_seconds"); v && v->is_number()) {
    out.remaining = truncatedInt(*v).value_or(0);
  }
  if (const json::Value* v = data->find("expires_at"); v && v->is_string()) out.expires_at = v->text();
  return out;
}

base::Result<std::optional<AdminToken>> adminTokenRotate(const BearerAuth& auth, const dataplane::HeaderMap& gateway) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    net::Request req = adminRequest("POST", auth.AdminBase + "/v1/admin/auth/token/rotate", gateway);
    req.body = std::make_shared<io::StringReader>("{}");
    base::Result<net::Response> resp = sendOneShot(auth.HTTP, req, kAdminTimeout);
    if (!resp.ok()) return std::nullopt;
    ASSIGN_OR_RETURN(std::optional<json::Value> read, readObject(*resp));
    json::Value answer = std::move(read).value_or(json::Value::MakeObject());
    if (resp->status == 200) {
      const json::Value* data = answer.find("data");
      if (data == nullptr || !data->is_object()) return std::nullopt;
      const json::Value* token = data->find("token");
      if (token == nullptr || !token->is_string() || token->text().empty()) return std::nullopt;
      AdminToken out;
      out.token = token->text();
      if (const json::Value* v = data->find("expires_at"); v && v->is_string()) out.expires_at = v->text();
      return out;
    }
    if (resp->status != 429 || attempt > 0) return std::nullopt;
    sys::Sleep(std::chrono::milliseconds(static_cast<int64_t>(rotateBackoff(answer) * 1000)));
  }
  return std::nullopt;
}

}  // namespace

std::string TokenUnavailableError::Message() const {
  return "could not obtain a custom-service token (rotation may be rate-limited); please retry shortly";
}

base::Error CheckGatewayName(const char* what, const std::string& value) {
  std::string fault = text::HostLabelFault(value);
  if (fault.empty()) return nullptr;
  return errs::Usagef("invalid {} {}: {}", what, text::Quote(value), fault);
}

base::Error CheckGatewayNames(const std::string& region, const std::string& proxy_id) {
  RETURN_IF_ERROR(CheckGatewayName("region", region));
  return CheckGatewayName("proxy id", proxy_id);
}

std::string GatewayHost(const std::string& proxy_id, const std::string& region) {
  return proxy_id + "-" + kForwardPort + "." + region + "." + kGatewayDomain;
}

base::Result<std::string> GatewayURL(const std::string& proxy_id, const std::string& region, const std::string& path) {
  RETURN_IF_ERROR(CheckGatewayNames(region, proxy_id));
  return "https://" + GatewayHost(proxy_id, region) + path;
}

double rotateBackoff(const json::Value& answer) {
  static const RE2* pattern = new RE2(R"(([\d.]+)\s*s)");
  const json::Value* message = answer.is_object() ? answer.find("message") : nullptr;
  if (message == nullptr || !message->is_string()) return kDefaultBackoff;
  std::string digits;
  if (!RE2::PartialMatch(message->text(), *pattern, &digits)) return kDefaultBackoff;
  // Strict: the whole capture is one decimal number ("1.2.3" is not).
  static const RE2* number = new RE2(R"(\d+(\.\d*)?|\.\d+)");
  if (!RE2::FullMatch(digits, *number)) return kDefaultBackoff;
  double seconds = std::strtod(digits.c_str(), nullptr);
  if (!std::isfinite(seconds)) return kDefaultBackoff;
  return seconds > kMaxBackoff ? kMaxBackoff : seconds;
}

void applyHeaders(net::Request& req, const dataplane::HeaderMap& headers) {
  for (const auto& [name, value] : headers) {
    std::erase_if(req.headers, [&](const auto& h) { return text::EqualFold(h.first, name); });
    req.headers.emplace_back(name, value);
  }
}

// ---- GatewayAuth

base::Result<HeaderMap> GatewayAuth::Headers() {
  if (auto held = HeadersAtHand()) return *held;
  ASSIGN_OR_RETURN(std::string token, fetchAndSave());
  return dataplane::HeaderMap{{kGatewayHeader, token}};
}

base::Result<std::string> GatewayAuth::Refresh() { return fetchAndSave(); }

GatewayAuth::Usable GatewayAuth::usableOf(const std::optional<state::Token>& token) {
  Usable out;
  std::optional<sys::TimePoint> until = state::UsableUntil(token);
  if (!until) return out;
  out.headers = std::make_shared<const HeaderMap>(HeaderMap{{kGatewayHeader, token->Value}});
  out.until = *until;
  return out;
}

std::shared_ptr<const HeaderMap> GatewayAuth::HeadersAtHand() {
  const sys::TimePoint now = sys::Now();
  if (holding_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto held = held_.At(now)) return held;
  }
  return savedHeaders(now);
}

// What one thread last learned of state.json for one provider. Each thread
// has a watch of its own on the file's folder: asking the kernel whether
// anything there changed costs far less than the stat of a path, and no
// count of it is shared between the cores that loops run on. On a server's
// loop, the loop watches the watch, and it is read only once the loop has
// told of an event in it.
struct GatewayAuth::Look {
  uint64_t owner = 0;
  std::unique_ptr<state::FolderWatch> watch;
  std::unique_ptr<net::server::ReadyNotice> told;  // ends before the watch
  std::shared_ptr<const Saved> known;              // settled, as of the last stat
  sys::TimePoint retry = sys::TimePoint::min();
};

GatewayAuth::Look& GatewayAuth::thisThreadsLook() {
  thread_local Look mine;
  if (mine.owner != id_) {
    mine.told.reset();
    mine = Look{id_};
  }
  return mine;
}

uint64_t GatewayAuth::nextId() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// The proxy asks for every request it forwards, so the file is stat-ed only
// when its folder told of a change (or no watch could be had), and parsed
// again only when a save (a rename, by this process or another) replaced
// it. The stat and the parse are made outside the lock: the loops must not
// wait on one another's system calls.
std::shared_ptr<const HeaderMap> GatewayAuth::savedHeaders(sys::TimePoint now) {
  Look& look = thisThreadsLook();
  bool changed = true;
  if (look.watch) {
    changed = (!look.told || look.told->Came()) && look.watch->Changed();
    if (look.watch->Broken()) {
      look.told.reset();
      look.watch.reset();
    }
  }
  if (!changed && look.known) return look.known->usable.At(now);
  look.known = nullptr;
  // Watched before the stat: a save after the stat is an event next time.
  if (!look.watch && now >= look.retry) {
    look.watch = state::FolderWatch::Open(state::DirOf(Store.File));
    if (look.watch) look.told = net::server::ReadyNotice::OnThisLoop(look.watch->Fd());
    if (!look.watch) look.retry = now + kWatchRetry;
  }
  std::optional<state::FileStamp> stamp = state::StampOf(Store.File);
  if (stamp) {
    std::lock_guard<std::mutex> lock(saved_mu_);
    if (saved_ && saved_->stamp == *stamp) {
      look.known = saved_;
      return saved_->usable.At(now);
    }
  }
  // Read after the stat: a save in between shows as a new stamp next time.
  state::State s = readState();
  auto it = s.Instances.find(InstanceID);
  Usable usable = usableOf(it != s.Instances.end() ? it->second.GatewayToken : std::nullopt);
  std::shared_ptr<const HeaderMap> out = usable.At(now);
  std::shared_ptr<const Saved> saved;
  if (stamp && now - stamp->modified >= kStampSettled) saved = std::make_shared<const Saved>(Saved{*stamp, usable});
  look.known = saved;
  std::lock_guard<std::mutex> lock(saved_mu_);
  saved_ = std::move(saved);
  return out;
}

base::Result<std::string> GatewayAuth::fetchAndSave() {
  ASSIGN_OR_RETURN(std::string token, Fetch(InstanceID, kGatewayTokenSeconds));
  if (token.empty()) return base::Errorf("control plane returned an empty gateway token for {}", InstanceID);
  {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = usableOf(state::Token{token, sys::FormatRFC3339(sys::Now() + std::chrono::seconds(kGatewayTokenSeconds))});
  }
  holding_.store(true, std::memory_order_release);
  // A token that could not be cached still serves this run, from memory.
  if (base::Error saved = Store.SaveGatewayToken(InstanceID, token, kGatewayTokenSeconds)) {
    if (!warned_.exchange(true)) {
      (Store.Warn != nullptr ? *Store.Warn : std::cerr)
          << "[warn] could not save the gateway token of " << InstanceID << ": " << base::Msg(saved) << "\n";
    }
  }
  return token;
}

// ---- BearerAuth

base::Result<HeaderMap> BearerAuth::Headers() {
  if (token_.empty()) token_ = Store.CachedMCPToken(InstanceID);
  if (token_.empty()) {
    ASSIGN_OR_RETURN(token_, obtain());
  }
  return dataplane::HeaderMap{{"Authorization", "Bearer " + token_}};
}

base::Result<std::string> BearerAuth::Refresh() {
  ASSIGN_OR_RETURN(token_, obtain());
  return token_;
}

base::Result<std::string> BearerAuth::obtain() {
  ASSIGN_OR_RETURN(dataplane::HeaderMap gateway, Gateway->Headers());
  ASSIGN_OR_RETURN(std::optional<AdminToken> current, adminTokenGet(*this, gateway));
  if (current && current->active && !current->token.empty() && current->remaining >= kMinAdminRemainingSeconds) {
    // A token that could not be cached still serves this run.
    (void)Store.SaveMCPToken(InstanceID, current->token, current->expires_at);
    return current->token;
  }
  ASSIGN_OR_RETURN(std::optional<AdminToken> rotated, adminTokenRotate(*this, gateway));
  if (!rotated) return base::Error(std::make_shared<TokenUnavailableError>());
  if (Warn != nullptr) {
    *Warn << "[warn] rotated the instance MCP custom-service token; any previously issued token is now "
             "invalid.\n";
  }
  (void)Store.SaveMCPToken(InstanceID, rotated->token, rotated->expires_at);  // as above
  return rotated->token;
}

}  // namespace vok::dataplane
