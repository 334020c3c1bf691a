#include "internal/config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/errs/errs.h"
#include "internal/prompt/regions.h"
#include "platform/json/json.h"
#include "platform/text/text.h"
#include "tests/support/files.h"

extern char** environ;

namespace vok::config {
namespace {

using testsupport::Exists;
using testsupport::ModeOf;
using testsupport::Slurp;
using testsupport::Spit;

// Every variable that could reach the resolution is removed, HOME and
// VOK_CONFIG_DIR point into a fresh temporary folder.
class ConfigProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> doomed;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string name = kv.substr(0, kv.find('='));
      if (name.rfind("VOK_", 0) == 0 || name.rfind("ZENTA_CLOUD_", 0) == 0 || name == "REGION" ||
          name == "NBK_REGION" || name == "nbk_region") {
        doomed.push_back(name);
      }
    }
    for (const auto& n : doomed) ::unsetenv(n.c_str());
    char tmpl[] = "/tmp/vok-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/cfg";
    ::setenv("HOME", (root_ + "/home").c_str(), 1);
    ::setenv("VOK_CONFIG_DIR", dir_.c_str(), 1);
    ::setenv("ZENTA_CLOUD_HVX_METADATA_DISABLED", "true", 1);
  }
  void TearDown() override {
    std::string cmd = "chmod -R u+rwx '" + root_ + "' 2>/dev/null; rm -rf '" + root_ + "'";
    (void)std::system(cmd.c_str());
  }

  // Writes config.json (when `content` is given) and loads it.
  std::shared_ptr<Config> LoadWith(const std::string& content, const std::string& profile = "",
                                   const std::string& region = "") {
    if (!content.empty()) {
      ::mkdir(dir_.c_str(), 0700);
      Spit(dir_ + "/config.json", content);
    }
    auto cfg = Load(profile, region, false, PathsFromEnv());
    EXPECT_TRUE(cfg.ok()) << base::Msg(cfg.error());
    return cfg.ok() ? *cfg : nullptr;
  }

  std::string root_, dir_;
};

// ---- paths ----------------------------------------------------------------

TEST_F(ConfigProfilesTest, PathsFromEnv) {
  ::setenv("VOK_CONFIG_DIR", "/x//y/", 1);
  Paths p = PathsFromEnv();
  EXPECT_EQ(p.Dir, "/x//y/") << "used unchanged";
  EXPECT_EQ(p.ConfigFile, "/x/y/config.json");
  EXPECT_EQ(p.StateFile, "/x/y/state.json");
  EXPECT_EQ(p.StateLock, "/x/y/state.lock");
  EXPECT_EQ(p.ProxyFile, "/x/y/proxy.json");
  EXPECT_EQ(p.LogDir, "/x/y/logs");

  ::setenv("VOK_CONFIG_DIR", "rel/../cfg", 1);
  EXPECT_EQ(PathsFromEnv().ConfigFile, "cfg/config.json");

  ::setenv("VOK_CONFIG_DIR", "", 1);
  ::setenv("HOME", "/home/someone", 1);
  p = PathsFromEnv();
  EXPECT_EQ(p.Dir, "/home/someone/.vok");
  EXPECT_EQ(p.ConfigFile, "/home/someone/.vok/config.json");

  ::unsetenv("HOME");
  p = PathsFromEnv();  // the password database's home
  EXPECT_NE(p.Dir, "/home/someone/.vok");
  EXPECT_TRUE(p.Dir.size() > 5 && p.Dir.substr(p.Dir.size() - 5) == "/.vok") << p.Dir;
}

// ---- loading --------------------------------------------------------------

TEST_F(ConfigProfilesTest, MissingFileGivesFreshDefaultsWrittenByFirstSet) {
  auto cfg = LoadWith("");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ProfileName(), "default");
  EXPECT_FALSE(Exists(dir_)) << "loading writes nothing";
  auto written = cfg->Set("region", "zn-north-2", "");
  ASSERT_TRUE(written.ok()) << base::Msg(written.error());
  EXPECT_EQ(*written, "default");
  EXPECT_EQ(Slurp(dir_ + "/config.json"), R"({
  "profiles": {
    "default": {
      "region": "zn-north-2"
    }
  },
  "defaults": {
    "output": "json",
    "profile": "default"
  }
}
)");
  EXPECT_EQ(ModeOf(dir_), 0700u);
  EXPECT_EQ(ModeOf(dir_ + "/config.json"), 0600u);
}

TEST_F(ConfigProfilesTest, ExistingFileIsTakenAsItIsNothingMerged) {
  auto cfg = LoadWith(R"({"extra": [1], "profiles": {"b": {"z": "1", "a": "<&>"}}})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ProfileName(), "default");
  ASSERT_TRUE(cfg->Set("protocol", "http", "a").ok());
  // Field order at the top, sorted inside, HTML kept, no defaults added; an
  // unknown member last, as it was written.
  EXPECT_EQ(Slurp(dir_ + "/config.json"), R"({
  "profiles": {
    "a": {
      "protocol": "http"
    },
    "b": {
      "a": "<&>",
      "z": "1"
    }
  },
  "defaults": {},
  "extra": [1]
}
)");

  cfg = LoadWith(R"({"defaults": {"profile": "work"}})");
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(cfg->ProfileValues("").empty());
  EXPECT_EQ(cfg->ProfileName(), "work");
}

