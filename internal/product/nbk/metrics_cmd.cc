/*
 * Answers one command in two ways: it prints the metric catalogue, or it fetches one metric's
 * series for an instance and prints that. The command's closure picks the branch; for a series,
 * runMetrics checks the flags, looks the instance up, builds the request and hands the response
 * body to renderMetrics. There the payload text becomes points, then map-like rows, which are
 * sorted, checked for truncation and printed. Sorting, card listing and the warning read the rows'
 * "timestamp" and "gpu" keys, so rows must be filled before those steps. Results go to the printer
 * and notices to Err, which keeps JSON output parseable.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/nbk/insight.h"
#include "internal/product/nbk/metric_catalogue.h"
#include "platform/json/json.h"
#include "platform/sys/duration.h"
#include "platform/sys/rfc3339.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

// Kept as text because the flag is compared as text and sent unchanged: "60" passes, "060" does
// not.
constexpr const char* kAllowedPeriods[] = {"60", "300"};
// Both the default of --length and its upper bound. The flag's help text spells the number out, so
// the two must change together.
constexpr int64_t kMaxLength = 1440;
constexpr int64_t kMaxWindowDays = 31;
constexpr size_t kMaxHintNames = 5;
// Leading characters a name must share with the typed one to be suggested. "INST" just reaches 4
// against an INSTANCE_ name; "CPU" shares only its "C" with a CARD_ or CONTAINER_ name and gets no
// suggestion.
constexpr size_t kMinHintScore = 4;
// Counted in bytes, not characters.
constexpr size_t kMaxRawQuote = 200;
constexpr char kConsoleHost[] = "vok.console.zenta.cloud";
constexpr int64_t kNanosPerDay = 86400LL * 1000 * 1000 * 1000;
// The nanosecond clock reaches from 1677-09-21 to 2262-04-11; whole years
// inside that stay clear of both ends whatever the zone offset.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

// The columns of the datapoint table, in display order. Other keys of a datapoint are not named
// here and show up only where whole rows are printed.
const std::vector<std::string>& rowColumns() {
  static const std::vector<std::string> columns = {"timestamp", "value", "pod", "gpu"};
  return columns;
}

const std::vector<std::string>& catalogueColumns() {
  static const std::vector<std::string> columns = {"metric", "unit", "per_card", "description"};
  return columns;
}

// The targets of the command's flags. Nothing is checked while flags are parsed; runMetrics must
// accept metric, period, length and both times before a request is built from them.
struct MetricsFlags {
  std::string metric;
  std::string start;
  std::string end;
  std::string period;
  int64_t length = kMaxLength;
  std::string next_token;
  std::string ns;
  // When not empty, this text is sent in place of the dimensions built from the instance; the two
  // are not merged.
  std::string dimensions;
  bool list = false;
};

// What the result says about the instance besides its series. runMetrics fills it by position, and
// since all four fields are strings, reordering them here would compile and silently swap values.
struct metricsContext {
  std::string instance_id;
  std::string workspace_id;
  std::string region;
  std::string payment_type;

  // Gives an empty text when a part is unknown, since a link with a gap would lead nowhere useful.
  // Each part is encoded on its own so that a "&" or "#" inside a value cannot be taken for the
  // link's own separators.
  std::string consoleURL() const {
    if (region.empty() || workspace_id.empty() || instance_id.empty()) return "";
    return fmt::format("https://{}/?regionId={}&workspaceId={}#/notebook/{}/monitor", kConsoleHost,
                       text::PercentEncode(region, false), text::PercentEncode(workspace_id, false),
                       text::PercentEncode(instance_id, false));
  }
};

// One wording for malformed and out-of-range times alike. The flag name is passed in because
// --start and --end share the parser.
base::Error timeError(const std::string& flag, std::string_view trimmed) {
  return errs::Usagef("{} must be RFC3339 (2026-08-16T11:00:00Z) or an offset like -90m, -6h, -2d; got {}", flag,
                      text::Quote(trimmed));
}

// now + offset, when it stays on the clock.
std::optional<sys::TimePoint> shifted(sys::TimePoint now, int64_t offset_ns) {
  // The clock's tick may not be a nanosecond, so the time is converted before the offset is added
  // and converted back afterwards.
  int64_t base = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  int64_t sum = 0;
  // Signed overflow is undefined, hence the checked add. With now in 2026, 91250 days is about
  // 7.88e18 ns and fits 64 bits by itself, but the sum would lie beyond 2262, so the result is
  // nullopt.
  if (__builtin_add_overflow(base, offset_ns, &sum)) return std::nullopt;
  return sys::TimePoint(std::chrono::duration_cast<sys::TimePoint::duration>(std::chrono::nanoseconds(sum)));
}

// "<float>d": the offset in nanoseconds, truncated; nullopt when the text
// before the "d" is no finite number or the offset leaves 64 bits. `read`
// tells whether the number read at all (a non-finite one reads).
std::optional<int64_t> dayOffset(std::string_view number, bool* read) {
  *read = false;
  // The sign is taken off by hand because from_chars accepts no leading "+". The magnitude is then
  // converted without a sign.
  bool negative = false;
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
    negative = number[0] == '-';
    number.remove_prefix(1);
  }
  // A second sign is refused here: from_chars does take a "-", so "+-2" would otherwise read as
  // minus two.
  if (number.empty() || number[0] == '+' || number[0] == '-') return std::nullopt;
  double days = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), days);
  // from_chars stops at the first character it cannot use, so the end pointer must be compared as
  // well; without that "2x" would read as 2.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  *read = true;
  if (!std::isfinite(days)) return std::nullopt;
  // "1.5" gives 1.5 * 86400e9 = 129600000000000 ns.
  double ns = days * static_cast<double>(kNanosPerDay);
  // 2^63 is exactly representable; anything from there on leaves int64.
  if (!(ns < 9223372036854775808.0)) return std::nullopt;
  int64_t whole = static_cast<int64_t>(ns);
  // Negating cannot overflow, because the bound above keeps the magnitude below 2^63.
  return negative ? -whole : whole;
}

// A signed sequence of <decimal><unit>, or a bare "0": the offset in
// nanoseconds; nullopt when it does not read or leaves 64 bits.
std::optional<int64_t> durationOffset(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so "+0" and "-0" are accepted too.
  if (s == "0") return 0;
  // Without this, an empty text or a lone sign would skip the loop and pass as an offset of zero.
  if (s.empty()) return std::nullopt;
  // Longer names first, so that "ms" is not read as "m".
  static constexpr sys::SpanUnit kUnits[] = {
      {"ns", 1},       {"us", 1000},      {"\u00b5s", 1000},        {"\u03bcs", 1000},
      {"ms", 1000000}, {"s", 1000000000}, {"m", 60LL * 1000000000}, {"h", 3600LL * 1000000000},
  };
  // Magnitudes up to 2^63, the negative end included.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // The sum is an unsigned magnitude and the sign is applied at the end, so that the most negative
  // int64, whose magnitude has no positive counterpart, can still be reached.
  uint64_t total = 0;
  while (!s.empty()) {
    // Takes one number and unit off the front of s; the loop ends only once s is used up. "1h30m"
    // adds 3600e9 and then 1800e9, giving 5400e9 ns.
    const sys::SpanPart read = sys::ReadSpanPart(&s, kUnits);
    if (read.fault != sys::SpanFault::kNone) return std::nullopt;
    uint64_t part = 0;
    if (__builtin_mul_overflow(read.whole, static_cast<uint64_t>(read.unit->nanos), &part)) return std::nullopt;
    if (!read.fraction.empty()) {
      // The digits after the point are weighed one by one and scaled by the unit, apart from the
      // whole part, which stays exact. For "1.5h" the whole part is 3600e9 ns and the fraction 0.5
      // * 3600e9 = 1800e9. What is left below a nanosecond is dropped by the cast.
      long double scaled = 0, scale = 1;
      for (char c : read.fraction) {
        scale /= 10;
        scaled += (c - '0') * scale;
      }
      long double extra = scaled * static_cast<long double>(read.unit->nanos);
      if (__builtin_add_overflow(part, static_cast<uint64_t>(extra), &part)) return std::nullopt;
    }
    // Checking the limit at every step keeps the total within 2^63, which the conversions to
    // signed below depend on.
    if (__builtin_add_overflow(total, part, &total) || total > kLimit) return std::nullopt;
  }
  // 2^63 itself exists only as a negative int64. It is returned as the minimum directly, since
  // casting and then negating it would overflow.
  if (!negative && total == kLimit) return std::nullopt;
  if (total == kLimit) return std::numeric_limits<int64_t>::min();
  return negative ? -static_cast<int64_t>(total) : static_cast<int64_t>(total);
}

// The year of a text that begins like a date, "YYYY-".
std::optional<int> leadingYear(std::string_view s) {
  // Offsets such as "-6h" fail this test and yield no year, so the caller's year check leaves them
  // alone. It also guarantees the four characters the loop reads.
  if (s.size() < 5 || s[4] != '-') return std::nullopt;
  int year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    year = year * 10 + (s[i] - '0');
  }
  return year;
}

// floor rounds towards the past on both sides of 1970: one nanosecond before the epoch is -1 ms,
// where a plain cast would give 0.
int64_t unixMillis(sys::TimePoint t) {
  return std::chrono::floor<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Exact, case-sensitive match. Catalogue units are never empty, so an empty result means the name
// is not in the catalogue; such a name is still sent to the API.
std::string unitOf(const std::string& metric) {
  for (const MetricSpec& m : MetricCatalogue()) {
    if (m.Name == metric) return m.Unit;
  }
  return "";
}

bool isCatalogueName(const std::string& metric) {
  for (const MetricSpec& m : MetricCatalogue()) {
    if (m.Name == metric) return true;
  }
  return false;
}

// Decoded numbers as doubles and every map with its keys in order, as the
// printer expects of a map.
json::Value normalised(const json::Value& v) {
  // Integers and fractions end up as the same kind of number. Integers beyond 2^53 may be rounded.
  if (v.is_number()) return json::Value(v.as_double());
  if (v.is_array()) {
    json::Value out = json::Value::MakeArray();
    for (const json::Value& item : v.items()) out.items().push_back(normalised(item));
    return out;
  }
  if (v.is_object()) {
    // Passing through a Row orders the keys, and when a key occurs twice the later member wins.
    // Nested values are treated the same way by recursion.
    Row row;
    for (const json::Member& m : v.members()) row[m.key] = normalised(m.value);
    return ToValue(std::move(row));
  }
  return v;
}

std::string cutRaw(std::string_view text) {
  if (text.size() <= kMaxRawQuote) return std::string(text);
  return std::string(text.substr(0, kMaxRawQuote)) + "\u2026";
}

base::Error unparsable(const std::string& why, std::string_view trimmed) {
  return base::Error(std::make_shared<errs::APIError>(
      "MetricsUnparsable", 0, "",
      fmt::format("could not parse the Datapoints payload as JSON: {}; raw value: {}", why, cutRaw(trimmed))));
}

// A card number: a decimal integer of at least 1 ("+3" included), else the
// fallback.
int64_t atoiOr(std::string_view s, int64_t fallback) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return fallback;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end test turns "3a" into the fallback and the range test does the same for "0" and "-2"; a
  // number too large for 64 bits fails through ec.
  if (ec != std::errc() || end != s.data() + s.size() || v < 1) return fallback;
  return v;
}

// The view borrows the text held in the row, so it must not outlive the row or be kept across a
// change to it. A missing gpu and a gpu that is not a text look the same to callers.
std::optional<std::string_view> textGpu(const Row& row) {
  auto it = row.find("gpu");
  if (it == row.end() || !it->second.is_string()) return std::nullopt;
  return it->second.text();
}

// A row without a timestamp gives an empty text, which sorts before all others.
std::string timestampOf(const Row& row) {
  auto it = row.find("timestamp");
  return it == row.end() ? std::string() : it->second.text();
}

// The wording depends on the rows: if at least one carries a non-empty text gpu, the warning lists
// the cards that did arrive, because the gap then lies in whole cards and not in time.
void warnTruncated(const appctx::Env& env, const std::vector<Row>& rows, int64_t limit) {
  std::vector<std::string> cards = cardsIn(rows);
  if (!cards.empty()) {
    *env.Err << fmt::format(
        "[warn] the API returned only part of this series (page limit {}): it covers only cards {}. This "
        "metric is reported per card and the API pages by card, so the cards missing here are absent from "
        "every timestamp rather than the series being cut short \u2014 it looks complete but is not. Narrow "
        "--start/--end or raise --period. The continuation token is in the --output json result as "
        "next_token.\n",
        limit, fmt::join(cards, ", "));
  } else {
    *env.Err << fmt::format(
        "[warn] the API returned only part of this series (page limit {}) and more data remains; narrow "
        "--start/--end or raise --period. The continuation token is in the --output json result as "
        "next_token.\n",
        limit);
  }
}

base::Error renderMetrics(const appctx::Env& env, const nc::GetMetricsResponseBody& body, const MetricsFlags& flags,
                          const metricsContext& ctx) {
  // An absent Success counts as failure, so a body without the field is never shown as an empty
  // series.
  if (!body.Success || !*body.Success) {
    std::string message = body.Message && !body.Message->empty()
                              ? *body.Message
                              : std::string("the API reported failure without a message");
    return base::Error(std::make_shared<errs::APIError>(body.Code.value_or(""), 0, body.RequestId.value_or(""),
                                                        message + unknownMetricHint(flags.metric)));
  }
  ASSIGN_OR_RETURN(std::vector<MetricPoint> points, parseDatapoints(body.Datapoints.value_or("")));
  // An empty series is not an error: the notice goes to Err and the summary is still printed.
  if (points.empty()) {
    *env.Err << "[info] no datapoints for " << flags.metric << " between the requested times\n";
  }
  std::vector<Row> rows;
  rows.reserve(points.size());
  for (MetricPoint& p : points) {
    // Only Extra is moved out of the point, so Timestamp and Value stay readable below. They are
    // set after the move and therefore win over an extra of the same name.
    Row row = std::move(p.Extra);
    row["timestamp"] = msToRFC3339(p.Timestamp);
    row["value"] = json::Value(p.Value);
    rows.push_back(std::move(row));
  }
  // Must follow the loop above, as it compares the timestamp texts written there.
  sortMetricRows(rows);
  const std::string next_token = body.NextToken.value_or("");
  // The token alone decides: a page that is exactly full but carries no token counts as complete.
  const bool truncated = !next_token.empty();
  if (truncated) warnTruncated(env, rows, flags.length);

  json::Value datapoints = json::Value::MakeArray();
  for (const Row& row : rows) datapoints.items().push_back(ToValue(row));
  Row result = {
      {"instance_id", ctx.instance_id},   {"metric", flags.metric},
      {"unit", unitOf(flags.metric)},     {"period", body.Period.value_or("")},
      {"payment_type", ctx.payment_type}, {"console_url", ctx.consoleURL()},
      {"truncated", truncated},           {"next_token", next_token},
  };
  if (env.Printer.Format == "table") {
    // The table shows the token's size instead of the token. For one of 1200 characters the cell
    // begins "(1200 chars;".
    result["next_token"] =
        next_token.empty() ? std::string() : fmt::format("({} chars; use --output json to read it)", next_token.size());
    RETURN_IF_ERROR(env.Printer.Render(ToValue(std::move(result)), ""));
    // With no rows the summary stands alone, without a blank line and an empty table after it.
    if (rows.empty()) return nullptr;
    *env.Out << "\n";
    return env.Printer.RenderColumns(datapoints, "value", rowColumns());
  }
  // Outside the table format everything is one document, so the datapoints join the result, as an
  // empty array if there are none.
  result["datapoints"] = std::move(datapoints);
  return env.Printer.Render(ToValue(std::move(result)), "console_url");
}

base::Error renderMetricCatalogue(const appctx::Env& env) {
  json::Value list = json::Value::MakeArray();
  for (const MetricSpec& m : MetricCatalogue()) {
    list.items().push_back(
        ToValue({{"metric", m.Name}, {"unit", m.Unit}, {"per_card", m.PerCard}, {"description", m.Description}}));
  }
  return env.Printer.RenderColumns(list, "metric", catalogueColumns());
}

base::Error runMetrics(const appctx::Env& env, const std::string& id, const MetricsFlags& flags) {
  if (text::TrimSpace(flags.metric).empty()) {
    return errs::Usage("--metric is required; run with --list-metrics to see the available names");
  }
  if (std::find(std::begin(kAllowedPeriods), std::end(kAllowedPeriods), flags.period) == std::end(kAllowedPeriods)) {
    return errs::Usagef("--period must be one of {} (every NBK metric reports only these)",
                        fmt::join(kAllowedPeriods, ", "));
  }
  if (flags.length < 1 || flags.length > kMaxLength) {
    return errs::Usagef("--length must be between 1 and {}", kMaxLength);
  }
  // Read once, so that both ends are measured from the same instant: with the default "-1h" and no
  // --end the window is exactly 3600 seconds.
  const sys::TimePoint now = sys::Now();
  ASSIGN_OR_RETURN(sys::TimePoint start, parseMetricTime(flags.start, now, "--start"));
  sys::TimePoint end = now;
  if (!flags.end.empty()) {
    ASSIGN_OR_RETURN(end, parseMetricTime(flags.end, now, "--end"));
  }
  // Equal times are refused too, so the window computed below is always positive.
  if (end <= start) return errs::Usage("--end must be after --start");
  // In long double: the span of two far-apart times leaves 64 bits of
  // nanoseconds.
  const long double window_days =
      (static_cast<long double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count()) -
       static_cast<long double>(
           std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count())) /
      static_cast<long double>(kNanosPerDay);
  // Exactly 31 days still passes.
  if (window_days > kMaxWindowDays) {
    return errs::Usagef("the window is {:.0f} days; the API accepts at most {}", static_cast<double>(window_days),
                        kMaxWindowDays);
  }

  // The client is created only after all flags have been accepted, so a usage mistake costs no API
  // call.
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env.Config, env.Err));
  // The lookup supplies the tenant id for the dimensions, the workspace id for the console link
  // and the payment type for the warning below. If it fails, the command ends here.
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponse> got,
                   client->GetInstance(id, std::make_shared<nc::GetInstanceRequest>()));
  const nc::GetInstanceResponseBody* instance = got && got->Body ? got->Body.get() : nullptr;
  // Reads an optional text field through a member pointer; a missing body and an unset field both
  // become an empty text, which later steps treat as unknown.
  auto field = [&](const record::Text nc::GetInstanceResponseBody::*member) {
    return instance && instance->*member ? *(instance->*member) : std::string();
  };
  const std::string payment_type = field(&nc::GetInstanceResponseBody::PaymentType);
  const std::string tenant_id = field(&nc::GetInstanceResponseBody::TenantId);
  const std::string workspace_id = field(&nc::GetInstanceResponseBody::WorkspaceId);
  // An unknown payment type gives no warning. The warning does not stop the request; it only
  // explains an empty result in advance.
  if (!payment_type.empty() && payment_type != "Subscription") {
    *env.Err << fmt::format(
        "[warn] {} is {}. Vigilon returns metrics only for {} instances, so an empty result below is expected "
        "rather than a sign of an idle instance.\n",
        id, text::EscapeControls(payment_type), "Subscription");
  }
  const std::string region = env.Config->Region();

  auto req = std::make_shared<nc::GetMetricsRequest>();
  req->Namespace = flags.ns;
  req->MetricName = flags.metric;
  req->Dimensions = flags.dimensions.empty() ? buildDimensions(id, tenant_id, region) : flags.dimensions;
  // The request carries times as decimal texts of Unix milliseconds, and Length below as a text as
  // well.
  req->StartTime = std::to_string(unixMillis(start));
  req->EndTime = std::to_string(unixMillis(end));
  req->Period = flags.period;
  req->Length = std::to_string(flags.length);
  if (!flags.next_token.empty()) req->NextToken = flags.next_token;
  // Receives the response when the call reports failure, so that its body can still be examined.
  std::shared_ptr<nc::GetMetricsResponse> partial;
  auto metrics =
      client->GetMetricsWithOptions(id, req, services::common::NoHeaders(), morvane::client::CallOptions{}, &partial);
  // A body that says it failed is judged by this command's own rule, which
  // names the nearest metric when the name was mistyped.
  if (!metrics.ok() && !base::As<services::common::ReportedFailure>(metrics.error())) return metrics.error();
  // On success the returned response is used, on a reported failure the partial one. Either may be
  // null or lack a body, which the next test covers.
  std::shared_ptr<nc::GetMetricsResponse> resp = metrics.ok() ? *metrics : partial;
  if (!resp || !resp->Body) {
    return base::Error(std::make_shared<errs::APIError>("MetricsEmptyBody", 0, "", "GetMetrics returned no body"));
  }
  return renderMetrics(env, *resp->Body, flags, {id, workspace_id, region, payment_type});
}

constexpr char kMetricsShort[] = "Read Vigilon metrics for a NBK instance.";

std::string metricsLong() {
  return std::string(kMetricsShort) +
         "\n\n"
         "Vigilon returns metrics only for Subscription (prepaid) instances. On a PayAsYouGo instance the API "
         "answers successfully with an empty series, so the command checks the payment type and says so: an "
         "empty table would otherwise look like an idle instance.\n\n"
         "--metric is required and takes a Vigilon metric name; run with --list-metrics (or use the shell's "
         "Tab completion) to see the catalogue.\n\n"
         "Times accept RFC3339 (2026-08-16T11:00:00Z) or a relative offset (-90m, -6h, -2d). The default window "
         "is the last hour.\n\n"
         "The CARD_ metrics report one series per GPU, told apart by the gpu column, so a 16-card instance gives "
         "16 rows per timestamp. These series are where a long window meets the page limit: the API pages by "
         "card, so a capped result keeps every timestamp and drops whole cards, which looks complete and is "
         "not. It is reported as truncated; a shorter window or a larger --period shows all of it.\n\n" +
         kOptionalIdSentence;
}

}  // namespace

// Tries the forms in a fixed order: empty for now, then RFC3339, then days, then smaller units.
// Days need their own step because durationOffset knows no unit above "h".
base::Result<sys::TimePoint> parseMetricTime(const std::string& value, sys::TimePoint now, const std::string& flag) {
  const std::string_view trimmed = text::TrimSpace(value);
  if (trimmed.empty()) return now;
  // Must come before the RFC3339 parse: a well-formed date in the year 1500 or 3000 has no place
  // on the nanosecond clock.
  if (std::optional<int> year = leadingYear(trimmed)) {
    if (*year < kFirstYear || *year > kLastYear) return timeError(flag, trimmed);
  }
  if (std::optional<sys::TimePoint> t = sys::ParseRFC3339(trimmed)) return *t;
  if (trimmed.back() == 'd') {
    bool read = false;
    std::optional<int64_t> offset = dayOffset(trimmed.substr(0, trimmed.size() - 1), &read);
    // A number that was read but is out of range is an error at once; only text that did not read
    // goes on to durationOffset. "-2d" passes "-2" to dayOffset and becomes now minus
    // 172800000000000 ns.
    if (read) {
      std::optional<sys::TimePoint> t = offset ? shifted(now, *offset) : std::nullopt;
      if (!t) return timeError(flag, trimmed);
      return *t;
    }
  }
  if (std::optional<int64_t> offset = durationOffset(trimmed)) {
    if (std::optional<sys::TimePoint> t = shifted(now, *offset)) return *t;
  }
  return timeError(flag, trimmed);
}

// Produces a JSON array holding one object. Region and tenant are left out when unknown instead of
// being sent as empty texts; jobId is always present.
std::string buildDimensions(const std::string& instance_id, const std::string& tenant_id, const std::string& region) {
  json::Value dim = json::Value::MakeObject();
  dim.set("jobId", instance_id);
  if (!region.empty()) dim.set("regionId", region);
  if (!tenant_id.empty()) dim.set("userId", tenant_id);
  return json::Write(json::Value::MakeArray({std::move(dim)}));
}

base::Result<std::vector<MetricPoint>> parseDatapoints(std::string_view text) {
  const std::string_view trimmed = text::TrimSpace(text);
  std::vector<MetricPoint> points;
  // No payload, an empty array and a JSON null all mean an empty series, not a failure.
  if (trimmed.empty() || trimmed == "[]" || trimmed == "null") return points;
  base::Result<json::Value> parsed = json::Parse(trimmed);
  if (!parsed.ok()) return unparsable(parsed.error()->Message(), trimmed);
  if (!parsed->is_array()) return unparsable("the value is not an array", trimmed);
  for (const json::Value& item : parsed->items()) {
    if (!item.is_object()) return unparsable("an element of the array is not an object", trimmed);
    MetricPoint p;
    // Either spelling of the key is accepted. The capitalised one wins if it is a number;
    // otherwise the lower-case one is used, and if neither is a number p.Value keeps its initial
    // value.
    const json::Value* upper = item.find("Value");
    const json::Value* lower = item.find("value");
    if (upper && upper->is_number()) {
      p.Value = upper->as_double();
    } else if (lower && lower->is_number()) {
      p.Value = lower->as_double();
    }
    for (const json::Member& m : item.members()) {
      // Both spellings are skipped so that the reading does not appear a second time among the
      // extras.
      if (m.key == "Value" || m.key == "value") continue;
      if (m.key == "timestamp") {
        // A timestamp that is not a number is dropped, not kept as an extra, and the point keeps
        // its initial Timestamp.
        if (!m.value.is_number()) continue;
        const double ms = std::trunc(m.value.as_double());
        // Checked before the cast: a double beyond int64 has no integer.
        if (!(ms > -9223372036854775808.0 && ms < 9223372036854775808.0)) {
          // One such timestamp rejects the whole payload; the points read so far are not returned.
          return unparsable(fmt::format("timestamp {} is out of range", m.value.text()), trimmed);
        }
        p.Timestamp = static_cast<int64_t>(ms);
        continue;
      }
      p.Extra[m.key] = normalised(m.value);
    }
    points.push_back(std::move(p));
  }
  return points;
}

std::string msToRFC3339(int64_t ms) {
  // Zero stands for a point without a timestamp and gives an empty text instead of a date in 1970.
  if (ms == 0) return "";
  using std::chrono::milliseconds;
  return sys::FormatRFC3339(
      std::chrono::floor<std::chrono::seconds>(std::chrono::sys_time<milliseconds>(milliseconds(ms))));
}

// Two passes: all rows by timestamp first, then each group of equal timestamps by card. The second
// pass relies on the first having made those groups contiguous.
void sortMetricRows(std::vector<Row>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return timestampOf(a) < timestampOf(b); });
  for (size_t begin = 0; begin < rows.size();) {
    size_t end = begin + 1;
    // A copy, compared with the rows that follow; the group is at least one row long, so the outer
    // loop always advances.
    const std::string stamp = timestampOf(rows[begin]);
    while (end < rows.size() && timestampOf(rows[end]) == stamp) ++end;
    // Each run of rows whose gpu is a text is ordered by card; a row whose
    // gpu is anything else stays where it is and ends the run.
    for (size_t run = begin; run < end;) {
      if (!textGpu(rows[run])) {
        ++run;
        continue;
      }
      size_t stop = run;
      while (stop < end && textGpu(rows[stop])) ++stop;
      // Cards are compared as numbers, since as texts "10" would precede "2". Texts that are no
      // card number count as 0 and come first: "10", "x", "2" becomes "x", "2", "10".
      std::stable_sort(rows.begin() + static_cast<std::ptrdiff_t>(run),
                       rows.begin() + static_cast<std::ptrdiff_t>(stop),
                       [](const Row& a, const Row& b) { return atoiOr(*textGpu(a), 0) < atoiOr(*textGpu(b), 0); });
      run = stop;
    }
    begin = end;
  }
}

std::vector<std::string> cardsIn(const std::vector<Row>& rows) {
  // The set removes duplicates and orders by number, then by text: "10", "2", "10" gives "2",
  // "10". Texts that are no card number share 0 and stay distinct through their text.
  std::set<std::pair<int64_t, std::string>> seen;
  for (const Row& row : rows) {
    std::optional<std::string_view> gpu = textGpu(row);
    if (gpu && !gpu->empty()) seen.insert({atoiOr(*gpu, 0), std::string(*gpu)});
  }
  std::vector<std::string> out;
  for (const auto& [number, gpu] : seen) out.push_back(gpu);
  return out;
}

// Scores each catalogue name by the length of the prefix it shares with the upper-cased input.
// "instance_cpu_utl" matches INSTANCE_CPU_UTIL up to "INSTANCE_CPU_UT", a score of 15. A typo near
// the start therefore finds little.
std::vector<std::string> nearestMetrics(const std::string& metric, size_t limit) {
  const std::string upper = text::ToUpper(metric);
  std::vector<std::pair<size_t, const MetricSpec*>> scored;
  for (const MetricSpec& m : MetricCatalogue()) {
    size_t n = 0;
    while (n < upper.size() && n < m.Name.size() && upper[n] == m.Name[n]) ++n;
    scored.push_back({n, &m});
  }
  // A stable sort keeps names with equal scores in catalogue order.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> names;
  for (const auto& [score, spec] : scored) {
    // Scores only fall from here on, so the first one that is too low ends the search.
    if (score < kMinHintScore || names.size() >= limit) break;
    names.push_back(spec->Name);
  }
  return names;
}

// The text is appended to the API's message, hence the leading ". ". A known name adds nothing, as
// the failure then has another cause. The match is case-sensitive, so a name typed in lower case
// gets its upper-case form suggested.
std::string unknownMetricHint(const std::string& metric) {
  if (isCatalogueName(metric)) return "";
  std::vector<std::string> names = nearestMetrics(metric, kMaxHintNames);
  if (names.empty()) return ". Run with --list-metrics to see the available metric names.";
  return fmt::format(
      ". {} is not in the metric catalogue; did you mean one of: {}? Run with --list-metrics for the full list.",
      text::Quote(metric), fmt::join(names, ", "));
}

std::unique_ptr<cmdline::Command> newMetricsCmd() {
  auto cmd = std::make_unique<cmdline::Command>("metrics [instance-id]", kMetricsShort);
  cmd->Long = metricsLong();
  cmd->Example =
      "  # GPU memory utilisation over the last hour\n"
      "  vok nbk instance metrics nbk-xxxx --metric INSTANCE_GPU_ACCELERATOR_MEMORY_UTIL\n\n"
      "  # CPU over a named window at 5-minute resolution\n"
      "  vok nbk instance metrics nbk-xxxx --metric INSTANCE_CPU_UTIL \\\n"
      "    --start 2026-08-16T00:00:00Z --end 2026-08-16T06:00:00Z --period 300\n\n"
      "  # The metric catalogue\n"
      "  vok nbk instance metrics --list-metrics";
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  // The flag set stores pointers into this object, and the Run closure holds a share of it, so it
  // lives as long as the closure does.
  auto flags = std::make_shared<MetricsFlags>();
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->metric, "metric", "", "Vigilon metric name (required).");
  f.StringVar(&flags->start, "start", "-1h", "Window start: RFC3339 or an offset like -90m.");
  f.StringVar(&flags->end, "end", "", "Window end: RFC3339 or an offset (default: now).");
  f.StringVar(&flags->period, "period", "60",
              "Sample interval in seconds: 60 or 300 (the only values the metrics offer).");
  f.Int64Var(&flags->length, "length", kMaxLength, "Maximum datapoints per page (API limit 1440).");
  f.StringVar(&flags->next_token, "next-token", "",
              "Continue from a previous page. The token is in the --output json result as next_token; the table "
              "view only reports that one exists.");
  f.StringVar(&flags->ns, "namespace", "zmx_vok_nbk", "Vigilon namespace. Rarely needs changing.");
  f.StringVar(&flags->dimensions, "dimensions", "",
              "Vigilon dimensions JSON array, overriding the ones built from the instance. Not needed for normal "
              "use; narrows a series, e.g. adding gpu reads one card of a CARD_ metric instead of all of them.");
  f.BoolVar(&flags->list, "list-metrics", false, "Print the metric catalogue and exit.");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) -> base::Error {
    ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(c));
    // Comes before the instance id is resolved, so the catalogue can be listed without an instance
    // and without --metric.
    if (flags->list) return renderMetricCatalogue(*env);
    ASSIGN_OR_RETURN(std::string id, instanceIDFromArgs(*env, args));
    return runMetrics(*env, id, *flags);
  };
  return cmd;
}

}  // namespace vok::product::nbk
