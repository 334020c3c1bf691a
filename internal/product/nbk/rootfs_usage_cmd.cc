/*
 * Measures disk use of an instance's root filesystem by running du inside it. The mount table is
 * read first and turned into an exclude list, then a background shell is started that writes its
 * result to one file and its exit status to a second. The run polls the second file until it holds
 * text or the deadline passes, and only then reads the first, since the marker is what tells that
 * the result is complete. Afterwards both files are removed and the lines are parsed into a record
 * of paths and sizes.
 */
#include <algorithm>
#include <sstream>

#include "internal/errs/errs.h"
#include "internal/product/nbk/remote.h"
#include "internal/shellcmd/shellcmd.h"
#include "platform/sys/sys.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

constexpr const char kScanOut[] = "/tmp/.nbk_rootfs_usage.out";
constexpr const char kScanDone[] = "/tmp/.nbk_rootfs_usage.done";
// Beyond a century a wait is as good as endless, and the clock's range is safe.
constexpr int64_t kMaxWaitSeconds = int64_t(100) * 365 * 24 * 3600;

struct RootfsFlags {
  // The defaults here repeat those given when the flags are registered; change both together.
  int64_t depth = 2;
  std::string path = "/";
  std::vector<std::string> excludes;
  bool show_excludes = true;
  int64_t timeout = 300;
  int64_t interval = 5;
  std::string via;
};

class scanTimeoutError : public base::ErrorBase, public errs::TypedError, public errs::Hinter {
 public:
  // The caller passes the timeout as the user gave it, not the capped wait, so the message shows
  // the number that was typed.
  scanTimeoutError(std::string id, int64_t seconds) : InstanceID(std::move(id)), Seconds(seconds) {}
  std::string Message() const override {
    return fmt::format("the rootfs scan on {} did not finish within {}s", InstanceID, Seconds);
  }
  std::string ErrorType() const override { return "Timeout"; }
  std::string Hint() const override { return "Narrow the scan with --path or --exclude, or raise --timeout."; }
  std::string InstanceID;
  int64_t Seconds;
};

// A lone "/" is kept, because the loop stops at one character: "/data//" becomes "/data" and "/"
// stays "/". The prefix tests below add their own slash and rely on this form.
std::string withoutTrailingSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

// The fifth field of a mountinfo line is the mount point: "36 35 98:0 / /mnt/data rw" gives
// "/mnt/data". The order of the table is kept and duplicates stay; computeExcludes sorts and thins
// them.
std::vector<std::string> parseMountExcludes(const std::string& mountinfo) {
  std::vector<std::string> out;
  for (const std::string& line : splitLines(mountinfo)) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    // Shorter lines have no f[4] to read, so they are passed over instead of failing the scan.
    if (f.size() < 5) continue;
    std::string mount = withoutTrailingSlash(f[4]);
    // The root mount is what is being measured; as an exclude it would cover the whole scan.
    if (mount.empty() || mount == "/") continue;
    out.push_back(mount);
  }
  return out;
}

// Merges the mounts, the fixed workspace path and the user's extras, then drops each path that
// equals or lies below one already kept.
std::vector<std::string> computeExcludes(const std::string& mountinfo, const std::vector<std::string>& extra) {
  std::vector<std::string> all = parseMountExcludes(mountinfo);
  all.push_back("/mnt/workspace");
  for (const std::string& e : extra) {
    std::string p = withoutTrailingSlash(e);
    if (!p.empty()) all.push_back(p);
  }
  // Sorting puts a parent ahead of its children, so one pass is enough. For "/data/a", "/data-x"
  // and "/data" the order is "/data", "/data-x", "/data/a". The last is dropped because it begins
  // with "/data/", while "/data-x" stays since the compared prefix ends in a slash.
  std::sort(all.begin(), all.end());
  std::vector<std::string> kept;
  for (const std::string& p : all) {
    bool covered = std::any_of(kept.begin(), kept.end(),
                               [&p](const std::string& k) { return p == k || text::HasPrefix(p, k + "/"); });
    if (!covered) kept.push_back(p);
  }
  return kept;
}

