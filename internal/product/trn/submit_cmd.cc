/*
 * Turns the options of submit into a CreateJob request, sends it and reports the job made.
 * runSubmit settles where the job is described, then buildSubmitRequest goes one of two ways:
 * fromBody decodes a whole body and lays the given scalar options over it, while fromOptions
 * assembles a JSON map from the options and decodes that. Both end in the same Request type, which
 * is either printed as a dry run or handed to createJobAndReport. The bound submitFlags are the
 * state shared by all steps, and runSubmit fills in derived parts of them before the request is
 * built.
 */
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/cmdargs/cmdargs.h"
#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/jsonarg/flags.h"
#include "internal/openapi/openapi.h"
#include "internal/output/output.h"
#include "internal/output/write.h"
#include "internal/product/trn/detail.h"
#include "internal/product/trn/jobfile.h"
#include "internal/product/trn/submit.h"
#include "internal/serialize/serialize.h"
#include "internal/state/interrupts.h"
#include "platform/json/json.h"
#include "platform/record/record.h"
#include "platform/text/text.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {

namespace {

using Request = tc::CreateJobRequest;
using TextField = record::Text Request::*;

// Options that describe topology or list members, each with the body field
// it would have to merge into, in the order they are refused.
const std::vector<std::pair<std::string, std::string>>& structuralFlags() {
  // Each name has to match the one bound in bindSubmitCoreFlags, since it is looked up by that
  // name. The option thirdparty-lib-dir is absent although thirdparty-lib is here: it is a single
  // text that can replace the body's value, so it belongs to bodyScalars. The sanity-check and
  // fault-tolerance options are absent too, as applyBodyOverrides merges them separately.
  static const std::vector<std::pair<std::string, std::string>> t = {
      {"image", "JobSpecs"},
      {"worker-count", "JobSpecs"},
      {"worker-spec", "JobSpecs"},
      {"cpu", "JobSpecs"},
      {"gpu", "JobSpecs"},
      {"gpu-type", "JobSpecs"},
      {"memory", "JobSpecs"},
      {"shared-memory", "JobSpecs"},
      {"role", "JobSpecs"},
      {"role-json", "JobSpecs"},
      {"allow-nodes", "JobSpecs"},
      {"deny-nodes", "JobSpecs"},
      {"image-username", "JobSpecs"},
      {"image-password", "JobSpecs"},
      {"env", "Envs"},
      {"data-source", "DataSources"},
      {"code-source", "CodeSource"},
      {"code-branch", "CodeSource"},
      {"code-commit", "CodeSource"},
      {"code-mount-path", "CodeSource"},
      {"thirdparty-lib", "ThirdpartyLibs"},
      {"settings", "Settings"},
      {"elastic-spec", "ElasticSpec"},
      {"user-vpc", "UserVpc"},
      {"credential-config", "CredentialConfig"},
  };
  return t;
}

// Ties an option name to the member of submitFlags that holds its value and to the request field
// it sets. With member pointers one loop in applyBodyOverrides can copy every row, and a new text
// option needs a row here rather than another branch.
struct BodyScalar {
  const char* option;
  std::string submitFlags::*value;
  TextField field;
};

// The text options that may replace a field of an existing body. A name that does not match a
// bound option fails quietly: givenOn answers false for a name it cannot find, so the override
// would just never be applied. Numeric options are handled apart in applyBodyOverrides, because
// their zero means that nothing is sent.
const std::vector<BodyScalar>& bodyScalars() {
  static const std::vector<BodyScalar> t = {
      {"name", &submitFlags::name, &Request::DisplayName},
      {"description", &submitFlags::description, &Request::Description},
      {"command", &submitFlags::command, &Request::UserCommand},
      {"job-type", &submitFlags::job_type, &Request::JobType},
      {"workspace-id", &submitFlags::workspace_id, &Request::WorkspaceId},
      {"resource-id", &submitFlags::resource_id, &Request::ResourceId},
      {"accessibility", &submitFlags::accessibility, &Request::Accessibility},
      {"success-policy", &submitFlags::success_policy, &Request::SuccessPolicy},
      {"scheduling-strategy", &submitFlags::scheduling_strategy, &Request::SchedulingStrategy},
      {"thirdparty-lib-dir", &submitFlags::thirdparty_lib_dir, &Request::ThirdpartyLibDir},
  };
  return t;
}

// Reads the value of an option that takes inline JSON. A refusal by RejectFileRef is returned
// before the parser sees the value, and a parse failure becomes a usage error that names the
// option.
base::Result<json::Value> loadJSON(const std::string& value, const std::string& option) {
  RETURN_IF_ERROR(jsonarg::RejectFileRef(value, option));
  base::Result<json::Value> v = json::Parse(value);
  if (!v.ok()) return errs::Usagef("invalid {} JSON: {}", option, v.error()->Message());
  return v;
}

// One line per key that no field knows, naming where it came from: the
// path inside the option's own value, and the option.
void warnUnknown(std::ostream& err, const std::vector<std::string>& paths,
                 const std::function<std::pair<std::string, std::string>(const std::string&)>& source) {
  // Unknown fields do not stop the command: each gets its own warning line and the request goes on
  // without them. The callback exists because only the caller knows whether a path came from a
  // body or from one of several options.
  for (const auto& path : paths) {
    auto [inner, option] = source(path);
    err << fmt::format("[warn] ignoring unknown field {} in {}\n", text::Quote(inner), option);
  }
}

// The search is anchored at position 0, so a prefix further inside the path is left alone. With
// the prefix "$.", the path "$.Foo.Bar" becomes "Foo.Bar", and "Foo.$.Bar" comes back unchanged.
std::string strip(const std::string& path, const std::string& prefix) {
  if (path.rfind(prefix, 0) == 0) return path.substr(prefix.size());
  return path;
}

// "$.JobSpecs[2].SystemDisk.Sise" -> ("SystemDisk.Sise", "--role-json ps").
std::pair<std::string, std::string> optionsSource(const std::string& path, const std::vector<std::string>& role_names) {
  // The prefixes keep their final dot, so they match fields inside the record and not the record
  // itself: "$.Settings.Tagz" gives ("Tagz", "--settings"), while a bare "$.Settings" falls
  // through to the last return.
  static const std::pair<const char*, const char*> json_options[] = {
      {"$.Settings.", "--settings"},
      {"$.ElasticSpec.", "--elastic-spec"},
      {"$.UserVpc.", "--user-vpc"},
      {"$.CredentialConfig.", "--credential-config"},
  };
  for (const auto& [prefix, option] : json_options) {
    if (path.rfind(prefix, 0) == 0) return {path.substr(strlen(prefix)), option};
  }
  if (path.rfind("$.JobSpecs[", 0) == 0) {
    // This finds the first "].", which closes the role index even when the rest of the path has an
    // index of its own: "$.JobSpecs[0].A[1].B" yields "A[1].B". strtoul then reads the digits
    // after the bracket and stops at the first character that is not one.
    size_t close = path.find("].");
    size_t index = std::strtoul(path.c_str() + strlen("$.JobSpecs["), nullptr, 10);
    // The index counts entries of the decoded JobSpecs, and role_names was filled by resolveRoles
    // in the same order. An index past its end gives an empty role name instead of an out-of-range
    // read.
    std::string name = index < role_names.size() ? role_names[index] : "";
    if (close != std::string::npos) return {path.substr(close + 2), "--role-json " + name};
  }
  return {strip(path, "$."), "the request"};
}

// Assembles the request as a JSON map under the API's field names and decodes it in one go at the
// end. That way the roles, data sources and inline JSON options, which arrive as JSON values, need
// no separate conversion, and their misspelt keys come back in one list of unknown paths. The
// first error ends the build, and nothing has been sent by then.
base::Result<std::shared_ptr<Request>> fromOptions(const appctx::Env& env, const submitFlags& f,
                                                   const std::string& workspace) {
  if (f.name.empty()) return errs::Usage("--name is required (unless using --body-json or --generate-skeleton).");
  if (f.command.empty()) {
    return errs::Usage("--command is required (unless using --body-json or --generate-skeleton).");
  }
  // The CodeSource record is built further down only when --code-source is given. Without this
  // refusal, a branch, commit or mount path on its own would be dropped without a word.
  if (f.code_source.empty() && (!f.code_branch.empty() || !f.code_commit.empty() || !f.code_mount_path.empty())) {
    return errs::Usage("--code-branch/--code-commit/--code-mount-path require --code-source.");
  }
  // Kept until the end of the function: the warnings after decoding use it to turn a JobSpecs
  // index back into the role the user named.
  std::vector<std::string> role_names;
  ASSIGN_OR_RETURN(std::vector<json::Value> specs, resolveRoles(f, &role_names));

  json::Value m = json::Value::MakeObject();
  m.set("DisplayName", json::Value(f.name));
  m.set("JobType", json::Value(f.job_type));
  m.set("UserCommand", json::Value(f.command));
  m.set("JobSpecs", json::Value::MakeArray(std::move(specs)));
  const std::pair<const char*, const std::string*> texts[] = {
      {"Description", &f.description},
      {"WorkspaceId", &workspace},
      {"ResourceId", &f.resource_id},
      {"Accessibility", &f.accessibility},
      {"SuccessPolicy", &f.success_policy},
      {"SchedulingStrategy", &f.scheduling_strategy},
      {"ThirdpartyLibDir", &f.thirdparty_lib_dir},
  };
  // An empty text is left out of the map, so the field is absent from the request instead of being
  // sent blank. WorkspaceId takes the workspace passed in by buildSubmitRequest and not
  // f.workspace_id, which may be empty while a configured one exists.
  for (const auto& [key, v] : texts) {
    if (!v->empty()) m.set(key, json::Value(*v));
  }
  // Zero means not given for both numbers, so neither field is set for it. Values out of range
  // have already been refused by checkScalarRanges in buildSubmitRequest.
  if (f.priority != 0) m.set("Priority", json::Value(f.priority));
  if (f.max_running_time_minutes > 0) {
    m.set("JobMaxRunningTimeMinutes", json::Value(static_cast<long long>(f.max_running_time_minutes)));
  }
  if (!f.thirdparty_libs.empty()) {
    json::Value libs = json::Value::MakeArray();
    for (const auto& lib : f.thirdparty_libs) libs.push_back(json::Value(lib));
    m.set("ThirdpartyLibs", std::move(libs));
  }
  if (!f.envs.empty()) {
    // parseKV returns an ordered map, so a repeated key keeps its last value: --env A=1 --env A=2
    // sends A as 2, and the variables go out sorted by name, not in the order typed.
    ASSIGN_OR_RETURN(auto envs, parseKV(f.envs, "--env"));
    json::Value e = json::Value::MakeObject();
    for (const auto& [k, v] : envs) e.set(k, json::Value(v));
    m.set("Envs", std::move(e));
  }
  if (!f.data_sources.empty()) {
    json::Value list = json::Value::MakeArray();
    for (const auto& ds : f.data_sources) {
      ASSIGN_OR_RETURN(json::Value entry, parseDataSource(ds));
      list.push_back(std::move(entry));
    }
    m.set("DataSources", std::move(list));
  }
  if (!f.code_source.empty()) {
    json::Value cs = json::Object({{"CodeSourceId", json::Value(f.code_source)}});
    if (!f.code_branch.empty()) cs.set("Branch", json::Value(f.code_branch));
    if (!f.code_commit.empty()) cs.set("Commit", json::Value(f.code_commit));
    if (!f.code_mount_path.empty()) cs.set("MountPath", json::Value(f.code_mount_path));
    m.set("CodeSource", std::move(cs));
  }
  const std::tuple<const char*, const char*, const std::string*> json_options[] = {
      {"--settings", "Settings", &f.settings_json},
      {"--elastic-spec", "ElasticSpec", &f.elastic_spec_json},
      {"--user-vpc", "UserVpc", &f.user_vpc_json},
      {"--credential-config", "CredentialConfig", &f.credential_config_json},
  };
  // An empty value counts as not given, so --settings '' adds no Settings record. The parsed value
  // is set whole under its key; its shape is checked only when the finished map is decoded.
  for (const auto& [option, key, v] : json_options) {
    if (v->empty()) continue;
    ASSIGN_OR_RETURN(json::Value value, loadJSON(*v, option));
    m.set(key, std::move(value));
  }
  // This has to follow the loop above. The loop sets Settings as a whole from --settings, so
  // options merged in earlier would be replaced by it; in this order they are laid over the user's
  // JSON.
  RETURN_IF_ERROR(applySettingsFlagsToBody(f, m));

  auto req = std::make_shared<Request>();
  std::vector<std::string> unknown;
  // A value of the wrong shape is the decoder's own complaint, not bad usage.
  RETURN_IF_ERROR(record::ReadUser(m, *req, &unknown));
  // Reached only once decoding has succeeded, so a request that is refused for a wrong shape does
  // not print warnings about its other fields first.
  warnUnknown(*env.Err, unknown, [&](const std::string& p) { return optionsSource(p, role_names); });
  return req;
}

}  // namespace

