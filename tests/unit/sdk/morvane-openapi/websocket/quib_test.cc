/*
 * Checks the QUIB message format in both directions and the JSON form of the message types. A
 * frame is a block of header lines, an empty line, then the payload, which a text frame carries as
 * JSON and a binary frame as raw bytes. Messages made by NewQuibMessage go through the two
 * builders, received frames are imitated by Frame and go through the parsers, and a round trip
 * joins both halves. Errors are compared by their text, so a reworded message in the library fails
 * these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <tuple>

#include "platform/json/json.h"
#include "sdk/morvane-openapi/websocket/quib.h"

namespace morvane::websocket {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid JSON.
json::Value J(const char* text) { return *json::Parse(text); }

morv::WebSocketMessage Frame(std::string payload, bool binary = false) {
  morv::WebSocketMessage m;
  m.Type = binary ? morv::WebSocketMessageType::kBinary : morv::WebSocketMessageType::kText;
  m.Payload = std::move(payload);
  return m;
}

TEST(QuibBuild, NewMessageTextFrame) {
  QuibMessage m = NewQuibMessage(J(R"({"a":1})"));
  auto text = BuildQuibMessageText(&m);
  ASSERT_TRUE(text.ok()) << base::Msg(text.error());
  // regex_match has to cover the whole frame, so this also fixes the header order and shows that
  // nothing follows the payload. With no options given, the type and a 32-digit hex id are filled
  // in by default.
  EXPECT_TRUE(std::regex_match(*text, std::regex("type:UpstreamTextEvent\ntimestamp:[0-9]{13}\nid:[0-9a-f]{32}\n\n"
                                                 "\\{\"a\":1\\}")))
      << *text;
}

TEST(QuibBuild, Frames) {
  struct Case {
    const char* name;
    QuibMessage msg;
    std::string want_text;    // after the timestamp line; "" when the text frame fails
    std::string want_binary;  // likewise, or the error
  };
  // Sets the id explicitly, because a generated one could not be compared with a fixed string.
  auto msg = [](PayloadValue p, std::string type, std::string id) {
    return NewQuibMessage(std::move(p), {WithType(std::move(type)), WithID(std::move(id))});
  };
  // A text frame writes bytes as a base64 JSON string, so raw becomes "cmF3", and writes {} for a
  // missing payload, where a binary frame writes nothing. An empty id drops its line, which leaves
  // just the line feed that ends the header block.
  const std::vector<Case> cases = {
      {"ack line only in text frames", msg(Bytes{"raw"}, "AckRequiredTextEvent", "x1"),
       "id:x1\nack:required\n\n\"cmF3\"", "id:x1\n\nraw"},
      {"no payload", msg(std::nullopt, "E", "x2"), "id:x2\n\n{}", "id:x2\n\n"},
      {"empty id and type", msg(std::nullopt, "", ""), "\n{}", "\n"},
      {"text payload is a JSON string, html escaped", msg(J(R"("a<b\"")"), "E", ""), "\n\"a\\u003cb\\\"\"",
       "payload for binary QUIB message must be []byte, got string"},
      {"map payload in binary", msg(J("{}"), "E", ""), "\n{}",
       "payload for binary QUIB message must be []byte, got map[string]interface {}"},
      {"header line", msg(std::nullopt, "E", "").WithHeader("k", "v:w"), "k:v:w\n\n{}", "k:v:w\n\n"},
  };
  auto after_timestamp = [](const std::string& frame) {
    // The timestamp changes from run to run, so it is cut away with all that precedes it: type:E,
    // timestamp:1, id:x2 leaves the text from id:x2 on.
    size_t ts = frame.find("timestamp:");
    return frame.substr(frame.find('\n', ts) + 1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = BuildQuibMessageText(&c.msg);
    ASSERT_TRUE(text.ok()) << base::Msg(text.error());
    // The type line is written even when the type is empty, unlike the id line.
    EXPECT_TRUE(text->starts_with("type:" + c.msg.Type + "\ntimestamp:")) << *text;
    EXPECT_EQ(after_timestamp(*text), c.want_text);
    auto bin = BuildQuibMessageBinary(&c.msg);
    // A case that expects an error still fails when the build succeeds, since the frame then
    // differs from the error text.
    if (bin.ok()) {
      EXPECT_EQ(after_timestamp(*bin), c.want_binary);
    } else {
      EXPECT_EQ(base::Msg(bin.error()), c.want_binary);
    }
  }
}

TEST(QuibBuild, Refusals) {
  EXPECT_EQ(base::Msg(BuildQuibMessageText(nullptr).error()), "message cannot be nil");
  EXPECT_EQ(base::Msg(BuildQuibMessageBinary(nullptr).error()), "message cannot be nil");
  // (name, value, the fault named); a value is never shown, it may be a secret.
  const std::tuple<std::string, std::string, std::string> bad[] = {
      {"a\nb", "v", "QUIB header name \"a\\nb\" holds a line feed"},
      {"a", "v\nid:forged", "the value of QUIB header \"a\" holds a line feed"},
      {"a:b", "v", "QUIB header name \"a:b\" holds a colon"},
      {"a:\nb", "v", "QUIB header name \"a:\\nb\" holds a line feed"},
      {"", "v", "QUIB header name is empty"},
  };
  // A line feed in a value would start a header line of its own. The name with both a colon and a
  // line feed must be reported for the line feed, so that check comes first.
  for (const auto& [name, value, want] : bad) {
    QuibMessage m = NewQuibMessage(std::nullopt);
    m.WithHeader("ok", "1").WithHeader(name, value);  // stays chainable
    // WithHeader accepts the bad pair without complaint; the refusal comes from the builders, and
    // both must give the same one.
    for (auto r : {BuildQuibMessageText(&m), BuildQuibMessageBinary(&m)}) {
      ASSERT_FALSE(r.ok()) << name;
      EXPECT_EQ(base::Msg(r.error()), want);
    }
  }
  // JSON has no form for NaN, so encoding the payload fails.
  QuibMessage nan = NewQuibMessage(json::Value(std::nan("")));
  auto r = BuildQuibMessageText(&nan);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(base::Msg(r.error()).starts_with("failed to marshal QUIB payload: ")) << base::Msg(r.error());
}

TEST(QuibParse, Frames) {
  // Nothing after the separator means an absent payload, not empty bytes.
  auto m = ParseQuibMessage(Frame("type:RECONNECT\n\n"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Type, "RECONNECT");
  EXPECT_EQ(m->ID, "");
  EXPECT_TRUE(m->Headers.empty());
  EXPECT_FALSE(m->Payload.has_value());
  EXPECT_EQ(m->Format, "text");

  // Values are trimmed, so " 7 \r" gives 7. Names are case-sensitive: Type lands among the headers
  // and leaves the message type empty. Lines with no name or no colon are dropped, and the later
  // ack-id replaces the earlier one.
  m =
      ParseQuibMessage(Frame("id: 7 \r\nack-id:abc\nType:x\n:value\nnocolon\ntimestamp:1\nack:required\n"
                             "ack-id:def\n\n{\"n\":1.0}",
                             true));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->ID, "7");
  EXPECT_EQ(m->Type, "");
  const std::map<std::string, std::string> want = {
      {"ack-id", "def"}, {"Type", "x"}, {"timestamp", "1"}, {"ack", "required"}};
  EXPECT_EQ(m->Headers, want);
  ASSERT_TRUE(m->Payload && std::holds_alternative<json::Value>(*m->Payload));
  EXPECT_EQ(std::get<json::Value>(*m->Payload).find("n")->as_double(), 1.0);
  EXPECT_EQ(m->Format, "binary");

  // A payload that is not JSON is kept as bytes instead of failing the parse.
  m = ParseQuibMessage(Frame("type:E\n\nhello"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->Payload, PayloadValue(Bytes{"hello"}));

  // With CRLF line ends the two line feeds are not adjacent, so the separator is not found,
  // although a single trailing \r in a value is trimmed.
  for (const char* bad : {"type:E\nno blank line", "x", "", "type:E\r\n\r\n{}"}) {
    auto r = ParseQuibMessage(Frame(bad));
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(base::Msg(r.error()), "failed to parse QUIB message: no \n\n separator found");
  }
}

TEST(QuibParse, RoundTripKeepsTheFields) {
  // The big number is 2^53 + 1, which a double cannot hold, so it returns as 2^53.
  QuibMessage m = NewQuibMessage(J(R"({"big":9007199254740993,"s":"x"})"), {WithType("E"), WithID("id-1")});
  m.WithHeader("k", "v");
  auto text = BuildQuibMessageText(&m);
  ASSERT_TRUE(text.ok());
  auto back = ParseQuibMessage(Frame(*text));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Type, "E");
  EXPECT_EQ(back->ID, "id-1");
  EXPECT_EQ(back->Headers.at("k"), "v");
  // Numbers come back as 64-bit floats.
  EXPECT_EQ(json::Write(std::get<json::Value>(*back->Payload)), R"({"big":9007199254740992,"s":"x"})");
}

TEST(GeneralParse, ByFrameKind) {
  GeneralMessage g = ParseGeneralMessage(Frame("[1,2]"));
  ASSERT_TRUE(g.Body && std::holds_alternative<json::Value>(*g.Body));
  EXPECT_TRUE(std::get<json::Value>(*g.Body).is_array());
  EXPECT_EQ(g.Format, "text");
  g = ParseGeneralMessage(Frame("hello"));
  EXPECT_EQ(g.Body, PayloadValue(Bytes{"hello"}));
  EXPECT_EQ(g.Format, "text");
  // The same text in a binary frame stays bytes, whereas ParseQuibMessage reads JSON from binary
  // frames too.
  g = ParseGeneralMessage(Frame("[1,2]", true));
  EXPECT_EQ(g.Body, PayloadValue(Bytes{"[1,2]"}));
  EXPECT_EQ(g.Format, "binary");
}

TEST(QuibJson, KeyOrder) {
  struct Case {
    const char* name;
    QuibMessage msg;
    const char* want;
  };
  QuibMessage bare;
  bare.Type = "E";
  QuibMessage full = bare;
  full.ID = "1";
  full.WithHeader("z", "<").WithHeader("a", "&").WithFormat("text").Payload = J(R"({"y":1,"b":2})");
  const Case cases[] = {
      {"only type and id", bare, R"({"type":"E","id":""})"},
      {"all, inner maps sorted", full,
       R"({"type":"E","id":"1","headers":{"a":"\u0026","z":"\u003c"},"payload":{"b":2,"y":1},"format":"text"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(*c.msg.ToJSON(), c.want) << c.name;
  GeneralMessage g;
  g.Body = J(R"({"body":"hi"})");
  EXPECT_EQ(*g.ToJSON(), R"({"body":{"body":"hi"}})");
  EXPECT_EQ(*GeneralMessage{}.ToJSON(), "{}");
}

TEST(QuibIds, FreshHexIds) {
  const std::string a = generateMessageId(), b = generateMessageId();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
  EXPECT_NE(a, b);
  // An id given as empty must win over the generated one.
  EXPECT_EQ(NewQuibMessage(std::nullopt, {WithID("")}).ID, "");
}

}  // namespace
}  // namespace morvane::websocket
