/*
 * Merges the sanity check and fault tolerance options of the command line into a job's settings,
 * where each feature is one switch plus one string of "--name=value" arguments. Two static tables
 * describe the features, and the shared argSet logic validates the given options and builds the
 * string. The same steps run on a JSON request body or on a typed request, and both paths end in a
 * check that spans the two features. That check needs the final state of both, so it runs after
 * both sets are applied. The bind functions register the options under the names the tables use.
 */
#include "internal/product/trn/settings_args.h"

#include <optional>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "internal/product/trn/submit.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {

namespace {

using Request = vok_trn_20201203::client::CreateJobRequest;
using Settings = vok_trn_20201203::client::JobSettings;

// The capitalized words are what goes into the argument string; argOn compares with "True" without
// regard to case.
std::string boolText(bool b) { return b ? "True" : "False"; }
std::string intText(int64_t v) { return std::to_string(v); }

// One argument that has its own command-line option. The name serves both as the option and as the
// argument in the string. An empty `allowed` accepts any value without whitespace, and `needs`
// names another argument of the same set that must be on.
struct promotedArg {
  std::string name;
  std::vector<std::string> allowed;
  std::string needs;
  // Called for options the user gave, so the zero or empty defaults of unused options never reach
  // the string.
  std::function<std::string(const submitFlags&)> value;
};

// Describes one feature and holds the logic common to both. The field names address a JSON
// settings object and the member pointers address the same two settings in the typed struct, so
// each pair must refer to the same setting.
struct argSet {
  std::string component;
  std::string enable_option;
  std::string enable_field;
  std::string args_option;
  std::string args_field;
  std::string when_off;
  std::vector<promotedArg> args;
  std::function<bool(const submitFlags&)> enabled;
  std::function<const std::string&(const submitFlags&)> raw;
  record::Bool Settings::*enable_member;
  record::Text Settings::*args_member;

  bool changed(const submitFlags& f) const {
    if (f.changed(enable_option) || f.changed(args_option)) return true;
    for (const auto& a : args) {
      if (f.changed(a.name)) return true;
    }
    return false;
  }

  // Results follow the order of the table, not of the command line, which keeps the built string
  // stable. The pointers refer to elements of `args` and hold as long as this set does.
  std::vector<const promotedArg*> givenArgs(const submitFlags& f) const {
    std::vector<const promotedArg*> out;
    for (const auto& a : args) {
      if (f.changed(a.name)) out.push_back(&a);
    }
    return out;
  }

  // Names the origin of the base string for error messages. The raw option replaces the job's
  // string, so just one of them can be the source.
  std::string sourceOf(const submitFlags& f) const {
    return f.changed(args_option) ? "--" + args_option : "the job's " + args_field;
  }

  const promotedArg* find(const std::string& name) const {
    for (const auto& a : args) {
      if (a.name == name) return &a;
    }
    return nullptr;
  }

  // Tells whether a switch argument is on. Its own option decides if given; otherwise the base
  // string does, where a bare "--enable-job-hang-detection" has an empty value and counts as on,
  // while "=False" or a missing token counts as off.
  bool argOn(const submitFlags& f, const std::string& name, const std::map<std::string, std::string>& tokens) const {
    const promotedArg* a = find(name);
    if (a != nullptr && f.changed(name)) return text::EqualFold(a->value(f), "True");
    auto it = tokens.find(name);
    if (it == tokens.end()) return false;
    return it->second.empty() || text::EqualFold(it->second, "True");
  }

  // The comparison with the allowed values is exact, so "Sync" passes and "sync" is refused. An
  // empty value is refused where a list exists and accepted where there is none.
  base::Error checkValue(const promotedArg& a, const std::string& v) const {
    if (v.find_first_of(" \t\n") != std::string::npos) {
      return errs::Usagef(
          "--{} cannot contain whitespace: {} is one space-separated command line, parsed without shell quoting, "
          "so a value with a space in it would arrive as two arguments.",
          a.name, args_field);
    }
    if (!a.allowed.empty() && std::find(a.allowed.begin(), a.allowed.end(), v) == a.allowed.end()) {
      std::string list;
      for (const auto& x : a.allowed) list += (list.empty() ? "" : "|") + x;
      return errs::Usagef("--{}={} is not one of {}.", a.name, v, list);
    }
    return nullptr;
  }

