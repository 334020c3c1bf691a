// Tests of internal/product/trn/since.cc and serialize.cc: durations, `--since`
// windows and the printed shapes of jobs.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"
#include "internal/product/trn/detail.h"
#include "platform/base/error.h"
#include "platform/json/json.h"
#include "platform/record/record.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {
namespace {

// At most two units are shown, and the rest is cut off, not rounded: 10799 is 2h 59m 59s and
// prints as 2h59m, and 100000 is 1d 3h 46m 40s and prints as 1d3h. A second unit of zero is left
// out, so 3600 is 1h. Negative values stay in plain seconds whatever their size.
TEST(HumanDuration, Forms) {
  const struct {
    int64_t seconds;
    const char* want;
  } cases[] = {
      {-3600, "-3600s"}, {-5, "-5s"},   {0, "0s"},        {45, "45s"},      {59, "59s"},    {60, "1m"},
      {120, "2m"},       {125, "2m5s"}, {3599, "59m59s"}, {3600, "1h"},     {3661, "1h1m"}, {10799, "2h59m"},
      {86399, "23h59m"}, {86400, "1d"}, {100000, "1d3h"}, {1036800, "12d"},
  };
  for (const auto& c : cases) EXPECT_EQ(humanDuration(c.seconds), c.want) << c.seconds;
}

// Holds the clock at one instant while the object lives, so windows counted back from now have
// fixed results. It must be a named local: a temporary would end, and remove the override, before
// the code under test runs.
class FixedClock {
 public:
  explicit FixedClock(sys::TimePoint t) {
    // The instant is captured by value because the closure is called long after the constructor's
    // argument is gone.
    sys::SetNowForTest([t] { return t; });
  }
  ~FixedClock() { sys::SetNowForTest(nullptr); }
};

// 2025-03-07T09:30:00.750Z: the fraction is dropped from every window.
sys::TimePoint march7() { return sys::TimePoint(std::chrono::seconds(1741339800)) + std::chrono::milliseconds(750); }

TEST(ResolveSince, Windows) {
  // With now at 09:30:00 on 7 March, 7d gives 28 February at the same time, as February 2025 has
  // 28 days, and 90m gives 08:00.
  FixedClock clock(march7());
  const struct {
    const char* value;
    const char* want;  // the window, or the usage message
    bool ok;
  } cases[] = {
      {"", "", true},
      {"   ", "", true},
      {"7d", "2025-02-28T09:30:00Z", true},
      {" 48h\t", "2025-03-05T09:30:00Z", true},
      {"007d", "2025-02-28T09:30:00Z", true},
      {"90m", "2025-03-07T08:00:00Z", true},
      {"0d", "invalid --since \"0d\"; must be positive", false},
      {" 000h ", "invalid --since \"000h\"; must be positive", false},
      {"99999999999999999999d", "invalid --since \"99999999999999999999d\"; must be positive", false},
      {"7D", "invalid --since \"7D\"; use a count and unit such as 7d, 48h or 90d", false},
      {"7w", "invalid --since \"7w\"; use a count and unit such as 7d, 48h or 90d", false},
      {"1.5h", "invalid --since \"1.5h\"; use a count and unit such as 7d, 48h or 90d", false},
      {"-1d", "invalid --since \"-1d\"; use a count and unit such as 7d, 48h or 90d", false},
      {"d", "invalid --since \"d\"; use a count and unit such as 7d, 48h or 90d", false},
  };
  for (const auto& c : cases) {
    base::Result<std::string> got = resolveSince(c.value);
    if (c.ok) {
      ASSERT_TRUE(got.ok()) << c.value << ": " << got.error()->Message();
      EXPECT_EQ(*got, c.want) << c.value;
    } else {
      ASSERT_FALSE(got.ok()) << c.value;
      EXPECT_EQ(got.error()->Message(), c.want);
      EXPECT_NE(base::As<errs::UsageError>(got.error()), nullptr) << c.value;
    }
  }
}

// A count that can be read but reaches too far back is no error; the window then starts at the
// earliest instant the clock can hold.
TEST(ResolveSince, WindowsBeyondTheClockStartAtItsEarliestInstant) {
  FixedClock clock(march7());
  const std::string earliest = apiTimestamp(sys::TimePoint::min());
  // The first value is the largest signed 64-bit number, so turning it into seconds would already
  // overflow. 130000 days are about 356 years; a clock of 64-bit nanoseconds goes back some 292
  // years from 1970, so this one lies just outside it.
  for (const char* value : {"9223372036854775807m", "200000d", "130000d"}) {
    base::Result<std::string> got = resolveSince(value);
    ASSERT_TRUE(got.ok()) << value;
    EXPECT_EQ(*got, earliest) << value;
  }
  // Still inside the clock's reach: an exact window.
  base::Result<std::string> got = resolveSince("36500d");
  ASSERT_TRUE(got.ok());
  // A hundred years before 7 March 2025 is 36525 days, as 25 leap days fall in between. 36500 days
  // reach 25 days less far, to 1 April 1925.
  EXPECT_EQ(*got, "1925-04-01T09:30:00Z");
}

// Returns the keys in the order the object stores them, which is what the sorting checks need.
std::vector<std::string> keysOf(const json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.members()) keys.push_back(m.key);
  return keys;
}

