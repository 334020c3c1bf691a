#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sys/sys.h"
#include "sdk/kiln/morv/exchange.h"
#include "sdk/morvane-openapi/utils/utils.h"

namespace morvane::utils {
namespace {

TEST(MorvaneUtilsRoaSignature, StringToSign) {
  struct Case {
    const char* name;
    morv::Request req;
    std::string want;
  };
  auto req = [](std::optional<std::string> method, std::optional<std::string> path, TextMap query, TextMap headers) {
    morv::Request r;
    r.Method = std::move(method);
    r.Pathname = std::move(path);
    r.Query = std::move(query);
    r.Headers = std::move(headers);
    return r;
  };
  const std::vector<Case> cases = {
      {"sorted query, empty value names only, nothing encoded",
       req("GET", "/a", {{"b", "2"}, {"a", ""}, {"c", std::nullopt}, {"d e", "x/y"}}, {}),
       "GET\n\n\n\n\n/a?a&b=2&c&d e=x/y"},
      {"no query keeps the bare path", req("GET", "/a", {}, {}), "GET\n\n\n\n\n/a"},
      {"absent method and path", req(std::nullopt, std::nullopt, {{"&x", "1"}}, {}), "\n\n\n\n\n?x=1"},
      {"x-zmx- headers lower-cased, sorted, untrimmed; others left out",
       req("POST", "/p", {},
           {{"X-Zmx-B", " 2 "}, {"x-zmx-a", "1"}, {"x-zmx-c", std::nullopt}, {"x-other", "no"}, {"host", "h"}}),
       "POST\n\n\n\n\nx-zmx-a:1\nx-zmx-b: 2 \nx-zmx-c:\n/p"},
      // Names that differ only in case are one header: one line, the values
      // joined by "," in the order they are sent (the map's byte order). An
      // absent value is not sent, so it adds nothing beside a present one.
      {"x-zmx- names equal but for case: one line, values joined in sending order",
       req("GET", "/p", {},
           {{"x-zmx-tag", "b"},
            {"X-Zmx-Tag", "a"},
            {"X-ZMX-TAG", "c"},
            {"X-Zmx-E", ""},
            {"x-zmx-e", "v"},
            {"X-Zmx-N", std::nullopt},
            {"x-zmx-n", "1"},
            {"X-Zmx-Z", std::nullopt},
            {"x-zmx-z", std::nullopt}}),
       "GET\n\n\n\n\nx-zmx-e:,v\nx-zmx-n:1\nx-zmx-tag:c,a,b\nx-zmx-z:\n/p"},
      {"the four standard headers by exact lower-case name",
       req("PUT", "/", {},
           {{"accept", "application/json"},
            {"content-md5", "md5"},
            {"content-type", "text/plain"},
            {"date", "Tue, 03 Jun 2025 08:09:10 GMT"},
            {"Accept", "ignored"}}),
       "PUT\napplication/json\nmd5\ntext/plain\nTue, 03 Jun 2025 08:09:10 GMT\n/"},
  };
  for (const Case& c : cases) EXPECT_EQ(getStringToSign(c.req), c.want) << c.name;
}

// The expected values come from `openssl dgst -sha1 -hmac KEY -binary | base64`.
TEST(MorvaneUtilsLegacySignatures, Vectors) {
  morv::Request r;
  r.Method = "GET";
  r.Pathname = "/a";
  r.Query = {{"b", "2"}, {"a", ""}};
  r.Headers = {
      {"accept", "application/json"}, {"date", "Tue, 03 Jun 2025 08:09:10 GMT"}, {"X-Zmx-B", " 2 "}, {"x-zmx-a", "1"}};
  std::string roa = getStringToSign(r);
  EXPECT_EQ(roa, "GET\napplication/json\n\n\nTue, 03 Jun 2025 08:09:10 GMT\nx-zmx-a:1\nx-zmx-b: 2 \n/a?a&b=2");
  // The ROA key is the secret alone.
  EXPECT_EQ(GetROASignature(roa, "SECRET"), "qXBPvqm6yDzpbvOTd3UX4/x2pfQ=");

  // These parameters sign "POST&%2F&A%3D1%26Name%3Da%2520b~" (the table of crypto::FormStringToSign).
  TextMap params = {{"Name", "a b~"}, {"A", "1"}};
  // The RPC key is the secret followed by "&".
  EXPECT_EQ(GetRPCSignature(params, "POST", "SECRET"), "SuIaFM490ayYC1sj36t1hrPv5MU=");
  EXPECT_EQ(sign("POST&%2F&A%3D1%26Name%3Da%2520b~", "SECRET", ""), "G5M6J5jv5gHn3ZA4dH9NodMs4W8=");
  // An absent value signs as an empty text.
  EXPECT_EQ(GetRPCSignature({{"A", std::nullopt}}, "GET", "k"), GetRPCSignature({{"A", ""}}, "GET", "k"));
}

TEST(MorvaneUtilsLegacySignatures, DateIsRfc1123InGmt) {
  struct Case {
    sys::TimePoint at;
    const char* want;
  };
  const std::vector<Case> cases = {
      {sys::Clock::from_time_t(1748938150), "Tue, 03 Jun 2025 08:09:10 GMT"},
      {sys::Clock::from_time_t(0), "Thu, 01 Jan 1970 00:00:00 GMT"},
      {sys::Clock::from_time_t(1735689599), "Tue, 31 Dec 2024 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    sys::SetNowForTest([&] { return c.at; });
    EXPECT_EQ(GetDateUTCString(), c.want);
  }
  sys::SetNowForTest(nullptr);
}

}  // namespace
}  // namespace morvane::utils
