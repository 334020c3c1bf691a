// Resolution of values: flag, profile, environment.
#include <algorithm>

#include "internal/config/config.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"

namespace vok::config {

namespace {

// Answers which value a setting has and where it came from, out of the overrides, the loaded file
// and the environment. resolveValue returns value and source as a pair: the value getters keep the
// first half and the origin getters the second, so each couple must pass the same key and
// variables, or a message would blame the wrong place. Variables are read afresh on every lookup,
// while the file's content is the copy held since construction. Product endpoints first turn the
// product into a short name, from which both the key and the variable are spelled.
const std::map<std::string, std::string>& productShortNames() {
  static const std::map<std::string, std::string> names = {
      {"vok-nbk", "nbk"}, {"vok-trn", "trn"}, {"zorvel", "zorvel"}, {"qel", "qel"}, {"vokstudio", "vokstudio"},
  };
  return names;
}

}  // namespace

Config::Config(config::Paths paths, File file, Overrides overrides)
    : paths_(std::move(paths)), file_(std::move(file)), overrides_(std::move(overrides)) {}

// The name is not checked against the stored profiles: a default that names a missing one is still
// returned, and lookups in it then find nothing. An empty stored default counts as none.
std::string Config::ProfileName() const {
  if (!overrides_.Profile.empty()) return overrides_.Profile;
  auto it = file_.Defaults.find("profile");
  if (it != file_.Defaults.end() && !it->second.empty()) return it->second;
  return "default";
}

bool Config::HasProfile(const std::string& name) const { return file_.Profiles.count(name) != 0; }

std::string Config::ProfileFor(const std::string& profile) const { return profile.empty() ? ProfileName() : profile; }

// An empty stored value falls through to the environment just as a missing key does. With region
// "" in profile "dev" and only REGION set to "zn-east-2", the result is {"zn-east-2",
// "env:REGION"}. The prefixes "profile:" and "env:" are parsed again by the origin methods, so
// they must change together.
std::pair<std::string, std::string> Config::resolveValue(const std::string& profile, const std::string& key,
                                                         const std::vector<std::string>& env_names) const {
  const std::string name = ProfileFor(profile);
  if (auto p = file_.Profiles.find(name); p != file_.Profiles.end()) {
    if (auto v = p->second.find(key); v != p->second.end() && !v->second.empty()) {
      return {v->second, "profile:" + name};
    }
  }
  for (const auto& env : env_names) {
    std::string v = sys::Getenv(env);
    if (!v.empty()) return {v, "env:" + env};
  }
  return {"", ""};
}

std::string Config::Region() const {
  if (!overrides_.Region.empty()) return overrides_.Region;
  return resolveValue("", "region", RegionEnvNames()).first;
}

std::string Config::RegionOrigin() const {
  if (!overrides_.Region.empty()) return "--region";
  const std::string source = resolveValue("", "region", RegionEnvNames()).second;
  // 8 is the length of "profile:" and 4 below that of "env:", so "profile:dev" becomes profile
  // "dev" in quotes.
  if (text::HasPrefix(source, "profile:")) return "profile " + text::Quote(source.substr(8));
  if (text::HasPrefix(source, "env:")) return source.substr(4);
  return source;
}

std::string Config::WorkspaceID() const { return resolveValue("", "workspace_id", {"VOK_WORKSPACE_ID"}).first; }

std::string Config::Endpoint() const { return resolveValue("", "endpoint", {"VOK_ENDPOINT"}).first; }

std::string Config::Protocol() const { return resolveValue("", "protocol", {"VOK_PROTOCOL"}).first; }

std::string Config::ProductEndpoint(const std::string& product) const {
  auto it = productShortNames().find(product);
  if (it == productShortNames().end()) return "";
  // For "qel" this reads endpoint_qel, then VOK_ENDPOINT_QEL. It does not fall back to the general
  // endpoint; the result is empty when neither is set.
  return resolveValue("", "endpoint_" + it->second, {"VOK_ENDPOINT_" + text::ToUpper(it->second)}).first;
}

namespace {

// "profile:default" names the key, "env:VOK_X" the variable.
std::string originName(const std::string& key, const std::string& source) {
  if (text::HasPrefix(source, "env:")) return source.substr(4);
  return source.empty() ? "" : key;
}

}  // namespace

std::string Config::EndpointOrigin() const {
  return originName("endpoint", resolveValue("", "endpoint", {"VOK_ENDPOINT"}).second);
}

std::string Config::ProtocolOrigin() const {
  return originName("protocol", resolveValue("", "protocol", {"VOK_PROTOCOL"}).second);
}

std::string Config::ProductEndpointOrigin(const std::string& product) const {
  auto it = productShortNames().find(product);
  if (it == productShortNames().end()) return "";
  const std::string key = "endpoint_" + it->second;
  return originName(key, resolveValue("", key, {"VOK_ENDPOINT_" + text::ToUpper(it->second)}).second);
}

// Reads the file alone, with no override of the region and no environment, so callers such as
// providerConfig get only what the profile stores.
std::string Config::Get(const std::string& key, const std::string& profile) const {
  auto p = file_.Profiles.find(ProfileFor(profile));
  if (p == file_.Profiles.end()) return "";
  auto v = p->second.find(key);
  return v == p->second.end() ? "" : v->second;
}

std::map<std::string, std::string> Config::ProfileValues(const std::string& profile) const {
  std::map<std::string, std::string> out;
  auto p = file_.Profiles.find(ProfileFor(profile));
  if (p == file_.Profiles.end()) return out;
  for (const auto& [key, value] : p->second) {
    out[key] = ShownValue(LookupKey(key), value);
  }
  return out;
}

std::vector<Effective> Config::EffectiveValues(const std::string& profile) const {
  std::vector<Effective> out;
  for (const auto& spec : KeyTable()) {
    // Stays empty for a key without a variable, such as role_arn, which then resolves from the
    // profile alone.
    std::vector<std::string> names;
    if (spec.Key == "region") {
      names = RegionEnvNames();
    } else if (!spec.Env.empty()) {
      names = {std::string(spec.Env)};
    }
    auto [value, source] = resolveValue(profile, std::string(spec.Key), names);
    // Applied after the lookup so that the flag beats both the profile and the variables, also
    // when `profile` names another profile.
    if (spec.Key == "region" && !overrides_.Region.empty()) {
      value = overrides_.Region;
      source = "flag:--region";
    }
    // An unset region is still listed, with an empty value and source; other unset keys are left
    // out.
    if (value.empty() && spec.Key != "region") continue;
    out.push_back({std::string(spec.Key), ShownValue(spec, value), source});
  }
  std::sort(out.begin(), out.end(), [](const Effective& a, const Effective& b) { return a.Key < b.Key; });
  return out;
}

}  // namespace vok::config