TEST(SerializeJobItem, RowShape) {
  // An absent element is an empty row; an empty item has all 26 keys, null.
  EXPECT_EQ(serializeJobItem(nullptr), json::Value::MakeObject());
  tc::JobItem empty;
  json::Value row = serializeJobItem(&empty);
  // Unset fields are written as null and not left out, so rows have the same columns whatever the
  // answer contained. The count has to match listColumnNames, and a new column changes both.
  ASSERT_EQ(row.size(), 26u);
  std::vector<std::string> keys = keysOf(row);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (const auto& m : row.members()) EXPECT_TRUE(m.value.is_null()) << m.key;
  EXPECT_EQ(listColumnNames().size(), 26u);

  // RequestCPU is 2^53 + 1, which a double cannot hold: it would come back as 9007199254740992.
  // The number must therefore stay an integer from the answer to the printed row.
  tc::JobItem item;
  ASSERT_EQ(record::ReadAnswerText(
                R"({"JobId":"j1","Duration":1036800,"Priority":3,"RequestCPU":9007199254740993,
                    "NodeCount":4,"Description":"not a column"})",
                &item, tc::JobItem::kDescriptor),
            nullptr);
  row = serializeJobItem(&item);
  EXPECT_EQ(json::Write(*row.find("duration")), "1036800");
  EXPECT_EQ(json::Write(*row.find("request_cpu")), "9007199254740993");
  // The answer has the number 4, but the row shows the text "4".
  EXPECT_EQ(*row.find("node_count"), json::Value("4"));
  // Description was sent with the answer, yet the list row leaves it out; find gives a null
  // pointer for a key that is not there.
  EXPECT_EQ(row.find("description"), nullptr);
}

// Output meant for programs keeps seconds as numbers, while table and quiet output get the short
// text, 125 becoming 2m5s. A null duration stays null in both.
TEST(ForFormat, DurationsAreTextOnlyInTablesAndQuietLines) {
  json::Value rows =
      json::Array({json::Object({{"duration", json::Value(125)}}), json::Object({{"duration", json::Value()}})});
  for (const char* format : {"json", "yaml"}) EXPECT_EQ(forFormat(rows, format), rows) << format;
  for (const char* format : {"table", "quiet"}) {
    json::Value shown = forFormat(rows, format);
    EXPECT_EQ(*shown.items()[0].find("duration"), json::Value("2m5s")) << format;
    EXPECT_TRUE(shown.items()[1].find("duration")->is_null()) << format;
  }
  // A single object is converted like a list of rows, so the same call serves a job's detail.
  json::Value one = forFormat(json::Object({{"duration", json::Value(86400)}}), "table");
  EXPECT_EQ(*one.find("duration"), json::Value("1d"));
}

