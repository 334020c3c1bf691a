// trn job resubmit: an existing job read back, the given options laid over
// it, and sent again, shown in a plan, or printed as a body to edit.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/output/output.h"
#include "internal/product/trn/detail.h"
#include "internal/product/trn/submit.h"
#include "internal/serialize/serialize.h"
#include "platform/record/record.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {

namespace {

using Request = tc::CreateJobRequest;

constexpr const char* kExportHint =
    "Use --export to write the body to a file, edit it, and submit it with 'job submit --body-json @file'.";

struct ResubmitFlags {
  submitFlags submit;
  bool export_body = false;
};

// The body as the API spells it, both secrets in full: it is meant to be
// sent again.
json::Value wireBody(const Request& req) { return serialize::Verbatim(record::ToJson(req)); }

// A body to edit and pass to `job submit --body-json`: YAML for -o yaml,
// JSON for every other format, since a table of a body is no body.
base::Error renderBody(const appctx::Env& env, const Request& req) {
  output::Printer printer = env.Printer;
  printer.Format = env.Printer.Format == "yaml" ? "yaml" : "json";
  json::Value body = wireBody(req);
  json::Value masked = body;
  maskSecrets(masked, true);
  RETURN_IF_ERROR(printer.RenderColumns(body, "", {}));
  if (masked != body) {
    *env.Err << "[warn] the exported body holds credentials in clear\n";
    env.Err->flush();
  }
  return nullptr;
}

base::Error runResubmit(const appctx::Env& env, const std::string& id, const ResubmitFlags& options) {
  const submitFlags& f = options.submit;
  const std::string subject = "job " + id;
  if (options.export_body) {
    if (f.dry_run) {
      return errs::Usage(
          "--export and --dry-run cannot be combined: --export prints the body alone so it can be redirected to a "
          "file, --dry-run wraps it in a plan. Pick one.");
    }
    if (f.wait) {
      return errs::Usage(
          "--wait cannot be combined with --export: --export sends nothing, so there is no job to "
          "wait for.");
    }
  }
  RETURN_IF_ERROR(checkScalarRanges(f));
  RETURN_IF_ERROR(refuseStructuralOverrides(f, subject, kExportHint));
  // Unlike submit, a plan is no excuse: the wait options are checked here
  // before anything is read.
  RETURN_IF_ERROR(checkWaitOptions(f));

  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env.Config, env.Err));
  auto get = std::make_shared<tc::GetJobRequest>();
  get->NeedDetail = true;
  ASSIGN_OR_RETURN(std::shared_ptr<tc::GetJobResponse> resp, c->GetJob(id, get));
  // An empty answer reads as a job with nothing set, and one with nothing
  // but its envelope, an id or empty lists carries nothing a job is made
  // of: either would be sent as an empty CreateJob.
  std::shared_ptr<Request> req = resp && resp->Body ? jobToCreateRequest(*resp->Body) : nullptr;
  if (!req || record::NoneSet(*req)) {
    return std::make_shared<errs::APIError>("MalformedResponse", 0, "",
                                            "GetJob returned no job body, so there is nothing to resubmit");
  }
  // After the prune, so that an option given as "" or false is still sent.
  RETURN_IF_ERROR(applyBodyOverrides(f, *req, subject, kExportHint));
  if (!req->WorkspaceId) {
    std::string workspace = env.Config->WorkspaceID();
    if (!workspace.empty()) req->WorkspaceId = workspace;
  }

  if (options.export_body) return renderBody(env, *req);
  if (f.dry_run) {
    json::Value body = wireBody(*req);
    maskSecrets(body, true);
    return confirm::PrintDryRun(*env.Out,
                                {"resubmit", req->DisplayName.value_or(""), "CreateJob",
                                 json::Object({{"body", std::move(body)}, {"source_job_id", json::Value(id)}})});
  }
  return createJobAndReport(env, *c, req, f, "resubmitted", {{"source_job_id", json::Value(id)}});
}

}  // namespace

void retuneSharedFlagHelp(cmdline::Command& cmd) {
  static const std::pair<const char*, const char*> help[] = {
      {"name", "Job display name; defaults to the source job's name."},
      {"command", "Command run on every node; defaults to the source job's command."},
      {"job-type",
       "Framework: PyTorchJob|TFJob|MPIJob|XGBoostJob|QuendleJob|RayJob|FlinkBatchJob|PelvaneJob; defaults to the "
       "source job's."},
  };
  for (const auto& [name, usage] : help) {
    cmdline::Flag* flag = cmd.Flags().Lookup(name);
    if (flag != nullptr) flag->SetUsage(usage).HideDefault();
  }
}

std::unique_ptr<cmdline::Command> newJobResubmitCmd() {
  auto cmd = std::make_unique<cmdline::Command>("resubmit <job-id>",
                                                "Submit a copy of an existing job, optionally with changes");
  auto options = std::make_shared<ResubmitFlags>();
  cmd->Args = cmdargs::IDArgs(cmdline::ExactArgs(1));
  cmd->Long =
      "Submit a copy of an existing job, optionally with changes.\n\n"
      "The job is read back with its detail and sent again as a new job. Its display name is reused unless --name "
      "is given. Scalar options (--name, --description, --command, --job-type, --workspace-id, --resource-id, "
      "--accessibility, --success-policy, --scheduling-strategy, --thirdparty-lib-dir, --priority, "
      "--max-running-time-minutes) replace their fields; the topology and list options (--image, --worker-*, "
      "--role, --env, --data-source, --code-*, --settings, ...) are refused, since the job already describes "
      "those: write the body with --export, edit it, and send it with 'job submit --body-json @file'. The "
      "sanity-check and fault-tolerance options are merged into the job's Settings rather than refused.\n\n"
      "The job detail does not carry everything a job was created with: DebuggerConfigContent, "
      "JobMaxRunningTimeMinutes, Options, SuccessPolicy, TemplateId and TemplateVersion are lost, a data source "
      "keeps only its DataSourceId, MountPath and Uri (AccessPointId, DataSourceVersion, EnableCache, MountAccess, "
      "Options and RoleChain are lost), and the code source loses IsSharedMountPath. Pass such values again as "
      "options, and look at --export before sending.";
  cmd->Example =
      "  vok trn job resubmit dlc-123\n"
      "  vok trn job resubmit dlc-123 --name run-2 --command 'python train.py --lr 0.01'\n"
      "  vok trn job resubmit dlc-123 --sanity-check\n"
      "  vok trn job resubmit dlc-123 --fault-tolerant --enable-job-hang-detection --job-hang-interval 900\n"
      "  vok trn job resubmit dlc-123 --dry-run\n"
      "  vok trn job resubmit dlc-123 --export -o yaml > job.yaml\n"
      "  vok trn job submit --body-json @job.yaml";
  bindSubmitCoreFlags(*cmd, options->submit);
  retuneSharedFlagHelp(*cmd);
  cmd->Flags().BoolVar(&options->export_body, "export", false,
                       "Print the rebuilt CreateJob body (JSON, or YAML with -o yaml) instead of submitting it; "
                       "secrets are written in full.");
  cmd->Run = [options](cmdline::Command& c, const std::vector<std::string>& args) -> base::Error {
    ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(c));
    options->submit.changed = givenOn(c);
    return runResubmit(*env, args[0], *options);
  };
  return cmd;
}

}  // namespace vok::product::trn
