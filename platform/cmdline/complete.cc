/*
 * Works out what a shell can offer for a half-typed command line. The last argument is the word
 * being completed; the words before it pick the command through Find, and what Find leaves over is
 * parsed as flags so that Changed and PositionalArgs reflect what was typed. The answer then comes
 * from one of three places, tried in order: the completion of a flag's value, the flag names, or
 * the subcommands and arguments. WriteCompletions prints one candidate per line and ends with a
 * colon and the directive.
 */
#include <algorithm>
#include <ostream>

#include "platform/cmdline/cmdline.h"
#include "platform/text/text.h"

namespace cmdline {

namespace {

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// A tab parts the value from its description. Only the first line of the description is kept,
// because a line break would split the candidate in the output.
std::string candidate(const std::string& value, const std::string& desc) {
  std::string d = firstLine(desc);
  return d.empty() ? value : value + "\t" + d;
}

Flag* byShort(const Command& cmd, char c) {
  for (Flag* f : cmd.MergedFlags()) {
    if (f->Shorthand() == c) return f;
  }
  return nullptr;
}

}  // namespace

void Command::WriteCompletions(const std::vector<std::string>& args, std::ostream& out) {
  Completions c = CompleteWords(args);
  for (const auto& line : c.candidates) out << line << "\n";
  out << ":" << c.directive << "\n";
}

Completions Command::CompleteWords(const std::vector<std::string>& args) {
  std::string to_complete = args.empty() ? std::string() : args.back();
  std::vector<std::string> words = args;
  if (!words.empty()) words.pop_back();

  auto [cmd, rest] = Find(words);
  const bool after_dash = std::find(rest.begin(), rest.end(), "--") != rest.end();

  // Is the word a flag's value: "--output=j", or the word after "--output" or "-o"?
  Flag* value_flag = nullptr;
  std::string prefix;
  // For "--output=j", eq is 8, so the name is the 6 characters from index 2, prefix becomes
  // "--output=" and "j" is left to complete.
  if (!after_dash && text::HasPrefix(to_complete, "--") && to_complete.find('=') != std::string::npos) {
    size_t eq = to_complete.find('=');
    Flag* f = cmd->LookupFlag(std::string_view(to_complete).substr(2, eq - 2));
    if (f != nullptr && f->TakesValue()) {
      value_flag = f;
      prefix = to_complete.substr(0, eq + 1);
      to_complete = to_complete.substr(eq + 1);
    }
  } else if (!after_dash && !rest.empty()) {
    std::string& last = rest.back();
    if (text::HasPrefix(last, "--") && last.size() > 2 && last.find('=') == std::string::npos) {
      Flag* f = cmd->LookupFlag(std::string_view(last).substr(2));
      if (f != nullptr && f->TakesValue()) {
        value_flag = f;
        // The value is still being typed, so the flag goes before ParseFlags would meet it with
        // nothing after it.
        rest.pop_back();
      }
    } else if (last.size() >= 2 && last[0] == '-' && last[1] != '-' && last.find('=') == std::string::npos) {
      // "-o", or "-do" where every shorthand but the last is a switch.
      Flag* f = byShort(*cmd, last.back());
      bool switches_before = true;
      // Checks the letters between the dash and the last one: for "-do" just "d", for "-o" none.
      for (size_t i = 1; i + 1 < last.size(); ++i) {
        Flag* g = byShort(*cmd, last[i]);
        switches_before = switches_before && g != nullptr && !g->TakesValue();
      }
      if (f != nullptr && f->TakesValue() && switches_before) {
        value_flag = f;
        if (last.size() == 2) {
          rest.pop_back();
        } else {
          // "-do" shrinks to "-d", so the switch is still parsed.
          last.pop_back();
        }
      }
    }
  }

  if (cmd->ParseFlags(rest)) return {{}, kDirectiveError};
  const std::vector<std::string> positional = cmd->PositionalArgs();

  if (value_flag != nullptr) {
    if (!value_flag->Completion()) return {{}, kDirectiveDefault};
    Completions r = value_flag->Completion()(*cmd, positional, to_complete);
    // The completion function saw only the value, so "--output=" goes back in front to make each
    // candidate a whole word. With "--output j" the prefix is empty.
    for (auto& line : r.candidates) line = prefix + line;
    return r;
  }

  Completions out;
  if (cmd->ArgsLenAtDash() < 0 && text::HasPrefix(to_complete, "-")) {
    std::vector<Flag*> flags = cmd->MergedFlags();
    std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->Name() < b->Name(); });
    for (Flag* f : flags) {
      // A flag already given is not offered again, unless it repeats.
      if (f->Hidden() || (f->Changed() && f->Kind() != FlagKind::kTextList)) continue;
      std::string long_name = "--" + f->Name();
      if (text::HasPrefix(long_name, to_complete)) out.candidates.push_back(candidate(long_name, f->Usage()));
      if (f->Shorthand() && !text::HasPrefix(to_complete, "--")) {
        std::string short_name = std::string("-") + f->Shorthand();
        if (text::HasPrefix(short_name, to_complete)) {
          out.candidates.push_back(candidate(short_name, f->Usage()));
        }
      }
    }
    out.directive = kDirectiveNoFileComp;
    return out;
  }

  // A subcommand name fits only as the first word after its command, and not after "--".
  if (positional.empty() && cmd->ArgsLenAtDash() < 0) {
    for (const Command::Listed& sub : cmd->Listing()) {
      if (sub.available && text::HasPrefix(sub.Name(), to_complete)) {
        out.candidates.push_back(candidate(std::string(sub.Name()), std::string(sub.short_desc)));
      }
    }
  }
  if (cmd->ValidArgsFunction) {
    Completions r = cmd->ValidArgsFunction(*cmd, positional, to_complete);
    // These candidates join any subcommands found above, but the function's directive alone
    // decides.
    out.candidates.insert(out.candidates.end(), r.candidates.begin(), r.candidates.end());
    out.directive = r.directive;
    return out;
  }
  // A group takes no words of its own; only a leaf may want file names.
  out.directive = (cmd->HasSubCommands() || !cmd->Runnable()) ? kDirectiveNoFileComp : kDirectiveDefault;
  return out;
}

}  // namespace cmdline
