// Tests of internal/jsonarg/read.cc (ReadYaml) and platform/yaml/read.cc: the
// public YAML test suite through the YAML road of the body reader. Every
// case folder holds in.yaml, and either `error` (the input must be refused)
// or, mostly, in.json (the value of each document). A stream of more than
// one document is refused where its second document starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "internal/jsonarg/jsonarg.h"
#include "platform/json/json.h"
#include "platform/yaml/read.h"

namespace vok::jsonarg {
namespace {

namespace fs = std::filesystem;

// Cases whose verdict differs from the suite's by this program's own choice.
struct Excluded {
  const char* id;
  const char* reason;
};
const std::vector<Excluded> kExcluded = {};

// Streams of several documents that have no in.json to count them by.
const std::set<std::string> kSeveralDocumentsWithoutJson = {"NKF9"};
const std::string kSecondDocument = "a second document starts here";

// A top-level scalar (or no document at all) is no request body: the road
// refuses it, and the value is checked on the YAML reader itself. A case with
// no in.json has keys that JSON cannot hold; the road reads it or refuses
// it for such a key, and never for its syntax.
const std::string kNotABody = " is not a request body";
const std::string kNonTextKey = "JSON object keys must be text";

// A tag outside YAML's core schema is refused, by this program's choice,
// wherever the suite's case holds one: the message must name a tag the
// case's text holds, as written.
const std::string kOutsideCore = " is not of YAML's core schema";
bool RefusedForATagItHolds(const std::string& msg, const std::string& yaml) {
  const size_t end = msg.find(kOutsideCore);
  const size_t start = msg.rfind("the tag ", end);
  if (end == std::string::npos || start == std::string::npos) return false;
  std::string tag = msg.substr(start + 8, end - start - 8);
  tag = tag.substr(0, tag.find(" ("));  // the full name follows a shorthand
  return !tag.empty() && yaml.find(tag) != std::string::npos;
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Equal as JSON values: members in any order, numbers by value.
bool Same(const json::Value& a, const json::Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::Type::Number:
      return a.text() == b.text() || a.as_double() == b.as_double();
    case json::Type::Array:
      if (a.items().size() != b.items().size()) return false;
      for (size_t i = 0; i < a.items().size(); ++i) {
        if (!Same(a.items()[i], b.items()[i])) return false;
      }
      return true;
    case json::Type::Object:
      if (a.members().size() != b.members().size()) return false;
      for (const auto& m : a.members()) {
        const json::Value* other = b.find(m.key);
        if (other == nullptr || !Same(m.value, *other)) return false;
      }
      return true;
    default:
      return a == b;
  }
}

// The JSON values in `text`, one after another: one for each document.
int CountValues(std::string_view text) {
  int n = 0;
  for (;;) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return n;
    auto first = json::ParseFirst(text.substr(start));
    if (!first.ok()) return n + 1;
    ++n;
    text = text.substr(start + first->end);
  }
}

std::string Show(const json::Value& v) {
  std::string s = json::Write(v);
  return s.size() > 200 ? s.substr(0, 200) + "..." : s;
}

TEST(YamlSuite, EveryCaseThroughTheYamlRoad) {
  const fs::path dir = VOK_YAML_SUITE_DIR;
  if (!fs::is_directory(dir)) {
    // A CI run must not pass by skipping the reader's widest check.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "the YAML test suite is not at " << dir;
    GTEST_SKIP() << "the YAML test suite is not at " << dir << ": nothing to run";
  }

  std::map<std::string, std::string> excluded;
  for (const auto& e : kExcluded) excluded[e.id] = e.reason;

  std::vector<fs::path> cases;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_directory() && fs::exists(entry.path() / "in.yaml")) cases.push_back(entry.path());
  }
  std::sort(cases.begin(), cases.end());
  ASSERT_GT(cases.size(), 300u) << "the suite at " << dir << " looks incomplete";

  std::set<std::string> seen;
  int wrong_value = 0, valid_refused = 0, invalid_accepted = 0, checked = 0, multi_document = 0, outside_core = 0;
  for (const auto& c : cases) {
    const std::string id = c.filename().string();
    if (excluded.count(id)) {
      seen.insert(id);
      continue;
    }
    ++checked;
    const std::string title = id + " (" + Slurp(c / "===") + ")";
    const std::string yaml = Slurp(c / "in.yaml");
    auto body = ReadYaml(yaml, "in.yaml");
    if (!body.ok() && RefusedForATagItHolds(base::Msg(body.error()), yaml)) {
      ++outside_core;
      continue;
    }

    if (fs::exists(c / "error")) {
      if (body.ok()) {
        ++invalid_accepted;
        ADD_FAILURE() << title << ": invalid input accepted as " << *body;
      }
      continue;
    }
    const bool several =
        kSeveralDocumentsWithoutJson.count(id) || (fs::exists(c / "in.json") && CountValues(Slurp(c / "in.json")) > 1);
    if (several) {
      ++multi_document;
      if (body.ok() || base::Msg(body.error()).find(kSecondDocument) == std::string::npos) {
        ++valid_refused;
        ADD_FAILURE() << title << ": several documents should be refused as such, got "
                      << (body.ok() ? *body : base::Msg(body.error()));
      }
      continue;
    }
    if (!fs::exists(c / "in.json")) {
      if (!body.ok()) {
        const std::string msg = base::Msg(body.error());
        if (msg.find(kNotABody) == std::string::npos && msg.find(kNonTextKey) == std::string::npos) {
          ++valid_refused;
          ADD_FAILURE() << title << ": valid input refused: " << msg;
        }
      }
      continue;
    }

    const std::string want_text = Slurp(c / "in.json");
    json::Value want;  // null when the stream has no document
    if (want_text.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto first = json::ParseFirst(want_text);
      ASSERT_TRUE(first.ok()) << title << ": in.json: " << base::Msg(first.error());
      want = std::move(first->value);
    }
    if (!want.is_object() && !want.is_array()) {
      if (body.ok() || base::Msg(body.error()).find(kNotABody) == std::string::npos) {
        ++valid_refused;
        ADD_FAILURE() << title << ": a scalar document should be refused as no request body, got "
                      << (body.ok() ? *body : base::Msg(body.error()));
      }
      auto doc = yaml::Read(yaml);
      if (!doc.ok()) {
        ++valid_refused;
        ADD_FAILURE() << title << ": valid input refused: " << base::Msg(doc.error());
      } else if (!Same(*doc, want)) {
        ++wrong_value;
        ADD_FAILURE() << title << ": read as " << Show(*doc) << ", want " << Show(want);
      }
      continue;
    }
    if (!body.ok()) {
      ++valid_refused;
      ADD_FAILURE() << title << ": valid input refused: " << base::Msg(body.error());
      continue;
    }
    auto got = json::Parse(*body);
    ASSERT_TRUE(got.ok()) << title << ": the road gave no JSON: " << *body;
    if (!Same(*got, want)) {
      ++wrong_value;
      ADD_FAILURE() << title << ": read as " << Show(*got) << ", want " << Show(want);
    }
  }
  for (const auto& e : kExcluded) EXPECT_TRUE(seen.count(e.id)) << "excluded case " << e.id << " is not in the suite";
  for (const auto& id : kSeveralDocumentsWithoutJson) EXPECT_TRUE(fs::exists(dir / id)) << id << " is not in the suite";
  // The suite has about twenty such streams; none found would mean none counted.
  EXPECT_GT(multi_document, 10);
  // And a dozen or so with tags outside the core schema.
  EXPECT_GT(outside_core, 5);
  std::cout << checked << " cases checked (" << multi_document << " of several documents, " << outside_core
            << " refused for a tag outside the core schema), " << kExcluded.size() << " excluded; wrong value "
            << wrong_value << ", valid refused " << valid_refused << ", invalid accepted " << invalid_accepted << "\n";
}

}  // namespace
}  // namespace vok::jsonarg
