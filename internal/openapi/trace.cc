/*
 * Sends an HTTP request and writes what went out and came back as "[debug] " lines. Call logs the
 * request line and headers, drains the request body to show it masked and rebuilds it for sending,
 * then performs the exchange. Of the answer it reads at most kTraceHeadLimit bytes; joinedBody
 * puts them back in front of the unread rest, so the caller still receives the whole body.
 * Successful answers show only their keys, while failed ones show their masked content. Masking
 * rules come from the redact library, reached through the small wrappers here.
 */
#include "internal/openapi/trace.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/json/json.h"
#include "platform/net/http.h"
#include "platform/redact/redact.h"
#include "platform/text/text.h"

namespace vok::openapi {

namespace {

constexpr std::string_view kRedacted = "(redacted)";

// Every line of the trace: a service's answer keys, its request id and
// its error body come through here, escaped as every standard-error line is.
void debugLine(std::ostream& w, const std::string& line) {
  w << "[debug] " << text::EscapeControls(line) << '\n';
  w.flush();
}

// Numbers as 64-bit floats (the trace shows what a float reader sees);
// false when a number does not fit one.
bool asFloats(json::Value& v) {
  // Converts in place, through arrays and objects; for example 9007199254740993 becomes
  // 9007199254740992. A false return may leave earlier items already converted.
  switch (v.type()) {
    case json::Type::Number: {
      double d = v.as_double();
      if (!std::isfinite(d)) return false;
      v = json::Value(d);
      return true;
    }
    case json::Type::Array:
      for (json::Value& item : v.items()) {
        if (!asFloats(item)) return false;
      }
      return true;
    case json::Type::Object:
      for (auto& member : v.members()) {
        if (!asFloats(member.value)) return false;
      }
      return true;
    default:
      return true;
  }
}

std::string sizeText(size_t n, bool full_head) { return fmt::format("{}{} bytes", n, full_head ? "+" : ""); }

// Saturating sum of the two limits of the transport: the bound the untraced
// exchange puts on the whole exchange, body included.
net::Millis overallLimit(const net::Transport* t) {
  if (!t) return net::Millis(0);
  int64_t c = std::max<int64_t>(t->connect_timeout.count(), 0);
  int64_t r = std::max<int64_t>(t->response_header_timeout.count(), 0);
  // Comparing c with INT64_MAX - r avoids overflow, since r is at least 0 by now. Limits of 30000
  // and 30000 give 60000; a negative limit counts as 0.
  return net::Millis(c > INT64_MAX - r ? INT64_MAX : c + r);
}

void logRequest(std::ostream& w, net::Request& request) {
  const std::string& target = request.target;
  std::string url = request.scheme + "://" + request.host;
  // A target without a path still needs the slash after the host: host "h" with target "?a=1"
  // shows as "h/?a=1".
  if (target.empty() || target[0] == '?') url += '/';
  url += target;
  debugLine(w, fmt::format("--> {} {}", request.method, RedactUrl(url)));

  // The Host line is the request's host, shown among the headers in name order.
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Host", request.host);
  for (const auto& [name, value] : request.headers) {
    // Names are compared exactly and the first entry wins, so a "Host" among the request's headers
    // gives way to request.host.
    bool seen = std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return h.first == name; });
    if (!seen) headers.emplace_back(name, value);
  }
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, value] : headers) {
    if (value.empty() || text::EqualFold(name, "content-length")) continue;
    if (IsSecretHeaderName(name)) {
      // Only the length of a secret value reaches the trace, enough to tell a short key from a
      // long one.
      debugLine(w, fmt::format("    {}: (masked, {} chars)", name, value.size()));
    } else {
      debugLine(w, fmt::format("    {}: {}", name, value));
    }
  }
}

}  // namespace

bool IsSecretHeaderName(std::string_view name) { return redact::IsSecretHeader(name); }

std::string RedactUrl(const std::string& url) { return redact::MaskSecretQuery(url, kRedacted); }

std::string RedactBody(std::string_view data, bool full_head) {
  base::Result<json::Value> parsed = json::Parse(data);
  if (parsed.ok()) redact::MaskSecretFields(*parsed, kRedacted);
  // The ok() test comes first because asFloats may only touch a parsed value. JSON cut off at the
  // head limit normally fails to parse and is reported by size alone.
  if (!parsed.ok() || !asFloats(*parsed)) return fmt::format("({}, not JSON)", sizeText(data.size(), full_head));
  json::WriteOptions opts;
  opts.sort_keys = true;
  std::string out = json::Write(*parsed, opts);
  if (full_head) out += " \u2026(truncated)";
  return out;
}