  // Looks one level up: k7q-log-level asks for enable-k7q-hang-detection, and that switch's own
  // need is checked when its option is given. The needed switch may also come from the base
  // string, so --job-hang-interval=600 passes if the job's arguments already turn hang detection
  // on.
  base::Error checkNeeds(const submitFlags& f, const promotedArg& a,
                         const std::map<std::string, std::string>& tokens) const {
    if (a.needs.empty() || argOn(f, a.needs, tokens)) return nullptr;
    return errs::Usagef(
        "--{} does nothing without --{}, which is off: {} would take the argument and ignore it. Pass --{}=True as "
        "well, or drop --{}.",
        a.name, a.needs, component, a.needs, a.name);
  }

  // Refuses arguments for a feature that stays off. When the switch itself is the one option
  // given, nothing is collected and the call succeeds, so a feature can be turned off without an
  // error.
  base::Error requireEnabled(const submitFlags& f, bool on) const {
    if (on) return nullptr;
    std::vector<std::string> given;
    if (f.changed(args_option)) given.push_back("--" + args_option);
    for (const promotedArg* a : givenArgs(f)) given.push_back("--" + a->name);
    if (given.empty()) return nullptr;
    std::string list;
    for (const auto& g : given) list += (list.empty() ? "" : ", ") + g;
    return errs::Usagef("{} {} {} enabled: pass --{}. With {} off {}", list, given.size() == 1 ? "needs" : "need",
                        component, enable_option, enable_field, when_off);
  }

  // Builds the new argument string: the given options first, then the base string unchanged apart
  // from trimming. With --sanity-check-max-time=30 and an existing "--micro-benchmarks=x" the
  // result is "--sanity-check-max-time=30 --micro-benchmarks=x".
  base::Result<std::string> build(const submitFlags& f, const std::string& existing) const {
    // The raw option replaces the job's string even when it is empty, which is how a user clears
    // the stored arguments.
    std::string base(text::TrimSpace(f.changed(args_option) ? raw(f) : existing));
    std::vector<const promotedArg*> given = givenArgs(f);
    if (given.empty()) return base;
    std::map<std::string, std::string> tokens = argTokens(base);
    std::vector<std::string> out;
    for (const promotedArg* a : given) {
      const std::string v = a->value(f);
      RETURN_IF_ERROR(checkValue(*a, v));
      RETURN_IF_ERROR(checkNeeds(f, *a, tokens));
      // A name in both places is refused even if the values agree. The test uses the parsed names,
      // so a bare "--enable-job-restart" in the base string conflicts as well.
      if (tokens.count(a->name)) {
        return errs::Usagef(
            "--{} and {} both set --{}, and which one wins is up to {} rather than this CLI. Set it one way or the "
            "other.",
            a->name, sourceOf(f), a->name, component);
      }
      out.push_back("--" + a->name + "=" + v);
    }
    if (!base.empty()) out.push_back(base);
    std::string joined;
    for (const auto& t : out) joined += (joined.empty() ? "" : " ") + t;
    return joined;
  }

  // Applies the set to a JSON settings object. An error can come after the switch was written, so
  // the caller passes a copy and stores it once both sets succeed.
  base::Error applyToMap(const submitFlags& f, json::Value& settings) const {
    if (!changed(f)) return nullptr;
    // The switch is stored before it is tested, so the test sees the resulting state: a job that
    // already has the feature on accepts new arguments without the switch being repeated.
    if (f.changed(enable_option)) settings.set(enable_field, json::Value(enabled(f)));
    const json::Value* flag = settings.find(enable_field);
    // Only a JSON boolean true counts as on; the string "true" does not.
    RETURN_IF_ERROR(requireEnabled(f, flag != nullptr && flag->is_bool() && flag->as_bool()));
    const json::Value* s = settings.find(args_field);
    const std::string existing = s != nullptr && s->is_string() ? s->text() : "";
    ASSIGN_OR_RETURN(std::string r, build(f, existing));
    // Writing only on a difference keeps an empty arguments field from appearing when just the
    // switch was given.
    if (r != existing) settings.set(args_field, json::Value(r));
    return nullptr;
  }

