// The WebSocket client: the upgrade request and its answer written and read
// here (the answer is a head only, so no HTTP parser is needed), then the
// frames of RFC 6455 over the connect step's stream.
#include "platform/net/websocket.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "platform/crypto/crypto.h"
#include "platform/net/conn_internal.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace net {

namespace {

constexpr char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kMaxControlPayload = 125;
constexpr size_t kMaxCloseReason = kMaxControlPayload - 2;
// The close frames this side sends on its own never wait longer on a dead peer.
constexpr auto kAutoCloseWait = std::chrono::seconds(1);

constexpr int kOpContinuation = 0x0;
constexpr int kOpText = 0x1;
constexpr int kOpBinary = 0x2;
constexpr int kOpClose = 0x8;
constexpr int kOpPing = 0x9;
constexpr int kOpPong = 0xA;

const char* closeCodeText(int code) {
  switch (code) {
    case 1000:
      return "normal closure";
    case 1001:
      return "going away";
    case 1002:
      return "protocol error";
    case 1003:
      return "unsupported data";
    case 1005:
      return "no status";
    case 1006:
      return "abnormal closure";
    case 1007:
      return "invalid payload data";
    case 1008:
      return "policy violation";
    case 1009:
      return "message too big";
    case 1010:
      return "mandatory extension";
    case 1011:
      return "internal server error";
    default:
      return nullptr;
  }
}

// Codes a close frame may carry on the wire.
bool sendableCloseCode(int code) {
  if (code < 1000 || code > 4999) return false;
  return code != kCloseNoStatus && code != kCloseAbnormal && code != 1015;
}

// Codes a peer's close frame may carry: those the protocol defines for the
// wire (1004 is unassigned; 1005, 1006 and 1015 only stand for what happened
// locally and are never sent), the registered and the private ones.
bool validReceivedCloseCode(int code) {
  if (code >= 3000 && code <= 4999) return true;
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar); }

bool isFieldValue(std::string_view s) {
  for (unsigned char c : s) {
    if (c == 0x7f || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

// Whether a comma-separated header value holds `token`, ignoring case.
bool hasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    size_t comma = value.find(',');
    std::string_view item = text::TrimAsciiSpace(value.substr(0, comma));
    if (text::EqualFold(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

const std::string* findHeader(const WsResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (text::EqualFold(n, name)) return &v;
  }
  return nullptr;
}

// "HTTP/1.1 101 Switching Protocols" and the header lines, as received.
base::Error parseHead(std::string_view head, WsResponse* out) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ' || (line.size() > 12 && line[12] != ' ')) {
    return base::New("malformed HTTP answer");
  }
  int status = 0;
  for (char c : line.substr(9, 3)) {
    if (c < '0' || c > '9') return base::New("malformed HTTP answer");
    status = status * 10 + (c - '0');
  }
  out->status = status;
  out->status_text = std::string(line.substr(9));
  head.remove_prefix(eol + 2);
  while (!head.empty()) {
    eol = head.find("\r\n");
    line = head.substr(0, eol);
    head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
      return base::New("malformed header line in the HTTP answer");
    }
    out->headers.emplace_back(std::string(line.substr(0, colon)),
                              std::string(text::TrimAsciiSpace(line.substr(colon + 1))));
  }
  return nullptr;
}

struct Endpoint {
  bool tls = false;
  std::string host;  // no brackets
  std::string port;  // always set
  std::string host_line;
  std::string target;  // path and query as given, never empty
};

base::Result<Endpoint> parseEndpoint(const std::string& url) {
  // The parser's own message quotes the URL; its query may be a token.
  base::Result<Url> parsed = ParseUrl(url);
  if (!parsed.ok()) return base::New("websocket: invalid URL");
  const Url& u = *parsed;
  Endpoint ep;
  if (u.scheme == "wss") {
    ep.tls = true;
  } else if (u.scheme != "ws") {
    return base::Errorf("websocket: unsupported scheme \"{}\"", u.scheme);
  }
  if (u.host.empty()) return base::New("websocket: no host in the URL");
  const std::string default_port = ep.tls ? "443" : "80";
  ep.host = u.host;
  ep.port = u.port.empty() ? default_port : u.port;
  // The port only when it is not the scheme's own.
  ep.host_line = JoinHostOptionalPort(u.host, u.port == default_port ? "" : u.port);
  // "/" without a path, also before a query alone.
  ep.target = u.target.empty() || u.target[0] == '?' ? "/" + u.target : u.target;
  return ep;
}

bool reservedHeader(std::string_view name) {
  for (const char* own : {"Host", "Upgrade", "Connection", "Sec-WebSocket-Key", "Sec-WebSocket-Version"}) {
    if (text::EqualFold(name, own)) return true;
  }
  return false;
}

}  // namespace

