#include <algorithm>

#include "platform/cmdline/cmdline.h"
#include "platform/text/text.h"

namespace cmdline {

namespace {

constexpr size_t kMinPadding = 11;

std::string rightPad(std::string_view s, size_t width) {
  std::string out(s);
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

// A help text is built by many appends: room for a whole one at once keeps
// the short run that prints it from leaving a trail of outgrown copies
// across fresh pages of the heap.
constexpr size_t kHelpRoom = 2048;

std::string Command::HelpText() const {
  std::string_view desc = text::TrimRightSpace(Long.empty() ? Short : Long);
  if (!Runnable() && !HasSubCommands()) return desc.empty() ? "" : std::string(desc) + "\n\n";
  std::string out = UsageString();
  if (!desc.empty()) out.insert(0, "\n\n").insert(0, desc);
  return out;
}

std::string Command::UsageString() const {
  std::string out;
  out.reserve(kHelpRoom);
  out += "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  const bool has_available = HasAvailableSubCommands();
  if (has_available) out += "\n  " + CommandPath() + " [command]";

  if (!Aliases.empty()) {
    out += "\n\nAliases:\n  " + Name();
    for (const auto& a : Aliases) out += ", " + a;
  }
  if (!Example.empty()) out += "\n\nExamples:\n" + Example;

  const std::vector<Listed> sorted = Listing();
  if (has_available) {
    // Every child counts for the width, listed or not, so the column does
    // not move when a command is hidden.
    size_t width = kMinPadding;
    for (const Listed& c : sorted) width = std::max(width, c.Name().size());
    out += "\n\nAvailable Commands:";
    for (const Listed& c : sorted) {
      if (c.available) out.append("\n  ").append(rightPad(c.Name(), width)).append(" ").append(c.short_desc);
    }
  }

  std::vector<const Flag*> local = visible(LocalFlags());
  if (!local.empty()) out.append("\n\nFlags:\n").append(text::TrimRightSpace(FlagUsages(local)));
  std::vector<const Flag*> inherited = visible(InheritedFlags());
  if (!inherited.empty()) out.append("\n\nGlobal Flags:\n").append(text::TrimRightSpace(FlagUsages(inherited)));

  bool has_topics = false;
  for (const Listed& c : sorted) has_topics = has_topics || c.topic;
  if (has_topics) {
    // A child's path is this command's and its name.
    const std::string path = CommandPath() + " ";
    size_t path_width = kMinPadding;
    for (const Listed& c : sorted) path_width = std::max(path_width, path.size() + c.Name().size());
    out += "\n\nAdditional help topics:";
    for (const Listed& c : sorted) {
      if (c.topic) {
        out.append("\n  ").append(rightPad(path + std::string(c.Name()), path_width)).append(" ").append(c.short_desc);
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
