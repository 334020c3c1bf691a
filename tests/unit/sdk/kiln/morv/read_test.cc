/*
 * Checks that response bodies are read whole, decoded as text or JSON, and closed only once
 * reading has succeeded. FakeBody supplies the bytes and then either ends or fails, and its closed
 * flag shows afterwards what the reader did with it. Each body is used for a single read, because
 * its position does not go back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/json/json.h"
#include "sdk/kiln/morv/read.h"

namespace {

// A stream that hands out its bytes, then fails or ends, and records closing.
class FakeBody : public io::ReadCloser {
 public:
  FakeBody(std::string data, bool fail) : data_(std::move(data)), fail_(fail) {}
  // With "ab" and a buffer of one byte, the calls give 1, 1 and then 0 or the error, so a failing
  // body has already delivered part of its data.
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (pos_ < data_.size()) {
      size_t k = std::min(n, data_.size() - pos_);
      data_.copy(buf, k, pos_);
      pos_ += k;
      return k;
    }
    if (fail_) return base::New("connection reset");
    return size_t{0};
  }
  base::Error Close() override {
    closed = true;
    return nullptr;
  }
  bool closed = false;

 private:
  std::string data_;
  size_t pos_ = 0;
  bool fail_;
};

// A plain reader that cannot be closed.
class PlainReader : public io::Reader {
 public:
  explicit PlainReader(std::string s) : inner_(std::move(s)) {}
  base::Result<size_t> Read(char* buf, size_t n) override { return inner_.Read(buf, n); }

 private:
  io::StringReader inner_;
};

TEST(MorvReadAsBytes, ClosesOnlyAfterAWholeRead) {
  // The length is given: a literal alone would end at the NUL.
  const std::string bytes("ab\0c", 4);
  FakeBody ok(bytes, false);
  auto got = morv::ReadAsBytes(ok);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, bytes);
  EXPECT_TRUE(ok.closed);

  FakeBody bad("ab", true);
  auto err = morv::ReadAsBytes(bad);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(base::Msg(err.error()), "connection reset");
  EXPECT_FALSE(bad.closed);

  // The missing Close must not get in the way of a normal read.
  PlainReader plain("xyz");
  auto p = morv::ReadAsBytes(plain);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, "xyz");
}

TEST(MorvReadAsString, ReadErrorGivesEmptyText) {
  FakeBody ok("héllo", false);
  auto got = morv::ReadAsString(ok);
  EXPECT_EQ(got.text, "héllo");
  EXPECT_EQ(got.error, nullptr);
  EXPECT_TRUE(ok.closed);

  FakeBody bad("partial", true);
  auto err = morv::ReadAsString(bad);
  // The bytes that arrived before the failure are discarded, so a caller cannot mistake them for a
  // whole body.
  EXPECT_EQ(err.text, "");
  EXPECT_EQ(base::Msg(err.error), "connection reset");
  EXPECT_FALSE(bad.closed);
}

TEST(MorvReadAsBytes, BodyAboveTheCapIsRefused) {
  // One byte above the limit is the smallest body that must be refused; it is left open, as after
  // a failed read.
  FakeBody big(std::string(morv::kMaxBodyBytes + 1, 'x'), false);
  auto got = morv::ReadAsBytes(big);
  EXPECT_FALSE(got.ok());
  EXPECT_FALSE(big.closed);
}

TEST(MorvReadAsJSON, Bodies) {
  struct Case {
    std::string body;
    std::string want;  // compact JSON of the value
    bool error;
    // Closing depends on the read, not on the parse: malformed JSON still closes the body. An
    // empty body is the exception, giving null without an error and staying open, while one of
    // spaces alone is an error. Text after the first complete value is ignored.
    bool closed;
  } cases[] = {
      {"", "null", false, false},
      {"12.50", "12.50", false, true},
      {"1e400", "1e400", false, true},
      {R"({"a":{"b":[1,2.0,"x"]},"n":null})", R"({"a":{"b":[1,2.0,"x"]},"n":null})", false, true},
      {R"({"a":1} trailing garbage)", R"({"a":1})", false, true},
      {"[1][2]", "[1]", false, true},
      {" \n\"x\"", "\"x\"", false, true},
      {"null", "null", false, true},
      {"{\"a\":", "null", true, true},
      {"   ", "null", true, true},
      {"nope", "null", true, true},
  };
  for (const auto& c : cases) {
    FakeBody body(c.body, false);
    auto got = morv::ReadAsJSON(body);
    EXPECT_EQ(json::Write(got.value), c.want) << c.body;
    EXPECT_EQ(got.error != nullptr, c.error) << c.body << ": " << base::Msg(got.error);
    EXPECT_EQ(body.closed, c.closed) << c.body;
  }
}

TEST(MorvReadAsJSON, NumbersKeepTheirLiteral) {
  FakeBody body("12.50", false);
  auto got = morv::ReadAsJSON(body);
  ASSERT_TRUE(got.value.is_number());
  EXPECT_EQ(got.value.text(), "12.50");
  // A literal with a fraction does not count as an integer.
  EXPECT_FALSE(got.value.is_integer());
}

TEST(MorvReadAsJSON, ReadErrorLeavesTheStreamOpen) {
  // The bytes form a complete JSON object, so the null value can come only from the read error.
  FakeBody bad("{\"a\":1}", true);
  auto got = morv::ReadAsJSON(bad);
  EXPECT_TRUE(got.value.is_null());
  EXPECT_EQ(base::Msg(got.error), "connection reset");
  EXPECT_FALSE(bad.closed);
}

}  // namespace