TEST(SerializeJob, DetailShapeAndMasking) {
  EXPECT_EQ(serializeJob(nullptr), json::Value::MakeObject());
  tc::GetJobResponseBody empty;
  json::Value detail = serializeJob(&empty);
  // At the top level all 48 keys are there even for an empty answer, in sorted order.
  ASSERT_EQ(detail.size(), 48u);
  std::vector<std::string> keys = keysOf(detail);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  tc::GetJobResponseBody body;
  // Places secrets at different depths, in a list of records and in a list inside a list, so
  // masking has to follow the records all the way down.
  ASSERT_EQ(record::ReadAnswerText(R"({
      "JobId": "j1", "Duration": 125,
      "JobSpecs": [{"Type": "Worker", "ImageConfig": {"Username": "u", "Password": "pw-secret"}},
                   {"Type": "PS", "ImageConfig": {"Password": ""}}],
      "CredentialConfig": {"CredentialConfigItems": [{"Roles": [
          {"RoleArn": "arn", "AssumeUserInfo": {"AccessKeyId": "ak", "SecurityToken": "tok-secret"}}]}]},
      "UserVpc": {"VpcId": "v", "ExtendedCidrs": ["10.0.0.0/8"]},
      "Pods": [{"PodId": "p", "Duration": 1.5}]})",
                                   &body, tc::GetJobResponseBody::kDescriptor),
            nullptr);
  detail = serializeJob(&body);
  std::string text = json::Write(detail);
  // The search covers the whole printed text and not just the expected keys, so a secret that
  // turned up anywhere else would fail too.
  EXPECT_EQ(text.find("pw-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("tok-secret"), std::string::npos) << text;
  // This reference points into detail, which must stay unchanged until the checks on it are done.
  const json::Value& specs = *detail.find("job_specs");
  EXPECT_EQ(*specs.items()[0].find("image_config")->find("password"), json::Value("***"));
  EXPECT_EQ(*specs.items()[0].find("image_config")->find("username"), json::Value("u"));
  // An empty password is shown as it is.
  EXPECT_EQ(*specs.items()[1].find("image_config")->find("password"), json::Value(""));
  EXPECT_NE(text.find(R"("security_token":"***")"), std::string::npos) << text;
  // The key id is printed as sent; among the credentials here only the token is replaced.
  EXPECT_NE(text.find(R"("access_key_id":"ak")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("extended_cidrs":["10.0.0.0/8"])"), std::string::npos) << text;
  // A pod's duration keeps its fraction, unlike one read into an integer.
  EXPECT_EQ(json::Write(*detail.find("pods")->items()[0].find("duration")), "1.5");
  EXPECT_TRUE(detail.find("settings")->is_null());
  EXPECT_EQ(json::Write(*detail.find("duration")), "125");
}

// The keys of the job's maps are the user's names, at every depth below the
// map: none is renamed and no two merge; record fields keep their snake_case,
// inside lists of records too.
TEST(SerializeJob, DataMapKeysAsSent) {
  tc::GetJobResponseBody body;
  // The names are chosen to go wrong if they were converted: A and a would merge, myVar would
  // become my_var, and InnerKey sits in a map inside a map. nvidia.com/gpu is a map key below
  // three levels of record fields that do get renamed.
  ASSERT_EQ(record::ReadAnswerText(R"({
      "Envs": {"A": "1", "a": "2", "myVar": "x", "PYTHONPATH": "p"},
      "RoleSystemEnvs": {"Worker": {"MASTER_ADDR": "m", "nVal": 1.5, "Deep": {"InnerKey": [{"K_x": 1}]}}},
      "CustomEnvs": [{"Key": "myVar", "Value": "v", "Visible": "true"}],
      "JobSpecs": [{"Type": "Worker", "ExtraPodSpec": {"PodLabels": {"App.Tier": "web"},
                    "InitContainers": [{"Name": "c", "Resources": {"Limits": {"nvidia.com/gpu": "1"}}}]}}],
      "Settings": {"EnableRDMA": true, "Tags": {"TeamName": "ml"}, "AdvancedSettings": {"ReleasePolicy": {"A": 1}}}})",
                                   &body, tc::GetJobResponseBody::kDescriptor),
            nullptr);
  const json::Value detail = serializeJob(&body);
  // Map keys come out in byte order, capitals before small letters, hence PYTHONPATH before a.
  // Records below the top level show only the fields that were set, so a job spec here has two
  // keys and no nulls.
  const std::pair<const char*, const char*> cases[] = {
      {"envs", R"({"A":"1","PYTHONPATH":"p","a":"2","myVar":"x"})"},
      {"role_system_envs", R"({"Worker":{"Deep":{"InnerKey":[{"K_x":1}]},"MASTER_ADDR":"m","nVal":1.5}})"},
      {"custom_envs", R"([{"key":"myVar","value":"v","visible":"true"}])"},
      {"job_specs",
       R"([{"extra_pod_spec":{"init_containers":[{"name":"c","resources":{"limits":{"nvidia.com/gpu":"1"}}}],)"
       R"("pod_labels":{"App.Tier":"web"}},"type":"Worker"}])"},
      {"settings", R"({"advanced_settings":{"ReleasePolicy":{"A":1}},"enable_rdma":true,"tags":{"TeamName":"ml"}})"},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(json::Write(*detail.find(key)), want) << key;
}

}  // namespace
}  // namespace vok::product::trn
