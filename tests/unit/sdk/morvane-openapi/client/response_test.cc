// The answer of one exchange as a result map or an error record.
#include <gtest/gtest.h>

#include "platform/io/io.h"
#include "platform/json/json.h"
#include "sdk/morvane-openapi/client/client.h"

namespace {

using morvane::client::Client;
using morvane::client::ClientError;
using morvane::client::ErrorRecord;
using morvane::client::ServerError;
using morvane::client::ThrottlingError;

// Hands answers built in memory to doRequest_opResponse and checks what comes back, without any
// network. An answer turns either into a result, which is a map of body, headers and status plus
// an optional stream, or into an error whose type follows from the status and the code. Answer
// builds the response, WithBodyType says how its body is to be read, and ErrorOf joins the two for
// JSON operations. The last test leaves that path and builds error records directly, to check
// their default text and their conversion. The tests share no state.
morv::Response Answer(int status, std::string body, morv::TextMap headers = {}) {
  morv::Response r;
  r.StatusCode = status;
  r.Headers = std::move(headers);
  r.Body = std::make_shared<io::StringReader>(std::move(body));
  return r;
}

// Leaves all other parameters at their defaults, so differences between cases come from the body
// type and the answer alone.
morvane::models::Params WithBodyType(const char* body_type) {
  morvane::models::Params p;
  p.BodyType = body_type;
  return p;
}

// The error an answer maps to for a JSON operation; nullptr for a result.
base::Error ErrorOf(morv::Response& r) {
  // Init is not called: turning an answer into a result or an error needs no endpoint or
  // credential. The response is taken by reference because its body is a reader that the call
  // consumes, so build a new one for each call.
  Client client;
  auto got = client.doRequest_opResponse(r, WithBodyType("json"));
  return got.ok() ? nullptr : got.error();
}

std::string Compact(const json::Value& v) {
  json::WriteOptions w;
  // Sorted keys make the text independent of the order in which members arrived: {"b":1,"a":2} is
  // written with "a" first.
  w.sort_keys = true;
  return json::Write(v, w);
}

TEST(ClientAnswer, ErrorRecords) {
  // "<nil>" is a real expected text, the one that stands for a value the body did not give; it is
  // not an unset optional. want_retry_after comes last with a default, so rows without a usable
  // retry time can leave it out.
  struct Case {
    const char* name;
    int status;
    std::string content_type;  // "" = none
    std::string body;
    std::optional<std::string> retry_after;
    std::string kind;  // ClientError, ServerError, ThrottlingError
    std::string message, code, request_id, detail;
    std::optional<int64_t> want_retry_after{};
  };
  // The capitalised key is read first, and the lower-case one is used when the first is empty or
  // false: "RequestId":"" beside "requestId":"R2" gives R2, and "Code":false beside "code":"E"
  // gives E. If neither has a value the result is "<nil>". A number is turned into text, so 7
  // becomes "7". Throttling is recognised by the code with regard to case, so "throttling" at 429
  // remains a ClientError, and a retry header such as "soon" yields no retry time.
  const Case cases[] = {
      {"not found", 404, "application/json", R"({"Code":"InstanceNotFound","Message":"not found","RequestId":"R1"})",
       std::nullopt, "ClientError", "code: 404, not found request id: R1", "InstanceNotFound", "R1", "<nil>"},
      {"lower-case keys, empty capitalised id", 404, "",
       R"({"code":"InstanceNotFound","message":"not found","RequestId":"","requestId":"R2","detail":"d"})",
       std::nullopt, "ClientError", "code: 404, not found request id: R2", "InstanceNotFound", "R2", "d"},
      {"no request id", 409, "", R"({"Code":"AlreadyExists","Message":"m"})", std::nullopt, "ClientError",
       "code: 409, m request id: <nil>", "AlreadyExists", "<nil>", "<nil>"},
      {"empty body", 404, "", "", std::nullopt, "ClientError", "code: 404, <nil> request id: <nil>", "<nil>", "<nil>",
       "<nil>"},
      {"throttling at 400", 400, "", R"({"Code":"Throttling.User","Message":"slow","RequestId":"R3"})", "1500",
       "ThrottlingError", "code: 400, slow request id: R3", "Throttling.User", "R3", "<nil>", 1500},
      {"throttling, bad header", 429, "", R"({"Code":"Throttling","Message":"slow"})", "soon", "ThrottlingError",
       "code: 429, slow request id: <nil>", "Throttling", "<nil>", "<nil>"},
      {"case-sensitive throttling", 429, "", R"({"Code":"throttling","Message":"x"})", "10", "ClientError",
       "code: 429, x request id: <nil>", "throttling", "<nil>", "<nil>"},
      {"server", 503, "", R"({"Code":"ServiceUnavailable","Message":"busy","RequestId":7})", std::nullopt,
       "ServerError", "code: 503, busy request id: 7", "ServiceUnavailable", "7", "<nil>"},
      {"false falls to lower case", 500, "", R"({"Code":false,"code":"E","Message":null})", std::nullopt, "ServerError",
       "code: 500, <nil> request id: <nil>", "E", "<nil>", "<nil>"},
      {"unknown key at 403", 403, "application/json",
       R"({"Code":"InvalidAccessKeyId.NotFound","Message":"bad key","RequestId":"R4"})", std::nullopt, "ClientError",
       "code: 403, bad key request id: R4", "InvalidAccessKeyId.NotFound", "R4", "<nil>"},
      {"forbidden at 404", 404, "", R"({"Code":"Forbidden","Message":"no"})", std::nullopt, "ClientError",
       "code: 404, no request id: <nil>", "Forbidden", "<nil>", "<nil>"},
      {"empty code at 404", 404, "", R"({"Code":"","Message":"gone"})", std::nullopt, "ClientError",
       "code: 404, gone request id: <nil>", "<nil>", "<nil>", "<nil>"},
      {"empty body at 403", 403, "", "", std::nullopt, "ClientError", "code: 403, <nil> request id: <nil>", "<nil>",
       "<nil>", "<nil>"},
      {"xml", 500, "text/xml;charset=utf-8",
       "<Error><RequestId>RX</RequestId><Code>InternalError</Code><Message>boom</Message></Error>", std::nullopt,
       "ServerError", "code: 500, boom request id: RX", "InternalError", "RX", "<nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morv::TextMap headers;
    if (!c.content_type.empty()) headers["content-type"] = c.content_type;
    if (c.retry_after) headers["x-zmx-retry-after"] = c.retry_after;
    morv::Response r = Answer(c.status, c.body, headers);
    base::Error err = ErrorOf(r);
    ASSERT_TRUE(err);
    const auto* rec = dynamic_cast<const ErrorRecord*>(err.get());
    ASSERT_NE(rec, nullptr) << base::Msg(err);
    EXPECT_EQ(rec->Kind(), c.kind);
    // The message is composed as "code: STATUS, MESSAGE request id: ID", with "<nil>" in place of
    // parts that have no value.
    EXPECT_EQ(rec->Error(), c.message);
    EXPECT_EQ(rec->GetCode(), std::optional<std::string>(c.code));
    EXPECT_EQ(rec->GetRequestId(), std::optional<std::string>(c.request_id));
    EXPECT_EQ(rec->GetDetail(), std::optional<std::string>(c.detail));
    EXPECT_EQ(rec->GetStatusCode(), std::optional<int>(c.status));
    EXPECT_EQ(rec->GetRetryAfter(), c.want_retry_after);
    // This holds for the rows with an empty body too: the data is then still an object, so callers
    // can look up members without checking its type.
    EXPECT_TRUE(rec->GetData().is_object());
  }
}

// The content type is compared as a whole string. A single blank after the semicolon is enough to
// have the body read as JSON, where XML cannot be decoded.
TEST(ClientAnswer, XmlOnlyForTheExactContentType) {
  const std::string xml = "<Error><Code>InternalError</Code></Error>";
  Client client;
  morv::Response blank = Answer(500, xml, {{"content-type", "text/xml; charset=utf-8"}});
  auto got = client.doRequest_opResponse(blank, WithBodyType("json"));
  ASSERT_FALSE(got.ok());
  // Read as JSON, which it is not: the record of its status, nothing read from it.
  const auto* undecoded = dynamic_cast<const ServerError*>(got.error().get());
  ASSERT_NE(undecoded, nullptr) << base::Msg(got.error());
  EXPECT_EQ(undecoded->GetCode(), std::optional<std::string>("<nil>"));
  EXPECT_EQ(Compact(undecoded->GetData()), "{}");

  morv::Response exact = Answer(500, xml, {{"content-type", "text/xml;charset=utf-8"}});
  // undecoded points into the error that got holds, so it is read before this assignment and not
  // after it.
  got = client.doRequest_opResponse(exact, WithBodyType("json"));
  const auto* rec = dynamic_cast<const ErrorRecord*>(got.error().get());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->GetCode(), std::optional<std::string>("InternalError"));
  // The root element is dropped: the data holds the children of Error directly, not an object with
  // the single member "Error".
  EXPECT_EQ(Compact(rec->GetData()), R"({"Code":"InternalError"})");
}

// When the body gives no JSON object, the record is filled from the status line and the headers.
// The message is the status text without its leading number: "404 Not Found" gives "Not Found",
// "404" alone gives "<nil>", and "Gone Away" is kept whole. The request id comes from the
// x-zmx-request-id header.
TEST(ClientAnswer, UndecodableErrorBodyIsTheRecordOfItsStatus) {
  struct Case {
    const char* name;
    int status;
    std::string status_text;  // "" = none
    std::string body;
    std::string request_id;  // header; "" = none
    std::string kind;
    std::string message;
  };
  // Two rows start with valid JSON and still count as undecodable, as they hold no object: "404
  // page not found" begins with a number and ["busy"] is a list.
  const Case cases[] = {
      {"text 404", 404, "404 Not Found", "oops: no such page", "req-text", "ClientError",
       "code: 404, Not Found request id: req-text"},
      {"the runtime's status without a reason", 404, "404", "oops", "", "ClientError",
       "code: 404, <nil> request id: <nil>"},
      {"a reason alone", 404, "Gone Away", "oops", "", "ClientError", "code: 404, Gone Away request id: <nil>"},
      {"html 502", 502, "502 Bad Gateway", "<html><body>Bad Gateway</body></html>", "", "ServerError",
       "code: 502, Bad Gateway request id: <nil>"},
      {"text 401", 401, "401 Unauthorized", "denied", "req-401", "ClientError",
       "code: 401, Unauthorized request id: req-401"},
      {"no status text", 500, "", "{broken", "", "ServerError", "code: 500, <nil> request id: <nil>"},
      {"a number first", 404, "404 Not Found", "404 page not found", "req-num", "ClientError",
       "code: 404, Not Found request id: req-num"},
      {"a JSON list", 503, "503 Service Unavailable", R"(["busy"])", "", "ServerError",
       "code: 503, Service Unavailable request id: <nil>"},
      // A code in the body must not be read out of text that does not decode.
      {"looks like throttling", 429, "429 Too Many Requests", "Throttling, Code: Throttling", "", "ClientError",
       "code: 429, Too Many Requests request id: <nil>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    morv::TextMap headers{{"content-type", "text/html"}};
    if (!c.request_id.empty()) headers["x-zmx-request-id"] = c.request_id;
    morv::Response r = Answer(c.status, c.body, headers);
    // Without a text the field keeps its default, which is the case that "no status text" checks.
    if (!c.status_text.empty()) r.StatusMessage = c.status_text;
    base::Error err = ErrorOf(r);
    const auto* rec = dynamic_cast<const ErrorRecord*>(err.get());
    ASSERT_NE(rec, nullptr) << base::Msg(err);
    EXPECT_EQ(rec->Kind(), c.kind);
    EXPECT_EQ(rec->Error(), c.message);
    EXPECT_EQ(rec->GetStatusCode(), std::optional<int>(c.status));
    EXPECT_EQ(rec->GetRequestId(), std::optional<std::string>(c.request_id.empty() ? "<nil>" : c.request_id));
    EXPECT_EQ(Compact(rec->GetData()), "{}") << "nothing of the body";
    // Through the conversion the commands see, the body stays out as well.
    const std::string shown = base::Msg(morv::KilnSDKError(err));
    // The search is for the entire body, so a new row needs a body that is not empty and does not
    // occur in its own status text. "404 page not found" qualifies, because the message says "404,
    // Not Found".
    EXPECT_EQ(shown.find(c.body), std::string::npos) << shown;
  }
}

TEST(ClientAnswer, FailedReadOfAnErrorBodyIsTheCallsError) {
  // Fails on the first read but closes without error, so an error that comes out can only stem
  // from the reading.
  struct Cut : io::ReadCloser {
    base::Result<size_t> Read(char*, size_t) override { return base::New("connection reset by peer"); }
    base::Error Close() override { return nullptr; }
  };
  // Both ways of decoding an error body are tried, as each has to pass on the failed read.
  for (const char* content_type : {"application/json", "text/xml;charset=utf-8"}) {
    SCOPED_TRACE(content_type);
    morv::Response r = Answer(502, "", {{"content-type", content_type}});
    // Takes the place of the string reader that Answer put in.
    r.Body = std::make_shared<Cut>();
    base::Error err = ErrorOf(r);
    ASSERT_TRUE(err);
    // A body that cannot be read is treated differently from one that cannot be decoded: the
    // caller gets the read error itself, with its text unchanged, and no record of the status 502.
    EXPECT_EQ(dynamic_cast<const ErrorRecord*>(err.get()), nullptr);
    EXPECT_EQ(base::Msg(err), "connection reset by peer");
  }
}

TEST(ClientAnswer, AccessDeniedDetailForClientErrorsOnly) {
  Client client;
  // The detail is under the lower-case key here, so the first half of the test also covers that
  // spelling.
  const std::string body = R"({"Code":"Forbidden.RAM","Message":"no","accessDeniedDetail":{"PolicyType":"x"}})";
  morv::Response denied = Answer(403, body);
  auto got = client.doRequest_opResponse(denied, WithBodyType("json"));
  const auto* rec = dynamic_cast<const ClientError*>(got.error().get());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(Compact(rec->GetAccessDeniedDetail()), R"({"PolicyType":"x"})");

  morv::Response server = Answer(503, body);
  got = client.doRequest_opResponse(server, WithBodyType("json"));
  const auto* srv = dynamic_cast<const ServerError*>(got.error().get());
  ASSERT_NE(srv, nullptr);
  // The same body at 503 yields null: a ServerError does not pass the detail on even though the
  // answer contains it.
  EXPECT_TRUE(srv->GetAccessDeniedDetail().is_null());

  // A null under the capitalised key gives a null result.
  EXPECT_TRUE(client.GetAccessDeniedDetail(json::Object({{"AccessDeniedDetail", nullptr}})).is_null());
  // With both spellings present the capitalised one wins, and the text "x" under the other is
  // ignored.
  EXPECT_EQ(Compact(client.GetAccessDeniedDetail(
                json::Object({{"AccessDeniedDetail", json::Object({{"A", 1}})}, {"accessDeniedDetail", "x"}}))),
            R"({"A":1})");
}

// Statuses 101, 204 and 600 give results just as 200 does, so success here is wider than the 2xx
// range.
TEST(ClientAnswer, SuccessBodiesByBodyType) {
  struct Case {
    const char* body_type;
    int status;
    std::string body;
    std::string want_body;       // compact JSON of map["body"]
    // Stays empty when a json body was a single object or had no content, and for the rows of
    // other body types. Otherwise it says in words what was really received.
    std::string not_one_object;  // what the map cannot show
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the first row passes only if
  // integers are not read as floating point. An empty body gives {} with no remark, while the text
  // null stays null and is remarked on. The same list is remarked on for "json" but not for
  // "array", where it is expected. For "byte" the content is written in base64: "hi" becomes
  // "aGk=".
  const Case cases[] = {
      {"json", 200, R"({"b":1,"a":{"n":9007199254740993}})", R"({"a":{"n":9007199254740993},"b":1})", ""},
      {"json", 200, "", "{}", ""},
      {"json", 200, " {}\r\n\t ", "{}", ""},
      {"json", 200, "null", "null", "null"},
      {"json", 200, " null\n", "null", "null"},
      {"json", 200, R"([{"InstanceId":"i-1"},{"InstanceId":"i-2"}])", R"([{"InstanceId":"i-1"},{"InstanceId":"i-2"}])",
       "an array"},
      // A scalar reads as an empty map, and the text after a first value is
      // dropped: only the shape tells them from "{}".
      {"json", 200, "42", "{}", "a number"},
      {"json", 200, R"("x")", "{}", "a string"},
      {"json", 200, "true", "{}", "a bool"},
      {"json", 200, R"({"a":1} x)", R"({"a":1})", "an object followed by other text"},
      {"json", 200, "{} {}", "{}", "an object followed by other text"},
      {"json", 200, "[1] x", "[1]", "an array followed by other text"},
      {"array", 200, "[1,2]", "[1,2]", ""},
      {"string", 200, R"({"a":1})", R"("{\"a\":1}")", ""},
      {"other", 204, "plain", R"("plain")", ""},
      {"byte", 200, "hi", R"("aGk=")", ""},
      {"json", 600, R"({"a":1})", R"({"a":1})", ""},
      {"json", 101, "", "{}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body_type) + " " + c.body);
    morv::Response r = Answer(c.status, c.body, {{"x-zmx-request-id", "R9"}});
    Client client;
    auto got = client.doRequest_opResponse(r, WithBodyType(c.body_type));
    ASSERT_TRUE(got.ok()) << base::Msg(got.error());
    const json::Value& m = got->map;
    EXPECT_EQ(Compact(*m.find("body")), c.want_body);
    EXPECT_EQ(got->not_one_object, c.not_one_object);
    EXPECT_EQ(m.find("statusCode")->as_int64(), c.status);
    // The whole headers object is compared, so a header added along the way would fail as well.
    EXPECT_EQ(Compact(*m.find("headers")), R"({"x-zmx-request-id":"R9"})");
    // The content has gone into the map in all these cases, so there is no stream left for the
    // caller to read or close.
    EXPECT_EQ(got->stream, nullptr);
  }
}

// For a binary body the map has a null under "body" and the content is left to the caller through
// the stream. Reading the complete text afterwards shows that nothing was consumed or closed
// before the result was returned.
TEST(ClientAnswer, BinaryKeepsTheStreamOpen) {
  morv::Response r = Answer(200, "raw bytes");
  Client client;
  auto got = client.doRequest_opResponse(r, WithBodyType("binary"));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->map.find("body")->is_null());
  ASSERT_NE(got->stream, nullptr);
  auto all = io::ReadAll(*got->stream);
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, "raw bytes");
}

// A redirect is not followed but reported as a ClientError, with the target from the location
// header in its message so that the caller can see where the answer pointed.
TEST(ClientAnswer, RedirectIsAnErrorWithItsLocation) {
  morv::Response r = Answer(302, "", {{"location", "https://example.invalid/moved"}});
  Client client;
  auto got = client.doRequest_opResponse(r, WithBodyType("json"));
  ASSERT_FALSE(got.ok());
  const auto* rec = dynamic_cast<const ClientError*>(got.error().get());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->Error(), "code: 302, redirect to https://example.invalid/moved not followed request id: <nil>");
  EXPECT_EQ(rec->GetStatusCode(), std::optional<int>(302));
  // The code is truly unset here, unlike in records made from an error body, where an absent code
  // is the text "<nil>".
  EXPECT_FALSE(rec->GetCode().has_value());
}

TEST(ClientErrorRecords, DefaultTextAndConversion) {
  morvane::client::ErrorFields f;
  f.Code = "C";
  // Without a message the text is put together from the kind, the name and the code, and fields
  // that are not set leave their line blank. This has to be checked before Message is filled in
  // below.
  EXPECT_EQ(ThrottlingError(f).Error(), "ThrottlingError:\n   Name: \n   Code: C\n");
  EXPECT_EQ(ServerError().Error(), "ServerError:\n   Name: \n   Code: \n");

  f.StatusCode = 404;
  f.Message = "code: 404, not found request id: R1";
  f.Data = json::Object({{"Code", "C"}, {"RequestId", "R1"}});
  // The conversion takes the client's own record and returns the general SDK error, in which code
  // and status must arrive unchanged; the status is widened to 64 bits on the way.
  base::Error converted = morv::KilnSDKError(std::make_shared<ClientError>(f));
  const auto* sdk = dynamic_cast<const kiln::SDKError*>(converted.get());
  ASSERT_NE(sdk, nullptr) << base::Msg(converted);
  EXPECT_EQ(sdk->Code, std::optional<std::string>("C"));
  EXPECT_EQ(sdk->StatusCode, std::optional<int64_t>(404));
  EXPECT_NE(sdk->Error().find("R1"), std::string::npos);
}

}  // namespace
