/*
 * Holds the parts of a pod command that need no connection: checking and quoting the words,
 * judging the terminal's address, cutting the output from the stream, and coding frames. The line
 * made by execScript and the strings ExecScanner searches for depend on each other, so the marker
 * spellings in execScript, typedLineEnd and the constructor must change together. The scanner is
 * fed through write as data arrives and closed with finish, while buf_ holds what has not been
 * consumed yet. Its state_ climbs from 0 to 4 and does not go back.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "internal/product/trn/exec.h"
#include "internal/shellcmd/shellcmd.h"
#include "platform/json/json.h"
#include "platform/json/value.h"
#include "platform/net/connect.h"
#include "platform/net/http.h"
#include "platform/text/text.h"

namespace vok::product::trn {

namespace {

constexpr char kExecUsage[] = "vok trn job exec <job-id> -- <command>...";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Takes the positional words with "--" already removed. For {"trn1", "ls", "-la"} and at_dash 1
// the job id is "trn1" and the words are "ls" and "-la".
base::Result<JobAndCommand> splitJobAndCommand(const std::vector<std::string>& args, int at_dash) {
  if (args.empty()) return errs::Usagef("a job id and a command are required: {}", kExecUsage);
  // Must come before the cast below, which would turn -1 into a huge count.
  if (at_dash < 0) {
    return errs::Usagef("the command must follow '--', which separates it from this command's own flags: {}",
                        kExecUsage);
  }
  const size_t before = static_cast<size_t>(at_dash);
  if (before == 0) return errs::Usagef("a job id is required before '--': {}", kExecUsage);
  if (before >= 2) {
    return errs::Usagef("only one job id is accepted, and {} came after it; the command goes after '--': {}",
                        text::Quote(args[1]), kExecUsage);
  }
  // Exactly one word stood before "--" at this point, so a size of 1 means that nothing followed
  // it.
  if (args.size() == 1) return errs::Usagef("a command is required after '--': {}", kExecUsage);
  return JobAndCommand{args[0], std::vector<std::string>(args.begin() + 1, args.end())};
}

namespace {

constexpr char kScriptAdvice[] = "; put such a command in a script the job can read and run that instead";

// The first byte of the words that the pod's terminal would not hand to the
// shell as it stands: its line discipline and line editor act on controls
// (Ctrl-U erases the typed line, Ctrl-C ends it, a carriage return becomes a
// line feed, DEL erases), and invalid UTF-8 arrives replaced.
base::Error checkWordBytes(const std::vector<std::string>& words) {
  for (size_t w = 0; w < words.size(); w++) {
    const std::string& word = words[w];
    for (size_t i = 0; i < word.size();) {
      const auto c = static_cast<unsigned char>(word[i]);
      // Line feed passes because the line is quoted for eval, where it stays part of the command.
      // Tab (0x09) is refused with the other controls.
      if ((c < 0x20 && c != '\n') || c == 0x7f) {
        return errs::Usagef(
            "byte {} of word {} of the command is the control byte \\x{:02x}, which the pod's terminal would act "
            "on as a key instead of passing it to the shell{}",
            i + 1, w + 1, c, kScriptAdvice);
      }
      size_t len = 1;
      (void)text::DecodeRune(word, i, &len);
      // A valid character at or above 0x80 takes at least two bytes in UTF-8, so a length of 1
      // here marks a byte that could not be decoded.
      if (len == 1 && c >= 0x80) {
        return errs::Usagef(
            "byte {} of word {} of the command is \\x{:02x}, which is not valid UTF-8 and would not reach the shell "
            "as given{}",
            i + 1, w + 1, c, kScriptAdvice);
      }
      i += len;
    }
  }
  return nullptr;
}

}  // namespace

// Checks the words before joining them, so that a refusal can name the word and byte as the user
// gave them. The two size limits are separate because quoting for eval can lengthen a line that
// passed the first one.
base::Result<std::string> execCommandLine(const std::vector<std::string>& words) {
  RETURN_IF_ERROR(checkWordBytes(words));
  std::string line = shellcmd::Join(words);
  if (line.size() > kExecMaxLine) {
    return errs::Usagef(
        "the command is {} bytes, over the {}-byte limit of the line this has to type into the pod's terminal; "
        "put it in a script the job can read and run that instead",
        line.size(), kExecMaxLine);
  }
  // Every nonce has the same length, and Enter ends the line.
  const size_t typed = execScript(line, std::string(kExecNonceDigits, '0')).size() + 1;
  if (typed > kExecMaxTyped) {
    return errs::Usagef(
        "the command is typed into the pod's terminal as {} bytes with its quoting and markers, over the {}-byte "
        "limit of a line in the pod's terminal; put it in a script the job can read and run that instead",
        typed, kExecMaxTyped);
  }
  return line;
}

namespace {

// How the typed line ends, as the terminal echoes it back.
std::string typedLineEnd(std::string_view nonce) { return fmt::format("VOKEXEC''END{}:$?", nonce); }

}  // namespace

// With nonce N the shell prints VOKEXECBEGINN, the command's output, then VOKEXECENDN:0 on
// success. The empty quote pair inside each marker vanishes when the shell runs the line but stays
// in the terminal's echo, so the echo does not match the markers the scanner looks for. The last
// echo must directly follow the subshell, or $? would be the status of something else.
std::string execScript(std::string_view command_line, std::string_view nonce) {
  return fmt::format("echo VOKEXEC''BEGIN{}; (command eval {}); echo {}", nonce, shellcmd::Quote(command_line),
                     typedLineEnd(nonce));
}

bool isLoopbackHost(std::string_view host) {
  if (text::EqualFold(host, "localhost")) return true;
  const std::string h(host);
  unsigned char addr[16];
  // inet_pton stores the address in network order, so addr[0] is the first number of the dotted
  // form.
  if (inet_pton(AF_INET, h.c_str(), addr) == 1) return addr[0] == 127;
  if (inet_pton(AF_INET6, h.c_str(), addr) == 1) {
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(addr, loopback, sizeof addr) == 0;
  }
  return false;
}

// Accepts wss to any host and ws to a loopback host, and refuses everything else. The refusals
// name at most the scheme, host and port.
base::Error checkWebTerminalURL(const std::string& address) {
  base::Result<net::Url> parsed = net::ParseUrl(address);
  if (!parsed.ok()) {
    // The parser quotes what it was given; the query holds the terminal's
    // token, so the message is made from the address without it.
    const std::string bare = address.substr(0, address.find_first_of("?#"));
    // Parsing again without the query shows where the fault lies: if this succeeds, the query was
    // the malformed part; if not, the second error is quoted, which has not seen the query.
    base::Result<net::Url> again = net::ParseUrl(bare);
    const std::string why = again.ok() ? "its query is malformed" : base::Msg(again.error());
    return errs::Usagef("the API returned a web terminal URL that cannot be parsed: {}", why);
  }
  const net::Url& u = *parsed;
  const std::string host_port = u.port.empty() ? u.host : net::JoinHostPort(u.host, u.port);
  if (u.scheme == "wss") return nullptr;
  if (u.scheme == "ws") {
    if (isLoopbackHost(u.host)) return nullptr;
    return errs::Usagef(
        "refusing to open a shell over an unencrypted connection to {}: the API is documented to return "
        "wss:// and returned ws://, which would send every keystroke in this session as clear text",
        host_port);
  }
  return errs::Usagef("the API returned {}, which is not a websocket URL", text::Quote(u.scheme + "://" + host_port));
}

std::string execExcerpt(std::string_view text) {
  if (text.size() <= kExecExcerpt) return std::string(text);
  return std::string(text.substr(0, kExecExcerpt)) + "…";
}

// ---- scanner

ExecScanner::ExecScanner(std::ostream& out, std::string_view nonce)
    : out_(out),
      begin_(fmt::format("VOKEXECBEGIN{}", nonce)),
      end_(fmt::format("VOKEXECEND{}", nonce)),
      echo_end_(typedLineEnd(nonce)) {}

// Steps until the status is read or more data is needed, since one frame may hold several parts,
// even the whole exchange. Data that arrives after the status is ignored.
base::Result<bool> ExecScanner::write(std::string_view data) {
  if (state_ == 4) return true;
  buf_.append(data);
  for (;;) {
    ASSIGN_OR_RETURN(bool progress, step());
    if (state_ == 4) return true;
    if (!progress) return false;
  }
}

// Does one move of the scan. State 0 looks for the begin marker, 1 drops the line end after it, 2
// passes output through, 3 reads the status and 4 is done. True means that something was consumed
// and another step may succeed; false means the buffer has to grow first.
base::Result<bool> ExecScanner::step() {
  switch (state_) {
    case 0: {
      // Searched before the echo, so that when both are already buffered the erase removes the
      // echo along with the marker.
      size_t at = buf_.find(begin_);
      if (at != std::string::npos) {
        buf_.erase(0, at + begin_.size());
        state_ = 1;
        return true;
      }
      // The echo of the typed line says nothing the user does not know;
      // what the shell wrote after it (its complaint) is what a failure
      // before the begin marker quotes.
      if (!echo_seen_) {
        size_t echo = buf_.find(echo_end_);
        if (echo != std::string::npos) {
          buf_.erase(0, echo + echo_end_.size());
          echo_seen_ = true;
          truncated_ = false;  // nothing after the echo was cut
          return true;
        }
      }
      trimPrelude();
      return false;
    }
    case 1: {
      // A lone carriage return may be the first half of "\r\n" split between frames, so it waits
      // for the next byte; otherwise the line feed would be printed as the command's first output.
      if (buf_.empty() || buf_ == "\r") return false;
      if (buf_.compare(0, 2, "\r\n") == 0) {
        buf_.erase(0, 2);
      } else if (buf_[0] == '\n' || buf_[0] == '\r') {
        buf_.erase(0, 1);
      }
      state_ = 2;
      return true;
    }
    case 2: {
      size_t at = buf_.find(end_);
      if (at != std::string::npos) {
        // The marker need not start a line: output without a final newline runs straight into it,
        // and what precedes it is still the command's.
        emit(std::string_view(buf_).substr(0, at));
        buf_.erase(0, at + end_.size());
        state_ = 3;
        return true;
      }
      // The buffer's end may be a marker cut by a frame boundary, of which at most all but one
      // byte can be present. With a 16-digit nonce the marker is 26 bytes, so of 100 buffered
      // bytes 75 are written and 25 held back.
      const size_t keep = end_.size() - 1;
      if (buf_.size() > keep) {
        emit(std::string_view(buf_).substr(0, buf_.size() - keep));
        buf_.erase(0, buf_.size() - keep);
      }
      return false;
    }
    case 3: {
      std::string_view rest(buf_);
      if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
      size_t digits = 0;
      while (digits < rest.size() && isDigit(rest[digits])) digits++;
      // Digits that reach the end of the buffer may continue in the next frame: ":1" followed by
      // "27\r\n" is 127, not 1. An empty rest waits here too. If the stream ends instead, finish
      // takes the digits as they are.
      if (digits == rest.size()) return false;
      if (digits == 0) {
        return errs::Usagef("the pod reported an exit status of {}, which is not a number",
                            text::Quote(execExcerpt(rest)));
      }
      RETURN_IF_ERROR(takeCode(rest.substr(0, digits)));
      return true;
    }
    default:
      return false;
  }
}

// Bounds what is kept while waiting for the begin marker to kExecPrelude bytes, by cutting out the
// middle. The head keeps the shell's first words for the error message.
void ExecScanner::trimPrelude() {
  if (buf_.size() <= kExecPrelude) return;
  // The tail lets a begin marker, or the end of the echo while it is still
  // looked for, be found across frames.
  const size_t tail = std::max(begin_.size(), echo_seen_ ? 0 : echo_end_.size()) - 1;
  const size_t head = kExecPrelude - tail;
  buf_ = buf_.substr(0, head) + buf_.substr(buf_.size() - tail);
  truncated_ = true;
}

// Reads the digits as a 64-bit number and moves to the final state. A number too large for that is
// an error and leaves the state unchanged.
base::Error ExecScanner::takeCode(std::string_view digits) {
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    const char* why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return errs::Usagef("the pod reported an exit status of {}, which is not a number this can read: {}",
                        text::Quote(execExcerpt(digits)), why);
  }
  code_ = v;
  have_code_ = true;
  state_ = 4;
  return nullptr;
}

// Writes output with each "\r\n" turned into "\n" and other carriage returns kept. A carriage
// return at the end of a piece is held in pending_cr_ until the next byte shows which it is: "a\r"
// then "\nb" gives "a\nb", while "50%\r" then "60%" keeps the return.
void ExecScanner::emit(std::string_view piece) {
  if (piece.empty()) return;
  if (pending_cr_) {
    if (piece[0] != '\n') out_ << '\r';
    pending_cr_ = false;
  }
  if (piece.back() == '\r') {
    pending_cr_ = true;
    piece.remove_suffix(1);
  }
  std::string cooked;
  cooked.reserve(piece.size());
  for (size_t i = 0; i < piece.size(); i++) {
    if (piece[i] == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') continue;
    cooked += piece[i];
  }
  out_ << cooked;
}

// Called both when the status has been read and when the stream ends early. Output still held back
// is written before the status or the error is returned.
base::Result<int64_t> ExecScanner::finish() {
  // No end marker can arrive any more, so the bytes kept back as its possible start were ordinary
  // output.
  if (state_ == 2) {
    emit(buf_);
    buf_.clear();
  }
  if (pending_cr_) {
    pending_cr_ = false;
    out_ << '\r';
  }
  out_.flush();
  if (have_code_) return code_;
  if (state_ != 3) return incomplete();
  std::string_view rest(buf_);
  if (!rest.empty() && rest[0] == ':') rest.remove_prefix(1);
  if (rest.empty()) return incomplete();
  // The stream ended right after the digits, with no byte to close them, so all that remains must
  // be the number: ":7" gives 7. Anything after the digits makes takeCode fail.
  RETURN_IF_ERROR(takeCode(rest));
  return code_;
}

// From state 1 on the begin marker was seen, so the shell had started on the line. Before that,
// buf_ holds what the terminal wrote, without the echo once that was found, and the message quotes
// it as the likely reason.
base::Error ExecScanner::incomplete() const {
  if (state_ >= 1) {
    return std::make_shared<ExecIncompleteError>(
        "the pod's terminal closed before the command finished, so its output may be partial and its exit "
        "status is unknown",
        false);
  }
  std::string msg = "the pod's terminal closed before the command started";
  std::string_view shown = text::TrimSpace(buf_);
  if (!shown.empty()) {
    msg += truncated_ ? ", after writing (truncated): " : ", after writing: ";
    msg += execExcerpt(shown);
  }
  return std::make_shared<ExecIncompleteError>(std::move(msg), true);
}

// ---- frames

base::Result<TermFrame> decodeTermFrame(std::string_view message) {
  ASSIGN_OR_RETURN(json::Value v, json::Parse(message));
  if (!v.is_object()) return base::New("a frame is a JSON object");
  TermFrame f;
  for (const auto& m : v.members()) {
    std::string* field = text::EqualFold(m.key, "operation") ? &f.operation
                         : text::EqualFold(m.key, "data")    ? &f.data
                                                             : nullptr;
    // Unknown keys are skipped and a null counts as absent, so the field stays empty. A known key
    // with any other type of value fails the whole frame.
    if (!field || m.value.is_null()) continue;
    if (!m.value.is_string()) return base::Errorf("frame field {} is not a string", text::Quote(m.key));
    *field = m.value.text();
  }
  return f;
}

// Zero sizes and empty strings are left out, so ("resize", "", 512, 24) gives
// {"operation":"resize","cols":512,"rows":24} and a line feed.
std::string encodeTermFrame(std::string_view operation, std::string_view data, int cols, int rows) {
  std::string out = "{";
  auto sep = [&] {
    // A length over 1 means that a field already follows the opening brace, so a comma is needed.
    if (out.size() > 1) out += ',';
  };
  if (!operation.empty()) {
    out += "\"operation\":";
    json::AppendQuoted(out, operation, false);
  }
  if (!data.empty()) {
    sep();
    out += "\"data\":";
    json::AppendQuoted(out, data, false);
  }
  if (cols != 0) {
    sep();
    out += fmt::format("\"cols\":{}", cols);
  }
  if (rows != 0) {
    sep();
    out += fmt::format("\"rows\":{}", rows);
  }
  return out + "}\n";
}

// ---- errors

std::string ExecIncompleteError::Hint() const {
  // Set by incomplete() when the begin marker was never seen, which points to the shell itself and
  // not to an interrupted command.
  if (no_shell_) {
    return "This needs a POSIX shell on PATH in the pod's image; a distroless or scratch image has none. Check "
           "the pod is still running with 'vok trn job get'.";
  }
  return "The pod may have been restarted or preempted. Check it with 'vok trn job get', and read what it "
         "wrote with 'vok trn job logs'.";
}

std::string ExecTimeoutError::Message() const {
  // Chooses between a run that expired before the terminal's address was obtained and one whose
  // command had been typed; Hint makes the same split, so the two must agree.
  if (!typed_) {
    return fmt::format("the pod's terminal was not reached before --timeout elapsed (pod {} of job {})", pod_, job_);
  }
  return fmt::format("the command did not finish before --timeout elapsed (pod {} of job {})", pod_, job_);
}

std::string ExecTimeoutError::Hint() const {
  if (!typed_) return "Nothing was run in the pod. Raise --timeout, or try again when the service answers sooner.";
  return "The command is still running in the pod; this only stopped watching it. Raise --timeout, or start it "
         "in the background and read 'vok trn job logs " +
         job_ + "'.";
}

std::string NoWebTerminalError::Message() const {
  return fmt::format("no web terminal is available for pod {} of job {}", pod_, job_);
}

std::string NoWebTerminalError::Hint() const {
  return fmt::format(
      "A terminal needs a running container. Check the pod's state with 'vok trn job get {}'; a job that has "
      "finished has no pods to attach to, and its output is in 'vok trn job logs {}'.",
      job_, job_);
}

}  // namespace vok::product::trn
