// The shared service-client shape: endpoint choice, path ids,
// Validate by descriptor, and the generic operation against the fake cloud
// (which verifies every signature): query, body and shrink building, the
// answer conversion and what the twin hands back on each kind of failure.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/json/json.h"
#include "platform/record/define.h"
#include "platform/record/record.h"
#include "sdk/kiln/kiln/error.h"
#include "sdk/services/common/service_client.h"
#include "sdk/vessalink/credentials/config.h"
#include "sdk/vessalink/credentials/credential.h"
#include "tests/support/gtest_fakes.h"

// clang-format off
#define T_RECORDS(R)                    \
  R(ThingRequest, T_ThingRequest)       \
  R(ThingShrinkRequest, T_ThingShrink)  \
  R(Strict, T_Strict)                   \
  R(Holder, T_Holder)                   \
  R(EchoResponse, T_EchoResponse)       \
  R(EchoBody, T_EchoBody)               \
  R(OddResponse, T_OddResponse)         \
  R(OddBody, T_OddBody)

// One field of each kind the request builders treat differently: scalars, a list, a map and a
// nested record. The field name doubles as the key sent, so renaming a field changes the expected
// targets and bodies below.
#define T_ThingRequest(F)       \
  F(Name, Text)                 \
  F(Save, Bool)                 \
  F(Size, Int64)                \
  F(Tags, List<std::string>)    \
  F(Labels, TextMap)            \
  F(Inner, Rec<Strict>)
// The shrunk twin of ThingRequest: the list and the map become text fields holding JSON, and Key
// keeps their original names on the wire.
#define T_ThingShrink(F)              \
  F(Name, Text)                       \
  F(Save, Bool)                       \
  F(Size, Int64)                      \
  F(TagsShrink, Text, Key("Tags"))    \
  F(LabelsShrink, Text, Key("Labels")) \
  F(Inner, Rec<Strict>)
// Holds no records of its own, so Validate treats it as a leaf and checks that Must is set.
#define T_Strict(F) F(Must, Text, Require()) F(Items, List<std::string>)
// Has a required field as well as nested records, to show which of the two Validate looks at.
#define T_Holder(F) F(Must, Text, Require()) F(One, Rec<Strict>) F(Many, RecList<Strict>)
#define T_EchoResponse(F) \
  F(Headers, TextMap, Key("headers")) F(StatusCode, Int32, Key("statusCode")) F(Body, Rec<EchoBody>, Key("body"))
#define T_EchoBody(F) \
  F(Method, Text, Key("method")) F(Path, Text, Key("path")) F(Query, AnyMap, Key("query")) F(Body, Text, Key("body"))
// Same outer shape as EchoResponse, around a body meant to fit badly: requestId is keyed in lower
// case where the answer says RequestId, Later is text where an answer sends an object, and Success
// feeds the failure rule.
#define T_OddResponse(F) \
  F(Headers, TextMap, Key("headers")) F(StatusCode, Int32, Key("statusCode")) F(Body, Rec<OddBody>, Key("body"))
// clang-format on
#define T_OddBody(F) F(First, Text) F(requestId, Text, Key("requestId")) F(Later, Text) F(Success, Bool)

namespace svc_test {
// Forward declarations for the whole list come first because records name each other out of order:
// ThingRequest refers to Strict, which is listed after it.
T_RECORDS(VOK_RECORD_FORWARD)
T_RECORDS(VOK_RECORD_DECLARE)
T_RECORDS(VOK_RECORD_DEFINE)
}  // namespace svc_test

