// A directory of job files submitted as one job each: every job is built
// before the first is created, so a bad file costs no API call.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "internal/confirm/confirm.h"
#include "internal/errs/errs.h"
#include "internal/jsonarg/jsonarg.h"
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
#include "sdk/services/vok-trn-20201203/client/client.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {

namespace {

using Request = tc::CreateJobRequest;

// Written in lower case because isBatchFile lowers a name's extension before comparing. The same
// array produces the list shown in messages, so adding an entry updates both.
constexpr const char* kBatchExtensions[] = {".json", ".yaml", ".yml"};

// Pairs a finished request with the path it came from, which later labels the plan, the table rows
// and the errors.
struct batchJob {
  std::string file;
  std::shared_ptr<Request> req;
};

// Refuses options that make no sense for a whole directory, before the directory is read. The
// first conflict found is the one reported, so with both --from-file and --wait the user hears
// about --from-file.
base::Error checkBatchCombinations(const submitFlags& f) {
  if (!f.from_file.empty()) {
    return errs::Usage(
        "--batch and --from-file cannot be combined: --from-file submits the one job in one file, --batch submits "
        "every file in a directory. Each file in the directory is written exactly as --from-file expects.");
  }
  if (!f.body_json.empty()) {
    return errs::Usage(
        "--batch and --body-json cannot be combined: --body-json is a single job in the API's own field names. "
        "Files in a --batch directory are written in this command's option names, as --from-file takes them.");
  }
  // Overrides are refused by a shared helper that takes the reason as text; this check sits among
  // the others so that the same order of reporting holds.
  RETURN_IF_ERROR(jsonarg::RejectOverrides(
      f.overrides,
      "--batch builds each job from a file of option names, and an option given on the command line already "
      "applies to every job in the batch"));
  if (!f.name.empty()) {
    return errs::Usage(
        "--name cannot be combined with --batch: it would give every job in the batch the same name, leaving them "
        "impossible to tell apart in 'job list'. Put a name in each file.");
  }
  if (f.wait) {
    return errs::Usage(
        "--wait cannot be combined with --batch: there is no single answer to what waiting for many jobs means (all "
        "finished? the first failure?). Submit the batch, then wait for the ids it prints with 'vok trn job wait "
        "<job-id>'.");
  }
  return nullptr;
}

// A fresh submit command and its options, for one file of the batch.
struct SubmitFlagHolder {
  // The command's options are bound to the struct in flags, and the callback in flags points back
  // at the command, so the two must be kept together for as long as either is used.
  std::unique_ptr<cmdline::Command> cmd;
  std::shared_ptr<submitFlags> flags;
};

// Each file gets its own command and options. Reusing one set would let a value from the first
// file, or its "changed" mark, carry over into the second.
SubmitFlagHolder newSubmitFlagHolder(const cmdline::Command& real) {
  SubmitFlagHolder h{std::make_unique<cmdline::Command>(real.Name()), std::make_shared<submitFlags>()};
  bindSubmitFlags(*h.cmd, *h.flags);
  // The callback captures the command's heap address, which stays the same when the holder is
  // returned or moved; a reference to the local holder would dangle.
  cmdline::Command* self = h.cmd.get();
  h.flags->changed = [self](std::string_view name) {
    cmdline::Flag* flag = self->Flags().Lookup(name);
    // A name the command doesn't know counts as unchanged and is no error.
    return flag != nullptr && flag->Changed();
  };
  return h;
}

// The options given on the real command line apply to every job of the batch.
base::Error replayCommandLine(const cmdline::Command& real, cmdline::Command& fresh) {
  // The visitor can't return a value, so the first error is kept here and makes the remaining
  // visits return at once.
  base::Error failed;
  real.VisitSetFlags([&](const cmdline::Flag& flag) {
    // Options that notInJobFileOption marks are not copied to the job's command.
    if (failed || notInJobFileOption(flag.Name())) return;
    cmdline::Flag* target = fresh.Flags().Lookup(flag.Name());
    // An option of the real command without a counterpart in the fresh one is skipped silently.
    if (target == nullptr) return;
    std::vector<std::string> texts;
    // A list is replayed one element at a time: two values mean two calls to Set, so an element is
    // never joined with its neighbour and parsed again. Other kinds are replayed once from their
    // text.
    if (flag.Kind() == cmdline::FlagKind::kTextList) {
      texts = flag.GetList();
    } else {
      texts.push_back(flag.ValueText());
    }
    for (const auto& t : texts) {
      if (base::Error err = target->Set(t)) {
        failed = errs::Usagef("--{}: {}", flag.Name(), err->Message());
        return;
      }
    }
  });
  return failed;
}

// Builds one request in a fixed order: command-line options, then the job file, then the request.
// The file is thus applied to a command that already holds the command-line values. Nothing is
// sent from here.
base::Result<batchJob> buildBatchJob(const cmdline::Command& real, appctx::Env& env, const std::string& file) {
  SubmitFlagHolder h = newSubmitFlagHolder(real);
  if (base::Error err = replayCommandLine(real, *h.cmd)) return base::Wrap(err, file);
  // The listing's path is read as it stands: a directory named "@jobs" is
  // not the file syntax of --from-file.
  ASSIGN_OR_RETURN(JobFile job_file, readJobFileAt(file));
  RETURN_IF_ERROR(applyJobFile(*h.cmd, job_file));
  // Must follow both the replay and the job file, since a worker option may come from either;
  // computed earlier, it would miss those set by the file.
  h.flags->worker_flags_changed = anyWorkerFlagChanged(*h.flags);
  base::Result<std::shared_ptr<Request>> req = buildSubmitRequest(env, *h.flags);
  // The path is added to the error because the message would otherwise not say which file of the
  // batch it concerns.
  if (!req.ok()) return base::Wrap(req.error(), file);
  return batchJob{file, *req};
}

// Describes the batch for the user: file and name for each job, plus the full body when asked for.
// The dry run asks for bodies and the confirmation does not.
json::Value batchPlanDetail(const std::vector<batchJob>& jobs, bool with_bodies) {
  json::Value list = json::Value::MakeArray();
  for (const auto& job : jobs) {
    std::vector<std::pair<std::string, json::Value>> entry = {{"file", json::Value(job.file)},
                                                              {"name", json::Value(job.req->DisplayName.value_or(""))}};
    if (with_bodies) {
      // Masking works on a JSON copy made for display. The request itself keeps its real values,
      // which the later create call needs.
      json::Value body = serialize::Verbatim(record::ToJson(*job.req));
      maskSecrets(body, true);
      entry.emplace_back("body", std::move(body));
    }
    list.push_back(sortedObject(std::move(entry)));
  }
  return sortedObject({{"count", json::Value(static_cast<long long>(jobs.size()))}, {"jobs", std::move(list)}});
}

// Gives the tail of a summary line, hence the leading comma: two files left yield ", 2 not
// attempted: jobs/b.yaml, jobs/c.yaml", and none yield an empty string.
std::string notAttempted(const std::vector<batchJob>& rest) {
  if (rest.empty()) return "";
  std::string paths;
  for (size_t i = 0; i < rest.size(); ++i) paths += (i ? ", " : "") + text::EscapeControls(rest[i].file);
  return fmt::format(", {} not attempted: {}", rest.size(), paths);
}

base::Error renderRows(const appctx::Env& env, const std::vector<json::Value>& rows) {
  return env.Printer.RenderColumns(json::Value::MakeArray(rows), "job_id", {"file", "job_id", "action", "request_id"});
}

// The ids of the rows, in order, for the notes that name what was made.
std::vector<std::string> rowIds(const std::vector<json::Value>& rows) {
  // A row without a text job_id still adds an empty entry, so there are as many ids as rows and
  // the count of submitted jobs is not understated.
  std::vector<std::string> ids;
  for (const json::Value& row : rows) {
    const json::Value* id = row.find("job_id");
    ids.push_back(id != nullptr && id->is_string() ? id->text() : "");
  }
  return ids;
}

// The rows of what was submitted, and the summary of where the batch
// stopped, `why` (the failed create's file, or the interrupt before a file
// that was not sent), with the files left; a lost table is the write error,
// naming the jobs and then `cause`.
base::Error stopBatch(appctx::Env& env, const std::vector<json::Value>& rows, const std::vector<batchJob>& jobs,
                      const std::string& why, size_t rest_from, const std::string& cause) {
  // The table's error is held back rather than returned at once, so the summary on the error
  // stream is written even when the table could not be.
  const base::Error shown = renderRows(env, rows);
  *env.Err << fmt::format("[info] {}: {} of {} submitted (ids on stdout){}\n", why, rows.size(), jobs.size(),
                          notAttempted({jobs.begin() + static_cast<std::ptrdiff_t>(rest_from), jobs.end()}));
  env.Err->flush();
  // The separator is added only if there is something to separate: with no note about submitted
  // jobs, the cause stands alone.
  std::string note = madeNote(rowIds(rows), "submitted");
  note += (note.empty() ? "" : "; then ") + cause;
  return output::NoteOnWriteFailure(shown, note);
}

// Creates the jobs one after another, reporting progress on the error stream and collecting rows
// for a single table at the end. Once a create fails, no further one is sent, and the jobs already
// created stay in place.
base::Error submitBatch(appctx::Env& env, tc::Client& c, const std::vector<batchJob>& jobs) {
  std::vector<json::Value> rows;
  const size_t n = jobs.size();
  // An interrupt waits for the answer of a create under way and sends no
  // other: every job made is in the table.
  state::InterruptsDeferred interrupts;
  for (size_t i = 0; i < n; ++i) {
    const batchJob& job = jobs[i];
    // The job at i has not been sent, so it counts among those left. With five jobs and an
    // interrupt seen at i = 2, the summary says 2 of 5 submitted and 3 not attempted.
    if (const int signal = interrupts.Arrived()) {
      const errs::InterruptedError interrupted(signal);
      RETURN_IF_ERROR(stopBatch(env, rows, jobs,
                                fmt::format("{} before {}", interrupted.Message(), text::EscapeControls(job.file)), i,
                                interrupted.Message()));
      // Reached only if the table was written; otherwise the write error, which names the jobs and
      // the interrupt, has been returned instead.
      return std::make_shared<errs::InterruptedError>(interrupted);
    }
    base::Result<std::shared_ptr<tc::CreateJobResponse>> resp = c.CreateJob(job.req);
    if (!resp.ok()) {
      (void)interrupts.Arrived();  // the failure is reported as ever; an interrupt ends nothing more
      // This job was attempted, so the files left start at i + 1. With five jobs and a failure at
      // i = 2, 2 are submitted, 2 are not attempted, and the failed one is named in the summary
      // itself.
      const base::Error failed = base::Wrap(resp.error(), job.file);
      RETURN_IF_ERROR(
          stopBatch(env, rows, jobs, "stopped at " + text::EscapeControls(job.file), i + 1, errs::OneLine(failed)));
      return failed;
    }
    std::vector<std::pair<std::string, json::Value>> row = {{"action", json::Value("submitted")},
                                                            {"file", json::Value(job.file)}};
    std::string job_id;
    // A successful answer without a body still counts as submitted: its row has only action and
    // file, and the progress line shows an empty id. With a body, an id that is unset becomes an
    // explicit null.
    if (*resp && (*resp)->Body) {
      const auto& body = *(*resp)->Body;
      job_id = body.JobId.value_or("");
      row.emplace_back("job_id", body.JobId ? json::Value(*body.JobId) : json::Value());
      row.emplace_back("request_id", body.RequestId ? json::Value(*body.RequestId) : json::Value());
    }
    rows.push_back(sortedObject(std::move(row)));
    *env.Err << fmt::format("[info] submitted {}/{} {} ({})\n", i + 1, n, text::EscapeControls(job_id),
                            text::EscapeControls(job.file));
    env.Err->flush();
  }
  RETURN_IF_ERROR(output::NoteOnWriteFailure(renderRows(env, rows), madeNote(rowIds(rows), "submitted")));
  // The loop looks for an interrupt only before a create, so one that arrives during the last
  // create is picked up here. The whole table is out by then, and the run still ends with the
  // interrupt as its error.
  const int signal = interrupts.Arrived();
  if (signal == 0) return nullptr;
  const errs::InterruptedError interrupted(signal);
  *env.Err << fmt::format("[info] {} once the last create was answered: {} of {} submitted (ids on stdout)\n",
                          interrupted.Message(), n, n);
  env.Err->flush();
  return std::make_shared<errs::InterruptedError>(interrupted);
}

}  // namespace

