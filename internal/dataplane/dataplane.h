// The client of the tool service inside a notebook instance: the channels'
// authorisation, the choice of a direct endpoint, and the JSON-RPC tool
// calls with their transfer ceiling.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/dataplane/read_stream.h"
#include "internal/errs/errs.h"
#include "internal/state/state.h"
#include "platform/base/error.h"
#include "platform/json/value.h"
#include "platform/net/http.h"

namespace vok::dataplane {

using HeaderMap = std::map<std::string, std::string>;

// ---- authorisation (auth.cc) ------------------------------------------------

inline constexpr int64_t kGatewayTokenSeconds = 3600;
inline constexpr const char* kForwardPort = "9806";
// A custom-service token is reused only with at least this many whole seconds left.
inline constexpr int64_t kMinAdminRemainingSeconds = 60;
inline constexpr const char* kGatewayHeader = "Vok-Cirrova-Com-Authorization";

class AuthProvider {
 public:
  virtual ~AuthProvider() = default;
  virtual base::Result<HeaderMap> Headers() = 0;
  // A fresh token after the server refused the current one.
  virtual base::Result<std::string> Refresh() = 0;
  // The headers when they are at hand without a call over the network (a
  // token held or cached), for a caller that must not wait; null otherwise.
  // Shared and never changed: the proxy asks for every request it forwards.
  virtual std::shared_ptr<const HeaderMap> HeadersAtHand() { return nullptr; }
};

// (instance id, lifetime in seconds) -> token.
using TokenFetcher = std::function<base::Result<std::string>(const std::string&, int64_t)>;

// The gateway token of one instance. A token this provider fetched itself
// serves it for as long as it is usable, whether or not it could be saved:
// a refreshed token must not give way to the rejected one still in
// state.json. Otherwise every call looks at state.json again, so processes
// sharing the file share the token: a stat when the kernel told of a change
// in the file's folder, and a read only when the file is another than the
// one last read. Safe for the proxy's many connections.
class GatewayAuth : public AuthProvider {
 public:
  GatewayAuth(std::string instance_id, state::Store store, TokenFetcher fetch)
      : InstanceID(std::move(instance_id)), Store(std::move(store)), Fetch(std::move(fetch)) {}
  base::Result<dataplane::HeaderMap> Headers() override;
  base::Result<std::string> Refresh() override;
  std::shared_ptr<const dataplane::HeaderMap> HeadersAtHand() override;

  std::string InstanceID;
  state::Store Store;  // its Warn takes the one warning of a failed save
  TokenFetcher Fetch;

 protected:
  // The whole state file; the tests count the reads here.
  virtual state::State readState() const { return Store.Read(); }

 private:
  // A token's headers, made once, and the last instant they may be sent.
  struct Usable {
    std::shared_ptr<const HeaderMap> headers;  // null: no usable token
    sys::TimePoint until = sys::TimePoint::min();
    std::shared_ptr<const HeaderMap> At(sys::TimePoint now) const { return now <= until ? headers : nullptr; }
  };
  static Usable usableOf(const std::optional<state::Token>& token);
  // What state.json held for the instance when it had this stamp.
  struct Saved {
    state::FileStamp stamp;
    Usable usable;
  };

  struct Look;  // one thread's
  Look& thisThreadsLook();
  static uint64_t nextId();

  base::Result<std::string> fetchAndSave();
  std::shared_ptr<const HeaderMap> savedHeaders(sys::TimePoint now);

  const uint64_t id_ = nextId();
  std::mutex mu_;
  Usable held_;                       // guarded by mu_
  std::atomic<bool> holding_{false};  // held_ was ever set
  std::atomic<bool> warned_{false};
  std::mutex saved_mu_;
  std::shared_ptr<const Saved> saved_;  // guarded by saved_mu_
};

// The bearer token of an instance's custom service, read or rotated through
// the admin endpoints behind the gateway.
class BearerAuth : public AuthProvider {
 public:
  base::Result<dataplane::HeaderMap> Headers() override;
  base::Result<std::string> Refresh() override;

  std::string InstanceID;
  state::Store Store;
  std::shared_ptr<GatewayAuth> Gateway;
  std::string AdminBase;              // the gateway URL with an empty path
  std::shared_ptr<net::Client> HTTP;  // null: a new 30 s client per admin call
  std::ostream* Warn = nullptr;