TEST_F(ConfigProfilesTest, MalformedFileFailsWithCauseInChain) {
  const char* cases[] = {
      "{",
      "[]",
      R"({"profiles": []})",
      R"({"profiles": {"default": {"region": 5}}})",
      R"({"profiles": {"default": "x"}})",
      R"({"defaults": {"profile": true}})",
      R"({"profiles": {}} trailing)",
  };
  ::mkdir(dir_.c_str(), 0700);
  for (const char* content : cases) {
    Spit(dir_ + "/config.json", content);
    auto cfg = Load("", "", false, PathsFromEnv());
    ASSERT_FALSE(cfg.ok()) << content;
    const std::string msg = base::Msg(cfg.error());
    EXPECT_EQ(msg.rfind("config.json is malformed: ", 0), 0u) << msg;
    ASSERT_EQ(cfg.error()->Unwrap().size(), 1u) << content;
    EXPECT_EQ(msg, "config.json is malformed: " + base::Msg(cfg.error()->Unwrap()[0]));
    std::ostringstream report;
    EXPECT_EQ(errs::ReportFormat(report, "table", cfg.error()), 4) << content;
  }
}

TEST_F(ConfigProfilesTest, UnreadableFileIsReturned) {
  ::mkdir(dir_.c_str(), 0700);
  ::mkdir((dir_ + "/config.json").c_str(), 0700);  // reading a directory fails
  auto cfg = Load("", "", false, PathsFromEnv());
  ASSERT_FALSE(cfg.ok());
  EXPECT_NE(base::Msg(cfg.error()).find(dir_ + "/config.json"), std::string::npos);
  EXPECT_EQ(base::Msg(cfg.error()).find("malformed"), std::string::npos);
  std::ostringstream report;
  EXPECT_EQ(errs::ReportFormat(report, "table", cfg.error()), 4);
}

TEST_F(ConfigProfilesTest, KeysAreCaseSensitiveAndNullIsEmpty) {
  auto cfg = LoadWith(R"({"Profiles": {"default": {"region": "x"}},
                          "profiles": {"default": {"Region": "y", "workspace_id": null}, "p": null}})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->Region(), "");
  EXPECT_EQ(cfg->Get("Region", ""), "y");
  EXPECT_EQ(cfg->WorkspaceID(), "");
}

// ---- profiles and resolution ----------------------------------------------

TEST_F(ConfigProfilesTest, ActiveProfile) {
  const std::string file =
      R"({"profiles": {"default": {"region": "d"}, "work": {"region": "w"}, "prod": {"region": "p"}},
          "defaults": {"profile": "work"}})";
  struct Case {
    const char* flag;
    const char* want_profile;
    const char* want_region;
  } cases[] = {{"", "work", "w"}, {"prod", "prod", "p"}, {"ghost", "ghost", ""}};
  for (const auto& c : cases) {
    auto cfg = LoadWith(file, c.flag);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->ProfileName(), c.want_profile);
    EXPECT_EQ(cfg->Region(), c.want_region);
  }
  auto cfg = LoadWith(R"({"profiles": {"default": {"region": "d"}}, "defaults": {"profile": ""}})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->ProfileName(), "default");
  EXPECT_EQ(cfg->Region(), "d");
}

TEST_F(ConfigProfilesTest, RegionPrecedence) {
  // Each row sets the sources named and expects the winner; an empty profile
  // value or variable counts as unset.
  struct Case {
    const char* flag;
    const char* profile_value;
    std::vector<std::pair<const char*, const char*>> env;
    const char* want;
    const char* want_source;  // of EffectiveValues
    const char* want_origin;  // of RegionOrigin, as messages name it
  } cases[] = {
      {"f", "p", {{"VOK_REGION", "v"}}, "f", "flag:--region", "--region"},
      {"", "p", {{"VOK_REGION", "v"}}, "p", "profile:default", "profile \"default\""},
      {"", "", {{"VOK_REGION", "v"}, {"ZENTA_CLOUD_REGION_ID", "z"}}, "v", "env:VOK_REGION", "VOK_REGION"},
      {"",
       "",
       {{"VOK_REGION", ""}, {"ZENTA_CLOUD_REGION_ID", "z"}, {"nbk_region", "n"}},
       "z",
       "env:ZENTA_CLOUD_REGION_ID",
       "ZENTA_CLOUD_REGION_ID"},
      {"", "", {{"nbk_region", "n"}, {"NBK_REGION", "N"}, {"REGION", "r"}}, "n", "env:nbk_region", "nbk_region"},
      {"", "", {{"NBK_REGION", "N"}, {"REGION", "r"}}, "N", "env:NBK_REGION", "NBK_REGION"},
      {"", "", {{"REGION", "r"}}, "r", "env:REGION", "REGION"},
      {"", "", {}, "", "", ""},
  };
  for (const auto& c : cases) {
    for (const auto& name : RegionEnvNames()) ::unsetenv(name.c_str());
    for (const auto& [k, v] : c.env) ::setenv(k, v, 1);
    std::string file = std::string(R"({"profiles": {"default": {"region": ")") + c.profile_value + R"("}}})";
    auto cfg = LoadWith(file, "", c.flag);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->Region(), c.want) << c.want;
    EXPECT_EQ(cfg->RegionOrigin(), c.want_origin) << c.want;
    auto eff = cfg->EffectiveValues("");
    ASSERT_FALSE(eff.empty());
    auto region = std::find_if(eff.begin(), eff.end(), [](auto& e) { return e.Key == "region"; });
    ASSERT_NE(region, eff.end());
    EXPECT_EQ(region->Value, c.want);
    EXPECT_EQ(region->Source, c.want_source);
  }
}

