/*
 * Pins the exact text shown before a command acts: Require either passes at once or prints a plan
 * and returns an error, while PrintDryRun prints a plan and succeeds. Both use one plan layout,
 * whose rules for empty fields ToJSON shows on its own. The error from Require leaves the report
 * empty and still carries exit code 5.
 */
#include "internal/confirm/confirm.h"

#include <sstream>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"
#include "platform/json/json.h"

namespace vok::confirm {
namespace {

TEST(ConfirmRequireTest, YesPrintsNothingAndPasses) {
  std::ostringstream out;
  EXPECT_EQ(Require(out, "delete", "nb-1", "DeleteInstance", json::Object({{"a", 1}}), true), nullptr);
  EXPECT_EQ(out.str(), "");
}

TEST(ConfirmRequireTest, WithoutYesPrintsPlanAndExitsFiveSilently) {
  std::ostringstream out;
  // Keys are given unsorted at three levels. The output sorts them inside detail, while the plan's
  // own fields keep a fixed order, and "<&>" comes out unescaped.
  json::Value detail = json::Object({{"zeta", json::Object({{"y", 2}, {"b", "<&>"}})},
                                     {"created", json::Value(1700000000LL)},
                                     {"alpha", json::Array({json::Object({{"k2", 1}, {"k1", 2}})})}});
  base::Error err = Require(out, "delete", "nb-1", "DeleteInstance", detail, false);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(out.str(), R"({
  "confirmation_required": true,
  "hint": "Add --yes to execute.",
  "plan": {
    "action": "delete",
    "target": "nb-1",
    "api": "DeleteInstance",
    "detail": {
      "alpha": [
        {
          "k1": 2,
          "k2": 1
        }
      ],
      "created": 1700000000,
      "zeta": {
        "b": "<&>",
        "y": 2
      }
    }
  }
}
)");
  EXPECT_EQ(base::Msg(err), "confirmation required: add --yes to execute");

  // What the run reports: exit 5, nothing on the diagnostic stream, in both forms.
  for (const char* format : {"table", "json"}) {
    std::ostringstream report;
    // Wrapping must not lose the exit code: the reporter has to find the confirmation error
    // beneath the added context.
    EXPECT_EQ(errs::ReportFormat(report, format, base::Wrap(err, "delete nb-1")), 5) << format;
    EXPECT_EQ(report.str(), "") << format;
  }
}

TEST(ConfirmPlanTest, EmptyFieldsAreLeftOut) {
  // Target, api and detail vanish when empty, detail both as null and as an empty object. The
  // action stays even when empty, and a null inside detail is kept.
  struct Case {
    Plan plan;
    const char* want;
  } cases[] = {
      {{"create", "", "CreateInstance", json::Value()}, R"({"action":"create","api":"CreateInstance"})"},
      {{"stop", "", "", json::Value::MakeObject()}, R"({"action":"stop"})"},
      {{"", "", "", json::Value()}, R"({"action":""})"},
      {{"use", "nb-2", "", json::Object({{"b", true}, {"a", nullptr}})},
       R"({"action":"use","target":"nb-2","detail":{"a":null,"b":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::Write(ToJSON(c.plan)), c.want);
}

TEST(ConfirmDryRunTest, WrapsPlan) {
  std::ostringstream out;
  EXPECT_EQ(PrintDryRun(out, Plan{"create", "x", "CreateJob", json::Object({{"n", 1.5}})}), nullptr);
  EXPECT_EQ(out.str(), R"({
  "dry_run": true,
  "plan": {
    "action": "create",
    "target": "x",
    "api": "CreateJob",
    "detail": {
      "n": 1.5
    }
  }
}
)");
  auto parsed = json::Parse(out.str());
  ASSERT_TRUE(parsed.ok());
}

}  // namespace
}  // namespace vok::confirm
