/*
 * Checks the provider that takes its credentials from a CLI profile file, and the way it writes
 * renewed tokens back into that file. The first part selects a profile by name, by environment or
 * by the file's current entry, and follows source profiles to the provider that each mode stands
 * for. The write-back part goes through updateOAuthTokens and updateExternalCredentials, which
 * read the file again, change one profile and replace the file. It covers the resulting
 * permissions, failed writes and several processes updating at once. Tests that need a home
 * directory or variables hold a ScopedTestEnv, and the others use a file in a TempDir.
 */
#include "sdk/vessalink/credentials/providers/cli_profile_provider.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <csignal>
#include <string>
#include <vector>

#include "platform/json/json.h"
#include "platform/sys/sys.h"
#include "sdk/vessalink/credentials/providers/factories.h"
#include "tests/support/env.h"
#include "tests/support/files.h"

namespace vessalink::credentials::providers {

// Lets the tests ask which inner provider a profile leads to without calling GetCredentials, which
// for modes such as OAuth or External would need a server or a command.
struct CLIProfileProviderTestPeer {
  static base::Result<ProviderPtr> Inner(CLIProfileCredentialsProvider& p, const std::string& file,
                                         const std::string& name) {
    ASSIGN_OR_RETURN(auto conf, newConfigurationFromPath(file));
    // A fresh list per call: the walk over source profiles uses it to notice a loop, so names from
    // an earlier walk must not be in it.
    std::vector<std::string> seen;
    return p.getCredentialsProvider(conf, name, seen);
  }
};

namespace {

constexpr const char* kSecret = "SECRETVALUE42";

// Build does not need the file to exist; reading problems appear on first use, which several tests
// rely on. Empty arguments leave the choice to the environment, the default path or the file's
// current entry.
std::shared_ptr<CLIProfileCredentialsProvider> Make(const std::string& file, const std::string& name) {
  auto p = NewCLIProfileCredentialsProviderBuilder().WithProfileFile(file).WithProfileName(name).Build();
  EXPECT_TRUE(p.ok());
  return p.ok() ? *p : nullptr;
}

// Lists names without "." and "..". A directory that cannot be opened also gives an empty list.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (auto* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

// Two profiles share the name "ak" to show that the first one wins, loop1 and loop2 name each
// other as source, and "oauth_lower" differs from a valid mode only in case. The OIDC token file
// need not exist, because these providers are built but not asked for keys.
const char* kModes = R"({"current":"ak","profiles":[
  {"name":"ak","mode":"AK","access_key_id":"id","access_key_secret":"SECRETVALUE42"},
  {"name":"ak","mode":"StsToken","access_key_id":"second"},
  {"name":"sts","mode":"StsToken","access_key_id":"id","access_key_secret":"SECRETVALUE42","sts_token":"tok"},
  {"name":"role","mode":"GkpRoleArn","access_key_id":"id","access_key_secret":"s","gkp_role_arn":"arn:r",
   "gkp_session_name":"n","expired_seconds":3600},
  {"name":"chain","mode":"ChainableGkpRoleArn","source_profile":"ak","gkp_role_arn":"arn:r"},
  {"name":"chain_missing","mode":"ChainableGkpRoleArn","source_profile":"nope","gkp_role_arn":"arn:r"},
  {"name":"loop1","mode":"ChainableGkpRoleArn","source_profile":"loop2","gkp_role_arn":"arn:r"},
  {"name":"loop2","mode":"ChainableGkpRoleArn","source_profile":"loop1","gkp_role_arn":"arn:r"},
  {"name":"hvx","mode":"HvxGkpRole","gkp_role_name":"r"},
  {"name":"oidc","mode":"OIDC","oidc_token_file":"/tmp/t","oidc_provider_arn":"arn:p","gkp_role_arn":"arn:r"},
  {"name":"sky","mode":"SkyPass","sky_pass_sign_in_url":"https://s.example","sky_pass_account_id":"1",
   "sky_pass_access_config":"c","access_token":"a","sky_pass_access_token_expire":9999999999},
  {"name":"oauth_intl","mode":"OAuth","oauth_site_type":"intl","oauth_refresh_token":"r"},
  {"name":"oauth_bad_site","mode":"OAuth","oauth_site_type":"moon","oauth_refresh_token":"r"},
  {"name":"oauth_lower","mode":"oauth","oauth_site_type":"CN"},
  {"name":"ext","mode":"External","process_command":"/bin/true"},
  {"name":"ext_empty","mode":"External"}
]})";

