// Tests of internal/product/nbk/sanity_check_cmd.cc: the task's status classes,
// the check types and the poll to the verdict.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"
#include "internal/product/nbk/insight.h"
#include "tests/unit/internal/product/nbk/fake_clock.h"

namespace vok::product::nbk {
namespace {

// Blanks and case do not matter. A status that is not recognised counts as not terminal, so an
// unknown word from the service keeps the poll going instead of ending it with a false verdict.
TEST(NbkSanity, StatusClasses) {
  struct Case {
    const char* status;
    bool terminal, recognised;
  };
  const Case cases[] = {
      {"Running", false, true},    {"PENDING", false, true}, {" queued ", false, true}, {"Initializing", false, true},
      {" Succeeded ", true, true}, {"FAILED", true, true},   {"Cancelled", true, true}, {"terminated", true, true},
      {"Weird", false, false},     {"", false, false},       {"  ", false, false},
  };
  for (const Case& c : cases) {
    TaskStatus got = isTerminalStatus(c.status);
    EXPECT_EQ(got.terminal, c.terminal) << c.status;
    EXPECT_EQ(got.recognised, c.recognised) << c.status;
  }
}

// Blanks are trimmed in each case, but the one known type alone is put into capitals. Another type
// goes out as it was typed, so " Gpu " becomes "Gpu" and not "GPU".
TEST(NbkSanity, CheckTypes) {
  struct Case {
    const char* typed;
    const char* sent;  // nullptr: refused
  };
  const Case cases[] = {
      {"ssh", "SSH"},   {"SSH", "SSH"},   {"  sSh\t", "SSH"}, {"gpu", "gpu"},
      {" Gpu ", "Gpu"}, {"   ", nullptr}, {"", nullptr},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = resolveCheckType(c.typed);
    if (c.sent) {
      ASSERT_TRUE(got.ok()) << c.typed;
      EXPECT_EQ(*got, c.sent);
    } else {
      ASSERT_FALSE(got.ok()) << c.typed;
      EXPECT_NE(base::As<errs::UsageError>(got.error()), nullptr);
      EXPECT_EQ(got.error()->Message(), "--type must not be empty (known value: ssh).");
    }
  }
}

// Answers the statuses in turn, the last one over and over; "<absent>" is
// a task without a status.
struct TaskScript {
  std::vector<std::string> statuses;
  int reads = 0;
  base::Result<nc::GetSanityCheckTaskResponseBody> operator()() {
    // The index stops at the last entry while `reads` goes on counting, so a one-entry script can
    // serve a poll of any length. The list must not be empty, or size() - 1 would wrap round.
    const std::string& s = statuses[std::min<size_t>(reads++, statuses.size() - 1)];
    nc::GetSanityCheckTaskResponseBody body;
    body.TaskId = "task-1";
    // Leaving Status unset differs from setting it to "", and the poll has to cope with both.
    if (s != "<absent>") body.Status = s;
    return body;
  }
};

const SanityTask kTask{"nbk-1", "SSH", "task-1"};
// The hint repeats the three values of kTask word for word, so a change to one of them has to be
// made in both places.
const char kRequery[] = "Re-query with 'vok nbk instance sanity-check nbk-1 --type SSH --task-id task-1'.";

// Each case follows one poll through its reads, its sleeps and its warnings. The time-out and the
// interval are in seconds, while the recorded sleeps are in milliseconds.
TEST(NbkSanity, PollsToTheVerdict) {
  struct Case {
    const char* name;
    std::vector<std::string> statuses;
    int64_t timeout, interval;
    std::string want;  // the terminal status, or the error's message
    bool timed_out;
    int want_reads;
    std::vector<int64_t> want_sleeps;
    std::string want_err;
  };
  // The warning comes once per poll, not once per status: the first case reads "Weird" twice and
  // an empty status between them, and still expects this single line.
  const std::string warn_weird =
      "[warn] unrecognized sanity check status \"Weird\"; treating it as not finished and continuing to poll\n";
  // The limit is checked after a read, and a sleep is not shortened to fit it. With a limit of 3 s
  // and an interval of 2 s the reads fall at 0, 2 and 4 s, so the third one ends the poll after
  // two sleeps. With 1 s and 5 s there is a full sleep of 5 s and a second read before the
  // time-out.
  const Case cases[] = {
      {"statuses of every kind, one warning",
       {"Running", "PENDING", "Weird", "", "Weird", " Succeeded "},
       300,
       2,
       " Succeeded ",
       false,
       6,
       {2000, 2000, 2000, 2000, 2000},
       warn_weird},
      {"terminal at once beats the smallest time-out", {"failed"}, 1, 1, "failed", false, 1, {}, ""},
      {"a read, a sleep, a read, then the time-out",
       {"Running"},
       1,
       5,
       "sanity check task task-1 on instance nbk-1 did not reach a terminal status within 1s (last: Running)",
       true,
       2,
       {5000},
       ""},
      {"a blank last status is none reported",
       {"<absent>", "  "},
       3,
       2,
       "sanity check task task-1 on instance nbk-1 did not reach a terminal status within 3s (last: none reported)",
       true,
       3,
       {2000, 2000},
       "[warn] unrecognized sanity check status \"\"; treating it as not finished and continuing to poll\n"},
  };
  for (const Case& c : cases) {
    // A new clock for each case starts with an empty list of sleeps, so the counts of one case do
    // not run into the next.
    FakeClock clock;
    TaskScript script{c.statuses};
    std::ostringstream err;
    // The lambda refers to `script` itself, so the reads made inside the poll are still there to
    // be counted afterwards.
    auto got = pollSanityTask([&] { return script(); }, kTask, c.timeout, c.interval, err);
    if (!c.timed_out) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error()->Message();
      // The status comes back as the service sent it, blanks included; trimming is for the
      // comparison alone.
      EXPECT_EQ(got->Status.value_or(""), c.want) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error()->Message(), c.want) << c.name;
      // A time-out has its own error type and exit code 4. The hint gives the command that looks
      // the task up again, since the task may still finish later.
      errs::Classification k = errs::Classify(got.error());
      EXPECT_EQ(k.type, "SanityCheckTimeout") << c.name;
      EXPECT_EQ(k.exit_code, 4) << c.name;
      EXPECT_EQ(k.hint, kRequery) << c.name;
    }
    EXPECT_EQ(script.reads, c.want_reads) << c.name;
    EXPECT_EQ(clock.sleeps, c.want_sleeps) << c.name;
    EXPECT_EQ(err.str(), c.want_err) << c.name;
  }
}