TEST_F(ConfigProfilesTest, OtherResolvers) {
  ::setenv("VOK_WORKSPACE_ID", "ws-env", 1);
  ::setenv("VOK_ENDPOINT", "ep-env", 1);
  ::setenv("VOK_PROTOCOL", "http", 1);
  ::setenv("VOK_ENDPOINT_NBK", "nbk-env", 1);
  ::setenv("VOK_ENDPOINT_VOKSTUDIO", "studio-env", 1);
  auto cfg =
      LoadWith(R"({"profiles": {"default": {"workspace_id": "ws-p", "endpoint_trn": "trn-p", "endpoint_nbk": ""}}})");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->WorkspaceID(), "ws-p");
  EXPECT_EQ(cfg->Endpoint(), "ep-env");
  EXPECT_EQ(cfg->Protocol(), "http");
  struct Case {
    const char* product;
    const char* want;
  } cases[] = {{"vok-nbk", "nbk-env"}, {"vok-trn", "trn-p"}, {"vokstudio", "studio-env"},
               {"zorvel", ""},         {"nbk", ""},          {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(cfg->ProductEndpoint(c.product), c.want) << c.product;
}

// ---- masking --------------------------------------------------------------

TEST(ConfigMaskTest, ShortSecretsShowNothing) {
  struct Case {
    size_t length;
    const char* want;
  } cases[] = {
      {0, ""}, {1, "***"}, {8, "***"}, {9, "***"}, {23, "***"}, {24, "abcd***uvwx"}, {30, "abcd***0123"},
  };
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123";
  for (const auto& c : cases) EXPECT_EQ(Mask(alphabet.substr(0, c.length)), c.want) << c.length;
}

TEST_F(ConfigProfilesTest, SecretsMaskedInListings) {
  const std::string secret30 = "abcdefghijklmnopqrstuvwxyz0123";
  auto cfg = LoadWith(R"({"profiles": {"default": {"access_key_secret": ")" + secret30 +
                      R"(", "security_token": "short", "access_key_id": ")" + secret30 + R"(", "custom": "kept"}}})");
  ASSERT_TRUE(cfg);
  auto values = cfg->ProfileValues("");
  EXPECT_EQ(values["access_key_secret"], "abcd***0123");
  EXPECT_EQ(values["security_token"], "***");
  EXPECT_EQ(values["access_key_id"], secret30) << "not a secret";
  EXPECT_EQ(values["custom"], "kept") << "keys outside the table are copied";
  EXPECT_EQ(cfg->Get("access_key_secret", ""), secret30) << "Get gives the stored value";

  ::setenv("VOK_SECURITY_TOKEN", "x", 1);
  auto cfg2 = LoadWith(R"({"profiles": {}})");
  ASSERT_TRUE(cfg2);
  auto eff = cfg2->EffectiveValues("");
  ASSERT_EQ(eff.size(), 2u);
  EXPECT_EQ(eff[1].Key, "security_token");
  EXPECT_EQ(eff[1].Value, "***");
  EXPECT_EQ(eff[1].Source, "env:VOK_SECURITY_TOKEN");
}

TEST_F(ConfigProfilesTest, UrlsMaskedInListings) {
  auto cfg = LoadWith(R"({"profiles": {"default": {
      "credentials_uri": "http://u:pw-9@127.0.0.1:8/c?token=tok-9&role=r",
      "endpoint_zorvel": "https://ep-token-9@zorvel.example",
      "role_session_name": "me@corp?x=1"}}})");
  ASSERT_TRUE(cfg);
  auto values = cfg->ProfileValues("");
  EXPECT_EQ(values["credentials_uri"], "http://u:***@127.0.0.1:8/c?token=***&role=***");
  EXPECT_EQ(values["endpoint_zorvel"], "https://***@zorvel.example");
  EXPECT_EQ(values["role_session_name"], "me@corp?x=1") << "not a URL";
  EXPECT_EQ(cfg->Get("credentials_uri", ""), "http://u:pw-9@127.0.0.1:8/c?token=tok-9&role=r");
  bool listed = false;
  for (const auto& e : cfg->EffectiveValues("")) {
    if (e.Key != "credentials_uri") continue;
    listed = true;
    EXPECT_EQ(e.Value, "http://u:***@127.0.0.1:8/c?token=***&role=***");
  }
  EXPECT_TRUE(listed);
}

// ---- Set, Get, listings ---------------------------------------------------