// Only the text from the last dot counts, in any letter case: "train.YAML" matches, "job.json.bak"
// doesn't, and neither does "json", which has no dot.
bool isBatchFile(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot));
  for (char& c : ext) {
    // Lowers ASCII letters only, so the result doesn't depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::any_of(std::begin(kBatchExtensions), std::end(kBatchExtensions), [&](const char* e) { return ext == e; });
}

// Puts the patterns into one string for messages, at present "*.json, *.yaml, *.yml".
std::string batchExtensionList() {
  std::string out;
  for (const char* e : kBatchExtensions) out += (out.empty() ? "*" : ", *") + std::string(e);
  return out;
}

// Sorts a directory's entries into job files, names with another extension, and names that fit but
// are no regular file. It doesn't descend into subdirectories. Success means at least one job
// file, so callers need no check for an empty batch.
base::Result<BatchListing> batchFiles(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return errs::Usagef("--batch {}: no such directory", dir);
    return errs::Usagef("--batch {}: {}", dir, std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) {
    return errs::Usagef("--batch {} is a file, not a directory. Use '--from-file {}' to submit one job.", dir, dir);
  }
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return errs::Usagef("--batch {}: {}", dir, ec.message());
  // If advancing fails, the iterator becomes the end iterator and the loop stops as if finished.
  // The test of ec after the loop is what keeps a half-read directory from being taken for a
  // complete one.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return errs::Usagef("--batch {}: {}", dir, ec.message());
  // Directory order is unspecified, so sorting fixes the order of submission. The comparison is by
  // character: "job10.yaml" comes before "job2.yaml".
  std::sort(names.begin(), names.end());

  // Trailing slashes are trimmed so that paths have a single separator: "jobs//" gives
  // "jobs/a.yaml". The root directory is left as "/" and gets no second slash.
  std::string prefix = dir;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix != "/") prefix += "/";
  BatchListing out;
  for (const auto& name : names) {
    // Hidden entries are passed over without being listed as ignored, whatever their extension.
    if (name.starts_with(".")) continue;
    const std::string path = prefix + name;
    struct stat entry {};
    // Links are followed; one to a directory is skipped like a directory.
    const bool known = ::stat(path.c_str(), &entry) == 0;
    if (known && S_ISDIR(entry.st_mode)) continue;
    // Only a regular file is read: a FIFO would hold the batch until a
    // writer came, a device might never end.
    if (!isBatchFile(name)) {
      // The extension is tested before the file type, so a FIFO named "pipe" lands here and one
      // named "pipe.json" in not_regular. A dangling link, whose stat fails, is sorted in the same
      // way.
      out.ignored.push_back(name);
    } else if (known && S_ISREG(entry.st_mode)) {
      out.files.push_back(path);
    } else {
      // Only the bare name is kept, as for the ignored ones; job files carry the full path because
      // they are opened later.
      out.not_regular.push_back(name);
    }
  }
  if (out.files.empty()) {
    return errs::Usagef(
        "--batch {} holds no job files (looking for {}). Each file is one job, written the way --from-file takes it.",
        dir, batchExtensionList());
  }
  return out;
}