std::string WsAcceptKey(std::string_view key) {
  std::string input(key);
  input += kGuid;
  return text::Base64Encode(crypto::Sha1(input));
}

WsCloseError::WsCloseError(int code, std::string reason, bool received)
    : SimpleError([&] {
        const char* name = closeCodeText(code);
        std::string msg =
            name ? fmt::format("websocket: close {} ({})", code, name) : fmt::format("websocket: close {}", code);
        // The peer's text may hold any bytes: the reporter escapes controls
        // but passes broken UTF-8 on, so that is shown escaped here.
        if (!reason.empty()) msg += ": " + text::EscapeInvalidUTF8(reason);
        return msg;
      }()),
      code_(code),
      reason_(std::move(reason)),
      received_(received) {}

// ---- opening ------------------------------------------------------------------

base::Result<std::unique_ptr<WebSocket>> DialWebSocket(const std::string& url, const Transport& transport,
                                                       const TlsContext* tls, const WsDialOptions& options) {
  ASSIGN_OR_RETURN(Endpoint ep, parseEndpoint(url));
  const std::string during = "websocket handshake with " + JoinHostPort(ep.host, ep.port);
  for (const auto& [name, value] : options.headers) {
    if (!isToken(name)) return base::Errorf("{}: invalid header field name \"{}\"", during, name);
    if (reservedHeader(name)) return base::Errorf("{}: header \"{}\" is the handshake's own", during, name);
    // The value is not quoted back: it may be a credential.
    if (!isFieldValue(value)) return base::Errorf("{}: invalid header field value for \"{}\"", during, name);
  }
  const std::optional<std::string> nonce = crypto::RandomBytes(16);
  if (!nonce) return base::New(during + ": no random bytes for the key");
  const std::string key = text::Base64Encode(*nonce);

  // An absolute-form request cannot be upgraded: a proxy is always a tunnel.
  ConnectTarget target{ep.host, ep.port, ep.tls, true};
  ASSIGN_OR_RETURN(std::unique_ptr<Conn> conn, Connect(transport, target, tls, options.deadline));

  std::string req = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n",
      ep.target, ep.host_line, key);
  for (const auto& [name, value] : options.headers) req += fmt::format("{}: {}\r\n", name, value);
  req += "\r\n";
  conn->SetDeadline(options.deadline.at);
  if (base::Error e = conn->WriteAll(req)) return internal::Phase(e, options.deadline, during);

  // Whatever follows the head is the server's first frames: kept.
  std::string buf;
  size_t head_end = std::string::npos;
  char chunk[4096];
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (buf.size() > kMaxHead) return base::New(during + ": the answer's head is too large");
    auto got = conn->ReadSome(chunk, sizeof chunk);
    if (!got.ok()) return internal::Phase(got.error(), options.deadline, during);
    if (*got == 0) return base::New(during + ": the server closed the connection");
    buf.append(chunk, *got);
  }
  WsResponse resp;
  if (base::Error e = parseHead(std::string_view(buf).substr(0, head_end + 2), &resp)) return base::Wrap(e, during);
  if (resp.status != 101) {
    std::string status_text = resp.status_text;
    return base::Error(std::make_shared<WsHandshakeError>(
        fmt::format("{}: the server answered HTTP {}", during, status_text), std::move(resp)));
  }
  const std::string* upgrade = findHeader(resp, "Upgrade");
  if (upgrade == nullptr || !hasToken(*upgrade, "websocket")) {
    return base::New(during + ": the answer does not upgrade to websocket");
  }
  const std::string* connection = findHeader(resp, "Connection");
  if (connection == nullptr || !hasToken(*connection, "upgrade")) {
    return base::New(during + ": the answer's Connection header does not say upgrade");
  }
  const std::string* accept = findHeader(resp, "Sec-WebSocket-Accept");
  if (accept == nullptr || *accept != WsAcceptKey(key)) {
    return base::New(during + ": the answer's Sec-WebSocket-Accept does not match the key");
  }
  // Nothing was offered, so nothing may be taken.
  if (findHeader(resp, "Sec-WebSocket-Extensions") != nullptr) {
    return base::New(during + ": the server chose an extension that was not offered");
  }
  if (const std::string* proto = findHeader(resp, "Sec-WebSocket-Protocol")) {
    bool offered = false;
    for (const auto& [name, value] : options.headers) {
      if (text::EqualFold(name, "Sec-WebSocket-Protocol") && hasToken(value, *proto)) offered = true;
    }
    if (!offered) return base::New(during + ": the server chose a sub-protocol that was not offered");
  }
  // The opening's deadline ends here; the caller sets the connection's own.
  conn->SetDeadline(SteadyClock::time_point::max());
  return std::unique_ptr<WebSocket>(
      new WebSocket(std::move(conn), buf.substr(head_end + 4), std::move(resp), options.max_message_bytes));
}

