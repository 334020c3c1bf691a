/*
 * Builds the wait, logs and events commands of a TRN job and the pod lookups behind them. Each
 * command builder binds its flags to a shared struct, which the matching run function then reads;
 * that function checks the flags, makes a client, calls the service and prints. The pod lookups
 * all rest on jobPods, which does one detailed job read, and the choice of a pod or of all pods is
 * made from its result. Logs have two reading paths: a listing collects PodLines for every chosen
 * pod before printing, while following asks for one pod again and again with a new start time.
 */
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/cmdargs/cmdargs.h"
#include "internal/errs/errs.h"
#include "internal/openapi/openapi.h"
#include "internal/product/trn/detail.h"
#include "internal/product/trn/log_lines.h"
#include "internal/product/trn/wait.h"
#include "platform/base/narrow.h"
#include "sdk/services/common/answer_text.h"
#include "sdk/services/vok-trn-20201203/client/logs_text.h"
#include "sdk/services/vok-trn-20201203/client/models.h"

namespace vok::product::trn {

namespace {

// An absent list and an empty one both give an empty vector, so callers need no test of their own.
// The strings are copied, so the result does not depend on the response staying alive.
std::vector<std::string> linesOf(const record::List<std::string>& list) {
  std::vector<std::string> out;
  if (!list) return out;
  // A null line is kept as an empty one: the service sent a line there.
  for (const auto& line : *list) out.push_back(line.value_or(""));
  return out;
}

// The typed read that following uses for each poll. An answer without a body counts as no new
// lines, not as an error, so a quiet pod does not end the follow.
base::Result<std::vector<std::string>> fetchLogs(tc::Client& c, const std::string& job_id, const std::string& pod_id,
                                                 const std::shared_ptr<tc::GetPodLogsRequest>& req) {
  ASSIGN_OR_RETURN(std::shared_ptr<tc::GetPodLogsResponse> resp, c.GetPodLogs(job_id, pod_id, req));
  if (!resp || !resp->Body) return std::vector<std::string>{};
  return linesOf(resp->Body->Logs);
}

// One pod's lines for a listing. The answer's text is read once into the
// lines when it is a plain answer; any other goes through the typed
// reading, which gives the same lines or the error GetPodLogs gives.
base::Result<PodLines> listedLogs(tc::Client& c, const std::string& job_id, const std::string& pod_id,
                                  const std::shared_ptr<tc::GetPodLogsRequest>& req) {
  ASSIGN_OR_RETURN(morvane::client::CallResult answer, tc::GetPodLogsText(c, job_id, pod_id, req));
  PodLines out{pod_id, {}, {}};
  const json::Value* body = answer.map.find("body");
  // readPlainLogs writes straight into out, and its true result means out is complete. A body that
  // is absent or not text skips it and falls to the typed reading below.
  if (body && body->is_string() && readPlainLogs(body->text(), out)) return out;
  // Whatever the plain reading left in out is dropped here, so no line can be in the result twice.
  out = PodLines{pod_id, {}, {}};
  auto resp = std::make_shared<tc::GetPodLogsResponse>();
  // This call takes over answer, and body points into the map of answer, so neither may be used
  // from here on.
  RETURN_IF_ERROR(
      services::common::TakeAnswerText(c, std::move(answer), resp.get(), tc::GetPodLogsResponse::kDescriptor));
  if (resp->Body) {
    for (const std::string& line : linesOf(resp->Body->Logs)) out.Add(line);
  }
  return out;
}

// The key is "log" or "event", depending on the command. The line is taken by value so that a
// caller done with its string can move it in.
json::Value podRow(const std::string& pod, const char* key, std::string line) {
  return sortedObject({{"pod", json::Value(pod)}, {key, json::Value(std::move(line))}});
}

// ---- wait

struct WaitFlags {
  // The same three defaults are given again where newWaitCmd registers the flags, so keep both
  // places in step.
  std::string target = "Succeeded";
  int64_t timeout = 3600;
  int64_t interval = 10;
};

// The target and both numbers are checked before a client is made, so a bad flag is reported
// without a request to the service.
base::Error runWait(cmdline::Command& cmd, const std::string& id, const WaitFlags& flags) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  RETURN_IF_ERROR(validateWaitTarget(flags.target).error());
  if (flags.timeout < 1) return errs::Usage("--timeout must be >= 1");
  RETURN_IF_ERROR(cmdargs::CheckSecondsAhead("--timeout", flags.timeout, sys::Now()));
  if (flags.interval < 1) return errs::Usage("--interval must be >= 1");
  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env->Config, env->Err));
  // waitForJob knows nothing of the client: it gets a callback, and each call of it does one
  // GetJob through pollJobStatus. The callback holds references to locals here, so it must not be
  // kept beyond this call.
  ASSIGN_OR_RETURN(std::string status,
                   waitForJob([&] { return pollJobStatus(*c, id); }, id, flags.target, flags.timeout, flags.interval));
  return env->Printer.Render(sortedObject({{"job_id", json::Value(id)}, {"status", json::Value(status)}}), "job_id");
}

