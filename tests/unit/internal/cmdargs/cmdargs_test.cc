/*
 * Covers the checks that stand between a command line and a request: argument counts, ids, 32-bit
 * ranges, paging, sort and column lists. A check returns a null error for good input; for bad
 * input the tests compare the full message, look for errs::UsageError through base::As, and in
 * several places expect ReportFormat to return 2. Some tests call a check directly on a bare
 * Command or value. Others go through Execute, because the outcome depends on which flags were
 * parsed. Messages are compared word for word, so a change of wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/errs/errs.h"

namespace vok::cmdargs {
namespace {

// A hinted usage error, like the unknown-command error of the root.
class HintedUsage : public base::ErrorBase, public errs::Hinter {
 public:
  std::string Message() const override { return "unknown command \"x\" for \"vok\""; }
  std::string Hint() const override { return "its own hint"; }
  // The class is a Hinter itself but holds its usage error inside, so Retype has to recognise bad
  // input that is wrapped as well as bad input that is the outermost object.
  std::vector<base::Error> Unwrap() const override { return {errs::Usage(Message())}; }
};

struct Tree {
  cmdline::Command root{"vok"};
  // Borrowed: AddCommand takes ownership of the new command and returns a plain pointer, valid as
  // long as root lives.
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
  // Asserted before the next line dereferences the same lookup, so an error without a hint fails
  // the test instead of crashing it.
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
  // Null goes through unchanged, so the result of a count check can be handed to Retype without
  // testing it first.
  EXPECT_EQ(Retype(*t.list, nullptr), nullptr);

  base::Error plain = base::New("accepts 2 arg(s), received 1");
  base::Error retyped = Retype(*t.list, plain);
  // A dynamic_cast rather than base::As: the outermost object itself must be the Error, since Msg
  // and Path are read from it.
  const auto* e = dynamic_cast<const Error*>(retyped.get());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Msg, "accepts 2 arg(s), received 1");
  EXPECT_EQ(e->Path, "vok config list");
  EXPECT_NE(base::As<errs::UsageError>(retyped), nullptr);

  // Already bad input: unchanged, with its own hint.
  base::Error hinted = std::make_shared<HintedUsage>();
  // Compares the error handles, so the same object has to come back; a new error with equal text
  // would fail.
  EXPECT_EQ(Retype(*t.list, hinted), hinted);
  EXPECT_EQ(Retype(*t.list, retyped), retyped);
  base::Error usage = errs::Usage("plain usage");
  EXPECT_EQ(Retype(*t.list, usage), usage);
}

// An id that names nothing is bad input, named after the use line's id
// placeholder; the count is checked first, and an id left out is no id.
TEST(IDArgs, NamedAfterTheUseLine) {
  // The name in the message comes from the placeholder: "<resource-group-id>" gives "resource
  // group id", and "<name>", which has no id ending, falls back to plain "id". Empty, "." and ".."
  // are refused as whole values, so "...", "./x" and a single space pass.
  struct Case {
    const char* use;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"get <job-id>", {""}, "job id must not be empty"},
      {"get <job-id>", {"."}, "job id must not be \".\""},
      {"get <job-id>", {".."}, "job id must not be \"..\""},
      {"get <job-id>", {"..."}, ""},
      {"get <job-id>", {"./x"}, ""},
      {"get <job-id>", {" "}, ""},
      {"get <resource-group-id>", {""}, "resource group id must not be empty"},
      {"stop [instance-id]", {}, ""},
      {"stop [instance-id]", {".."}, "instance id must not be \"..\""},
      {"stop [instance-id]", {"", "x"}, "accepts at most 1 arg(s), received 2"},
      {"run <name>", {"."}, "id must not be \".\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.use) + " " + std::to_string(c.args.size()));
    cmdline::Command cmd(c.use);
    // IDArgs wraps a count check. With {"", "x"} the limit of one is exceeded, and that message
    // wins over the one for the empty first id.
    base::Error err = IDArgs(cmdline::MaximumNArgs(1))(cmd, c.args);
    EXPECT_EQ(base::Msg(err), c.want);
    // With one argument the count is within the limit, so an error here is about the id. The row
    // with two arguments fails on the count and is left out of the no-hint expectation.
    if (err && c.args.size() == 1) {
      EXPECT_NE(base::As<errs::UsageError>(err), nullptr);
      std::ostringstream report;
      EXPECT_EQ(errs::ReportFormat(report, "table", err), 2);
      EXPECT_EQ(report.str(), "Error: " + c.want + "\n") << "no hint: the id, not the count, was wrong";
    }
  }
}

// A flag's empty default is no id; given, even empty, it is one.
TEST(CheckIDFlag, OnlyAGivenFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{"--task-id", "t-1"}, ""},
      {{"--task-id", ""}, "task id must not be empty"},
      {{"--task-id=.."}, "task id must not be \"..\""},
  };
  for (const Case& c : cases) {
    cmdline::Command cmd("sanity-check");
    std::string task;
    cmd.Flags().StringVar(&task, "task-id", "", "Task.");
    // The check sits inside Run so that the flags are parsed by then. No flag and --task-id ""
    // both leave task empty; what separates them is whether the flag was given, which CheckIDFlag
    // reads from the command.
    cmd.Run = [](cmdline::Command& self, const std::vector<std::string>&) {
      return CheckIDFlag(self, "task-id", "task");
    };
    EXPECT_EQ(base::Msg(cmd.Execute(c.args)), c.want) << c.args.size();
  }
}

// A value past the 32-bit range would wrap in the request; the limits
// themselves pass.
TEST(CheckInt32, LimitsAndOnePast) {
  struct Case {
    int64_t value;
    std::string want;
  };
  // The values sit on both sides of each limit. 4294967296 is 2 to the 32nd, so its low 32 bits
  // are zero: cut to an int32_t it would turn into page 0 without a sign of trouble.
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

// A list command with the shared flags, run over a command line.
struct ListCommand {
  cmdline::Command cmd{"list", "A list."};
  Paging paging;
  Sort sort;
  // Registers the flags, then parses args at once, so the fields can be read as soon as the object
  // exists. page_size is the default of --page-size, which differs between lists.
  ListCommand(int64_t page_size, const std::vector<std::string>& args) {
    AddPagingFlags(cmd, paging, page_size);
    AddSortFlags(cmd, sort, "Sort field.", "Sort order: asc or desc.");
    cmd.Run = [](cmdline::Command&, const std::vector<std::string>&) -> base::Error { return nullptr; };
    // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(cmd.Execute(args), nullptr);
  }
  std::string Help(const char* flag) { return cmd.Flags().Lookup(flag)->Usage(); }
};

TEST(ListFlags, DefaultsHelpAndValues) {
  ListCommand defaults(20, {});
  EXPECT_EQ(defaults.paging.page, 1);
  EXPECT_EQ(defaults.paging.page_size, 20);
  EXPECT_EQ(defaults.Help("page"), "Page number.");
  EXPECT_EQ(defaults.Help("page-size"), "Page size.");
  EXPECT_EQ(defaults.Help("sort-by"), "Sort field.");
  EXPECT_EQ(defaults.Help("order"), "Sort order: asc or desc.");
  EXPECT_EQ(defaults.cmd.Flags().Lookup("page-size")->DefaultText(), "20");

  ListCommand other(100, {"--page", "3", "--page-size", "7", "--sort-by", "Name", "--order", "desc"});
  // The default text stays 100 although 7 was parsed into the field.
  EXPECT_EQ(other.cmd.Flags().Lookup("page-size")->DefaultText(), "100");
  EXPECT_EQ(other.paging.page, 3);
  EXPECT_EQ(other.paging.page_size, 7);
  EXPECT_EQ(other.sort.sort_by, "Name");
  EXPECT_EQ(other.sort.order, "desc");
  EXPECT_EQ(ListCommand(100, {}).paging.page_size, 100);
}

TEST(ListFlags, PagingChecks) {
  // One Paging goes through two independent checks, so a row has two expected messages. Page 0
  // fails the lower bound yet fits 32 bits; 4294967297 passes the lower bound but would wrap to 1,
  // a valid page. In the last row both fields are out of range and the page is named first.
  struct Case {
    int64_t page, size;
    std::string at_least_one, fits_32;
  } cases[] = {
      {0, 0, "--page must be >= 1", ""},
      {-5, 20, "--page must be >= 1", ""},
      {1, 0, "--page-size must be >= 1", ""},
      {1, -1, "--page-size must be >= 1", ""},
      {1, 1, "", ""},
      {4294967297LL, 1, "", "--page 4294967297 is out of range: at most 2147483647"},
      {1, 2147483648LL, "", "--page-size 2147483648 is out of range: at most 2147483647"},
      {-2147483649LL, 2147483648LL, "--page must be >= 1", "--page -2147483649 is out of range: at least -2147483648"},
  };
  for (const Case& c : cases) {
    Paging p{c.page, c.size};
    base::Error err = CheckPaging(p);
    EXPECT_EQ(base::Msg(err), c.at_least_one) << c.page << " " << c.size;
    if (err) {
      EXPECT_NE(base::As<errs::UsageError>(err), nullptr);
    }
    base::Error range = CheckPaging32(p);
    EXPECT_EQ(base::Msg(range), c.fits_32) << c.page << " " << c.size;
    if (range) {
      EXPECT_NE(base::As<errs::UsageError>(range), nullptr);
    }
  }
}

TEST(ListFlags, SortGoesOutOnlyWhenGiven) {
  // SetSort accepts a request type declared here, so what it relies on is the two optional fields
  // and their names.
  struct Request {
    std::optional<std::string> SortBy, Order;
  };
  Request none;
  SetSort(none, Sort{});
  EXPECT_FALSE(none.SortBy.has_value());
  EXPECT_FALSE(none.Order.has_value());
  Request both;
  SetSort(both, Sort{"GmtCreateTime", "ASC"});
  EXPECT_EQ(both.SortBy, "GmtCreateTime");
  EXPECT_EQ(both.Order, "ASC");
  // The fields are decided separately: an empty sort_by stays unset while the order is still sent.
  Request order_only;
  SetSort(order_only, Sort{"", "desc"});
  EXPECT_FALSE(order_only.SortBy.has_value());
  EXPECT_EQ(order_only.Order, "desc");
}

TEST(ListFlags, ColumnsRefusedAsBadInput) {
  // A std::set is sorted, which is why the refusal below lists name first whatever the order here.
  const std::set<std::string> known = {"resource_group_id", "name", "status"};
  // Names are trimmed and keep their given order, and a repeated name is kept twice.
  auto cols = Columns(" resource_group_id , status ,status", {"name"}, known);
  ASSERT_TRUE(cols.ok());
  EXPECT_EQ(*cols, (std::vector<std::string>{"resource_group_id", "status", "status"}));
  // Blank entries are dropped; when nothing remains, the defaults are used.
  auto defaults = Columns(" , ,", {"name"}, known);
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(*defaults, std::vector<std::string>{"name"});
  // One unknown name refuses the whole list, even beside a known one.
  auto bogus = Columns("name,bogus", {"name"}, known);
  ASSERT_FALSE(bogus.ok());
  EXPECT_EQ(base::Msg(bogus.error()),
            "unknown --columns name \"bogus\"; available columns are name, resource_group_id, status");
  std::ostringstream report;
  EXPECT_EQ(errs::ReportFormat(report, "table", bogus.error()), 2);
}

}  // namespace
}  // namespace vok::cmdargs
