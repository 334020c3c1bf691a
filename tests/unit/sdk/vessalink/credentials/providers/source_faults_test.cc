// Tests of sdk/vessalink/credentials/providers/default_provider.cc, over every
// provider of the chain: each kind of credential source, set up and broken in
// the ways users break it. The one that fails is named with its cause and a
// hint of its own, a source that is simply absent stays silent, and no
// secret that a source holds shows in any text.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/net/http.h"
#include "sdk/vessalink/credentials/internal/http/request.h"
#include "sdk/vessalink/credentials/providers/default_provider.h"
#include "sdk/vessalink/credentials/providers/instance_role_provider_for_test.h"
#include "tests/support/env.h"
#include "tests/support/files.h"

namespace {

namespace p = vessalink::credentials::providers;
namespace h = vessalink::credentials::internal::http;

constexpr const char* kSecret = "Sekr3t-in-a-source-77";

struct Answer {
  int status;
  std::string body;
};

class SourceFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = h::doExchange;
    // Every service is absent unless a case answers for its path.
    h::doExchange = [this](const net::Request& req, std::shared_ptr<const net::Transport>,
                           net::Millis) -> base::Result<net::Response> {
      std::string path = req.target.substr(0, req.target.find('?'));
      auto found = answers_.find(req.method + " " + path);
      if (found == answers_.end()) return base::New("dial tcp " + req.host + ": connection refused");
      net::Response r;
      r.status = found->second.status;
      r.status_text = std::to_string(r.status);
      r.body = std::make_unique<io::StringReader>(found->second.body);
      return r;
    };
    p::SetMetadataHostForTest("127.0.0.1:9");
  }
  void TearDown() override {
    h::doExchange = saved_;
    p::SetMetadataHostForTest("");
  }

 public:
  std::string Home(const std::string& rel) const { return outer_.home() + "/" + rel; }
  void WriteProfiles(const std::string& text) {
    ::mkdir(Home(".cirrova").c_str(), 0700);
    testsupport::Spit(Home(".cirrova/config.json"), text);
  }

  testsupport::ScopedTestEnv outer_;
  // The case's own variables, put back when it ends; HOME stays outer_'s.
  testsupport::ScopedTestEnv* env_ = nullptr;
  std::map<std::string, Answer> answers_;

 private:
  decltype(h::doExchange) saved_;
};