// Asks whether an option was given, not whether its value differs from the default, so
// --worker-count 1 is refused as well. Only the first match in table order is named: with --env
// and --cpu both given, the message is about --cpu and JobSpecs. Flags whose changed function was
// never set refuse nothing, as its default answers false.
base::Error refuseStructuralOverrides(const submitFlags& f, const std::string& subject, const std::string& hint) {
  for (const auto& [option, field] : structuralFlags()) {
    if (!f.changed(option)) continue;
    return errs::Usagef(
        "--{} cannot override {}: {} already describes it, and merging one flag into it would be a guess. {}", option,
        subject, field, hint);
  }
  return nullptr;
}

// Changes the request in place. The structural refusal comes before any assignment, so that
// failure leaves the request as it was. A refusal from the settings options at the end comes after
// the scalars were written, so a caller should drop the request when an error is returned.
base::Error applyBodyOverrides(const submitFlags& f, Request& req, const std::string& subject,
                               const std::string& hint) {
  RETURN_IF_ERROR(refuseStructuralOverrides(f, subject, hint));
  for (const auto& s : bodyScalars()) {
    // Being given is the test, not being non-empty. The default "PyTorchJob" of --job-type
    // therefore does not overwrite the type in the body, while an explicit --description '' does
    // replace the body's description with an empty text.
    if (f.changed(s.option)) req.*(s.field) = f.*(s.value);
  }
  if (f.changed("priority")) {
    // The reset comes first so that zero can remove a value. With Priority 5 in the body,
    // --priority 7 leaves 7, --priority 0 leaves the field unset, and no --priority at all keeps
    // 5.
    req.Priority.reset();
    if (f.priority != 0) req.Priority = f.priority;
  }
  if (f.changed("max-running-time-minutes")) {
    // Same rule as for the priority: an explicit 0 takes the body's limit away instead of sending
    // a zero.
    req.JobMaxRunningTimeMinutes.reset();
    if (f.max_running_time_minutes != 0) req.JobMaxRunningTimeMinutes = f.max_running_time_minutes;
  }
  return applySettingsFlagsToRequest(f, req);
}

