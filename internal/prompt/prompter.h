// Question-and-answer primitives for interactive commands: a line with a
// default, a secret read without echo, a yes/no question and a numbered
// choice. Prompts are written without a line break, so the answer is typed
// on the prompt's own line.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "internal/prompt/option.h"
#include "platform/base/error.h"

namespace vok::prompt {

// The input reached its end (or failed) before an answer was read.
class InputEndedError : public base::ErrorBase {
 public:
  std::string Message() const override { return "input ended before an answer was given"; }
};

bool IsInputEnded(const base::Error& err);

class Prompter {
 public:
  // Every answer of the dialogue is read through `in`, one stream for the
  // whole dialogue, so answers that arrive together through a pipe are
  // never lost between prompts. `terminal_fd` is the descriptor behind `in`
  // when that is a terminal (secrets are then read with echo off), else -1.
  Prompter(std::ostream& out, std::istream& in, int terminal_fd = -1);

  // 0 when `in` is the process's standard input and that is a terminal,
  // else -1.
  static int TerminalFdOf(const std::istream& in);

  // "label [default]: "; the trimmed answer, or the default when empty.
  base::Result<std::string> Line(const std::string& label, const std::string& def);
  // "label [masked, press Enter to keep]: " when a value is in force. The
  // trimmed answer, or `in_force` when empty.
  base::Result<std::string> Secret(const std::string& label, const std::string& in_force, const std::string& masked);
  // "question [Y/n]: " or "question [y/N]: ".
  base::Result<bool> YesNo(const std::string& question, bool def);
  // The numbered list, then Line(label, def). A number from 1 to the count
  // returns that option's value; any other answer comes back as typed.
  base::Result<std::string> Choose(const std::string& label, const std::vector<Option>& options,
                                   const std::string& def);

 private:
  base::Result<std::string> readLine();
  base::Result<std::string> readSecretFromTerminal();

  std::ostream& out_;
  std::istream& in_;
  int terminal_fd_;
};

}  // namespace vok::prompt
