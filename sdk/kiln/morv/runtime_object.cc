#include "sdk/kiln/morv/runtime_object.h"

#include <fmt/format.h>

#include "platform/json/kind.h"

namespace morv {

namespace {

constexpr json::KindWords kKinds = {.null = "null",
                                    .boolean = "a boolean",
                                    .integer = "an integer beyond 64 bits",
                                    .number = "a number that is not an integer",
                                    .text = "a text",
                                    .array = "a list",
                                    .object = "a map"};

base::Error WrongKind(std::string_view key, const json::Value& v, std::string_view want) {
  return base::Errorf("internal error: NewRuntimeObject: \"{}\" holds {}, not {}", key, json::KindName(v, kKinds),
                      want);
}

// The entry under `key` when it holds a value.
const json::Value* Present(const json::Value& map, std::string_view key) {
  const json::Value* v = map.find(key);
  return v && !v->is_null() ? v : nullptr;
}

base::Error ReadBool(const json::Value& map, std::string_view key, std::optional<bool>& out) {
  const json::Value* v = Present(map, key);
  if (!v) return nullptr;
  if (!v->is_bool()) return WrongKind(key, *v, "a boolean");
  out = v->as_bool();
  return nullptr;
}

base::Error ReadInt(const json::Value& map, std::string_view key, std::optional<int64_t>& out) {
  const json::Value* v = Present(map, key);
  if (!v) return nullptr;
  std::optional<int64_t> n = v->is_integer() ? v->as_int64() : std::nullopt;
  if (!n) return WrongKind(key, *v, "a 64-bit integer");
  out = *n;
  return nullptr;
}

base::Error ReadText(const json::Value& map, std::string_view key, std::optional<std::string>& out) {
  const json::Value* v = Present(map, key);
  if (!v) return nullptr;
  if (!v->is_string()) return WrongKind(key, *v, "a text");
  out = v->text();
  return nullptr;
}

// Object options cannot be written in JSON; any value found in the map under
// their key is of the wrong kind.
base::Error RefuseInMap(const json::Value& map, std::string_view key, std::string_view want) {
  const json::Value* v = Present(map, key);
  return v ? WrongKind(key, *v, want) : nullptr;
}

}  // namespace

base::Result<RuntimeObject> NewRuntimeObject(const RuntimeOptions& options) {
  RuntimeObject r;
  const json::Value& m = options.map;
  if (!m.is_null() && !m.is_object()) {
    return base::Errorf("internal error: NewRuntimeObject: the options are {}, not a map", json::KindName(m, kKinds));
  }
  if (m.is_object()) {
    RETURN_IF_ERROR(ReadBool(m, "ignoreSSL", r.IgnoreSSL));
    RETURN_IF_ERROR(ReadInt(m, "readTimeout", r.ReadTimeout));
    RETURN_IF_ERROR(ReadInt(m, "connectTimeout", r.ConnectTimeout));
    RETURN_IF_ERROR(ReadInt(m, "idleTimeout", r.IdleTimeout));
    RETURN_IF_ERROR(ReadText(m, "localAddr", r.LocalAddr));
    RETURN_IF_ERROR(ReadText(m, "httpProxy", r.HttpProxy));
    RETURN_IF_ERROR(ReadText(m, "httpsProxy", r.HttpsProxy));
    RETURN_IF_ERROR(ReadText(m, "noProxy", r.NoProxy));
    RETURN_IF_ERROR(ReadInt(m, "maxIdleConns", r.MaxIdleConns));
    RETURN_IF_ERROR(ReadText(m, "key", r.Key));
    RETURN_IF_ERROR(ReadText(m, "cert", r.Cert));
    RETURN_IF_ERROR(ReadText(m, "ca", r.Ca));
    RETURN_IF_ERROR(ReadText(m, "socks5Proxy", r.Socks5Proxy));
    RETURN_IF_ERROR(ReadText(m, "socks5NetWork", r.Socks5NetWork));
    RETURN_IF_ERROR(RefuseInMap(m, "listener", "a progress listener"));
    RETURN_IF_ERROR(RefuseInMap(m, "tracker", "a reader tracker"));
    RETURN_IF_ERROR(RefuseInMap(m, "logger", "a logger"));
    RETURN_IF_ERROR(RefuseInMap(m, "retryOptions", "retry options"));
    RETURN_IF_ERROR(RefuseInMap(m, "httpClient", "an HTTP client"));
    RETURN_IF_ERROR(ReadInt(m, "webSocketPingInterval", r.WebSocketPingInterval));
    RETURN_IF_ERROR(ReadInt(m, "webSocketPongTimeout", r.WebSocketPongTimeout));
    RETURN_IF_ERROR(ReadBool(m, "webSocketEnableReconnect", r.WebSocketEnableReconnect));
    RETURN_IF_ERROR(ReadInt(m, "webSocketReconnectInterval", r.WebSocketReconnectInterval));
    RETURN_IF_ERROR(ReadInt(m, "webSocketMaxReconnectTimes", r.WebSocketMaxReconnectTimes));
    RETURN_IF_ERROR(ReadInt(m, "webSocketWriteTimeout", r.WebSocketWriteTimeout));
    RETURN_IF_ERROR(ReadInt(m, "webSocketHandshakeTimeout", r.WebSocketHandshakeTimeout));
    RETURN_IF_ERROR(ReadText(m, "websocketSubProtocol", r.WebsocketSubProtocol));
    // "webSocketHandler" in the map provides no handler: ignored.
  }
  r.Listener = options.listener;
  r.Tracker = options.tracker;
  r.Logger = options.logger;
  r.RetryOptions = options.retryOptions;
  r.HttpClient = options.httpClient;
  r.WebSocketHandler = options.webSocketHandler;
  return r;
}

}  // namespace morv