// Runs a batch from start to end: check the options, list the files, build every request, then
// either print the plan or confirm and submit. Steps that can fail locally come first.
base::Error runBatchSubmit(cmdline::Command& cmd, appctx::Env& env, submitFlags& f) {
  RETURN_IF_ERROR(checkBatchCombinations(f));
  ASSIGN_OR_RETURN(BatchListing listing, batchFiles(f.batch));
  // Names are escaped because a file name may hold control characters that would otherwise reach
  // the terminal.
  auto sayIgnored = [&](const std::vector<std::string>& ignored, const std::string& what) {
    if (ignored.empty()) return;
    std::string names;
    for (size_t i = 0; i < ignored.size(); ++i) names += (i ? ", " : "") + text::EscapeControls(ignored[i]);
    *env.Err << fmt::format("[info] {}: ignoring {} file(s) that are not {}: {}\n", text::EscapeControls(f.batch),
                            ignored.size(), what, names);
    env.Err->flush();
  };
  sayIgnored(listing.ignored, batchExtensionList());
  sayIgnored(listing.not_regular, "regular files");
  std::vector<batchJob> jobs;
  for (const auto& file : listing.files) {
    // The first file that can't be built ends the whole run, so the confirmation below concerns a
    // complete batch.
    ASSIGN_OR_RETURN(batchJob job, buildBatchJob(cmd, env, file));
    jobs.push_back(std::move(job));
  }
  const std::string target = fmt::format("{} job(s) from {}", jobs.size(), f.batch);
  // The dry run returns before the confirmation and before a client exists, so it asks nothing and
  // creates nothing.
  if (f.dry_run) {
    return confirm::PrintDryRun(*env.Out, {"submit", target, "CreateJob", batchPlanDetail(jobs, true)});
  }
  RETURN_IF_ERROR(confirm::Require(*env.Out, "submit", target, "CreateJob", batchPlanDetail(jobs, false), f.yes));
  // Created only after the user has agreed, and used for every job of the batch.
  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env.Config, env.Err));
  return submitBatch(env, *c, jobs);
}

}  // namespace vok::product::trn
