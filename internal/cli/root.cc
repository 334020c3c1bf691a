#include "internal/cli/root.h"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <new>

#include "internal/appctx/appctx.h"
#include "internal/cli/answer_cap.h"
#include "internal/cli/api_cmd.h"
#include "internal/cli/completion.h"
#include "internal/cli/config.h"
#include "internal/cli/out_of_memory.h"
#include "internal/cli/suggest.h"
#include "internal/cmdargs/cmdargs.h"
#include "internal/config/config.h"
#include "internal/errs/errs.h"
#include "internal/output/output.h"
#include "internal/output/write.h"
#include "internal/product/nbk/nbk.h"
#include "internal/product/resource/resource.h"
#include "internal/product/trn/trn.h"
#include "internal/product/zorvel/zorvel.h"
#include "platform/text/text.h"

namespace vok::cli {

namespace {

// Set by the help path when it reported an unknown command; read once when
// the run ends.
constexpr char kUnknownCommandAnnotation[] = "vok/unknown-command";

// The values bound to the root's persistent flags.
struct globalFlags {
  std::string profile;
  std::string region;
  std::string output;
  bool debug = false;
};

base::Error asUsage(const base::Error& err) {
  if (!err || base::As<errs::UsageError>(err) != nullptr) return err;
  return errs::Usage(err->Message());
}

// Everything that is bad input without looking at any file, so that a
// mistyped line is reported as such even when config.json is broken.
base::Error validateUsage(cmdline::Command& command) {
  RETURN_IF_ERROR(asUsage(command.ValidateRequiredFlags()));
  RETURN_IF_ERROR(asUsage(command.ValidateFlagGroups()));
  cmdline::Flag* output = command.LookupFlag("output");
  if (output != nullptr && output->Kind() == cmdline::FlagKind::kText) {
    RETURN_IF_ERROR(asUsage(output::ValidateFormat(output->GetString())));
  }
  return nullptr;
}

cmdline::Command::Func preRunHook(std::shared_ptr<globalFlags> flags, std::ostream& out, std::ostream& err) {
  return [flags, &out, &err](cmdline::Command& command, const std::vector<std::string>&) -> base::Error {
    RETURN_IF_ERROR(validateUsage(command));
    config::Paths paths = config::PathsFromEnv();
    ASSIGN_OR_RETURN(std::shared_ptr<config::Config> cfg,
                     config::Load(flags->profile, flags->region, flags->debug, paths, &err));
    // A profile that is not there reads as an empty one, and the run would
    // fail later for want of a value without a word about the name (the
    // config commands' own --profile, which may make one, shadows this one).
    // The proxy's serving copy is given the profile its starter resolved,
    // which was the starter's to warn of, not the proxy log's.
    if (!flags->profile.empty() && !cfg->HasProfile(flags->profile) && !command.GetBool("__serve")) {
      err << "[warn] profile " << text::Quote(flags->profile) << " of --profile is not in " << paths.ConfigFile
          << "; none of its values apply\n";
    }
    std::string format = output::ParseFormat(flags->output);

    auto env = std::make_shared<appctx::Env>();
    env->Config = std::move(cfg);
    env->Printer.Out = &out;
    env->Printer.Err = &err;
    env->Printer.Format = format;
    env->Out = out;
    env->Err = err;
    env->In = command.InOrStdin();
    // Only the process's own standard output has a descriptor to ask.
    env->OutIsTerminal = &out == &std::cout && ::isatty(STDOUT_FILENO) == 1;
    command.SetContext(appctx::NewContext(command.GetContext(), std::move(env)));
    return nullptr;
  };
}

// A group given a word it does not know reports it instead of showing help;
// the run then ends without error and the annotation makes the exit code 2.
void installGroupHelpFunc(cmdline::Command& root) {
  cmdline::Command::HelpFunc standard = root.GetHelpFunc();
  root.SetHelpFunc([standard](cmdline::Command& command, const std::vector<std::string>& args) {
    if ((command.HasSubCommands() || !command.Runnable()) && !args.empty()) {
      base::Error err = newUnknownCommandError(command, args[0]);
      command.Root()->Annotations[kUnknownCommandAnnotation] = err->Message();
      errs::ReportFormat(command.ErrOrStderr(), resolvedFormat(command), err);
      return;
    }
    standard(command, args);
  });
}

// The root has no action, so this never runs; having it keeps an unknown
// word at the root on the same road as one under any group.
base::Error rejectUnknownRootCommand(cmdline::Command& command, const std::vector<std::string>& args) {
  if (args.empty()) return nullptr;
  return newUnknownCommandError(command, args[0]);
}

// A group of one subcommand; the group is built when a run reaches it, and
// the subcommand when a run reaches that.
void addGroup(cmdline::Command& root, const char* name, const char* short_desc, const char* sub_use,
              const char* sub_short, std::unique_ptr<cmdline::Command> (*sub)()) {
  root.AddLazyCommand(name, short_desc, [=] {
    auto group = std::make_unique<cmdline::Command>(name, short_desc);
    group->AddLazyCommand(sub_use, sub_short, sub);
    return group;
  });
}

}  // namespace

std::unique_ptr<cmdline::Command> NewRootCmd(std::ostream& out, std::ostream& err) {
  auto root = std::make_unique<cmdline::Command>(
      "vok", "VOK CLI — unified entry for Zenta Cloud VOK (NBK/TRN/Zorvel/resource)");
  root->Version = Version;

  auto flags = std::make_shared<globalFlags>();
  root->PersistentPreRun = preRunHook(flags, out, err);
  root->SetOut(&out);
  root->SetErr(&err);

  cmdline::FlagSet& global = root->PersistentFlags();
  global.StringVar(&flags->profile, "profile", "", "Configuration profile to use (default: active profile).");
  global.StringVar(&flags->region, "region", "", "Override the region (e.g. zn-east-1, zn-east-2).");
  global.StringVar(&flags->output, "output", "table", "Output format: table|json|yaml|quiet.").Short('o');
  global.BoolVar(&flags->debug, "debug", false, "Enable debug logging.");

  // Each branch is built when a run reaches it; the stand-ins' use lines and
  // descriptions are the built commands' own (a test holds them together).
  root->AddLazyCommand("config", "Manage CLI configuration profiles.", newConfigCmd);
  root->AddLazyCommand("api <product> <Action>", "Call an arbitrary VOK OpenAPI operation (escape hatch, ROA+JSON).",
                       newAPICmd);
  root->AddLazyCommand("workspace", "Manage workspaces.", product::zorvel::NewWorkspaceCmd);
  root->AddLazyCommand("dataset", "Manage datasets.", product::zorvel::NewDatasetCmd);
  root->AddLazyCommand("image", "Manage images.", product::zorvel::NewImageCmd);
  addGroup(*root, "nbk", "Interactive modeling (NBK).", "instance", "Manage NBK instances.",
           product::nbk::NewInstanceCmd);
  addGroup(*root, "trn", "Distributed training (TRN).", "job", "Manage TRN jobs.", product::trn::NewJobCmd);
  root->AddLazyCommand("resource", "Inspect VOK resource quotas and resource groups.",
                       product::resource::NewResourceCmd);

  installGroupHelpFunc(*root);
  root->Args = rejectUnknownRootCommand;
  wrapArgsValidation(*root);
  hintLargeAnswers(*root);
  root->SetFlagErrorFunc([](cmdline::Command&, base::Error e) -> base::Error { return errs::Usage(e->Message()); });
  registerValueCompletions(*root);
  root->SetBuildHook([](cmdline::Command& built) {
    wrapArgsValidation(built);
    hintLargeAnswers(built);
    registerValueCompletions(built);
  });
  return root;
}

void wrapArgsValidation(cmdline::Command& command) {
  for (cmdline::Command* sub : command.BuiltCommands()) wrapArgsValidation(*sub);
  if (!command.Args) return;
  cmdline::Command::Func inner = command.Args;
  command.Args = [inner](cmdline::Command& cmd, const std::vector<std::string>& args) {
    return cmdargs::Retype(cmd, inner(cmd, args));
  };
}

std::string resolvedFormat(const cmdline::Command& command) {
  cmdline::Flag* output = command.LookupFlag("output");
  if (output == nullptr || output->Kind() != cmdline::FlagKind::kText) {
    return output::ParseFormat("");
  }
  return output::ParseFormat(output->GetString());
}

namespace {

// What a shell shows for a writer that SIGPIPE ended.
constexpr int kReaderLeftCode = 128 + SIGPIPE;

// The one rule of output, for every command alike: whatever a run wrote to
// standard output, a write that failed there (at the time, at the last
// flush or at the close) ends it with the write error, exit 4, whatever it
// would have ended with, which the error goes on to name. A remote status
// or an interrupt is then not the run's status, and a plan that asks for
// --yes was never seen.
base::Error ruledByOutput(base::Error err) {
  if (!err || errs::isConfirmation(err)) return output::WriteFailure();
  if (output::IsWriteFailure(err)) return err;
  return output::WriteFailure(errs::OneLine(err));
}

}  // namespace

int executeRoot(cmdline::Command& root, std::ostream& err_writer, const std::vector<std::string>& args) {
  base::Error err;
  bool out_of_memory = false;
  try {
    err = root.Execute(args);
  } catch (const std::bad_alloc&) {
    // What the command held is freed by now, so the report has room.
    out_of_memory = true;
  }
  std::ostream& out = root.OutOrStdout();
  switch (output::Deliver(out, &out == &std::cout ? STDOUT_FILENO : -1)) {
    case output::Delivery::kWritten:
      break;
    case output::Delivery::kFailed:
      err = ruledByOutput(std::move(err));
      break;
    case output::Delivery::kReaderLeft:
      // As quiet as the SIGPIPE a run that did not ignore it ends by.
      return kReaderLeftCode;
  }
  // Exit 4 either way; running out of memory is the cause to name.
  if (out_of_memory) return reportOutOfMemory(err_writer, resolvedFormat(root));
  if (err) {
    // The shell sees only the low eight bits: a failure must not read as 0.
    int code = errs::ReportFormat(err_writer, resolvedFormat(root), err);
    return code != 0 && (code & 0xff) == 0 ? 255 : code;
  }
  auto it = root.Annotations.find(kUnknownCommandAnnotation);
  return it != root.Annotations.end() && !it->second.empty() ? 2 : 0;
}

int Execute(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::unique_ptr<cmdline::Command> root = NewRootCmd(std::cout, std::cerr);
  endOutOfMemoryWithReport(*root);
  int code = executeRoot(*root, std::cerr, args);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The program exits next without running destructors (cmd/vok/main.cc),
  // and the tree holds nothing that must be closed: taking it down would
  // free its few hundred blocks one by one, a tenth of a short run's own
  // instructions, for nothing. The sanitizers' leak report wants it freed.
  (void)root.release();
#endif
  return code;
}

}  // namespace vok::cli
