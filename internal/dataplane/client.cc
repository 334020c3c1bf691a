#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "internal/dataplane/dataplane.h"
#include "internal/shellcmd/shellcmd.h"
#include "platform/base/out_of_memory.h"
#include "platform/io/io.h"
#include "platform/json/json.h"
#include "platform/net/connect.h"
#include "platform/text/base64.h"
#include "platform/text/text.h"

namespace vok::dataplane {

namespace {

constexpr std::chrono::seconds kDefaultTimeout{120};
// Answer bytes read at a time; the buffer is reused, never grown.
constexpr size_t kReadBuffer = 256 * 1024;
// What a shell call may take beyond its own tool time-out before the
// exchange gives up.
constexpr int64_t kShellMarginSeconds = 30;

std::string gatewayHint(const std::string& id) {
  return fmt::format(
      "Verify the instance is running ('vok nbk instance get {}'). If the instance is healthy, "
      "contact VOK support.",
      id);
}

// What stopped a call short of the tool service, for the user to mend:
// after the fixed reason, so that a certificate, a name, a proxy's refusal
// and a refused dial read differently. `peer` is who was to answer.
std::string failureCause(const base::Error& err, std::string_view peer) {
  if (base::As<net::ResetError>(err)) return "the connection was reset";
  const auto* fault = base::As<net::ConnectFault>(err);
  if (fault == nullptr) return base::Msg(err);
  switch (fault->kind) {
    case net::ConnectFault::Kind::kCertificate:
      return fmt::format("{}'s certificate is not trusted ({})", peer, fault->detail);
    case net::ConnectFault::Kind::kHandshake:
      return fmt::format("the TLS handshake with {} failed ({})", peer, fault->detail);
    case net::ConnectFault::Kind::kNameNotResolved:
      return fmt::format("the name {} does not resolve ({})", fault->address, fault->detail);
    case net::ConnectFault::Kind::kProxyRefused:
      return fmt::format("the proxy answered {}", fault->detail);
    case net::ConnectFault::Kind::kRefused:
      return fmt::format("{} refused the connection", fault->address);
  }
  return base::Msg(err);
}

bool directChannel(const std::string& via) { return via == "vpc" || via == "internet"; }
std::string_view peerOf(const std::string& via) { return directChannel(via) ? "the endpoint" : "the gateway"; }

std::string requestHead(int64_t id, const std::string& name) {
  std::string out = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":)";
  json::AppendQuoted(out, name, false);
  out += R"(,"arguments":)";
  return out;
}

base::Error changedWhileRead(const std::string& path) {
  return base::New(fmt::format("{} changed while it was being read; try again", path));
}

// Holds a download to the ceiling: the bytes beyond are refused, so the
// stream stops there. The size announced before the read bounds nothing: a
// log still being written has grown since, and is copied as it is read.
class BoundedSink : public ByteSink {
 public:
  explicit BoundedSink(ByteSink& inner) : inner_(inner) {}
  base::Error Write(std::string_view data) override {
    int64_t total = written_ + static_cast<int64_t>(data.size());
    if (total > kTransferLimit) {
      overran_ = true;
      return base::Error(std::make_shared<errs::DataPlaneLimitError>(TooLargeMessage(total)));
    }
    written_ = total;
    return inner_.Write(data);
  }
  base::Error Reset() override {
    written_ = 0;
    overran_ = false;
    return inner_.Reset();
  }
  bool overran() const { return overran_; }

