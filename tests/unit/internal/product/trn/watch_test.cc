// Tests of internal/product/trn/wait.cc, pods.cc and follow.cc: the wait's
// targets and poll, the choice of a job's pod and the log follower.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"
#include "internal/product/trn/detail.h"
#include "internal/product/trn/wait.h"
#include "platform/base/error.h"
#include "sdk/kiln/kiln/error.h"

namespace vok::product::trn {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A clock that moves only by what is slept, plus `tick` per reading.
class FakeClock {
 public:
  // Installs this object as the process-wide clock and sleep. The callbacks hold `this`, so the
  // object must stay where it is, and two of them should not overlap: the later one takes over,
  // and whichever is destroyed first removes the hooks of both.
  explicit FakeClock(milliseconds tick = milliseconds(0)) : tick_(tick) {
    sys::SetNowForTest([this] {
      // The tick is added before the reading is returned, so even the first reading is one tick
      // past the start.
      now_ += tick_;
      return now_;
    });
    sys::SetSleepForTest([this](milliseconds d) {
      // Records the length asked for, before any clamping, so tests see what the code under test
      // requested.
      sleeps.push_back(d.count());
      // Held at the clock's end, as a real clock would never get there.
      const auto room = std::chrono::duration_cast<milliseconds>(sys::TimePoint::max() - now_);
      // The comparison with the room left comes first because adding a huge duration to the time
      // point would overflow.
      now_ = d >= room ? sys::TimePoint::max() : now_ + d;
    });
  }
  // Clears the hooks, which would otherwise go on calling into a destroyed object.
  ~FakeClock() {
    sys::SetNowForTest(nullptr);
    sys::SetSleepForTest(nullptr);
  }
  // Moves time without recording a sleep, for work that takes time in itself, such as a poll.
  void Advance(milliseconds d) { now_ += d; }
  sys::TimePoint now() const { return now_; }
  std::vector<int64_t> sleeps;