namespace {

// Expects f.body_json to hold the JSON text itself; runSubmit has by then replaced an @file or @-
// value with what was read from it. The order is decode, warn about unknown fields, apply the
// given options, and last fill in the workspace.
base::Result<std::shared_ptr<Request>> fromBody(const appctx::Env& env, const submitFlags& f,
                                                const std::string& workspace) {
  base::Result<json::Value> body = json::Parse(f.body_json);
  if (!body.ok()) return errs::Usage("invalid --body-json: " + body.error()->Message());
  auto req = std::make_shared<Request>();
  std::vector<std::string> unknown;
  // Here a value of the wrong shape is bad usage, unlike in fromOptions, because the user wrote
  // the whole body; the decoder's message is kept behind the option name.
  base::Error read = record::ReadUser(*body, *req, &unknown);
  if (read) return errs::Usage("invalid --body-json: " + read->Message());
  warnUnknown(*env.Err, unknown,
              [](const std::string& p) { return std::pair<std::string, std::string>(strip(p, "$."), "--body-json"); });
  RETURN_IF_ERROR(applyBodyOverrides(f, *req, "--body-json",
                                     "Edit the body, or drop --body-json and express the whole job with flags."));
  // The last of three sources. An explicit --workspace-id was already written by
  // applyBodyOverrides, and otherwise a WorkspaceId in the body stays, so the configured workspace
  // only fills a gap.
  if (!req->WorkspaceId && !workspace.empty()) req->WorkspaceId = workspace;
  return req;
}

}  // namespace

