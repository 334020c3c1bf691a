/*
 * Drives a fake server process from a C++ test. Fake::Start launches it through Child and takes
 * the ports from the JSON line it prints first. After that, scripting, settings and reset go
 * through Post, and the records are fetched with GET; both end in Exchange, which opens a new
 * connection to the control port for each call. The fake holds the scripts and records, while the
 * object keeps just the process, the start line and the values read from it.
 */
#include "tests/support/fakes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/json/json.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace testsupport {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr milliseconds kStartTimeout{30000};
// Covers a whole exchange from connect to end of file, not each single wait.
constexpr milliseconds kControlTimeout{10000};

// Gives 0 for a missing or non-numeric value, which is why Start can take a control port of 0 as
// absent.
int IntOf(const json::Value* v) {
  if (v == nullptr || !v->is_number()) return 0;
  auto i = v->as_int64();
  return i ? static_cast<int>(*i) : 0;
}

std::string TextOf(const json::Value* v) { return (v != nullptr && v->is_string()) ? v->text() : ""; }

// One blocking HTTP/1.0 exchange with the control port: the fake answers and
// closes, so the answer is everything up to EOF.
ControlReply Exchange(int port, std::string_view method, std::string_view path, std::string_view body) {
  // The status stays 0 on each early return below, and Post relies on that to choose between the
  // error text and the fake's own answer.
  ControlReply reply;
  auto deadline = steady_clock::now() + kControlTimeout;
  auto left_ms = [&] {
    auto d = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    // Never negative, because poll takes a negative time-out as "wait for ever".
    return d > 0 ? static_cast<int>(d) : 0;
  };
  // The socket is non-blocking so that poll can hold every wait to the one deadline.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    reply.error = std::string("socket: ") + std::strerror(errno);
    return reply;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EINPROGRESS is the normal result here: the connection is still being made, and the first
  // POLLOUT below tells when that has ended. A connection refused later then shows up as an error
  // from send.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    reply.error = std::string("connect to the control port: ") + std::strerror(errno);
    ::close(fd);
    return reply;
  }
  std::string req = std::string(method) + " " + std::string(path) +
                    " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  size_t sent = 0;
  while (sent < req.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left_ms()) <= 0) {
      reply.error = "control port: time-out or error while sending";
      ::close(fd);
      return reply;
    }
    // send may take only part of the request, so the loop goes on from the sent offset.
    // MSG_NOSIGNAL turns a connection closed by the fake into an error instead of a SIGPIPE that
    // would end the test program.
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      reply.error = std::string("control port: send: ") + std::strerror(errno);
      ::close(fd);
      return reply;
    }
    sent += static_cast<size_t>(n);
  }
  std::string got;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, left_ms());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      reply.error = "control port: no full answer in time";
      ::close(fd);
      return reply;
    }
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      reply.error = std::string("control port: recv: ") + std::strerror(errno);
      ::close(fd);
      return reply;
    }
    // End of file marks the end of the answer; no Content-Length is read.
    if (n == 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // For "HTTP/1.0 200 OK" the first space is at index 8, so atoi starts at 9 and reads 200. The
  // body begins 4 bytes after head_end, past the blank line. A space found only after the head
  // means there was no status line.
  size_t head_end = got.find("\r\n\r\n");
  size_t sp = got.find(' ');
  if (head_end == std::string::npos || sp == std::string::npos || sp > head_end) {
    reply.error = "control port: malformed answer";
    return reply;
  }
  reply.status = std::atoi(got.c_str() + sp + 1);
  reply.body = got.substr(head_end + 4);
  return reply;
}

}  // namespace

std::optional<std::string> RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (text::EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

// Keeps the order of arrival and gives an empty vector when the header is absent, so a test can
// count repeated headers.
std::vector<std::string> RecordedRequest::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (text::EqualFold(k, name)) out.push_back(v);
  }
  return out;
}

std::vector<std::string> RecordedRequest::HeaderNames() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

std::unique_ptr<Fake> Fake::Start(const std::string& kind, const std::vector<std::string>& args, std::string* error) {
  // The constructor is private, which rules out make_unique. From here on, each return of nullptr
  // destroys the object, and its destructor stops the child.
  std::unique_ptr<Fake> fake(new Fake());
  std::vector<std::string> argv = {PythonPath(), RunPyPath(), kind};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!fake->child_.Start(argv, error)) return nullptr;
  std::string line;
  if (!fake->child_.ReadLine(kStartTimeout, &line, error)) {
    *error = "fake " + kind + " did not start: " + *error;
    return nullptr;
  }
  auto parsed = json::Parse(line);
  if (!parsed.ok() || !parsed.value().is_object()) {
    *error = "fake " + kind + " printed no JSON line: " + line;
    return nullptr;
  }
  // info_ takes over the parsed value, while line stays intact for the message below.
  fake->info_ = std::move(parsed).value();
  fake->port_ = IntOf(fake->info_.find("port"));
  fake->tls_port_ = IntOf(fake->info_.find("tls_port"));
  fake->control_port_ = IntOf(fake->info_.find("control_port"));
  const json::Value* v6 = fake->info_.find("ipv6");
  fake->ipv6_ = v6 != nullptr && v6->is_bool() && v6->as_bool();
  if (fake->control_port_ == 0) {
    *error = "fake " + kind + " gave no control port: " + line;
    return nullptr;
  }
  return fake;
}

