// Error kinds of the command-line core and the capabilities that any error of
// any layer may carry. The reporter finds each capability anywhere in the
// chain (see base::As), so wrapping never hides a hint or an exit code.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace vok::errs {

// ---- capabilities ---------------------------------------------------------

class CodedError {
 public:
  virtual ~CodedError() = default;
  virtual std::string ErrCode() const = 0;
  virtual int HTTPStatus() const = 0;
};

class ExitCoder {
 public:
  virtual ~ExitCoder() = default;
  virtual int ExitCode() const = 0;
};

class Hinter {
 public:
  virtual ~Hinter() = default;
  virtual std::string Hint() const = 0;
};

class TypedError {
 public:
  virtual ~TypedError() = default;
  virtual std::string ErrorType() const = 0;
};

class ConfirmationRequiredMark {
 public:
  virtual ~ConfirmationRequiredMark() = default;
  virtual bool ConfirmationRequired() const = 0;
};

// ---- kinds ----------------------------------------------------------------

// Bad input of any kind; exit code 2.
class UsageError : public base::ErrorBase {
 public:
  explicit UsageError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  std::string Msg;
};

// A service error.
class APIError : public base::ErrorBase, public CodedError {
 public:
  APIError(std::string code, int status, std::string request_id, std::string message)
      : Code(std::move(code)), StatusCode(status), RequestID(std::move(request_id)), Message_(std::move(message)) {}
  std::string Message() const override;
  std::string ErrCode() const override { return Code; }
  int HTTPStatus() const override { return StatusCode; }
  // Message() on one line: the service's message and request id with their
  // line breaks and other controls escaped.
  std::string ShownText() const;

  std::string Code;
  int StatusCode = 0;
  std::string RequestID;
  std::string Message_;
};

// A transfer over the data plane's size ceiling; exit code 2.
class DataPlaneLimitError : public base::ErrorBase {
 public:
  explicit DataPlaneLimitError(std::string msg) : Msg(std::move(msg)) {}
  std::string Message() const override { return Msg; }
  std::string Msg;
};

// The default credential chain found nothing; exit code 3. `SourceHint`,
// when not empty, is the mend of a broken source the chain met, in place of
// the hint on setting credentials up.
class NoCredentialsError : public base::ErrorBase, public Hinter {
 public:
  explicit NoCredentialsError(base::Error err, std::string source_hint = "")
      : Err(std::move(err)), SourceHint(std::move(source_hint)) {}
  std::string Message() const override;
  std::string Hint() const override;
  std::vector<base::Error> Unwrap() const override {
    return Err ? std::vector<base::Error>{Err} : std::vector<base::Error>{};
  }
  base::Error Err;
  std::string SourceHint;
};

// A run an ending signal stopped once what it had under way was done and
// said; exit code 128 + the signal, as the signal's own end would give, and
// no report.
class InterruptedError : public base::ErrorBase, public ExitCoder {
 public:
  explicit InterruptedError(int signal) : Signal(signal) {}
  // "interrupted by SIGINT"
  std::string Message() const override;
  int ExitCode() const override { return 128 + Signal; }
  int Signal = 0;
};

// Convenience makers.
inline base::Error Usage(std::string msg) { return std::make_shared<UsageError>(std::move(msg)); }
template <typename... Args>
base::Error Usagef(fmt::format_string<Args...> f, Args&&... args) {
  return Usage(fmt::format(f, std::forward<Args>(args)...));
}

// ---- reporting ------------------------------------------------------------

// Prints the report of `err` on `out` in `format` and returns the exit code.
int ReportFormat(std::ostream& out, const std::string& format, const base::Error& err);

// A service error of either runtime generation as an APIError (empty request id).
std::shared_ptr<APIError> FromSDKError(const base::Error& err);

// An error on one line, for a diagnostic that goes on (a retried poll's
// warning): a service error as its code (when it has one) and message, any
// other error as the first line of its text; terminal controls escaped as in
// table cells.
std::string OneLine(const base::Error& err);

// Whether a failed look-up says that what it looked up is not there: a
// service error classified as ResourceNotFound (a 404, or a code naming a
// missing thing), never a refusal of the caller's key or rights, which is
// classified first ("InvalidAccessKeyId.NotFound" is a refused key, not a
// deleted instance or job). The one reading of every wait for a deletion.
bool IsNotFound(const base::Error& err);

struct Classification {
  std::string type;  // may be empty: the report then says "BadInput"
  int exit_code = 4;
  std::string hint;
};
Classification Classify(const base::Error& err);

// ---- lookups over the chain (the first error providing the capability) -----

// The first ExitCoder's code, if any.
std::optional<int> exitCodeOf(const base::Error& err);
// The first TypedError's type; "" when none.
std::string typeOf(const base::Error& err);
// The first Hinter's hint; "" when none.
std::string hintOf(const base::Error& err);
// The first confirmation mark's answer; false when none.
bool isConfirmation(const base::Error& err);
// Whether some entry occurs in `code` (case-sensitive); an empty code matches nothing.
bool matchesAny(std::string_view code, const std::vector<std::string>& list);

}  // namespace vok::errs