// Exactly one of provider and error is set per row, and errors are compared in full because users
// see them as they are.
TEST(CLIProfileProvider, EachModeBuildsItsProvider) {
  testsupport::ScopedTestEnv env;
  const std::string file = env.home() + "/profiles.json";
  testsupport::Spit(file, kModes);
  auto p = Make(file, "");
  struct Case {
    const char* profile;
    const char* provider;  // nullptr: error
    const char* error;
  };
  // Each step back along the chain adds one "get source profile failed: ". From loop1 the walk
  // goes to loop2 and back to loop1, where the loop is found, so the prefix appears twice;
  // chain_missing fails one step away and has it once. The site type "intl" is accepted in lower
  // case, while the mode "oauth" is not.
  const Case cases[] = {
      {"ak", "static_ak", nullptr},
      {"sts", "static_sts", nullptr},
      {"role", "gkp_role_arn", nullptr},
      {"chain", "gkp_role_arn", nullptr},
      {"hvx", nullptr, "IMDS credentials is disabled"},  // the instance-role builder, off in tests
      {"oidc", "oidc_role_arn", nullptr},
      {"sky", "sky_pass", nullptr},
      {"oauth_intl", "oauth", nullptr},
      {"ext", "external", nullptr},
      {"chain_missing", nullptr, "get source profile failed: unable to get profile with 'nope'"},
      {"loop1", nullptr, "get source profile failed: get source profile failed: source profile loop at 'loop1'"},
      {"oauth_bad_site", nullptr, "invalid site type, support CN or INTL"},
      {"oauth_lower", nullptr, "unsupported profile mode 'oauth'"},
      {"ext_empty", nullptr, "process_command is empty"},
      {"ghost", nullptr, "unable to get profile with 'ghost'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    // The name is passed directly, so the empty name given to Make plays no part here.
    auto inner = CLIProfileProviderTestPeer::Inner(*p, file, c.profile);
    if (c.provider) {
      ASSERT_TRUE(inner.ok()) << base::Msg(inner.error());
      EXPECT_EQ((*inner)->GetProviderName(), c.provider);
    } else {
      ASSERT_FALSE(inner.ok());
      EXPECT_EQ(base::Msg(inner.error()), c.error);
      EXPECT_EQ(base::Msg(inner.error()).find(kSecret), std::string::npos);
    }
  }
}

// Shows the order of choice when the builder is given nothing: the file comes from the
// environment, and the profile from the environment or else from the file's current entry.
TEST(CLIProfileProvider, GetCredentialsUsesCurrentAndFirstMatch) {
  testsupport::ScopedTestEnv env;
  const std::string file = env.home() + "/profiles.json";
  testsupport::Spit(file, kModes);
  env.Set("ZENTA_CLOUD_CONFIG_FILE", file);
  auto built = NewCLIProfileCredentialsProviderBuilder().Build();
  ASSERT_TRUE(built.ok());
  auto cc = (*built)->GetCredentials();
  ASSERT_TRUE(cc.ok()) << base::Msg(cc.error());
  EXPECT_EQ(cc->AccessKeyId, "id");  // the first "ak", not the second
  EXPECT_EQ(cc->ProviderName, "cli_profile/static_ak");
  // With no name configured, the provider reports the name it found in the file after the
  // credentials were fetched.
  EXPECT_EQ((*built)->profile_name(), "ak");

  // The file still says "ak" is current, so getting the "sts" token proves that the variable takes
  // precedence.
  env.Set("ZENTA_CLOUD_PROFILE", "sts");
  built = NewCLIProfileCredentialsProviderBuilder().Build();
  cc = (*built)->GetCredentials();
  ASSERT_TRUE(cc.ok());
  EXPECT_EQ(cc->SecurityToken, "tok");
  EXPECT_EQ(cc->ProviderName, "cli_profile/static_sts");

  // The switch is accepted in upper case and stops Build itself, before any file is read.
  env.Set("ZENTA_CLOUD_CLI_PROFILE_DISABLED", "TRUE");
  built = NewCLIProfileCredentialsProviderBuilder().Build();
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(base::Msg(built.error()), "the CLI profile is disabled");
}

// One provider object is used throughout: it fails twice while the file is missing and must notice
// the file once it exists, so a failed read must not be remembered.
TEST(CLIProfileProvider, DefaultPathFailureIsRetried) {
  testsupport::ScopedTestEnv env;
  auto p = Make("", "");
  const std::string path = env.home() + "/.cirrova/config.json";
  for (int i = 0; i < 2; ++i) {
    auto cc = p->GetCredentials();
    ASSERT_FALSE(cc.ok());
    EXPECT_EQ(base::Msg(cc.error()).rfind("reading cirrova cli config from '" + path + "' failed open", 0), 0u)
        << base::Msg(cc.error());
  }
  ::mkdir((env.home() + "/.cirrova").c_str(), 0700);
  // The current entry names a profile that is not there, so the changed message proves that the
  // new file was read without needing usable credentials.
  testsupport::Spit(path, R"({"current":"ghost","profiles":[{"name":"a","mode":"AK","access_key_id":"i",
                             "access_key_secret":"s"}]})");
  auto cc = p->GetCredentials();
  ASSERT_FALSE(cc.ok());
  EXPECT_EQ(base::Msg(cc.error()), "unable to get profile with 'ghost'");
}