Fake::~Fake() { Stop(); }

// The ports and info() keep their values afterwards, though nothing of this child serves them any
// more.
void Fake::Stop() { child_.Stop(); }

std::string Fake::Authority() const { return "127.0.0.1:" + std::to_string(port_); }

// The host is pasted in as it stands, so an IPv6 address needs its brackets, as in "[::1]", and
// the path needs its leading slash.
std::string Fake::Url(std::string_view path, std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::string Fake::TlsUrl(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(tls_port_) + std::string(path);
}

ControlReply Fake::Control(std::string_view method, std::string_view path, std::string_view body) {
  return Exchange(control_port_, method, path, body);
}

// Only status 200 counts as success. The error pointer may be null, as it is by default in the
// public callers.
bool Fake::Post(std::string_view path, const std::string& body, std::string* error) {
  ControlReply r = Control("POST", path, body);
  if (r.status == 200) return true;
  if (error != nullptr) {
    *error = r.status == 0 ? r.error : "control " + std::string(path) + ": " + std::to_string(r.status) + " " + r.body;
  }
  return false;
}

bool Fake::Script(std::string_view route, std::string_view answers, std::string* error) {
  std::string a(answers);
  size_t first = a.find_first_not_of(" \t\r\n");
  // A single answer such as {"status": 200} is sent as [{"status": 200}]; text starting with
  // anything but '{' passes unchanged. The route is escaped by json::Write, but the answers are
  // pasted in raw and have to be valid JSON already.
  if (first != std::string::npos && a[first] == '{') a = "[" + a + "]";
  return Post("/script", "{\"route\":" + json::Write(json::Value(route)) + ",\"answers\":" + a + "}", error);
}

bool Fake::SetDefault(std::string_view answer, std::string* error) {
  return Post("/script", "{\"default\":" + std::string(answer) + "}", error);
}

bool Fake::Settings(std::string_view settings, std::string* error) {
  return Post("/settings", std::string(settings), error);
}

bool Fake::Reset(std::string* error) { return Post("/reset", "{}", error); }

json::Value Fake::RequestsJson() {
  ControlReply r = Control("GET", "/requests");
  // A refused or failed request and an unreadable body all end as a null value, without an error
  // text.
  if (r.status != 200) return json::Value();
  auto parsed = json::Parse(r.body);
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

std::vector<RecordedRequest> Fake::Requests() {
  std::vector<RecordedRequest> out;
  json::Value all = RequestsJson();
  const json::Value* list = all.find("requests");
  // Without a list the result is empty, so a test that must tell a failure from no requests should
  // look at RequestsJson.
  if (list == nullptr || !list->is_array()) return out;
  for (const json::Value& e : list->items()) {
    RecordedRequest r;
    r.kind = TextOf(e.find("kind"));
    r.seq = IntOf(e.find("seq"));
    r.conn = IntOf(e.find("conn"));
    r.method = TextOf(e.find("method"));
    r.target = TextOf(e.find("target"));
    r.version = TextOf(e.find("version"));
    r.request_line = TextOf(e.find("request_line"));
    r.raw_head = TextOf(e.find("raw_head"));
    if (const json::Value* hs = e.find("headers"); hs != nullptr && hs->is_array()) {
      for (const json::Value& h : hs->items()) {
        // Each header is a [name, value] pair; entries of another shape are skipped. A vector
        // keeps repeats and order, which a map would lose.
        if (h.is_array() && h.size() == 2) r.headers.emplace_back(h.items()[0].text(), h.items()[1].text());
      }
    }
    // Bodies travel as base64 because JSON text cannot carry arbitrary bytes.
    r.body = FromBase64(TextOf(e.find("body_b64")));
    const json::Value* tls = e.find("tls");
    r.tls = tls != nullptr && tls->is_bool() && tls->as_bool();
    r.sni = TextOf(e.find("sni"));
    r.raw = e;
    out.push_back(std::move(r));
  }
  return out;
}

json::Value Fake::Connections() {
  ControlReply r = Control("GET", "/connections");
  if (r.status != 200) return json::Value();
  auto parsed = json::Parse(r.body);
  return parsed.ok() ? std::move(parsed).value() : json::Value();
}

int Fake::Accepted() {
  json::Value c = Connections();
  const json::Value* n = c.find("accepted");
  // The check comes before IntOf, which would turn a missing count into 0 and make a failure look
  // like no connections.
  return n != nullptr && n->is_number() ? IntOf(n) : -1;
}

std::string AnswerJson(int status, std::string_view body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  // Headers become an array of pairs, so repeats survive: A=1 and A=2 give [["A","1"],["A","2"]].
  json::Value hs = json::Value::MakeArray();
  for (const auto& [k, v] : headers) hs.push_back(json::Array({json::Value(k), json::Value(v)}));
  return json::Write(json::Object({{"status", status}, {"body", json::Value(body)}, {"headers", hs}}));
}

std::string FromBase64(std::string_view in) { return text::Base64Decode(in).value_or(""); }

}  // namespace testsupport