std::vector<std::string> relevantExcludes(const std::vector<std::string>& excludes, const std::string& path) {
  std::string base = withoutTrailingSlash(path);
  // The root needs its own case: adding a slash to it gives "//", which would match none of the
  // excludes.
  if (base == "/") return excludes;
  std::vector<std::string> out;
  for (const std::string& e : excludes) {
    // The slash keeps the match on whole path parts: for "/usr/", "/usr/local" is kept and
    // "/usrdata" is not.
    if (e == base || text::HasPrefix(e, base + "/")) out.push_back(e);
  }
  return out;
}

// Each line is a size, a tab and a path: "1.2G", tab, "/usr" becomes path "/usr" and size "1.2G".
// The size stays text in du's rounded form, and the order is the one the remote sort gave. Empty
// text gives an empty array.
json::Value parseDuOutput(const std::string& text) {
  json::Value entries = json::Value::MakeArray();
  for (std::string line : splitLines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (text::TrimSpace(line).empty()) continue;
    size_t tab = line.find('\t');
    // Without a tab there is no way to tell size from path, so the line is skipped.
    if (tab == std::string::npos) continue;
    entries.push_back(ToValue({{"path", std::string(text::TrimSpace(line.substr(tab + 1)))},
                               {"size", std::string(text::TrimSpace(line.substr(0, tab)))}}));
  }
  return entries;
}

// Builds two layers of shell. Paths are quoted once inside the inner script, and the whole script
// is quoted again as the one argument of sh -c, so a path with blanks or quotes survives both
// readings.
std::string scanStartCommand(const std::string& path, int64_t depth, const std::vector<std::string>& excludes) {
  std::string inner = "du -h --max-depth=";
  inner += std::to_string(depth);
  for (const std::string& e : excludes) {
    inner += " --exclude=";
    inner += shellcmd::Quote(e);
  }
  inner += " ";
  inner += shellcmd::Quote(path);
  inner += " 2>/dev/null | sort -rh > ";
  inner += kScanOut;
  // The marker is written after the pipeline has ended, so text in it means that the result file
  // is finished.
  inner += "; echo $? > ";
  inner += kScanDone;
  // The old files are removed in the foreground, before the scan starts. Otherwise the first poll
  // could find the marker of an earlier scan and take its result for this one.
  std::string cmd = "rm -f ";
  cmd += shellcmd::Quote(kScanOut);
  cmd += " ";
  cmd += shellcmd::Quote(kScanDone);
  cmd += "; nohup sh -c ";
  cmd += shellcmd::Quote(inner);
  // The background start and the redirected streams let the request return while du is still
  // running.
  cmd += " >/dev/null 2>&1 &";
  return cmd;
}