// Sends the request once and then has to name the job on each way out, since it exists from the
// moment the service answers. Interrupts are held back during the call, and the guard that holds
// them also tells afterwards whether one arrived. The caller's extras go between action and status
// in the list, before sortedObject takes it for printing.
base::Error createJobAndReport(const appctx::Env& env, tc::Client& c, const std::shared_ptr<Request>& req,
                               const submitFlags& f, const std::string& action,
                               const std::vector<std::pair<std::string, json::Value>>& extras) {
  // An interrupt while the create is under way waits for its answer, so that
  // the job it made is named before the run ends by it.
  std::optional<state::InterruptsDeferred> interrupts(std::in_place);
  base::Result<std::shared_ptr<tc::CreateJobResponse>> created = c.CreateJob(req);
  if (!created.ok()) {
    (void)interrupts->Arrived();  // the failure is reported as ever; an interrupt ends nothing more
    return created.error();
  }
  const std::shared_ptr<tc::CreateJobResponse>& resp = *created;
  std::vector<std::pair<std::string, json::Value>> result;
  // Stays empty when the response, its body or the id is missing. The printed entry then holds an
  // empty JSON value rather than an empty text, so the two cases can be told apart in the output.
  std::string job_id;
  if (resp && resp->Body) {
    job_id = resp->Body->JobId.value_or("");
    result.emplace_back("job_id", resp->Body->JobId ? json::Value(*resp->Body->JobId) : json::Value());
    result.emplace_back("request_id", resp->Body->RequestId ? json::Value(*resp->Body->RequestId) : json::Value());
  }
  result.emplace_back("action", json::Value(action));
  for (const auto& e : extras) result.push_back(e);
  // Worded before the wait because two later exits need it: a result that could not be written,
  // and an interrupt that came during the create.
  const std::string made = madeNote({job_id}, action);
  // An interrupt that arrived during the create skips the wait but not the printing, so the result
  // still appears, only without a status entry.
  if (f.wait && interrupts->Arrived() == 0) {
    // A missing id is an error only when there is a wait to do, as polling needs the id. Without
    // --wait the same answer is printed as an ordinary result.
    if (job_id.empty()) {
      return std::make_shared<errs::APIError>(
          "MalformedResponse", 0, "",
          "the job was submitted but the response carried no job id, so --wait cannot follow it; find it with "
          "'vok trn job list --since 10m'");
    }
    // "submitted" for a resubmission too: the new job was just submitted.
    *env.Err << fmt::format("[info] submitted {}; waiting for {}\n", text::EscapeControls(job_id), f.wait_for);
    env.Err->flush();
    // The job is named above: an interrupt of the wait ends the run at once.
    interrupts.reset();
    // A wait that ends in an error returns from here before the result is rendered, so the info
    // line above is then what tells the user the job id.
    ASSIGN_OR_RETURN(std::string status, waitForJob([&] { return pollJobStatus(c, job_id); }, job_id, f.wait_for,
                                                    f.wait_timeout, f.wait_interval));
    result.emplace_back("status", json::Value(status));
  }
  base::Error shown = output::NoteOnWriteFailure(env.Printer.Render(sortedObject(std::move(result)), "job_id"), made);
  // The guard is gone when a wait was made, and an interrupt was then not held back here.
  // Otherwise, a write error takes precedence over a held interrupt, because its message already
  // names the job through the note.
  if (!interrupts || interrupts->Arrived() == 0 || shown) return shown;
  // Carries the value reported by Arrived into the error, so that the run ends by the interrupt
  // that came and not with a plain success.
  errs::InterruptedError interrupted(interrupts->Arrived());
  *env.Err << fmt::format("[info] {} once the create was answered: {}\n", interrupted.Message(), made);
  env.Err->flush();
  return std::make_shared<errs::InterruptedError>(interrupted);
}