TEST_F(ConfigProfilesTest, SetUnknownKeySuggestsAndWritesNothing) {
  struct Case {
    const char* key;
    const char* suggested;
  } cases[] = {
      {"regoin", "region"},               // two letters swapped: distance 2
      {"acces_key_id", "access_key_id"},  // one letter left out
      {"endpoint_q", "endpoint"},         // tie at 2 with endpoint_qel: first sorted wins
      {"role_am", "role_arn"},            // tie at 2 with role_name
      {"xyzzy", ""},                      // far from everything
      {"REGION", ""},                     // case matters
  };
  auto cfg = LoadWith("");
  ASSERT_TRUE(cfg);
  for (const auto& c : cases) {
    auto r = cfg->Set(c.key, "v", "");
    ASSERT_FALSE(r.ok()) << c.key;
    auto* unknown = base::As<UnknownKeyError>(r.error());
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->Key, c.key);
    EXPECT_EQ(unknown->Suggested, c.suggested) << c.key;
    EXPECT_EQ(SuggestKey(c.key), c.suggested);
    std::string want = std::string("unknown configuration key \"") + c.key + "\"";
    if (*c.suggested) want += std::string("; did you mean \"") + c.suggested + "\"?";
    EXPECT_EQ(base::Msg(r.error()), want);
    std::ostringstream report;
    EXPECT_EQ(errs::ReportFormat(report, "table", r.error()), 2);
    EXPECT_NE(report.str().find("Settable keys: access_key_id, access_key_secret, credential_type,"), std::string::npos)
        << report.str();
  }
  EXPECT_EQ(base::As<UnknownKeyError>(cfg->Set("a\"b", "v", "").error())->Message(),
            R"(unknown configuration key "a\"b")");
  EXPECT_EQ(UnknownKeyError("x", "").Hint(),
            "Settable keys: access_key_id, access_key_secret, credential_type, credentials_uri, "
            "endpoint, endpoint_nbk, endpoint_qel, endpoint_trn, endpoint_vokstudio, endpoint_zorvel, "
            "oidc_provider_arn, oidc_token_file, protocol, region, role_arn, role_name, "
            "role_session_name, security_token, workspace_id. Run 'vok config set --help' for what "
            "each one does.");
  EXPECT_FALSE(Exists(dir_));
}

TEST(ConfigHostValuesTest, RegionIsOneLabelAndEndpointHostAndPort) {
  const std::string chars = R"(only letters, digits and "-" are allowed)";
  const std::string rule =
      R"(a host-name label is 1 to 63 letters, digits and "-", beginning and ending with a letter or digit)";
  auto region = [](const std::string& shown, const std::string& why) { return "invalid region " + shown + ": " + why; };
  auto endpoint = [](const std::string& shown, const std::string& key, const std::string& without) {
    return "invalid endpoint " + shown + " from " + key + ": expected host[:port], without " + without;
  };
  const struct {
    std::string key, value, error;  // "" = stored
  } cases[] = {
      {"region", "zn-east-1", ""},
      {"region", "", ""},  // clears it
      {"region", "evil.example/", region(R"("evil.example/")", chars)},
      {"region", "evil.example#", region(R"("evil.example#")", chars)},
      {"region", "a?b", region(R"("a?b")", chars)},
      {"region", "a b", region(R"("a b")", chars)},
      {"region", "-x", region(R"("-x")", rule)},
      {"region", std::string(64, 'r'), region("\"" + std::string(64, 'r') + "\"", rule)},
      {"endpoint", "h.local:8443", ""},
      {"endpoint_nbk", "[::1]:8443", ""},
      {"endpoint_trn", "", ""},
      {"endpoint", "h.local/x", endpoint(R"("h.local/x")", "endpoint", R"("/")")},
      {"endpoint_zorvel", "h?x", endpoint(R"("h?***")", "endpoint_zorvel", R"("?")")},  // shown masked
      {"endpoint_qel", "h#x", endpoint(R"("h#x")", "endpoint_qel", R"("#")")},
      {"endpoint_vokstudio", "h x", endpoint(R"("h x")", "endpoint_vokstudio", "blanks")},
      {"endpoint_nbk", "h\tx", endpoint(R"("h\tx")", "endpoint_nbk", "blanks")},
      {"endpoint_nbk", "h\x01", endpoint(R"("h\x01")", "endpoint_nbk", "control characters")},
      {"endpoint_nbk", "h\x7f", endpoint(R"("h\x7f")", "endpoint_nbk", "control characters")},
      {"endpoint_nbk", "u@h",
       R"(invalid endpoint "***@h" from endpoint_nbk: expected host[:port], without user )"
       "information"},
      {"endpoint_trn", "127.0.0.1:",
       R"(invalid endpoint "127.0.0.1:" from endpoint_trn: expected host[:port]; the port after ":" is empty)"},
      {"endpoint", "h\xeb:1",
       R"(invalid endpoint "h\xeb:1" from endpoint: expected host[:port]; the host holds the byte \xeb, outside ASCII)"},
      {"workspace_id", "a/b c", ""},  // not a host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + text::Quote(c.value));
    base::Error err = CheckValue(c.key, c.value);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << base::Msg(err);
      continue;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(base::Msg(err), c.error);
    EXPECT_NE(base::As<errs::UsageError>(err), nullptr);
  }
  // Every region the setup offers is one label.
  for (const auto& option : prompt::RegionTable()) EXPECT_FALSE(CheckRegion(option.Value, "")) << option.Value;
  EXPECT_EQ(base::Msg(CheckRegion("a/b", "VOK_REGION")), "invalid region \"a/b\" from VOK_REGION: " + chars);
}

TEST_F(ConfigProfilesTest, SetOfAValueOfTheWrongFormWritesNothing) {
  auto cfg = LoadWith(R"({"profiles": {"default": {"region": "old"}}})");
  ASSERT_TRUE(cfg);
  const std::string before = Slurp(dir_ + "/config.json");
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"region", "evil.example/"}, {"endpoint_nbk", "h/x"}, {"endpoint", "h x"}}) {
    auto set = cfg->SetAll({{"workspace_id", "w"}, {key, value}}, "");
    ASSERT_FALSE(set.ok()) << key;
    EXPECT_NE(base::As<errs::UsageError>(set.error()), nullptr);
    EXPECT_EQ(Slurp(dir_ + "/config.json"), before);
    EXPECT_EQ(cfg->Get("workspace_id", ""), "");
  }
}

TEST_F(ConfigProfilesTest, SetStoresValuesUnchangedInTheRightProfile) {
  auto cfg = LoadWith(R"({"profiles": {}, "defaults": {"profile": "work"}})", "flagged");
  ASSERT_TRUE(cfg);
  auto r = cfg->Set("region", "", "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "flagged") << "--profile beats the default profile";
  r = cfg->Set("workspace_id", "  ws 1  ", "prod");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "prod");
  auto reloaded = LoadWith("", "prod");
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->Get("workspace_id", ""), "  ws 1  ");
  EXPECT_EQ(reloaded->ProfileValues("flagged"), (std::map<std::string, std::string>{{"region", ""}}));
  EXPECT_EQ(reloaded->Get("region", "flagged"), "");
  EXPECT_EQ(reloaded->Get("nothing", "ghost"), "");
}