 private:
  // 2025-03-07T09:30:00Z
  sys::TimePoint now_ = sys::TimePoint(seconds(1741339800));
  milliseconds tick_;
};

// Answers the statuses in turn, the last one over and over.
struct ScriptedPoller {
  // Must not be empty: size() - 1 would wrap around and the index would run past the end.
  std::vector<PollResult> answers;
  int polls = 0;
  PollResult operator()() {
    // With two answers the indexes go 0, 1, 1, 1 and so on, so a case can wait for hours on a
    // single scripted status.
    PollResult r = answers[std::min<size_t>(polls, answers.size() - 1)];
    polls++;
    return r;
  }
};

// A poll that worked: not gone and no error. The cases below set the middle member for a job that
// no longer exists, together with the error that said so.
PollResult status(const char* s) { return PollResult{s, false, nullptr}; }

TEST(WaitTargets, Validation) {
  const std::string list =
      "Creating|Deleted|Dequeued|Failed|Queuing|Restarting|Running|Stopped|Stopping|Succeeded|WaitingConfig";
  EXPECT_EQ(waitTargetList(), list);
  // Blanks are trimmed and case is ignored, and the result is the canonical spelling from the
  // list, not what was typed.
  EXPECT_EQ(*validateWaitTarget(" RUNNING "), "Running");
  EXPECT_EQ(*validateWaitTarget("waitingconfig"), "WaitingConfig");
  EXPECT_EQ(validateWaitTarget("  ").error()->Message(), "--for is required; one of " + list);
  // The message quotes the input as typed, with its leading blank, while the lookup uses the
  // trimmed text.
  EXPECT_EQ(validateWaitTarget(" done").error()->Message(), "unknown status \" done\"; --for accepts " + list);
}

TEST(WaitDuration, Forms) {
  // Leading units that are zero are left out but later ones stay: 3600 gives 1h0m0s, 60 gives 1m0s
  // and 45 just 45s.
  const std::pair<int64_t, const char*> cases[] = {{3600, "1h0m0s"}, {3660, "1h1m0s"}, {60, "1m0s"},
                                                   {90, "1m30s"},    {45, "45s"},      {1, "1s"}};
  for (const auto& [s, want] : cases) EXPECT_EQ(waitDuration(s), want) << s;
}

TEST(WaitForJob, Outcomes) {
  const base::Error boom = base::New("boom");
  const struct {
    const char* name;
    std::vector<PollResult> answers;
    const char* target;
    // In seconds, like the fixed interval of 10 passed to waitForJob below.
    int64_t timeout;
    std::string want;       // the status, or the error message
    std::string want_type;  // "" for success
    // The counts follow from the 10 second interval. With a timeout of 1 the polls fall at 0 and
    // 10 s, and the second is past the deadline. With 3600 they fall at 0, 10, ... 3600, which is
    // 361 polls; the one at exactly 3600 s is not yet late, so a 362nd at 3610 s ends the wait.
    int want_polls;
  } cases[] = {
      {"target at once, as the service wrote it", {status("RUNNING")}, "running", 60, "RUNNING", "", 1},
      {"an empty status polls again", {status(""), status("Running")}, "Running", 60, "Running", "", 2},
      {"another terminal status ends the wait",
       {status("Queuing"), status("Failed")},
       "Succeeded",
       3600,
       "job j1 reached terminal status Failed while waiting for Succeeded",
       "WaitFailed",
       2},
      {"a terminal test in exact case only: FAILED is not terminal",
       {status("FAILED"), status("Running")},
       "Running",
       3600,
       "Running",
       "",
       2},
      {"a finished job while waiting for deletion",
       {status("Succeeded")},
       "Deleted",
       60,
       "job j1 reached terminal status Succeeded while waiting for Deleted",
       "WaitFailed",
       1},
      {"gone while waiting for deletion",
       {status("Running"), PollResult{"", true, boom}},
       "Deleted",
       60,
       "Deleted",
       "",
       2},
      {"gone while waiting for something else", {PollResult{"", true, boom}}, "Running", 60, "boom", "", 1},
      {"a failed poll", {PollResult{"", false, boom}}, "Deleted", 60, "boom", "", 1},
      {"timed out: the deadline is looked at after a poll",
       {status("Queuing")},
       "Succeeded",
       1,
       "timed out after 1s waiting for j1 to reach Succeeded (last status: Queuing)",
       "WaitTimeout",
       2},
      {"timed out after an hour",
       {status("Queuing")},
       "Succeeded",
       3600,
       "timed out after 1h0m0s waiting for j1 to reach Succeeded (last status: Queuing)",
       "WaitTimeout",
       362},
  };
  for (const auto& c : cases) {
    // A new clock per case, so that time and recorded sleeps start afresh.
    FakeClock clock;
    ScriptedPoller poller{c.answers};
    // Passed by reference because a copied poller would do the counting and leave poller.polls at
    // 0.
    base::Result<std::string> got = waitForJob(std::ref(poller), "j1", c.target, c.timeout, 10);
    EXPECT_EQ(poller.polls, c.want_polls) << c.name;
    // An empty type alone does not mean success: the cases that expect a plain "boom" have no type
    // either. They fall through to the error checks, as does a case that should have succeeded and
    // did not.
    if (c.want_type.empty() && got.ok()) {
      EXPECT_EQ(*got, c.want) << c.name;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error()->Message(), c.want) << c.name;
    EXPECT_EQ(errs::typeOf(got.error()), c.want_type) << c.name;
    // The last sleep is not shortened to meet the deadline, which is why a 1 s timeout still waits
    // the full 10 s.
    for (int64_t s : clock.sleeps) EXPECT_EQ(s, 10000) << c.name;
  }
}

TEST(WaitForJob, ErrorsCarryNoCodeAndTheirHints) {
  FakeClock clock;
  ScriptedPoller poller{{status("Stopped")}};
  base::Result<std::string> got = waitForJob(std::ref(poller), "j1", "Succeeded", 60, 10);
  ASSERT_FALSE(got.ok());
  errs::Classification c = errs::Classify(got.error());
  EXPECT_EQ(c.type, "WaitFailed");
  // The same exit code as a follower that gives up, so scripts can tell an unhappy wait from a
  // usage mistake by its type and code.
  EXPECT_EQ(c.exit_code, 4);
  EXPECT_EQ(c.hint, "Inspect the job with 'vok trn job get j1'.");
}

TEST(WaitForJob, HugeTimeoutsAndIntervalsSaturate) {
  FakeClock clock;
  ScriptedPoller poller{{status("Queuing"), status("Queuing"), status("Succeeded")}};
  // Neither value fits once seconds are turned into a finer unit, so both have to be capped
  // instead of wrapping to something negative that would time out at once.
  base::Result<std::string> got = waitForJob(std::ref(poller), "j1", "Succeeded", INT64_MAX, INT64_MAX);
  ASSERT_TRUE(got.ok()) << got.error()->Message();
  // The clock is pushed to its end by the sleeps, and the wait still reaches the third answer: a
  // capped deadline is not passed by a clock standing at its maximum.
  EXPECT_EQ(poller.polls, 3);
  ASSERT_EQ(clock.sleeps.size(), 2u);
  // The cap is the number of whole seconds that fit in 64-bit nanoseconds, 9223372036, here in
  // milliseconds: 9223372036000.
  EXPECT_EQ(clock.sleeps[0], INT64_MAX / 1000000000 * 1000);
}

TEST(PodChoice, Ordinals) {
  // The ordinal is the run of digits after the last dash. So x--1 gives 1, 007 gives 7, and a sign
  // or a trailing letter gives none. A number too large for 64 bits also gives none, where
  // wrapping would sort the pod at a false position.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"x-9", 9},
      {"x-10", 10},
      {"a-b-007", 7},
      {"x", std::nullopt},
      {"x-", std::nullopt},
      {"x-abc", std::nullopt},
      {"x-+1", std::nullopt},
      {"x--1", 1},
      {"x-99999999999999999999999", std::nullopt},
      {"x-1a", std::nullopt},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(podOrdinal(id), want) << id;
  // Compared as numbers; by bytes w-10 would come before w-9.
  EXPECT_TRUE(podIDLess("w-9", "w-10"));
  EXPECT_FALSE(podIDLess("w-10", "w-9"));
  EXPECT_TRUE(podIDLess("w-3", "w"));     // an ordinal comes first
  EXPECT_TRUE(podIDLess("a-x", "b-x"));   // neither: byte order
  EXPECT_TRUE(podIDLess("a-01", "b-1"));  // equal ordinals: byte order
}

TEST(PodChoice, PickPod) {
  const struct {
    const char* name;
    std::vector<PodInfo> pods;
    // An index into pods, or nothing when no pod has a role worth following.
    std::optional<size_t> want;
  } cases[] = {
      {"master over worker", {{"j-worker-0", "Worker", "", ""}, {"j-master-0", "Master", "", ""}}, 1},
      {"ordinals before bytes", {{"j-worker-10", "Worker", "", ""}, {"j-worker-9", "worker", "", ""}}, 1},
      {"no main role", {{"j-ps-0", "PS", "", ""}, {"j-evaluator-0", "Evaluator", "", ""}}, std::nullopt},
      {"chief over master", {{"j-master-0", "Master", "", ""}, {"j-chief-0", "CHIEF", "", ""}}, 1},
      {"ties keep the service's order", {{"a-1", "Worker", "first", ""}, {"a-1", "Worker", "second", ""}}, 0},
      {"none", {}, std::nullopt},
  };
  // The cases rank chief over master over worker, with roles compared in any letter case. Pods of
  // one role go by ordinal, and full ties keep the earlier index, so the choice is stable from
  // call to call.
  for (const auto& c : cases) EXPECT_EQ(pickPod(c.pods), c.want) << c.name;
}

TEST(PodChoice, TextsForUsers) {
  std::vector<PodInfo> pods = {
      {"j-worker-0", "Worker", "Running", ""}, {"j-master-0", "Master", "", ""}, {"j-x", "", "", ""}};
  // The last argument is the index of the chosen pod; the others are listed in their given order
  // without it. The hint about --pod appears just when there are others, as the next check shows.
  EXPECT_EQ(podAnnouncement("reading logs from", pods, 1),
            "[info] reading logs from j-master-0 (Master); other pods: j-worker-0, j-x (use --pod to "
            "choose)\n");
  EXPECT_EQ(podAnnouncement("reading logs from", {{"p", "", "", ""}}, 0), "[info] reading logs from p (-)\n");
  // Every line begins with a newline instead of ending in one, so the text can be appended
  // straight to a message. Empty roles and statuses show as a dash to keep the columns countable.
  EXPECT_EQ(podLines(pods), "\n  j-worker-0  Worker  Running\n  j-master-0  Master  -\n  j-x  -  -");
}

// Every shift tried in turn: slow, but plainly right.
size_t overlapByShifts(const std::vector<std::string>& prev, const std::vector<std::string>& next) {
  // Counting down makes the first match the longest one. Starting at the shorter length keeps both
  // iterators below within their vectors.
  for (size_t k = std::min(prev.size(), next.size()); k > 0; k--) {
    // Compares the first k lines of next with the last k of prev: for p q r and q r s, k = 3 fails
    // and k = 2 matches.
    if (std::equal(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(k),
                   prev.end() - static_cast<std::ptrdiff_t>(k))) {
      return k;
    }
  }
  return 0;
}

TEST(FollowLogs, Overlap) {
  using L = std::vector<std::string>;
  // For a a b a followed by a a c, two lines would need the tail b a to equal a a, so the answer
  // is 1 although a a does occur earlier in prev: the match must reach the end of prev.
  const struct {
    L prev, next;
    size_t want;
  } cases[] = {
      {{"p", "q", "r"}, {"q", "r", "s"}, 2},
      {{"p", "q"}, {"x", "y"}, 0},
      {{"p"}, {"p", "p"}, 1},
      {{}, {"a"}, 0},
      {{"a", "b"}, {"a", "b"}, 2},
      {{"a", "a", "a"}, {"a", "a"}, 2},
      {{"a", "b"}, {"b "}, 0},
      {{"a"}, {}, 0},
      // Full overlap, either batch the longer.
      {{"x", "a", "b"}, {"a", "b"}, 2},
      {{"a", "b"}, {"a", "b", "c"}, 2},
      // Duplicates: the longest match wins, never a shorter one nor more.
      {{"a", "b", "a", "b"}, {"a", "b", "a", "b", "c"}, 4},
      {{"a", "a", "b", "a"}, {"a", "a", "c"}, 1},
      {{"b", "a", "a", "a"}, {"a", "a", "a", "a"}, 3},
      {{"a", "b", "a", "a", "b"}, {"a", "b", "a", "b"}, 2},
      {{"a", "a", "b"}, {"a", "b", "a", "a", "b"}, 2},
      // Lines alike but for a byte, or one empty.
      {{"", "x"}, {"x", ""}, 1},
      {{"x", ""}, {"", "x"}, 1},
      {{"ab"}, {"a", "b"}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlap(c.prev, c.next), c.want)
        << ::testing::PrintToString(c.prev) << " " << ::testing::PrintToString(c.next);
  }
  // Batches of few distinct lines, where repeats make every shortcut wrong.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; round++) {
    // Lengths run from 0 to 8, which includes empty batches on either side.
    L prev(rng() % 9), next(rng() % 9);
    // One to three distinct letters. With one letter all lines are equal and the overlap is simply
    // the shorter length.
    const unsigned letters = 1 + rng() % 3;
    for (auto& line : prev) line = std::string(1, static_cast<char>('a' + rng() % letters));
    for (auto& line : next) line = std::string(1, static_cast<char>('a' + rng() % letters));
    // Stops at the first mismatch instead of reporting up to 3000 of them.
    ASSERT_EQ(overlap(prev, next), overlapByShifts(prev, next))
        << ::testing::PrintToString(prev) << " " << ::testing::PrintToString(next);
  }
}

