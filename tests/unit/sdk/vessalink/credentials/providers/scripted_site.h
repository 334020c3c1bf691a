// A scripted token site behind the HTTP helper's exchange step: records every
// request and answers from a queue. Also the fake clock and the check that no
// known secret shows in errors, traces or standard output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/io/io.h"
#include "platform/net/http.h"
#include "platform/sys/sys.h"
#include "sdk/kiln/debug/debug.h"
#include "sdk/vessalink/credentials/internal/http/request.h"

namespace oauthtest {

namespace h = vessalink::credentials::internal::http;

// Values that must never leave the providers in a message.
inline const std::vector<std::string> kSecrets = {"rt-secret-1", "at-secret-1", "rt-secret-2", "at-secret-2",
                                                  "ak-secret-9", "st-secret-9", "sso-token-7"};

struct Seen {
  std::string method, scheme, host, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The path; the helper ends a target without queries in a bare "?".
  std::string Path() const {
    return !target.empty() && target.back() == '?' ? target.substr(0, target.size() - 1) : target;
  }
  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return "<none>";
  }
};

struct Answer {
  int status;
  std::string body;
};

// Exchanges that sent an Authorization header, which the traces show masked.
inline int& AuthorizedExchanges() {
  static int n = 0;
  return n;
}

inline std::ostringstream& Traces() {
  static std::ostringstream s;
  return s;
}

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = h::doExchange;
    h::doExchange = [this](const net::Request& req, std::shared_ptr<const net::Transport>,
                           net::Millis) -> base::Result<net::Response> {
      Seen s{req.method, req.scheme, req.host, req.target, "", req.headers};
      if (req.body) {
        auto all = io::ReadAll(*req.body);
        if (all.ok()) s.body = all.value();
      }
      if (s.Header("Authorization") != "<none>") ++AuthorizedExchanges();
      seen.push_back(s);
      if (answers.empty()) return base::New("no scripted answer");
      Answer a = answers.front();
      answers.pop_front();
      net::Response r;
      r.status = a.status;
      r.status_text = std::to_string(a.status);
      r.body = std::make_unique<io::StringReader>(a.body);
      return r;
    };
    now = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
    sys::SetNowForTest([this] { return now; });
    old_cout_ = std::cout.rdbuf(out.rdbuf());
    old_cerr_ = std::cerr.rdbuf(err.rdbuf());
  }
  void TearDown() override {
    std::cout.rdbuf(old_cout_);
    std::cerr.rdbuf(old_cerr_);
    h::doExchange = saved_;
    sys::SetNowForTest({});
    kiln::debug::Flush();
    std::string all = out.str() + err.str() + Traces().str();
    for (const auto& e : errors) all += e + "\n";
    for (const auto& secret : kSecrets) EXPECT_EQ(all.find(secret), std::string::npos) << secret << " leaked";
  }
  template <typename T>
  std::string Err(const base::Result<T>& r) {
    EXPECT_FALSE(r.ok());
    if (r.ok()) return "";
    errors.push_back(base::Msg(r.error()));
    return errors.back();
  }
  void Advance(int64_t s) { now += std::chrono::seconds(s); }

  static constexpr int64_t kNow = 1797328800;  // 2026-12-15T10:00:00Z
  std::chrono::system_clock::time_point now;
  std::deque<Answer> answers;
  std::vector<Seen> seen;
  std::vector<std::string> errors;
  std::ostringstream out;  // what the provider wrote on std::cout
  std::ostringstream err;  // and on std::cerr

 private:
  decltype(h::doExchange) saved_;
  std::streambuf* old_cout_ = nullptr;
  std::streambuf* old_cerr_ = nullptr;
};

// Turns the helper's traces on once for the whole run and captures them.
class TraceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("DEBUG", "credential", 1);
    kiln::debug::SetOutput(&Traces());
  }
  void TearDown() override {
    kiln::debug::Flush();
    // The secret checks above only mean something when traces were taken.
    if (AuthorizedExchanges() > 0) {
      EXPECT_NE(Traces().str().find("Authorization"), std::string::npos) << "traces were not captured";
    }
    kiln::debug::SetOutput(nullptr);
  }
};

}  // namespace oauthtest
