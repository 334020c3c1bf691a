#include "internal/cli/config.h"
#include "internal/cli/config_init_cmd.h"

#include <iterator>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "internal/appctx/appctx.h"
#include "internal/cmdargs/cmdargs.h"
#include "internal/config/config.h"
#include "internal/errs/errs.h"
#include "internal/output/output.h"
#include "internal/output/write.h"
#include "platform/json/value.h"
#include "platform/text/text.h"

namespace vok::cli {

namespace {

// Shared by set, get, list and show. `init` words its own, since there the flag names the profile
// to write.
const char kProfileFlagHelp[] = "Profile name (default: active profile).";
const char kLongTermHint[] =
    "[hint] Detected a long-term AccessKey. For production/CI, prefer keyless auth (GKP Role / "
    "OIDC); long-term AK/SK is intended for local development.";

const char kConfigShowLong[] =
    "Show the configuration in force and where each value came from.\n\nUnlike `config list`, "
    "which prints the profile file, this resolves the same chain the commands use: flag > "
    "profile > VOK_* > ZENTA_CLOUD_* (and, for region, the nbk_region/NBK_REGION/REGION "
    "variables a NBK instance sets).\n\nKeys with no value are omitted, except region \u2014 every "
    "command needs it to derive an endpoint, so its absence is worth showing.\n\nCredentials "
    "appear only when configured here. With none set, requests are signed by the default "
    "credential chain (HVX GKP role, OIDC, credential files); this command reports "
    "configuration, it does not probe that chain or validate anything.";

// Begins with a line break, so that a blank line parts it from the last key row, which ends in one
// itself. It is appended as it stands, not through fmt, so braces in it would need no escaping.
const char kConfigSetClosing[] =
    "\n"
    "How credentials are chosen, in order:\n"
    "  1. credential_type is set  -> that provider, configured by the keys below it\n"
    "  2. access_key_id + access_key_secret present (profile or VOK_* env)\n"
    "       -> type \"sts\" when security_token is also set, otherwise \"access_key\"\n"
    "  3. neither -> the Zenta Cloud default chain\n"
    "       (ZENTA_CLOUD_* env, ~/.cirrova/credentials, HVX GKP role, OIDC)\n"
    "\n"
    "Examples:\n"
    "  # Long-term AccessKey. Fine for local development.\n"
    "  vok config set access_key_id ZKEY5xEXAMPLE\n"
    "  vok config set access_key_secret ****\n"
    "  vok config set region zn-east-2\n"
    "\n"
    "  # STS temporary credentials: add the token, the provider switches by itself.\n"
    "  vok config set access_key_id STS.EXAMPLE\n"
    "  vok config set access_key_secret ****\n"
    "  vok config set security_token ****\n"
    "\n"
    "  # Assume a GKP role (keyless for the caller of the role).\n"
    "  vok config set credential_type gkp_role_arn\n"
    "  vok config set access_key_id ZKEY5xEXAMPLE\n"
    "  vok config set access_key_secret ****\n"
    "  vok config set role_arn zrn:gkp::100000000000:role/example-role\n"
    "  vok config set role_session_name my-session\n"
    "\n"
    "  # HVX / QOB instance GKP role: no secret stored anywhere.\n"
    "  vok config set credential_type hvx_gkp_role\n"
    "  vok config set role_name ExampleInstanceRole\n"
    "\n"
    "  # KVR TOVIX (OIDC): the token file is projected into the pod.\n"
    "  vok config set credential_type oidc_role_arn\n"
    "  vok config set role_arn zrn:gkp::100000000000:role/example-pod-role\n"
    "  vok config set oidc_provider_arn zrn:gkp::100000000000:oidc-provider/example-cluster\n"
    "  vok config set oidc_token_file /var/run/secrets/tokens/example-oidc-token\n"
    "\n"
    "  # An external credentials service.\n"
    "  vok config set credential_type credentials_uri\n"
    "  vok config set credentials_uri http://127.0.0.1:8080/credentials\n"
    "\n"
    "  # Keep several accounts side by side.\n"
    "  vok config set access_key_id ZKEY5xEXAMPLE2 --profile prod\n"
    "  vok --profile prod nbk instance list\n"
    "\n"
    "For production and CI prefer a keyless provider (GKP role / OIDC) over a\n"
    "long-term AccessKey: nothing durable is stored and rotation is automatic.\n";

// Goes by the key's name alone: setting either half of the pair brings the hint, whatever the
// value.
bool isLongTermKey(const std::string& key) { return key == "access_key_id" || key == "access_key_secret"; }

// Each subcommand's own --profile, which stands in for the global one.
void addProfileFlag(cmdline::Command& cmd) { cmd.Flags().String("profile", "", kProfileFlagHelp); }

// Set hands back the name of the profile it wrote, and the confirmation prints that instead of the
// flag, which is empty when the active profile is meant. The value is left out of the message, as
// it may be a secret.
base::Error runSet(cmdline::Command& cmd, const std::vector<std::string>& args) {
  ASSIGN_OR_RETURN(auto env, appctx::EnvOf(cmd));
  const std::string& key = args[0];
  ASSIGN_OR_RETURN(std::string profile, env->Config->Set(key, args[1], cmd.GetString("profile")));
  // Comes after Set has succeeded, so a refused value brings no hint. It goes to Err, which keeps
  // the confirmation alone on Out.
  if (isLongTermKey(key)) *env->Err << kLongTermHint << "\n";
  return output::WriteOut(env->Out, fmt::format("Set {} in profile '{}'.\n", key, profile));
}

base::Error runGet(cmdline::Command& cmd, const std::vector<std::string>& args) {
  ASSIGN_OR_RETURN(auto env, appctx::EnvOf(cmd));
  const std::string& key = args[0];
  std::string value = env->Config->Get(key, cmd.GetString("profile"));
  // An empty string is the one sign of absence looked at here, so a key that holds an empty value
  // is reported as not set too.
  if (value.empty()) return errs::Usage("key " + text::Quote(key) + " is not set");
  std::optional<config::KeySpec> spec = config::LookupKey(key);
  // Masked after the emptiness test, which has to see the value as Get returned it.
  if (spec && spec->Secret) value = config::Mask(value);
  return output::WriteOut(env->Out, value + "\n");
}

// Does no masking of its own, unlike runGet: the values are rendered as ProfileValues hands them
// over, so the masking promised in the command's description rests on that call.
base::Error runList(cmdline::Command& cmd, const std::vector<std::string>&) {
  ASSIGN_OR_RETURN(auto env, appctx::EnvOf(cmd));
  json::Value record = json::Value::MakeObject();
  // std::map hands the keys over sorted, as a map is printed.
  for (const auto& [key, value] : env->Config->ProfileValues(cmd.GetString("profile"))) {
    record.members().push_back({key, value});
  }
  return env->Printer.Render(record, "");
}

base::Error runShow(cmdline::Command& cmd, const std::vector<std::string>&) {
  ASSIGN_OR_RETURN(auto env, appctx::EnvOf(cmd));
  json::Value list = json::Value::MakeArray();
  for (const config::Effective& e : env->Config->EffectiveValues(cmd.GetString("profile"))) {
    // A row without a source still gets a readable one: a region that is set nowhere, if listed,
    // shows an empty value with "(unset)" beside it. Which keys appear at all is settled by
    // EffectiveValues.
    list.push_back(
        json::Object({{"key", e.Key}, {"source", e.Source.empty() ? "(unset)" : e.Source}, {"value", e.Value}}));
  }
  return env->Printer.RenderColumns(list, "key", {"key", "value", "source"});
}

}  // namespace

namespace {

std::unique_ptr<cmdline::Command> newConfigSetCmd() {
  auto set = std::make_unique<cmdline::Command>("set <key> <value>", "Set a configuration KEY to VALUE.");
  // Its long help is a table of every key: made when the help is shown,
  // not in every run that builds the command (completing its keys does).
  set->SetHelpFunc([](cmdline::Command& cmd, const std::vector<std::string>& args) {
    // Filled at the first showing and kept, so a second one does not build the table again.
    if (cmd.Long.empty()) cmd.Long = configSetLong();
    // The printing is left to the parent's help function. Asking this command for its own would
    // return this same lambda and recurse, so the command must hang under a parent before its help
    // is shown.
    cmd.Parent()->GetHelpFunc()(cmd, args);
  });
  // runSet reads args[0] and args[1] without a length check and relies on this one.
  set->Args = cmdline::ExactArgs(2);
  set->Run = runSet;
  addProfileFlag(*set);
  return set;
}

std::unique_ptr<cmdline::Command> newConfigGetCmd() {
  auto get = std::make_unique<cmdline::Command>("get <key>", "Print the value of a configuration KEY.");
  // Likewise what lets runGet read args[0] unchecked.
  get->Args = cmdline::ExactArgs(1);
  get->Run = runGet;
  addProfileFlag(*get);
  return get;
}

std::unique_ptr<cmdline::Command> newConfigListCmd() {
  auto list =
      std::make_unique<cmdline::Command>("list", "Show all configuration values in a profile (secrets masked).");
  list->Args = cmdargs::NoArgs;
  list->Run = runList;
  addProfileFlag(*list);
  return list;
}

std::unique_ptr<cmdline::Command> newConfigShowCmd() {
  auto show =
      std::make_unique<cmdline::Command>("show", "Show the configuration in force and where each value came from.");
  show->Long = kConfigShowLong;
  show->Args = cmdargs::NoArgs;
  show->Run = runShow;
  addProfileFlag(*show);
  return show;
}

}  // namespace

// The builders are passed uncalled. Use line and description are written out both here and in the
// builder, so a change to one needs the same change in the other.
std::unique_ptr<cmdline::Command> newConfigCmd() {
  auto group = std::make_unique<cmdline::Command>("config", "Manage CLI configuration profiles.");
  // Each built when a run reaches it (a completion of `config set` builds
  // only that one); the stand-ins' use lines and descriptions are the built
  // commands' own (a test holds them together).
  group->AddLazyCommand("set <key> <value>", "Set a configuration KEY to VALUE.", newConfigSetCmd);
  group->AddLazyCommand("get <key>", "Print the value of a configuration KEY.", newConfigGetCmd);
  group->AddLazyCommand("list", "Show all configuration values in a profile (secrets masked).", newConfigListCmd);
  group->AddLazyCommand("show", "Show the configuration in force and where each value came from.", newConfigShowCmd);
  group->AddLazyCommand("init", "Set up credentials, region and workspace interactively.", newConfigInitCmd);
  return group;
}

// Puts the text together as introduction, key rows by group, then the closing. The key table is
// walked once for each group, so the rows of a group keep the table's order.
std::string configSetLong() {
  // Written in place, into room made once: no trail of outgrown blocks and
  // format results on the heap.
  size_t room = sizeof(kConfigSetClosing) + 512;
  // A row adds at most 77 characters to its three strings: 2 of indent, 18 and 24 of padding, 5
  // for " env ", 1 blank, 26 for the masking note and the line break. 96 covers that, and the 512
  // covers the introduction and titles. Too small an estimate would only cost a reallocation.
  for (const auto& spec : config::KeyTable()) room += spec.Key.size() + spec.Env.size() + spec.Desc.size() + 96;
  std::string out;
  out.reserve(room);
  out +=
      "Set a configuration KEY to VALUE in a profile.\n\n"
      "Values resolve as: command-line flag > profile in ~/.vok/config.json > VOK_* env > "
      "ZENTA_CLOUD_* env.\n";
  // Sets the order of the sections. A key whose kind is not listed here would be left out of the
  // help without a word.
  const std::pair<config::KeyKind, const char*> groups[] = {
      {config::KeyKind::General, "General:"},
      {config::KeyKind::Credentials, "Credentials (simplest path):"},
      {config::KeyKind::CredentialProvider, "Credential provider (set credential_type first):"},
  };
  auto to = std::back_inserter(out);
  for (const auto& [kind, title] : groups) {
    fmt::format_to(to, "\n{}\n", title);
    for (const auto& spec : config::KeyTable()) {
      if (spec.Kind != kind) continue;
      // The widths pad but do not cut: `role_name`, 9 characters, gets 9 blanks to reach 18, while
      // a longer key would push its row to the right. "-" stands for a key without a variable.
      fmt::format_to(to, "  {:<18} env {:<24} {}{}\n", spec.Key, spec.Env.empty() ? "-" : spec.Env, spec.Desc,
                     spec.Secret ? " (masked in `config list`)" : "");
    }
  }
  out += kConfigSetClosing;
  return out;
}

}  // namespace vok::cli
