/*
 * Exercises template logging and line logging into string streams, with the clock and time zone
 * held fixed so that whole output lines can be compared. The fixture installs both before each
 * test and puts them back afterwards, because they are process-wide state.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "platform/sys/sys.h"
#include "sdk/kiln/utils/logger.h"

namespace {

using kiln::utils::LineLogger;
using kiln::utils::LogFields;
using kiln::utils::Logger;

// 2024-03-05T07:08:09.123456Z on a fake clock, read in a pinned zone.
class LoggerClock : public ::testing::Test {
 protected:
  // The old zone is copied into a string before setenv, which may invalidate the pointer from
  // getenv.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (tz) old_tz_ = tz;
    // In POSIX notation a minus sign means east of Greenwich, so local time is UTC plus 2:30:
    // 07:08:09 becomes 09:38:09. The half hour makes a mix-up of local and UTC time visible.
    setenv("TZ", "UTC-02:30", 1);
    tzset();
    sys::SetNowForTest(
        [] { return sys::TimePoint(std::chrono::seconds(1709622489)) + std::chrono::microseconds(123456); });
  }
  void TearDown() override {
    sys::SetNowForTest(nullptr);
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(LoggerClock, TimeForms) {
  EXPECT_EQ(kiln::utils::getTimeInFormatISO8601(), "2024-03-05T07:08:09Z");
  EXPECT_EQ(kiln::utils::LocalTimeText(), "2024-03-05 09:38:09");
}

TEST_F(LoggerClock, PrintLogFillsAndExpands) {
  std::ostringstream out;
  auto logger =
      std::make_shared<Logger>(&out, "", 0, "{method} {uri} {code}|{time}|{ts}|{channel}|{res_body}|{nope}|{error}");
  LogFields fields = {{"{method}", "GET"}, {"{uri}", "/api/jobs?page=2"},
                      {"{code}", "200"},   {"{channel}", "x"},
                      {"{res_body}", ""},  {"{error}", ""}};
  // The "x" supplied for {channel} is overwritten with an empty value, the unknown {nope} stays as
  // written, and a null error leaves {error} empty.
  const std::string line = "GET /api/jobs?page=2 200|2024-03-05 09:38:09|2024-03-05T07:08:09Z|||{nope}|";
  logger->PrintLog(fields, nullptr);
  EXPECT_EQ(logger->GetLastLogMsg(), line);  // closed: made, not written
  EXPECT_EQ(out.str(), "");
  logger->OpenLogger();
  logger->PrintLog(fields, nullptr);
  EXPECT_EQ(logger->GetLastLogMsg(), line);
  EXPECT_EQ(out.str(), line + "\n");

  logger->CloseLogger();
  fields["{code}"] = "";
  logger->PrintLog(fields, base::New("dial refused"));
  EXPECT_EQ(logger->GetLastLogMsg(),
            "GET /api/jobs?page=2 |2024-03-05 09:38:09|2024-03-05T07:08:09Z|||{nope}|dial refused");
  EXPECT_EQ(out.str(), line + "\n");
}

// The caller's map is filled in place even when there is no logger to print it.
TEST_F(LoggerClock, PrintLogWithoutLoggerStillFills) {
  LogFields fields;
  kiln::utils::PrintLog(nullptr, fields, base::New("boom"));
  EXPECT_EQ(fields["{error}"], "boom");
  EXPECT_EQ(fields["{time}"], "2024-03-05 09:38:09");
  EXPECT_EQ(fields["{ts}"], "2024-03-05T07:08:09Z");
  EXPECT_EQ(fields["{channel}"], "");
}

TEST(LoggerTemplate, OnePassNeverExpandsValues) {
  LogFields fields = {{"{a}", "{b}"}, {"{b}", "B"}, {"{ab}", "long"}};
  // {a} yields the text {b}, which is not expanded again; the unknown {c} and the lone brace pass
  // through unchanged.
  EXPECT_EQ(kiln::utils::ExpandTemplate("{a}{b}{ab}{c}{", fields), "{b}Blong{c}{");
  EXPECT_EQ(kiln::utils::ExpandTemplate("", fields), "");
}

TEST_F(LoggerClock, LineLoggerHeaderAndPrefix) {
  std::ostringstream out;
  LineLogger l(&out, "[p] ", LineLogger::LstdFlags | LineLogger::Lmicroseconds | LineLogger::LUTC);
  l.Print("one");
  // Lmsgprefix moves the prefix from the line start to just before the message. Dropping LUTC
  // switches the time to the local zone. The newline already in "two" is not doubled, and output
  // after SetOutput(nullptr) is discarded.
  l.SetFlags(LineLogger::Lmsgprefix | LineLogger::Ltime);
  l.Print("two\n");
  l.SetOutput(nullptr);
  l.Print("lost");
  EXPECT_EQ(out.str(), "[p] 2024/03/05 07:08:09.123456 one\n09:38:09 [p] two\n");
}

}  // namespace
