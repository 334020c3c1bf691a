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
      {"the four standard headers by exact lower-case name",
       req("PUT", "/", {},
           {{"accept", "application/json"}, {"content-md5", "md5"}, {"content-type", "text/plain"},
            {"date", "Tue, 03 Jun 2025 08:09:10 GMT"}, {"Accept", "ignored"}}),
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
  r.Headers = {{"accept", "application/json"}, {"date", "Tue, 03 Jun 2025 08:09:10 GMT"},
               {"X-Zmx-B", " 2 "}, {"x-zmx-a", "1"}};
  std::string roa = getStringToSign(r);
  EXPECT_EQ(roa, "GET\napplication/json\n\n\nTue, 03 Jun 2025 08:09:10 GMT\nx-zmx-a:1\nx-zmx-b: 2 \n/a?a&b=2");
  // The ROA key is the secret alone.
  EXPECT_EQ(GetROASignature(roa, "SECRET"), "qXBPvqm6yDzpbvOTd3UX4/x2pfQ=");

  TextMap params = {{"Name", "a b~"}, {"A", "1"}};
  EXPECT_EQ(getUrlFormedMap({{"Name", "a b~*"}, {"A", "1"}}), "A=1&Name=a+b~%2A");
  EXPECT_EQ(buildRpcStringToSign({{"Name", "a b~"}, {"A", "1"}}, "POST"), "POST&%2F&A%3D1%26Name%3Da%2520b~");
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

TEST(MorvaneUtilsParsePrivateKey, Forms) {
  // The same PKCS#8 RSA key the ZMX3 RSA vectors use.
  const std::string body =
      "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBAK40JGsCqgflqKXl\n"
      "1LYLNyMvFoiET8FB88U7T7yZ1d/bODKu9pyde/OM+VyvGcWfzKvkh0l2FrvSKHSj\n"
      "IyjmO3xjpqPDnggt6BkpiGf6wqVZoRRkRi27P6ArVhu8wPO+qYL9jL8jfCevZ2uG\n"
      "W1kaq90Gif1gK00QpoM5P5YbTO+fAgMBAAECgYEAhQWT+ZLjO3yHN4c00n3l8Jv4\n"
      "XO6L6ErwVl9gF+hwhKvlUe6Aqj8nc2bm03tx9pJ7u5aaJ+JgobNs6QPZyVVlfefj\n"
      "UJpIdbnOL8wQGcDJqoAEP+5Bunh2JV2aiXrVtFGlny3R8JewphkP55TpNzjr9YXW\n"
      "+K6CL3HVXIdEfN3OXGECQQDb25ckOYisBX4a07jE2cLIstnZy9ncXqKPdkGSXMt/\n"
      "SdKaxl1sF1aL5OBVMP0zDNb0jBa2o3kHS/JKSqSK+0BDAkEAytdDOj5WHyLT46y8\n"
      "YjFDQsrpWvohJ5PB++Hxq14LHO0jd4nCzNojChDAU+Ko1LfvFQ7+jeRopuL0JoGE\n"
      "TjCbdQJAV2/tnCqFgGRu0pyBT0iLfuYiXcwEyO+aFxQg3+SnyefCKmvZm7NsaBaO\n"
      "YVMqX7MrifZs0hYRfCVoJsOozN0/oQJANcFGd7D9cdLxBG1Kn1se0BymKw4Oq0Zl\n"
      "KjN+sEOD/m5577v6e/9zOb+muJRg2b7FBXerzj6x3UhYG7xHK9GF4QJATpDN87UF\n"
      "/Vg2rnQAoDsWwdf7UDoJwGYTODbl5rX4GKQxixwXrGcO7jpoC+FMmCJbiUQ+LGb1\n"
      "QtvbRjyzsxMgbw==";
  struct Case {
    const char* name;
    std::string key;
    enum { kKey, kNoKey, kInvalid, kParserError } want;
  };
  const std::vector<Case> cases = {
      {"bare base64 pkcs8", body, Case::kKey},
      {"rsa label holding pkcs8", "-----BEGIN RSA PRIVATE KEY-----\n" + body + "\n-----END RSA PRIVATE KEY-----",
       Case::kKey},
      {"no pem block", "!!! not base64 !!!", Case::kInvalid},
      {"base64 that is no pkcs8", "bm90IGEga2V5", Case::kParserError},
      {"ec key is no rsa key",
       "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgvflA2WiLLMYqwFl9\n"
       "x7aX3534/vw6DdsqgR/uSDBSIS6hRANCAASrui9aqhDYrXmO14MFda7V1YtWFHIe\n"
       "K+RJrfAzWoG2dgYkjIndjC1e13NwEmA8FRUkaAAxJmUlr/i/VqN6DLWI",
       Case::kNoKey},
  };
  for (const Case& c : cases) {
    auto got = parsePrivateKey(c.key);
    switch (c.want) {
      case Case::kKey:
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_NE(*got, nullptr) << c.name;
        break;
      case Case::kNoKey:
        ASSERT_TRUE(got.ok()) << c.name;
        EXPECT_EQ(*got, nullptr) << c.name;
        break;
      case Case::kInvalid:
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_EQ(got.error()->Message(), "PrivateKey is invalid") << c.name;
        break;
      case Case::kParserError:
        ASSERT_FALSE(got.ok()) << c.name;
        EXPECT_NE(got.error()->Message(), "PrivateKey is invalid") << c.name;
        EXPECT_FALSE(got.error()->Message().empty()) << c.name;
        break;
    }
  }
}

}  // namespace
}  // namespace morvane::utils
