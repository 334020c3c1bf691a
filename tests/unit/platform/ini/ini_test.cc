#include "platform/ini/ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Looks up section/key, giving "<missing>" when either is absent.
std::string Lookup(const ini::File& f, const std::string& section, const std::string& key) {
  auto s = f.GetSection(section);
  if (!s.ok()) return "<missing>";
  auto v = (*s)->GetKey(key);
  return v.ok() ? *v : "<missing>";
}

struct GrammarCase {
  const char* name;
  std::string text;
  std::string section;
  std::string key;
  std::string want;
};

TEST(IniGrammar, Table) {
  const std::vector<GrammarCase> cases = {
      {"plain", "[default]\nk = v\n", "default", "k", "v"},
      {"colon separator", "[default]\nk: v\n", "default", "k", "v"},
      {"first separator splits", "[p]\nk = a=b:c\n", "p", "k", "a=b:c"},
      {"colon before equals", "[p]\nk:a=b\n", "p", "k", "a=b"},
      {"bom stripped", "\xEF\xBB\xBF[p]\nk=v\n", "p", "k", "v"},
      {"crlf endings", "[p]\r\nk = v\r\n", "p", "k", "v"},
      {"no final newline", "[p]\nk=v", "p", "k", "v"},
      {"lines trimmed", "  [p]  \n\t k \t=\t v \t\n", "p", "k", "v"},
      {"section name trimmed", "[ p ]\nk=v\n", "p", "k", "v"},
      {"semicolon comment", "[p]\n; k = x\nk=v\n", "p", "k", "v"},
      {"hash comment", "[p]\n  # k = x\nk=v\n", "p", "k", "v"},
      {"comment after header", "[p] # main\nk=v\n", "p", "k", "v"},
      {"section case-sensitive", "[Default]\nk=v\n", "default", "k", "<missing>"},
      {"key case-sensitive", "[p]\nK=v\n", "p", "k", "<missing>"},
      {"double quotes removed", "[p]\nk = \"a b\"\n", "p", "k", "a b"},
      {"single quotes removed", "[p]\nk = 'a b'\n", "p", "k", "a b"},
      {"unmatched quotes kept", "[p]\nk = \"a b'\n", "p", "k", "\"a b'"},
      {"lone quote kept", "[p]\nk = \"\n", "p", "k", "\""},
      {"empty quoted value", "[p]\nk = \"\"\n", "p", "k", ""},
      {"empty value", "[p]\nk =\n", "p", "k", ""},
      {"inline semicolon kept", "[p]\nk = abc ; def\n", "p", "k", "abc ; def"},
      {"inline hash kept", "[p]\nk = abc#def\n", "p", "k", "abc#def"},
      {"json policy intact", "[p]\npolicy = {\"Statement\": [{\"Action\": [\"a:b\"]; \"Effect\": \"Allow\"}]}\n", "p",
       "policy", "{\"Statement\": [{\"Action\": [\"a:b\"]; \"Effect\": \"Allow\"}]}"},
      {"indented line is not a continuation", "[p]\nk = a\n  j = b\n", "p", "k", "a"},
      {"indented line is its own key", "[p]\nk = a\n  j = b\n", "p", "j", "b"},
      {"first section wins", "[p]\nk=first\n[p]\nk=second\n", "p", "k", "first"},
      {"key of later duplicate section unseen", "[p]\nk=v\n[p]\nj=w\n", "p", "j", "<missing>"},
      {"last duplicate key wins", "[p]\nk=first\nk=second\n", "p", "k", "second"},
      {"keys before a section are not in default", "k=v\n[default]\nj=w\n", "default", "k", "<missing>"},
      {"keys before a section sit in the unnamed one", "k=v\n[default]\n", "", "k", "v"},
      {"other section does not leak", "[a]\nk=1\n[b]\nj=2\n", "b", "k", "<missing>"},
      {"utf8 value", "[p]\nk = h\xC3\xA9llo\n", "p", "k", "h\xC3\xA9llo"},
  };
  for (const auto& c : cases) {
    auto f = ini::Parse(c.text);
    ASSERT_TRUE(f.ok()) << c.name << ": " << base::Msg(f.error());
    EXPECT_EQ(Lookup(*f, c.section, c.key), c.want) << c.name;
  }
}

TEST(IniGrammar, SectionsAndKeyOrder) {
  auto f = ini::Parse("[a]\nz=1\ny=2\nz=3\n[b]\n[a]\nx=4\n");
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->Sections().size(), 3u);
  EXPECT_EQ(f->Sections()[0].Name(), "a");
  EXPECT_EQ(f->Sections()[1].Name(), "b");
  const auto& keys = f->Sections()[0].Keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].name, "z");
  EXPECT_EQ(keys[0].value, "3");
  EXPECT_EQ(keys[1].name, "y");
  auto b = f->GetSection("b");
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE((*b)->Keys().empty());
}