 private:
  ByteSink& inner_;
  int64_t written_ = 0;
  bool overran_ = false;
};

// A result the tool marked as its own failure, as a ToolError of its first
// text (`silent` when it gave none); none when it is not marked.
base::Error toolReported(const json::Value& result, std::string_view silent) {
  const json::Value* e = result.find("isError");
  if (e == nullptr || !e->is_bool() || !e->as_bool()) return nullptr;
  std::optional<std::string> first = ExtractText(result);
  return base::Error(std::make_shared<ToolError>(first && !first->empty() ? *first : std::string(silent)));
}

base::Error notByteExact(const std::string& path) {
  return base::Error(std::make_shared<ToolError>(
      fmt::format("{} is not UTF-8 text, so it cannot be copied byte for byte over this channel", path)));
}

}  // namespace

std::string UnreachableError::Message() const {
  return fmt::format("failed to reach vokmcp on instance {}: {}", InstanceID, Reason);
}

std::string GatewayRejectedError::Hint() const {
  return fmt::format("The instance may not be running. Check with 'vok nbk instance get {}'.", InstanceID);
}

std::string FileNotFoundError::Message() const {
  if (Detail.empty()) return "remote file not found: " + Path;
  return fmt::format("remote file not found: {} ({})", Path, Detail);
}

std::optional<int64_t> truncatedInt(const json::Value& number) {
  if (!number.is_number()) return std::nullopt;
  double d = std::trunc(number.as_double());
  // 2^63 is the first double beyond int64.
  if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(d);
}

// ---- the exchange

std::string Client::body(const std::string& name, const json::Value& arguments) {
  return requestHead(++request_id_, name) + json::Write(arguments) + "}}";
}

base::Result<net::Response> Client::post(const Call& call, const dataplane::HeaderMap& auth) {
  ASSIGN_OR_RETURN(net::Url url, net::ParseUrl(BaseURL));
  net::Request req;
  req.method = "POST";
  req.scheme = url.scheme;
  req.host = url.port.empty() ? url.host : url.host + ":" + url.port;
  req.target = url.target;
  applyHeaders(req, auth);
  req.headers.emplace_back("Content-Type", "application/json");
  req.headers.emplace_back("Accept", "application/json, text/event-stream");
  req.body = io::StringReader::Borrow(call.body());  // the call outlives the exchange
  std::chrono::milliseconds limit = call.timeout.count() > 0 ? call.timeout : kDefaultTimeout;
  if (HTTP) return sendOneShot(HTTP, req, limit);
  if (!connections_) connections_ = std::make_unique<Connections>();
  return connections_->Send(req, limit);
}

base::Error Client::classifyNetErr(const base::Error& err) {
  std::string reason =
      base::As<net::TimeoutError>(err) ? "connection timeout" : "connection refused: " + failureCause(err, peerOf(Via));
  if (directChannel(Via)) {
    if (Store) Store->ClearMCPEndpoint(InstanceID, Via);
    return base::Error(std::make_shared<UnreachableError>(
        InstanceID, reason,
        fmt::format("Cached direct endpoint dropped; re-run the command to re-resolve, or run 'vok nbk instance "
                    "use {} --via gateway' to fall back.",
                    InstanceID)));
  }
  return base::Error(std::make_shared<UnreachableError>(InstanceID, reason, gatewayHint(InstanceID)));
}

base::Result<net::Response> Client::open(const Call& call) {
  // Headers the provider cannot give are its own error, reported as such.
  ASSIGN_OR_RETURN(dataplane::HeaderMap auth, Auth->Headers());
  base::Result<net::Response> resp = post(call, auth);
  if (!resp.ok()) return classifyNetErr(resp.error());
  if (resp->status == 401) {
    if (resp->body) (void)resp->body->Close();  // the refusal's body says nothing we use
    // No connection that carried the refused token carries the new one.
    connections_.reset();
    ASSIGN_OR_RETURN(std::string token, Auth->Refresh());
    (void)token;
    ASSIGN_OR_RETURN(auth, Auth->Headers());
    resp = post(call, auth);
    if (!resp.ok()) {
      return base::Error(std::make_shared<UnreachableError>(
          InstanceID, "unreachable after token refresh: " + failureCause(resp.error(), peerOf(Via)),
          fmt::format("Verify the instance is running ('vok nbk instance get {}').", InstanceID)));
    }
  }
  net::Response& r = *resp;
  if (r.status >= 200 && r.status <= 299) {
    if (!r.body) r.body = std::make_unique<io::StringReader>(std::string());
    return std::move(r);
  }
  if (r.body) (void)r.body->Close();  // the body of a refusal is not read
  switch (r.status) {
    case 401:
      return base::Error(std::make_shared<GatewayRejectedError>(InstanceID));
    case 413:
      return base::Error(std::make_shared<errs::DataPlaneLimitError>(
          ServerRefusedSizeMessage(call.file_size >= 0 ? call.file_size : static_cast<int64_t>(call.body().size()))));
    case 502:
    case 503:
      return base::Error(
          std::make_shared<UnreachableError>(InstanceID, fmt::format("vokmcp service unavailable (HTTP {})", r.status),
                                             "Instance vokmcp service may not be running. Contact VOK support."));
    default:
      return base::Error(std::make_shared<UnreachableError>(
          InstanceID, fmt::format("unexpected HTTP {} from vokmcp", r.status),
          fmt::format("Check the instance with 'vok nbk instance get {}'.", InstanceID)));
  }
}

base::Result<json::Value> Client::exchange(const Call& call) {
  ASSIGN_OR_RETURN(net::Response r, open(call));
  const base::ReadingInput reading("the answer of the instance's tool service to " + call.name);
  base::Result<std::string> text = readAnswer(*r.body, "vokmcp");
  if (!text.ok()) return answerTooLarge(text.error()) ? text.error() : classifyNetErr(text.error());
  base::Result<json::Value> v = json::Parse(*text);
  if (v.ok() && !v->is_object()) v = base::New("the answer is not a JSON object");
  if (!v.ok()) return base::Wrap(v.error(), "vokmcp returned an unparseable response");
  if (const json::Value* e = v->find("error")) {
    const json::Value* m = e->is_object() ? e->find("message") : nullptr;
    if (m != nullptr && m->is_string() && !m->text().empty())
      return base::Error(std::make_shared<ToolError>(m->text()));
    return base::Error(std::make_shared<ToolError>(json::Write(*e)));
  }
  json::Value* result = v->find("result");
  if (result != nullptr && result->is_object()) return std::move(*result);
  return std::move(*v);
}

base::Result<json::Value> Client::CallTool(const std::string& name, json::Value arguments) {
  Call call;
  call.name = name;
  call.text = body(name, arguments);
  return exchange(call);
}

base::Result<json::Value> Client::ExecShell(const std::string& cmd, const std::string& cwd, int64_t timeout_seconds) {
  json::Value args = json::Value::MakeObject();
  args.set("cmd", cmd);
  args.set("new_session", true);
  if (!cwd.empty()) args.set("cwd", cwd);
  if (timeout_seconds > 0) args.set("timeout", static_cast<long long>(timeout_seconds));
  Call call;
  call.name = "shell_exec";
  call.text = body(call.name, args);
  // A long remote run keeps the exchange open that long and a margin more.
  int64_t max_seconds = std::numeric_limits<int64_t>::max() / 1000 - kShellMarginSeconds;
  if (timeout_seconds > kDefaultTimeout.count() - kShellMarginSeconds) {
    int64_t s = timeout_seconds > max_seconds ? max_seconds : timeout_seconds;
    call.timeout = std::chrono::seconds(std::max<int64_t>(kDefaultTimeout.count(), s + kShellMarginSeconds));
  }
  ASSIGN_OR_RETURN(json::Value result, exchange(call));
  std::string session = SessionID(result);
  if (!session.empty()) {
    json::Value kill = json::Value::MakeObject();
    kill.set("session_id", session);
    (void)CallTool("shell_kill", std::move(kill));  // a session left behind ends on its own
  }
  // A result marked as an error is the tool's failure, not the command's
  // success, envelope or not; the output an envelope carried goes with it.
  if (!ShellEnvelope(result)) RETURN_IF_ERROR(toolReported(result, "the shell tool failed and gave no reason"));
  if (base::Error marked = toolReported(result, "")) {
    std::string msg = "the shell tool reported its call as failed";
    if (std::optional<int> code = ShellExitCode(result))
      msg += fmt::format("; the command exited with status {}", *code);
    return base::Error(std::make_shared<ToolError>(std::move(msg), ShellOutput(result)));
  }
  return result;
}

base::Result<std::string> Client::FileRead(const std::string& path) {
  StringSink sink;
  ASSIGN_OR_RETURN(int64_t n, FileReadTo(path, sink));
  (void)n;  // the sink holds exactly what was read
  return std::move(sink.data());
}

base::Result<int64_t> Client::FileReadTo(const std::string& path, ByteSink& sink) {
  json::Value args = json::Value::MakeObject();
  args.set("path", path);
  Call call;
  call.name = "file_read";
  std::optional<BoundedSink> bounded;
  if (EnforceTransferLimit) bounded.emplace(sink);
  ByteSink& out = bounded ? static_cast<ByteSink&>(*bounded) : sink;
  // A text streamed as it stands that ran over its bound, while it could
  // still prove to wrap the file: judged again by the file it wraps.
  base::Error overran_raw;
  TextForm assume = TextForm::kUnknown;
  // The form of the text is guessed from its first bytes; the rare text that
  // proves the guess wrong is read once more, knowing its form.
  for (int attempt = 0;; ++attempt) {
    call.text = body(call.name, args);
    ASSIGN_OR_RETURN(net::Response r, open(call));
    RETURN_IF_ERROR(out.Reset());
    FileReadScanner scan(out, assume);
    std::unique_ptr<char[]> buf = std::make_unique_for_overwrite<char[]>(kReadBuffer);
    base::Error failed;
    for (;;) {
      base::Result<size_t> got = r.body->Read(buf.get(), kReadBuffer);
      if (!got.ok()) {
        (void)r.body->Close();  // the connection is gone already
        return classifyNetErr(got.error());
      }
      if (*got == 0) break;
      if ((failed = scan.Feed(std::string_view(buf.get(), *got)))) break;
    }
    (void)r.body->Close();  // read to its end, or abandoned after a fault
    base::Result<ReadOutcome> outcome = failed ? base::Result<ReadOutcome>(std::move(failed)) : scan.Finish();
    if (!outcome.ok()) {
      if (scan.sink_failed()) {
        // Text that is not the file's own bytes says nothing of its size.
        if (bounded && bounded->overran() && scan.written_not_exact()) return notByteExact(path);
        if (bounded && bounded->overran() && attempt == 0 && scan.raw_may_be_wrapped()) {
          overran_raw = outcome.error();
          assume = TextForm::kWrapped;
          continue;
        }
        return outcome.error();
      }
      if (scan.answer_not_exact()) return notByteExact(path);
      return base::Wrap(outcome.error(), "vokmcp returned an unparseable response");
    }
    const ReadOutcome& o = *outcome;
    if (o.not_exact) return notByteExact(path);
    if (o.tool_error) return base::Error(std::make_shared<ToolError>(o.error_message));
    if (o.is_error) return base::Error(std::make_shared<FileNotFoundError>(path, o.has_text ? o.detail : ""));
    if (!o.needs_other_form) return o.written;
    if (overran_raw) return overran_raw;  // the text was the file after all
    if (attempt > 0) return changedWhileRead(path);
    assume = o.form;
  }
}

base::Error Client::FileWrite(const std::string& path, std::string_view data) {
  base::Result<int64_t> sent = FileWriteFrom(path, data.size(), [data](char* dst, size_t n) -> base::Result<size_t> {
    std::memcpy(dst, data.data(), n);
    return n;
  });
  return sent.ok() ? nullptr : sent.error();
}

base::Result<int64_t> Client::FileWriteFrom(const std::string& path, size_t size, const Filler& fill) {
  if (EnforceTransferLimit && size > static_cast<size_t>(kTransferLimit)) {
    return base::Error(std::make_shared<errs::DataPlaneLimitError>(TooLargeMessage(static_cast<int64_t>(size))));
  }
  Call call;
  call.name = "file_write";
  // One buffer for the whole body, sized once: the bytes are read into the
  // end of the place their encoding takes and encoded where they lie. 10 MiB
  // of data is some 13.4 MiB of JSON.
  std::string head = requestHead(++request_id_, call.name) + R"({"path":)";
  json::AppendQuoted(head, path, false);
  head += R"(,"content":")";
  static constexpr std::string_view kTail = R"(","encoding":"base64"}}})";
  const size_t room = text::Base64Length(size);
  call.built = std::make_unique_for_overwrite<char[]>(head.size() + room + kTail.size());
  char* encoded = call.built.get() + head.size();
  std::memcpy(call.built.get(), head.data(), head.size());
  char* raw = encoded + room - size;
  ASSIGN_OR_RETURN(size_t got, fill(raw, size));
  if (got < size) {
    // A source that ended early: its bytes move to where their own encoding ends.
    char* at = encoded + text::Base64Length(got) - got;
    std::memmove(at, raw, got);
    raw = at;
  }
  text::Base64EncodeTo(encoded, raw, got);
  size_t end = head.size() + text::Base64Length(got);
  std::memcpy(call.built.get() + end, kTail.data(), kTail.size());
  call.built_size = end + kTail.size();
  call.file_size = static_cast<int64_t>(got);
  ASSIGN_OR_RETURN(json::Value result, exchange(call));
  // A failed upload is never reported as done.
  RETURN_IF_ERROR(toolReported(result, "upload failed: the tool service gave no reason"));
  return call.file_size;
}