TEST_F(ConfigProfilesTest, SetAllWritesEveryPairOnceOrNothing) {
  auto cfg = LoadWith(R"({"profiles": {"default": {"region": "old", "workspace_id": "w0"}}})");
  ASSERT_TRUE(cfg);
  const std::string before = Slurp(dir_ + "/config.json");

  // One unknown key among good ones: nothing stored, nothing written.
  auto r = cfg->SetAll({{"region", "new"}, {"regoin", "x"}, {"workspace_id", "w1"}}, "");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(base::As<UnknownKeyError>(r.error()), nullptr);
  EXPECT_EQ(Slurp(dir_ + "/config.json"), before);
  EXPECT_EQ(cfg->Get("region", ""), "old");

  // A failed write leaves the run's view as it was too.
  Spit(root_ + "/file-not-dir", "x");
  Paths blocked_paths;
  blocked_paths.Dir = root_ + "/file-not-dir";
  blocked_paths.ConfigFile = root_ + "/file-not-dir/config.json";
  Config blocked(blocked_paths, File{}, Overrides{});
  EXPECT_FALSE(blocked.SetAll({{"region", "new"}}, "").ok());
  EXPECT_EQ(blocked.Get("region", ""), "");

  r = cfg->SetAll({{"region", "new"}, {"access_key_secret", "s3cret"}}, "prod");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "prod");
  auto reloaded = LoadWith("", "prod");
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->ProfileValues("default"),
            (std::map<std::string, std::string>{{"region", "old"}, {"workspace_id", "w0"}}));
  EXPECT_EQ(reloaded->Get("region", "prod"), "new");
  EXPECT_EQ(reloaded->Get("access_key_secret", "prod"), "s3cret");
  EXPECT_EQ(ModeOf(dir_ + "/config.json"), 0600u);
}

TEST_F(ConfigProfilesTest, ExistingDirectoryIsMadeTheUsersAloneOrRefused) {
  // Whoever may write the folder could replace config.json in it; a shared
  // folder is not the user's to close.
  const struct {
    mode_t mode;
    mode_t want;
    std::string error;  // "" = written
  } cases[] = {
      {0755, 0700, ""},
      {0777, 0700, ""},
      {0700, 0700, ""},
      {01777, 01777, "is shared (mode 1777)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    (void)std::system(("rm -rf '" + dir_ + "'").c_str());
    ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), c.mode), 0);
    auto cfg = LoadWith("");
    ASSERT_TRUE(cfg);
    auto set = cfg->Set("region", "r", "");
    EXPECT_EQ(ModeOf(dir_), c.want);
    if (c.error.empty()) {
      ASSERT_TRUE(set.ok()) << base::Msg(set.error());
      EXPECT_EQ(ModeOf(dir_ + "/config.json"), 0600u);
      continue;
    }
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(base::Msg(set.error()),
              "configuration directory " + dir_ + " " + c.error + "; set VOK_CONFIG_DIR to a folder of your own");
    EXPECT_FALSE(Exists(dir_ + "/config.json"));
  }
}

