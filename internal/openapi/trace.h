// The --debug request trace: the exchange step of the request runtime that
// writes each HTTP exchange to the command's error stream, secrets masked,
// before and after sending it unchanged.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/io/io.h"
#include "platform/net/http.h"
#include "sdk/kiln/morv/exchange.h"

namespace vok::openapi {

// How much of an answer body the trace looks at.
inline constexpr size_t kTraceHeadLimit = 4096;

class debugClient : public morv::HttpClient {
 public:
  explicit debugClient(std::ostream& out) : w(out) {}
  base::Result<net::Response> Call(const net::Request& request,
                                   std::shared_ptr<const net::Transport> transport) override;

  std::ostream& w;
};

// An answer body after the trace has read its head: the head, then the rest
// as received. Closing closes the received body. A read error met while the
// head was taken (`pending`) is returned once, right after the head, so the
// caller sees the body fail where it failed.
class joinedBody : public io::ReadCloser {
 public:
  joinedBody(std::string head, std::unique_ptr<io::ReadCloser> rest, base::Error pending = nullptr)
      : head_(std::move(head)), rest_(std::move(rest)), pending_(std::move(pending)) {}
  base::Result<size_t> Read(char* buf, size_t n) override;
  base::Error Close() override;

 private:
  std::string head_;
  size_t pos_ = 0;
  std::unique_ptr<io::ReadCloser> rest_;
  base::Error pending_;
};

// Whether a request header's value is never shown (redact::IsSecretHeader).
bool IsSecretHeaderName(std::string_view name);

// The URL with the value of every secret query parameter
// (redact::IsSecretName) as "(redacted)".
std::string RedactUrl(const std::string& url);
// The body as the trace shows it: compact JSON, keys sorted, secret keys'
// values "(redacted)" at any depth; "(N bytes, not JSON)" otherwise. With
// `full_head` (the head filled the limit) the size reads "N+" and JSON text
// is followed by " …(truncated)".
std::string RedactBody(std::string_view data, bool full_head);
// The view of a successful answer's head: "(SIZE) keys: a, b" for a JSON
// object, else "(SIZE; add --output json to see it)".
std::string DescribeBody(std::string_view head, bool full_head);
// "200 OK"; the code alone for a code without a standard phrase.
std::string StatusText(int code);

}  // namespace vok::openapi
