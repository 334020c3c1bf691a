/*
 * Copies one file between the local disk and an instance, taking the direction from which of the
 * two arguments carries the remote prefix. runCp checks the arguments before it asks for the
 * environment, stops at a printed plan on a dry run, and otherwise builds one data-plane client
 * for either direction. An upload opens the local file and then sends it. A download settles its
 * target name, may check the size beforehand, streams through a sink into a target file and
 * commits that file once the read has succeeded. Both directions end by rendering a result record.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/product/nbk/remote.h"
#include "internal/state/files.h"
#include "internal/state/target_file.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

constexpr const char kRemotePrefix[] = "nbk:";

struct CpFlags {
  std::string instance;
  std::string via;
  bool dry_run = false;
};

bool isRemotePath(const std::string& p) { return text::HasPrefix(p, kRemotePrefix); }
// Meant for a path that isRemotePath accepted: it drops the first four characters without looking
// at them, and substr would throw on a shorter string. "nbk:/mnt/a.csv" becomes "/mnt/a.csv".
std::string stripRemotePrefix(const std::string& p) { return p.substr(std::strlen(kRemotePrefix)); }

// A remote path names a file only by its last element: "", "." and ".."
// name a folder, and a download would land on the local folder itself.
base::Error checkRemoteFile(const std::string& remote) {
  std::string last = state::BaseOf(remote);
  if (!last.empty() && last != "." && last != "..") return nullptr;
  return errs::Usage("remote path " + text::Quote(remote) + " does not end in a file name");
}

// stat follows symbolic links, so a link to a directory counts as one. A failed stat, whatever its
// cause, reads as "not a directory".
bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling link reads as absent here, since stat looks at what the link points to.
bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Where a download lands: inside `local` when it names a directory (an
// existing one, one ending in "/", or a new name without an extension),
// under the remote file's name (checkRemoteFile passed `remote`, so its
// last element is that name).
std::string downloadTarget(const std::string& local, const std::string& remote) {
  // With nbk:/mnt/a.csv as the source: "results/" gives results/a.csv even when it does not exist
  // yet, a new name "out" gives out/a.csv, and a new name "out.csv" is taken as the file itself.
  // An existing plain file "out" is also taken as the file, which is why exists() is asked before
  // the dot is looked for.
  bool dir = isDirectory(local) || (!local.empty() && local.back() == '/') ||
             (!exists(local) && state::BaseOf(local).find('.') == std::string::npos);
  if (!dir) return local;
  std::string out = local;
  // An empty `local` gets no slash, which would otherwise move the result to the root folder.
  if (!out.empty() && out.back() != '/') out += '/';
  return out + state::BaseOf(remote);
}

// The download's bytes into its target file.
class TargetSink : public dataplane::ByteSink {
 public:
  // Keeps a reference and owns nothing, so the TargetFile has to outlive the sink; downloadFile
  // declares the file first.
  explicit TargetSink(state::TargetFile& file) : file_(file) {}
  base::Error Write(std::string_view data) override { return file_.Write(data); }
  base::Error Reset() override { return file_.Reset(); }

 private:
  state::TargetFile& file_;
};

// A socket at the target is the user's mistake, not a failure of the file.
base::Error openTarget(state::TargetFile& file) {
  // Other failures pass through unchanged, and success passes through as a null error.
  base::Error err = file.Open();
  if (err && base::As<state::SocketTargetError>(err)) return errs::Usage(base::Msg(err));
  return err;
}

base::Error uploadFile(const appctx::Env& env, dataplane::Client& client, const std::string& local,
                       const std::string& remote) {
  // The local file is opened before uploadLocal is called, so an unreadable one ends the command
  // with no transfer begun.
  ASSIGN_OR_RETURN(io::RegularFile file, readLocalForUpload(client, local, "local file not found: ", true));
  ASSIGN_OR_RETURN(int64_t size, uploadLocal(client, file, remote));
  // The id comes from the client because --instance may have been left empty in favour of the
  // current instance.
  return env.Printer.Render(ToValue({{"action", "uploaded"},
                                     {"instance_id", client.InstanceID},
                                     {"local", local},
                                     {"remote", remote},
                                     {"size", static_cast<long long>(size)}}),
                            "instance_id");
}

base::Error downloadFile(const appctx::Env& env, dataplane::Client& client, const std::string& remote,
                         const std::string& local) {
  std::string target = downloadTarget(local, remote);
  std::optional<int64_t> announced;
  // An unknown size gives a warning and the download goes on. A size above the limit ends the run
  // here, before the target is opened, so the local file is not touched; a size equal to the limit
  // passes.
  if (client.EnforceTransferLimit) {
    announced = client.RemoteFileSize(remote);
    if (!announced) {
      *env.Err << "[warn] could not determine the size of " << remote << "; proceeding without a size check.\n";
    } else if (*announced > dataplane::kTransferLimit) {
      return base::Error(std::make_shared<errs::DataPlaneLimitError>(dataplane::TooLargeMessage(*announced)));
    }
  }
  // Opened ahead of the read, so that a target that cannot be written fails before any content is
  // fetched.
  state::TargetFile file(target);
  RETURN_IF_ERROR(openTarget(file));
  TargetSink sink(file);
  ASSIGN_OR_RETURN(int64_t size, client.FileReadTo(remote, sink));
  // A failed read returns above and never gets here, so a partial download is not committed.
  RETURN_IF_ERROR(file.Commit());
  return env.Printer.Render(ToValue({{"action", "downloaded"},
                                     {"instance_id", client.InstanceID},
                                     {"local", target},
                                     {"remote", remote},
                                     {"size", static_cast<long long>(size)}}),
                            "instance_id");
}

base::Error runCp(cmdline::Command& cmd, const CpFlags& flags, const std::string& src, const std::string& dst) {
  bool src_remote = isRemotePath(src);
  // Equal answers mean both sides are remote or both are local, so one comparison rejects the two
  // cases. From here on src_remote alone fixes the direction.
  if (src_remote == isRemotePath(dst)) return errs::Usage("one of src/dst must be remote (nbk:path), the other local");
  RETURN_IF_ERROR(checkRemoteFile(stripRemotePrefix(src_remote ? src : dst)));
  RETURN_IF_ERROR(cmdargs::CheckIDFlag(cmd, "instance", "instance"));
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  // Returns before a client is built, so the current instance has not been looked up and the plan
  // shows "(current)" for it. The path checks above have already run, and a plan is not printed
  // for a path they refuse.
  if (flags.dry_run) {
    confirm::Plan plan;
    plan.Action = src_remote ? "download" : "upload";
    plan.Target = flags.instance.empty() ? "(current)" : flags.instance;
    plan.API = "vokmcp file_transfer";
    plan.Detail = ToValue({{"dst", dst}, {"src", src}});
    return confirm::PrintDryRun(*env->Out, plan);
  }
  ASSIGN_OR_RETURN(std::shared_ptr<dataplane::Client> client, buildDataPlaneClient(*env, flags.instance, flags.via));
  if (src_remote) return downloadFile(*env, *client, stripRemotePrefix(src), dst);
  return uploadFile(*env, *client, src, stripRemotePrefix(dst));
}

}  // namespace

std::unique_ptr<cmdline::Command> newCpCmd() {
  auto cmd =
      std::make_unique<cmdline::Command>("cp <src> <dst>", "Copy files between local and a NBK instance (scp syntax).");
  cmd->Long =
      "Copy files between local and a NBK instance (scp syntax).\n\n"
      "The remote side carries the prefix \"nbk:\"; the instance is --instance, else the one set with 'vok nbk "
      "instance use'.";
  cmd->Example =
      "  # upload\n"
      "  vok nbk instance cp ./train.py nbk:/mnt/workspace/train.py\n"
      "  # download\n"
      "  vok nbk instance cp nbk:/mnt/workspace/out.csv ./results/";
  // Run relies on this count when it reads args[0] and args[1] without a check.
  cmd->Args = cmdline::ExactArgs(2);
  // The flag parser writes through pointers into this object. The Run closure shares its
  // ownership, so it is still there after this function returns.
  auto flags = std::make_shared<CpFlags>();
  cmd->Flags().StringVar(&flags->instance, "instance", "", "Instance ID (default: current instance from context).");
  cmd->Flags().StringVar(&flags->via, "via", "", kViaHelp);
  confirm::AddDryRunFlag(cmd->Flags(), &flags->dry_run, "Show planned action without executing.");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) {
    return runCp(c, *flags, args[0], args[1]);
  };
  return cmd;
}

}  // namespace vok::product::nbk
