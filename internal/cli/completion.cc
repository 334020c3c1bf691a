#include "internal/cli/completion.h"

#include <algorithm>

#include "internal/config/config.h"
#include "internal/output/output.h"
#include "internal/product/nbk/metric_catalogue.h"
#include "internal/prompt/regions.h"
#include "platform/text/text.h"

namespace vok::cli {

namespace {

using product::nbk::MetricCatalogue;
using product::nbk::MetricSpec;

constexpr size_t kMaxDescription = 72;
constexpr size_t kMinCut = 37;

}  // namespace

void registerValueCompletions(cmdline::Command& command) {
  if (command.Parent() == nullptr) {
    (void)command.RegisterFlagCompletion("output", completeFormats);
    (void)command.RegisterFlagCompletion("region", completeRegions);
  }
  // By path below the root, so that a branch built late gets the same.
  std::string path = command.CommandPath();
  size_t blank = path.find(' ');
  path = blank == std::string::npos ? "" : path.substr(blank + 1);
  if (path == "nbk instance metrics") {
    // A command without the flag has nothing to register; that is no fault.
    (void)command.RegisterFlagCompletion("metric", completeMetrics);
  } else if (path == "config get" || path == "config set") {
    command.ValidArgsFunction = completeConfigKeys;
  }
  for (cmdline::Command* sub : command.BuiltCommands()) registerValueCompletions(*sub);
}

cmdline::Command* findCommand(cmdline::Command& command, const std::string& name) {
  cmdline::Command* found = command.FindSubcommand(name);
  return found != nullptr && found->Name() == name ? found : nullptr;
}

cmdline::Completions completeFormats(cmdline::Command&, const std::vector<std::string>&,
                                     const std::string& to_complete) {
  cmdline::Completions out{{}, cmdline::kDirectiveNoFileComp};
  for (const std::string& f : output::FormatNames()) {
    if (text::HasPrefix(f, to_complete)) out.candidates.push_back(f);
  }
  return out;
}

cmdline::Completions completeRegions(cmdline::Command&, const std::vector<std::string>&,
                                     const std::string& to_complete) {
  cmdline::Completions out{{}, cmdline::kDirectiveNoFileComp};
  for (const prompt::Option& region : prompt::RegionTable()) {
    if (!text::HasPrefix(region.Value, to_complete)) continue;
    out.candidates.push_back(region.Label.empty() ? region.Value : region.Value + "\t" + region.Label);
  }
  return out;
}

cmdline::Completions completeConfigKeys(cmdline::Command&, const std::vector<std::string>& args,
                                        const std::string& to_complete) {
  cmdline::Completions out{{}, cmdline::kDirectiveNoFileComp};
  if (!args.empty()) return out;  // only the key is completed, never the value
  // In the order of their names, without copies of the table's texts.
  std::vector<const config::KeySpec*> specs;
  specs.reserve(config::KeyTable().size());
  for (const config::KeySpec& spec : config::KeyTable()) specs.push_back(&spec);
  std::sort(specs.begin(), specs.end(), [](const auto* a, const auto* b) { return a->Key < b->Key; });
  for (const config::KeySpec* spec : specs) {
    if (!text::HasPrefix(spec->Key, to_complete)) continue;
    std::string key(spec->Key);
    std::string desc = cutDescription(spec->Desc);
    out.candidates.push_back(desc.empty() ? key : key + "\t" + desc);
  }
  return out;
}

cmdline::Completions completeMetrics(cmdline::Command&, const std::vector<std::string>&,
                                     const std::string& to_complete) {
  cmdline::Completions out{{}, cmdline::kDirectiveNoFileComp};
  std::string prefix = to_complete;
  for (char& c : prefix) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const MetricSpec& m : MetricCatalogue()) {
    if (!text::HasPrefix(m.Name, prefix)) continue;
    std::string desc = m.Unit.empty() ? m.Description : m.Description + " (" + m.Unit + ")";
    out.candidates.push_back(m.Name + "\t" + cutDescription(desc));
  }
  return out;
}

std::string cutDescription(std::string_view description) {
  // One walk over the code points up to the limit, keeping the byte offset
  // of the last blank at or after the shortest cut (a completion may run
  // this for each of many keys, and a table of every code point took a heap
  // page or two for one long text).
  size_t last_blank = std::string::npos;
  size_t n = 0;
  for (size_t i = 0; i < description.size(); ++n) {
    size_t len = 1;
    char32_t r = text::DecodeRune(description, i, &len);
    if (n >= kMinCut && r == U' ') last_blank = i;
    if (n == kMaxDescription) {
      return std::string(description.substr(0, last_blank != std::string::npos ? last_blank : i)) + "…";
    }
    i += len;
  }
  return std::string(description);
}

}  // namespace vok::cli