// An id missing from the answer still counts as a job made, so it is mentioned and not skipped:
// one empty id gives "a job was submitted, but the answer named no id". The ids come from the
// service and pass through EscapeControls before they reach a terminal.
std::string madeNote(const std::vector<std::string>& job_ids, const std::string& action) {
  if (job_ids.empty()) return "";
  if (job_ids.size() == 1) {
    if (job_ids[0].empty()) return fmt::format("a job was {}, but the answer named no id", action);
    return fmt::format("job {} was {}", text::EscapeControls(job_ids[0]), action);
  }
  std::string names;
  // Inside a longer list an empty id keeps its place, so the number of entries still matches the
  // jobs made: the ids "a" and "" with the action "submitted" read "jobs a, (no id) were
  // submitted".
  for (const std::string& id : job_ids) names += (names.empty() ? "" : ", ") + (id.empty() ? "(no id)" : id);
  return fmt::format("jobs {} were {}", text::EscapeControls(names), action);
}

namespace {

// The order of the steps matters. A skeleton needs no job options, so it is answered first, and a
// batch goes to runBatchSubmit as a whole before anything is read for a single job. For one job,
// the file's options are applied, then derived flags are set, the body is read, and the request is
// built. Only after the dry-run exit are the wait options checked and a client made.
base::Error runSubmit(cmdline::Command& cmd, appctx::Env& env, submitFlags& f) {
  if (f.generate_skeleton) {
    RETURN_IF_ERROR(jsonarg::RejectOverrides(f.overrides, "--generate-skeleton prints a template and sends nothing"));
    return output::WriteOut(env.Out, skeletonText(env.Printer.Format));
  }
  if (!f.batch.empty()) return runBatchSubmit(cmd, env, f);
  if (!f.from_file.empty()) {
    if (!f.body_json.empty()) {
      return errs::Usage(
          "--from-file and --body-json cannot be combined: both supply the whole job, one in this command's option "
          "names and one in the API's field names. Pick the file you have.");
    }
    RETURN_IF_ERROR(jsonarg::RejectOverrides(
        f.overrides,
        "--from-file is written in this command's option names, so the way to change one value is to pass that "
        "option on the command line"));
    RETURN_IF_ERROR(applyFromFile(cmd, *env.In, f.from_file));
  }
  // Has to come after applyFromFile, since a job file can set worker options too and they should
  // count the same as those typed on the command line.
  f.worker_flags_changed = anyWorkerFlagChanged(f);
  if (!f.body_json.empty()) {
    // Replaces the option's value with the body text, with the overrides passed along for it.
    // buildSubmitRequest later sees a non-empty body_json and so takes the fromBody way.
    ASSIGN_OR_RETURN(f.body_json, jsonarg::Read(*env.In, f.body_json, "--body-json", &f.overrides));
  } else {
    RETURN_IF_ERROR(jsonarg::RejectOverrides(
        f.overrides, "without --body-json there is no body to edit; pass the field's own option instead"));
  }
  ASSIGN_OR_RETURN(std::shared_ptr<Request> req, buildSubmitRequest(env, f));
  // Stops before the wait options are checked and before a client is made, so a dry run needs
  // neither. The masking works on the JSON made from the request, and the request itself is not
  // altered.
  if (f.dry_run) {
    json::Value body = serialize::Verbatim(record::ToJson(*req));
    maskSecrets(body, true);
    return confirm::PrintDryRun(
        *env.Out, {"submit", req->DisplayName.value_or(""), "CreateJob", json::Object({{"body", std::move(body)}})});
  }
  // Checked before the create on purpose: a mistyped --wait-for found afterwards would leave a job
  // running that the command then fails to follow.
  RETURN_IF_ERROR(checkWaitOptions(f));
  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env.Config, env.Err));
  return createJobAndReport(env, *c, req, f, "submitted", {});
}

}  // namespace

