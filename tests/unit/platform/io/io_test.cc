#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/io/io.h"
#include "platform/io/istream.h"

namespace {

// A stream that hands out at most `chunk` bytes a call, as a socket does, and
// fails with `err` once `fail_at` bytes are out (never when fail_at < 0).
class ScriptedReader : public io::Reader {
 public:
  ScriptedReader(std::string data, size_t chunk, long fail_at, base::Error err)
      : data_(std::move(data)), chunk_(chunk), fail_at_(fail_at), err_(std::move(err)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    ++calls;
    if (fail_at_ >= 0 && pos_ >= static_cast<size_t>(fail_at_)) return err_;
    size_t k = std::min({n, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  int calls = 0;

 private:
  std::string data_;
  size_t chunk_;
  long fail_at_;
  base::Error err_;
  size_t pos_ = 0;
};

std::string Bytes(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(IoReadAll, WholeStreamsLimitsAndErrors) {
  base::Error cut = base::New("connection reset");
  // Larger than any one read of ReadAll, so the result is put together from several.
  const size_t big = 40000;
  struct Case {
    const char* name;
    size_t size, chunk;
    size_t limit;
    long fail_at;
    std::string want_err;  // "" for success
    size_t expected = 0;   // the size the stream announced
  } cases[] = {
      {"empty stream", 0, 10, 0, -1, ""},
      {"one byte a read", 5, 1, 0, -1, ""},
      {"larger than one read", big, 1 << 20, 0, -1, ""},
      {"many short reads", big, 777, 0, -1, ""},
      {"exactly at the limit", big, 1 << 20, big, -1, ""},
      {"one byte over the limit", big, 1 << 20, big - 1, -1, "the body is larger than 39999 bytes"},
      {"over the limit across short reads", 10, 3, 9, -1, "the body is larger than 9 bytes"},
      {"a limit of 0 is no limit", big, 4096, 0, -1, ""},
      {"the stream's error before any byte", 10, 4, 0, 0, "connection reset"},
      {"the stream's error midway", 10, 4, 0, 8, "connection reset"},
      {"the limit is not reached before the error", 10, 4, 100, 4, "connection reset"},
      // An announced size is only room set aside: the bytes and the limit decide.
      {"announced more than sent", 10, 4, 100, -1, "", 1000},
      {"announced less than sent", big, 777, big, -1, "", 10},
      {"announced past the limit", big, 1 << 20, big - 1, -1, "the body is larger than 39999 bytes", size_t{1} << 40},
  };
  for (const auto& c : cases) {
    ScriptedReader r(Bytes(c.size), c.chunk, c.fail_at, cut);
    auto got = io::ReadAll(r, c.limit, c.expected);
    if (c.want_err.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << base::Msg(got.error());
      EXPECT_EQ(*got, Bytes(c.size)) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(base::Msg(got.error()), c.want_err) << c.name;
      // Callers tell the limit from a failed read by its type.
      EXPECT_EQ(base::As<io::TooLargeError>(got.error()) != nullptr, c.fail_at < 0) << c.name;
    }
  }
}

TEST(IoReadAll, KeepsTheStreamsOwnError) {
  base::Error cut = base::New("connection reset");
  ScriptedReader r("abcdef", 2, 4, cut);
  auto got = io::ReadAll(r);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), cut));
  EXPECT_EQ(r.calls, 3) << "no read after the failing one";
}

// A standard stream read to its end once, however its last read ended, and
// one gone bad is an error rather than an end.
TEST(IoIstreamReader, ReadsToTheEndOnceAndReportsABadStream) {
  std::istringstream in(Bytes(40000));
  io::IstreamReader reader(in);
  auto got = io::ReadAll(reader);
  ASSERT_TRUE(got.ok()) << base::Msg(got.error());
  EXPECT_EQ(*got, Bytes(40000));
  char buf[8];
  auto again = reader.Read(buf, sizeof buf);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 0u) << "an ended stream gives nothing more";

  std::istringstream big(Bytes(100));
  io::IstreamReader capped(big);
  auto over = io::ReadAll(capped, 99);
  ASSERT_FALSE(over.ok());
  EXPECT_NE(base::As<io::TooLargeError>(over.error()), nullptr);

  std::istringstream bad("abc");
  bad.setstate(std::ios::badbit);
  io::IstreamReader broken(bad);
  auto failed = io::ReadAll(broken);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(base::Msg(failed.error()), "the stream could not be read");
}

TEST(IoStringReader, ReadsInPiecesThenEnds) {
  io::StringReader r("hello, world");
  char buf[8];
  struct Step {
    size_t n;
    std::string want;
    size_t remaining;
  } steps[] = {
      {5, "hello", 7},   {0, "", 7},  // asking for nothing takes nothing
      {8, ", world", 0}, {8, "", 0},  // the end, and again
      {8, "", 0},
  };
  for (const auto& s : steps) {
    auto n = r.Read(buf, s.n);
    ASSERT_TRUE(n.ok()) << s.want;
    EXPECT_EQ(std::string(buf, *n), s.want);
    EXPECT_EQ(r.Remaining(), s.remaining) << s.want;
  }
}

TEST(IoStringReader, ReadingAfterCloseFails) {
  io::StringReader r("data");
  char buf[4];
  EXPECT_FALSE(r.Close());
  EXPECT_FALSE(r.Close()) << "closing twice is harmless";
  auto n = r.Read(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(base::Msg(n.error()), "read from a closed stream");

  io::StringReader whole("data");
  ASSERT_FALSE(whole.Close());
  EXPECT_FALSE(io::ReadAll(whole).ok()) << "a closed stream is not an empty one";
}

TEST(IoStringReader, BinaryBytesPassUnchanged) {
  std::string data("\0\xff\r\n\0", 5);
  io::StringReader r(data);
  auto got = io::ReadAll(r);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, data);
}

}  // namespace
