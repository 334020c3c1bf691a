// A local proxy served on a thread of its own for a test, every target
// forwarded over plain HTTP to one upstream; stopped when it goes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "internal/proxy/proxy.h"

class ServingProxy {
 public:
  ServingProxy(const std::string& authority, vok::dataplane::AuthProvider* auth) {
    auto listener = vok::proxy::Listen(0);
    if (!listener.ok()) {
      ADD_FAILURE() << listener.error()->Message();
      return;
    }
    listener_ = std::move(*listener);
    server_ = std::make_unique<vok::proxy::Server>(
        [authority](const std::string& target) -> base::Result<vok::proxy::Upstream> {
          return vok::proxy::Upstream{"http", authority, target};
        },
        auth, -1);
    serving_ = std::thread([this] { (void)vok::proxy::Serve(stop_, *listener_, *server_); });
  }
  ~ServingProxy() { Stop(); }
  ServingProxy(const ServingProxy&) = delete;
  ServingProxy& operator=(const ServingProxy&) = delete;

  // 0 when it could not listen.
  int port() const { return listener_ ? listener_->port() : 0; }
  void Stop() {
    stop_.Stop();
    if (serving_.joinable()) serving_.join();
  }

 private:
  std::unique_ptr<net::server::Listener> listener_;
  std::unique_ptr<vok::proxy::Server> server_;
  net::server::StopSignal stop_;
  std::thread serving_;
};
