"""The training-job service's routes on the fake cloud, over a small stateful
job store:

  POST   /api/v1/jobs                               CreateJob
  GET    /api/v1/jobs                               ListJobs
  GET    /api/v1/jobs/{job}                         GetJob (NeedDetail)
  DELETE /api/v1/jobs/{job}                         DeleteJob
  POST   /api/v1/jobs/{job}/stop                    StopJob
  GET    /api/v1/jobs/{job}/events                  GetJobEvents
  GET    /api/v1/jobs/{job}/pods/{pod}/events       GetPodEvents
  GET    /api/v1/jobs/{job}/pods/{pod}/logs         GetPodLogs
  GET    /api/v1/jobs/{job}/pods/{pod}/webterminal  GetWebTerminal

Each route also checks the x-zmx-action and x-zmx-version it came with (a
swapped operation still signs correctly, so only this catches it): a mismatch
answers 400 InvalidAction. The raw path is split at "/" first and each segment
unquoted after, so "a%2Fb" is one id; an empty id ("/api/v1/jobs/",
".../jobs//pods/...") answers a JSON service error, never the list.

The model. A job's status moves one step along its sequence per GetJob of that
job (answered, then moved; never by wall time, list, logs or events): by
default Queuing, Running, Succeeded; the last status stays. StopJob turns a
live job into Stopping, then Stopped on the next GetJob; a finished job
answers 200 unchanged. A deleted or unknown job answers 404 JobNotFound and is
gone from the list. Pods exist once the job has run: from its JobSpecs, PodId
"<job>-<type>-<i>" for i below PodCount, a fresh PodUid each time the job
enters Running. Each GetPodLogs of a running job adds a log line (each GetPodEvents
and GetJobEvents an event), stamped with the fake's clock; StartTime keeps
entries strictly newer in whole seconds, then MaxLines / MaxEventsNum the last
N, oldest first. Created and seeded jobs are stamped by the same clock (seeded
ones hours before the store was made), so a seven-day window lists them.

Detail answers are views, not the create body echoed back: keys the detail
does not carry are dropped, UserVpc.ExtendedCIDRs becomes ExtendedCidrs, and
without NeedDetail=true the answer has no Pods, JobSpecs or StatusHistory.
List rows have the list-row shape (no Description, RequestId, CustomEnvs;
NodeCount the number 4; pods with PodIp). Filters are exact (WorkspaceId,
Status, JobType, DisplayName), StartTime against GmtCreateTime, Tags (a JSON
object text) against Settings.Tags; TotalCount is counted before paging; a page
number or size that is no integer, or Tags that are no JSON object, answer 400
InvalidParameter.

Settings of the cloud, key "trn": a set name, or an object
  {"set": NAME, "statuses": {JOB: [STATUS, ...]}, "next_statuses": [..],
   "next_ids": [JOB, ...],
   "terminal": "ws" | "http" | "empty" | URL, "terminal_delay_ms": MS,
   "create_delay_ms": MS,
   "log_failures": {JOB: N}, "null_line": {JOB: true},
   "error": NAME of cloud.py's error table}
"statuses" rescripts a stored job's sequence from its current step,
"next_statuses" the sequence of jobs created after, "next_ids" the ids they
get, in turn (then "dlc-new-N" again); a "terminal" holding
"://" is the WebTerminalUrl answered as it is (a fake terminal's address);
"terminal_delay_ms" holds every GetWebTerminal answer back that long before
its status line (a stalled service), and "create_delay_ms" every CreateJob
answer, once the job is made (a slow create);
"log_failures" makes the next N GetPodLogs of the job answer 500; "null_line" puts a JSON null between
its log lines; "error" answers every route with that error. /reset restores the
seeded store and all of these.

Sets (SETS):
  default    the seeded jobs below, stateful
  empty      no jobs at all
  forbidden  every route answers 403 Forbidden
  bare       every route answers 200 with no body
  lenient    answers with numbers as texts (TotalCount "12", Duration "90",
             Priority "1"), a null job element, RoleSystemEnvs
             {"Worker":{"N":1.0}} as literal text
  huge       the list's TotalCount is 2^60
  misfit     an object where a text belongs, after a row that fits (list) and
             in the detail: a conversion error
"""

import json
import threading
import time
import urllib.parse
import uuid

import base
import paging

SETS = ("default", "empty", "forbidden", "bare", "lenient", "huge", "misfit")
VERSION = "2020-12-03"
DEFAULT_STATUSES = ("Queuing", "Running", "Succeeded")
FINISHED = ("Succeeded", "Failed", "Stopped")
HOUR = 3600