  // Same steps as applyToMap, with optional members in place of JSON keys: an unset switch counts
  // as off and an unset string as empty. Keep the two in step, so that both request forms accept
  // the same options.
  base::Error applyToRequest(const submitFlags& f, Settings& settings) const {
    if (!changed(f)) return nullptr;
    if (f.changed(enable_option)) settings.*enable_member = enabled(f);
    const record::Bool& flag = settings.*enable_member;
    RETURN_IF_ERROR(requireEnabled(f, flag.has_value() && *flag));
    const std::string existing = (settings.*args_member).value_or("");
    ASSIGN_OR_RETURN(std::string r, build(f, existing));
    if (r != existing) settings.*args_member = r;
    return nullptr;
  }
};

// Names of one set's options and fields; the raw-arguments option is the
// switch's name with "-args".
struct ArgSetNames {
  const char* component;
  const char* enable_option;
  const char* enable_field;
  const char* args_field;
  const char* when_off;
};

// `part` is the set's own options inside submitFlags (sanityCheckFlags or
// quorvexFlags: both have `enabled` and `args`).
template <class Part>
argSet makeArgSet(const ArgSetNames& names, Part submitFlags::*part, record::Bool Settings::*enable_member,
                  record::Text Settings::*args_member, std::vector<promotedArg> args) {
  argSet s;
  s.component = names.component;
  s.enable_option = names.enable_option;
  s.enable_field = names.enable_field;
  s.args_option = std::string(names.enable_option) + "-args";
  s.args_field = names.args_field;
  s.when_off = names.when_off;
  s.args = std::move(args);
  s.enabled = [part](const submitFlags& f) { return (f.*part).enabled; };
  // The explicit return type matters: without it the lambda would return a copy, and the reference
  // handed out by the std::function would point to a dead temporary.
  s.raw = [part](const submitFlags& f) -> const std::string& { return (f.*part).args; };
  s.enable_member = enable_member;
  s.args_member = args_member;
  return s;
}

// Built once on first use. Each argument name must match an option registered in
// bindSanityCheckFlags, because that name is what `changed` is asked for. None of these arguments
// depends on another.
const argSet& sanityCheckArgSet() {
  static const argSet set =
      makeArgSet({"the sanity check", "sanity-check", "EnableSanityCheck", "SanityCheckArgs",
                  "the server ignores the arguments and runs the job unchecked."},
                 &submitFlags::sanity, &Settings::EnableSanityCheck, &Settings::SanityCheckArgs,
                 {
                     {"sanity-check-timing",
                      {"BeforeJobRunning", "AfterJobFaultTolerant", "BeforeAndAfterRestart"},
                      "",
                      [](const submitFlags& f) { return f.sanity.timing; }},
                     {"sanity-check-max-time", {}, "", [](const submitFlags& f) { return intText(f.sanity.max_time); }},
                     {"sanity-check-timeout-ops",
                      {"MarkJobFail", "KeepJobHang"},
                      "",
                      [](const submitFlags& f) { return f.sanity.timeout_ops; }},
                     {"sanity-check-envs", {}, "", [](const submitFlags& f) { return f.sanity.envs; }},
                     {"sanity-check-timeout-per-test",
                      {},
                      "",
                      [](const submitFlags& f) { return intText(f.sanity.timeout_per_test); }},
                     {"micro-benchmarks", {}, "", [](const submitFlags& f) { return f.sanity.micro_bench; }},
                     {"model-benchmarks", {}, "", [](const submitFlags& f) { return f.sanity.model_bench; }},
                     {"max-num-of-sanity-check-restart",
                      {},
                      "",
                      [](const submitFlags& f) { return intText(f.sanity.max_restart); }},
                 });
  return set;
}

// Works like sanityCheckArgSet, with names matching bindQuorvexFlags. Several entries depend on a
// switch: the K7Q log level and variables need K7Q detection, which in turn needs job hang
// detection. A name in `needs` must be spelled like another entry's name, or the need could not be
// met by that option.
const argSet& quorvexArgSet() {
  static const argSet set = makeArgSet(
      {"Quorvex fault tolerance", "fault-tolerant", "EnableErrorMonitoringInQuorvex", "ErrorMonitoringArgs",
       "Quorvex is not started at all, so the arguments go nowhere and the job runs with no fault tolerance."},
      &submitFlags::quorvex, &Settings::EnableErrorMonitoringInQuorvex, &Settings::ErrorMonitoringArgs,
      {
          {"job-execution-mode", {"Sync", "Async"}, "", [](const submitFlags& f) { return f.quorvex.execution_mode; }},
          {"enable-job-restart", {}, "", [](const submitFlags& f) { return boolText(f.quorvex.enable_job_restart); }},
          {"max-num-of-job-restart", {}, "", [](const submitFlags& f) { return intText(f.quorvex.max_job_restart); }},
          {"enable-job-hang-detection",
           {},
           "",
           [](const submitFlags& f) { return boolText(f.quorvex.enable_hang_detection); }},
          {"job-hang-interval",
           {},
           "enable-job-hang-detection",
           [](const submitFlags& f) { return intText(f.quorvex.hang_interval); }},
          {"enable-k7q-hang-detection",
           {},
           "enable-job-hang-detection",
           [](const submitFlags& f) { return boolText(f.quorvex.enable_k7q_hang); }},
          {"enable-job-exit-hang-detection",
           {},
           "",
           [](const submitFlags& f) { return boolText(f.quorvex.enable_exit_hang); }},
          {"job-exit-hang-interval",
           {},
           "enable-job-exit-hang-detection",
           [](const submitFlags& f) { return intText(f.quorvex.exit_hang_interval); }},
          {"fault-tolerant-policy",
           {"OnFailure", "ExitCodeAndErrorMsg", "Never"},
           "",
           [](const submitFlags& f) { return f.quorvex.policy; }},
          {"max-num-of-same-error", {}, "", [](const submitFlags& f) { return intText(f.quorvex.max_same_error); }},
          // The JSON layer's shortest round-trip form: 0.3, -1, 1e-07.
          {"max-tolerated-failure-rate",
           {},
           "",
           [](const submitFlags& f) { return json::FormatDouble(f.quorvex.max_tolerated_fail_rate); }},
          {"k7q-log-level",
           {"Info", "Warning", "Error"},
           "enable-k7q-hang-detection",
           [](const submitFlags& f) { return f.quorvex.k7q_log_level; }},
          {"k7q-common-envs",
           {},
           "enable-k7q-hang-detection",
           [](const submitFlags& f) { return f.quorvex.k7q_common_envs; }},
      });
  return set;
}

// Refuses a timing that takes effect after a restart while fault tolerance is off. The first test
// limits this to commands that set the timing or the raw arguments, so a timing already stored in
// the job does not block unrelated changes.
base::Error checkSanityTiming(const submitFlags& f, const std::string& timing, bool fault_tolerant) {
  if (!f.changed("sanity-check-timing") && !f.changed("sanity-check-args")) return nullptr;
  // No timing at all arrives as an empty string and passes, as does BeforeJobRunning.
  if (fault_tolerant || (timing != "AfterJobFaultTolerant" && timing != "BeforeAndAfterRestart")) return nullptr;
  return errs::Usagef(
      "--sanity-check-timing={} runs the check after a restart, and nothing restarts the job unless Quorvex is "
      "watching it: pass --fault-tolerant as well, or use --sanity-check-timing=BeforeJobRunning, which needs "
      "nothing else.",
      timing);
}

// Reads the timing from the finished string and not from the option, so one given through the raw
// arguments or kept from the job is found too.
std::string timingOf(const std::string& args) {
  std::map<std::string, std::string> tokens = argTokens(args);
  auto it = tokens.find("sanity-check-timing");
  return it == tokens.end() ? "" : it->second;
}

}  // namespace