// "chain" leads through "mid" to "oa", the first with mode OAuth, while l1 and l2 form a loop
// without one. The unknown keys, the oversized number and the 1.0 literals are there to be
// preserved, and sts_expiration 5 is the value a later test expects to remain.
const char* kWriteBack = R"({"current":"chain","extra_top":[1.0],"profiles":[
  {"name":"chain","mode":"ChainableGkpRoleArn","source_profile":"mid","Access_Key_Id":"old","unknown":1.0},
  {"name":"mid","mode":"GkpRoleArn","source_profile":"oa"},
  {"name":"oa","mode":"OAuth","oauth_site_type":"CN","sts_expiration":5,
   "huge":123456789012345678901234567890},
  {"name":"l1","mode":"AK","source_profile":"l2"},
  {"name":"l2","mode":"AK","source_profile":"l1"}
]})";

TEST(CLIProfileWriteBack, OAuthWalksSourceProfilesAndKeepsTheRest) {
  testsupport::TempDir dir;
  const std::string file = dir.Sub("config.json");
  testsupport::Spit(file, kWriteBack);
  ::chmod(file.c_str(), 0640);
  auto p = Make(file, "");
  // No profile name is given, so the walk starts at the current "chain"; the tokens belong in
  // "oa", where the refresh token is kept, and not in the profile that started the walk.
  ASSERT_EQ(p->updateOAuthTokens("R2", "A2", "ID2", kSecret, "T2", 111, 222), nullptr);
  auto doc = json::Parse(testsupport::Slurp(file));
  ASSERT_TRUE(doc.ok());
  const auto& profiles = doc->find("profiles")->items();
  const auto& oa = profiles[2];
  EXPECT_EQ(oa.find("oauth_refresh_token")->text(), "R2");
  EXPECT_EQ(oa.find("oauth_access_token")->text(), "A2");
  EXPECT_EQ(oa.find("access_key_secret")->text(), kSecret);
  EXPECT_EQ(oa.find("oauth_access_token_expire")->text(), "111");
  EXPECT_EQ(oa.find("sts_expiration")->text(), "222");
  EXPECT_EQ(oa.find("huge")->text(), "123456789012345678901234567890");
  // The starting profile keeps its own key id; only the spelling of the key changes to the
  // record's name.
  EXPECT_EQ(profiles[0].find("access_key_id")->text(), "old");
  EXPECT_EQ(profiles[0].find("unknown")->text(), "1.0");
  EXPECT_EQ(doc->find("extra_top")->items()[0].text(), "1.0");
  EXPECT_EQ(testsupport::ModeOf(file), 0600u);  // it holds secrets now
  EXPECT_EQ(testsupport::Slurp(file).substr(0, 6), "{\n    ");

  struct Case {
    const char* start;
    const char* error;
  };
  // Neither l1 nor l2 has mode OAuth, so the walk goes l1, l2 and back to l1, where it has to stop
  // with an error instead of running on.
  const Case cases[] = {
      {"l1", "failed to find OAuth source profile: source profile loop at 'l1'"},
      {"ghost",
       "failed to find OAuth source profile: unable to get profile with name 'ghost' from cli "
       "credentials file: unable to get profile with 'ghost'"},
  };
  for (const auto& c : cases) {
    auto q = Make(file, c.start);
    auto err = q->updateOAuthTokens("R", "A", "I", "S", "T", 1, 2);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(base::Msg(err), c.error);
  }
}