TEST_F(ConfigProfilesTest, AFileOthersCouldHaveWrittenIsRefusedWithTheMend) {
  const std::string file = dir_ + "/config.json";
  const std::string chmod_hint = "Make it writable by you alone: chmod 600 '" + file + "'";
  const struct {
    mode_t mode;
    uid_t owner;
    std::string reason;  // "" = read
    std::string hint;
  } cases[] = {
      {0600, ::geteuid(), "", ""},
      {0644, ::geteuid(), "", ""},  // as an older version wrote it
      {0400, ::geteuid(), "", ""},
      {0666, ::geteuid(), "writable by group or others (mode 0666)", chmod_hint},
      {0620, ::geteuid(), "writable by group or others (mode 0620)", chmod_hint},
      {0602, ::geteuid(), "writable by group or others (mode 0602)", chmod_hint},
      {0600, 65534, "owned by another user (uid 65534)",
       "Only a file of your own or root's is read: take it over (chown " + std::to_string(::geteuid()) + " '" + file +
           "', as root), or replace it with a copy of your own (chmod 600); or set VOK_CONFIG_DIR to a folder of "
           "your own"},
  };
  auto cfg = LoadWith(R"({"profiles": {"default": {"region": "r"}}})");
  ASSERT_TRUE(cfg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (::chown(file.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      EXPECT_NE(c.owner, ::geteuid());
      continue;  // no file can be given to another user here
    }
    auto loaded = Load("", "", false, PathsFromEnv());
    // A run that loaded the file before it changed re-reads it under the lock.
    auto set = cfg->Set("workspace_id", "w", "");
    if (c.reason.empty()) {
      ASSERT_TRUE(loaded.ok()) << base::Msg(loaded.error());
      EXPECT_EQ((*loaded)->Region(), "r");
      EXPECT_TRUE(set.ok()) << base::Msg(set.error());
      continue;
    }
    for (const base::Error& err :
         {loaded.ok() ? base::Error() : loaded.error(), set.ok() ? base::Error() : set.error()}) {
      ASSERT_TRUE(err);
      EXPECT_EQ(base::Msg(err), "read " + file + ": " + c.reason);
      errs::Classification got = errs::Classify(err);
      EXPECT_EQ(got.exit_code, 4);
      EXPECT_EQ(got.hint, c.hint);
    }
    ASSERT_EQ(::chown(file.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  }
}

TEST_F(ConfigProfilesTest, FailedWriteKeepsOldFile) {
  auto cfg = LoadWith(R"({"profiles": {"default": {"region": "old"}}})");
  ASSERT_TRUE(cfg);
  const std::string before = Slurp(dir_ + "/config.json");
  // A file where the directory should be: the write cannot start.
  Spit(root_ + "/file-not-dir", "x");
  Paths blocked_paths;
  blocked_paths.Dir = root_ + "/file-not-dir";
  blocked_paths.ConfigFile = root_ + "/file-not-dir/config.json";
  Config blocked(blocked_paths, File{}, Overrides{});
  auto r = blocked.Set("region", "new", "");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(Slurp(root_ + "/file-not-dir"), "x");
  EXPECT_EQ(blocked.Get("region", ""), "") << "the run's view follows the file";

  // The rename fails: config.json is a non-empty directory.
  const std::string other = root_ + "/other";
  ::mkdir(other.c_str(), 0700);
  ::mkdir((other + "/config.json").c_str(), 0700);
  Spit(other + "/config.json/keep", "k");
  Paths p = PathsFromEnv();
  p.Dir = other;
  p.ConfigFile = other + "/config.json";
  Config c(p, File{}, Overrides{});
  EXPECT_FALSE(c.Set("region", "new", "").ok());
  EXPECT_EQ(Slurp(other + "/config.json/keep"), "k");
  EXPECT_EQ(Slurp(dir_ + "/config.json"), before);
}

// ---- rewriting config.json ---------------------------------------------------

// The names in `dir`, sorted.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ConfigProfilesTest, UnknownTopLevelKeysSurviveRewritesAsWritten) {
  // A misspelled key may hold the user's credentials.
  ::mkdir(dir_.c_str(), 0700);
  const std::string path = dir_ + "/config.json";
  Spit(path,
       "{\"Profiles\":{\"default\":{\"access_key_secret\":\"S\"}},\n"
       " \"x\" :  [1, 2.50,{\"a\" :null}] ,\"x\":\"\\ud800\", \"profiles\": {}}");
  std::ostringstream warn;
  auto cfg = Load("", "", false, PathsFromEnv(), &warn);
  ASSERT_TRUE(cfg.ok()) << base::Msg(cfg.error());
  const std::string warned = "[warn] " + path + ": unknown key \"Profiles\" is ignored\n" + "[warn] " + path +
                             ": unknown key \"x\" is ignored\n";
  EXPECT_EQ(warn.str(), warned);
  EXPECT_EQ((*cfg)->Get("access_key_secret", ""), "") << "ignored for resolution";

  const std::string kept =
      "  \"Profiles\": {\"default\":{\"access_key_secret\":\"S\"}},\n"
      "  \"x\": [1, 2.50,{\"a\" :null}],\n"
      "  \"x\": \"\\ud800\"\n"
      "}\n";
  ASSERT_TRUE((*cfg)->Set("region", "x", "").ok());
  EXPECT_EQ(Slurp(path),
            "{\n"
            "  \"profiles\": {\n"
            "    \"default\": {\n"
            "      \"region\": \"x\"\n"
            "    }\n"
            "  },\n"
            "  \"defaults\": {},\n" +
                kept);
  EXPECT_EQ(warn.str(), warned) << "once per run: the re-read under the lock says nothing";

  // A later run's rewrite keeps them the same way.
  auto again = Load("", "", false, PathsFromEnv(), &warn);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE((*again)->Set("workspace_id", "w", "").ok());
  const std::string text = Slurp(path);
  EXPECT_EQ(text.substr(text.size() - kept.size()), kept);
  EXPECT_EQ((*again)->Get("region", ""), "x");
}

TEST_F(ConfigProfilesTest, RewriteNeverChangesTextsItWasNotAskedTo) {
  // The reader turns these into U+FFFD; written back, the stored text would change.
  const std::string refusal =
      " holds invalid UTF-8 or a lone surrogate escape, which a rewrite would change; nothing "
      "was written (fix it in the file, or set it again)";
  const std::string at = dir_ + "/config.json: ";
  struct Case {
    const char* name;
    std::string file;
    std::string key, profile;  // what is set
    std::string want_error;    // "" when the write goes through
  } cases[] = {
      {"invalid byte",
       R"({"profiles":{"default":{"access_key_secret":"S)"
       "\xff"
       R"("}}})",
       "region", "", at + "the value of \"access_key_secret\" in profile \"default\"" + refusal},
      {"lone high surrogate", R"({"profiles":{"default":{"access_key_secret":"\ud800"}}})", "region", "",
       at + "the value of \"access_key_secret\" in profile \"default\"" + refusal},
      {"lone low surrogate", R"({"profiles":{"default":{"workspace_id":"a\uDC00"}}})", "region", "",
       at + "the value of \"workspace_id\" in profile \"default\"" + refusal},
      {"high then no low", R"({"profiles":{"default":{"workspace_id":"\ud800\u0041"}}})", "region", "",
       at + "the value of \"workspace_id\" in profile \"default\"" + refusal},
      {"surrogate as UTF-8", "{\"profiles\":{\"default\":{\"endpoint\":\"\xed\xa0\x80\"}}}", "region", "",
       at + "the value of \"endpoint\" in profile \"default\"" + refusal},
      {"overlong", "{\"profiles\":{\"default\":{\"endpoint\":\"\xc0\xaf\"}}}", "region", "",
       at + "the value of \"endpoint\" in profile \"default\"" + refusal},
      {"same key of another profile", R"({"profiles":{"p":{"region":"\ud800"}}})", "region", "",
       at + "the value of \"region\" in profile \"p\"" + refusal},
      {"key name", "{\"profiles\":{\"default\":{\"a\xff\":\"v\"}}}", "region", "",
       at + "the key \"a\xef\xbf\xbd\" in profile \"default\"" + refusal},
      {"profile name", R"({"profiles":{"\udfff":{}}})", "region", "",
       at + "the profile name \"\xef\xbf\xbd\"" + refusal},
      {"defaults", R"({"defaults":{"output":"\ud800"}})", "region", "",
       at + "the value of \"output\" in \"defaults\"" + refusal},

      {"the value being replaced", R"({"profiles":{"default":{"region":"\ud800"}}})", "region", "", ""},
      {"pair and U+FFFD",
       R"({"profiles":{"default":{"a":"\ud83d\ude00","b":"\ufffd)"
       "\xef\xbf\xbd"
       R"("}}})",
       "region", "", ""},
      {"unknown members are not rewritten", R"({"x":"\ud800","profiles":{}})", "region", "", ""},
  };
  ::mkdir(dir_.c_str(), 0700);
  const std::string path = dir_ + "/config.json";
  for (const auto& c : cases) {
    Spit(path, c.file);
    std::ostringstream warned;
    auto cfg = Load("", "", false, PathsFromEnv(), &warned);
    ASSERT_TRUE(cfg.ok()) << c.name;
    auto r = (*cfg)->Set(c.key, "new", c.profile);
    if (c.want_error.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << base::Msg(r.error());
      auto reread = Load("", "", false, PathsFromEnv(), &warned);
      ASSERT_TRUE(reread.ok()) << c.name;
      EXPECT_EQ((*reread)->Get(c.key, c.profile), "new") << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(base::Msg(r.error()), c.want_error) << c.name;
    std::ostringstream report;
    EXPECT_EQ(errs::ReportFormat(report, "table", r.error()), 4) << c.name;
    EXPECT_EQ(Slurp(path), c.file) << c.name;
    EXPECT_EQ((*cfg)->Get(c.key, c.profile), "") << c.name << ": the run's view follows the file";
  }
  // What survives the round trip keeps its meaning.
  Spit(path, R"({"profiles":{"default":{"a":"\ud83d\ude00","b":"\ufffd"}}})");
  auto cfg = Load("", "", false, PathsFromEnv());
  ASSERT_TRUE(cfg.ok());
  ASSERT_TRUE((*cfg)->Set("region", "r", "").ok());
  auto reread = Load("", "", false, PathsFromEnv());
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ((*reread)->Get("a", ""), "\xf0\x9f\x98\x80");
  EXPECT_EQ((*reread)->Get("b", ""), "\xef\xbf\xbd");
}