namespace {

// One remote step of the scan; the tool's own failure there names the step,
// since the text it gave may not say which one it was.
base::Result<json::Value> scanStep(dataplane::Client& client, const std::string& cmd, int64_t timeout,
                                   const char* step) {
  base::Result<json::Value> got = client.ExecShell(cmd, "", timeout);
  // Only a tool error gets the step name; other failures go back unchanged.
  if (!got.ok() && base::As<dataplane::ToolError>(got.error())) return base::Wrap(got.error(), step);
  return got;
}

base::Error runRootfsUsage(const appctx::Env& env, dataplane::Client& client, const RootfsFlags& f) {
  ASSIGN_OR_RETURN(json::Value mounts,
                   scanStep(client, "cat /proc/self/mountinfo", 30, "reading the instance's mount table"));
  // The list is narrowed to the scanned path before use, so the excludes shown in the output are
  // the ones du received.
  std::vector<std::string> excludes =
      relevantExcludes(computeExcludes(dataplane::ShellOutput(mounts), f.excludes), f.path);
  ASSIGN_OR_RETURN(json::Value started,
                   scanStep(client, scanStartCommand(f.path, f.depth, excludes), 30, "starting the scan"));
  (void)started;

  int64_t wait = std::min(f.timeout, kMaxWaitSeconds);
  sys::TimePoint deadline = sys::Now() + std::chrono::seconds(wait);
  std::string status;
  while (true) {
    ASSIGN_OR_RETURN(json::Value poll,
                     scanStep(client, "cat " + shellcmd::Quote(kScanDone) + " 2>/dev/null", 30, "polling the scan"));
    // While the scan runs, the marker is missing or empty, and blank text here means keep waiting.
    status = std::string(text::TrimSpace(dataplane::ShellOutput(poll)));
    if (!status.empty()) break;
    // Tested after the poll, so a scan found finished is accepted even when the deadline has just
    // passed. The sleep is not cut to the time left: with a timeout of 10 and an interval of 7,
    // polls fall near 0, 7 and 14 seconds and the error comes at about 14, apart from the time the
    // requests take.
    if (sys::Now() >= deadline) return base::Error(std::make_shared<scanTimeoutError>(client.InstanceID, f.timeout));
    sys::Sleep(std::chrono::seconds(std::min(f.interval, kMaxWaitSeconds)));
  }
  ASSIGN_OR_RETURN(json::Value out,
                   scanStep(client, "cat " + shellcmd::Quote(kScanOut), 60, "reading the scan's result"));
  // Left for the next scan to remove when this fails.
  (void)client.ExecShell("rm -f " + shellcmd::Quote(kScanOut) + " " + shellcmd::Quote(kScanDone), "", 30);
  // A nonzero status is a warning on the error stream; the entries that were read are still
  // rendered.
  if (status != "0") {
    // The marker file is the instance's to write: its text is shown escaped.
    *env.Err << "[warn] the remote scan exited with status " << text::EscapeControls(status)
             << "; results may be incomplete.\n";
  }
  Row row = {{"depth", static_cast<long long>(f.depth)},
             {"entries", parseDuOutput(dataplane::ShellOutput(out))},
             {"instance_id", client.InstanceID},
             {"path", f.path}};
  // When switched off, the key is absent from the record rather than present with an empty list.
  if (f.show_excludes) {
    json::Value list = json::Value::MakeArray();
    for (const std::string& e : excludes) list.push_back(e);
    row["excludes"] = std::move(list);
  }
  return env.Printer.Render(ToValue(std::move(row)), "instance_id");
}

// The numeric flags are checked before the environment and the client are set up, so a bad value
// fails before any remote step.
base::Error runRootfs(cmdline::Command& cmd, const RootfsFlags& f, const std::vector<std::string>& args) {
  if (f.depth <= 0) return errs::Usage("--depth must be >= 1");
  if (f.interval <= 0) return errs::Usage("--interval must be >= 1");
  RETURN_IF_ERROR(cmdargs::CheckSecondsAhead("--timeout", f.timeout, sys::Now()));
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  // With no argument an empty id is passed on, and the polling and output then use the id the
  // client carries.
  ASSIGN_OR_RETURN(std::shared_ptr<dataplane::Client> client,
                   buildDataPlaneClient(*env, args.empty() ? "" : args[0], f.via));
  return runRootfsUsage(*env, *client, f);
}

}  // namespace

std::unique_ptr<cmdline::Command> newRootfsUsageCmd() {
  auto cmd = std::make_unique<cmdline::Command>("rootfs-usage [instance-id]",
                                                "Analyze root filesystem usage on a NBK instance.");
  cmd->Long =
      "Analyze root filesystem usage on a NBK instance.\n\n"
      "du runs in the background inside the instance and is polled, so a slow scan does not hold a data-plane "
      "request open. Mounted volumes (datasets, cloud disks, /mnt/workspace) are excluded by default: they are "
      "not part of the root filesystem.\n\n" +
      std::string(kOptionalIdSentence);
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  auto f = std::make_shared<RootfsFlags>();
  cmd->Flags().Int64Var(&f->depth, "depth", 2, "Directory depth to show (du --max-depth).").Short('d');
  cmd->Flags().StringVar(&f->path, "path", "/", "Path to analyze.");
  cmd->Flags().StringListVar(&f->excludes, "exclude", {}, "Additional path to exclude (repeatable).");
  cmd->Flags().BoolVar(&f->show_excludes, "show-excludes", true, "Include the excluded-path list in the output.");
  cmd->Flags().Int64Var(&f->timeout, "timeout", 300, "Max seconds to wait for the scan.");
  cmd->Flags().Int64Var(&f->interval, "interval", 5, "Polling interval in seconds.");
  cmd->Flags().StringVar(&f->via, "via", "", kViaHelp);
  cmd->Run = [f](cmdline::Command& c, const std::vector<std::string>& args) { return runRootfs(c, *f, args); };
  return cmd;
}

}  // namespace vok::product::nbk
