// Output that could not be written: the printer's one write, the error every
// road reports it with, and what became of a run's standard output at its
// end, which the root judges every run by (internal/cli/root.cc).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace vok::output {

// "write error: the output stream failed", and after "; " the note, when
// there is one: what the lost output was to tell (the job a submit made, the
// status of a remote command). Exit code 4, as any plain error.
class WriteFailedError : public base::ErrorBase {
 public:
  explicit WriteFailedError(std::string note) : Note(std::move(note)) {}
  std::string Message() const override;
  std::string Note;
};

base::Error WriteFailure(std::string note = "");
// Whether `err` says that output was lost: a WriteFailedError anywhere in its
// chain, or an error in the same words from a package below this one (the
// parser's own help and completion).
bool IsWriteFailure(const base::Error& err);
// `err` when it is no write failure; else the write failure with `note`
// added to what it said.
base::Error NoteOnWriteFailure(base::Error err, std::string_view note);

// Writes `s` on `w` and flushes it, as every form of the printer does: the
// errors are "write error: no output stream" and WriteFailure().
base::Error WriteOut(std::ostream* w, std::string_view s);

// What became of everything written on a run's standard output.
enum class Delivery {
  kWritten,     // all of it
  kFailed,      // a write, the last flush or the last close failed
  kReaderLeft,  // a pipe or socket whose reader went away refused it
};
// Flushes `out` and tells. `fd`, when not -1, is the descriptor below `out`
// (the process's standard output): what its stdio buffer holds is flushed
// too, its close is checked (a file system may report a failed write there
// alone), and a refusal is told apart when the reader left.
Delivery Deliver(std::ostream& out, int fd);

}  // namespace vok::output