TEST_F(ConfigProfilesTest, TextsFromTheCallerThatAreNotUTF8AreBadInput) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string profile;
    std::string want;
  } cases[] = {
      {{{"region", "a\xffz"}}, "", "the value of \"region\" is not valid UTF-8"},
      {{{"region", "\xed\xa0\x80"}}, "", "the value of \"region\" is not valid UTF-8"},
      {{{"region", "ok"}, {"access_key_secret", "\xc0\xaf"}},
       "",
       "the value of \"access_key_secret\" is not valid UTF-8"},
      {{{"region", "ok"}}, "p\xff", "the profile name \"p\\xff\" is not valid UTF-8"},
  };
  auto cfg = LoadWith("");
  ASSERT_TRUE(cfg);
  for (const auto& c : cases) {
    auto r = cfg->SetAll(c.pairs, c.profile);
    ASSERT_FALSE(r.ok()) << c.want;
    EXPECT_EQ(base::Msg(r.error()), c.want);
    std::ostringstream report;
    EXPECT_EQ(errs::ReportFormat(report, "table", r.error()), 2) << c.want;
  }
  EXPECT_FALSE(Exists(dir_)) << "nothing is written";
}

TEST_F(ConfigProfilesTest, SymbolicLinksAreWrittenThrough) {
  // config.json -> ../real/hop -> vok.json, each link relative to its own folder.
  const std::string real = root_ + "/real";
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(::symlink("../real/hop", (dir_ + "/config.json").c_str()), 0);
  ASSERT_EQ(::symlink("vok.json", (real + "/hop").c_str()), 0);
  Spit(real + "/vok.json", R"({"profiles": {"default": {"access_key_id": "A"}}})");
  // Left by writers killed before: beside the link, and beside the target.
  Spit(dir_ + "/config.json.tmpAb12Cd", "old");
  Spit(real + "/vok.json.tmpAb12Cd", "old");

  auto cfg = LoadWith("");
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(cfg->Set("region", "x", "").ok());
  auto link_of = [](const std::string& p) {
    char buf[256];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    return n < 0 ? std::string("<not a link>") : std::string(buf, static_cast<size_t>(n));
  };
  EXPECT_EQ(link_of(dir_ + "/config.json"), "../real/hop");
  EXPECT_EQ(link_of(real + "/hop"), "vok.json");
  auto reread = LoadWith("");
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->Get("access_key_id", ""), "A");
  EXPECT_EQ(reread->Get("region", ""), "x");
  EXPECT_EQ(ModeOf(real + "/vok.json"), 0600u);
  EXPECT_EQ(Names(dir_), (std::vector<std::string>{"config.json", "config.json.lock"}));
  EXPECT_EQ(Names(real), (std::vector<std::string>{"hop", "vok.json"}));

  // A link whose target is gone: the write makes the target.
  ASSERT_EQ(::unlink((real + "/vok.json").c_str()), 0);
  ASSERT_TRUE(reread->Set("region", "y", "").ok());
  EXPECT_EQ(link_of(dir_ + "/config.json"), "../real/hop");
  EXPECT_NE(Slurp(real + "/vok.json").find("\"region\": \"y\""), std::string::npos);
}