// Zero passes although the message speaks of 1 to 9, since it is the default and stands for no
// priority: -1 and 10 are refused, while 0, 1 and 9 are accepted.
base::Error checkScalarRanges(const submitFlags& f) {
  if (f.priority != 0 && (f.priority < 1 || f.priority > 9)) return errs::Usage("--priority must be between 1 and 9.");
  if (f.max_running_time_minutes < 0) return errs::Usage("--max-running-time-minutes must be >= 0.");
  return nullptr;
}

// Without --wait the other wait options are ignored, whatever they hold. With it, the target is
// looked at first, and the timeout has to be at least 1 before it is measured against the current
// time.
base::Error checkWaitOptions(const submitFlags& f) {
  if (!f.wait) return nullptr;
  RETURN_IF_ERROR(validateWaitTarget(f.wait_for).error());
  if (f.wait_timeout < 1) return errs::Usage("--wait-timeout must be >= 1");
  RETURN_IF_ERROR(cmdargs::CheckSecondsAhead("--wait-timeout", f.wait_timeout, sys::Now()));
  if (f.wait_interval < 1) return errs::Usage("--wait-interval must be >= 1");
  return nullptr;
}

// The returned function keeps a plain pointer, so the command has to outlive it. The lookup is
// made on each call, not when the function is created, so options set later, for example from a
// job file, can still be seen. A name the command does not have answers false.
std::function<bool(std::string_view)> givenOn(cmdline::Command& cmd) {
  cmdline::Command* self = &cmd;
  return [self](std::string_view name) {
    const cmdline::Flag* flag = self->Flags().Lookup(name);
    return flag != nullptr && flag->Changed();
  };
}