// Scripted batches (or failures, as nullopt) and a pause that records and
// ends the run after the last answer.
struct FollowScript {
  std::vector<std::optional<std::vector<std::string>>> answers;
  // The start time passed to each poll, failed ones included.
  std::vector<std::string> starts;
  size_t polls = 0;
  // Not owned, and must be set before the first fetch, which advances it.
  FakeClock* clock = nullptr;
  base::Result<std::vector<std::string>> fetch(const std::string& start) {
    starts.push_back(start);
    // Has no bounds check of its own: pause returning true after the last answer is what keeps the
    // index in range.
    const auto& a = answers[polls++];
    // Makes the start and the end of a poll differ, so the expected start times reveal which of
    // the two the follower uses. Failed polls take this time as well.
    clock->Advance(milliseconds(400));  // the poll takes a while
    if (!a) return base::New("HTTP 500: the logs could not be read");
    return *a;
  }
  bool pause(milliseconds d) {
    // Pins the pause between polls at 3 s, after failures too. With the 400 ms of a poll, one
    // round lasts 3.4 s.
    EXPECT_EQ(d.count(), 3000);
    clock->Advance(d);
    return polls >= answers.size();
  }
};

TEST(FollowLogs, BatchesWindowsAndFailures) {
  FakeClock clock;
  using L = std::vector<std::string>;
  FollowScript script;
  script.clock = &clock;
  // Only what follows the overlap is printed: s from the second batch, x and y after the failure
  // as they share nothing with q r s, nothing from the lone y, then p, and one more p from p p,
  // whose first line is the overlap.
  script.answers = {L{"p", "q", "r"}, L{"q", "r", "s"}, std::nullopt, L{"x", "y"}, L{"y"}, L{"p"}, L{"p", "p"}};
  std::ostringstream out, err;
  // The braces hold the job, the pod, an empty start, and the line limit per poll. An empty start
  // means the follower begins from the clock.
  base::Error e = followLogs([&](const std::string& s) { return script.fetch(s); }, {"j1", "j1-worker-0", "", 2000},
                             out, err, [&](milliseconds d) { return script.pause(d); });
  ASSERT_EQ(e, nullptr);
  EXPECT_EQ(out.str(), "p\nq\nr\ns\nx\ny\np\np\n");
  EXPECT_EQ(err.str(), "[warn] log poll failed (1/5): HTTP 500: the logs could not be read\n");
  // Each start is the poll before's start less 5 s; a failure keeps it.
  const L want_starts = {"2025-03-07T09:29:55Z", "2025-03-07T09:29:55Z", "2025-03-07T09:29:58Z", "2025-03-07T09:29:58Z",
                         "2025-03-07T09:30:05Z", "2025-03-07T09:30:08Z", "2025-03-07T09:30:12Z"};
  // Polls begin at 09:30:00, then at 3.4, 6.8, 10.2, 13.6, 17.0 and 20.4 s past. The third start
  // is 3.4 - 5, giving 09:29:58.4 cut to :58; the poll at 6.8 s fails, so the fourth repeats it;
  // the fifth is 10.2 - 5, giving 09:30:05. Fractions are cut, not rounded: 8.6 becomes :08.
  EXPECT_EQ(script.starts, want_starts);
}

