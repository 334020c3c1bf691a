// The loopback fakes (tests/fakes/run.py) as child processes of a C++ test:
// start one, read its ports, script its answers, read what it received, and
// stop it when the object goes. The control channel is a tiny blocking
// HTTP/1.0 client on a raw loopback socket, on purpose independent of the
// network stack under test. The JSON of scripts and records is documented at
// the top of tests/fakes/run.py.
//
//   std::string err;
//   auto fake = testsupport::Fake::Start("server", {}, &err);
//   ASSERT_NE(fake, nullptr) << err;
//   ASSERT_TRUE(fake->Script("GET /a", R"([{"status": 200, "body": "hi"}])"));
//   ... request fake->Url("/a") ...
//   auto reqs = fake->Requests();
//   EXPECT_EQ(fake->Accepted(), 1);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/value.h"
#include "tests/support/child.h"

namespace testsupport {

// One record entry of a fake, with the fields most tests look at; `raw`
// holds the entry whole (proxy "authorized"/"status"/"tunnel", SOCKS5
// "greeting"/"auth"/"request"/"reply", ...).
struct RecordedRequest {
  std::string kind;  // "http", "connect", "forward", "socks5"
  int seq = 0;
  int conn = 0;  // connection id: equal ids mean one reused connection
  std::string method, target, version, request_line, raw_head;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;                                          // the bytes (first 1 MiB)
  bool tls = false;
  std::string sni;  // "" when none was sent
  json::Value raw;

  // The first value of a header (case-insensitive name), nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
  std::vector<std::string> HeaderValues(std::string_view name) const;
  // Names of all headers, as sent and in order.
  std::vector<std::string> HeaderNames() const;
};

struct ControlReply {
  int status = 0;  // 0: no answer at all (see error)
  std::string body;
  std::string error;
};

class Fake {
 public:
  // kind: "server", "proxy", "socks5" or "blackhole"; args: run.py options
  // ({"--certs", dir, "--tls", "ca"}, {"--user", "u", "--password", "p"}, ...).
  // nullptr with *error set when it did not come up within 30 s.
  static std::unique_ptr<Fake> Start(const std::string& kind, const std::vector<std::string>& args, std::string* error);
  ~Fake();  // Stop()
  Fake(const Fake&) = delete;
  Fake& operator=(const Fake&) = delete;

  int port() const { return port_; }
  int tls_port() const { return tls_port_; }  // 0 without --tls
  int control_port() const { return control_port_; }
  bool ipv6() const { return ipv6_; }                // ::1 listens on the same ports
  const json::Value& info() const { return info_; }  // the start line

  // "127.0.0.1:<port>"; Url("/a") "http://127.0.0.1:<port>/a"; TlsUrl with
  // the HTTPS port ("localhost" or "127.0.0.1" both match the test leaf).
  std::string Authority() const;
  std::string Url(std::string_view path = "/", std::string_view host = "127.0.0.1") const;
  std::string TlsUrl(std::string_view path = "/", std::string_view host = "127.0.0.1") const;

  // POST /script {"route": route, "answers": answers}; `answers` is JSON text
  // of an array of answers or of one answer. False with *error on a refusal.
  bool Script(std::string_view route, std::string_view answers, std::string* error = nullptr);
  // POST /script {"default": answer}.
  bool SetDefault(std::string_view answer, std::string* error = nullptr);
  // POST /settings with JSON text (proxy credentials, always_407, SOCKS5 users).
  bool Settings(std::string_view settings, std::string* error = nullptr);
  bool Reset(std::string* error = nullptr);

  std::vector<RecordedRequest> Requests();
  json::Value RequestsJson();  // {"requests": [...]}, null on failure
  int Accepted();              // accepted connections since start or reset; -1 on failure
  json::Value Connections();   // GET /connections, null on failure

  ControlReply Control(std::string_view method, std::string_view path, std::string_view body = "");

  void Stop();

 private:
  Fake() = default;
  bool Post(std::string_view path, const std::string& body, std::string* error);

  Child child_;
  json::Value info_;
  int port_ = 0, tls_port_ = 0, control_port_ = 0;
  bool ipv6_ = false;
};

// JSON text of a simple answer: {"status": .., "body": .., "headers": [[n, v], ...]}.
std::string AnswerJson(int status, std::string_view body = "",
                       const std::vector<std::pair<std::string, std::string>>& headers = {});

// Standard base64 decoding (the records carry bodies so); "" on bad input.
std::string FromBase64(std::string_view in);

}  // namespace testsupport