// Hands the flag set pointers into `f`, so `f` has to stay alive and in place until the command
// has run. The defaults of job type, worker count, wait target, timeout and interval also appear
// as member initialisers in submitFlags; change both together, because code that fills a
// submitFlags without binding it relies on the latter.
void bindSubmitCoreFlags(cmdline::Command& cmd, submitFlags& f) {
  cmdline::FlagSet& s = cmd.Flags();
  s.StringVar(&f.name, "name", "", "Job display name (required unless --body-json or --generate-skeleton).");
  s.StringVar(&f.description, "description", "", "Job description.");
  s.StringVar(&f.job_type, "job-type", "PyTorchJob",
              "Job type: PyTorchJob|TFJob|MPIJob|XGBoostJob|QuendleJob|RayJob|FlinkBatchJob|PelvaneJob.");
  s.StringVar(&f.image, "image", "", "Container image of every role that sets none.");
  s.StringVar(&f.command, "command", "", "Command the job runs (required unless --body-json or --generate-skeleton).");
  s.Int64Var(&f.worker_count, "worker-count", 1, "Worker shorthand: replica count.");
  s.StringVar(&f.worker_spec, "worker-spec", "",
              "Worker shorthand: postpaid instance type, e.g. hvx.tq4v-r8m1.2xlarge.");
  s.StringVar(&f.cpu, "cpu", "", "Worker shorthand: prepaid CPU cores.");
  s.StringVar(&f.gpu, "gpu", "", "Worker shorthand: prepaid GPU count.");
  s.StringVar(&f.gpu_type, "gpu-type", "", "Worker shorthand: prepaid GPU card type.");
  s.StringVar(&f.memory, "memory", "", "Worker shorthand: prepaid memory with unit, e.g. 64Gi.");
  s.StringVar(&f.shared_memory, "shared-memory", "", "Worker shorthand: prepaid shared memory with unit.");
  s.StringListVar(&f.roles, "role", {}, roleFlagHelp());
  s.StringListVar(&f.role_json, "role-json", {},
                  "NAME:{...}: JobSpec fields merged into one role, for fields --role has no key for (SpotSpec, "
                  "SystemDisk, LocalMountSpecs, ExtraPodSpec, ServiceSpec, AutoScalingSpec); a key here wins over "
                  "the generated spec.");
  s.StringVar(&f.allow_nodes, "allow-nodes", "", "Every role: run only on these nodes (comma-separated names).");
  s.StringVar(&f.deny_nodes, "deny-nodes", "", "Every role: never run on these nodes (comma-separated names).");
  s.StringVar(&f.image_username, "image-username", "", "Every role: registry user name (needs --image-password).");
  s.StringVar(&f.image_password, "image-password", "", "Every role: registry password (needs --image-username).");
  s.StringVar(&f.workspace_id, "workspace-id", "", "Workspace ID (defaults to the configured workspace_id).");
  s.StringVar(&f.resource_id, "resource-id", "", "Resource quota or group ID (prepaid).");
  s.Int32Var(&f.priority, "priority", 0, "Priority from 1 (lowest) to 9 (highest); 0 sends none.");
  s.StringVar(&f.accessibility, "accessibility", "", "Accessibility: PRIVATE|PUBLIC.");
  s.StringVar(&f.success_policy, "success-policy", "", "Success policy, e.g. ChiefWorker|AllWorkers.");
  s.StringVar(&f.scheduling_strategy, "scheduling-strategy", "",
              "Scheduling strategy, e.g. IntelligentScheduling|CentralizedScheduling|DistributedScheduling.");
  s.Int64Var(&f.max_running_time_minutes, "max-running-time-minutes", 0,
             "Stop the job after this many minutes; 0 sends none.");
  s.StringListVar(&f.envs, "env", {}, "Environment variable KEY=VALUE (repeatable).");
  s.StringListVar(&f.data_sources, "data-source", {}, dataSourceFlagHelp());
  s.StringVar(&f.code_source, "code-source", "", "Code source ID.");
  s.StringVar(&f.code_branch, "code-branch", "", "Code branch (needs --code-source).");
  s.StringVar(&f.code_commit, "code-commit", "", "Code commit (needs --code-source).");
  s.StringVar(&f.code_mount_path, "code-mount-path", "", "Where the code is mounted (needs --code-source).");
  s.StringListVar(&f.thirdparty_libs, "thirdparty-lib", {}, "Package installed before the command (repeatable).");
  s.StringVar(&f.thirdparty_lib_dir, "thirdparty-lib-dir", "", "Directory holding requirements.txt.");
  bindSanityCheckFlags(s, f.sanity);
  bindQuorvexFlags(s, f.quorvex);
  s.StringVar(&f.settings_json, "settings", "", "Job settings as inline JSON.");
  s.StringVar(&f.elastic_spec_json, "elastic-spec", "", "Elastic training spec as inline JSON.");
  s.StringVar(&f.user_vpc_json, "user-vpc", "", "User VPC as inline JSON.");
  s.StringVar(&f.credential_config_json, "credential-config", "", "Credential configuration as inline JSON.");
  confirm::AddDryRunFlag(s, &f.dry_run, "Show planned action without executing.");
  s.BoolVar(&f.wait, "wait", false, "Wait for the job after submitting it.");
  s.StringVar(&f.wait_for, "wait-for", "Succeeded", "Target status of --wait: " + waitTargetList() + ".");
  s.Int64Var(&f.wait_timeout, "wait-timeout", 3600, "Max seconds to wait with --wait.");
  s.Int64Var(&f.wait_interval, "wait-interval", 10, "Polling interval of --wait in seconds.");
}

// Adds to the shared options those that choose another source for the job or belong to submit
// alone: overrides, job file, body, batch and skeleton. An option placed here and not in
// bindSubmitCoreFlags does not reach a command that binds only the core set.
void bindSubmitFlags(cmdline::Command& cmd, submitFlags& f) {
  bindSubmitCoreFlags(cmd, f);
  jsonarg::AddOverrideFlags(cmd, f.overrides);
  cmdline::FlagSet& s = cmd.Flags();
  s.StringVar(&f.from_file, "from-file", "", "Job file in this command's option names.");
  // The help lists by hand the options in bodyScalars and the two numeric ones, so a row added to
  // that table should be named here as well.
  s.StringVar(&f.body_json, "body-json", "",
              "Whole CreateJob body: inline JSON, @file (JSON or YAML) or @-. --name, --description, --command, "
              "--job-type, --workspace-id, --resource-id, --accessibility, --success-policy, "
              "--scheduling-strategy, --thirdparty-lib-dir, --priority and --max-running-time-minutes override "
              "it; the topology and list options are refused with it.");
  s.StringVar(&f.batch, "batch", "",
              "Directory of job files (" + batchExtensionList() +
                  ") to submit one job each, in name order, each written as --from-file takes it; the options "
                  "given here apply to every job. Every file is built before anything is sent, so one bad file "
                  "submits nothing. Cannot be combined with --name, --wait, --from-file, --body-json or "
                  "--override. --dry-run prints every job's body and sends nothing; otherwise --yes confirms "
                  "the submission.");
  confirm::AddYesFlag(s, &f.yes, "Confirm --batch.");
  s.BoolVar(&f.generate_skeleton, "generate-skeleton", false, "Print a --body-json template and stop.");
}