TEST(FollowLogs, SixFailuresInARowGiveUp) {
  FakeClock clock;
  FollowScript script;
  script.clock = &clock;
  script.answers = {std::vector<std::string>{"a"}};
  for (int i = 0; i < 5; i++) script.answers.push_back(std::nullopt);
  script.answers.push_back(std::vector<std::string>{"a", "b"});  // resets the count
  for (int i = 0; i < 6; i++) script.answers.push_back(std::nullopt);
  // Must stay unread: the follower has to give up on the failure before it.
  script.answers.push_back(std::vector<std::string>{"never"});
  std::ostringstream out, err;
  base::Error e =
      followLogs([&](const std::string& s) { return script.fetch(s); }, {"j1", "p0", "2025-03-01T00:00:00Z", 2000}, out,
                 err, [&](milliseconds d) { return script.pause(d); });
  ASSERT_NE(e, nullptr);
  // One batch, five failures, one batch and six failures make 13.
  EXPECT_EQ(script.polls, 13u);
  EXPECT_EQ(e->Message(), "gave up following j1/p0 after 6 consecutive failures: HTTP 500: the logs could not be read");
  EXPECT_EQ(errs::typeOf(e), "PollFailed");
  EXPECT_EQ(errs::Classify(e).exit_code, 4);
  // The batch after the first five failures is still matched against the one before them, so a is
  // not printed twice.
  EXPECT_EQ(out.str(), "a\nb\n");
  // A start given by the user goes out unchanged, without the 5 s taken off.
  EXPECT_EQ(script.starts[0], "2025-03-01T00:00:00Z");
  size_t warns = 0;
  for (size_t at = 0; (at = err.str().find("[warn] log poll failed", at)) != std::string::npos; at++) warns++;
  // Five warnings from each run of failures. The sixth failure of the second run is reported
  // through the returned error instead, so no (6/5) appears.
  EXPECT_EQ(warns, 10u);
  EXPECT_NE(err.str().find("(5/5)"), std::string::npos);
  EXPECT_EQ(err.str().find("(6/5)"), std::string::npos);
}