std::string DescribeBody(std::string_view head, bool full_head) {
  const std::string size = sizeText(head.size(), full_head);
  base::Result<json::Value> parsed = json::Parse(head);
  // Values are left out of both forms; an array or a bare text gets the size form as well.
  if (!parsed.ok() || !parsed->is_object()) return fmt::format("({}; add --output json to see it)", size);
  std::vector<std::string> keys;
  for (const auto& member : parsed->members()) keys.push_back(member.key);
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (const std::string& key : keys) {
    if (!joined.empty()) joined += ", ";
    joined += key;
  }
  return fmt::format("({}) keys: {}", size, joined);
}

std::string StatusText(int code) {
  const std::string_view phrase = net::ReasonPhrase(code);
  if (phrase.empty()) return std::to_string(code);
  return fmt::format("{} {}", code, phrase);
}

base::Result<size_t> joinedBody::Read(char* buf, size_t n) {
  // A zero-length read must not use up the pending error.
  if (n == 0) return size_t(0);
  if (pos_ < head_.size()) {
    // One read never crosses from head to rest: with 10 head bytes and n of 8, reads give 8, then
    // 2, and only then go on to the pending error or the rest.
    size_t k = std::min(n, head_.size() - pos_);
    std::copy_n(head_.data() + pos_, k, buf);
    pos_ += k;
    return k;
  }
  if (pending_) return std::exchange(pending_, nullptr);
  if (!rest_) return size_t(0);
  return rest_->Read(buf, n);
}

base::Error joinedBody::Close() { return rest_ ? rest_->Close() : nullptr; }

base::Result<net::Response> debugClient::Call(const net::Request& request,
                                              std::shared_ptr<const net::Transport> transport) {
  // The request is const, so a copy carries the replacement body.
  net::Request sent = request;
  logRequest(w, sent);
  if (request.body) {
    base::Result<std::string> data = io::ReadAll(*request.body);
    if (auto* closer = dynamic_cast<io::ReadCloser*>(request.body.get())) (void)closer->Close();
    if (!data.ok()) {
      // What was read is gone: sending the remainder would be a different
      // body, so the call fails as the untraced exchange would.
      debugLine(w, fmt::format("    (body unreadable: {})", base::Msg(data.error())));
      return data.error();
    }
    if (!data->empty()) debugLine(w, fmt::format("    body: {}", RedactBody(*data, false)));
    // Reading drained the original stream, so the same bytes go out from a fresh reader. The move
    // empties data, hence the logging before it.
    sent.body = std::make_shared<io::StringReader>(std::move(data).value());
  }

  net::Client client;
  client.SetTimeout(overallLimit(transport.get()));
  base::Result<net::Response> answer = client.Do(sent, transport);
  if (!answer.ok()) {
    debugLine(w, fmt::format("<-- transport error: {}", base::Msg(answer.error())));
    return answer.error();
  }
  // A reference into answer: replacing res.body below changes what is returned.
  net::Response& res = *answer;

  std::string request_id;
  bool has_id = false;
  for (const auto& [name, value] : res.headers) {
    if (text::EqualFold(name, "x-zmx-request-id")) {
      request_id = value;
      has_id = true;
      break;
    }
  }
  if (has_id) {
    debugLine(w, fmt::format("<-- {} (RequestId: {})", StatusText(res.status), request_id));
  } else {
    debugLine(w, fmt::format("<-- {}", StatusText(res.status)));
  }
  if (!res.body) return answer;

  std::string head(kTraceHeadLimit, '\0');
  size_t got = 0;
  base::Error failed;
  // Read may return fewer bytes than asked, so the loop runs until the limit, a 0 for the end, or
  // an error. That error is not returned here, since status and headers have already arrived;
  // joinedBody hands it on.
  while (got < kTraceHeadLimit) {
    base::Result<size_t> n = res.body->Read(head.data() + got, kTraceHeadLimit - got);
    if (!n.ok()) {
      failed = n.error();
      break;
    }
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  const bool full = got == kTraceHeadLimit;
  std::string shown;
  // Must be built before head is moved into joinedBody.
  if (got > 0) shown = res.status < 400 ? DescribeBody(head, full) : RedactBody(head, full);
  res.body = std::make_unique<joinedBody>(std::move(head), std::move(res.body), std::move(failed));
  if (!shown.empty()) debugLine(w, fmt::format("    body: {}", shown));
  return answer;
}

}  // namespace vok::openapi
