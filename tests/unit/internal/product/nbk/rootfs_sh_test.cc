// Tests of internal/product/nbk/rootfs_usage_cmd.cc over internal/shellcmd/shellcmd.cc:
// the scan's start command through a real sh. A path holding quotes, a
// dollar sign and a backquote reaches du as that literal path and runs
// nothing. It writes the scan's fixed files in /tmp, so it holds a lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "internal/product/nbk/remote.h"
#include "internal/shellcmd/shellcmd.h"

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RootfsScanInRealShell, HostilePathStaysLiteral) {
  char tmpl[] = "/tmp/vok-rootfs-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  // Relative, so that the name holds no "/": sh runs in `root`.
  std::string canary = root + "/RAN";
  std::string hostile = root + "/a'b\"c$(touch RAN)`touch RAN`";
  ASSERT_EQ(::mkdir(hostile.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((hostile + "/sub").c_str(), 0755), 0);

  std::string cmd = vok::product::nbk::scanStartCommand(hostile, 1, {hostile + "/excluded"});
  ASSERT_EQ(std::system(("cd " + vok::shellcmd::Quote(root) + " && sh -c " + vok::shellcmd::Quote(cmd)).c_str()), 0);
  std::string done;
  for (int i = 0; i < 100 && done.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = Slurp("/tmp/.nbk_rootfs_usage.done");
  }
  std::string out = Slurp("/tmp/.nbk_rootfs_usage.out");
  ::unlink("/tmp/.nbk_rootfs_usage.done");
  ::unlink("/tmp/.nbk_rootfs_usage.out");
  EXPECT_EQ(done, "0\n");
  EXPECT_NE(out.find("\t" + hostile + "/sub\n"), std::string::npos) << out;
  EXPECT_NE(::access(canary.c_str(), F_OK), 0) << "a part of the path ran as a command";
  (void)std::system(("rm -rf " + vok::shellcmd::Quote(root)).c_str());
}

}  // namespace
