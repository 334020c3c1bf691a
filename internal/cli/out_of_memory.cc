/*
 * Ends a run that has no memory left with one report and exit code 4. A terminate handler,
 * installed for the root command, picks out std::bad_alloc and passes other causes to the handler
 * that was there before. The report is first tried in the run's output format, and if that fails a
 * fixed line goes straight to standard error.
 */
#include "internal/cli/out_of_memory.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>

#include "internal/cli/root.h"
#include "internal/errs/errs.h"
#include "platform/base/out_of_memory.h"

namespace vok::cli {

namespace {

class OutOfMemoryError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  explicit OutOfMemoryError(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  std::string ErrorType() const override { return "OutOfMemory"; }
  std::string Hint() const override {
    return "The run was refused more memory than it had. Allow it more (see ulimit -v), or give it less at a time: "
           "a smaller file, or a list in smaller pages.";
  }

 private:
  std::string message_;
};

// The report's line written as it stands, when even that could not be made.
void writeFixedReport(std::string_view message) noexcept {
  // The 16 spare bytes hold "Error: " (7) and the line break (1).
  char line[base::kOutOfMemoryMessageSize + 16];
  constexpr std::string_view kError = "Error: ";
  std::memcpy(line, kError.data(), kError.size());
  std::memcpy(line + kError.size(), message.data(), message.size());
  line[kError.size() + message.size()] = '\n';
  size_t left = kError.size() + message.size() + 1;
  for (const char* p = line; left > 0;) {
    // write may take just part of the line, so the loop goes on from where it stopped.
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool isBadAlloc(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::atomic<const cmdline::Command*> reportRoot{nullptr};
std::terminate_handler runtimeHandler = nullptr;

[[noreturn]] void onTerminate() {
  if (isBadAlloc(std::current_exception())) {
    // One report however many threads fail; the others wait for its exit.
    static std::atomic_flag reporting = ATOMIC_FLAG_INIT;
    if (reporting.test_and_set()) {
      for (;;) ::pause();
    }
    std::string format;
    try {
      if (const cmdline::Command* root = reportRoot.load()) {
        // What the run wrote before is kept: the stream the root judges.
        root->OutOrStdout().flush();
        format = resolvedFormat(*root);
      }
    } catch (...) {  // the report's own default, then
    }
    (void)reportOutOfMemory(std::cerr, format);
    std::fflush(stderr);
    // Skips static destructors and exit handlers, which might need memory themselves.
    std::_Exit(4);
  }
  if (runtimeHandler != nullptr) runtimeHandler();
  std::abort();
}

}  // namespace

int reportOutOfMemory(std::ostream& err, const std::string& format) noexcept {
  // On the stack, so the message exists without the heap.
  char buf[base::kOutOfMemoryMessageSize];
  const std::string_view message = base::OutOfMemoryMessage(buf);
  try {
    const int code = errs::ReportFormat(err, format, std::make_shared<OutOfMemoryError>(std::string(message)));
    err.flush();
    if (err.good()) return code;
  } catch (...) {  // no memory even for the report: the fixed line below
  }
  writeFixedReport(message);
  return 4;
}

void endOutOfMemoryWithReport(const cmdline::Command& root) {
  // Stored before the handler is set, so the handler finds it. The pointer is kept, so root must
  // outlive the run.
  reportRoot.store(&root);
  std::terminate_handler previous = std::set_terminate(onTerminate);
  // A second call gets onTerminate back; storing that would make it call itself.
  if (previous != onTerminate) runtimeHandler = previous;
}

}  // namespace vok::cli