TEST(FollowLogs, AFullBatchWithNoOverlapWarnsOfSkippedLines) {
  FakeClock clock;
  using L = std::vector<std::string>;
  FollowScript script;
  script.clock = &clock;
  // With a limit of 2, c d is a full batch that shares nothing with a b, so lines between them may
  // be lost and a warning is due. d e overlaps by one line. f shares nothing either but is shorter
  // than the limit, so nothing was cut off and no warning follows.
  script.answers = {L{"a", "b"}, L{"c", "d"}, L{"d", "e"}, L{"f"}};
  std::ostringstream out, err;
  ASSERT_EQ(followLogs([&](const std::string& s) { return script.fetch(s); }, {"j1", "p0", "", 2}, out, err,
                       [&](milliseconds d) { return script.pause(d); }),
            nullptr);
  EXPECT_EQ(out.str(), "a\nb\nc\nd\ne\nf\n");
  EXPECT_EQ(err.str(), "[warn] some log lines may have been skipped\n");
}

TEST(FollowLogs, WhatIsWritten) {
  using L = std::vector<std::string>;
  const struct {
    const char* name;
    std::vector<std::optional<L>> answers;
    // In the first case the limit of 2 cuts the batches to d e, e f and e f. The overlaps are then
    // 1 and 2, so f is the one line added after d and e.
    int64_t tail;
    std::string want;
    // Defaults to true, the case where control characters are escaped; just the last entry turns
    // it off.
    bool terminal = true;
  } cases[] = {
      // A server that ignores MaxLines: 5 lines, then 3, for a tail of 2.
      {"batches cut to their newest lines",
       {L{"a", "b", "c", "d", "e"}, L{"d", "e", "f"}, L{"x", "e", "f"}},
       2,
       "d\ne\nf\n"},
      // The overlap is found on the lines as the service sent them.
      {"controls escaped",
       {L{"\x1b]0;PWNED\x07step 1", "tab\tkept\rback"}, L{"tab\tkept\rback",
                                                          "\xc2\x9b"
                                                          "2J"}},
       2000,
       "\\x1b]0;PWNED\\astep 1\ntab\tkept\\rback\n\\u009b2J\n"},
      // Off a terminal, progress bars and colours reach a file as sent.
      {"a file or pipe gets the lines as sent",
       {L{"\x1b[32mepoch 1\x1b[0m", "50%\r100%\x07"}, L{"50%\r100%\x07",
                                                        "\xc2\x9b"
                                                        "2J"}},
       2000,
       "\x1b[32mepoch 1\x1b[0m\n50%\r100%\x07\n\xc2\x9b"
       "2J\n",
       false},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    FollowScript script;
    script.clock = &clock;
    script.answers = c.answers;
    std::ostringstream out, err;
    ASSERT_EQ(followLogs([&](const std::string& s) { return script.fetch(s); }, {"j1", "p0", "", c.tail, c.terminal},
                         out, err, [&](milliseconds d) { return script.pause(d); }),
              nullptr)
        << c.name;
    EXPECT_EQ(out.str(), c.want) << c.name;
    // Cutting a batch to its limit must not count as skipped lines, so even the first case stays
    // silent.
    EXPECT_EQ(err.str(), "") << c.name;
  }
}