TEST_F(SourceFaults, ABrokenSourceTheUserSetUpIsNamedWithItsCauseAndAnAbsentOneIsNot) {
  const std::string profiles = Home(".cirrova/config.json");
  const std::string token = Home("oidc-token");
  const std::string secret(kSecret);
  auto oidc_env = [&](SourceFaults& t) {
    t.env_->Set("ZENTA_CLOUD_OIDC_TOKEN_FILE", token);
    t.env_->Set("ZENTA_CLOUD_OIDC_PROVIDER_ARN", "zrn:ram::1:oidc-provider/p");
    t.env_->Set("ZENTA_CLOUD_ROLE_ARN", "zrn:ram::1:role/r");
  };
  struct Case {
    const char* name;
    std::function<void(SourceFaults&)> set_up;
    std::string fault;      // the named source and its cause; "" for none
    std::string hint_says;  // a word the fault's own hint must hold
  };
  const std::vector<Case> cases = {
      {"nothing set up", [](SourceFaults&) {}, "", ""},
      {"CLI profile file that is not JSON",
       [&](SourceFaults& t) { t.WriteProfiles(R"({"current":"a","profiles":[)" + secret); },
       "malformed CLI profile file " + profiles + ": invalid JSON at offset 27", profiles},
      {"CLI profile value of the wrong kind",
       [&](SourceFaults& t) { t.WriteProfiles(R"({"current":"a","profiles":[{"name":"a","mode":5}]})"); },
       "malformed CLI profile file " + profiles +
           ": json: cannot unmarshal integer into field profile.mode of type string",
       profiles},
      {"CLI profile file without profiles", [&](SourceFaults& t) { t.WriteProfiles(R"({"profiles":[]})"); },
       "CLI profile file " + profiles + " has no profiles", profiles},
      {"CLI profile of an unknown mode",
       [&](SourceFaults& t) {
         t.WriteProfiles(R"({"current":"a","profiles":[{"name":"a","mode":"Magic","access_key_secret":")" + secret +
                         R"("}]})");
       },
       "CLI profile file " + profiles + ", profile \"a\": unsupported profile mode 'Magic'", "ZENTA_CLOUD_PROFILE"},
      {"CLI profile instance role whose name is no path segment",
       [&](SourceFaults& t) {
         t.WriteProfiles(R"({"current":"h","profiles":[{"name":"h","mode":"HvxGkpRole","gkp_role_name":"r?x=1#f"}]})");
       },
       "CLI profile file " + profiles +
           ", profile \"h\": invalid role name \"r?x=1#f\" from gkp_role_name: only letters, digits and "
           "\"-_.@+=,\" are allowed",
       "profile \"h\""},
      {"CLI profile current that is missing",
       [&](SourceFaults& t) { t.WriteProfiles(R"({"current":"ghost","profiles":[{"name":"a","mode":"AK"}]})"); },
       "CLI profile file " + profiles + ", profile \"ghost\": unable to get profile with 'ghost'", profiles},
      {"CLI profile file named by its variable but missing",
       [&](SourceFaults& t) { t.env_->Set("ZENTA_CLOUD_CONFIG_FILE", t.Home("nowhere.json")); },
       "unreadable CLI profile file: open " + Home("nowhere.json") + ": No such file or directory",
       Home("nowhere.json")},
      {"CLI profile file that is a folder",
       [&](SourceFaults& t) {
         ::mkdir(t.Home(".cirrova").c_str(), 0700);
         ::mkdir(profiles.c_str(), 0700);
       },
       "unreadable CLI profile file: read " + profiles + ": Is a directory", profiles},
      {"OAuth profile whose exchange fails",
       [&](SourceFaults& t) {
         t.WriteProfiles(R"({"current":"o","profiles":[{"name":"o","mode":"OAuth","oauth_site_type":"CN",
             "oauth_access_token":")" +
                         secret + R"(","oauth_access_token_expire":99999999999}]})");
         t.answers_["POST /v1/exchange"] = {500, secret};
       },
       "CLI profile file " + profiles + ", profile \"o\": get session token from OAuth failed: status 500",
       "profile \"o\""},
      {"sign-in profile whose token expired",
       [&](SourceFaults& t) {
         t.WriteProfiles(R"({"current":"s","profiles":[{"name":"s","mode":"SkyPass","access_token":")" + secret +
                         R"(","sky_pass_access_token_expire":1,"sky_pass_sign_in_url":"https://s.example"}]})");
       },
       "CLI profile file " + profiles +
           ", profile \"s\": SkyPass access token is empty or expired, please re-login with cli",
       "profile \"s\""},
      {"external command that fails",
       [&](SourceFaults& t) {
         t.WriteProfiles(R"({"current":"e","profiles":[{"name":"e","mode":"External","process_command":"/bin/false )" +
                         secret + R"("}]})");
       },
       "failed to execute external command \"/bin/false\": exit status 1", "\"/bin/false\""},
      // The parser's words stay; only the character of the output it
      // stumbled on is left out.
      {"external command that prints no JSON",
       [&](SourceFaults& t) {
         t.WriteProfiles(
             R"({"current":"e","profiles":[{"name":"e","mode":"External","process_command":"/bin/echo nSekr"}]})");
       },
       "failed to parse the output of external command \"/bin/echo\": invalid character in literal null "
       "(expecting 'u') at offset 1",
       "\"/bin/echo\""},
      {"OIDC token file that is missing", oidc_env,
       "OIDC role (token file " + token + "): open " + token + ": No such file or directory",
       "ZENTA_CLOUD_OIDC_TOKEN_FILE"},
      {"OIDC token refused by the token service",
       [&](SourceFaults& t) {
         oidc_env(t);
         testsupport::Spit(token, secret);
         t.answers_["POST /"] = {500, secret};
       },
       "OIDC role (token file " + token + "): get session token failed: status 500", "ZENTA_CLOUD_ROLE_ARN"},
      {"credentials URI that answers 500",
       [&](SourceFaults& t) {
         t.env_->Set("ZENTA_CLOUD_CREDENTIALS_URI", "http://user:" + secret + "@127.0.0.1:9/creds?token=" + secret);
         t.answers_["GET /creds"] = {500, secret};
       },
       "get credentials from GET http://user:***@127.0.0.1:9/creds?token=*** (from ZENTA_CLOUD_CREDENTIALS_URI) "
       "failed: status 500",
       "ZENTA_CLOUD_CREDENTIALS_URI"},
      {"metadata service answering Code: Failed",
       [&](SourceFaults& t) {
         t.env_->Set("ZENTA_CLOUD_HVX_METADATA_DISABLED", std::nullopt);
         t.env_->Set("ZENTA_CLOUD_HVX_METADATA", "role");
         t.answers_["GET /latest/meta-data/gkp/security-credentials/role"] = {
             200, R"({"Code":"Failed","AccessKeyId":"id","AccessKeySecret":")" + secret +
                      R"(","SecurityToken":"t","Expiration":"2099-01-01T00:00:00Z"})"};
       },
       "instance metadata service: refresh Hvx sts token err, Code is not Success",
       "ZENTA_CLOUD_HVX_METADATA_DISABLED"},
      {"no metadata service at all",
       [&](SourceFaults& t) { t.env_->Set("ZENTA_CLOUD_HVX_METADATA_DISABLED", std::nullopt); }, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedTestEnv env;  // every case starts from nothing
    env.Set("HOME", outer_.home());
    env_ = &env;
    std::filesystem::remove_all(Home(".cirrova"));
    std::filesystem::remove(token);
    answers_.clear();
    c.set_up(*this);
    auto got = p::NewDefaultCredentialsProvider()->GetCredentials();
    ASSERT_FALSE(got.ok());
    base::Error fault = p::FindSourceFault(got.error());
    EXPECT_EQ(base::Msg(fault), c.fault);
    std::string hint = p::SourceFaultHint(fault);
    if (!c.fault.empty()) {
      EXPECT_NE(hint.find(c.hint_says), std::string::npos) << hint;
      EXPECT_EQ(hint.find("config init"), std::string::npos) << hint;
    }
    // The chain's own text names every member's failure, as before.
    EXPECT_EQ(base::Msg(got.error()).rfind("unable to get credentials from any of the providers in the chain: ", 0),
              0u);
    for (const auto& e : base::Chain(got.error())) {
      EXPECT_EQ(base::Msg(e).find("Sekr"), std::string::npos) << base::Msg(e);
    }
    EXPECT_EQ(hint.find("Sekr"), std::string::npos) << hint;
  }
}