# Create-body keys the detail view does not carry.
_NOT_IN_DETAIL = ("DebuggerConfigContent", "JobMaxRunningTimeMinutes", "Options", "SuccessPolicy",
                  "TemplateId", "TemplateVersion")
_DATA_SOURCE_KEYS = ("DataSourceId", "MountPath", "Uri")
_NOT_IN_ROW = ("Description", "RequestId", "CustomEnvs", "DebuggerConfigContent", "Options",
               "SuccessPolicy", "TemplateVersion")


def stamp(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(t)))


def parse_stamp(text):
    """Whole seconds of a UTC time such as 2024-01-02T15:04:05Z (fraction allowed)."""
    import calendar
    head = text.strip().rstrip("Z").split(".")[0]
    return calendar.timegm(time.strptime(head, "%Y-%m-%dT%H:%M:%S"))


class _Bad(Exception):
    def __init__(self, status, code, message):
        super().__init__(message)
        self.status, self.code, self.message = status, code, message


def _error(status, code, message, request_id="req-trn-error"):
    return paging.error(status, code, message, request_id)


def _not_found(job_id):
    return _Bad(404, "JobNotFound", "The job %s does not exist." % job_id)


def _int(query, key, default):
    return paging.integer(query, key, default, lambda message: _Bad(400, "InvalidParameter", message))


def _spec(type_, count, image="registry.example/train:1.0"):
    return {"Type": type_, "PodCount": count, "Image": image, "EcsSpec": "ecs.gn6v-c8g1.2xlarge"}


def _seeds():
    """(id, age in hours, statuses, step, create body)."""
    ws = "ws-1001"

    def body(name, specs, **extra):
        b = {"DisplayName": name, "JobType": "PyTorchJob", "WorkspaceId": ws,
             "UserCommand": "python train.py", "JobSpecs": specs}
        b.update(extra)
        return b

    return [
        ("dlc-running", 1, ["Running", "Running", "Running", "Succeeded"], 0,
         body("running", [_spec("Worker", 2)])),
        ("dlc-queued", 2, list(DEFAULT_STATUSES), 0, body("queued", [_spec("Worker", 1)])),
        ("dlc-succeeded", 3, ["Succeeded"], 0, body("done", [_spec("Worker", 1)])),
        ("dlc-failed", 4, ["Queuing", "Running", "Failed"], 0, body("failed", [_spec("Worker", 1)])),
        ("dlc-master-worker", 5, ["Running"], 0,
         body("master-worker", [_spec("Master", 1), _spec("Worker", 2)])),
        ("dlc-many-workers", 6, ["Running"], 0, body("many", [_spec("Worker", 11)])),
        ("dlc-ps-evaluator", 7, ["Running"], 0,
         body("ps", [_spec("PS", 1), _spec("Evaluator", 1)], JobType="TFJob")),
        ("dlc-other-ws", 8, ["Running"], 0,
         body("elsewhere", [_spec("Worker", 1)], WorkspaceId="ws-1002")),
        ("dlc-secrets", 9, ["Succeeded"], 0,
         body("secrets", [_spec("Worker", 1)], Description="keeps its secrets",
              UserVpc={"VpcId": "vpc-1", "ExtendedCIDRs": ["10.0.0.0/16"]},
              DataSources=[{"DataSourceId": "d-1", "MountPath": "/mnt/d", "Uri": "oss://b/",
                            "Options": "ro", "IsSharedMountPath": True}],
              Settings={"Tags": {"team": "ml"}, "Caller": "cli"},
              CredentialConfig={"EnableCredentialInject": True, "CredentialConfigItems": [
                  {"Type": "Role", "Key": "k", "Roles": [
                      {"AssumeRoleFor": "Worker", "RoleArn": "arn:role",
                       "Policy": "p"}]}]},
              JobMaxRunningTimeMinutes=60, Options="x", SuccessPolicy="AllWorkers",
              TemplateId="t-1", TemplateVersion=2, DebuggerConfigContent="{}")),
        ("job/odd id", 10, ["Succeeded"], 0, body("odd", [_spec("Worker", 1)])),
        ("dlc-old", 30 * 24, ["Succeeded"], 0, body("old", [_spec("Worker", 1)])),
    ]