TEST_F(ConfigProfilesTest, TemporariesOfKilledWritersAreRemovedUnderTheLock) {
  ::mkdir(dir_.c_str(), 0700);
  const std::vector<std::string> stale = {"config.json.tmpAb12Cd", "config.json.tmpZZZZZZ", "config.json.tmp000000"};
  const std::vector<std::string> others = {"config.json.tmpAb12C",   "config.json.tmpAb12Cde",
                                           "config.json.tmpAb-2Cd",  "state.json.tmpAb12Cd",
                                           "xconfig.json.tmpAb12Cd", "config.json.tmpAb12Cd.bak"};
  for (const auto& n : stale) Spit(dir_ + "/" + n, "secret");
  for (const auto& n : others) Spit(dir_ + "/" + n, "not ours");
  ASSERT_EQ(::mkdir((dir_ + "/config.json.tmpDirect").c_str(), 0700), 0);  // no file of ours

  auto cfg = LoadWith("");
  ASSERT_TRUE(cfg);
  ASSERT_TRUE(cfg->Set("region", "x", "").ok());
  std::vector<std::string> want = others;
  want.insert(want.end(), {"config.json", "config.json.lock", "config.json.tmpDirect"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(dir_), want);
}

TEST_F(ConfigProfilesTest, ModesUnderAPermissiveUmask) {
  const mode_t old = ::umask(0);
  auto cfg = LoadWith("");
  auto r = cfg ? cfg->Set("region", "x", "") : base::Result<std::string>(base::New("no config"));
  ::umask(old);
  ASSERT_TRUE(r.ok()) << base::Msg(r.error());
  EXPECT_EQ(ModeOf(dir_), 0700u);
  EXPECT_EQ(ModeOf(dir_ + "/config.json"), 0600u);
  EXPECT_EQ(ModeOf(dir_ + "/config.json.lock"), 0600u);
}

TEST_F(ConfigProfilesTest, EffectiveValues) {
  auto cfg = LoadWith("");
  ASSERT_TRUE(cfg);
  auto eff = cfg->EffectiveValues("");
  ASSERT_EQ(eff.size(), 1u) << "an empty configuration lists only region";
  EXPECT_EQ(eff[0].Key, "region");
  EXPECT_EQ(eff[0].Value, "");
  EXPECT_EQ(eff[0].Source, "");

  ::setenv("VOK_ENDPOINT", "ep", 1);
  cfg = LoadWith(R"({"profiles": {
      "default": {"workspace_id": "ws-d", "credential_type": "sts", "role_arn": ""},
      "other": {"workspace_id": "ws-o", "protocol": "http"}}})");
  ASSERT_TRUE(cfg);
  struct Line {
    std::string key, value, source;
    bool operator==(const Effective& e) const { return key == e.Key && value == e.Value && source == e.Source; }
  };
  auto check = [](const std::vector<Effective>& got, const std::vector<Line>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(want[i] == got[i]) << i << ": " << got[i].Key << "=" << got[i].Value << " (" << got[i].Source << ")";
    }
  };
  check(cfg->EffectiveValues(""), {{"credential_type", "sts", "profile:default"},
                                   {"endpoint", "ep", "env:VOK_ENDPOINT"},
                                   {"region", "", ""},
                                   {"workspace_id", "ws-d", "profile:default"}});
  check(cfg->EffectiveValues("other"), {{"endpoint", "ep", "env:VOK_ENDPOINT"},
                                        {"protocol", "http", "profile:other"},
                                        {"region", "", ""},
                                        {"workspace_id", "ws-o", "profile:other"}});
  EXPECT_EQ(cfg->ProfileName(), "default") << "the profile given stands in for one call only";
  EXPECT_EQ(cfg->WorkspaceID(), "ws-d");
}

TEST(ConfigKeyTableTest, NamesAndLookup) {
  ASSERT_EQ(KeyTable().size(), 19u);
  EXPECT_EQ(KeyTable().front().Key, "region");
  EXPECT_EQ(KeyTable().back().Key, "credentials_uri");
  auto names = KnownKeyNames();
  ASSERT_EQ(names.size(), 19u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(names.front(), "access_key_id");
  auto secret = LookupKey("access_key_secret");
  ASSERT_TRUE(secret);
  EXPECT_TRUE(secret->Secret);
  EXPECT_EQ(secret->Kind, KeyKind::Credentials);
  EXPECT_EQ(LookupKey("role_arn")->Env, "");
  EXPECT_FALSE(LookupKey("Region"));
}

}  // namespace
}  // namespace vok::config