TEST(IniGrammar, LookupErrors) {
  auto f = ini::Parse("[p]\nk=v\n");
  ASSERT_TRUE(f.ok());
  auto s = f->GetSection("q");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(base::Msg(s.error()), "section \"q\" not found");
  auto p = f->GetSection("p");
  ASSERT_TRUE(p.ok());
  EXPECT_TRUE((*p)->HasKey("k"));
  EXPECT_FALSE((*p)->HasKey("type"));
  auto k = (*p)->GetKey("type");
  ASSERT_FALSE(k.ok());
  EXPECT_EQ(base::Msg(k.error()), "key \"type\" not found in section \"p\"");
}

struct BadCase {
  const char* name;
  std::string text;
  std::string want;
};

TEST(IniHostile, ErrorsNameTheLineAndNeverQuoteIt) {
  const std::vector<BadCase> cases = {
      {"unterminated section", "[p]\nk=v\n[SECRETSECTION\n", "line 3: unterminated section header"},
      {"empty section name", "[]\n", "line 1: empty section name"},
      {"text after header", "[p] SECRETVALUE\n", "line 1: unexpected text after section header"},
      {"no separator", "[p]\n\nSECRETVALUE\n", "line 3: expected \"key = value\""},
      {"empty key", "[p]\n = SECRETVALUE\n", "line 2: empty key name"},
      {"nul byte", std::string("[p]\nk = SECRET\0VALUE\n", 20), "line 2: NUL byte in line"},
  };
  for (const auto& c : cases) {
    auto f = ini::Parse(c.text);
    ASSERT_FALSE(f.ok()) << c.name;
    std::string msg = base::Msg(f.error());
    EXPECT_EQ(msg, c.want) << c.name;
    EXPECT_EQ(msg.find("SECRET"), std::string::npos) << c.name;
  }
}

TEST(IniHostile, OneMebibyteLineIsKeptWhole) {
  std::string secret(1 << 20, 'x');
  secret[0] = 'a';
  secret.back() = 'z';
  auto f = ini::Parse("[p]\nk = " + secret + "\nj = after\n");
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(Lookup(*f, "p", "k"), secret);
  EXPECT_EQ(Lookup(*f, "p", "j"), "after");
}

TEST(IniHostile, ManyKeysAndSections) {
  std::string text = "[p]\n";
  for (int i = 0; i < 100000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  for (int i = 0; i < 10000; ++i) text += "[p]\nk0 = later\n";
  auto f = ini::Parse(text);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->Sections().size(), 10001u);
  EXPECT_EQ(f->Sections()[0].Keys().size(), 100000u);
  EXPECT_EQ(Lookup(*f, "p", "k0"), "0");
  EXPECT_EQ(Lookup(*f, "p", "k99999"), "99999");
}

TEST(IniHostile, EmptyInputs) {
  for (std::string text : {std::string(), std::string("\xEF\xBB\xBF"), std::string("\n\n  \n; only\n")}) {
    auto f = ini::Parse(text);
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE(f->Sections().empty());
  }
}

TEST(IniHostile, RandomBytesNeverCrash) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string alphabet =
      "[]=:;#\"' \t\r\n\xEF\xBB\xBF"
      "ab";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    size_t len = static_cast<size_t>(rng() % 200);
    for (size_t i = 0; i < len; ++i) {
      text.push_back(rng() % 2 ? static_cast<char>(byte(rng)) : alphabet[pick(rng)]);
    }
    auto f = ini::Parse(text);
    if (!f.ok()) {
      EXPECT_EQ(base::Msg(f.error()).rfind("line ", 0), 0u);
    }
  }
}

class IniLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ini_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    unlink((dir_ + "/f").c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& text) {
    std::ofstream(dir_ + "/f", std::ios::binary) << text;
    return dir_ + "/f";
  }
  std::string dir_;
};

TEST_F(IniLoad, ReadsAFile) {
  auto f = ini::Load(Write("[p]\nk = v\n"));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(Lookup(*f, "p", "k"), "v");
}

TEST_F(IniLoad, Errors) {
  auto missing = ini::Load(dir_ + "/absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(base::Msg(missing.error()), "open " + dir_ + "/absent: No such file or directory");

  auto directory = ini::Load(dir_);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(base::Msg(directory.error()), "read " + dir_ + ": Is a directory");

  // What is no regular file is refused at once, never waited on or read endlessly.
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  auto fifo = ini::Load(dir_ + "/fifo");
  unlink((dir_ + "/fifo").c_str());
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(base::Msg(fifo.error()), "read " + dir_ + "/fifo: not a regular file");
  auto zero = ini::Load("/dev/zero");
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(base::Msg(zero.error()), "read /dev/zero: not a regular file");
  std::string big = Write(std::string((16 << 20) + 1, ';'));
  auto too_large = ini::Load(big);
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(base::Msg(too_large.error()), "read " + big + ": larger than 16 MiB");

  std::string path = Write("[p]\n[oops\n");
  auto bad = ini::Load(path);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(base::Msg(bad.error()), path + ": line 2: unterminated section header");
}

}  // namespace
