#include <algorithm>

#include "platform/cmdline/cmdline.h"
#include "platform/text/text.h"

namespace cmdline {

namespace {

constexpr size_t kMinPadding = 11;

std::string rightPad(const std::string& s, size_t width) {
  std::string out = s;
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

std::vector<const Flag*> visible(const std::vector<Flag*>& flags) {
  std::vector<const Flag*> out;
  for (const Flag* f : flags) {
    if (!f->Hidden()) out.push_back(f);
  }
  return out;
}

}  // namespace

std::string Command::HelpText() const {
  std::string out;
  std::string desc(text::TrimRightSpace(Long.empty() ? Short : Long));
  if (!desc.empty()) out += desc + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageString();
  return out;
}

std::string Command::UsageString() const {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  const bool has_available = HasAvailableSubCommands();
  if (has_available) out += "\n  " + CommandPath() + " [command]";

  if (!Aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const auto& a : Aliases) out += ", " + a;
  }
  if (!Example.empty()) out += "\n\nExamples:\n" + Example;

  const std::vector<Command*> sorted = SortedCommands();
  if (has_available) {
    // Every child counts for the width, listed or not, so the column does
    // not move when a command is hidden.
    size_t width = kMinPadding;
    for (const Command* c : sorted) width = std::max(width, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (const Command* c : sorted) {
      if (c->IsAvailableCommand()) out += "\n  " + rightPad(c->Name(), width) + " " + c->Short;
    }
  }

  std::vector<const Flag*> local = visible(LocalFlags());
  if (!local.empty()) out.append("\n\nFlags:\n").append(text::TrimRightSpace(FlagUsages(local)));
  std::vector<const Flag*> inherited = visible(InheritedFlags());
  if (!inherited.empty()) out.append("\n\nGlobal Flags:\n").append(text::TrimRightSpace(FlagUsages(inherited)));

  bool has_topics = false;
  size_t path_width = kMinPadding;
  for (const Command* c : sorted) {
    has_topics = has_topics || c->IsAdditionalHelpTopicCommand();
    path_width = std::max(path_width, c->CommandPath().size());
  }
  if (has_topics) {
    out += "\n\nAdditional help topics:";
    for (const Command* c : sorted) {
      if (c->IsAdditionalHelpTopicCommand()) {
        out += "\n  " + rightPad(c->CommandPath(), path_width) + " " + c->Short;
      }
    }
  }

  if (has_available) {
    out += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

}  // namespace cmdline