// Unlike the OAuth update, this one writes to the selected profile itself and does not look for a
// source profile.
TEST(CLIProfileWriteBack, ExternalUpdatesSelectedProfileAndExpiryWhenPositive) {
  testsupport::TempDir dir;
  const std::string file = dir.Sub("config.json");
  testsupport::Spit(file, kWriteBack);
  auto p = Make(file, "oa");
  ASSERT_EQ(p->updateExternalCredentials("ID3", kSecret, "T3", 0), nullptr);
  auto conf = newConfigurationFromPath(file);
  ASSERT_TRUE(conf.ok());
  EXPECT_EQ(conf->Profiles[2].AccessKeyID, "ID3");
  // An expiry of 0 means that none was supplied, so the stored 5 stays; the 77 below is positive
  // and replaces it.
  EXPECT_EQ(conf->Profiles[2].StsExpire, 5);
  ASSERT_EQ(p->updateExternalCredentials("ID4", kSecret, "T4", 77), nullptr);
  conf = newConfigurationFromPath(file);
  EXPECT_EQ(conf->Profiles[2].StsExpire, 77);
  // Only credential fields change: the profile keeps its mode even though the update came through
  // the external path.
  EXPECT_EQ(conf->Profiles[2].Mode, "OAuth");

  auto missing = Make(file, "ghost")->updateExternalCredentials("I", "S", "T", 0);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(base::Msg(missing), "failed to get profile ghost: unable to get profile with 'ghost'");
}

TEST(CLIProfileWriteBack, FileThatReceivesSecretsEndsOwnerOnly) {
  struct Case {
    mode_t before, after;
  };
  // Anything wider than 0600 narrows to it; a mode that allows less stays.
  // (A file others may write is never read: see below.)
  const Case cases[] = {{0644, 0600},  {0640, 0600}, {0604, 0600}, {0755, 0600},
                        {04600, 0600}, {0600, 0600}, {0400, 0400}};
  // With no umask, a new file gets exactly the mode the code asks for, so a narrow result cannot
  // be owed to the environment of the test run.
  const mode_t old_umask = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.before);
    testsupport::TempDir dir;
    const std::string file = dir.Sub("config.json");
    testsupport::Spit(file, kWriteBack);
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    // Both updates run, left to right, while the list is built, so the second has to read the file
    // that the first left behind, and the mode is looked at after both.
    for (auto err : {Make(file, "oa")->updateExternalCredentials("I", kSecret, "T", 1),
                     Make(file, "oa")->updateOAuthTokens("R", "A", "I", kSecret, "T", 1, 2)}) {
      ASSERT_EQ(err, nullptr) << base::Msg(err);
      EXPECT_EQ(testsupport::ModeOf(file), c.after);
    }
    // Makes sure the secret was really written; otherwise the modes checked above would say
    // nothing about a file that holds one.
    EXPECT_NE(testsupport::Slurp(file).find(kSecret), std::string::npos);
  }
  ::umask(old_umask);
}

