#include "platform/text/base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/text/text.h"

namespace {

TEST(TextBase64, Encode) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0", 1), "AA=="},
      {"\xfb\xff\xbf", "+/+/"},  // the two symbols of the standard alphabet
      {"user:p\xc3\xa4ss", "dXNlcjpww6Rzcw=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::Base64Encode(c.in), c.out) << text::Quote(c.in);
    auto back = text::Base64Decode(c.out);
    ASSERT_TRUE(back.ok()) << c.out << ": " << base::Msg(back.error());
    EXPECT_EQ(*back, c.in) << c.out;
  }
}

TEST(TextBase64, RoundTripsEveryShortInput) {
  // Every one- and two-byte input, and three-byte ones across the byte range:
  // the cases where padding and the high bit of a byte matter.
  for (int a = 0; a < 256; ++a) {
    for (int b = -1; b < 256; ++b) {
      std::string in(1, static_cast<char>(a));
      if (b >= 0) in += static_cast<char>(b);
      const std::string enc = text::Base64Encode(in);
      ASSERT_EQ(enc.size(), 4u);
      auto back = text::Base64Decode(enc);
      ASSERT_TRUE(back.ok()) << enc;
      ASSERT_EQ(*back, in) << enc;
      in += static_cast<char>(255 - a);
      back = text::Base64Decode(text::Base64Encode(in));
      ASSERT_TRUE(back.ok()) << text::Quote(in);
      ASSERT_EQ(*back, in);
    }
  }
}

TEST(TextBase64, EncodesInPlaceFromTheEndOfTheOutput) {
  // Lengths across the 6-byte steps and their 3-byte and padded tails, the
  // input read into the end of the output's span or further along it.
  for (size_t n = 0; n <= 200; ++n) {
    std::string in;
    for (size_t i = 0; i < n; ++i) in += static_cast<char>((i * 131 + n * 7) & 0xFF);
    const std::string want = text::Base64Encode(in);
    ASSERT_EQ(want.size(), text::Base64Length(n));
    auto back = text::Base64Decode(want);
    ASSERT_TRUE(back.ok()) << n;
    ASSERT_EQ(*back, in) << n;
    for (size_t extra : {size_t{0}, size_t{1}, size_t{5}}) {
      std::string buf(want.size() + extra + 3, '#');
      char* at = buf.data() + want.size() + extra - n;
      std::copy(in.begin(), in.end(), at);
      text::Base64EncodeTo(buf.data(), at, n);
      EXPECT_EQ(buf.substr(0, want.size()), want) << n << "+" << extra;
      EXPECT_EQ(buf.substr(buf.size() - 3), "###") << n;
    }
  }
}

TEST(TextBase64, LongInputsRoundTripAtEveryTailLength) {
  // Long enough for the block steps, with every byte value at every offset
  // of a block and each of the tails the steps leave.
  std::string in;
  for (size_t i = 0; i < 3 * 256 * 12; ++i) in += static_cast<char>((i * 167 + i / 256) & 0xFF);
  for (size_t n = in.size() - 40; n <= in.size(); ++n) {
    const std::string_view part(in.data(), n);
    const std::string enc = text::Base64Encode(part);
    ASSERT_EQ(enc.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    auto back = text::Base64Decode(enc);
    ASSERT_TRUE(back.ok()) << n;
    ASSERT_EQ(*back, part) << n;
  }
}

TEST(TextBase64, DecodeSkipsLineBreaksOnly) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Zm9v\r\nYg==", "foob"},
      {"Zm9vYg==\n", "foob"},
      {"\nZ\ng\n=\n=\n", "f"},
      {"Zh==", "f"},  // bits left over in the padded group are not checked
  };
  for (const auto& c : cases) {
    auto got = text::Base64Decode(c.in);
    ASSERT_TRUE(got.ok()) << text::Quote(c.in) << ": " << base::Msg(got.error());
    EXPECT_EQ(*got, c.out) << text::Quote(c.in);
  }
}

TEST(TextBase64, DecodeRefuses) {
  const char* cases[] = {
      "Zg",         // padding missing
      "Zg=",        // padding cut short
      "Zm9vY",      // not a whole group
      "Zm9v Yg==",  // a blank is no line break
      "\tZm9v",     // nor a tab
      "Zm-v",       // the URL-safe alphabet is another one
      "Zm_v",
      "Zm=v",  // "=" inside a group
      "Z===",
      "====",
      "Zg==Zm9v",  // padding before the end
      "\xff\xff\xff\xff",
      "Zm9\x80",
  };
  for (const char* in : cases) {
    auto got = text::Base64Decode(in);
    ASSERT_FALSE(got.ok()) << text::Quote(in);
    EXPECT_TRUE(text::HasPrefix(base::Msg(got.error()), "illegal base64 data")) << base::Msg(got.error());
  }
}

}  // namespace