// Splits an argument string at whitespace into names and values, with no regard for quotes. "--a=1
// --b" gives a with "1" and b with an empty value; if a name occurs twice, the later value wins.
std::map<std::string, std::string> argTokens(std::string_view args) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (i < args.size()) {
    while (i < args.size() && space(args[i])) i++;
    size_t start = i;
    while (i < args.size() && !space(args[i])) i++;
    std::string_view token = args.substr(start, i - start);
    // Skips words without the leading dashes, so in "--a 1" the 1 is dropped and a has an empty
    // value. The empty token left by trailing whitespace ends here too.
    if (token.size() < 2 || token.substr(0, 2) != "--") continue;
    token.remove_prefix(2);
    size_t eq = token.find('=');
    // Only the first equals sign separates, so "--sanity-check-envs=A=1,B=2" keeps "A=1,B=2" as
    // its value. Without one, substr takes the whole token as the name.
    std::string name(token.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : std::string(token.substr(eq + 1));
    // Drops a lone "--" and forms such as "--=x", which carry no name.
    if (!name.empty()) out[name] = value;
  }
  return out;
}

// Entry point for a JSON request body. If no option of either set was given it returns at once, so
// the body keeps its Settings exactly as they came, even a value that is no object.
base::Error applySettingsFlagsToBody(const submitFlags& f, json::Value& request) {
  if (!sanityCheckArgSet().changed(f) && !quorvexArgSet().changed(f)) return nullptr;
  json::Value settings = json::Value::MakeObject();
  const json::Value* given = request.find("Settings");
  // A null Settings is treated like a missing one, and the options then start from an empty
  // object.
  if (given != nullptr && !given->is_null()) {
    if (!given->is_object()) {
      return errs::Usage(
          "--settings must be a JSON object to combine with --sanity-check or --fault-tolerant, since each of those "
          "sets one field inside it.");
    }
    settings = *given;
  }
  RETURN_IF_ERROR(sanityCheckArgSet().applyToMap(f, settings));
  RETURN_IF_ERROR(quorvexArgSet().applyToMap(f, settings));
  const json::Value* args = settings.find("SanityCheckArgs");
  const json::Value* ft = settings.find("EnableErrorMonitoringInQuorvex");
  // The timing and the switch are copied out here because `args` and `ft` point into `settings`,
  // which is moved into the request below.
  const std::string timing = timingOf(args != nullptr && args->is_string() ? args->text() : "");
  const bool on = ft != nullptr && ft->is_bool() && ft->as_bool();
  request.set("Settings", std::move(settings));
  return checkSanityTiming(f, timing, on);
}

