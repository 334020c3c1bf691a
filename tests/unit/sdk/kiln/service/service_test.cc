/*
 * Pins the exact text of the extended parameters, the shape of the default user agent and the
 * stability of the recorded start time.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "sdk/kiln/service/service.h"

namespace {

TEST(KilnServiceExtendsParameters, JsonIndentedByThree) {
  kiln::service::ExtendsParameters p;
  EXPECT_EQ(p.String(), "{}");
  // The headers go in as x-b, x-a and come out sorted. A query without a value is kept as null,
  // and angle brackets are escaped.
  p.SetHeaders({{"x-b", "2"}, {"x-a", "<1>"}}).SetQueries({{"q", std::nullopt}});
  EXPECT_EQ(p.String(),
            "{\n   \"headers\": {\n      \"x-a\": \"\\u003c1\\u003e\",\n      \"x-b\": \"2\"\n   },\n"
            "   \"queries\": {\n      \"q\": null\n   }\n}");
  EXPECT_EQ(p.GoString(), p.String());
  kiln::service::ExtendsParameters only;
  only.SetQueries({{"a", "b"}});
  EXPECT_EQ(only.String(), "{\n   \"queries\": {\n      \"a\": \"b\"\n   }\n}");
}

TEST(KilnServiceStartUp, UserAgentAndStartTime) {
  const std::string& ua = kiln::service::DefaultUserAgent();
  EXPECT_EQ(ua.rfind("ZentaCloud (", 0), 0u) << ua;
  EXPECT_NE(ua.find("; "), std::string::npos) << ua;
  EXPECT_NE(ua.find(") "), std::string::npos) << ua;
  EXPECT_EQ(ua.substr(ua.size() - std::string(" Core/0.01 KilnDSL/1").size()), " Core/0.01 KilnDSL/1");
  int64_t start = kiln::service::StartTimeMillis();
  int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_LE(start, now);
  // 600000 ms allows the process ten minutes since its start time was taken.
  EXPECT_GT(start, now - 600000);
  // A second read must return the same number, not the current time.
  EXPECT_EQ(kiln::service::StartTimeMillis(), start);
}

}  // namespace
