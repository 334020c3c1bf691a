// Tests of internal/product/nbk/rootfs_usage_cmd.cc: the excluded mounts, du's
// output and the scan's start command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/product/nbk/remote.h"
#include "platform/json/json.h"

namespace {

namespace nbk = vok::product::nbk;
using List = std::vector<std::string>;

// The lines have the layout of Linux's mountinfo, where the fifth field is the mount point and a
// blank in a path is written as \040. The last line is too short to have that field.
const char kMounts[] =
    "22 1 0:21 / / rw - overlay overlay rw\n"
    "30 22 0:30 / /mnt/data/ rw - nfs nfs rw\n"
    "31 22 0:31 / /mnt/data/sub rw - nfs nfs rw\n"
    "33 22 0:33 / /mnt/data-x rw - nfs nfs rw\n"
    "34 22 0:34 / /srv/with\\040blank rw - nfs nfs rw\n"
    "1 2 3 /\n";

TEST(RootfsExcludes, FromTheMountTableAndTheFlags) {
  // The root mount and the short line are dropped and a trailing slash is removed. The \040 stays
  // as written.
  EXPECT_EQ(nbk::parseMountExcludes(kMounts),
            (List{"/mnt/data", "/mnt/data/sub", "/mnt/data-x", "/srv/with\\040blank"}));
  // Entries below a kept one go away, here /mnt/data/sub and what lies deeper. The empty flag is
  // ignored, and /mnt/workspace is added though neither input names it.
  List all = nbk::computeExcludes(kMounts, {"/opt/", "", "/mnt/data/sub/deeper"});
  // "/mnt/data-x" sorts between "/mnt/data" and "/mnt/data/sub": the check
  // looks at every kept entry, not just the last.
  EXPECT_EQ(all, (List{"/mnt/data", "/mnt/data-x", "/mnt/workspace", "/opt", "/srv/with\\040blank"}));
  // A "/" entry does not swallow the others.
  EXPECT_EQ(nbk::computeExcludes("", {"/"}), (List{"/", "/mnt/workspace"}));

  // An exclude counts when it is the scanned path or lies below it. Whole path parts are compared,
  // so /mnt/dat does not match /mnt/data.
  struct Case {
    const char* path;
    List want;
  } cases[] = {
      {"/", all},          {"/opt", {"/opt"}},
      {"/opt/", {"/opt"}}, {"/mnt", {"/mnt/data", "/mnt/data-x", "/mnt/workspace"}},
      {"/mnt/data/x", {}}, {"/mnt/dat", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(nbk::relevantExcludes(all, c.path), c.want) << c.path;
}

// Blanks and carriage returns around both parts are trimmed, a later tab stays in the path, and
// lines without a tab are skipped.
TEST(RootfsDuOutput, LinesSplitAtTheFirstTab) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"1.2G\t/usr\r\n800M\t/var\r\n", R"([{"path":"/usr","size":"1.2G"},{"path":"/var","size":"800M"}])"},
      {"4K\t/odd\tname\n", R"([{"path":"/odd\tname","size":"4K"}])"},
      {"  \n\nno tab here\n 5M \t /x \n", R"([{"path":"/x","size":"5M"}])"},
      {"", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::Write(nbk::parseDuOutput(c.text)), c.want) << c.text;
}

// The du command sits inside a quoted sh -c argument, so each inner quote becomes '\''. The old
// files are removed first, and the .done file is written after the pipeline ends.
TEST(RootfsStartCommand, ByteExact) {
  EXPECT_EQ(nbk::scanStartCommand("/", 2, {"/mnt/data", "/mnt/workspace"}),
            "rm -f '/tmp/.nbk_rootfs_usage.out' '/tmp/.nbk_rootfs_usage.done'; nohup sh -c 'du -h --max-depth=2 "
            "--exclude='\\''/mnt/data'\\'' --exclude='\\''/mnt/workspace'\\'' '\\''/'\\'' 2>/dev/null | sort -rh > "
            "/tmp/.nbk_rootfs_usage.out; echo $? > /tmp/.nbk_rootfs_usage.done' >/dev/null 2>&1 &");
}

}  // namespace