// ---- the connection -----------------------------------------------------------

WebSocket::WebSocket(std::unique_ptr<Conn> conn, std::string pending, WsResponse handshake, size_t max_message)
    : conn_(std::move(conn)),
      handshake_(std::move(handshake)),
      local_address_(conn_->LocalAddress()),
      remote_address_(conn_->RemoteAddress()),
      max_message_(max_message),
      in_(std::move(pending)) {}

WebSocket::~WebSocket() { conn_->Close(); }

void WebSocket::SetReadDeadline(SteadyClock::time_point at) {
  std::lock_guard<std::mutex> lk(io_mu_);
  read_deadline_ = at;
}

void WebSocket::SetWriteDeadline(SteadyClock::time_point at) {
  std::lock_guard<std::mutex> lk(io_mu_);
  write_deadline_ = at;
}

void WebSocket::SetPongHandler(std::function<void(std::string_view)> handler) { on_pong_ = std::move(handler); }

void WebSocket::Disconnect() {
  std::lock_guard<std::mutex> lk(io_mu_);
  if (disconnected_) return;
  disconnected_ = true;
  // A reader polls the descriptor outside the lock: closing it there could
  // hand its number to another file. Shut down, and release it at the end.
  if (reading_) {
    conn_->Shutdown();
  } else {
    conn_->Close();
  }
}

base::Error WebSocket::WriteFrame(int opcode, std::string_view payload, SteadyClock::time_point cap) {
  const std::optional<std::string> mask = crypto::RandomBytes(4);
  if (!mask) return base::New("websocket: no random bytes for the mask");
  std::string frame;
  frame.reserve(payload.size() + 14);
  frame += static_cast<char>(0x80 | opcode);
  const size_t n = payload.size();
  if (n <= 125) {
    frame += static_cast<char>(0x80 | n);
  } else if (n <= 0xffff) {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(n >> 8);
    frame += static_cast<char>(n & 0xff);
  } else {
    frame += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xff);
  }
  frame += *mask;
  for (size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ (*mask)[i % 4]);

  std::lock_guard<std::mutex> lk(io_mu_);
  if (close_sent_) {
    // The first close stands, and nothing may follow it; a pong owed to
    // the peer is simply not sent any more.
    if (opcode == kOpClose || opcode == kOpPong) return nullptr;
    return base::New("websocket: write after close");
  }
  if (disconnected_) return base::New("websocket: write on a closed connection");
  if (opcode == kOpClose) close_sent_ = true;
  conn_->SetDeadline(std::min(write_deadline_, cap));
  if (base::Error e = conn_->WriteAll(frame)) return base::Wrap(e, "websocket");
  return nullptr;
}