// The pod choice of both reads: the pod named (and which run of it), or
// every pod of the job.
struct PodChoiceFlags {
  // Empty strings mean the flag was not given; the run functions test for that instead of keeping
  // a separate marker.
  std::string pod;
  std::string pod_uid;
  bool all_pods = false;
};

// Flag names are shared by logs and events, while the help texts differ. The flag set keeps
// pointers into flags, so that struct has to live as long as the command.
void addPodChoiceFlags(cmdline::FlagSet& f, PodChoiceFlags& flags, const char* pod_help, const char* uid_help,
                       const char* all_help) {
  f.StringVar(&flags.pod, "pod", "", pod_help);
  f.StringVar(&flags.pod_uid, "pod-uid", "", uid_help);
  f.BoolVar(&flags.all_pods, "all-pods", false, all_help);
}

// Refuses --all-pods together with a flag that narrows to one pod. --pod is tested first, so with
// all three flags given the message is about --pod and not --pod-uid.
base::Error checkAllPods(const PodChoiceFlags& flags) {
  if (!flags.all_pods) return nullptr;
  if (!flags.pod.empty()) {
    return errs::Usage(
        "--all-pods and --pod are mutually exclusive: --all-pods reads every pod, --pod reads the one you name");
  }
  if (!flags.pod_uid.empty()) {
    return errs::Usage(
        "--all-pods and --pod-uid are mutually exclusive: a pod UID identifies one pod, so it cannot qualify a "
        "read of all of them");
  }
  return nullptr;
}

// ---- logs

struct LogsFlags : PodChoiceFlags {
  // The limit goes into the request of each pod, not the whole listing: with --all-pods on three
  // pods, 2000 allows up to 6000 lines.
  int64_t tail = 2000;
  std::string since;
  bool follow = false;
};

