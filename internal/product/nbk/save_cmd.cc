#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/nbk/declarative.h"
#include "internal/product/nbk/detail.h"
#include "internal/state/files.h"
#include "platform/text/text.h"

namespace vok::product::nbk {

namespace {

struct SaveFlags {
  std::string format = "yaml";
  std::string out;
  bool force = false;
};

// The file goes in place whole or not at all, so a failure leaves the old
// one as it was. A replaced file keeps its mode; a new one is private to the
// user, whatever the umask. Without --force nothing is ever replaced, not
// even a file that appeared after the check. `path` is the file a link at
// --out leads to (state::WriteTarget), replaced in its own folder, so that a
// file linked from elsewhere (a repository) is the one saved.
base::Error writeSaved(const std::string& path, const std::string& data, bool force) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Only --force gets here with an existing file.
    return state::WriteFileAtomic(path, data, st.st_mode & 07777);
  }
  if (force) return state::WriteFileAtomic(path, data, 0600);
  return state::WriteFileAtomicNew(path, data, 0600);
}

base::Error runSave(const appctx::Env& env, const std::vector<std::string>& args, const SaveFlags& f) {
  ASSIGN_OR_RETURN(std::string id, instanceIDFromArgs(env, args));
  const std::string format = text::ToLower(text::TrimSpace(f.format));
  if (format != "yaml" && format != "json") return errs::Usage("--format must be yaml or json");
  struct stat st {};
  if (!f.out.empty() && !f.force && ::stat(f.out.c_str(), &st) == 0) {
    return errs::Usage(f.out + " already exists; pass --force to overwrite it");
  }
  // Before anything is asked: a link that may not be followed fails here.
  std::string target;
  if (!f.out.empty()) {
    ASSIGN_OR_RETURN(target, state::WriteTarget(f.out));
  }
  ASSIGN_OR_RETURN(std::shared_ptr<nc::Client> client, openapi::NewClient<nc::Client>(*env.Config, env.Err));
  ASSIGN_OR_RETURN(std::shared_ptr<nc::GetInstanceResponseBody> view, getInstanceBody(*client, id));
  SavedConfig saved = instanceToConfig(*view);
  ASSIGN_OR_RETURN(std::string text, formatConfig(saved.config, format));
  const std::string data = saveHeader(id, env.Config->Region(), saved.notes, format) + text;
  if (!f.out.empty()) {
    RETURN_IF_ERROR(writeSaved(target, data, f.force));
    return env.Printer.Render(ToValue({{"instance_id", id}, {"action", "saved"}, {"file", f.out}}), "file");
  }
  env.Out->write(data.data(), static_cast<std::streamsize>(data.size()));
  env.Out->flush();
  if (!*env.Out) return base::New("write error: the output stream failed");
  return nullptr;
}

constexpr char kSaveLong[] =
    "Write a live instance's configuration to a file.\n\n"
    "Only the fields a create request can carry are written, so the result is something render accepts and "
    "not a backup: an instance has around fifty fields and a create takes twenty-nine; status, addresses, "
    "timestamps and ids are the instance's own.\n\n"
    "Credentials are never written. The registry authentication is dropped because such a file gets "
    "committed, and so is the owning GKP user, which says whose instance it was rather than what kind of "
    "instance to make. Labels and tags hold the same kind of pair and a create refuses both, so only Labels "
    "is written and a differing Tag is reported in the header. Some settings cannot be read back at all: the "
    "startup command, of which the instance view returns only the id, and the spot, oversold and "
    "node-assignment settings. The header lists whatever was dropped for this instance.\n\n"
    "Output goes to standard output unless --out names a file. The instance id is optional: with none given, "
    "the instance set by 'vok nbk instance use' is acted on.\n\n"
    "The file is written whole or not at all: a new file is written beside it and renamed over it. When --out "
    "is a symbolic link, the file it leads to is the one written, in its own folder, so that the link still "
    "leads to the saved file; a link that lies in a folder others may write and that is not your own is "
    "refused. A file with other hard links is replaced under this name only: its other names keep the old "
    "content.\n\n"
    "Examples:\n"
    "  vok nbk instance save nbk-123 > instance.yaml\n"
    "  vok nbk instance save nbk-123 --out instance.yaml\n"
    "  vok nbk instance save nbk-123 --format json\n"
    "  vok nbk instance save nbk-123 | vok nbk instance render -f -";

}  // namespace

std::unique_ptr<cmdline::Command> newSaveCmd() {
  auto cmd =
      std::make_unique<cmdline::Command>("save [instance-id]", "Write a live instance's configuration to a file.");
  cmd->Long = kSaveLong;
  cmd->Args = cmdargs::IDArgs(cmdline::MaximumNArgs(1));
  auto flags = std::make_shared<SaveFlags>();
  cmdline::FlagSet& s = cmd->Flags();
  s.StringVar(&flags->format, "format", "yaml", "Output format: yaml|json.");
  s.StringVar(&flags->out, "out", "", "Write to this file instead of stdout. Refuses to overwrite unless --force.");
  s.BoolVar(&flags->force, "force", false, "Overwrite the file named by --out.");
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>& args) -> base::Error {
    ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(c));
    return runSave(*env, args, *flags);
  };
  return cmd;
}

}  // namespace vok::product::nbk