// The re-read under the lock judges the file as the first read did: one that
// others could have written since is left as it is, not rewritten from.
TEST(CLIProfileWriteBack, AFileOthersMayWriteIsNeitherReadNorRewritten) {
  testsupport::TempDir dir;
  const std::string file = dir.Sub("config.json");
  testsupport::Spit(file, kWriteBack);
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  for (auto err : {Make(file, "oa")->updateExternalCredentials("I", kSecret, "T", 1),
                   Make(file, "oa")->updateOAuthTokens("R", "A", "I", kSecret, "T", 1, 2)}) {
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(base::Msg(err), "failed to read config file: reading cirrova cli config from '" + file +
                                  "' failed read " + file + ": writable by group or others (mode 0666)");
  }
  // Content and mode both stay as they were: the refusal does not narrow the permissions either,
  // since that would make content that others may have changed look acceptable on the next read.
  EXPECT_EQ(testsupport::Slurp(file), kWriteBack);
  EXPECT_EQ(testsupport::ModeOf(file), 0666u);
}

// A user who deletes the file, for example to sign out, must not find it back with fresh secrets
// in it. Building the provider still works; the update fails when it reads the file.
TEST(CLIProfileWriteBack, RemovedFileIsNotRecreated) {
  testsupport::TempDir dir;
  const std::string file = dir.Sub("config.json");
  auto p = Make(file, "oa");
  for (auto err :
       {p->updateExternalCredentials("I", kSecret, "T", 1), p->updateOAuthTokens("R", "A", "I", kSecret, "T", 1, 2)}) {
    ASSERT_NE(err, nullptr);
    std::string msg = base::Msg(err);
    EXPECT_EQ(msg.rfind("failed to read config file: reading cirrova cli config from", 0), 0u) << msg;
    EXPECT_EQ(msg.find(kSecret), std::string::npos);
  }
  // The failed updates must leave nothing at all in the directory, neither a temporary file nor a
  // lock file.
  EXPECT_TRUE(DirEntries(dir.path()).empty());
}

