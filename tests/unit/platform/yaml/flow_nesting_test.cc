#include "platform/yaml/flow_nesting.h"

#include <gtest/gtest.h>
#include <libfyaml.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/yaml/read.h"
#include "tests/support/child.h"
#include "tests/unit/platform/yaml/parser_events.h"

namespace {

const std::string kDeep(600, '[');
const std::string kParserLimit = "nesting too deep: the YAML reader takes at most 499 levels";

std::string ReadError(const std::string& src, const yaml::ReadOptions& options = {}) {
  auto r = yaml::Read(src, options);
  return r.ok() ? "" : base::Msg(r.error());
}

// Brackets that are text: none of them nests, so however many there are
// the document reads.
TEST(YamlFlowNesting, BracketsThatAreTextAreNoNesting) {
  const std::vector<std::string> cases = {
      "a: \"" + kDeep + "\"\n",
      "a: '" + kDeep + "'\n",
      "a: 'it''s " + kDeep + "'\n",
      "a: \"\\\"" + kDeep + "\"\n",
      "a: \"one\n  " + kDeep + "\"\n",
      "# " + kDeep + "\na: 1\n",
      "a: 1 # " + kDeep + "\n",
      "a: [1, # " + kDeep + "\n  2]\n",
      "a: |\n  " + kDeep + "\n  " + kDeep + "\nb: 1\n",
      "a: >-\n\n    " + kDeep + "\n",
      "- |2\n   " + kDeep + "\n- b\n",
      "- key: |\n    " + kDeep + "\n  other: 1\n",
      "--- |\n" + kDeep + "\n",
      "a:\n  |\n   " + kDeep + "\n",
      "a: text" + kDeep + "\n",
      "a: some text\n  " + kDeep + "\n",
      "- a\n  " + kDeep + "\n",
      "a:b" + kDeep + ": c\n",
      "a: [\"" + kDeep + "\", '" + kDeep + "', x" + std::string(3, '\'') + "]\n",
      "a: {\"k\": \"" + kDeep + "\"}\n",
  };
  for (const auto& src : cases) {
    EXPECT_EQ(yaml::ScanFlowNesting(src, 499).line, -1) << src;
    EXPECT_EQ(ReadError(src), "") << src;
  }
}

// Flow nesting past the limit, wherever the outer collection opens, is
// refused at the collection past it with the message of every other depth
// refusal, before the parser reads it.
TEST(YamlFlowNesting, NestingPastTheLimitIsRefusedWhereItGoesPast) {
  struct Case {
    std::string src;
    std::string where;
  };
  const std::string past(500, '[');
  const std::vector<Case> cases = {
      {past, "line 1, column 500"},
      {"a: " + past, "line 1, column 503"},
      {"- " + past, "line 1, column 502"},
      {"? " + past, "line 1, column 502"},
      {"--- " + past, "line 1, column 504"},
      {"a: &x !t " + past, "line 1, column 509"},
      {"\"k\": " + past, "line 1, column 505"},
      {"\"k\":" + past, "line 1, column 504"},
      {"a: {b: " + std::string(499, '['), "line 1, column 506"},
      {"a: [\"]\", '[''x', # ]\n  " + std::string(499, '['), "line 2, column 501"},
      {"a: |\n  text\nb: " + past, "line 3, column 503"},
      {"a: text\n\nb: " + past, "line 3, column 503"},
      {"a: 1\n---\n" + past, "line 3, column 500"},
      {"a:\n  - " + past, "line 2, column 504"},
      {std::string(499, '{') + "[", "line 1, column 500"},
      {std::string(250, '[') + "\n" + std::string(250, '['), "line 2, column 250"},
      // Past a block scalar's lines, by their indentation, not the parent's.
      {"a: |\n  text\n " + past, "line 3, column 501"},
      {"--- |\n  text\n" + past, "line 3, column 500"},
      // Where the syntax allows no node the parser still reads the brackets.
      {"*x " + past, "line 1, column 503"},
      {"[a] " + past, "line 1, column 504"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadError(c.src), "yaml: " + c.where + ": " + kParserLimit) << c.src.substr(0, 40);
  }
  // A lower limit of the caller's is applied the same way.
  EXPECT_EQ(ReadError("a: " + std::string(11, '['), {.max_depth = 10}),
            "yaml: line 1, column 14: nesting deeper than 10 levels");
}

// The parser would hold every bracket before the depth check could run,
// about 350 bytes each: a few MB of them must be refused in little memory.
// The peak of resident memory is what shows it: an address-space limit does
// not bound the sanitizer's allocator, which reserves its space at start.
long long StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::atoll(line.c_str() + std::string_view(field).size());
  }
  return -1;
}

TEST(YamlFlowNesting, DeepFlowIsRefusedInLittleMemory) {
  const std::vector<std::string> prefixes = {"", "a: ", "- ", "a: {b: "};
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    testsupport::BoundThisChild(60, size_t{2} << 30);
    std::vector<std::string> inputs;
    for (const auto& prefix : prefixes) inputs.push_back(prefix + std::string(size_t{2} << 20, '['));
    const long long before = StatusKib("VmRSS:");
    for (const auto& input : inputs) {
      auto r = yaml::Read(input);
      if (r.ok() || base::Msg(r.error()).find(kParserLimit) == std::string::npos) ::_exit(1);
    }
    ::_exit(StatusKib("VmHWM:") - before < 64 * 1024 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not refused as too deep; 2: refused, but after taking 64 MB or more";
}

// The depth the scan finds against the parser's own, over every valid case
// of the public YAML test suite: a bracket misread either way shows here.
// Only collections with brackets count: a single pair inside a flow
// sequence ("[a: b]") is a mapping without any.
int ParserFlowDepth(const std::string& text, bool* failed) {
  std::vector<bool> bracketed;
  int depth = 0, deepest = 0;
  *failed = !yamltest::ForEachParserEvent(text, [&](const fy_event& e) {
    if (e.type == FYET_SEQUENCE_START || e.type == FYET_MAPPING_START) {
      fy_token* start = e.type == FYET_SEQUENCE_START ? e.sequence_start.sequence_start : e.mapping_start.mapping_start;
      // A single pair's mapping has a start token too, with no text.
      size_t len = 0;
      const char* bracket = start == nullptr ? nullptr : fy_token_get_text(start, &len);
      bracketed.push_back(bracket != nullptr && len == 1 && (*bracket == '[' || *bracket == '{'));
      if (bracketed.back()) deepest = std::max(deepest, ++depth);
    } else if ((e.type == FYET_SEQUENCE_END || e.type == FYET_MAPPING_END) && !bracketed.empty()) {
      if (bracketed.back()) --depth;
      bracketed.pop_back();
    }
  });
  return deepest;
}

TEST(YamlFlowNesting, AgreesWithTheParserOnTheYamlSuite) {
  namespace fs = std::filesystem;
  const fs::path dir = VOK_YAML_SUITE_DIR;
  if (!fs::is_directory(dir)) GTEST_SKIP() << "the YAML test suite is not at " << dir;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path in = entry.path() / "in.yaml";
    if (!fs::exists(in) || fs::exists(entry.path() / "error")) continue;
    std::ifstream f(in, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(f), {});
    bool failed = false;
    const int want = ParserFlowDepth(text, &failed);
    if (failed) continue;
    ++checked;
    EXPECT_EQ(yaml::ScanFlowNesting(text, 499).depth, want) << entry.path().filename() << ":\n" << text;
  }
  EXPECT_GT(checked, 250);
}

}  // namespace