// Settles the flags, then the list of pods, then either follows one pod or reads them all and
// prints. The checks that need no service come first, as choosing a pod already costs a request.
base::Error runLogs(cmdline::Command& cmd, const std::string& id, const LogsFlags& flags) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  if (flags.tail < 1) return errs::Usage("--tail must be >= 1");
  // MaxLines is 32-bit: a count past it is refused rather than sent as another.
  RETURN_IF_ERROR(cmdargs::CheckInt32("--tail", flags.tail));
  RETURN_IF_ERROR(checkAllPods(flags));
  RETURN_IF_ERROR(cmdargs::CheckIDFlag(cmd, "pod", "pod"));
  if (flags.all_pods && flags.follow) {
    return errs::Usage(
        "--all-pods and --follow are mutually exclusive: following several pods interleaves their lines "
        "on one stream with no way to tell them apart; follow one pod with --pod, or drop --follow");
  }
  // The resolved value is what goes out as StartTime. When it is empty the field stays unset and
  // the service applies its own window.
  ASSIGN_OR_RETURN(std::string since, resolveSince(flags.since));
  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env->Config, env->Err));

  std::vector<std::string> pods;
  if (flags.all_pods) {
    ASSIGN_OR_RETURN(pods, allPodIDs(*c, id));
  } else if (!flags.pod.empty()) {
    pods.push_back(flags.pod);
  } else {
    // Only the id of the picked pod is used. A --pod-uid given without --pod is still sent, along
    // with the pod picked here.
    ASSIGN_OR_RETURN(PodInfo chosen, autoPickPodInfo(*env, *c, id, "reading logs from", podChoiceError));
    pods.push_back(chosen.id);
  }
  // Makes a new request on each call, because following passes a different start time as it goes.
  // The narrowing of tail loses nothing, since CheckInt32 has already refused larger values.
  auto request = [&](const std::string& start) {
    auto req = std::make_shared<tc::GetPodLogsRequest>();
    req->MaxLines = base::NarrowInt32(flags.tail);
    if (!flags.pod_uid.empty()) req->PodUid = flags.pod_uid;
    if (!start.empty()) req->StartTime = start;
    return req;
  };

  if (flags.follow) {
    // pods holds exactly one entry here: --all-pods with --follow was refused above, and the other
    // two branches push one id each.
    FollowOptions options{id, pods[0], since, flags.tail, env->OutIsTerminal};
    // One object serves both as the pause between polls and as the test for an interrupt. std::ref
    // keeps it from being copied, as an interrupt noted in a copy would not be seen by the second
    // callback.
    SignalPause pause;
    return followLogs([&](const std::string& start) { return fetchLogs(*c, id, pods[0], request(start)); }, options,
                      *env->Out, *env->Err, std::ref(pause), [&] { return pause.Interrupted(); });
  }
  // Every pod is read before anything is printed, so an error on a later pod returns with no
  // partial listing on the output.
  std::vector<PodLines> read;
  for (const auto& pod : pods) {
    ASSIGN_OR_RETURN(PodLines lines, listedLogs(*c, id, pod, request(since)));
    read.push_back(std::move(lines));
  }
  // The table, the form a large read is printed in, is written from the
  // lines as they lie; the other forms print the rows.
  if (env->Printer.Format == "table") return writeLogTable(env->Printer.Out, read);
  std::vector<json::Value> rows;
  for (PodLines& lines : read) {
    for (size_t i = 0; i < lines.size(); ++i) rows.push_back(podRow(lines.pod, "log", std::string(lines.Line(i))));
    // Each pod's lines are let go once copied into rows, so the whole listing is not held twice
    // until the end.
    lines = PodLines{};
  }
  return env->Printer.RenderColumns(json::Value::MakeArray(std::move(rows)), "log", {"pod", "log"});
}

// ---- events

struct EventsFlags : PodChoiceFlags {
  // Both defaults are repeated in newEventsCmd. Unlike logs, whose since is empty, events ask for
  // an explicit window.
  int64_t max = 2000;
  std::string since = "7d";
};

