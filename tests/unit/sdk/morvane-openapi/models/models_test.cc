/*
 * Checks how the configuration and parameter records store fields and turn them into text. A field
 * has three states that must stay apart: absent, set but empty, and set with a value; only the
 * first is left out of the output. Secrets and object-valued fields, such as credentials, can be
 * set and read back but never show in the text forms tested here. The expected strings are
 * compared whole, so they also pin the key order and the three-space indent.
 */
#include "sdk/morvane-openapi/models/models.h"

#include <gtest/gtest.h>

#include "platform/record/record.h"

namespace {

using morvane::models::Config;
using morvane::models::GlobalParameters;
using morvane::models::Params;

// Returns null after recording a failure, since a function with a result cannot use the ASSERT
// macros.
std::shared_ptr<vessalink::credentials::Credential> StaticCredential() {
  vessalink::credentials::Config cc;
  cc.SetType("access_key").SetAccessKeyId("AKID").SetAccessKeySecret("SECRET");
  auto made = vessalink::credentials::NewCredential(cc);
  EXPECT_TRUE(made.ok());
  return made.ok() ? *made : nullptr;
}

TEST(ModelsConfig, StringShowsTheKeyIdButNoSecretTokenOrCredential) {
  Config c;
  c.SetAccessKeyId("AKID")
      .SetAccessKeySecret("SECRET-VALUE")
      .SetSecurityToken("TOKEN-VALUE")
      .SetBearerToken("BEARER-VALUE")
      .SetRegionId("zn-east-1")
      .SetReadTimeout(30000)
      .SetCredential(StaticCredential())
      .SetEndpoint("");
  const std::string s = c.String();
  EXPECT_EQ(s,
            "{\n"
            "   \"accessKeyId\": \"AKID\",\n"
            "   \"regionId\": \"zn-east-1\",\n"
            "   \"readTimeout\": 30000,\n"
            "   \"endpoint\": \"\"\n"
            "}");
  // The "***" entry shows that secret fields are left out entirely and not masked.
  for (const char* secret : {"SECRET", "TOKEN", "BEARER", "credential", "***"}) {
    EXPECT_EQ(s.find(secret), std::string::npos) << secret;
  }
  EXPECT_EQ(c.GoString(), s);
}

TEST(ModelsConfig, NestedRecordsIndentByThreeAndAbsentFieldsStayOut) {
  Config c;
  auto gp = std::make_shared<GlobalParameters>();
  gp->SetHeaders({{"x-a", "1"}});
  c.SetGlobalParameters(gp).SetDisableHttp2(false);
  EXPECT_EQ(c.String(),
            "{\n"
            "   \"globalParameters\": {\n"
            "      \"headers\": {\n"
            "         \"x-a\": \"1\"\n"
            "      }\n"
            "   },\n"
            "   \"disableHttp2\": false\n"
            "}");
  EXPECT_EQ(Config().String(), "{}");
}

TEST(ModelsConfig, ObjectsStayOutOfJsonAndCopiesByKey) {
  Config c;
  auto cred = StaticCredential();
  auto retry = std::make_shared<morv::RetryOptions>();
  c.SetCredential(cred).SetRetryOptions(retry).SetProtocol("HTTP");
  EXPECT_EQ(c.GetCredential(), cred);
  EXPECT_EQ(c.GetRetryOptions(), retry);
  EXPECT_EQ(c.GetHttpClient(), nullptr);

  json::Value j = record::ToJson(c);
  ASSERT_TRUE(j.is_object());
  // Three fields were set, but only protocol has a JSON form; the credential and the retry options
  // are objects and are skipped.
  EXPECT_EQ(j.members().size(), 1u);
  EXPECT_NE(j.find("protocol"), nullptr);

  Config copy;
  record::CopyByKey(c, copy);
  EXPECT_EQ(copy.GetProtocol(), std::optional<std::string>("HTTP"));
  // CopyByKey carries over only what has a key, so the copy does not share the credential.
  EXPECT_EQ(copy.GetCredential(), nullptr);
}

TEST(ModelsConfig, SettersStoreSetEvenWhenEmpty) {
  Config c;
  EXPECT_FALSE(c.GetUserAgent().has_value());
  c.SetUserAgent("");
  ASSERT_TRUE(c.GetUserAgent().has_value());
  EXPECT_EQ(*c.GetUserAgent(), "");
  c.SetMaxIdleConns(0);
  EXPECT_EQ(c.GetMaxIdleConns(), std::optional<int64_t>(0));
}

TEST(ModelsParams, KeysInDeclarationOrderAndRequiredTags) {
  Params p;
  p.SetWebsocketSubProtocol("general").SetAction("ListWorkspaces").SetBodyType("json");
  EXPECT_EQ(p.String(),
            "{\n"
            "   \"action\": \"ListWorkspaces\",\n"
            "   \"bodyType\": \"json\",\n"
            "   \"websocketSubProtocol\": \"general\"\n"
            "}");
  int required = 0;
  for (const record::Field& f : Params::kDescriptor) required += f.tags.require ? 1 : 0;
  // These counts are tied to the record's declaration: adding a field to Params or changing a
  // require tag means updating them.
  EXPECT_EQ(required, 8);
  EXPECT_EQ(Params::kDescriptor.size(), 10u);
}

TEST(ModelsGlobalParameters, AbsentValuesWriteNull) {
  GlobalParameters g;
  g.SetQueries({{"a", std::nullopt}, {"b", "<x>"}});
  EXPECT_EQ(g.String(),
            "{\n"
            "   \"queries\": {\n"
            "      \"a\": null,\n"
            "      \"b\": \"\\u003cx\\u003e\"\n"
            "   }\n"
            "}");
}

}  // namespace