class Job:
    def __init__(self, job_id, created, statuses, body):
        self.id = job_id
        self.created = created
        self.statuses = list(statuses)
        self.step = 0
        self.body = body
        self.runs = 0          # times it entered Running
        self.pod_uids = {}     # pod id -> uid of the current run
        self.logs = {}         # pod id -> [(t, text | None)]
        self.events = []       # [(t, text)]
        self.pod_events = {}   # pod id -> [(t, text)]
        self.history = []      # [(status, t)]
        self.log_failures = 0
        self.null_line = False
        self._enter(created)
        if self.status != "Queuing" and not self.runs:
            # Seeded past its queue: it has run.
            self.runs = 1
            self.pod_uids = {p: str(uuid.uuid4()) for p in self.pod_ids()}

    @property
    def status(self):
        return self.statuses[min(self.step, len(self.statuses) - 1)]

    def _enter(self, now):
        s = self.status
        if not self.history or self.history[-1][0] != s:
            self.history.append((s, now))
            if s == "Running":
                self.runs += 1
                self.pod_uids = {p: str(uuid.uuid4()) for p in self.pod_ids()}

    def advance(self, now):
        if self.step < len(self.statuses) - 1:
            self.step += 1
            self._enter(now)

    def stop(self, now):
        if self.status in FINISHED:
            return
        self.statuses = self.statuses[:self.step] + ["Stopping", "Stopped"]
        self.step = len(self.statuses) - 2
        self._enter(now)

    def rescript(self, statuses, now):
        self.statuses = self.statuses[:self.step] + list(statuses)
        self.step = min(self.step, len(self.statuses) - 1)
        self._enter(now)

    def pod_ids(self):
        return [p for p, _ in self.pod_types()]

    def pod_types(self):
        """[(pod id, role type)] in JobSpecs order."""
        out = []
        for spec in self.body.get("JobSpecs") or []:
            if not isinstance(spec, dict):
                continue
            type_ = str(spec.get("Type") or "Worker")
            try:
                count = int(spec.get("PodCount", 1))
            except (TypeError, ValueError):
                count = 1
            out += [("%s-%s-%d" % (self.id, type_.lower(), i), type_) for i in range(count)]
        return out

    def has_pods(self):
        return self.runs > 0

    def pods(self, row):
        if not self.has_pods():
            return []
        status = "Running" if self.status in ("Running", "Stopping") else self.status
        started = next((t for s, t in self.history if s == "Running"), self.created)
        out = []
        for n, (pod, type_) in enumerate(self.pod_types()):
            p = {"PodId": pod, "PodUid": self.pod_uids.get(pod, ""), "Type": type_,
                 "Status": status, "Ip": "10.0.0.%d" % (n + 2),
                 "NodeName": "node-%d" % n, "GmtCreateTime": stamp(self.created),
                 "GmtStartTime": stamp(started)}
            if row:
                p["PodIp"] = p["Ip"]
            else:
                p["Duration"] = 1.5
            out.append(p)
        return out


