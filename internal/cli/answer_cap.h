// Answers above the cap on what is held in memory: the report says what
// the command that ran could ask for instead.
#pragma once

#include <string>

#include "platform/base/error.h"
#include "platform/cmdline/cmdline.h"

namespace vok::cli {

// The hint for an answer too large to hold, from the flags `command` has that
// make its answers smaller.
std::string answerCapHint(const cmdline::Command& command);

// Wraps the action of `command` and of every command below it: an answer
// too large to hold is reported with answerCapHint.
void hintLargeAnswers(cmdline::Command& command);

}  // namespace vok::cli
