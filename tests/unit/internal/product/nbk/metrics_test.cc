// Tests of internal/product/nbk/metrics_cmd.cc and metric_catalogue.cc: the
// catalogue's shape, times, dimensions, data points and rows of the metrics.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"
#include "internal/product/nbk/insight.h"
#include "internal/product/nbk/metric_catalogue.h"

namespace vok::product::nbk {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The size and the row numbers below pin the table's order as well as its content. A row added or
// moved ahead of one of the checked places shifts it and fails here, so the counts and the indexes
// have to change together.
TEST(MetricCatalogue, ShapeOfTheTable) {
  const auto& all = MetricCatalogue();
  // The size check is an ASSERT because the indexes further down, up to 73, would read past the
  // end of a shorter table.
  ASSERT_EQ(all.size(), 76u);
  size_t per_card = 0;
  for (const MetricSpec& m : all) {
    EXPECT_FALSE(m.Unit.empty()) << m.Name;
    EXPECT_FALSE(m.Description.empty()) << m.Name;
    // rfind with start 0 can match at the very beginning alone, so this is a "starts with" test.
    // It holds in both directions: a CARD_ name without the flag fails, and so does a flag on
    // another name.
    EXPECT_EQ(m.PerCard, m.Name.rfind("CARD_", 0) == 0) << m.Name;
    per_card += m.PerCard;
  }
  EXPECT_EQ(per_card, 14u);
  // Rows whose spelling is easy to "correct" by mistake.
  EXPECT_EQ(all[27].Name, "INSTANCE_GPU_ACCELERATOR_DUTTY_UTIL");
  EXPECT_EQ(all[73].Unit, "core");
  EXPECT_EQ(all[9].Unit, "Wh");
  EXPECT_EQ(all[39].Unit, "W");
  EXPECT_EQ(all[58].Unit, "\u03bcs");
}

// Times come in two forms, an RFC3339 stamp or an offset from `now`, and blank text means `now`
// itself. Since `now` is an argument, the expected values are exact and no real clock is read.
TEST(NbkMetrics, ParseMetricTime) {
  const sys::TimePoint now = std::chrono::sys_days(std::chrono::year(2026) / 8 / 16) + hours(11);
  const sys::TimePoint day = std::chrono::sys_days(std::chrono::year(2026) / 8 / 16);
  struct Case {
    std::string value;
    bool ok;
    sys::TimePoint want;
  };
  // A day counts as 24 hours and may be a fraction: "1e-1d" is 0.1 of 86,400,000 ms, so 8,640,000
  // ms. A zone is converted to UTC, so 06:00 at +02:00 is 04:00. Signed 64-bit nanoseconds hold
  // about 106751.99 days, which is why 106751 days pass and 106752 are refused, and why the years
  // 1600 and 2300 are out of range.
  const Case cases[] = {
      {"", true, now},
      {"   ", true, now},
      {"2026-08-16T00:00:00Z", true, day},
      {" 2026-08-16T06:00:00+02:00 ", true, day + hours(4)},
      {"2026-08-16T00:00:00.5Z", true, day + std::chrono::milliseconds(500)},
      {"-2d", true, now - hours(48)},
      {"+2d", true, now + hours(48)},
      {"-0.5d", true, now - hours(12)},
      {"1e-1d", true, now + std::chrono::milliseconds(8640000)},
      {"-90m", true, now - minutes(90)},
      {"-1h30m", true, now - minutes(90)},
      {"1.5h", true, now + minutes(90)},
      {"0", true, now},
      {"-0", true, now},
      {"250ms", true, now + std::chrono::milliseconds(250)},
      {"3us", true, now + std::chrono::microseconds(3)},
      {"3\u00b5s", true, now + std::chrono::microseconds(3)},
      {"3\u03bcs", true, now + std::chrono::microseconds(3)},
      {"7ns", true, now + std::chrono::nanoseconds(7)},
      {"-106751d", true, now - hours(24 * 106751)},
      {"2026-08-16T00:00Z", false, {}},     // no seconds
      {"2026-08-16T00:00:00", false, {}},   // no zone
      {"2026-02-30T00:00:00Z", false, {}},  // no such day
      {"1600-01-01T00:00:00Z", false, {}},  // beyond the nanosecond clock
      {"2300-01-01T00:00:00Z", false, {}},
      {"-106752d", false, {}},
      {"infd", false, {}},
      {"nand", false, {}},
      {"--2d", false, {}},
      {"+-2d", false, {}},
      {"2", false, {}},  // a count needs a unit
      {"-2x", false, {}},
      {"1d2h", false, {}},  // no d in a unit sequence
      {"h", false, {}},
      {".h", false, {}},
      {"9999999999h", false, {}},
      {"99999999999999999999ns", false, {}},
  };
  for (const Case& c : cases) {
    // The third argument is the flag's name, which is used for the error's wording and not for the
    // parsing.
    base::Result<sys::TimePoint> got = parseMetricTime(c.value, now, "--start");
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << c.value << ": " << got.error()->Message();
      EXPECT_EQ(*got, c.want) << c.value;
    } else {
      ASSERT_FALSE(got.ok()) << c.value;
      // Each refusal has to be a UsageError, so bad input from the command line stays distinct
      // from a failed request.
      EXPECT_NE(base::As<errs::UsageError>(got.error()), nullptr) << c.value;
    }
  }
  // The message names the flag passed in and quotes the value with its surrounding blanks and tab
  // removed.
  base::Result<sys::TimePoint> bad = parseMetricTime("  yesterday\t", now, "--end");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error()->Message(),
            "--end must be RFC3339 (2026-08-16T11:00:00Z) or an offset like -90m, -6h, -2d; got \"yesterday\"");
}

