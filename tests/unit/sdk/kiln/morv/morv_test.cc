// Tests of sdk/kiln/morv/error.cc and retry.cc: the runtime's errors turned
// into SDKError, and the retry policy.
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "sdk/kiln/kiln/error.h"
#include "sdk/kiln/morv/error.h"
#include "sdk/kiln/morv/retry.h"

namespace {

// A bad literal is reported with its text, and the test then continues with a null value.
json::Value J(std::string_view text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// A client error as the API client makes them: a name and a code.
class FakeBaseError : public base::ErrorBase, public morv::BaseError {
 public:
  // Either part may be absent, so the tests can tell a missing name from one that does not match.
  FakeBaseError(std::optional<std::string> name, std::optional<std::string> code)
      : name_(std::move(name)), code_(std::move(code)) {}
  std::string Message() const override { return Error(); }
  // Built from the code alone: "Busy" gives "fake: Busy", and an absent code gives "fake: -".
  std::string Error() const override { return "fake: " + code_.value_or("-"); }
  std::optional<std::string> GetCode() const override { return code_; }
  std::optional<std::string> GetName() const override { return name_; }

 private:
  std::optional<std::string> name_, code_;
};

class FakeResponseError : public FakeBaseError, public morv::ResponseError {
 public:
  FakeResponseError(std::optional<std::string> name, std::optional<std::string> code)
      : FakeBaseError(std::move(name), std::move(code)) {}
  // The qualified calls here and in the next two methods pick the base class version; an
  // unqualified call would call itself without end.
  std::string Error() const override { return FakeBaseError::Error(); }
  std::optional<std::string> GetCode() const override { return FakeBaseError::GetCode(); }
  std::optional<std::string> GetName() const override { return FakeBaseError::GetName(); }
  json::Value GetAccessDeniedDetail() const override { return detail; }
  json::Value GetData() const override { return data; }
  std::optional<std::string> GetDescription() const override { return description; }
  std::optional<int64_t> GetRetryAfter() const override { return retry_after; }
  std::optional<int> GetStatusCode() const override { return status; }

  // Public, so that a test sets just the parts it is about. Left alone they are null or absent.
  json::Value detail, data;
  std::optional<std::string> description;
  std::optional<int64_t> retry_after;
  std::optional<int> status;
};

// The reference points into the error object, so the caller must hold the base::Error in a
// variable while using it. If the type is wrong the test is marked as failed and a static empty
// error is returned, which keeps the reference valid.
const kiln::SDKError& AsKiln(const base::Error& e) {
  auto* k = dynamic_cast<const kiln::SDKError*>(e.get());
  EXPECT_NE(k, nullptr);
  static const kiln::SDKError none;
  return k ? *k : none;
}

// Unset fields turn into an empty text or 0, but Data becomes the JSON text "null", and the
// missing access detail becomes an empty object instead of null.
TEST(MorvKilnSDKError, MorvRecordWithoutDataGivesNullData) {
  auto src = std::make_shared<morv::SDKError>();
  base::Error out = morv::KilnSDKError(src);
  const kiln::SDKError& k = AsKiln(out);
  EXPECT_EQ(k.Code, "");
  EXPECT_EQ(k.StatusCode, 0);
  EXPECT_EQ(k.Message_, "");
  EXPECT_EQ(k.Description, "");
  EXPECT_EQ(k.Data, "null");
  EXPECT_EQ(k.Error(), "SDKError:\n   StatusCode: 0\n   Code: \n   Message: \n   Data: null\n");
  EXPECT_EQ(k.AccessDeniedDetail, json::Value::MakeObject());
}

TEST(MorvKilnSDKError, MorvRecordFieldByField) {
  auto src = std::make_shared<morv::SDKError>();
  src->Code = "Throttled";
  src->StatusCode = 429;
  src->Message_ = "slow down";
  // Data is expected back as JSON text: wrapped in quotes, with the inner quotes escaped and the <
  // left as it is.
  src->Data = "a<b \"q\"";
  src->Description = "too many";
  src->Detail = "lost";
  src->AccessDeniedDetail = J(R"({"policy":"p"})");
  base::Error k_err = morv::KilnSDKError(src);
  const kiln::SDKError& k = AsKiln(k_err);
  EXPECT_EQ(k.Code, "Throttled");
  EXPECT_EQ(k.StatusCode, 429);
  EXPECT_EQ(k.Message_, "slow down");
  EXPECT_EQ(k.Data, R"("a<b \"q\"")");
  EXPECT_EQ(k.Description, "too many");
  EXPECT_EQ(k.AccessDeniedDetail, J(R"({"policy":"p"})"));
}

// Both sources give a status, and 503 from the error wins over 400 from the data. The data itself
// is not adjusted: it keeps its 400 and is written with sorted keys, so "b" comes before
// "statusCode".
TEST(MorvKilnSDKError, ResponseErrorStatusBeatsTheDataMap) {
  auto src = std::make_shared<FakeResponseError>("ServerError", "Busy");
  src->status = 503;
  src->data = J(R"({"statusCode":400,"b":"<x>"})");
  src->description = "try later";
  src->detail = J(R"({"k":"v"})");
  base::Error k_err = morv::KilnSDKError(src);
  const kiln::SDKError& k = AsKiln(k_err);
  EXPECT_EQ(k.Code, "Busy");
  EXPECT_EQ(k.StatusCode, 503);
  EXPECT_EQ(k.Message_, "fake: Busy") << "the message is the error's own text";
  EXPECT_EQ(k.Data, R"({"b":"<x>","statusCode":400})");
  EXPECT_EQ(k.Description, "try later");
  EXPECT_EQ(k.AccessDeniedDetail, J(R"({"k":"v"})"));

  // With nothing set, the result has the same empty values as a morv record without data.
  auto bare = std::make_shared<FakeResponseError>(std::nullopt, std::nullopt);
  base::Error b_err = morv::KilnSDKError(bare);
  const kiln::SDKError& b = AsKiln(b_err);
  EXPECT_EQ(b.Code, "");
  EXPECT_EQ(b.StatusCode, 0);
  EXPECT_EQ(b.Data, "null");
  EXPECT_EQ(b.AccessDeniedDetail, json::Value::MakeObject());
}

TEST(MorvKilnSDKError, BaseErrorAndOthers) {
  auto src = std::make_shared<FakeBaseError>("ClientError", "Bad");
  base::Error k_err = morv::KilnSDKError(src);
  const kiln::SDKError& k = AsKiln(k_err);
  EXPECT_EQ(k.Code, "Bad");
  EXPECT_EQ(k.Message_, "fake: Bad");
  // A plain base error cannot supply these fields, so they stay unset. This differs from a
  // response error, where a missing status becomes 0 and missing data becomes "null".
  EXPECT_FALSE(k.StatusCode.has_value());
  EXPECT_FALSE(k.Data.has_value());
  EXPECT_FALSE(k.Description.has_value());

  base::Error plain = base::New("plain");
  // An error of another kind comes back as the same object, and null stays null.
  EXPECT_EQ(morv::KilnSDKError(plain), plain);
  EXPECT_EQ(morv::KilnSDKError(nullptr), nullptr);
  // Only the error itself is converted, not one it wraps.
  base::Error wrapped = base::Wrap(src, "context");
  EXPECT_EQ(morv::KilnSDKError(wrapped), wrapped);
}

TEST(MorvSDKError, TextKeptAndAccessors) {
  morv::SDKError e;
  e.Code = "NotFound";
  e.StatusCode = 404;
  e.Message_ = "gone";
  e.Name = "N";
  e.Detail = "d";
  // Unset data prints as nothing here, whereas the converted kiln error prints "null".
  EXPECT_EQ(e.Error(), "SDKError:\n   StatusCode: 404\n   Code: NotFound\n   Message: gone\n   Data: \n");
  e.Code = "Changed";
  // The text is built on the first call to Error() and kept, so it still shows the old code, while
  // GetCode() below reads the changed field.
  EXPECT_NE(e.Error().find("Code: NotFound"), std::string::npos);
  // Replaces what Message() returns but leaves the Message_ field alone, so ErrorMessage() still
  // gives "gone".
  e.SetErrMsg("new");
  EXPECT_EQ(e.Message(), "new");
  EXPECT_EQ(e.ErrorName(), "N");
  EXPECT_EQ(e.ErrorMessage(), "gone");
  EXPECT_EQ(e.GetCode(), "Changed");
  EXPECT_EQ(e.GetDetail(), "d");
  // GetName() asks the embedded error and ignores the Name field, which ErrorName() reads. It
  // therefore has no value until BaseError_ is set.
  EXPECT_EQ(e.GetName(), std::nullopt) << "nothing embedded";
  e.BaseError_ = std::make_shared<FakeBaseError>("Embedded", std::nullopt);
  EXPECT_EQ(e.GetName(), "Embedded");
}

// ---- retry -----------------------------------------------------------------

class FixedBackoff : public morv::BackoffPolicy {
 public:
  explicit FixedBackoff(int64_t ms) : ms_(ms) {}
  // Grows with the attempts: with 300 ms the second attempt waits 600 ms and the fourth 1200 ms,
  // which lets the tests reach both sides of a 1000 ms cap.
  int64_t GetDelayTime(const morv::RetryPolicyContext& ctx) const override { return ms_ * ctx.RetriesAttempted; }

 private:
  int64_t ms_;
};

// An error can match by name or by code, and either list may be empty. The zero defaults are real
// values, not "no limit": a MaxDelay of 0 cuts a backoff down to 0.
std::shared_ptr<morv::RetryCondition> Cond(std::vector<std::string> names, std::vector<std::string> codes,
                                           int max_attempts = 0, int64_t max_delay = 0,
                                           std::shared_ptr<morv::BackoffPolicy> backoff = nullptr) {
  auto c = std::make_shared<morv::RetryCondition>();
  c->Exception = std::move(names);
  c->ErrorCode = std::move(codes);
  c->MaxAttempts = max_attempts;
  c->MaxDelay = max_delay;
  c->Backoff = std::move(backoff);
  return c;
}

// The attempts count what has been done already, so 0 stands for the first try.
morv::RetryPolicyContext Ctx(int attempts, base::Error err) {
  morv::RetryPolicyContext ctx;
  ctx.RetriesAttempted = attempts;
  ctx.Exception = std::move(err);
  return ctx;
}

// The first try goes ahead whatever the options say. After that the options must allow retrying,
// and the attempts must stay below the limit of the first matching condition or, if none matches,
// below the options' own limit, 3 by default.
TEST(MorvRetry, ShouldRetry) {
  auto throttled = std::make_shared<FakeBaseError>("ThrottlingError", "Throttling");
  auto nameless = std::make_shared<FakeBaseError>(std::nullopt, "X");
  // Has neither name nor code, so no condition can match it and the options' own limit applies.
  base::Error plain = base::New("io");

  morv::RetryOptions off;
  morv::RetryOptions on;
  on.Retryable = true;
  morv::RetryOptions five = on;
  five.MaxAttempts = 5;
  morv::RetryOptions by_name = on;
  // The limit of 1 blocks attempt 1, although the default of 3 would still allow it.
  by_name.RetryCondition = {Cond({"ThrottlingError"}, {}, 1)};
  morv::RetryOptions no_retry_wins = on;
  no_retry_wins.NoRetryCondition = {Cond({}, {"Throttling"})};
  // Allows 10 attempts, so a refusal at attempt 1 can come only from the no-retry condition.
  no_retry_wins.RetryCondition = {Cond({"ThrottlingError"}, {}, 10)};
  morv::RetryOptions by_code = on;
  // The name does not match but the code does, which is enough. With a limit of 2, attempt 1
  // passes and attempt 2 is refused.
  by_code.RetryCondition = {Cond({"Other"}, {"Throttling"}, 2)};
  morv::RetryOptions empty_name = on;
  // An absent name is treated as an empty text, so the nameless error matches and hits the limit
  // of 1. The throttled error does not match and falls back to the default of 3.
  empty_name.RetryCondition = {Cond({""}, {}, 1)};
  morv::RetryOptions first_match = on;
  // Both conditions match the throttled error. The limit of 1 in the first one refuses attempt 1,
  // which the 9 in the second would allow.
  first_match.RetryCondition = {Cond({}, {"Throttling"}, 1), Cond({"ThrottlingError"}, {}, 9)};

  struct Case {
    const char* name;
    // A pointer, because passing no options at all is one of the cases.
    const morv::RetryOptions* options;
    int attempts;
    base::Error err;
    bool want;
  };
  const Case cases[] = {
      {"no options, first attempt", nullptr, 0, nullptr, true},
      {"no options, second attempt", nullptr, 1, throttled, false},
      {"not retryable", &off, 1, throttled, false},
      {"first attempt ignores not retryable", &off, 0, throttled, true},
      {"default 3: attempt 1", &on, 1, throttled, true},
      {"default 3: attempt 2", &on, 2, throttled, true},
      {"default 3: attempt 3", &on, 3, throttled, false},
      {"error without name and code uses options", &on, 2, plain, true},
      {"options' own max", &five, 4, plain, true},
      {"options' own max reached", &five, 5, plain, false},
      {"matched condition's max, not the options'", &by_name, 1, throttled, false},
      {"no-retry code beats retry name", &no_retry_wins, 1, throttled, false},
      {"code match", &by_code, 1, throttled, true},
      {"code match max", &by_code, 2, throttled, false},
      {"empty name matches an absent name", &empty_name, 1, nameless, false},
      {"empty name does not match a name", &empty_name, 1, throttled, true},
      {"first matching condition decides", &first_match, 1, throttled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(morv::ShouldRetry(c.options, Ctx(c.attempts, c.err)), c.want);
  }
}

// The first try waits 0 ms. Later ones wait 100 ms unless a retry condition matches and gives a
// delay, where a retry-after above 0 goes before the backoff and MaxDelay caps both.
TEST(MorvRetry, GetBackoffDelay) {
  auto throttled = std::make_shared<FakeBaseError>("ThrottlingError", "Throttling");
  // Makes a response error, since the plain fake has no retry-after to give.
  auto after = [](int64_t ms) {
    auto e = std::make_shared<FakeResponseError>("ThrottlingError", "Throttling");
    e->retry_after = ms;
    return e;
  };
  base::Error plain = base::New("io");
  auto backoff = std::make_shared<FixedBackoff>(300);

  morv::RetryOptions on;
  on.Retryable = true;
  morv::RetryOptions off;
  morv::RetryOptions zero_cap = on;
  zero_cap.RetryCondition = {Cond({"ThrottlingError"}, {}, 0, 0, backoff)};
  morv::RetryOptions capped = on;
  // At attempt 2 the backoff of 600 passes, and at attempt 4 the 1200 is cut to 1000. A
  // retry-after of 250 is used in place of the 300 backoff, and one of 2500 is cut to 1000.
  capped.RetryCondition = {Cond({"ThrottlingError"}, {}, 0, 1000, backoff)};
  morv::RetryOptions no_backoff = on;
  // Matches by code but has no backoff, so a retry-after of 500 is used as it is, and without one
  // the delay is the default 100.
  no_backoff.RetryCondition = {Cond({}, {"Throttling"}, 0, 1000)};
  morv::RetryOptions only_no_retry = on;
  // If this condition were consulted, its cap would give 7; the expected 100 shows that it is not.
  only_no_retry.NoRetryCondition = {Cond({"ThrottlingError"}, {}, 0, 7, backoff)};

  struct Case {
    const char* name;
    const morv::RetryOptions* options;
    int attempts;
    base::Error err;
    int64_t want;
  };
  const Case cases[] = {
      {"first attempt, no options", nullptr, 0, nullptr, 0},
      {"first attempt", &capped, 0, throttled, 0},
      {"no options", nullptr, 1, throttled, 100},
      {"not retryable", &off, 1, throttled, 100},
      {"error without name and code", &capped, 1, plain, 100},
      {"no condition matches", &on, 1, throttled, 100},
      {"MaxDelay 0 caps the backoff to 0", &zero_cap, 1, throttled, 0},
      {"backoff under the cap", &capped, 2, throttled, 600},
      {"backoff over the cap", &capped, 4, throttled, 1000},
      {"retry-after capped", &capped, 1, after(2500), 1000},
      {"retry-after under the cap", &capped, 1, after(250), 250},
      {"retry-after 0 falls to the backoff", &capped, 1, after(0), 300},
      {"retry-after without a backoff", &no_backoff, 1, after(500), 500},
      {"matched, neither retry-after nor backoff", &no_backoff, 1, throttled, 100},
      {"no-retry conditions are not consulted", &only_no_retry, 1, throttled, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(morv::GetBackoffDelay(c.options, Ctx(c.attempts, c.err)), c.want);
  }
}

}  // namespace