base::Error WebSocket::WriteText(std::string_view data) { return WriteFrame(kOpText, data); }
base::Error WebSocket::WriteBinary(std::string_view data) { return WriteFrame(kOpBinary, data); }

base::Error WebSocket::Ping(std::string_view payload) {
  if (payload.size() > kMaxControlPayload) return base::New("websocket: a ping carries at most 125 bytes");
  return WriteFrame(kOpPing, payload);
}

base::Error WebSocket::SendClose(int code, std::string_view reason) {
  return SendCloseBy(code, reason, SteadyClock::time_point::max());
}

base::Error WebSocket::SendCloseBy(int code, std::string_view reason, SteadyClock::time_point cap) {
  if (!sendableCloseCode(code)) return base::Errorf("websocket: {} is not a close code to send", code);
  if (reason.size() > kMaxCloseReason) return base::New("websocket: a close reason holds at most 123 bytes");
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xff);
  payload += reason;
  return WriteFrame(kOpClose, payload, cap);
}

// Reads until `in_` holds `want` bytes. The wait for bytes runs outside the
// lock, so writers are never held up by an idle reader.
base::Error WebSocket::Fill(size_t want) {
  char chunk[kReadChunk];
  while (in_.size() < want) {
    SteadyClock::time_point deadline;
    {
      std::lock_guard<std::mutex> lk(io_mu_);
      if (disconnected_) return std::make_shared<WsCloseError>(kCloseAbnormal, "connection closed", false);
      reading_ = true;
      deadline = read_deadline_;
    }
    base::Error waited = conn_->WaitReadable(deadline);
    std::lock_guard<std::mutex> lk(io_mu_);
    reading_ = false;
    if (disconnected_) {
      // Disconnect shut the stream down while we waited; release it now.
      conn_->Close();
      return std::make_shared<WsCloseError>(kCloseAbnormal, "connection closed", false);
    }
    if (waited) return base::Wrap(waited, "websocket");
    conn_->SetDeadline(read_deadline_);
    base::Result<size_t> got = conn_->ReadSome(chunk, sizeof chunk);
    // A reset is the link lost without a close frame, as much as its end is.
    if (!got.ok() && base::As<ResetError>(got.error())) {
      return std::make_shared<WsCloseError>(kCloseAbnormal, "the link was reset without a close frame", true);
    }
    if (!got.ok()) return base::Wrap(got.error(), "websocket");
    if (*got == 0) return std::make_shared<WsCloseError>(kCloseAbnormal, "the link ended without a close frame", true);
    in_.append(chunk, *got);
  }
  return nullptr;
}

