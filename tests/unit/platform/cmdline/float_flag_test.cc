// Tests of platform/cmdline/flag.cc: the float64 flag kind, what it reads,
// refuses and shows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/cmdline/cmdline.h"

namespace cmdline {
namespace {

TEST(Float64Flag, ReadsRefusesAndShows) {
  const struct {
    const char* text;
    bool ok;
    double want;
    const char* shown;  // ValueText after the set
  } cases[] = {
      {"0.3", true, 0.3, "0.3"},     {"-1", true, -1, "-1"},           {"+2.5", true, 2.5, "2.5"},
      {"1e-7", true, 1e-7, "1e-07"}, {"1e300", true, 1e300, "1e+300"}, {"", false, 0, ""},
      {"abc", false, 0, ""},         {"1.5x", false, 0, ""},           {"++1", false, 0, ""},
      {"1e999", false, 0, ""},
  };
  for (const auto& c : cases) {
    FlagSet set;
    // Starts at neither 0 nor a value from the table, so a missing write of the default would be
    // noticed.
    double v = 7;
    Flag& f = set.Float64Var(&v, "rate", 0, "A rate.");
    EXPECT_EQ(v, 0) << "a bound variable starts at the default";
    base::Error err = f.Set(c.text);
    if (!c.ok) {
      // A refused text changes nothing: the default stands and the flag does not count as given.
      // "1e999" is refused for being beyond the range of a double, not read as infinity.
      EXPECT_NE(err, nullptr) << c.text;
      EXPECT_FALSE(f.Changed()) << c.text;
      EXPECT_EQ(v, 0) << c.text;
      continue;
    }
    // The message is built only if the assertion fails, so err is not dereferenced when it is
    // empty.
    ASSERT_EQ(err, nullptr) << c.text << ": " << err->Message();
    EXPECT_TRUE(f.Changed());
    EXPECT_EQ(v, c.want) << c.text;
    EXPECT_EQ(f.GetFloat64(), c.want);
    EXPECT_EQ(f.ValueText(), c.shown) << c.text;
  }
}

TEST(Float64Flag, OnACommandLine) {
  Command root("app", "A test app.");
  double rate = 0;
  bool ran = false;
  root.Flags().Float64Var(&rate, "rate", -1, "A rate.");
  root.Run = [&](Command&, const std::vector<std::string>&) -> base::Error {
    ran = true;
    return nullptr;
  };
  // Registering has already replaced the 0 in rate with the default, -1.
  EXPECT_EQ(root.Flags().Lookup("rate")->DefaultText(), "-1");
  ASSERT_EQ(root.Execute({"--rate=0.25"}), nullptr);
  EXPECT_TRUE(ran);
  // 0.25 is exact in binary, so plain equality is enough.
  EXPECT_EQ(rate, 0.25);
}

}  // namespace
}  // namespace cmdline