// Entry point for a typed request, with the same order as the JSON path. It edits the request's
// settings directly, so after an error some of the changes may already be in place and the request
// should not be sent.
base::Error applySettingsFlagsToRequest(const submitFlags& f, Request& request) {
  if (!sanityCheckArgSet().changed(f) && !quorvexArgSet().changed(f)) return nullptr;
  // Created only once an option is known to be given; otherwise an unset Settings stays unset.
  if (!request.Settings) request.Settings = std::make_shared<Settings>();
  Settings& s = *request.Settings;
  RETURN_IF_ERROR(sanityCheckArgSet().applyToRequest(f, s));
  RETURN_IF_ERROR(quorvexArgSet().applyToRequest(f, s));
  return checkSanityTiming(f, timingOf(s.SanityCheckArgs.value_or("")),
                           s.EnableErrorMonitoringInQuorvex.value_or(false));
}

// Registers the options with the addresses of the fields in `f`, which the table's value functions
// read later. A new option needs an entry here and in sanityCheckArgSet under the same name.
void bindSanityCheckFlags(cmdline::FlagSet& s, sanityCheckFlags& f) {
  s.BoolVar(&f.enabled, "sanity-check", false,
            "Run the sanity check of the allocated compute (sets Settings.EnableSanityCheck). Every other "
            "sanity-check option needs it; alone it runs the check with its own defaults.");
  s.StringVar(&f.args, "sanity-check-args", "",
              "Raw SanityCheckArgs, passed on verbatim; replaces the job's string. The promoted options are added "
              "to it, and naming one argument twice is refused.");
  s.StringVar(&f.timing, "sanity-check-timing", "",
              "When the check runs: BeforeJobRunning|AfterJobFaultTolerant|BeforeAndAfterRestart (default "
              "BeforeJobRunning; the restart timings need --fault-tolerant).");
  // The zero is just the field's start value, not the default named in the help text. Leaving the
  // option out adds no argument to the string.
  s.Int64Var(&f.max_time, "sanity-check-max-time", 0, "Minutes the whole check may take (default 60).");
  s.StringVar(&f.timeout_ops, "sanity-check-timeout-ops", "",
              "On a check time-out: MarkJobFail (fail the job) or KeepJobHang (leave it hanging for inspection); "
              "default MarkJobFail.");
  s.StringVar(&f.envs, "sanity-check-envs", "",
              "KEY=VALUE,KEY=VALUE without spaces: variables for the check itself (default none).");
  s.Int64Var(&f.timeout_per_test, "sanity-check-timeout-per-test", 0, "Minutes any single test may take (default 6).");
  s.StringVar(&f.micro_bench, "micro-benchmarks", "", "Comma-separated micro benchmarks, sent as typed.");
  s.StringVar(&f.model_bench, "model-benchmarks", "", "Comma-separated model benchmarks, sent as typed.");
  s.Int64Var(&f.max_restart, "max-num-of-sanity-check-restart", 0,
             "How often a failed check may exclude the bad nodes and rerun; setting it enables that retry "
             "(default 10).");
}

