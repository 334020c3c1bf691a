/*
 * Turns the caller's RuntimeOptions into a typed RuntimeObject and stops at the first option of
 * the wrong kind. The small readers share one pattern: `present` filters out missing and null
 * entries, a kind check follows, and the output field is written only once that check has passed.
 * NewRuntimeObject runs them over the map in a fixed sequence, then takes the object options from
 * their own slots. A failure returns before that last step, so the caller gets either a complete
 * object or an error, never a half-filled one.
 */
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

// `want` carries its own article because it goes into the message unchanged: a text under
// "readTimeout" ends as "readTimeout" holds a text, not a 64-bit integer.
base::Error wrongKind(std::string_view key, const json::Value& v, std::string_view want) {
  return base::Errorf("internal error: NewRuntimeObject: \"{}\" holds {}, not {}", key, json::KindName(v, kKinds),
                      want);
}

// The entry under `key` when it holds a value.
const json::Value* present(const json::Value& map, std::string_view key) {
  const json::Value* v = map.find(key);
  // Null is folded into absent here, so every reader treats {"readTimeout": null} like a missing
  // key and leaves the field unset.
  return v && !v->is_null() ? v : nullptr;
}

base::Error readBool(const json::Value& map, std::string_view key, std::optional<bool>& out) {
  const json::Value* v = present(map, key);
  // Absence is success and leaves `out` untouched, which keeps an unset flag distinct from an
  // explicit false.
  if (!v) return nullptr;
  if (!v->is_bool()) return wrongKind(key, *v, "a boolean");
  out = v->as_bool();
  return nullptr;
}

base::Error readInt(const json::Value& map, std::string_view key, std::optional<int64_t>& out) {
  const json::Value* v = present(map, key);
  if (!v) return nullptr;
  // Both ways to fail meet in nullopt: 1.5 is not an integer, and 2^63 is one but has no int64
  // form. Nothing is rounded or clamped.
  std::optional<int64_t> n = v->is_integer() ? v->as_int64() : std::nullopt;
  if (!n) return wrongKind(key, *v, "a 64-bit integer");
  out = *n;
  return nullptr;
}

base::Error readText(const json::Value& map, std::string_view key, std::optional<std::string>& out) {
  const json::Value* v = present(map, key);
  if (!v) return nullptr;
  if (!v->is_string()) return wrongKind(key, *v, "a text");
  out = v->text();
  return nullptr;
}

// Object options cannot be written in JSON; any value found in the map under
// their key is of the wrong kind.
base::Error refuseInMap(const json::Value& map, std::string_view key, std::string_view want) {
  const json::Value* v = present(map, key);
  return v ? wrongKind(key, *v, want) : nullptr;
}

}  // namespace

base::Result<RuntimeObject> NewRuntimeObject(const RuntimeOptions& options) {
  RuntimeObject r;
  const json::Value& m = options.map;
  // A null map passes this test and skips the reads below, yet the object slots are still copied,
  // so options that consist of just a logger work.
  if (!m.is_null() && !m.is_object()) {
    return base::Errorf("internal error: NewRuntimeObject: the options are {}, not a map", json::KindName(m, kKinds));
  }
  if (m.is_object()) {
    // Each line returns on error, so the order decides what is reported: with texts under both
    // "ignoreSSL" and "readTimeout", the caller hears about "ignoreSSL" alone.
    RETURN_IF_ERROR(readBool(m, "ignoreSSL", r.IgnoreSSL));
    RETURN_IF_ERROR(readInt(m, "readTimeout", r.ReadTimeout));
    RETURN_IF_ERROR(readInt(m, "connectTimeout", r.ConnectTimeout));
    RETURN_IF_ERROR(readInt(m, "idleTimeout", r.IdleTimeout));
    RETURN_IF_ERROR(readText(m, "localAddr", r.LocalAddr));
    RETURN_IF_ERROR(readText(m, "httpProxy", r.HttpProxy));
    RETURN_IF_ERROR(readText(m, "httpsProxy", r.HttpsProxy));
    RETURN_IF_ERROR(readText(m, "noProxy", r.NoProxy));
    RETURN_IF_ERROR(readInt(m, "maxIdleConns", r.MaxIdleConns));
    RETURN_IF_ERROR(readText(m, "key", r.Key));
    RETURN_IF_ERROR(readText(m, "cert", r.Cert));
    RETURN_IF_ERROR(readText(m, "ca", r.Ca));
    RETURN_IF_ERROR(readText(m, "socks5Proxy", r.Socks5Proxy));
    RETURN_IF_ERROR(readText(m, "socks5NetWork", r.Socks5NetWork));
    // These calls write nothing into `r`; the objects themselves come from the slots after the map
    // is done.
    RETURN_IF_ERROR(refuseInMap(m, "listener", "a progress listener"));
    RETURN_IF_ERROR(refuseInMap(m, "tracker", "a reader tracker"));
    RETURN_IF_ERROR(refuseInMap(m, "logger", "a logger"));
    RETURN_IF_ERROR(refuseInMap(m, "retryOptions", "retry options"));
    RETURN_IF_ERROR(refuseInMap(m, "httpClient", "an HTTP client"));
    RETURN_IF_ERROR(readInt(m, "webSocketPingInterval", r.WebSocketPingInterval));
    RETURN_IF_ERROR(readInt(m, "webSocketPongTimeout", r.WebSocketPongTimeout));
    RETURN_IF_ERROR(readBool(m, "webSocketEnableReconnect", r.WebSocketEnableReconnect));
    RETURN_IF_ERROR(readInt(m, "webSocketReconnectInterval", r.WebSocketReconnectInterval));
    RETURN_IF_ERROR(readInt(m, "webSocketMaxReconnectTimes", r.WebSocketMaxReconnectTimes));
    RETURN_IF_ERROR(readInt(m, "webSocketWriteTimeout", r.WebSocketWriteTimeout));
    RETURN_IF_ERROR(readInt(m, "webSocketHandshakeTimeout", r.WebSocketHandshakeTimeout));
    RETURN_IF_ERROR(readText(m, "websocketSubProtocol", r.WebsocketSubProtocol));
    // "webSocketHandler" in the map provides no handler: ignored.
  }
  // Shared pointers: `r` shares these objects with `options`, and an empty slot gives a null
  // pointer.
  r.Listener = options.listener;
  r.Tracker = options.tracker;
  r.Logger = options.logger;
  r.RetryOptions = options.retryOptions;
  r.HttpClient = options.httpClient;
  r.WebSocketHandler = options.webSocketHandler;
  return r;
}

}  // namespace morv
