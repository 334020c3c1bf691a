#include <sys/stat.h>

#include <limits>

#include "internal/errs/errs.h"
#include "internal/output/write.h"
#include "internal/product/nbk/remote.h"
#include "internal/shellcmd/shellcmd.h"
#include "platform/io/file.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

struct ExecFlags {
  std::string code;
  std::string file;
  std::string remote_path;
  std::string cwd;
  int64_t timeout = 120;
  std::string via;
};

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The part of the last path element from its last "." on; "" when none.
std::string extensionOf(const std::string& path) {
  std::string name = baseName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

// An envelope's output, without its trailing newlines and with one added;
// the write error, if any.
base::Error writeShellOutput(const appctx::Env& env, std::string out) {
  if (out.empty()) return nullptr;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return output::WriteOut(env.Out, out + "\n");
}

}  // namespace

// Runs `command` and passes its output and exit status on; a run the tool
// marked as failed still shows the output it carried before its error. Output
// that could not be written ends the command with the write error, which
// names the remote status.
base::Error runAndReport(const appctx::Env& env, dataplane::Client& client, const std::string& command,
                         const std::string& cwd, int64_t timeout) {
  base::Result<json::Value> ran = client.ExecShell(command, cwd, timeout);
  if (!ran.ok()) {
    const auto* tool = base::As<dataplane::ToolError>(ran.error());
    if (tool != nullptr && tool->Output) {
      RETURN_IF_ERROR(output::NoteOnWriteFailure(writeShellOutput(env, *tool->Output), errs::OneLine(ran.error())));
    }
    return ran.error();
  }
  const json::Value& result = *ran;
  if (dataplane::ShellEnvelope(result)) {
    std::optional<int> code = dataplane::ShellExitCode(result);
    if (writeShellOutput(env, dataplane::ShellOutput(result))) {
      return code ? shellcmd::LostOutput(*code) : output::WriteFailure();
    }
    if (code && *code != 0) return base::Error(std::make_shared<shellcmd::ExitCodeError>(*code));
    return nullptr;
  }
  std::string first = dataplane::ExtractText(result).value_or("");
  if (first.empty()) return nullptr;
  return output::WriteOut(env.Out, first + "\n");
}

// The local file, open, with the ceiling checked on its size first.
base::Result<io::RegularFile> readLocalForUpload(const dataplane::Client& client, const std::string& path,
                                                 const std::string& missing_prefix, bool refuse_directory) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errs::Usage(missing_prefix + path);
  if (refuse_directory && S_ISDIR(st.st_mode)) {
    return errs::Usage("directory upload is not supported; use 'vok nbk instance exec -- tar ...' for directories");
  }
  if (client.EnforceTransferLimit && static_cast<int64_t>(st.st_size) > dataplane::kTransferLimit) {
    return base::Error(std::make_shared<errs::DataPlaneLimitError>(dataplane::TooLargeMessage(st.st_size)));
  }
  // The channel's own ceiling was checked above; a direct channel has none.
  return io::RegularFile::Open(path, std::numeric_limits<size_t>::max());
}

base::Result<int64_t> uploadLocal(dataplane::Client& client, io::RegularFile& file, const std::string& remote) {
  // The bytes the file had when it was opened: a file still growing is sent
  // as it was then, and one that shrank meanwhile as it now is.
  return client.FileWriteFrom(remote, file.Size(), [&file](char* dst, size_t n) { return file.ReadFull(dst, n); });
}

namespace {

base::Error execUploadedFile(const appctx::Env& env, dataplane::Client& client, const ExecFlags& flags) {
  ASSIGN_OR_RETURN(io::RegularFile file, readLocalForUpload(client, flags.file, "file not found: ", false));
  std::string name = baseName(flags.file);
  std::string remote = flags.remote_path.empty() ? "/tmp/nbk_exec_" + name : flags.remote_path;
  if (!flags.remote_path.empty() && flags.remote_path.back() == '/') remote += name;
  ASSIGN_OR_RETURN(int64_t sent, uploadLocal(client, file, remote));
  (void)sent;  // the run's output is the script's
  std::string quoted = shellcmd::Quote(remote);
  std::string ext = extensionOf(flags.file);
  std::string command = ext == ".py"   ? "python3 " + quoted
                        : ext == ".sh" ? "bash " + quoted
                                       : "chmod +x " + quoted + " && " + quoted;
  base::Error run = runAndReport(env, client, command, flags.cwd, flags.timeout);
  if (flags.remote_path.empty()) {
    // Left behind in /tmp at worst; the run's own outcome is what counts.
    (void)client.ExecShell("rm -f " + quoted, "", 30);
  }
  return run;
}

base::Error runExec(cmdline::Command& cmd, const ExecFlags& flags, std::vector<std::string> words) {
  std::string id;
  if (!words.empty() && text::HasPrefix(words[0], "nbk-")) {
    id = words[0];
    words.erase(words.begin());
  }
  if (flags.code.empty() && flags.file.empty() && words.empty()) {
    return errs::Usage("provide a command ('vok nbk instance exec -- ls'), --code '<code>', or --file <path>");
  }
  if (!flags.remote_path.empty() && flags.file.empty()) {
    return errs::Usage("--remote-path is only valid together with --file");
  }
  RETURN_IF_ERROR(cmdargs::CheckSecondsAhead("--timeout", flags.timeout, sys::Now()));
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  ASSIGN_OR_RETURN(std::shared_ptr<dataplane::Client> client, buildDataPlaneClient(*env, id, flags.via));
  if (!flags.file.empty()) return execUploadedFile(*env, *client, flags);
  std::string command = !flags.code.empty() ? "python3 -c " + shellcmd::Quote(flags.code) : shellcmd::Join(words);
  return runAndReport(*env, *client, command, flags.cwd, flags.timeout);
}

}  // namespace

const char kViaHelp[] =
    "Data-plane endpoint: gateway (shared, default), or the instance's vpc|internet MCP custom service.";

std::unique_ptr<cmdline::Command> newExecCmd() {
  auto cmd = std::make_unique<cmdline::Command>("exec [instance-id] [-- <command>...]",
                                                "Execute a command on a NBK instance.");
  cmd->Long =
      "Execute a command on a NBK instance.\n\n"
      "A single quoted argument is sent as it is, so shell syntax keeps working:\n"
      "  vok nbk instance exec -- \"ls | wc -l\"\n"
      "Several words are quoted one by one, so spaces inside a word survive.\n\n" +
      std::string(kOptionalIdSentence);
  cmd->DisableFlagsInUseLine = true;
  auto flags = std::make_shared<ExecFlags>();
  cmd->Flags().StringVar(&flags->code, "code", "", "Python code to execute.");
  cmd->Flags().StringVar(&flags->file, "file", "", "Local file to upload and execute on the instance.");
  cmd->Flags().StringVar(&flags->remote_path, "remote-path", "",
                         "Remote upload path for --file (default: /tmp/nbk_exec_<name>; a trailing '/' means a "
                         "directory).");
  cmd->Flags().StringVar(&flags->cwd, "cwd", "", "Working directory on the instance.");
  cmd->Flags().Int64Var(&flags->timeout, "timeout", 120, "Timeout in seconds.");
  cmd->Flags().StringVar(&flags->via, "via", "", kViaHelp);
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) { return runExec(c, *flags, args); };
  return cmd;
}

}  // namespace vok::product::nbk