// Has two sources: the job's own events when no pod is chosen, otherwise the events of each chosen
// pod in turn. Unlike runLogs it does not pick a main pod by itself.
base::Error runEvents(cmdline::Command& cmd, const std::string& id, const EventsFlags& flags) {
  ASSIGN_OR_RETURN(std::shared_ptr<appctx::Env> env, appctx::EnvOf(cmd));
  if (flags.max < 1) return errs::Usage("--max must be >= 1");
  // MaxEventsNum is 32-bit, as MaxLines is.
  RETURN_IF_ERROR(cmdargs::CheckInt32("--max", flags.max));
  RETURN_IF_ERROR(checkAllPods(flags));
  RETURN_IF_ERROR(cmdargs::CheckIDFlag(cmd, "pod", "pod"));
  // checkAllPods has already refused --pod-uid with --all-pods, so what is caught here is a UID
  // with no pod choice at all.
  if (!flags.pod_uid.empty() && flags.pod.empty()) {
    return errs::Usage(
        "--pod-uid names one pod's incarnation, so it needs --pod: the job's own events are not per-pod");
  }
  ASSIGN_OR_RETURN(std::string since, resolveSince(flags.since));
  ASSIGN_OR_RETURN(std::shared_ptr<tc::Client> c, openapi::NewClient<tc::Client>(*env->Config, env->Err));

  std::vector<json::Value> rows;
  if (!flags.all_pods && flags.pod.empty()) {
    auto req = std::make_shared<tc::GetJobEventsRequest>();
    req->MaxEventsNum = base::NarrowInt32(flags.max);
    if (!since.empty()) req->StartTime = since;
    ASSIGN_OR_RETURN(std::shared_ptr<tc::GetJobEventsResponse> resp, c->GetJobEvents(id, req));
    // linesOf returns its own vector, which lives through the loop, so moving the strings out
    // leaves the response untouched.
    for (auto& line : linesOf(resp && resp->Body ? resp->Body->Events : record::List<std::string>())) {
      // The pod key is kept, with an empty value, so job rows have the same keys as pod rows; the
      // column list below leaves it out.
      rows.push_back(podRow("", "event", std::move(line)));
    }
    return env->Printer.RenderColumns(json::Value::MakeArray(std::move(rows)), "event", {"event"});
  }
  std::vector<std::string> pods;
  if (flags.all_pods) {
    ASSIGN_OR_RETURN(pods, allPodIDs(*c, id));
  } else {
    pods.push_back(flags.pod);
  }
  // One request per pod, each with the full --max. The first pod that fails ends the command
  // before any row is printed.
  for (const auto& pod : pods) {
    auto req = std::make_shared<tc::GetPodEventsRequest>();
    req->MaxEventsNum = base::NarrowInt32(flags.max);
    if (!flags.pod_uid.empty()) req->PodUid = flags.pod_uid;
    if (!since.empty()) req->StartTime = since;
    ASSIGN_OR_RETURN(std::shared_ptr<tc::GetPodEventsResponse> resp, c->GetPodEvents(id, pod, req));
    for (auto& line : linesOf(resp && resp->Body ? resp->Body->Events : record::List<std::string>())) {
      rows.push_back(podRow(pod, "event", std::move(line)));
    }
  }
  return env->Printer.RenderColumns(json::Value::MakeArray(std::move(rows)), "event", {"pod", "event"});
}

}  // namespace

// The three parts of the result are the status, whether the job was not found, and the error. A
// reply without a body or status gives an empty status and no error, so the waiting code must
// accept a blank status.
PollResult pollJobStatus(tc::Client& c, const std::string& job_id) {
  base::Result<std::shared_ptr<tc::GetJobResponse>> resp = c.GetJob(job_id, std::make_shared<tc::GetJobRequest>());
  if (!resp.ok()) return PollResult{"", errs::IsNotFound(resp.error()), resp.error()};
  const auto& body = (*resp) ? (*resp)->Body : nullptr;
  return PollResult{body && body->Status ? *body->Status : "", false, nullptr};
}

base::Result<std::vector<PodInfo>> jobPods(tc::Client& c, const std::string& job_id) {
  auto req = std::make_shared<tc::GetJobRequest>();
  // The pods are read from the reply to a detailed request; pollJobStatus needs only the status
  // and leaves this unset.
  req->NeedDetail = true;
  ASSIGN_OR_RETURN(std::shared_ptr<tc::GetJobResponse> resp, c.GetJob(job_id, req));
  std::vector<PodInfo> pods;
  if (resp && resp->Body && resp->Body->Pods) {
    for (const auto& p : *resp->Body->Pods) {
      // A null entry becomes a blank pod instead of being dropped, so the count and positions
      // still match the service's list.
      if (!p) {
        pods.push_back({});
        continue;
      }
      pods.push_back({p->PodId.value_or(""), p->Type.value_or(""), p->Status.value_or(""), p->PodUid.value_or("")});
    }
  }
  // An empty list is turned into an error, so on success callers may rely on at least one pod.
  if (pods.empty()) return noPodsError(job_id);
  return pods;
}

// Keeps the order of jobPods. A pod that came without an id gives an empty string here.
base::Result<std::vector<std::string>> allPodIDs(tc::Client& c, const std::string& job_id) {
  ASSIGN_OR_RETURN(std::vector<PodInfo> pods, jobPods(c, job_id));
  std::vector<std::string> ids;
  for (const auto& p : pods) ids.push_back(p.id);
  return ids;
}

