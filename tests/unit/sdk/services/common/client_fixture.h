// What the service clients' tests share: a configuration signed with one
// access key, the endpoint check every NewClient must pass, and a fixture
// that points a client at the fake cloud, which verifies every signature and
// records every request.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/json/json.h"
#include "sdk/morvane-openapi/models/models.h"
#include "sdk/vessalink/credentials/config.h"
#include "sdk/vessalink/credentials/credential.h"
#include "tests/support/gtest_fakes.h"

namespace services_test {

// The access key "AKID" with `secret`, and nothing else set.
inline std::shared_ptr<morvane::models::Config> AccessKeyConfig(const std::string& secret) {
  auto config = std::make_shared<morvane::models::Config>();
  vessalink::credentials::Config keys;
  keys.SetType("access_key").SetAccessKeyId("AKID").SetAccessKeySecret(secret);
  auto cred = vessalink::credentials::NewCredential(keys);
  EXPECT_TRUE(cred.ok()) << base::Msg(cred.error());
  if (cred.ok()) config->Credential = *cred;
  return config;
}

// NewClient (`make`) for a region and an endpoint: no error, the client
// back, `want` as its endpoint, the "regional" rule and validation off.
// Returns the client, nullptr when there is none.
template <class Make>
auto ExpectEndpoint(Make make, const std::string& secret, const std::optional<std::string>& region,
                    const std::optional<std::string>& endpoint, const std::optional<std::string>& want) {
  auto config = AccessKeyConfig(secret);
  config->RegionId = region;
  config->Endpoint = endpoint;
  auto made = make(config);
  EXPECT_TRUE(made.client);
  EXPECT_FALSE(made.error) << base::Msg(made.error);
  if (made.client) {
    EXPECT_EQ(made.client->Endpoint, want);
    EXPECT_EQ(made.client->EndpointRule, "regional");
    EXPECT_FALSE(made.client->EnableValidate);
  }
  return made.client;
}

// A client of type C against a fake cloud that knows only AKID:secret.
template <class C>
class CallFixture : public ::testing::Test {
 protected:
  // `make` is the service's NewClient.
  template <class Make>
  void Start(const std::string& secret, const std::string& region, Make make) {
    cloud_ = testsupport::StartFake("cloud", {"--key", "AKID:" + secret});
    ASSERT_TRUE(cloud_);
    auto config = AccessKeyConfig(secret);
    config->SetEndpoint(cloud_->Authority()).SetProtocol("http").SetRegionId(region);
    auto made = make(config);
    ASSERT_FALSE(made.error) << base::Msg(made.error);
    client_ = made.client;
  }

  // Every request gets this answer (replaces what was scripted before).
  void Answer(const std::string& body, int status = 200,
              std::vector<std::pair<std::string, std::string>> headers = {{"content-type", "application/json"}}) {
    ASSERT_TRUE(cloud_->Reset());
    testsupport::ScriptJson(cloud_, R"({"default": )" + testsupport::AnswerJson(status, body, headers) + "}");
  }

  // The last request the fake received; its signature must have held.
  testsupport::RecordedRequest Last() {
    auto reqs = cloud_->Requests();
    EXPECT_FALSE(reqs.empty());
    if (reqs.empty()) return {};
    const json::Value* verdict = reqs.back().raw.find("verdict");
    EXPECT_TRUE(verdict && verdict->find("ok") && verdict->find("ok")->as_bool()) << "the signature holds";
    return reqs.back();
  }

  testsupport::FakePtr cloud_;
  std::shared_ptr<C> client_;
};

}  // namespace services_test