TEST(FollowLogs, AnInterruptWhileLinesAreWrittenStopsTheWriting) {
  using L = std::vector<std::string>;
  const struct {
    const char* name;
    bool before;  // the interrupt came during the poll
    size_t at;    // else after this many lines were written
    std::string want;
  } cases[] = {
      {"during the poll: its lines still come out", true, 0, "a\nb\nc\nd\n"},
      {"during the writing: it stops there", false, 2, "a\nb\n"},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    FollowScript script;
    script.clock = &clock;
    script.answers = {L{"a", "b", "c", "d"}};
    std::ostringstream out, err;
    bool signalled = c.before;
    // Becomes true once enough newlines have been written, which imitates a signal arriving in the
    // middle of a batch. It reads `out`, so it depends on being asked between lines.
    auto interrupted = [&] {
      const std::string written = out.str();
      if (!signalled && static_cast<size_t>(std::count(written.begin(), written.end(), '\n')) >= c.at) {
        signalled = true;
      }
      return signalled;
    };
    // The pause returns the same flag, which ends the loop after the one batch. In the first case
    // the callback is true from the outset and all four lines are still written: what stops the
    // writing is a change to true while it is under way.
    base::Error e = followLogs([&](const std::string& s) { return script.fetch(s); }, {"j1", "p0", "", 2000}, out, err,
                               [&](milliseconds) { return signalled; }, interrupted);
    EXPECT_EQ(e, nullptr) << c.name;
    EXPECT_EQ(out.str(), c.want) << c.name;
    EXPECT_EQ(script.polls, 1u) << c.name;
  }
}