 private:
  base::Result<std::string> obtain();
  std::string token_;
};

class TokenUnavailableError : public base::ErrorBase, public errs::TypedError, public errs::CodedError {
 public:
  std::string Message() const override;
  std::string ErrorType() const override { return "TokenUnavailable"; }
  std::string ErrCode() const override { return "TokenUnavailable"; }
  int HTTPStatus() const override { return 0; }
};

// The region and the gateway proxy id become labels of the gateway's host
// name, so each must be one or more letters, digits and "-": anything else
// could point a request, and the gateway token it carries, at another host.
// Each must also be a label at all (at most 63 characters, a letter or digit
// at both ends), or the run would fail only at the connection, as if the
// gateway were down.
// The error is a usage error naming the refused value (`what` is "region"
// or "proxy id"). Checked before any authentication header is built, since
// building one may fetch a token.
base::Error CheckGatewayName(const char* what, const std::string& value);
base::Error CheckGatewayNames(const std::string& region, const std::string& proxy_id);

// The host name of the instance's gateway proxy; the names must have passed
// CheckGatewayNames.
std::string GatewayHost(const std::string& proxy_id, const std::string& region);
// The https URL of the instance's gateway proxy followed by `path` as given;
// refused unless CheckGatewayNames passes.
base::Result<std::string> GatewayURL(const std::string& proxy_id, const std::string& region, const std::string& path);

// Seconds to wait after a rate-limited rotation, from the answer's "message".
double rotateBackoff(const json::Value& answer);

// Sets every entry on the request, replacing earlier ones of the same name in any case.
void applyHeaders(net::Request& req, const dataplane::HeaderMap& headers);

// ---- endpoints (endpoint.cc) ------------------------------------------------

struct HostPort {
  std::string Host;
  std::string Port;
};

struct ForwardInfo {
  std::string ForwardPort;
  std::string Phase;
  std::optional<HostPort> Intranet;
  std::optional<HostPort> Internet;
};

struct EndpointResolution {
  std::string Status;  // ok, not_exposed, not_exposed_via, not_ready, malformed, unreachable
  std::string Host;
  std::string Port;
  std::string Phase;
  std::string Fault;  // malformed: what config::HostPortFault found
};

class EndpointError : public base::ErrorBase, public errs::TypedError, public errs::Hinter, public errs::CodedError {
 public:
  std::string Message() const override { return Msg; }
  std::string ErrorType() const override;
  std::string ErrCode() const override { return ErrorType(); }
  int HTTPStatus() const override { return 0; }
  std::string Hint() const override { return HintMsg; }
  std::vector<base::Error> Unwrap() const override;

  std::string Status, Via, Phase, Msg, HintMsg;
};

// A ready address is "malformed" when AddressFault finds a fault in it.
EndpointResolution ResolveEndpoint(const std::vector<ForwardInfo>& infos, const std::string& via);
// Why an address answered for the tool service cannot stand in a URL as it
// is (user information, a path, a query, a port that is no number from 1 to
// 65535, ...), as config::HostPortFault says it; "" when it can. The one
// check of every road that makes a URL of one, a cached address included:
// "evil@host" would send the token to another host than the one shown.
std::string AddressFault(const std::string& host, const std::string& port);

struct ProbeResult {
  std::string scheme;  // "" when nothing answered 200
  bool ready = false;
  base::Error error;  // an answer over the cap ends the probe
};
// `client` null: a new client per attempt with `timeout` and no certificate check.
ProbeResult Probe(const std::string& host, const std::string& port, std::chrono::milliseconds timeout,
                  const std::shared_ptr<net::Client>& client = nullptr);
// Which schemes the probe tries, in order: the public address never gets
// plain http, since the bearer token would cross the network in clear.
std::vector<std::string> probeSchemes(const std::string& via);
ProbeResult ProbeSchemes(const std::vector<std::string>& schemes, const std::string& host, const std::string& port,
                         std::chrono::milliseconds timeout, const std::shared_ptr<net::Client>& client = nullptr);

base::Error FailEndpoint(const std::string& via, bool gateway_fallback, const EndpointResolution& r);

std::string DirectURL(const std::string& scheme, const std::string& host, const std::string& port);

// ---- transport (transport.cc) -------------------------------------------------

// The connections of one client's calls, kept alive from one call to the
// next: a call to the same scheme, host and port goes over the connection
// the last one left, through the proxy the environment names for that host,
// so one command pays for one tunnel and one TLS handshake per server. Each
// call brings its own overall time-out. One caller at a time.
class Connections {
 public:
  base::Result<net::Response> Send(const net::Request& req, std::chrono::milliseconds timeout);

 private:
  net::Client client_;
  // The transport of each "scheme://host[:port]": part of the pool's key.
  std::map<std::string, std::shared_ptr<const net::Transport>> roads_;
};

// Sends one request on its own, unlike Connections::Send: through `client`,
// or, when null, a client made for this request alone with `timeout`, which
// the answer's body keeps alive and nothing reuses; over the proxy the
// environment names for the request's host (never for loopback).
base::Result<net::Response> sendOneShot(const std::shared_ptr<net::Client>& client, const net::Request& req,
                                        std::chrono::milliseconds timeout, bool verify_tls = true);

// The most of an answer that is read whole into memory: the largest file
// the ceiling lets through, in its envelope. Only downloads stream past it.
inline constexpr size_t kAnswerCap = size_t{16} << 20;

// Reads an answer whole and closes it. Past kAnswerCap, whatever the peer
// said of the length, the error is "<source> returned an answer larger than
// 16 MiB" (answerTooLarge tells it from a failed read).
base::Result<std::string> readAnswer(io::ReadCloser& body, std::string_view source);
bool answerTooLarge(const base::Error& err);

// ---- tool calls (client.cc) -------------------------------------------------

inline constexpr int64_t kTransferLimit = 10485760;

class UnreachableError : public base::ErrorBase, public errs::TypedError, public errs::Hinter, public errs::CodedError {
 public:
  UnreachableError(std::string id, std::string reason, std::string hint)
      : InstanceID(std::move(id)), Reason(std::move(reason)), HintText(std::move(hint)) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "VokmcpUnreachable"; }
  std::string ErrCode() const override { return "VokmcpUnreachable"; }
  int HTTPStatus() const override { return 0; }
  std::string Hint() const override { return HintText; }
  std::string InstanceID, Reason, HintText;
};

