/*
 * Checks how the sanity-check and fault-tolerance options of a submit are folded into the Settings
 * of a job request, and how an argument string is split into names and values. A table drives
 * applySettingsFlagsToBody over JSON requests: a case fills a submitFlags, names the options that
 * count as given, and expects either the merged Settings or the exact usage message. The last test
 * takes the same rules through applySettingsFlagsToRequest on a typed request. Values and given
 * names are set independently, and several cases rest on the two disagreeing.
 */
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "internal/product/trn/settings_args.h"
#include "internal/product/trn/submit.h"
#include "platform/json/json.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {
namespace {

TEST(ArgTokens, Table) {
  // In the second case x, -c and --=z yield nothing: no dashes, one dash, an empty name. The later
  // --a=2 replaces --a=1, a bare --b maps to an empty string, and the split is at the first =, so
  // d gets e=f. The third case shows that \v, \f and \r separate tokens too.
  const std::pair<const char*, std::map<std::string, std::string>> cases[] = {
      {"", {}},
      {"--a=1 x --b\t--a=2\n-c --=z --d=e=f", {{"a", "2"}, {"b", ""}, {"d", "e=f"}}},
      {"\v--x=1\f--y=2\r", {{"x", "1"}, {"y", "2"}}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(argTokens(in), want) << in;
}

struct Case {
  const char* name;
  std::function<void(submitFlags&)> set;  // the options, as given
  // Names that f.changed reports. One listed here while `set` leaves its field alone stands for an
  // option given with its default value, such as false or 0.
  std::set<std::string> given;
  const char* settings;  // the request's Settings before, as JSON ("" = none)
  std::string want;      // Settings after as sorted JSON, or the usage message
};

// Sorted keys make the comparison independent of the order in which the merge adds its fields.
std::string compact(const json::Value& v) {
  json::WriteOptions opts;
  opts.sort_keys = true;
  return json::Write(v, opts);
}

TEST(SettingsFlags, MergedIntoTheRequestMap) {
  const Case cases[] = {
      {"alone the switch leaves the arguments",
       [](submitFlags& f) { f.sanity.enabled = true; },
       {"sanity-check"},
       R"({"SanityCheckArgs":"--x=1"})",
       R"({"EnableSanityCheck":true,"SanityCheckArgs":"--x=1"})"},
      {"false and nothing else is fine", [](submitFlags&) {}, {"sanity-check"}, "", R"({"EnableSanityCheck":false})"},
      {"a restart timing needs fault tolerance",
       [](submitFlags& f) {
         f.sanity.enabled = true;
         f.sanity.timing = "AfterJobFaultTolerant";
       },
       {"sanity-check", "sanity-check-timing"},
       "",
       "--sanity-check-timing=AfterJobFaultTolerant runs the check after a restart, and nothing restarts the job "
       "unless Quorvex is watching it: pass --fault-tolerant as well, or use --sanity-check-timing=BeforeJobRunning, "
       "which needs nothing else."},
      {"with it, it passes",
       [](submitFlags& f) {
         // The previous case plus quorvex.enabled. The timing rule depends on the merged state of
         // both components, so switching on the second one is enough to let the same argument
         // through.
         f.sanity.enabled = true;
         f.sanity.timing = "AfterJobFaultTolerant";
         f.quorvex.enabled = true;
       },
       {"sanity-check", "sanity-check-timing", "fault-tolerant"},
       "",
       R"({"EnableErrorMonitoringInQuorvex":true,"EnableSanityCheck":true,)"
       R"("SanityCheckArgs":"--sanity-check-timing=AfterJobFaultTolerant"})"},
      {"an option without its component",
       [](submitFlags& f) { f.sanity.timing = "BeforeJobRunning"; },
       {"sanity-check-timing"},
       "",
       "--sanity-check-timing needs the sanity check enabled: pass --sanity-check. With EnableSanityCheck off the "
       "server ignores the arguments and runs the job unchecked."},
      {"several: need",
       [](submitFlags& f) {
         // The interval also lacks the hang detection it depends on, yet the message speaks of the
         // missing component: that check comes first, and it gathers the offending options into
         // one sentence.
         f.quorvex.enable_job_restart = true;
         f.quorvex.hang_interval = 900;
       },
       {"enable-job-restart", "job-hang-interval"},
       "",
       "--enable-job-restart, --job-hang-interval need Quorvex fault tolerance enabled: pass --fault-tolerant. With "
       "EnableErrorMonitoringInQuorvex off Quorvex is not started at all, so the arguments go nowhere and the job "
       "runs with no fault tolerance."},
      {"settings already on, exact key",
       [](submitFlags& f) { f.sanity.max_time = 30; },
       {"sanity-check-max-time"},
       R"({"EnableSanityCheck":true})",
       R"({"EnableSanityCheck":true,"SanityCheckArgs":"--sanity-check-max-time=30"})"},
      {"allowed values in exact case",
       [](submitFlags& f) {
         // Only the letter case differs from an allowed value, and that is enough to be refused;
         // nothing is corrected on the user's behalf.
         f.sanity.enabled = true;
         f.sanity.timing = "beforejobrunning";
       },
       {"sanity-check", "sanity-check-timing"},
       "",
       "--sanity-check-timing=beforejobrunning is not one of BeforeJobRunning|AfterJobFaultTolerant|"
       "BeforeAndAfterRestart."},
      {"no white space",
       [](submitFlags& f) {
         f.sanity.enabled = true;
         f.sanity.envs = "A=1, B=2";
       },
       {"sanity-check", "sanity-check-envs"},
       "",
       "--sanity-check-envs cannot contain whitespace: SanityCheckArgs is one space-separated command line, parsed "
       "without shell quoting, so a value with a space in it would arrive as two arguments."},
      {"needs an argument that is off",
       [](submitFlags& f) {
         f.quorvex.enabled = true;
         f.quorvex.hang_interval = 900;
       },
       {"fault-tolerant", "job-hang-interval"},
       "",
       "--job-hang-interval does nothing without --enable-job-hang-detection, which is off: Quorvex fault tolerance "
       "would take the argument and ignore it. Pass --enable-job-hang-detection=True as well, or drop "
       "--job-hang-interval."},
      {"promoted first, in table order",
       [](submitFlags& f) {
         // The fields are set in the opposite order to the expected string, which shows that the
         // output order comes from the option table and not from the caller.
         f.quorvex.enabled = true;
         f.quorvex.hang_interval = 900;
         f.quorvex.enable_hang_detection = true;
       },
       {"fault-tolerant", "job-hang-interval", "enable-job-hang-detection"},
       "",
       R"({"EnableErrorMonitoringInQuorvex":true,)"
       R"("ErrorMonitoringArgs":"--enable-job-hang-detection=True --job-hang-interval=900"})"},
      {"the raw string last, and it can switch an argument on",
       [](submitFlags& f) {
         // The raw string is trimmed and put after the promoted option, and its bare
         // --enable-job-hang-detection satisfies the dependency of --job-hang-interval. Since
         // fault-tolerant-args is given, it also replaces the old --old=1 instead of joining it.
         f.quorvex.enabled = true;
         f.quorvex.hang_interval = 900;
         f.quorvex.args = " --enable-job-hang-detection ";
       },
       {"fault-tolerant", "job-hang-interval", "fault-tolerant-args"},
       R"({"ErrorMonitoringArgs":"--old=1"})",
       R"({"EnableErrorMonitoringInQuorvex":true,)"
       R"("ErrorMonitoringArgs":"--job-hang-interval=900 --enable-job-hang-detection"})"},
      {"a duplicate",
       [](submitFlags& f) {
         // The values 5 and 4 conflict here, but the message is about the name being set twice, so
         // the merge refuses and does not pick a winner.
         f.quorvex.enabled = true;
         f.quorvex.args = "--max-num-of-job-restart=5";
         f.quorvex.max_job_restart = 4;
       },
       {"fault-tolerant", "fault-tolerant-args", "max-num-of-job-restart"},
       "",
       "--max-num-of-job-restart and --fault-tolerant-args both set --max-num-of-job-restart, and which one wins is "
       "up to Quorvex fault tolerance rather than this CLI. Set it one way or the other."},
      {"a duplicate of the existing string",
       [](submitFlags& f) { f.quorvex.max_same_error = 7; },
       {"max-num-of-same-error"},
       R"({"EnableErrorMonitoringInQuorvex":true,"ErrorMonitoringArgs":"--max-num-of-same-error=5"})",
       "--max-num-of-same-error and the job's ErrorMonitoringArgs both set --max-num-of-same-error, and which one "
       "wins is up to Quorvex fault tolerance rather than this CLI. Set it one way or the other."},
      {"an empty raw string drops the existing one",
       [](submitFlags& f) { f.quorvex.max_same_error = 7; },
       {"max-num-of-same-error", "fault-tolerant-args"},
       R"({"EnableErrorMonitoringInQuorvex":true,"ErrorMonitoringArgs":"--max-num-of-same-error=5"})",
       R"({"EnableErrorMonitoringInQuorvex":true,"ErrorMonitoringArgs":"--max-num-of-same-error=7"})"},
      {"blanks alone rewrite the string",
       [](submitFlags& f) { f.quorvex.enabled = true; },
       {"fault-tolerant-args"},
       R"({"EnableErrorMonitoringInQuorvex":true,"ErrorMonitoringArgs":" --a=1 "})",
       R"({"EnableErrorMonitoringInQuorvex":true,"ErrorMonitoringArgs":""})"},
      {"bools and floats as the component reads them",
       [](submitFlags& f) {
         // enable-job-restart and max-num-of-job-restart are in the given set with their fields
         // untouched, so the defaults are written out as False and 0. Skipping default values
         // would lose what the user typed.
         f.quorvex.enabled = true;
         f.quorvex.max_tolerated_fail_rate = 0.3;
       },
       {"fault-tolerant", "enable-job-restart", "max-tolerated-failure-rate", "max-num-of-job-restart"},
       "",
       R"({"EnableErrorMonitoringInQuorvex":true,)"
       R"("ErrorMonitoringArgs":"--enable-job-restart=False --max-num-of-job-restart=0 --max-tolerated-failure-rate=0.3"})"},
      {"settings that are no object",
       [](submitFlags& f) { f.sanity.enabled = true; },
       {"sanity-check"},
       "[1]",
       "--settings must be a JSON object to combine with --sanity-check or --fault-tolerant, since each of those "
       "sets one field inside it."},
      {"nothing given leaves even a list alone", [](submitFlags&) {}, {}, "[1]", "[1]"},
  };
  for (const auto& c : cases) {
    submitFlags f;
    c.set(f);
    std::set<std::string> given = c.given;
    // The set is captured by value, so the callback owns its copy and does not depend on the table
    // entry or the local.
    f.changed = [given](std::string_view n) { return given.count(std::string(n)) > 0; };
    json::Value request = json::Value::MakeObject();
    // Tests the first character: an empty string leaves the request with no Settings member at
    // all, which is a different input from an empty object.
    if (*c.settings) request.set("Settings", *json::Parse(c.settings));
    base::Error err = applySettingsFlagsToBody(f, request);
    // A case that fails is judged by its message alone; the request is not looked at after an
    // error.
    if (err) {
      EXPECT_EQ(err->Message(), c.want) << c.name;
      continue;
    }
    const json::Value* s = request.find("Settings");
    // Absent Settings read as an empty string, so a case that expected some fails on the
    // comparison instead of dereferencing null.
    EXPECT_EQ(s ? compact(*s) : "", c.want) << c.name;
  }
}

TEST(SettingsFlags, MergedIntoARequestRecord) {
  submitFlags f;
  // This value is set but not reported by f.changed, so it must not reach the result. If the merge
  // went by field values, BeforeAndAfterRestart would show up in the final string.
  f.sanity.timing = "BeforeAndAfterRestart";
  f.sanity.max_time = 30;
  f.changed = [](std::string_view n) { return n == "sanity-check-max-time"; };
  // The body's own string holds the restart timing, and fault tolerance is
  // on: the timing rule reads the merged string and passes.
  vok_trn_20201203::client::CreateJobRequest req;
  ASSERT_EQ(record::ReadUser(*json::Parse(R"({"Settings":{"EnableSanityCheck":true,
      "SanityCheckArgs":"--sanity-check-timing=AfterJobFaultTolerant"}})"),
                             req),
            nullptr);
  ASSERT_EQ(applySettingsFlagsToRequest(f, req), nullptr);
  // The promoted option goes in front and the string already in the body is kept behind it, as no
  // raw string option was given to replace it.
  EXPECT_EQ(req.Settings->SanityCheckArgs.value_or(""),
            "--sanity-check-max-time=30 --sanity-check-timing=AfterJobFaultTolerant");

  // A request without Settings must get one created by the merge, hence the null check before the
  // fields are read.
  vok_trn_20201203::client::CreateJobRequest none;
  f.changed = [](std::string_view n) { return n == "sanity-check"; };
  f.sanity.enabled = true;
  ASSERT_EQ(applySettingsFlagsToRequest(f, none), nullptr);
  ASSERT_NE(none.Settings, nullptr);
  EXPECT_EQ(none.Settings->EnableSanityCheck, true);
  // With just the switch given, the arguments stay unset; an empty string would be a value of its
  // own.
  EXPECT_FALSE(none.Settings->SanityCheckArgs.has_value());
}

}  // namespace
}  // namespace vok::product::trn