base::Result<WebSocket::Frame> WebSocket::ReadFrame() {
  RETURN_IF_ERROR(Fill(2));
  const auto b0 = static_cast<unsigned char>(in_[0]);
  const auto b1 = static_cast<unsigned char>(in_[1]);
  Frame f;
  f.fin = (b0 & 0x80) != 0;
  f.opcode = b0 & 0x0f;
  if ((b0 & 0x70) != 0) return Fail(base::New("websocket: reserved bits set in a frame"), kCloseProtocolError);
  if ((b1 & 0x80) != 0) return Fail(base::New("websocket: the server masked a frame"), kCloseProtocolError);
  const bool control = (f.opcode & 0x8) != 0;
  switch (f.opcode) {
    case kOpContinuation:
    case kOpText:
    case kOpBinary:
    case kOpClose:
    case kOpPing:
    case kOpPong:
      break;
    default:
      return Fail(base::Errorf("websocket: unknown opcode {}", f.opcode), kCloseProtocolError);
  }
  size_t header = 2;
  uint64_t len = b1 & 0x7f;
  if (len == 126) {
    header = 4;
    RETURN_IF_ERROR(Fill(header));
    len = (static_cast<uint64_t>(static_cast<unsigned char>(in_[2])) << 8) | static_cast<unsigned char>(in_[3]);
  } else if (len == 127) {
    header = 10;
    RETURN_IF_ERROR(Fill(header));
    len = 0;
    for (size_t i = 2; i < 10; ++i) len = (len << 8) | static_cast<unsigned char>(in_[i]);
    if (len >> 63) return Fail(base::New("websocket: invalid frame length"), kCloseProtocolError);
  }
  if (control && (!f.fin || len > kMaxControlPayload)) {
    return Fail(base::New("websocket: invalid control frame"), kCloseProtocolError);
  }
  if (len > max_message_) {
    return Fail(base::Errorf("websocket: message over the {}-byte limit", max_message_), kCloseTooBig);
  }
  RETURN_IF_ERROR(Fill(header + static_cast<size_t>(len)));
  f.payload = in_.substr(header, static_cast<size_t>(len));
  in_.erase(0, header + static_cast<size_t>(len));
  return f;
}

// A broken stream: tell the peer why (best effort) and keep the error for
// every later Read.
base::Error WebSocket::Fail(base::Error err, int close_code) {
  // The peer may be gone, or not reading: the read error is what counts.
  (void)SendCloseBy(close_code, "", SteadyClock::now() + kAutoCloseWait);
  return err;
}

base::Result<WsMessage> WebSocket::Read() {
  if (read_err_) return read_err_;
  WsMessage msg;
  bool in_message = false;
  for (;;) {
    base::Result<Frame> got = ReadFrame();
    if (!got.ok()) {
      read_err_ = got.error();
      return read_err_;
    }
    Frame& f = *got;
    switch (f.opcode) {
      case kOpPing:
        if (base::Error e = WriteFrame(kOpPong, f.payload)) {
          read_err_ = e;
          return read_err_;
        }
        continue;
      case kOpPong:
        if (on_pong_) on_pong_(f.payload);
        continue;
      case kOpClose: {
        if (f.payload.size() == 1) {
          read_err_ = Fail(base::New("websocket: a close frame with a 1-byte payload"), kCloseProtocolError);
          return read_err_;
        }
        int code = kCloseNoStatus;
        std::string reason;
        if (f.payload.size() >= 2) {
          code = (static_cast<unsigned char>(f.payload[0]) << 8) | static_cast<unsigned char>(f.payload[1]);
          reason = f.payload.substr(2);
          if (!validReceivedCloseCode(code)) {
            read_err_ =
                Fail(base::Errorf("websocket: a close frame with the code {}, which is reserved or undefined", code),
                     kCloseProtocolError);
            return read_err_;
          }
        }
        // The answering close repeats the code; a code that may not travel
        // is answered with a plain normal closure.
        // The peer may not wait for it.
        (void)SendCloseBy(sendableCloseCode(code) ? code : kCloseNormal, "", SteadyClock::now() + kAutoCloseWait);
        read_err_ = std::make_shared<WsCloseError>(code, std::move(reason), true);
        return read_err_;
      }
      case kOpContinuation:
        if (!in_message) {
          read_err_ = Fail(base::New("websocket: a continuation frame outside a message"), kCloseProtocolError);
          return read_err_;
        }
        break;
      default:  // text or binary
        if (in_message) {
          read_err_ = Fail(base::New("websocket: a new message inside a fragmented one"), kCloseProtocolError);
          return read_err_;
        }
        in_message = true;
        msg.type = f.opcode == kOpText ? WsMessageType::kText : WsMessageType::kBinary;
        break;
    }
    if (msg.data.size() + f.payload.size() > max_message_) {
      read_err_ = Fail(base::Errorf("websocket: message over the {}-byte limit", max_message_), kCloseTooBig);
      return read_err_;
    }
    msg.data += f.payload;
    if (f.fin) return msg;
  }
}

}  // namespace net