// The ini credentials file, broken in each way users break it: the file and
// the fault are named, with the file's own hint; only a file missing at its
// default place stays silent.
TEST_F(SourceFaults, ABrokenIniCredentialsFileIsNamedWithItsPathAndItsOwnHint) {
  const std::string secret(kSecret);
  const std::string at_home = Home(".zentacloud/credentials");
  const std::string named = Home("named.ini");
  const std::string link = Home("dangling.ini");
  struct Case {
    const char* name;
    std::string text;                           // written to the file when it is not empty
    std::function<void(SourceFaults&)> set_up;  // after the file is written
    std::string path;                           // the file the fault names
    std::string fault;                          // "" for none
  };
  auto by_variable = [&](SourceFaults& t) { t.env_->Set("ZENTA_CLOUD_CREDENTIALS_FILE", named); };
  auto keys = "access_key_id = id\naccess_key_secret = " + secret + "\n";
  const std::string section = "credentials file " + at_home + ", profile \"default\": ";
  std::vector<Case> cases = {
      {"a section without type", "[default]\n" + keys, nullptr, at_home, section + "no type"},
      {"an unknown type", "[default]\ntype = Magic\n" + keys, nullptr, at_home,
       section + "unknown type \"Magic\" (access_key, hvx_gkp_role or gkp_role_arn)"},
      {"an access key with an empty secret", "[default]\ntype = access_key\naccess_key_id = id\naccess_key_secret =\n",
       nullptr, at_home, section + "\"access_key_secret\" is empty"},
      {"a role without role_arn", "[default]\ntype = gkp_role_arn\n" + keys + "role_session_name = s\n", nullptr,
       at_home, section + "key \"role_arn\" not found in section \"default\""},
      {"a role the token service refuses",
       "[default]\ntype = gkp_role_arn\n" + keys + "role_arn = zrn:r\nrole_session_name = s\n",
       [](SourceFaults& t) {
         t.answers_["POST /"] = {403, kSecret};
       },
       at_home, section + "refresh session token failed: status 403"},
      {"an instance role whose name climbs the path", "[default]\ntype = hvx_gkp_role\nrole_name = ../../x\n", nullptr,
       at_home,
       section + "invalid role name \"../../x\" from role_name: only letters, digits and \"-_.@+=,\" are allowed"},
      {"an instance role while the metadata service is disabled", "[default]\ntype = hvx_gkp_role\nrole_name = r\n",
       nullptr, at_home, section + "IMDS credentials is disabled"},
      {"a malformed line", "[default]\ntype = access_key\naccess_key_secret " + secret + "\n", nullptr, at_home,
       "malformed credentials file " + at_home + ": line 3: expected \"key = value\""},
      {"a folder", "", [&](SourceFaults&) { std::filesystem::create_directories(at_home); }, at_home,
       "unreadable credentials file: read " + at_home + ": Is a directory"},
      {"a file too large", "[default]\n",
       [&](SourceFaults&) { std::filesystem::resize_file(at_home, (16u << 20) + 1); }, at_home,
       "unreadable credentials file: read " + at_home + ": larger than 16 MiB"},
      {"the variable naming a missing file", "", by_variable, named,
       "unreadable credentials file: open " + named + ": No such file or directory"},
      {"the variable naming a link to nothing", "",
       [&](SourceFaults& t) {
         std::filesystem::create_symlink(Home("nothing"), link);
         t.env_->Set("ZENTA_CLOUD_CREDENTIALS_FILE", link);
       },
       link, "unreadable credentials file: open " + link + ": No such file or directory"},
      {"a link to nothing at the default place", "",
       [&](SourceFaults&) {
         std::filesystem::create_directories(Home(".zentacloud"));
         std::filesystem::create_symlink(Home("nothing"), at_home);
       },
       at_home, "unreadable credentials file: open " + at_home + ": No such file or directory"},
      {"nothing at the default place", "", nullptr, at_home, ""},
  };
  // A file that is there but has no section of the profile's name says so,
  // rather than leaving "no credentials file" to be said.
  const std::string no_section = "credentials file " + at_home + " has no section [default]";
  const std::string add_section =
      "Add a section [default] to " + at_home + ", or set ZENTA_CLOUD_PROFILE to one of its sections.";
  cases.push_back(
      {"a file without the profile's section", "[other]\ntype = access_key\n" + keys, nullptr, at_home, no_section});
  cases.push_back({"an empty file", "# nothing yet\n", nullptr, at_home, no_section});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedTestEnv env;
    env.Set("HOME", outer_.home());
    env_ = &env;
    std::filesystem::remove_all(Home(".zentacloud"));
    std::filesystem::remove(link);
    answers_.clear();
    if (!c.text.empty()) {
      std::filesystem::create_directories(Home(".zentacloud"));
      testsupport::Spit(at_home, c.text);
    }
    if (c.set_up) c.set_up(*this);
    auto got = p::NewDefaultCredentialsProvider()->GetCredentials();
    ASSERT_FALSE(got.ok());
    base::Error fault = p::FindSourceFault(got.error());
    EXPECT_EQ(base::Msg(fault), c.fault);
    if (c.fault == no_section) {
      EXPECT_EQ(p::SourceFaultHint(fault), add_section);
    } else if (!c.fault.empty()) {
      EXPECT_EQ(p::SourceFaultHint(fault), "Mend " + c.path + ", or point ZENTA_CLOUD_CREDENTIALS_FILE elsewhere.");
    }
    for (const auto& e : base::Chain(got.error())) {
      EXPECT_EQ(base::Msg(e).find("Sekr"), std::string::npos) << base::Msg(e);
    }
  }
}

}  // namespace
