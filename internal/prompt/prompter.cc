#include "internal/prompt/prompter.h"

#include <algorithm>
#include <csignal>
#include <iostream>

#include <fmt/format.h>
#include <termios.h>
#include <unistd.h>

#include "platform/text/text.h"

namespace vok::prompt {

namespace {

// Code points, as the padding of the numbered list counts them.
size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

base::Error inputEnded() { return std::make_shared<InputEndedError>(); }

// The terminal state to put back when a signal ends the run while echo is
// off. Written before the handlers are installed, read only by them.
struct termios g_saved_mode;
volatile sig_atomic_t g_terminal_fd = -1;
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};
struct sigaction g_previous[sizeof kRestoreSignals / sizeof kRestoreSignals[0]];

// Echo back on, then the signal's own disposition: the run ends as an
// interrupted one, exactly as it would have without the secret prompt.
void restoreAndReraise(int sig) {
  if (g_terminal_fd >= 0) tcsetattr(g_terminal_fd, TCSANOW, &g_saved_mode);
  for (size_t i = 0; i < sizeof kRestoreSignals / sizeof kRestoreSignals[0]; ++i) {
    if (kRestoreSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  }
  // Delivered once this handler returns (the signal is blocked until then).
  raise(sig);
}

// Echo is off from construction to destruction, and the handlers above
// guard the time between.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    struct termios mode;
    if (tcgetattr(fd, &mode) != 0) return;
    g_saved_mode = mode;
    g_terminal_fd = fd;
    struct sigaction act = {};
    act.sa_handler = restoreAndReraise;
    sigemptyset(&act.sa_mask);
    for (size_t i = 0; i < sizeof kRestoreSignals / sizeof kRestoreSignals[0]; ++i) {
      sigaction(kRestoreSignals[i], &act, &g_previous[i]);
      // A signal the run ignores (nohup) stays ignored.
      if (g_previous[i].sa_handler == SIG_IGN) sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
    }
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd, TCSANOW, &mode) == 0;
  }
  ~EchoOff() {
    if (g_terminal_fd < 0) return;
    tcsetattr(fd_, TCSANOW, &g_saved_mode);
    g_terminal_fd = -1;
    for (size_t i = 0; i < sizeof kRestoreSignals / sizeof kRestoreSignals[0]; ++i) {
      sigaction(kRestoreSignals[i], &g_previous[i], nullptr);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
};

}  // namespace

bool IsInputEnded(const base::Error& err) { return base::As<InputEndedError>(err) != nullptr; }

Prompter::Prompter(std::ostream& out, std::istream& in, int terminal_fd)
    : out_(out), in_(in), terminal_fd_(terminal_fd) {}

int Prompter::TerminalFdOf(const std::istream& in) {
  if (&in != &std::cin) return -1;
  return isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
}

base::Result<std::string> Prompter::readLine() {
  out_.flush();
  std::string line;
  if (!in_.good()) return inputEnded();
  std::getline(in_, line);
  // A last line without a line break is still an answer.
  if (in_.bad() || (in_.fail() && line.empty())) return inputEnded();
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

base::Result<std::string> Prompter::readSecretFromTerminal() {
  base::Result<std::string> answer = base::Result<std::string>(std::string());
  {
    EchoOff guard(terminal_fd_);
    answer = readLine();
  }
  // The line break the user typed was not echoed.
  out_ << "\n";
  out_.flush();
  return answer;
}

base::Result<std::string> Prompter::Line(const std::string& label, const std::string& def) {
  out_ << (def.empty() ? fmt::format("{}: ", label) : fmt::format("{} [{}]: ", label, def));
  ASSIGN_OR_RETURN(std::string answer, readLine());
  answer = std::string(text::TrimAsciiSpace(answer));
  return answer.empty() ? def : answer;
}

base::Result<std::string> Prompter::Secret(const std::string& label, const std::string& in_force,
                                           const std::string& masked) {
  out_ << (in_force.empty() ? fmt::format("{}: ", label)
                            : fmt::format("{} [{}, press Enter to keep]: ", label, masked));
  std::string answer;
  if (terminal_fd_ >= 0) {
    ASSIGN_OR_RETURN(answer, readSecretFromTerminal());
  } else {
    ASSIGN_OR_RETURN(answer, readLine());
  }
  answer = std::string(text::TrimAsciiSpace(answer));
  return answer.empty() ? in_force : answer;
}

base::Result<bool> Prompter::YesNo(const std::string& question, bool def) {
  out_ << fmt::format("{} {}: ", question, def ? "[Y/n]" : "[y/N]");
  ASSIGN_OR_RETURN(std::string answer, readLine());
  answer = text::ToLower(text::TrimAsciiSpace(answer));
  if (answer == "y" || answer == "yes") return true;
  if (answer == "n" || answer == "no") return false;
  return def;
}

base::Result<std::string> Prompter::Choose(const std::string& label, const std::vector<Option>& options,
                                           const std::string& def) {
  size_t width = 0;
  for (const Option& o : options) width = std::max(width, codePoints(o.Value));
  for (size_t i = 0; i < options.size(); ++i) {
    const Option& o = options[i];
    if (o.Label.empty()) {
      out_ << fmt::format("  {:2d}) {}\n", i + 1, o.Value);
    } else {
      out_ << fmt::format("  {:2d}) {}{}  {}\n", i + 1, o.Value, std::string(width - codePoints(o.Value), ' '),
                          o.Label);
    }
  }
  ASSIGN_OR_RETURN(std::string answer, Line(label, def));
  bool digits = !answer.empty() && answer.size() <= 9;
  for (char c : answer) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    size_t n = std::stoul(answer);
    if (n >= 1 && n <= options.size()) return options[n - 1].Value;
  }
  return answer;
}

}  // namespace vok::prompt