std::optional<int64_t> Client::RemoteFileSize(const std::string& path) {
  base::Result<json::Value> result = ExecShell("stat -c %s -- " + shellcmd::Quote(path), "", 30);
  if (!result.ok()) return std::nullopt;
  std::string out(text::TrimSpace(ShellOutput(*result)));
  int64_t n = 0;
  auto [end, ec] = std::from_chars(out.data(), out.data() + out.size(), n, 10);
  if (out.empty() || ec != std::errc() || end != out.data() + out.size()) return std::nullopt;
  return n;
}

// ---- answers

std::optional<std::string> ExtractText(const json::Value& result) {
  const json::Value* content = result.is_object() ? result.find("content") : nullptr;
  if (content == nullptr || !content->is_array()) return std::nullopt;
  for (const json::Value& item : content->items()) {
    if (!item.is_object()) continue;
    const json::Value* type = item.find("type");
    const json::Value* t = item.find("text");
    if (type && type->is_string() && type->text() == "text" && t && t->is_string()) return t->text();
  }
  return std::nullopt;
}

namespace {
std::optional<json::Value> firstTextObject(const json::Value& result) {
  std::optional<std::string> first = ExtractText(result);
  if (!first) return std::nullopt;
  base::Result<json::Value> v = json::Parse(*first);
  if (!v.ok() || !v->is_object()) return std::nullopt;
  return std::move(*v);
}
}  // namespace

