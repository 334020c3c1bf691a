// Running one command line in a job pod through its web terminal: the
// typed line with its markers, the scanner that cuts the command's output
// out of what the terminal shows, and the checks on the terminal's address.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/errs/errs.h"
#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"

namespace vok::product::trn {

std::unique_ptr<cmdline::Command> newExecCmd();

constexpr size_t kExecMaxLine = 2048;
// A line of a terminal in canonical mode holds this much; what is typed
// beyond it is dropped, the end marker with it.
constexpr size_t kExecMaxTyped = 4095;
constexpr size_t kExecNonceDigits = 16;
constexpr size_t kExecExcerpt = 120;
constexpr size_t kExecPrelude = 4096;

// The job id and the command words, or the usage error. `at_dash` is the
// number of positional words before "--", -1 when there was none.
struct JobAndCommand {
  std::string job_id;
  std::vector<std::string> words;
};
base::Result<JobAndCommand> splitJobAndCommand(const std::vector<std::string>& args, int at_dash);

// The command line of the command words, or the usage error that keeps it
// from the pod's terminal: a byte the terminal would act on as a key (a C0
// control other than line feed, or DEL) or could not pass on unchanged
// (invalid UTF-8), found in the words as given; a joined line over
// kExecMaxLine; a typed line (markers, quoting and Enter) over kExecMaxTyped.
base::Result<std::string> execCommandLine(const std::vector<std::string>& words);

// The line typed into the terminal, without the Enter key. The command line
// runs under eval so that a comment, a newline or a syntax error in it
// cannot keep the end marker from printing; "command" is what keeps an
// interactive dash or ash on that line after a syntax error inside eval
// (a special built-in's error otherwise drops the rest of the line). The
// eval runs in a subshell, a copy of the terminal's shell with its
// environment and folder, so that an `exit` or `exec` in the command line
// ends the copy and the end marker still prints its status.
std::string execScript(std::string_view command_line, std::string_view nonce);

bool isLoopbackHost(std::string_view host);
// Whether the terminal address may be opened; usage errors never quote the
// path or the query, which carry the terminal's token.
base::Error checkWebTerminalURL(const std::string& address);

// The text cut to `kExecExcerpt` bytes, then "…".
std::string execExcerpt(std::string_view text);

class ExecScanner {
 public:
  ExecScanner(std::ostream& out, std::string_view nonce);
  // Feeds terminal output; true once the exit status has been read.
  base::Result<bool> write(std::string_view data);
  // The end of the stream: writes what is held back and returns the status.
  base::Result<int64_t> finish();
  int state() const { return state_; }

 private:
  base::Result<bool> step();
  void trimPrelude();
  base::Error takeCode(std::string_view digits);
  void emit(std::string_view text);
  base::Error incomplete() const;

  std::ostream& out_;
  std::string begin_, end_;
  std::string echo_end_;  // how the terminal's echo of the typed line ends
  bool echo_seen_ = false;
  int state_ = 0;
  std::string buf_;
  int64_t code_ = 0;
  bool have_code_ = false;
  bool pending_cr_ = false;
  bool truncated_ = false;
};

// One frame of the terminal's protocol as received.
struct TermFrame {
  std::string operation;
  std::string data;
};
// The frame in a text or binary message: a JSON object, keys in any case.
base::Result<TermFrame> decodeTermFrame(std::string_view message);
// A frame as sent: compact JSON, empty fields left out, then "\n".
std::string encodeTermFrame(std::string_view operation, std::string_view data, int cols, int rows);

class ExecIncompleteError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  ExecIncompleteError(std::string msg, bool no_shell) : msg_(std::move(msg)), no_shell_(no_shell) {}
  std::string Message() const override { return msg_; }
  std::string ErrorType() const override { return "ExecIncomplete"; }
  std::string Hint() const override;

 private:
  std::string msg_;
  bool no_shell_;
};

// `typed`: the command had been typed into the terminal (it may be running),
// rather than --timeout passing while the terminal's address was asked for.
class ExecTimeoutError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  ExecTimeoutError(std::string job, std::string pod, base::Error cause, bool typed = true)
      : job_(std::move(job)), pod_(std::move(pod)), cause_(std::move(cause)), typed_(typed) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "ExecTimeout"; }
  std::string Hint() const override;
  std::vector<base::Error> Unwrap() const override { return {cause_}; }

 private:
  std::string job_, pod_;
  base::Error cause_;
  bool typed_;
};

class NoWebTerminalError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  NoWebTerminalError(std::string job, std::string pod) : job_(std::move(job)), pod_(std::move(pod)) {}
  std::string Message() const override;
  std::string ErrorType() const override { return "NoWebTerminal"; }
  std::string Hint() const override;

 private:
  std::string job_, pod_;
};

}  // namespace vok::product::trn