class Trn:
    """The store and its routes; one per cloud server. One lock guards every
    read and change of the store."""

    def __init__(self, clock=time.time, errors=None):
        self.lock = threading.Lock()
        self.clock = clock
        self.errors = errors or (lambda: {})
        self.port = None
        self._restore()

    def _restore(self):
        self.set_name = "default"
        self.terminal = "ws"
        self.terminal_delay_ms = 0
        self.create_delay_ms = 0
        self.error = None
        self.next_statuses = list(DEFAULT_STATUSES)
        self.next_ids = []
        self.created = 0
        now = self.clock()
        self.jobs = {}
        for job_id, age, statuses, step, body in _seeds():
            j = Job(job_id, now - age * HOUR, statuses, body)
            while j.step < step:
                j.advance(now)
            self.jobs[job_id] = j

    # --- control
    def reset(self):
        with self.lock:
            self._restore()

    def configure(self, v):
        if isinstance(v, str):
            v = {"set": v}
        if not isinstance(v, dict):
            raise ValueError('"trn" is a set name or an object')
        known = {"set", "statuses", "next_statuses", "next_ids", "terminal", "terminal_delay_ms",
                 "create_delay_ms", "log_failures", "null_line", "error"}
        unknown = set(v) - known
        if unknown:
            raise ValueError("unknown trn settings: %s" % ", ".join(sorted(unknown)))
        with self.lock:
            if "set" in v:
                if v["set"] not in SETS:
                    raise ValueError("unknown trn fixture set %r; known: %s"
                                     % (v["set"], ", ".join(SETS)))
                self.set_name = v["set"]
                if v["set"] == "empty":
                    self.jobs = {}
            if "terminal" in v:
                if v["terminal"] not in ("ws", "http", "empty") and "://" not in v["terminal"]:
                    raise ValueError("terminal is ws, http, empty or a URL")
                self.terminal = v["terminal"]
            if "terminal_delay_ms" in v:
                self.terminal_delay_ms = int(v["terminal_delay_ms"])
            if "create_delay_ms" in v:
                self.create_delay_ms = int(v["create_delay_ms"])
            if "error" in v:
                if v["error"] is not None and v["error"] not in self.errors():
                    raise ValueError("unknown error %r" % v["error"])
                self.error = v["error"]
            if "next_statuses" in v:
                self.next_statuses = list(v["next_statuses"])
            if "next_ids" in v:
                self.next_ids = [str(x) for x in v["next_ids"]]
            now = self.clock()
            for job_id, seq in (v.get("statuses") or {}).items():
                self._scripted(job_id).rescript(seq, now)
            for job_id, n in (v.get("log_failures") or {}).items():
                self._scripted(job_id).log_failures = int(n)
            for job_id, on in (v.get("null_line") or {}).items():
                self._scripted(job_id).null_line = bool(on)

    def _scripted(self, job_id):
        if job_id not in self.jobs:
            raise ValueError("no job %r to script" % job_id)
        return self.jobs[job_id]

    # --- dispatch
    def handle(self, req):
        raw = req.path[len("/api/v1/jobs"):]
        if raw and not raw.startswith("/"):
            return None  # another path that only shares the prefix
        segs = [urllib.parse.unquote(s) for s in raw.split("/")[1:]] if raw else []
        query = dict(urllib.parse.parse_qsl(req.query or "", keep_blank_values=True))
        try:
            action = self._action(req.method, segs)
            self._check_headers(req, action)
            with self.lock:
                if self.error is not None:
                    return self.errors()[self.error]
                if self.set_name == "forbidden":
                    return _error(403, "Forbidden", "User not authorized to operate on the job.",
                                  "req-trn-forbidden")
                if self.set_name == "bare":
                    return base.Answer(200, headers=[("Content-Type", "application/json")])
                return getattr(self, "_" + action)(segs, query, req)
        except _Bad as e:
            return _error(e.status, e.code, e.message)

    @staticmethod
    def _action(method, segs):
        n = len(segs)
        shapes = {
            0: {"GET": "ListJobs", "POST": "CreateJob"},
            1: {"GET": "GetJob", "DELETE": "DeleteJob"},
        }
        if n in shapes:
            action = shapes[n].get(method)
        elif n == 2 and segs[1] == "stop":
            action = "StopJob" if method == "POST" else None
        elif n == 2 and segs[1] == "events":
            action = "GetJobEvents" if method == "GET" else None
        elif n == 4 and segs[1] == "pods" and segs[3] in ("events", "logs", "webterminal"):
            action = {"events": "GetPodEvents", "logs": "GetPodLogs",
                      "webterminal": "GetWebTerminal"}[segs[3]] if method == "GET" else None
        else:
            raise _Bad(404, "InvalidPath", "no operation at this path")
        if action is None:
            raise _Bad(405, "InvalidMethod", "%s is not an operation at this path" % method)
        ids = segs[:1] + (segs[2:3] if n == 4 else [])
        if any(i == "" for i in ids):
            raise _Bad(400, "InvalidParameter", "an id in the path is empty")
        return action

    @staticmethod
    def _check_headers(req, action):
        got_action, got_version = req.header("x-zmx-action"), req.header("x-zmx-version")
        if got_action != action or got_version != VERSION:
            raise _Bad(400, "InvalidAction", "%s %s is %s of version %s, not %r of version %r"
                       % (req.method, req.path, action, VERSION, got_action, got_version))

    def _job(self, job_id):
        j = self.jobs.get(job_id)
        if j is None:
            raise _not_found(job_id)
        return j

    # --- operations (under the lock)
    def _CreateJob(self, segs, query, req):
        try:
            body = json.loads(req.body.decode("utf-8") or "{}")
        except ValueError:
            raise _Bad(400, "InvalidParameter", "the body is no JSON")
        if not isinstance(body, dict):
            raise _Bad(400, "InvalidParameter", "the body is no JSON object")
        self.created += 1
        job_id = self.next_ids.pop(0) if self.next_ids else "dlc-new-%d" % self.created
        self.jobs[job_id] = Job(job_id, self.clock(), self.next_statuses, body)
        ans = base.Answer.json({"JobId": job_id, "RequestId": "req-create-%d" % self.created})
        ans.delay_ms = self.create_delay_ms
        return ans

    def _DeleteJob(self, segs, query, req):
        self._job(segs[0])
        del self.jobs[segs[0]]
        return base.Answer.json({"JobId": segs[0], "RequestId": "req-delete"})

    def _StopJob(self, segs, query, req):
        self._job(segs[0]).stop(self.clock())
        return base.Answer.json({"JobId": segs[0], "RequestId": "req-stop"})

    def _GetJob(self, segs, query, req):
        j = self._job(segs[0])
        view = self._detail(j, query.get("NeedDetail") == "true")
        j.advance(self.clock())
        if self.set_name == "misfit":
            view["DisplayName"] = {"Text": "no"}
        if self.set_name == "lenient":
            view["Duration"], view["Priority"] = "90", "1"
            text = json.dumps(view)[:-1] + ', "RoleSystemEnvs": {"Worker": {"N": 1.0}}}'
            return base.Answer(200, body=text, headers=[("Content-Type", "application/json")])
        return base.Answer.json(view)

    def _view(self, j, drop, source_keys):
        """The create body as a view shows it: keys in `drop` left out, data
        sources cut to `source_keys`, the network's ranges renamed."""
        v = {k: val for k, val in j.body.items() if k not in drop}
        if isinstance(v.get("DataSources"), list):
            v["DataSources"] = [{k: d[k] for k in source_keys if k in d}
                                if isinstance(d, dict) else d for d in v["DataSources"]]
        vpc = v.get("UserVpc")
        if isinstance(vpc, dict) and "ExtendedCIDRs" in vpc:
            vpc = dict(vpc)
            vpc["ExtendedCidrs"] = vpc.pop("ExtendedCIDRs")
            v["UserVpc"] = vpc
        v.update(self._common(j))
        return v

    def _detail(self, j, need_detail):
        v = self._view(j, _NOT_IN_DETAIL, _DATA_SOURCE_KEYS)
        v["RequestId"] = "req-get-job"
        if need_detail:
            v["Pods"] = j.pods(row=False)
            v["StatusHistory"] = [{"Status": s, "StartTime": stamp(t)} for s, t in j.history]
        else:
            for k in ("Pods", "JobSpecs", "StatusHistory"):
                v.pop(k, None)
        return v

    def _common(self, j):
        out = {"JobId": j.id, "Status": j.status, "GmtCreateTime": stamp(j.created),
               "Duration": int(self.clock() - j.created), "Priority": 1}
        for s, t in j.history:
            key = {"Running": "GmtRunningTime", "Succeeded": "GmtSuccessedTime",
                   "Failed": "GmtFailedTime", "Stopped": "GmtStoppedTime"}.get(s)
            if key:
                out[key] = stamp(t)
        return out

    def _row(self, j):
        r = self._view(j, _NOT_IN_ROW, ("DataSourceId", "MountPath"))
        r["NodeCount"] = 4
        r["Pods"] = j.pods(row=True)
        return r

    def _ListJobs(self, segs, query, req):
        number = _int(query, "PageNumber", 1)
        size = _int(query, "PageSize", 20)
        tags = None
        if "Tags" in query:
            try:
                tags = json.loads(query["Tags"])
            except ValueError:
                tags = None
            if not isinstance(tags, dict):
                raise _Bad(400, "InvalidParameter", "Tags must be a JSON object, got %r"
                           % query["Tags"])
        since = None
        if query.get("StartTime"):
            try:
                since = parse_stamp(query["StartTime"])
            except ValueError:
                raise _Bad(400, "InvalidParameter", "StartTime %r is no time" % query["StartTime"])
        jobs = sorted(self.jobs.values(), key=lambda j: j.created,
                      reverse=query.get("Order", "desc") != "asc")
        for key in ("WorkspaceId", "JobType", "DisplayName"):
            if query.get(key):
                jobs = [j for j in jobs if j.body.get(key) == query[key]]
        if query.get("Status"):
            jobs = [j for j in jobs if j.status == query["Status"]]
        if since is not None:
            jobs = [j for j in jobs if int(j.created) >= since]
        if tags:
            def tagged(j):
                have = (j.body.get("Settings") or {}).get("Tags") or {}
                return all(have.get(k) == v for k, v in tags.items())
            jobs = [j for j in jobs if tagged(j)]
        total = len(jobs)
        page = jobs[(number - 1) * size:number * size] if number >= 1 and size >= 1 else []
        rows = [self._row(j) for j in page]
        s = self.set_name
        if s == "misfit" and rows:
            rows = rows[:1] + [dict(rows[0], DisplayName={"Text": "no"})]
        if s == "lenient":
            rows = [None] + [dict(r, Duration=str(r["Duration"]), Priority="1") for r in rows]
            return base.Answer.json({"RequestId": "req-list-jobs", "TotalCount": "12", "Jobs": rows})
        if s == "huge":
            total = 1 << 60
        return base.Answer.json({"RequestId": "req-list-jobs", "TotalCount": total, "Jobs": rows})

    def _running(self, j):
        return j.status == "Running"

    def _pod(self, j, pod_id):
        if not j.has_pods() or pod_id not in j.pod_ids():
            raise _Bad(404, "PodNotFound", "The pod %s of job %s does not exist." % (pod_id, j.id))

    @staticmethod
    def _window(entries, query, max_key):
        if query.get("StartTime"):
            try:
                since = parse_stamp(query["StartTime"])
            except ValueError:
                raise _Bad(400, "InvalidParameter", "StartTime %r is no time" % query["StartTime"])
            entries = [e for e in entries if int(e[0]) > since]
        n = _int(query, max_key, None)
        if n is not None and n >= 0:
            entries = entries[max(0, len(entries) - n):] if n else []
        return [text for _, text in entries]

    def _GetJobEvents(self, segs, query, req):
        j = self._job(segs[0])
        if self._running(j):
            now = self.clock()
            j.events.append((now, "%s job %s is running" % (stamp(now), j.id)))
        return base.Answer.json({"JobId": j.id, "RequestId": "req-job-events",
                                 "Events": self._window(j.events, query, "MaxEventsNum")})

    def _GetPodEvents(self, segs, query, req):
        j = self._job(segs[0])
        self._pod(j, segs[2])
        events = j.pod_events.setdefault(segs[2], [])
        if self._running(j):
            now = self.clock()
            events.append((now, "%s pod %s started" % (stamp(now), segs[2])))
        return base.Answer.json({"JobId": j.id, "PodId": segs[2],
                                 "PodUid": j.pod_uids.get(segs[2], ""),
                                 "RequestId": "req-pod-events",
                                 "Events": self._window(events, query, "MaxEventsNum")})

    def _GetPodLogs(self, segs, query, req):
        j = self._job(segs[0])
        self._pod(j, segs[2])
        if j.log_failures > 0:
            j.log_failures -= 1
            return _error(500, "InternalError", "The logs could not be read.", "req-logs-failed")
        lines = j.logs.setdefault(segs[2], [])
        if self._running(j):
            now = self.clock()
            if j.null_line and lines:
                lines.append((now, None))
            lines.append((now, "%s %s step %d" % (stamp(now), segs[2], len(lines) + 1)))
        return base.Answer.json({"JobId": j.id, "PodId": segs[2],
                                 "PodUid": j.pod_uids.get(segs[2], ""), "RequestId": "req-pod-logs",
                                 "Logs": self._window(lines, query, "MaxLines")})

    def _GetWebTerminal(self, segs, query, req):
        j = self._job(segs[0])
        self._pod(j, segs[2])
        if query.get("IsShared") != "true":
            raise _Bad(400, "InvalidParameter", "IsShared must be true")
        uid = query.get("PodUid")
        if uid is not None and uid != j.pod_uids.get(segs[2]):
            raise _Bad(400, "PodUidMismatch", "the pod %s has restarted since" % segs[2])
        url = self.terminal if "://" in self.terminal else {"empty": "",
               "http": "http://127.0.0.1:%d/terminal/%s" % (self.port or 0, urllib.parse.quote(segs[2])),
               "ws": "ws://127.0.0.1:%d/terminal/%s?token=tok-%s" % (
                   self.port or 0, urllib.parse.quote(segs[2]), uuid.uuid4().hex)}[self.terminal]
        ans = base.Answer.json({"RequestId": "req-terminal", "WebTerminalUrl": url})
        ans.delay_ms = self.terminal_delay_ms
        return ans


def install(server):
    """Plugs the routes into `server` (a cloud.CloudServer) and teaches its
    settings the "trn" key; returns the store."""
    import cloud
    t = Trn(errors=cloud._errors)
    t.port = server.port
    server.route(None, "/api/v1/jobs", t.handle)
    server.route(None, "/api/v1/jobs/*", t.handle)
    server.add_service("trn", t.configure, t.reset)
    return t
