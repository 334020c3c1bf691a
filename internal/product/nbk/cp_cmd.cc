#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/product/nbk/remote.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

constexpr const char kRemotePrefix[] = "nbk:";

struct cpFlags {
  std::string instance;
  std::string via;
  bool dry_run = false;
};

bool isRemotePath(const std::string& p) { return text::HasPrefix(p, kRemotePrefix); }
std::string stripRemotePrefix(const std::string& p) { return p.substr(std::strlen(kRemotePrefix)); }

// The last element of a remote path, a trailing "/" ignored ("/data/" gives "data").
std::string remoteBaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string lastElement(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Where a download lands: inside `local` when it names a directory (an
// existing one, one ending in "/", or a new name without an extension).
std::string downloadTarget(const std::string& local, const std::string& remote) {
  bool dir = isDirectory(local) || (!local.empty() && local.back() == '/') ||
             (!exists(local) && lastElement(local).find('.') == std::string::npos);
  if (!dir) return local;
  std::string out = local;
  if (!out.empty() && out.back() != '/') out += '/';
  return out + remoteBaseName(remote);
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

base::Error mkdirs(const std::string& dir) {
  if (dir.empty() || dir == "." || isDirectory(dir)) return nullptr;
  RETURN_IF_ERROR(mkdirs(parentOf(dir)));
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return base::Errorf("mkdir {}: {}", dir, std::strerror(errno));
  }
  return nullptr;
}

// Written whole beside the target and renamed over it, so a failure leaves
// the target as it was; an existing file keeps its mode.
base::Error writeLocal(const std::string& target, const std::string& data) {
  RETURN_IF_ERROR(mkdirs(parentOf(target)));
  mode_t mode = 0644;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  std::string dir = parentOf(target);
  std::string tmpl = (dir.empty() ? std::string(".") : dir) + "/." + lastElement(target) + ".vok-XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return base::Errorf("create {}: {}", target, std::strerror(errno));
  auto fail = [&](const char* what) {
    base::Error err = base::Errorf("{} {}: {}", what, target, std::strerror(errno));
    ::close(fd);
    ::unlink(tmpl.c_str());
    return err;
  };
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, mode) != 0) return fail("chmod");
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return base::Errorf("write {}: {}", target, std::strerror(errno));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    base::Error err = base::Errorf("rename {}: {}", target, std::strerror(errno));
    ::unlink(tmpl.c_str());
    return err;
  }
  return nullptr;
}

base::Error uploadFile(const appctx::Env& env, dataplane::Client& client, const std::string& local,
                       const std::string& remote) {
  ASSIGN_OR_RETURN(std::string data, readLocalForUpload(client, local, "local file not found: ", true));
  RETURN_IF_ERROR(client.FileWrite(remote, data));
  return env.Printer.Render(toValue({{"action", "uploaded"},
                                     {"instance_id", client.InstanceID},
                                     {"local", local},
                                     {"remote", remote},
                                     {"size", static_cast<long long>(data.size())}}),
                            "instance_id");
}

base::Error downloadFile(const appctx::Env& env, dataplane::Client& client, const std::string& remote,
                         const std::string& local) {
  std::string target = downloadTarget(local, remote);
  if (client.EnforceTransferLimit) {
    std::optional<int64_t> size = client.RemoteFileSize(remote);
    if (!size) {
      *env.Err << "[warn] could not determine the size of " << remote << "; proceeding without a size check.\n";
    } else if (*size > dataplane::kTransferLimit) {
      return base::Error(std::make_shared<errs::DataPlaneLimitError>(dataplane::TooLargeMessage(*size)));
    }
  }
  ASSIGN_OR_RETURN(std::string data, client.FileRead(remote));
  RETURN_IF_ERROR(writeLocal(target, data));
  return env.Printer.Render(toValue({{"action", "downloaded"},
                                     {"instance_id", client.InstanceID},
                                     {"local", target},
                                     {"remote", remote},
                                     {"size", static_cast<long long>(data.size())}}),
                            "instance_id");
}

base::Error runCp(cmdline::Command& cmd, const cpFlags& flags, const std::string& src, const std::string& dst) {
  bool src_remote = isRemotePath(src);
  if (src_remote == isRemotePath(dst)) return errs::Usage("one of src/dst must be remote (nbk:path), the other local");
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, envOf(cmd));
  if (flags.dry_run) {
    confirm::Plan plan;
    plan.Action = src_remote ? "download" : "upload";
    plan.Target = flags.instance.empty() ? "(current)" : flags.instance;
    plan.API = "vokmcp file_transfer";
    plan.Detail = toValue({{"dst", dst}, {"src", src}});
    confirm::PrintDryRun(*env->Out, plan);
    return nullptr;
  }
  ASSIGN_OR_RETURN(std::shared_ptr<dataplane::Client> client, buildDataPlaneClient(*env, flags.instance, flags.via));
  if (src_remote) return downloadFile(*env, *client, stripRemotePrefix(src), dst);
  return uploadFile(*env, *client, src, stripRemotePrefix(dst));
}

}  // namespace

std::unique_ptr<cmdline::Command> newCpCmd() {
  auto cmd = std::make_unique<cmdline::Command>("cp <src> <dst>", "Copy files between local and a NBK instance (scp syntax).");
  cmd->Long =
      "Copy files between local and a NBK instance (scp syntax).\n\n"
      "The remote side carries the prefix \"nbk:\"; the instance is --instance, else the one set with 'vok nbk "
      "instance use'.";
  cmd->Example =
      "  # upload\n"
      "  vok nbk instance cp ./train.py nbk:/mnt/workspace/train.py\n"
      "  # download\n"
      "  vok nbk instance cp nbk:/mnt/workspace/out.csv ./results/";
  cmd->Args = cmdline::ExactArgs(2);
  auto flags = std::make_shared<cpFlags>();
  cmd->Flags().StringVar(&flags->instance, "instance", "", "Instance ID (default: current instance from context).");
  cmd->Flags().StringVar(&flags->via, "via", "", kViaHelp);
  cmd->Flags().BoolVar(&flags->dry_run, "dry-run", false, "Show planned action without executing.");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) {
    return runCp(c, *flags, args[0], args[1]);
  };
  return cmd;
}

}  // namespace vok::product::nbk