namespace {

using namespace svc_test;
namespace common = services::common;
using common::none;

// clang-format off
#define T_OPERATIONS(OP)                                                                 \
  OP(QueryThing, "GET", "/echo/things/{ThingId}/x", query, ThingRequest, none)           \
  OP(PostThing, "POST", "/echo/things", body, ThingRequest, none)                        \
  OP(PutThing, "PUT", "/echo/things/{ThingId}", body, ThingRequest, none)                \
  OP(ShrinkThing, "GET", "/echo/shrink", query, ThingRequest, ThingShrinkRequest)        \
  OP(BareThing, "GET", "/echo/bare/{A}/{B}", none, none, none)                           \
  OP(Odd, "GET", "/odd", query, ThingRequest, none)                                      \
  OP(Missing, "GET", "/error/notfound", query, ThingRequest, none)                       \
  OP(StrictCall, "GET", "/echo/strict", query, Strict, none)
// clang-format on
T_OPERATIONS(VOK_SERVICE_OPERATION)

TEST(ServiceShape, PathIdsAreEncodedSegments) {
  // Each id is encoded as one path segment, so a slash inside it becomes %2F and cannot add a
  // segment. Spaces, + and * are encoded, ~ is not, and outer spaces are kept. An absent or empty
  // id leaves an empty segment with both slashes in place.
  struct Case {
    std::optional<std::string> id;
    std::string want;
  } cases[] = {
      {std::nullopt, "/echo/things//x"},     {"", "/echo/things//x"},
      {"a/b c", "/echo/things/a%2Fb%20c/x"}, {"x+y*z~w", "/echo/things/x%2By%2Az~w/x"},
      {" i-1 ", "/echo/things/%20i-1%20/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::FillPath(kQueryThing.path, {c.id}), c.want) << c.id.value_or("<absent>");
  }
  EXPECT_EQ(common::FillPath("/a/{X}/b/{Y}", {"1", std::nullopt}), "/a/1/b/");
}

TEST(ServiceShape, GetEndpointOrder) {
  // r2 is listed with no host, which must behave like a region missing from the table, and the
  // empty key serves calls that give no region.
  const common::TextMap table = {{"r1", "host-r1"}, {"", "host-blank"}, {"r2", std::nullopt}};
  struct Case {
    const char* name;
    std::optional<std::string> region, endpoint;
    std::optional<common::TextMap> map;
    std::optional<std::string> want;
    bool fails = false;
  } cases[] = {
      {"endpoint wins even when empty", "r1", "", table, ""},
      {"table host", "r1", std::nullopt, table, "host-r1"},
      {"absent region looked up as empty", std::nullopt, std::nullopt, table, "host-blank"},
      {"absent host falls through to the rules", "r2", std::nullopt, table, "svc.r2.zentacloudapi.com"},
      {"no table", "r9", std::nullopt, std::nullopt, "svc.r9.zentacloudapi.com"},
      {"rules fail without a region", std::nullopt, std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sources are tried in order: the explicit endpoint, the table, then the rules, which
    // build a host from the product and the region. The explicit one counts as given even when
    // empty, so the first case yields an empty string and not host-r1.
    auto got = common::GetEndpoint(std::string("svc"), c.region, std::string("regional"), std::nullopt, std::nullopt,
                                   c.map, c.endpoint);
    // Without a region the rules have nothing to build from, so an error is due instead of a host
    // with a gap in it.
    if (c.fails) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(base::Msg(got.error()), "RegionId is empty, please set a valid RegionId");
      continue;
    }
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ServiceShape, ValidateFormFollowsDescriptor) {
  Strict leaf;
  // Validate returns an error, so EXPECT_TRUE in this test means that a fault was found and
  // EXPECT_FALSE that the record passed.
  EXPECT_TRUE(common::Validate(leaf)) << "a leaf runs the tag check";
  leaf.SetMust("m");
  EXPECT_FALSE(common::Validate(leaf));

  auto bad = std::make_shared<Strict>();
  auto good = std::make_shared<Strict>();
  good->SetMust("ok");
  Holder h;  // its own Require is not checked: a composite only walks its records
  EXPECT_FALSE(common::Validate(h));
  h.SetMany(std::vector<std::shared_ptr<Strict>>{good, nullptr});
  EXPECT_FALSE(common::Validate(h)) << "absent list elements are skipped";
  h.Many->push_back(bad);
  EXPECT_TRUE(common::Validate(h)) << "a bad list element is found";
  // The bad element is removed first, so the next failure can come from One alone.
  h.Many->pop_back();
  h.SetOne(bad);
  EXPECT_TRUE(common::Validate(h));

  EchoResponse response;  // a response checks its body; this body has no tags
  response.SetBody(std::make_shared<EchoBody>());
  EXPECT_FALSE(common::Validate(response));
}

// Gives each test its own fake cloud and a client pointed at it. Run makes the typed call, then
// LastTarget and LastBody show what reached the fake.
class ServiceCall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key pair given to the fake must match the credential set below, otherwise the signature
    // verdicts checked by the tests would not hold.
    cloud_ = testsupport::StartFake("cloud", {"--key", "AKID:svc-SECRET-1"});
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use cloud_ without
    // checking it.
    ASSERT_TRUE(cloud_);
    auto config = std::make_shared<morvane::models::Config>();
    config->SetEndpoint(cloud_->Authority()).SetProtocol("http").SetRegionId("zn-east-1");
    vessalink::credentials::Config keys;
    keys.SetType("access_key").SetAccessKeyId("AKID").SetAccessKeySecret("svc-SECRET-1");
    auto cred = vessalink::credentials::NewCredential(keys);
    ASSERT_TRUE(cred.ok()) << base::Msg(cred.error());
    config->Credential = *cred;
    // The configured endpoint is the fake's address, and an explicit endpoint wins over the rules,
    // so the region does not redirect the calls.
    ASSERT_FALSE(client_.InitService(config, "svc", nullptr));
  }

  // Fixes the version and leaves the two optional arguments before partial empty. When partial is
  // given, a failed call stores there whatever response it has, which the returned error alone
  // cannot show.
  template <class Resp, class Req>
  base::Result<std::shared_ptr<Resp>> Run(const common::Operation& op,
                                          std::initializer_list<std::optional<std::string>> ids,
                                          const std::shared_ptr<Req>& req, std::shared_ptr<Resp>* partial = nullptr) {
    return client_.Call<Resp>(op, "2024-01-01", ids, req, {}, {}, partial);
  }

  std::string LastTarget() {
    auto reqs = cloud_->Requests();
    // With no request recorded this gives an empty string, so a call that sent nothing shows up as
    // a plain mismatch.
    return reqs.empty() ? "" : reqs.back().target;
  }
  std::string LastBody() {
    auto reqs = cloud_->Requests();
    return reqs.empty() ? "" : reqs.back().body;
  }

  testsupport::FakePtr cloud_;
  common::ServiceClient client_;
};

TEST_F(ServiceCall, QueryBodyAndShrinkBuilding) {
  auto req = std::make_shared<ThingRequest>();
  // Size is 2^53 + 1, which a double would round to an even number, so its last digit shows that
  // the integer is never passed through one. The empty list and map are set on purpose, since set
  // but empty differs from absent.
  req->SetSave(false)
      .SetSize(9007199254740993LL)
      .SetTags({})
      .SetLabels(std::map<std::string, std::optional<std::string>>{});
  // A record whose one set field is empty, to tell nested empties from top-level ones in the body.
  auto inner = std::make_shared<Strict>();
  inner->SetItems({});
  req->SetInner(inner);

  auto q = Run<EchoResponse>(kQueryThing, {"a/b c"}, req);
  ASSERT_TRUE(q.ok()) << base::Msg(q.error());
  EXPECT_EQ(LastTarget(), "/echo/things/a%2Fb%20c/x?Save=false&Size=9007199254740993")
      << "false is sent, empty lists, maps and records add nothing";
  ASSERT_TRUE((*q)->Body);
  EXPECT_EQ((*q)->Body->Method, "GET");
  EXPECT_EQ((*q)->StatusCode, 200);
  ASSERT_TRUE((*q)->Headers);

  ASSERT_TRUE(Run<EchoResponse>(kPostThing, {}, req).ok());
  EXPECT_EQ(LastBody(), R"({"Inner":{},"Labels":{},"Save":false,"Size":9007199254740993,"Tags":[]})")
      << "top-level empties kept, nested ones dropped, keys sorted";
  ASSERT_TRUE(Run<EchoResponse>(kPostThing, {}, std::make_shared<ThingRequest>()).ok());
  EXPECT_EQ(LastBody(), "{}");
  ASSERT_TRUE(Run<EchoResponse>(kPostThing, {}, std::shared_ptr<ThingRequest>()).ok());
  EXPECT_EQ(LastBody(), "{}") << "a missing request is an empty one";

  // Unlike the plain query, the shrunk one does send empties: the list becomes the text [] and the
  // map {}, percent-encoded as %5B%5D and %7B%7D. Inner is still a record here and adds nothing.
  ASSERT_TRUE(Run<EchoResponse>(kShrinkThing, {}, req).ok());
  EXPECT_EQ(LastTarget(), "/echo/shrink?Labels=%7B%7D&Save=false&Size=9007199254740993&Tags=%5B%5D");
  // Checks the JSON text inside the shrunk values: <b> is not HTML-escaped, an absent map value
  // becomes null and the keys are sorted. The values are read from the query the fake echoes, so
  // percent-encoding plays no part.
  auto full = std::make_shared<ThingRequest>();
  full->SetTags({"a", "<b>"})
      .SetLabels(std::map<std::string, std::optional<std::string>>{{"z", "1"}, {"k", std::nullopt}});
  auto s = Run<EchoResponse>(kShrinkThing, {}, full);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE((*s)->Body && (*s)->Body->Query);
  EXPECT_EQ(json::Write((*s)->Body->Query->at("Tags")), R"("[\"a\",\"<b>\"]")");
  EXPECT_EQ(json::Write((*s)->Body->Query->at("Labels")), R"("{\"k\":null,\"z\":\"1\"}")");

  // An operation without a request type sends no body at all, not even {}, and an absent path id
  // still leaves its empty segment.
  ASSERT_TRUE(Run<EchoResponse>(kBareThing, {std::nullopt, "b"}, std::shared_ptr<none>()).ok());
  EXPECT_EQ(LastTarget(), "/echo/bare//b");
  EXPECT_EQ(LastBody(), "");
  // The signatures of all calls above are checked together, which includes the path with an empty
  // segment and the encoded queries.
  for (const auto& r : cloud_->Requests()) {
    ASSERT_TRUE(r.raw.find("verdict"));
    EXPECT_TRUE(r.raw.find("verdict")->find("ok")->as_bool()) << r.target;
  }
}

TEST_F(ServiceCall, ValidationRunsOnlyWithTheServiceSwitch) {
  auto req = std::make_shared<Strict>();                   // Must is required and absent
  // The qualified name is needed because ServiceClient has a member of the same name, which hides
  // the base one.
  client_.morvane::client::Client::EnableValidate = true;  // the generic switch is hidden
  EXPECT_TRUE(Run<EchoResponse>(kStrictCall, {}, req).ok());
  EXPECT_EQ(cloud_->Requests().size(), 1u);
  client_.EnableValidate = false;
  EXPECT_TRUE(Run<EchoResponse>(kStrictCall, {}, req).ok());
  client_.EnableValidate = true;
  // The request still lacks Must, so with the service switch on the call must fail before sending:
  // the count stays at the two requests made above. partial nevertheless receives an empty
  // response object.
  std::shared_ptr<EchoResponse> partial;
  auto got = Run<EchoResponse>(kStrictCall, {}, req, &partial);
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(cloud_->Requests().size(), 2u) << "nothing sent";
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->Body);
}

TEST_F(ServiceCall, AnswersAndFailures) {
  // The three answers serve the three calls to /odd below in order. The last two are equal, so the
  // same misfit is seen once with partial and once without.
  testsupport::ScriptJson(cloud_, R"({"scripts": [{"route": "/odd", "answers": [
      {"status": 200, "body": "{\"First\":\"f\",\"RequestId\":\"r\"}", "headers": [["content-type", "application/json"]]},
      {"status": 200, "body": "{\"First\":\"f\",\"Later\":{\"x\":1}}", "headers": [["content-type", "application/json"]]},
      {"status": 200, "body": "{\"First\":\"f\",\"Later\":{\"x\":1}}", "headers": [["content-type", "application/json"]]}]}]})");
  auto req = std::make_shared<ThingRequest>();

  auto ok = Run<OddResponse>(kOdd, {}, req);
  ASSERT_TRUE(ok.ok()) << base::Msg(ok.error());
  ASSERT_TRUE((*ok)->Body);
  EXPECT_EQ((*ok)->Body->First, "f");
  EXPECT_FALSE((*ok)->Body->requestId) << "a key differing in case leaves the field absent";

  std::shared_ptr<OddResponse> partial;
  // Later arrives as an object, which a text field cannot take, so the call fails although the
  // status is 200. First is still kept and Later stays absent.
  auto misfit = Run<OddResponse>(kOdd, {}, req, &partial);
  EXPECT_FALSE(misfit.ok());
  ASSERT_TRUE(partial && partial->Body) << "the twin keeps what was filled";
  EXPECT_EQ(partial->Body->First, "f");
  EXPECT_FALSE(partial->Body->Later);

  auto plain = Run<OddResponse>(kOdd, {}, req);  // no partial: nothing but the error
  EXPECT_FALSE(plain.ok());

  // Cleared so that a non-null pointer afterwards must come from the next call and not from the
  // misfit above.
  partial.reset();
  auto missing = Run<OddResponse>(kMissing, {}, req, &partial);
  EXPECT_FALSE(missing.ok());
  ASSERT_TRUE(partial) << "a fresh empty response after a failed call";
  EXPECT_EQ(partial->String(), "{}");
}