// Counterpart for quorvexArgSet, under the same naming rule. The needs stated in the help texts
// repeat the table's `needs` entries, so change both together.
void bindQuorvexFlags(cmdline::FlagSet& s, quorvexFlags& f) {
  s.BoolVar(&f.enabled, "fault-tolerant", false,
            "Start Quorvex fault tolerance (sets Settings.EnableErrorMonitoringInQuorvex). Every other "
            "fault-tolerance option needs it; alone it runs Quorvex with its own defaults.");
  s.StringVar(&f.args, "fault-tolerant-args", "",
              "Raw ErrorMonitoringArgs, passed on verbatim; replaces the job's string. The promoted options are "
              "added to it, and naming one argument twice is refused.");
  s.StringVar(&f.execution_mode, "job-execution-mode", "", "Sync|Async (default Sync).");
  // What counts is whether the option was given, not its value: an explicit false is sent as
  // "--enable-job-restart=False", while leaving it out sends nothing.
  s.BoolVar(&f.enable_job_restart, "enable-job-restart", false,
            "Restart the whole job rather than the failed pod (default False).");
  s.Int64Var(&f.max_job_restart, "max-num-of-job-restart", 0, "Most restarts of the job (default 3).");
  s.BoolVar(&f.enable_hang_detection, "enable-job-hang-detection", false,
            "A job silent on stdout and stderr counts as hung; synchronous jobs only (default False).");
  s.Int64Var(&f.hang_interval, "job-hang-interval", 0,
             "Seconds of silence that count as a hang; needs --enable-job-hang-detection (default 1800).");
  s.BoolVar(&f.enable_k7q_hang, "enable-k7q-hang-detection", false,
            "Run the K7Q diagnosis tool beside hang detection to name and isolate a slow node; needs "
            "--enable-job-hang-detection (default False).");
  s.BoolVar(&f.enable_exit_hang, "enable-job-exit-hang-detection", false,
            "A job that does not finish after one instance succeeded counts as hung; synchronous jobs only "
            "(default False).");
  s.Int64Var(&f.exit_hang_interval, "job-exit-hang-interval", 0,
             "Seconds; needs --enable-job-exit-hang-detection (default 600).");
  s.StringVar(&f.policy, "fault-tolerant-policy", "",
              "OnFailure|ExitCodeAndErrorMsg|Never (default ExitCodeAndErrorMsg).");
  s.Int64Var(&f.max_same_error, "max-num-of-same-error", 0, "Most repeats of one error (default 10).");
  // As with the other options, the start value 0 is not sent unless the user gives it, so it does
  // not stand for a rate of zero.
  s.Float64Var(&f.max_tolerated_fail_rate, "max-tolerated-failure-rate", 0,
               "Share of failed instances that fails the job, e.g. 0.3 for three in ten (default -1, off).");
  s.StringVar(&f.k7q_log_level, "k7q-log-level", "",
              "Info|Warning|Error; needs --enable-k7q-hang-detection (default Warning).");
  s.StringVar(&f.k7q_common_envs, "k7q-common-envs", "",
              "KEY=VALUE,KEY=VALUE without spaces for K7Q (K7Q_HANG_TIMEOUT, K7Q_HANG_TIMES, "
              "K7Q_CONN_BW_CHECK_PERIOD, K7Q_RUNTIME_LOG_LEVEL, K7Q_ENABLE_STATS_OUTPUT); needs "
              "--enable-k7q-hang-detection.");
}

}  // namespace vok::product::trn