TEST(CLIProfileWriteBack, InjectedWriteFailureLeavesFileAndNoTemp) {
  testsupport::TempDir dir;
  const std::string file = dir.Sub("config.json");
  testsupport::Spit(file, kWriteBack);
  const std::string before = testsupport::Slurp(file);
  // A file-size limit makes the temporary file's write fail, even for root.
  pid_t pid = fork();
  // The limit is set in a child process because the parent could not go on writing its own files
  // under it.
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Going over the size limit raises SIGXFSZ, which ends the process by default; once it is
    // ignored, write fails with EFBIG and the error path can be tested.
    signal(SIGXFSZ, SIG_IGN);
    // 64 bytes is far less than the rewritten profiles need, so the write cannot complete.
    struct rlimit lim = {64, 64};
    setrlimit(RLIMIT_FSIZE, &lim);
    auto q = NewCLIProfileCredentialsProviderBuilder().WithProfileFile(file).WithProfileName("oa").Build();
    auto err = (*q)->updateExternalCredentials("I", kSecret, "T", 1);
    // A gtest failure recorded in the child would not reach the parent, so the checks are folded
    // into the exit status.
    bool ok = err && base::Msg(err).rfind("failed to write temp file: ", 0) == 0 &&
              base::Msg(err).find(kSecret) == std::string::npos;
    // _exit skips the destructors and exit handlers copied from the parent, so the child does not
    // clean up the directory that the parent still needs.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testsupport::Slurp(file), before);
  for (const auto& n : DirEntries(dir.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;

  // Root ignores directory permissions, so this second failure, where no temporary file can be
  // created, is tried only for other users.
  if (geteuid() != 0) {
    ::chmod(dir.path().c_str(), 0555);
    auto err = Make(file, "oa")->updateExternalCredentials("I", kSecret, "T", 1);
    ::chmod(dir.path().c_str(), 0755);
    // The directory is writable again before the checks, so that it can be removed even if one of
    // them fails.
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(testsupport::Slurp(file), before);
    for (const auto& n : DirEntries(dir.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
  }
}

// Each child updates only its own profile, but each update rewrites the whole file. Without a lock
// around read, change and replace, one child would write back an old copy of another's profile and
// undo its update.
TEST(CLIProfileWriteBack, ConcurrentProcessesLoseNoUpdate) {
  testsupport::TempDir dir;
  const std::string file = dir.Sub("config.json");
  constexpr int kChildren = 4;
  constexpr int kRounds = 15;
  json::Value doc = json::Object({{"current", "p0"}, {"profiles", json::Value::MakeArray()}});
  for (int i = 0; i < kChildren; ++i) {
    doc.find("profiles")->push_back(json::Object({{"name", "p" + std::to_string(i)}, {"mode", "External"}}));
  }
  testsupport::Spit(file, json::Write(doc));
  std::vector<pid_t> kids;
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child builds its own provider after the fork, so the processes have nothing but the
      // file in common.
      auto q = NewCLIProfileCredentialsProviderBuilder()
                   .WithProfileFile(file)
                   .WithProfileName("p" + std::to_string(i))
                   .Build();
      // Rounds start at 1 because an expiry of 0 would not be stored, and the final check compares
      // the expiry with the round number.
      for (int r = 1; r <= kRounds; ++r) {
        if ((*q)->updateExternalCredentials("id" + std::to_string(i), "tok" + std::to_string(r), "", r)) _exit(1);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  int reads = 0;
  int running = kChildren;
  bool all_ok = true;
  // The parent reads without a lock while the children write. That works only if the file is
  // replaced in one step; a file rewritten in place could be seen empty or cut short and would
  // fail the parse or the profile count.
  while (running > 0) {
    auto conf = ParseCLIConfiguration(testsupport::Slurp(file));
    if (!conf.ok() || conf->Profiles.size() != kChildren) {
      ADD_FAILURE() << "reader saw a broken file";
      break;
    }
    ++reads;
    int status;
    // WNOHANG makes waitpid return 0 while no child has ended, so the loop goes on reading instead
    // of blocking.
    pid_t done = waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      --running;
      all_ok = all_ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  // Reached with children still running only after the break above; they are waited for so that
  // none is still writing when the directory goes away.
  while (running > 0) {
    int status;
    if (waitpid(-1, &status, 0) > 0) --running;
  }
  EXPECT_TRUE(all_ok);
  EXPECT_GT(reads, 0);
  auto conf = newConfigurationFromPath(file);
  ASSERT_TRUE(conf.ok());
  // The last round must have survived for each profile: p2, for example, ends with id2, tok15 and
  // expiry 15. An overwritten update would show an earlier round here.
  for (int i = 0; i < kChildren; ++i) {
    EXPECT_EQ(conf->Profiles[i].AccessKeyID, "id" + std::to_string(i));
    EXPECT_EQ(conf->Profiles[i].AccessKeySecret, "tok" + std::to_string(kRounds));
    EXPECT_EQ(conf->Profiles[i].StsExpire, kRounds);
  }
  for (const auto& n : DirEntries(dir.path())) EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
}

// The test writes no profile file, so this also shows that the factory leaves reading it to the
// first request for credentials. Until then the name has no "/static_ak" style suffix for an inner
// provider.
TEST(CLIProfileProvider, BuiltinFactoryBuildsIt) {
  testsupport::ScopedTestEnv env;
  auto p = BuiltinProviderFactories().cli_profile();
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)->GetProviderName(), "cli_profile");
}

}  // namespace
}  // namespace vessalink::credentials::providers