// A 2xx answer whose body says it failed is the service's error, as an error
// answer of the status the body reports would be (the answer's own when it
// reports none that could be one); the response is filled all the same.
// Only an explicit false is a failure.
TEST_F(ServiceCall, ABodyThatSaysItFailedIsTheServicesError) {
  // The status is taken from HttpStatusCode when that is usable, as a number or as text: 400 gives
  // 400 and "403" gives 403, while 9999 and "4x" fall back to the answer's own 200. A missing Code
  // or RequestId prints as <nil>, and a missing or empty Message is replaced by a fixed sentence.
  struct Case {
    const char* body;
    bool failed;
    const char* code;
    int64_t status;
    const char* message;
  } cases[] = {
      {R"({"First":"f","Success":false,"Code":"QuotaExceeded","Message":"the quota is used up","HttpStatusCode":400,)"
       R"("RequestId":"R"})",
       true, "QuotaExceeded", 400, "code: 400, the quota is used up request id: R"},
      {R"({"Success":false,"Code":"InstanceNotFound","HttpStatusCode":404})", true, "InstanceNotFound", 404,
       "code: 404, the service reported failure without a message request id: <nil>"},
      {R"({"Success":false,"Message":"","HttpStatusCode":503})", true, "<nil>", 503,
       "code: 503, the service reported failure without a message request id: <nil>"},
      {R"({"Success":false,"HttpStatusCode":9999,"Message":"m"})", true, "<nil>", 200,
       "code: 200, m request id: <nil>"},
      {R"({"Success":false,"HttpStatusCode":"403","Message":"m"})", true, "<nil>", 403,
       "code: 403, m request id: <nil>"},
      {R"({"Success":false,"HttpStatusCode":"4x","Message":"m"})", true, "<nil>", 200,
       "code: 200, m request id: <nil>"},
      {R"({"First":"f","Success":true})", false, "", 0, ""},
      {R"({"First":"f","Success":"false"})", false, "", 0, ""},
      {R"({"First":"f","Success":null})", false, "", 0, ""},
      {R"({"First":"f"})", false, "", 0, ""},
      {R"({"First":"f","Success":0})", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Dropping the previous script leaves this case's answer as the one the fake gives.
    ASSERT_TRUE(cloud_->Reset());
    testsupport::ScriptJson(
        cloud_, R"({"default": )" + testsupport::AnswerJson(200, c.body, {{"content-type", "application/json"}}) + "}");
    std::shared_ptr<OddResponse> partial;
    auto got = Run<OddResponse>(kOdd, {}, std::make_shared<ThingRequest>(), &partial);
    // The text "false", null, 0 and a missing Success must neither count as a failure nor break
    // the reading of the Bool field.
    if (!c.failed) {
      EXPECT_TRUE(got.ok()) << base::Msg(got.error());
      continue;
    }
    ASSERT_FALSE(got.ok());
    // One error has to answer to both types: ReportedFailure tells that the failure came from the
    // body, and SDKError carries the code, status and message that callers read.
    EXPECT_NE(base::As<common::ReportedFailure>(got.error()), nullptr);
    const auto* sdk = base::As<kiln::SDKError>(got.error());
    ASSERT_NE(sdk, nullptr) << base::Msg(got.error());
    EXPECT_EQ(sdk->Code, c.code);
    EXPECT_EQ(sdk->StatusCode, c.status);
    EXPECT_EQ(sdk->Message_, c.message);
    ASSERT_TRUE(partial && partial->Body) << "the response is filled for a rule of the caller's own";
    EXPECT_EQ(partial->Body->Success, false);
  }
}

// A body of the caller's own goes out byte for byte on the row's method and
// path, the ids filled as a typed call fills them, and its answer is judged
// as a typed call's is.
TEST_F(ServiceCall, ARawBodyGoesOutAsGiven) {
  const std::string body = R"({"b": 1, "a": [2], "Name": "\u00e9"})";
  auto echoed = client_.CallRawBody(kPutThing, "2024-01-01", {"a/b c"}, body);
  ASSERT_TRUE(echoed.ok()) << base::Msg(echoed.error());
  EXPECT_EQ(LastTarget(), "/echo/things/a%2Fb%20c");
  EXPECT_EQ(LastBody(), body);
  ASSERT_NE(echoed->find("method"), nullptr) << "the answer's body, not the answer map";
  EXPECT_EQ(echoed->find("method")->text(), "PUT");
  const auto requests = cloud_->Requests();
  EXPECT_TRUE(requests.back().raw.find("verdict")->find("ok")->as_bool()) << "signed over the bytes sent";

  struct Case {
    const char* answer;
    const char* error;  // nullptr: the answer's body comes back
    bool reported;      // the service's error, found as a typed call's is
  } cases[] = {
      {R"({"First":"f"})", nullptr, false},
      {"[1]", "cannot read an array into the answer of Odd (at $.body)", false},
      {R"({"First":"f"} {})", "cannot read an object followed by other text into the answer of Odd (at $.body)", false},
      {R"({"Success":false,"Code":"QuotaExceeded","Message":"m","HttpStatusCode":400})",
       "code: 400, m request id: <nil>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ASSERT_TRUE(cloud_->Reset());
    testsupport::ScriptJson(
        cloud_,
        R"({"default": )" + testsupport::AnswerJson(200, c.answer, {{"content-type", "application/json"}}) + "}");
    // The row and the body sent do not matter here; the checks below concern just how the answer
    // is judged.
    auto got = client_.CallRawBody(kOdd, "2024-01-01", {}, "{}");
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << base::Msg(got.error());
      EXPECT_EQ(json::Write(*got), R"({"First":"f"})");
      continue;
    }
    ASSERT_FALSE(got.ok());
    // The expected text is searched for within the message, so wording around it may vary.
    EXPECT_NE(base::Msg(got.error()).find(c.error), std::string::npos) << base::Msg(got.error());
    // An answer that cannot be read must carry neither type, so a caller can tell it from a
    // failure the service itself reported.
    EXPECT_EQ(base::As<common::ReportedFailure>(got.error()) != nullptr, c.reported);
    EXPECT_EQ(base::As<kiln::SDKError>(got.error()) != nullptr, c.reported);
  }
}

}  // namespace