// The keys come out in alphabetical order, jobId, regionId, userId, which differs from the order
// of the arguments. An empty argument leaves its key out instead of sending an empty string.
TEST(NbkMetrics, Dimensions) {
  EXPECT_EQ(buildDimensions("nbk-1", "t-1", "zn-east-1"),
            R"([{"jobId":"nbk-1","regionId":"zn-east-1","userId":"t-1"}])");
  EXPECT_EQ(buildDimensions("nbk-1", "", "zn-east-1"), R"([{"jobId":"nbk-1","regionId":"zn-east-1"}])");
  EXPECT_EQ(buildDimensions("nbk-1", "t-1", ""), R"([{"jobId":"nbk-1","userId":"t-1"}])");
  // A quote inside the id has to be escaped, or it would end the JSON string early. The raw
  // literal holds a real backslash here.
  EXPECT_EQ(buildDimensions("a\"b", "", ""), R"([{"jobId":"a\"b"}])");
}

TEST(NbkMetrics, Datapoints) {
  // Blank text, an empty array and a JSON null all mean "no points" and succeed, so a metric
  // without data is not reported as an error.
  for (const char* none : {"", "  ", "[]", " [] ", "null"}) {
    base::Result<std::vector<MetricPoint>> got = parseDatapoints(none);
    ASSERT_TRUE(got.ok()) << none;
    EXPECT_TRUE(got->empty()) << none;
  }
  base::Result<std::vector<MetricPoint>> got = parseDatapoints(
      R"([{"timestamp": 1723806000999.9, "value": 7, "Value": 5, "gpu": "2", "n": 3}, {"value": 1.5, "pod": "p"}])");
  ASSERT_TRUE(got.ok()) << got.error()->Message();
  ASSERT_EQ(got->size(), 2u);
  const MetricPoint& a = (*got)[0];
  // The fraction of a millisecond is cut off and not rounded: 1723806000999.9 gives 1723806000999.
  EXPECT_EQ(a.Timestamp, 1723806000999);
  EXPECT_EQ(a.Value, 5);  // "Value" wins over "value", wherever it stands
  // Extra takes the fields other than the timestamp and the two spellings of value, and keeps
  // their JSON types: "gpu" stays text and "n" stays a number.
  ASSERT_EQ(a.Extra.size(), 2u);
  EXPECT_EQ(a.Extra.at("gpu"), json::Value("2"));
  EXPECT_TRUE(a.Extra.at("n").is_number());
  // A point without a timestamp is kept with 0, which msToRFC3339 turns into an empty string.
  EXPECT_EQ((*got)[1].Timestamp, 0);
  EXPECT_EQ((*got)[1].Value, 1.5);

  // Not JSON: the first 200 bytes quoted, even when the cut splits a character.
  const std::string raw = std::string(199, 'x') + "\u00e9" + std::string(20, 'y');
  // The blanks around the payload are trimmed before the 200 bytes are counted. With 199 x's in
  // front, byte 200 is the first half of the two-byte character.
  base::Result<std::vector<MetricPoint>> bad = parseDatapoints("  " + raw + " ");
  ASSERT_FALSE(bad.ok());
  const errs::APIError* api = base::As<errs::APIError>(bad.error());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->Code, "MetricsUnparsable");
  EXPECT_EQ(api->StatusCode, 0);
  const std::string tail = "; raw value: " + raw.substr(0, 200) + "\u2026";
  // Without this check a message shorter than the tail would make the subtraction below wrap
  // round, and substr would throw.
  ASSERT_GT(api->Message_.size(), tail.size());
  EXPECT_EQ(api->Message_.substr(api->Message_.size() - tail.size()), tail);
  // Start and end are compared apart, which leaves the text between them, the parser's own
  // wording, free to change.
  EXPECT_EQ(api->Message_.rfind("could not parse the Datapoints payload as JSON: ", 0), 0u);

  // These are valid JSON of the wrong shape: an object instead of an array, an element that is no
  // object, and timestamps outside the 64-bit integer range, whose lower end is near -9.22e18.
  for (const char* odd : {R"({"a":1})", R"([1])", R"([{"timestamp": 1e300}])", R"([{"timestamp": -1e19}])"}) {
    base::Result<std::vector<MetricPoint>> r = parseDatapoints(odd);
    ASSERT_FALSE(r.ok()) << odd;
    EXPECT_EQ(base::As<errs::APIError>(r.error())->Code, "MetricsUnparsable") << odd;
  }
}