// A failed read ends the poll at once, with no retry and without a sleep first. The error gains a
// hint but keeps the message and the class of the one inside.
TEST(NbkSanity, AFailedReadEndsThePollClassifiedByTheErrorInside) {
  struct Case {
    base::Error inner;
    std::string type;
    int exit_code;
  };
  // The type and the exit code follow the inner error: a missing task gives 1, while a server
  // error and a plain connection error both give 4.
  const Case cases[] = {
      {std::make_shared<errs::APIError>("SanityCheckTaskNotFound", 404, "req-1", "gone"), "ResourceNotFound", 1},
      {std::make_shared<errs::APIError>("InternalError", 500, "", "down"), "Error", 4},
      {base::New("connection refused"), "Error", 4},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    int reads = 0;
    std::ostringstream err;
    auto got = pollSanityTask(
        [&]() -> base::Result<nc::GetSanityCheckTaskResponseBody> {
          ++reads;
          return c.inner;
        },
        kTask, 300, 5, err);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(got.error()->Message(), c.inner->Message());
    // The original error must stay reachable through the wrapper, because the classification below
    // depends on it.
    EXPECT_TRUE(base::Is(got.error(), c.inner));
    EXPECT_EQ(base::As<errs::UsageError>(got.error()), nullptr);
    errs::Classification k = errs::Classify(got.error());
    EXPECT_EQ(k.type, c.type) << c.inner->Message();
    EXPECT_EQ(k.exit_code, c.exit_code) << c.inner->Message();
    // The hint says that the task exists, so that the user queries it again and does not start a
    // second one.
    EXPECT_EQ(k.hint, std::string("The task was created and is still running. ") + kRequery);
  }
}

}  // namespace
}  // namespace vok::product::nbk
