// The options of one HTTP exchange, and how they are read from the API
// client's loosely typed option map.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/json/value.h"
#include "sdk/kiln/morv/retry.h"
#include "sdk/kiln/service/service.h"
#include "sdk/kiln/utils/logger.h"
#include "sdk/kiln/utils/progress.h"

namespace morv {

class HttpClient;        // exchange.h
class WebSocketHandler;  // the WebSocket client's event handler

// Every field is optional: absent numbers count as 0, flags as false, texts
// as empty. Times are in ms.
struct RuntimeObject {
  std::optional<bool> IgnoreSSL;
  std::optional<int64_t> ReadTimeout;     // response header; part of the overall time-out
  std::optional<int64_t> ConnectTimeout;  // dial; part of the overall time-out
  std::optional<int64_t> IdleTimeout;     // idle pooled connections, when above 0
  std::optional<std::string> LocalAddr;
  std::optional<std::string> HttpProxy;   // every protocol but "https"
  std::optional<std::string> HttpsProxy;  // "https"
  std::optional<std::string> NoProxy;     // comma-separated hosts
  std::optional<int64_t> MaxIdleConns;    // total and per host, when above 0
  std::optional<std::string> Key;         // PEM client key
  std::optional<std::string> Cert;        // PEM client certificate
  std::optional<std::string> Ca;          // PEM roots replacing the system ones
  std::optional<std::string> Socks5Proxy;
  std::optional<std::string> Socks5NetWork;
  std::shared_ptr<kiln::utils::ProgressListener> Listener;
  std::shared_ptr<kiln::utils::ReaderTracker> Tracker;
  std::shared_ptr<kiln::utils::Logger> Logger;
  std::shared_ptr<::morv::RetryOptions> RetryOptions;                   // read by the caller's retry loop
  std::shared_ptr<kiln::service::ExtendsParameters> ExtendsParameters;  // read by the caller
  std::shared_ptr<::morv::HttpClient> HttpClient;                       // replaces the cached client
  std::optional<int64_t> WebSocketPingInterval;
  std::optional<int64_t> WebSocketPongTimeout;
  std::optional<bool> WebSocketEnableReconnect;
  std::optional<int64_t> WebSocketReconnectInterval;
  std::optional<int64_t> WebSocketMaxReconnectTimes;
  std::optional<int64_t> WebSocketWriteTimeout;
  std::optional<int64_t> WebSocketHandshakeTimeout;
  std::shared_ptr<::morv::WebSocketHandler> WebSocketHandler;
  std::optional<std::string> WebsocketSubProtocol;
};

// The option map of one call: JSON-typed options under their keys
// ("readTimeout", "httpProxy", ...), and the options that are objects in
// slots of their own. A null map means no options at all.
struct RuntimeOptions {
  json::Value map;
  std::shared_ptr<kiln::utils::ProgressListener> listener;
  std::shared_ptr<kiln::utils::ReaderTracker> tracker;
  std::shared_ptr<kiln::utils::Logger> logger;
  std::shared_ptr<::morv::RetryOptions> retryOptions;
  std::shared_ptr<::morv::HttpClient> httpClient;
  std::shared_ptr<::morv::WebSocketHandler> webSocketHandler;
};

// Reads the options with no lenient conversion. A key holding a value of the
// wrong kind (a text for "readTimeout", 1.5 or 2^63 for an integer, anything
// in the map under an object option's key) is a fault of the caller: it
// comes back as an "internal error: ..." that the caller propagates and
// that ends the run. Keys not listed are ignored; null counts as absent.
base::Result<RuntimeObject> NewRuntimeObject(const RuntimeOptions& options);

}  // namespace morv
