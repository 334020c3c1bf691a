#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/errs/errs.h"

namespace vok::cmdargs {
namespace {

// A hinted usage error, like the unknown-command error of the root.
class HintedUsage : public base::ErrorBase, public errs::Hinter {
 public:
  std::string Message() const override { return "unknown command \"x\" for \"vok\""; }
  std::string Hint() const override { return "its own hint"; }
  std::vector<base::Error> Unwrap() const override { return {errs::Usage(Message())}; }
};

struct Tree {
  cmdline::Command root{"vok"};
  cmdline::Command* list;
  Tree() {
    cmdline::Command* config = root.AddCommand(std::make_unique<cmdline::Command>("config"));
    list = config->AddCommand(std::make_unique<cmdline::Command>("list"));
  }
};

TEST(NoArgs, MessageHintAndExitCode) {
  Tree t;
  EXPECT_EQ(NoArgs(*t.list, {}), nullptr);
  base::Error err = NoArgs(*t.list, {"extra"});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->Message(), "vok config list accepts no arguments, received 1");
  ASSERT_NE(base::As<errs::Hinter>(err), nullptr);
  EXPECT_EQ(base::As<errs::Hinter>(err)->Hint(),
            "Run 'vok config list --help' to see the accepted arguments and flags.");
  std::ostringstream report;
  EXPECT_EQ(errs::ReportFormat(report, "table", err), 2);
  EXPECT_EQ(report.str(),
            "Error: vok config list accepts no arguments, received 1\n"
            "Hint: Run 'vok config list --help' to see the accepted arguments and flags.\n");
}

TEST(Retype, Table) {
  Tree t;
  EXPECT_EQ(Retype(*t.list, nullptr), nullptr);

  base::Error plain = base::New("accepts 2 arg(s), received 1");
  base::Error retyped = Retype(*t.list, plain);
  const auto* e = dynamic_cast<const Error*>(retyped.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Msg, "accepts 2 arg(s), received 1");
  EXPECT_EQ(e->Path, "vok config list");
  EXPECT_NE(base::As<errs::UsageError>(retyped), nullptr);

  // Already bad input: unchanged, with its own hint.
  base::Error hinted = std::make_shared<HintedUsage>();
  EXPECT_EQ(Retype(*t.list, hinted), hinted);
  EXPECT_EQ(Retype(*t.list, retyped), retyped);
  base::Error usage = errs::Usage("plain usage");
  EXPECT_EQ(Retype(*t.list, usage), usage);
}

// A value past the 32-bit range would wrap in the request; the limits
// themselves pass.
TEST(CheckInt32, LimitsAndOnePast) {
  struct Case {
    int64_t value;
    std::string want;
  };
  const std::vector<Case> cases = {
      {0, ""},
      {-1, ""},
      {2147483647, ""},
      {-2147483648LL, ""},
      {2147483648LL, "--page 2147483648 is out of range: at most 2147483647"},
      {4294967296LL, "--page 4294967296 is out of range: at most 2147483647"},
      {INT64_MAX, "--page 9223372036854775807 is out of range: at most 2147483647"},
      {-2147483649LL, "--page -2147483649 is out of range: at least -2147483648"},
      {INT64_MIN, "--page -9223372036854775808 is out of range: at least -2147483648"},
  };
  for (const Case& c : cases) {
    base::Error err = CheckInt32("--page", c.value);
    EXPECT_EQ(err ? err->Message() : "", c.want) << c.value;
    if (err) {
      EXPECT_NE(base::As<errs::UsageError>(err), nullptr);
      std::ostringstream report;
      EXPECT_EQ(errs::ReportFormat(report, "json", err), 2);
    }
  }
}

}  // namespace
}  // namespace vok::cmdargs