// Splits at the first equals sign, so a value may contain more of them: "OPTS=a=b" gives the key
// OPTS and the value "a=b", and "OPTS=" gives an empty value. An item without the sign refuses the
// whole list. A later duplicate replaces an earlier one, and `option` serves only the message.
base::Result<std::map<std::string, std::string>> parseKV(const std::vector<std::string>& items,
                                                         std::string_view option) {
  std::map<std::string, std::string> out;
  for (const auto& item : items) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) return errs::Usagef("invalid {} format: {}, expected KEY=VALUE", option, item);
    out[item.substr(0, eq)] = item.substr(eq + 1);
  }
  return out;
}

// An explicit --workspace-id goes before the configured workspace. The numeric ranges are checked
// ahead of the choice between the two builders, so both can count on them, and a non-empty body
// wins over building from options.
base::Result<std::shared_ptr<Request>> buildSubmitRequest(const appctx::Env& env, const submitFlags& f) {
  std::string workspace = f.workspace_id.empty() ? env.Config->WorkspaceID() : f.workspace_id;
  RETURN_IF_ERROR(checkScalarRanges(f));
  if (!f.body_json.empty()) return fromBody(env, f, workspace);
  return fromOptions(env, f, workspace);
}

// The flags are held by a shared pointer that the Run function captures, so the fields bound below
// live as long as the command can be run, well after this function has returned.
std::unique_ptr<cmdline::Command> newJobSubmitCmd() {
  auto cmd = std::make_unique<cmdline::Command>("submit", "Submit a TRN job.");
  auto flags = std::make_shared<submitFlags>();
  cmd->Args = cmdargs::NoArgs;
  cmd->Long =
      "Submit a TRN job.\n\n"
      "Scale comes from each role's replica count, not from the number of roles. --role is the general form; the "
      "--worker-* options are a shorthand that produces exactly the request of a single --role worker:... (the two "
      "cannot be combined). Hardware is either postpaid (an HVX instance type) or prepaid (a cpu/memory request "
      "against a resource quota given by --resource-id).\n\n"
      "A long job goes in a file: in this command's option names (--from-file, for hand-written files) or in the "
      "API's field names (--body-json, for a body copied from the console or made by 'job resubmit --export'); the "
      "command-line options win either way.";
  cmd->Example =
      "  vok trn job submit --name mnist --image registry/train:1 --command 'python train.py' \\\n"
      "      --worker-count 2 --worker-spec hvx.tq4v-r8m1.2xlarge\n"
      "  vok trn job submit --name mnist --image registry/train:1 --command 'python train.py' \\\n"
      "      --resource-id quota-1 --cpu 8 --memory 32Gi\n"
      "  vok trn job submit --name dist --image registry/train:1 --command 'python train.py' \\\n"
      "      --role master:spec=hvx.tq4.4xlarge --role worker:count=4,spec=hvx.tq4.4xlarge\n"
      "  vok trn job submit --name dist --image registry/train:1 --command 'python train.py' --resource-id quota-1 \\\n"
      "      --role master:cpu=8,memory=32Gi --role worker:count=4,cpu=16,memory=64Gi,gpu=1\n"
      "  vok trn job submit --from-file job.yaml --name run-2\n"
      "  vok trn job submit --batch sweep/ --dry-run\n"
      "  vok trn job submit --batch sweep/ --yes\n"
      "  vok trn job submit --generate-skeleton > body.json\n"
      "  vok trn job submit --body-json @body.json --name run-2\n"
      "  vok trn job submit --name mnist --image registry/train:1 --command 'python train.py' \\\n"
      "      --worker-spec hvx.tq4v-r8m1.2xlarge --sanity-check --sanity-check-timing BeforeJobRunning \\\n"
      "      --fault-tolerant --enable-job-restart --max-num-of-job-restart 3";
  bindSubmitFlags(*cmd, *flags);
  cmd->Run = [flags](cmdline::Command& c, const std::vector<std::string>&) -> base::Error {
    ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(c));
    // Set at run time, because whether an option was given is known only after parsing. Until then
    // the member's default answers false, so this has to happen before runSubmit, whose override
    // checks depend on it.
    flags->changed = givenOn(c);
    return runSubmit(c, *env, *flags);
  };
  return cmd;
}

}  // namespace vok::product::trn