class ToolError : public base::ErrorBase, public errs::TypedError, public errs::CodedError {
 public:
  explicit ToolError(std::string msg, std::optional<std::string> output = std::nullopt)
      : Msg(std::move(msg)), Output(std::move(output)) {}
  std::string Message() const override { return Msg; }
  std::string ErrorType() const override { return "VokmcpError"; }
  std::string ErrCode() const override { return "VokmcpError"; }
  int HTTPStatus() const override { return 0; }
  std::string Msg;
  // The output of the shell envelope that came with the failure, which the
  // command ran to write before it failed; none when no envelope came.
  std::optional<std::string> Output;
};

class GatewayRejectedError : public base::ErrorBase, public errs::Hinter, public errs::CodedError {
 public:
  explicit GatewayRejectedError(std::string id) : InstanceID(std::move(id)) {}
  std::string Message() const override { return "gateway token rejected after refresh"; }
  std::string Hint() const override;
  std::string ErrCode() const override { return "Unauthorized"; }
  int HTTPStatus() const override { return 401; }
  std::string InstanceID;
};

class FileNotFoundError : public base::ErrorBase, public errs::CodedError {
 public:
  FileNotFoundError(std::string path, std::string detail) : Path(std::move(path)), Detail(std::move(detail)) {}
  std::string Message() const override;
  std::string ErrCode() const override { return "ResourceNotFound"; }
  int HTTPStatus() const override { return 404; }
  std::string Path, Detail;
};

class Client {
 public:
  std::string BaseURL;
  std::shared_ptr<AuthProvider> Auth;
  std::string InstanceID;
  bool EnforceTransferLimit = false;
  std::string Via;
  std::optional<state::Store> Store;
  // Null: the calls share this client's own kept-alive connections, each
  // exchange with a 120 s overall time-out (or the call's own).
  std::shared_ptr<net::Client> HTTP;

  base::Result<json::Value> CallTool(const std::string& name, json::Value arguments);
  // `timeout_seconds` > 0 is sent as the tool's time-out; the exchange's own
  // limit grows with it beyond the default 120 s.
  base::Result<json::Value> ExecShell(const std::string& cmd, const std::string& cwd, int64_t timeout_seconds);
  base::Result<std::string> FileRead(const std::string& path);
  // Streams the file into `sink` as the answer arrives; the bytes written.
  // On an error the sink holds nothing that counts. On the gateway the
  // stream stops past the ceiling.
  base::Result<int64_t> FileReadTo(const std::string& path, ByteSink& sink);
  base::Error FileWrite(const std::string& path, std::string_view data);
  // Fills up to `n` bytes at `dst` and gives how many it filled: fewer when
  // the source ended early.
  using Filler = std::function<base::Result<size_t>(char* dst, size_t n)>;
  // FileWrite of the `size` bytes that `fill` puts straight into the place
  // in the request body where they are encoded; gives the bytes sent.
  base::Result<int64_t> FileWriteFrom(const std::string& path, size_t size, const Filler& fill);
  std::optional<int64_t> RemoteFileSize(const std::string& path);

 private:
  struct Call {
    std::string name;
    std::string text;               // the body, unless `built` holds it
    std::unique_ptr<char[]> built;  // a body built in place, `built_size` long
    size_t built_size = 0;
    int64_t file_size = -1;  // the file content the request carries, -1: none
    std::chrono::milliseconds timeout{0};
    std::string_view body() const { return built ? std::string_view(built.get(), built_size) : text; }
  };
  // Sends the call (refreshing the authorisation once after a 401); a 2xx
  // answer comes back with its body still to read, any other is its error.
  base::Result<net::Response> open(const Call& call);
  base::Result<json::Value> exchange(const Call& call);
  base::Result<net::Response> post(const Call& call, const HeaderMap& auth);
  base::Error classifyNetErr(const base::Error& err);
  std::string body(const std::string& name, const json::Value& arguments);
  int64_t request_id_ = 0;
  std::unique_ptr<Connections> connections_;  // made at the first call when HTTP is null
};

// The first "text" of the result's text items; nullopt when none.
std::optional<std::string> ExtractText(const json::Value& result);
std::optional<json::Value> ShellEnvelope(const json::Value& result);
std::string ShellOutput(const json::Value& result);
std::optional<int> ShellExitCode(const json::Value& result);
std::string SessionID(const json::Value& result);

std::string FormatSize(int64_t bytes);
std::string TooLargeMessage(int64_t size);
std::string ServerRefusedSizeMessage(int64_t size);

// The truncated integer of a JSON number, nullopt when it is out of range.
std::optional<int64_t> truncatedInt(const json::Value& number);

}  // namespace vok::dataplane