// When pickPod finds no candidate, the caller's choice_error builds the error from the full pod
// list, so each command can word its own advice. The announcement goes to the error stream and is
// flushed before returning, so it is out before the caller starts printing.
base::Result<PodInfo> autoPickPodInfo(const appctx::Env& env, tc::Client& c, const std::string& job_id,
                                      std::string_view verb, const PodChoiceError& choice_error) {
  ASSIGN_OR_RETURN(std::vector<PodInfo> pods, jobPods(c, job_id));
  std::optional<size_t> chosen = pickPod(pods);
  if (!chosen) return choice_error(job_id, pods);
  *env.Err << podAnnouncement(verb, pods, *chosen);
  env.Err->flush();
  return pods[*chosen];
}

// flags is shared with the command, so the struct the parser fills is the one runWait later reads.
std::unique_ptr<cmdline::Command> newWaitCmd() {
  auto flags = std::make_shared<WaitFlags>();
  auto cmd = cmdargs::OneArgCommand("wait <job-id>", "Wait until a TRN job reaches a target status.", flags, runWait);
  cmd->Long =
      "Wait until a TRN job reaches a target status.\n\nReaching a different terminal status (Succeeded, "
      "Failed or Stopped) ends the wait at once instead of spending the time-out.";
  cmdline::FlagSet& f = cmd->Flags();
  f.StringVar(&flags->target, "for", "Succeeded", "Target status: " + waitTargetList() + ".");
  f.Int64Var(&flags->timeout, "timeout", 3600, "Max seconds to wait.");
  f.Int64Var(&flags->interval, "interval", 10, "Polling interval in seconds.");
  return cmd;
}

std::unique_ptr<cmdline::Command> newLogsCmd() {
  auto flags = std::make_shared<LogsFlags>();
  auto cmd = cmdargs::OneArgCommand("logs <job-id>", "Read a TRN job pod's logs.", flags, runLogs);
  cmd->Long =
      "Read a TRN job pod's logs.\n\nThe service serves logs per pod. Without --pod the job's main pod is "
      "chosen and the choice is reported on standard error, so standard output holds only log text; when no "
      "role looks like a main one, the pods are listed instead of guessed. --all-pods reads every pod and "
      "tags each line with its pod.";
  cmdline::FlagSet& f = cmd->Flags();
  addPodChoiceFlags(f, *flags, "Pod to read (default: the job's main pod).",
                    "The pod's UID, which tells apart the runs of a pod that restarted.",
                    "Read every pod of the job, each line tagged with its pod; --tail applies per pod.");
  // This 2000 and the initial value in LogsFlags must agree.
  f.Int64Var(&flags->tail, "tail", 2000,
             "Show only the last N lines (API MaxLines, which counts back from the newest).");
  f.StringVar(&flags->since, "since", "",
              "Only lines within this window (e.g. 1h, 2d); empty uses the service's default, 7 days back.");
  f.BoolVar(&flags->follow, "follow", false, "Follow the log stream (poll until interrupted).");
  return cmd;
}

std::unique_ptr<cmdline::Command> newEventsCmd() {
  auto flags = std::make_shared<EventsFlags>();
  auto cmd = cmdargs::OneArgCommand("events <job-id>", "Read a TRN job's system events.", flags, runEvents);
  cmd->Long =
      "Read a TRN job's system events.\n\nEvents are what the service records about a job and its pods: "
      "scheduling, restarts, why a pod is pending. They exist also for pods that never started and so never "
      "logged. Without --pod the job's own events are read; --pod reads one pod's events; --all-pods reads "
      "every pod's, each row tagged with its pod.";
  cmd->Example =
      "  vok trn job events trn1abc2def3ghi\n"
      "  vok trn job events trn1abc2def3ghi --pod trn1abc2def3ghi-master-0\n"
      "  vok trn job events trn1abc2def3ghi --all-pods --max 50\n"
      "  vok trn job events trn1abc2def3ghi --since 30d";
  cmdline::FlagSet& f = cmd->Flags();
  addPodChoiceFlags(f, *flags, "Read this pod's events instead of the job's.", "The pod's UID; needs --pod.",
                    "Read every pod's events, each row tagged with its pod; --max applies per pod.");
  f.Int64Var(&flags->max, "max", 2000, "Return at most N events (API MaxEventsNum).");
  f.StringVar(&flags->since, "since", "7d",
              "Only events within this window; 7d is the service's own default window, so widen it for a "
              "job that started earlier.");
  return cmd;
}

}  // namespace vok::product::trn
