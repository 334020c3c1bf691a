// Rewriting config.json: under its lock, from a fresh read, through links.
#include <memory>

#include "internal/config/codec.h"
#include "internal/config/config.h"
#include "internal/config/raw.h"
#include "internal/errs/errs.h"
#include "internal/state/files.h"
#include "platform/text/text.h"

namespace vok::config {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool setting(const Pairs& pairs, const std::string& key) {
  for (const auto& [k, v] : pairs) {
    if (k == key) return true;
  }
  return false;
}

base::Error wouldChange(const std::string& path, const std::string& what) {
  return base::Errorf(
      "{}: {} holds invalid UTF-8 or a lone surrogate escape, which a rewrite would change; "
      "nothing was written (fix it in the file, or set it again)",
      path, what);
}

// Refuses a rewrite that would change a text it was not asked to change:
// the reader has already turned such texts into U+FFFD. The values being set
// are replaced anyway, so they are not looked at.
base::Error checkRewrite(const std::string& path, std::string_view data, const std::string& profile,
                         const Pairs& pairs) {
  ASSIGN_OR_RETURN(std::vector<RawMember> top, RawMembers(data));
  for (const auto& member : top) {
    if (member.Key == "defaults") {
      ASSIGN_OR_RETURN(std::vector<RawMember> values, RawMembers(member.ValueText));
      for (const auto& v : values) {
        if (!RoundTrips(v.KeyText)) return wouldChange(path, "a key of \"defaults\"");
        if (!RoundTrips(v.ValueText)) {
          return wouldChange(path, "the value of " + text::Quote(v.Key) + " in \"defaults\"");
        }
      }
    }
    if (member.Key != "profiles") continue;
    ASSIGN_OR_RETURN(std::vector<RawMember> profiles, RawMembers(member.ValueText));
    for (const auto& p : profiles) {
      if (!RoundTrips(p.KeyText)) return wouldChange(path, "the profile name " + text::Quote(p.Key));
      const std::string in = " in profile " + text::Quote(p.Key);
      ASSIGN_OR_RETURN(std::vector<RawMember> values, RawMembers(p.ValueText));
      for (const auto& v : values) {
        if (!RoundTrips(v.KeyText)) return wouldChange(path, "the key " + text::Quote(v.Key) + in);
        if (p.Key == profile && setting(pairs, v.Key)) continue;
        if (!RoundTrips(v.ValueText)) {
          return wouldChange(path, "the value of " + text::Quote(v.Key) + in);
        }
      }
    }
  }
  return nullptr;
}

}  // namespace

base::Result<std::string> Config::Set(const std::string& key, const std::string& value, const std::string& profile) {
  return SetAll({{key, value}}, profile);
}

base::Result<std::string> Config::SetAll(const Pairs& pairs, const std::string& profile) {
  for (const auto& [key, value] : pairs) {
    if (!LookupKey(key)) return base::Error(std::make_shared<UnknownKeyError>(key, SuggestKey(key)));
  }
  // The writer would store U+FFFD in place of the bytes given.
  for (const auto& [key, value] : pairs) {
    if (!ValidUTF8(value)) return errs::Usagef("the value of {} is not valid UTF-8", text::Quote(key));
    RETURN_IF_ERROR(CheckValue(key, value));
  }
  const std::string name = ProfileFor(profile);
  if (!ValidUTF8(name)) return errs::Usagef("the profile name {} is not valid UTF-8", text::Quote(name));

  // The folder holds what decides where every signed call goes: the user's
  // alone, as the state's folder is.
  RETURN_IF_ERROR(state::EnsurePrivateDir(paths_.Dir));
  ASSIGN_OR_RETURN(state::FileLock lock, state::FileLock::Acquire(paths_.ConfigFile + ".lock"));
  ASSIGN_OR_RETURN(std::string target, state::WriteTarget(paths_.ConfigFile));
  // Every writer holds the lock while its temporary file exists, so any
  // found now was left by a writer that was killed: it may hold secrets, and
  // waiting for it to age is no use. Beside the link too: a writer that
  // replaced the link instead of writing through it left its files there.
  state::RemoveTemporaries(paths_.ConfigFile, std::chrono::seconds(0));
  if (target != paths_.ConfigFile) state::RemoveTemporaries(target, std::chrono::seconds(0));

  // Read again under the lock: what this run loaded may be stale by now.
  File next = FreshFile();
  ASSIGN_OR_RETURN(std::optional<std::string> data, ReadText(paths_.ConfigFile));
  if (data) {
    ASSIGN_OR_RETURN(next, DecodeText(*data));
    RETURN_IF_ERROR(checkRewrite(paths_.ConfigFile, *data, name, pairs));
  }
  for (const auto& [key, value] : pairs) next.Profiles[name][key] = value;
  RETURN_IF_ERROR(state::WriteFileAtomic(target, EncodeText(next), 0600));
  file_ = std::move(next);
  return name;
}

}  // namespace vok::config