std::optional<json::Value> ShellEnvelope(const json::Value& result) {
  std::optional<json::Value> v = firstTextObject(result);
  if (!v || !v->contains("output")) return std::nullopt;
  return v;
}

std::string ShellOutput(const json::Value& result) {
  if (std::optional<json::Value> env = ShellEnvelope(result)) {
    const json::Value* out = env->find("output");
    return out->is_string() ? out->text() : "";
  }
  return ExtractText(result).value_or("");
}

std::optional<int> ShellExitCode(const json::Value& result) {
  std::optional<json::Value> env = ShellEnvelope(result);
  if (!env) return std::nullopt;
  const json::Value* code = env->find("exit_code");
  if (code == nullptr || !code->is_number()) return std::nullopt;
  std::optional<int64_t> n = truncatedInt(*code);
  // A status no process can have still means failure.
  if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return 255;
  return static_cast<int>(*n);
}

std::string SessionID(const json::Value& result) {
  if (const json::Value* sc = result.is_object() ? result.find("structuredContent") : nullptr; sc && sc->is_object()) {
    const json::Value* id = sc->find("session_id");
    if (id && id->is_string() && !id->text().empty()) return id->text();
  }
  if (std::optional<json::Value> obj = firstTextObject(result)) {
    const json::Value* id = obj->find("session_id");
    if (id && id->is_string()) return id->text();
  }
  return "";
}

// ---- sizes

std::string FormatSize(int64_t bytes) {
  static const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double n = static_cast<double>(bytes);
  size_t unit = 0;
  while (n >= 1024 && unit + 1 < std::size(units)) {
    n /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", n, units[unit]);
}

std::string TooLargeMessage(int64_t size) {
  return fmt::format(
      "File is {}, over the {} single-file transfer limit. That limit is this tool's ceiling — the service may "
      "refuse less, so large files belong on an BKT or dataset mount rather than this channel.",
      FormatSize(size), FormatSize(kTransferLimit));
}

std::string ServerRefusedSizeMessage(int64_t size) {
  return fmt::format(
      "The service refused this transfer as too large (HTTP 413). The file is {}, under this tool's {} ceiling, but "
      "the channel accepts less than that — measured, a few MiB is the practical maximum. Use an BKT or dataset "
      "mount, or split the file.",
      FormatSize(size), FormatSize(kTransferLimit));
}

}  // namespace vok::dataplane
