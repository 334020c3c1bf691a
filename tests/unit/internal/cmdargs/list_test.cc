/*
 * Exercises the common opening of a list command: StartList looks up the environment, resolves the
 * columns, checks the paging and runs the list's own check, in an order set by ListChecks. It
 * stops at the first refusal, or returns a ListRun with the environment and the columns. Most
 * tests fill ListFlags by hand and put the environment in the command's context, so no command
 * line is parsed. The later tests cover StartListOf, which takes its known columns from a
 * serializer, the building of a 32-bit paged request, and the flags themselves.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "internal/appctx/appctx.h"
#include "internal/cmdargs/list_flags.h"
#include "internal/errs/errs.h"
#include "platform/json/value.h"

namespace vok::cmdargs {
namespace {

// The one refusal here that is not bad input, so the table test leaves it out of the exit code
// expectation.
constexpr char kNoEnv[] = "internal error: command environment not initialized";
constexpr char kBadColumn[] = "unknown --columns name \"bogus\"; available columns are id, name, status";
constexpr char kPageBelowOne[] = "--page must be >= 1";
constexpr char kPagePast32[] = "--page 4294967296 is out of range: at most 2147483647";
constexpr char kSizePast32[] = "--page-size 2147483648 is out of range: at most 2147483647";
// Produced by the test's own callback and nowhere else, so seeing it proves that the frame got as
// far as that callback and passed its error on.
constexpr char kOwnCheck[] = "the list's own refusal";

// A function-local static, built on first use and returned by reference, so it outlives the runs
// that use it. Its sorted order is the order of names in kBadColumn.
const std::set<std::string>& known() {
  static const std::set<std::string> names = {"id", "name", "status"};
  return names;
}

// A vector because order counts: these columns come out as listed when the flag names none.
const std::vector<std::string>& defaults() {
  static const std::vector<std::string> cols = {"id", "name"};
  return cols;
}

// A new object on each call, so comparing pointers can show that a run holds the very environment
// that was stored.
std::shared_ptr<appctx::Env> newEnv() {
  auto env = std::make_shared<appctx::Env>();
  env->Config = std::make_shared<config::Config>(config::Paths{}, config::File{}, config::Overrides{});
  return env;
}

// Each row sets up the faults of one run and the frame's options; the frame
// must name the first fault in its order, and run nothing after it.
TEST(ListFrame, FirstRefusalInTheOrderOfItsOptions) {
  using enum EnvStep;
  using enum ColumnsStep;
  using enum Paging32;
  struct Case {
    const char* name;
    // the options
    EnvStep env;
    // Places the column step on either side of the paging step; the list's own check follows the
    // paging in both cases.
    ColumnsStep columns;
    // When false, the lower bound is skipped: page 0 with size -3 then reaches the own check.
    bool pages_from_one;
    // Chooses which fields must fit 32 bits: none, the page size alone, or both.
    Paging32 paging_32;
    // the run
    bool env_stored;
    const char* columns_flag;
    int64_t page, page_size;
    bool check_refuses;
    // what comes out
    std::string want;
    // Kept apart from want because kNoEnv does not tell how far the run got: with the environment
    // first the callback is not reached, with it last the callback has already passed.
    bool check_runs;
  };
  // The page is 2 to the 32nd and would wrap to 0 in 32 bits; the size is 2 to the 31st, one past
  // the int32_t maximum.
  const int64_t big_page = 4294967296LL, big_size = 2147483648LL;
  // Take "env last, paging first": the environment is missing, the column is bogus and the page is
  // 0. The environment is left for the end and the columns come after the paging, so page 0 is met
  // first; the answer is kPageBelowOne and the callback does not run.
  const Case cases[] = {
      // Everything wrong: the first step of each order speaks.
      {"env first before all", kFirst, kBeforePaging, true, kBoth, false, "bogus", 0, 0, true, kNoEnv, false},
      {"env first, columns after", kFirst, kAfterPaging, true, kBoth, false, "bogus", 0, 0, true, kNoEnv, false},
      {"env last, columns first", kLast, kBeforePaging, true, kBoth, false, "bogus", 0, 0, true, kBadColumn, false},
      {"env last, paging first", kLast, kAfterPaging, true, kBoth, false, "bogus", 0, 0, true, kPageBelowOne, false},
      {"columns before paging", kFirst, kBeforePaging, true, kBoth, true, "bogus", 0, 0, true, kBadColumn, false},
      {"paging before columns", kFirst, kAfterPaging, true, kBoth, true, "bogus", 0, 0, true, kPageBelowOne, false},
      // The paging checks, each alone.
      {"page 0 refused", kFirst, kAfterPaging, true, kNone, true, "", 0, 20, true, kPageBelowOne, false},
      {"page size 0 refused", kFirst, kAfterPaging, true, kNone, true, "", 1, 0, true, "--page-size must be >= 1",
       false},
      {"page 0 sent where the service takes it", kFirst, kAfterPaging, false, kBoth, true, "", 0, -3, true, kOwnCheck,
       true},
      {"below one is found before the range", kFirst, kAfterPaging, true, kBoth, true, "", -4294967296LL, 20, true,
       kPageBelowOne, false},
      {"both fields 32-bit: the page first", kFirst, kAfterPaging, false, kBoth, true, "", big_page, big_size, true,
       kPagePast32, false},
      {"both fields 32-bit: then the size", kFirst, kAfterPaging, false, kBoth, true, "", 1, big_size, true,
       kSizePast32, false},
      {"only the size 32-bit: a big page passes", kFirst, kAfterPaging, false, kPageSize, true, "", big_page, big_size,
       true, kSizePast32, false},
      {"only the size 32-bit, in range", kFirst, kAfterPaging, false, kPageSize, true, "", big_page, 20, true,
       kOwnCheck, true},
      {"64-bit fields: any page passes", kFirst, kAfterPaging, false, kNone, true, "", big_page, big_size, true,
       kOwnCheck, true},
      // The list's own check: after the paging, before columns placed after it
      // and before an environment taken last.
      {"own check before columns after paging", kFirst, kAfterPaging, true, kBoth, true, "bogus", 1, 20, true,
       kOwnCheck, true},
      {"columns before the own check", kFirst, kBeforePaging, true, kBoth, true, "bogus", 1, 20, true, kBadColumn,
       false},
      {"own check before the env taken last", kLast, kAfterPaging, true, kBoth, false, "", 1, 20, true, kOwnCheck,
       true},
      {"env taken last after every check passed", kLast, kBeforePaging, true, kBoth, false, "", 1, 20, false, kNoEnv,
       true},
      {"everything in order", kFirst, kBeforePaging, true, kBoth, true, "", 1, 20, false, "", true},
  };
  for (const Case& c : cases) {
    cmdline::Command cmd("list", "A list.");
    // Without this the context holds no environment, which is the fault behind the kNoEnv rows.
    if (c.env_stored) cmd.SetContext(appctx::NewContext(cmdline::Context(), newEnv()));
    ListFlags flags;
    flags.columns = c.columns_flag;
    flags.paging = {c.page, c.page_size};
    bool check_ran = false;
    const bool refuses = c.check_refuses;
    ListChecks checks;
    checks.env = c.env;
    checks.columns = c.columns;
    checks.pages_from_one = c.pages_from_one;
    checks.paging_32 = c.paging_32;
    // Captures check_ran by reference, so the callback may run only within this iteration, while
    // the variable is alive.
    checks.check = [&check_ran, refuses]() -> base::Error {
      check_ran = true;
      return refuses ? errs::Usage(kOwnCheck) : nullptr;
    };
    base::Result<ListRun> run = StartList(cmd, flags, defaults(), known(), checks);
    // A result that passed holds no error, so ok() is tested before error() is read.
    EXPECT_EQ(run.ok() ? "" : base::Msg(run.error()), c.want) << c.name;
    EXPECT_EQ(check_ran, c.check_runs) << c.name;
    if (!run.ok() && c.want != kNoEnv) {
      // Bad input, reported with exit code 2 before any request.
      std::ostringstream report;
      EXPECT_EQ(errs::ReportFormat(report, "table", run.error()), 2) << c.name;
    }
  }
}

// What a run that passes holds: the stored environment and the columns, the
// defaults when --columns names none; no check at all is a valid choice.
TEST(ListFrame, PassingRunHoldsTheEnvAndTheColumns) {
  struct Case {
    const char* columns_flag;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"id", "name"}},
      {" , ", {"id", "name"}},
      {" status ,id", {"status", "id"}},
  };
  // Both places of the environment and both of the columns, with three column values: twelve runs.
  // When nothing is refused, the order must not change the result.
  for (EnvStep env_step : {EnvStep::kFirst, EnvStep::kLast}) {
    for (ColumnsStep columns_step : {ColumnsStep::kBeforePaging, ColumnsStep::kAfterPaging}) {
      for (const Case& c : cases) {
        cmdline::Command cmd("list", "A list.");
        std::shared_ptr<appctx::Env> env = newEnv();
        cmd.SetContext(appctx::NewContext(cmdline::Context(), env));
        ListFlags flags;
        flags.columns = c.columns_flag;
        // The callback is left unset and the paging keeps the ListFlags defaults, which have to
        // pass for these runs to succeed.
        ListChecks checks;
        checks.env = env_step;
        checks.columns = columns_step;
        base::Result<ListRun> run = StartList(cmd, flags, defaults(), known(), checks);
        ASSERT_TRUE(run.ok()) << base::Msg(run.error());
        EXPECT_EQ(run->env, env);
        EXPECT_EQ(run->columns, c.want) << c.columns_flag;
      }
    }
  }
}

// A row type whose serialization has every key for a record and none for a
// missing one, as the resource rows do: the known columns are those of an
// empty record.
struct Row {
  std::optional<std::string> id;
};
json::Value serializeRow(const Row* row) {
  // A missing record gives an object without keys, so it could not supply column names; an empty
  // Row gives id and name, both with null values.
  if (row == nullptr) return json::Value::MakeObject();
  return json::Object({{"id", row->id ? json::Value(*row->id) : json::Value()}, {"name", json::Value()}});
}

TEST(ListFrame, StartListOfKnowsTheKeysOfAnEmptyRecord) {
  cmdline::Command cmd("list", "A list.");
  cmd.SetContext(appctx::NewContext(cmdline::Context(), newEnv()));
  ListFlags flags;
  flags.columns = "name,id";
  base::Result<ListRun> run = StartListOf(cmd, flags, {"id"}, serializeRow, ListChecks{});
  ASSERT_TRUE(run.ok()) << base::Msg(run.error());
  EXPECT_EQ(run->columns, (std::vector<std::string>{"name", "id"}));
  // "status" is in known() but is not a key of Row, so its refusal shows that the accepted names
  // come from serializeRow.
  flags.columns = "status";
  base::Result<ListRun> bad = StartListOf(cmd, flags, {"id"}, serializeRow, ListChecks{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(base::Msg(bad.error()), "unknown --columns name \"status\"; available columns are id, name");
}

TEST(ListFrame, PagedRequest32FillsEachField) {
  struct Request {
    std::optional<int32_t> PageNumber, PageSize;
  };
  // 2147483647 is the largest value the narrower field can hold and must arrive unchanged.
  std::shared_ptr<Request> req = PagedRequest32<Request>(Paging{3, 2147483647LL});
  EXPECT_EQ(req->PageNumber, 3);
  EXPECT_EQ(req->PageSize, 2147483647);
}

// --columns comes with each list's own help; AddListFlags adds the paging
// flags beside it.
TEST(ListFrame, ColumnsFlagAndItsHelp) {
  EXPECT_EQ(ColumnsFlagHelp("id,status", {"id", "name"}),
            "Comma-separated columns for table output, e.g. 'id,status'. Affects --output table "
            "only: json and yaml always carry every field. Default: id,name");

  cmdline::Command alone("list", "A list.");
  // The flag writes into this variable during Execute, so it has to stay alive until the parse is
  // done.
  std::string columns;
  AddColumnsFlag(alone, columns, "Its own help.");
  alone.Run = [](cmdline::Command&, const std::vector<std::string>&) -> base::Error { return nullptr; };
  ASSERT_EQ(alone.Execute({"--columns", "id,name"}), nullptr);
  EXPECT_EQ(columns, "id,name");
  EXPECT_EQ(alone.Flags().Lookup("columns")->Usage(), "Its own help.");
  EXPECT_EQ(alone.Flags().Lookup("columns")->DefaultText(), "");
  // Lookup returns null for a flag that was never added: AddColumnsFlag on its own brings no
  // paging.
  EXPECT_EQ(alone.Flags().Lookup("page"), nullptr);

  cmdline::Command list("list", "A list.");
  ListFlags flags;
  AddListFlags(list, flags, "Columns help.");
  list.Run = [](cmdline::Command&, const std::vector<std::string>&) -> base::Error { return nullptr; };
  ASSERT_EQ(list.Execute({"--columns", "status", "--page", "2", "--page-size", "50"}), nullptr);
  EXPECT_EQ(flags.columns, "status");
  EXPECT_EQ(flags.paging.page, 2);
  EXPECT_EQ(flags.paging.page_size, 50);
  EXPECT_EQ(list.Flags().Lookup("columns")->Usage(), "Columns help.");
  // Still 20 after 50 was parsed: the default text does not follow the value.
  EXPECT_EQ(list.Flags().Lookup("page-size")->DefaultText(), "20");
  // Sorting is not part of AddListFlags; a list that sorts has to call AddSortFlags too.
  EXPECT_EQ(list.Flags().Lookup("sort-by"), nullptr);
}

}  // namespace
}  // namespace vok::cmdargs