TEST(FollowLogs, AFailedPollIsWarnedOnOneLine) {
  FakeClock clock;
  // A service error with code and message in separate fields, so the warning can be built from
  // these two instead of the full text.
  auto service = std::make_shared<kiln::SDKError>();
  service->Code = "InternalError";
  service->StatusCode = 500;
  service->Message_ = "The logs could not be read.";
  service->Data = R"({"Code":"InternalError"})";
  // Guards the test itself: were the full text a single line, the check on the warnings below
  // would prove nothing.
  ASSERT_NE(service->Message().find('\n'), std::string::npos);  // the text it replaces spans lines
  // The second failure is a plain error with a line break; its warning keeps the first line and
  // drops "by peer".
  std::vector<base::Result<std::vector<std::string>>> answers = {
      base::Error(service), base::New("read tcp 127.0.0.1:80: connection reset\nby peer"),
      std::vector<std::string>{"up"}};
  size_t polls = 0;
  std::ostringstream out, err;
  // The pause ends the run after the third answer, before the index could pass the end of the
  // list.
  ASSERT_EQ(followLogs([&](const std::string&) { return answers[polls++]; }, {"j1", "p0", "", 2000}, out, err,
                       [&](milliseconds) { return polls >= answers.size(); }),
            nullptr);
  EXPECT_EQ(err.str(),
            "[warn] log poll failed (1/5): InternalError: The logs could not be read.\n"
            "[warn] log poll failed (2/5): read tcp 127.0.0.1:80: connection reset\n");
  EXPECT_EQ(out.str(), "up\n");
}

}  // namespace
}  // namespace vok::product::trn
