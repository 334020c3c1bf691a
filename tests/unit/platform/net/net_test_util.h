// Small helpers the network tests share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/io/io.h"
#include "platform/net/connect.h"
#include "platform/net/http.h"
#include "tests/support/fakes.h"

namespace nettest {

using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

inline double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

inline net::Request Req(const std::string& scheme, const std::string& host, const std::string& target,
                        const std::string& method = "GET", Headers headers = {}) {
  net::Request r;
  r.method = method;
  r.scheme = scheme;
  r.host = host;
  r.target = target;
  r.headers = std::move(headers);
  return r;
}

// One whole exchange: the answer and its body read to the end.
struct Got {
  base::Error error;  // of Do or of reading the body
  bool answered = false;
  int status = 0;
  std::string status_text;
  Headers headers;
  std::string body;
};

inline Got Fetch(net::Client& c, const net::Request& r, std::shared_ptr<const net::Transport> t = nullptr) {
  Got g;
  auto res = c.Do(r, std::move(t));
  if (!res.ok()) {
    g.error = res.error();
    return g;
  }
  g.answered = true;
  g.status = res->status;
  g.status_text = res->status_text;
  g.headers = res->headers;
  auto body = io::ReadAll(*res->body);
  if (!body.ok()) {
    g.error = body.error();
  } else {
    g.body = std::move(*body);
  }
  return g;
}

inline std::string Text(const base::Error& e) { return base::Msg(e); }

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline std::unique_ptr<testsupport::Fake> StartFake(const std::string& kind, const std::vector<std::string>& args) {
  std::string err;
  auto f = testsupport::Fake::Start(kind, args, &err);
  EXPECT_NE(f, nullptr) << kind << ": " << err;
  return f;
}

// A reader of a known text that does not say how long it is (so the client
// must frame it itself).
class OpaqueReader : public io::Reader {
 public:
  explicit OpaqueReader(std::string data, size_t step = 7) : data_(std::move(data)), step_(step) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    size_t k = std::min({n, step_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::string data_;
  size_t step_;
  size_t pos_ = 0;
};

}  // namespace nettest