// Zero stands for "no time" and gives an empty string, not 1970. Other values are rounded down to
// the whole second, so 999 ms vanish and -1 falls into the last second of 1969. The two extremes
// just have to yield some text.
TEST(NbkMetrics, MillisecondsAsRFC3339) {
  EXPECT_EQ(msToRFC3339(0), "");
  EXPECT_EQ(msToRFC3339(1786878000000), "2026-08-16T11:00:00Z");
  EXPECT_EQ(msToRFC3339(1786878000999), "2026-08-16T11:00:00Z");
  EXPECT_EQ(msToRFC3339(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(msToRFC3339(951782400000), "2000-02-29T00:00:00Z");
  EXPECT_FALSE(msToRFC3339(std::numeric_limits<int64_t>::max()).empty());
  EXPECT_FALSE(msToRFC3339(std::numeric_limits<int64_t>::min()).empty());
}

Row metricRow(const std::string& ts, json::Value gpu, const std::string& tag) {
  Row row{{"timestamp", ts}, {"value", 1}, {"tag", tag}};
  // A null gpu leaves the key out altogether, which is how a row that belongs to no card is built.
  if (!gpu.is_null()) row["gpu"] = std::move(gpu);
  return row;
}

TEST(NbkMetrics, RowsByTimeThenCard) {
  const std::string t1 = "2026-08-16T11:00:00Z", t2 = "2026-08-16T11:01:00Z";
  std::vector<Row> rows = {
      metricRow(t2, "10", "t2-10"),   metricRow(t1, "10", "t1-10"),    metricRow(t1, 3, "t1-num"),
      metricRow(t1, "2", "t1-2"),     metricRow(t1, "+1", "t1-plus1"), metricRow(t1, "x", "t1-x"),
      metricRow("", nullptr, "none"), metricRow(t2, "2", "t2-2"),
  };
  // At t1 the input order is "10", the number 3, "2", "+1", "x". The number stays second, so "10"
  // is a run of its own and the other three are ordered as 0, 1, 2. The row with an empty time
  // sorts ahead of both times.
  sortMetricRows(rows);
  std::vector<std::string> tags;
  for (const Row& r : rows) tags.push_back(r.at("tag").text());
  // Within t1 the number gpu keeps its place and splits the text gpus in
  // two runs, each ordered by card ("x" counts as 0).
  EXPECT_EQ(tags, (std::vector<std::string>{"none", "t1-10", "t1-num", "t1-x", "t1-plus1", "t1-2", "t2-2", "t2-10"}));
  // Each text card is listed once, though "2" and "10" occur at both times, in order of its
  // number. The numeric gpu 3 and the row without a gpu add nothing.
  EXPECT_EQ(cardsIn(rows), (std::vector<std::string>{"x", "+1", "2", "10"}));
}

TEST(NbkMetrics, NearestNames) {
  // The lookup ignores case, and the name that matches in full comes first, followed by those that
  // share a shorter beginning.
  EXPECT_EQ(nearestMetrics("instance_cpu_util", 5),
            (std::vector<std::string>{"INSTANCE_CPU_UTIL", "INSTANCE_CPU_CFS_THROTTLED", "INSTANCE_CPU_SET_NUM",
                                      "INSTANCE_TARN_READ_BYTES_TOTAL", "INSTANCE_TARN_READ_LATENCY"}));
  EXPECT_EQ(unknownMetricHint("instance_cpu_util"),
            ". \"instance_cpu_util\" is not in the metric catalogue; did you mean one of: INSTANCE_CPU_UTIL, "
            "INSTANCE_CPU_CFS_THROTTLED, INSTANCE_CPU_SET_NUM, INSTANCE_TARN_READ_BYTES_TOTAL, "
            "INSTANCE_TARN_READ_LATENCY? Run with --list-metrics for the full list.");
  // The hint has three forms: empty for a name the catalogue holds, a list of suggestions when
  // some names are near, and a bare pointer to --list-metrics when none is.
  EXPECT_EQ(unknownMetricHint("INSTANCE_CPU_UTIL"), "");
  EXPECT_EQ(unknownMetricHint("gpu_util"), ". Run with --list-metrics to see the available metric names.");
  // Three shared bytes are not enough; four are.
  EXPECT_TRUE(nearestMetrics("CAR", 5).empty());
  // The second argument caps the list: the catalogue has fourteen names that begin with CARD_, and
  // two come back.
  EXPECT_EQ(nearestMetrics("CARD", 2),
            (std::vector<std::string>{"CARD_GPU_ACCELERATOR_MEMORY_UTIL", "CARD_GPU_DRAM_ACTIVE_UTIL"}));
}

}  // namespace
}  // namespace vok::product::nbk
