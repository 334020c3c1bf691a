"""The notebook-instance service's routes on the fake cloud: instances held in
memory that move through their statuses, answered as the service would.

  GET    /api/v2/instances                    ListInstances: InstanceName (part of
                                              the name), WorkspaceId, Status (exact),
                                              ResourceId ("ALL": every instance, "":
                                              those without a resource group, else
                                              that group; absent: every instance),
                                              Labels ({"k": "v", ...}) and Tag
                                              ([{"Key", "Value"}, ...]) as JSON texts,
                                              SortBy/Order, PageNumber/PageSize
  POST   /api/v2/instances                    CreateInstance
  GET    /api/v2/instances/{id}               GetInstance: moves the status one step
  PUT    /api/v2/instances/{id}               UpdateInstance: a patch
  DELETE /api/v2/instances/{id}               DeleteInstance
  PUT    /api/v2/instances/{id}/start|stop    StartInstance, StopInstance
  POST   /api/v2/instances/{id}/idleinstanceculler   CreateIdleInstanceCuller
  GET    /api/v2/instances/{id}/events        GetInstanceEvents: StartTime,
                                              MaxEventsNum, Reverse
  GET    /api/v2/instance/{id}/zqm/metrics    GetMetrics: StartTime, EndTime (ms),
                                              Period (s), Length
  POST   /api/v2/sanitychecks/{type}          CreateSanityCheckTask {"InstanceId"}
  GET    /api/v2/sanitychecks/{type}/{task}   GetSanityCheckTask: moves the task's
                                              status one step; CheckDetails only
                                              with Verbose=true
  GET    /api/v2/tokens                       GetToken: InstanceId, ExpireTime
  GET    /api/v2/hvxspecs                     ListHvxSpecs: AcceleratorType ("" or
                                              absent: every type), paging, sorting

Dispatch is on the raw path: it is split at "/" first and each segment is
percent-decoded after, so "a%2Fb" is the one id "a/b" in every route. An
empty id ("/api/v2/instances/", "/api/v2/instances//start") answers 400
InvalidParameter; an unknown id, a deleted one included, answers 404 with
cloud.py's InstanceNotFound body. A method or path the service does not have
answers 404 UnsupportedOperation. Page fields and numbers that are no
integers answer 400 InvalidParameter; so does a body operation whose body is
not a JSON object sent as application/json.

Statuses move one step per GetInstance of that instance, never by time and
never on other calls: a GET answers the current status and then takes the
next one of the sequence that the last create, start or stop began (the last
status stays). Scripted answers (base.py) do not reach the store, so they
move nothing. Sanity-check tasks move the same way per GetSanityCheckTask.

The instance view is the service's, not the create body: Tag {Key, Value}
becomes Tags {TagKey, TagValue} (Labels keep Key and Value); each forwarding
of UserVpc.ForwardInfos gains ConnectInfo {Phase "Ready", Intranet and
Internet as its AccessType says, each {Endpoint, Port as text}}; UserCommand
shows only as UserCommandId; InstanceUrl carries "?instance=<proxy id>" and
ProxyPath holds the proxy id "nbk-<digits>". A list row has the row shape:
no ProxyPath, PodIps, NodeErrorRecovery, UserCommandId, DockerConfig,
AccessRestrictionRules, MigrationOptions or envelope fields; MigrationOptions
sits on the list body. Sanity tasks answer with a lower-case "requestId";
metrics carry Datapoints as a JSON text holding an array and Period as a
text. Every GetToken is in the cloud's record, so a test counts them there.

The default store:
  nbk-1001  alpha    Running, ws-1001, forwardings 9806 (intranet and
                     internet) and 8080, labels and tags, a 64-bit running time
  nbk-1002  beta     Stopped, ws-1002, no user VPC
  nbk-1003  gamma    Running, ws-1001, only an SSH forwarding (no 9806)
  nbk-1004  delta    Running, ws-1002, its 9806 forwarding in phase "ready"
  nbk-1005  epsilon  Running, ws-1001, resource group rg-quota-1 (Subscription)
  nbk/odd id  odd    Running, ws-1001

Settings, under the cloud's settings key "nbk" (/reset restores them all and
the store):
  {"statuses": {"create" | "start" | "stop" | "sanity": [STATUS, ...]}}
      the sequences (defaults: Creating, Starting, Running / Starting, Running
      / Stopping, Stopped / Running, Succeeded)
  {"token": "ok" | "empty" | "null"}   GetToken answers {"Token": ..}, {} or null
  {"errors": {OPERATION: NAME | null}}  the operation answers the error NAME of
      cloud.py's table (auth, denied, notfound, exists, throttling, server, ...)
      every time until reset or null
  {"create_delay_ms": MS}   every CreateInstance answer held back that long,
      once the instance is made (a slow create)
  {"answers": SET}   the form of every answer:
      default  as above
      odd      what a lenient reader must take: TotalCount as a text, Success
               "TRUE", ports, ForwardPort and metric Period as numbers, a null
               first in Events, the sanity request id under "RequestId", list
               rows carrying ProxyPath, PodIps and NodeErrorRecovery and tags
               as Key/Value, views carrying a top-level ForwardInfos
      misfit   what no reader takes: HttpStatusCode 3000000000 in every body
               that has one, Datapoints as an array, GetToken answering a JSON
               array
      bare     every answer 200 with no body at all
      null     every answer 200 with the body null
"""

import copy
import datetime
import json
import threading
import urllib.parse

import base
import paging

SETS = ("default", "odd", "misfit", "bare", "null")
TOKEN_FORMS = ("ok", "empty", "null")
DEFAULT_STATUSES = {
    "create": ["Creating", "Starting", "Running"],
    "start": ["Starting", "Running"],
    "stop": ["Stopping", "Stopped"],
    "sanity": ["Running", "Succeeded"],
}
TERMINAL_TASK = {"succeeded", "failed", "success", "error", "timeout"}

T0 = datetime.datetime(2024, 5, 1, 8, 0, 0, tzinfo=datetime.timezone.utc)

# The update record's keys; any other key of an update body is dropped.
UPDATE_KEYS = {
    "Accessibility", "Affinity", "AssignNodeSpec", "CloudDisks", "CredentialConfig", "Datasets",
    "Driver", "DynamicMount", "HvxSpec", "EnvironmentVariables", "ImageAuth", "ImageId", "ImageUrl",
    "InstanceName", "MigrationOptions", "OversoldType", "Priority", "RequestedResource", "SpotSpec",
    "UserCommand", "UserId", "UserVpc", "WorkspaceSource",
}
# Each removal switch and the section it empties (ForwardInfos: of UserVpc).
REMOVALS = {
    "DisassociateAssignNode": "AssignNodeSpec",
    "DisassociateCredential": "CredentialConfig",
    "DisassociateDatasets": "Datasets",
    "DisassociateDriver": "Driver",
    "DisassociateEnvironmentVariables": "EnvironmentVariables",
    "DisassociateForwardInfos": "ForwardInfos",
    "DisassociateMigrationOptions": "MigrationOptions",
    "DisassociateSpot": "SpotSpec",
    "DisassociateUserCommand": "UserCommand",
    "DisassociateVpc": "UserVpc",
}
# Keys of a create body that the view shows as they were sent.
VIEW_KEYS = (
    "AccessRestrictionRules", "Accessibility", "Affinity", "CloudDisks", "CredentialConfig",
    "Datasets", "DockerConfig", "Driver", "DynamicMount", "HvxSpec", "EnvironmentVariables",
    "ImageAuth", "ImageId", "ImageUrl", "InstanceName", "Labels", "MigrationOptions", "Priority",
    "RequestedResource", "ResourceId", "UserId", "WorkspaceId", "WorkspaceSource",
)
# What a list row lacks of the view.
NOT_IN_ROW = (
    "AccessRestrictionRules", "Code", "DockerConfig", "HttpStatusCode", "Message",
    "MigrationOptions", "NodeErrorRecovery", "PodIps", "ProxyPath", "RequestId", "Success",
    "UserCommandId",
)

HVX_SPECS = [
    {"InstanceType": "hvx.c6.large", "AcceleratorType": "CPU", "CPU": 2, "Memory": 4.0, "GPU": 0,
     "Price": 0.21, "Currency": "CNY", "IsAvailable": True, "SystemDiskCapacity": 100,
     "InstanceBandwidthRx": 1024000, "SpotStockStatus": "WithStock"},
    {"InstanceType": "hvx.c6.xlarge", "AcceleratorType": "CPU", "CPU": 4, "Memory": 8.0, "GPU": 0,
     "Price": 0.42, "Currency": "CNY", "IsAvailable": True, "SystemDiskCapacity": 100,
     "InstanceBandwidthRx": 1536000, "SpotStockStatus": "WithStock"},
    {"InstanceType": "hvx.g7.8xlarge", "AcceleratorType": "CPU", "CPU": 32, "Memory": 128.0,
     "GPU": 0, "Price": 3.35, "Currency": "CNY", "IsAvailable": False, "SystemDiskCapacity": 200,
     "InstanceBandwidthRx": 6144000, "SpotStockStatus": "NoStock"},
    {"InstanceType": "hvx.gn6i-c4g1.xlarge", "AcceleratorType": "GPU", "CPU": 4, "Memory": 15.0,
     "GPU": 1, "GPUType": "T4", "GPUMemorySize": 16.0, "Price": 8.75, "Currency": "CNY",
     "IsAvailable": True, "SystemDiskCapacity": 200, "InstanceBandwidthRx": 4096000,
     "SpotStockStatus": "WithStock", "Labels": [{"Key": "system.supported.vgpu", "Value": "false"}]},
    {"InstanceType": "hvx.gn7i-c8g1.2xlarge", "AcceleratorType": "GPU", "CPU": 8, "Memory": 30.0,
     "GPU": 1, "GPUType": "A10", "GPUMemorySize": 24.0, "Price": 12.5, "Currency": "CNY",
     "IsAvailable": True, "SystemDiskCapacity": 200, "InstanceBandwidthRx": 16384000,
     "SpotStockStatus": "WithStock"},
]


class _Fail(Exception):
    """An answer other than the route's own (a service error)."""

    def __init__(self, answer):
        super().__init__()
        self.answer = answer


def _error(status, code, message, request_id="req-nbk-error"):
    return paging.error(status, code, message, request_id)


def _bad(message):
    return _Fail(_error(400, "InvalidParameter", message))


def _not_found():
    import cloud
    return _Fail(cloud.error_answer("notfound"))


def _int(query, key, default=None):
    return paging.integer(query, key, default, _bad)


def _json_text(query, key, kind):
    raw = query.get(key)
    if raw is None:
        return None
    try:
        v = json.loads(raw)
    except ValueError:
        raise _bad("%s must be a JSON text, got %r" % (key, raw))
    if not isinstance(v, kind):
        raise _bad("%s must be a JSON %s, got %r" % (key, kind.__name__, raw))
    return v


def _forward(fi, n, phase="Ready"):
    """A requested forwarding as the view reports it."""
    out = {k: v for k, v in fi.items()}
    port = str(fi.get("ExternalPort") or fi.get("ForwardPort") or "")
    access = fi.get("AccessType") or ["intranet"]
    info = {"Phase": phase, "Message": ""}
    if "intranet" in access:
        info["Intranet"] = {"Endpoint": "10.0.%d.%d" % (n // 250, n % 250 + 2), "Port": port}
    if "internet" in access:
        info["Internet"] = {"Endpoint": "198.51.100.%d" % (n % 250 + 2), "Port": port}
    out["ConnectInfo"] = info
    return out


def _fwd(port, name, access=("intranet",)):
    return {"ForwardPort": port, "Name": name, "Enable": True, "AccessType": list(access)}


def _seed():
    """(id, conf, status, extra) of the default store."""
    vpc = {"VpcId": "vpc-1", "VSwitchId": "vsw-1", "SecurityGroupId": "sg-1"}
    return [
        ("nbk-1001", {"InstanceName": "alpha", "WorkspaceId": "ws-1001", "HvxSpec": "hvx.c6.large",
                      "ImageId": "img-1", "Accessibility": "PRIVATE",
                      "Labels": [{"Key": "team", "Value": "ml"}],
                      "Tag": [{"Key": "env", "Value": "dev"}],
                      "EnvironmentVariables": {"LANG": "C.UTF-8"},
                      "Datasets": [{"DatasetId": "ds-1", "MountPath": "/mnt/data/"}],
                      "UserVpc": dict(vpc, ForwardInfos=[_fwd("9806", "mcp", ("intranet", "internet")),
                                                         _fwd("8080", "web")])},
         "Running", {"AccumulatedRunningTimeInMs": 9007199254740993}),
        ("nbk-1002", {"InstanceName": "beta", "WorkspaceId": "ws-1002", "HvxSpec": "hvx.c6.xlarge",
                      "ImageId": "img-2", "Accessibility": "PUBLIC"}, "Stopped", {}),
        ("nbk-1003", {"InstanceName": "gamma", "WorkspaceId": "ws-1001", "HvxSpec": "hvx.c6.large",
                      "ImageId": "img-1", "UserVpc": dict(vpc, ForwardInfos=[_fwd("22", "SSH")])},
         "Running", {}),
        ("nbk-1004", {"InstanceName": "delta", "WorkspaceId": "ws-1002", "HvxSpec": "hvx.c6.large",
                      "ImageId": "img-1", "UserVpc": dict(vpc, ForwardInfos=[_fwd("9806", "mcp")])},
         "Running", {"phase": "ready"}),
        ("nbk-1005", {"InstanceName": "epsilon", "WorkspaceId": "ws-1001", "ResourceId": "rg-quota-1",
                      "RequestedResource": {"CPU": "4", "Memory": "8GB", "GPU": "0"}, "Priority": 5,
                      "OversoldType": "ForbiddenQuotaOverSold", "ImageId": "img-1"}, "Running", {}),
        ("nbk/odd id", {"InstanceName": "odd", "WorkspaceId": "ws-1001", "HvxSpec": "hvx.c6.large",
                        "ImageId": "img-1"}, "Running", {}),
    ]


class Nbk:
    """The store and its routes; one per cloud server. One lock guards it all,
    since the cloud serves each connection on its own thread."""

    def __init__(self):
        self.lock = threading.RLock()
        self.reset()

    # --- control
    def reset(self):
        with self.lock:
            self.answers = "default"
            self.token = "ok"
            self.errors = {}
            self.create_delay_ms = 0
            self.sequences = copy.deepcopy(DEFAULT_STATUSES)
            self.instances = {}
            self.tasks = {}
            self.serial = 1000
            self.clock = 0
            self.requests = 0
            for iid, conf, status, extra in _seed():
                inst = self._new(iid, conf, [status])
                inst["phase"] = extra.pop("phase", "Ready")
                inst.update(extra)

    def settings(self, d):
        if not isinstance(d, dict):
            raise ValueError('"nbk" settings are an object')
        unknown = set(d) - {"statuses", "token", "errors", "answers", "create_delay_ms"}
        if unknown:
            raise ValueError("unknown nbk settings: %s" % ", ".join(sorted(unknown)))
        with self.lock:
            for name, seq in (d.get("statuses") or {}).items():
                if name not in DEFAULT_STATUSES:
                    raise ValueError("unknown status sequence %r; known: %s"
                                     % (name, ", ".join(sorted(DEFAULT_STATUSES))))
                if not isinstance(seq, list) or not seq or not all(isinstance(s, str) for s in seq):
                    raise ValueError("a status sequence is a non-empty list of texts")
                self.sequences[name] = list(seq)
            if "token" in d:
                if d["token"] not in TOKEN_FORMS:
                    raise ValueError("token is one of %s" % ", ".join(TOKEN_FORMS))
                self.token = d["token"]
            for op, name in (d.get("errors") or {}).items():
                import cloud
                if name is None:
                    self.errors.pop(op, None)
                elif cloud.error_answer(name) is None:
                    raise ValueError("no error %r in the cloud's table" % (name,))
                else:
                    self.errors[op] = name
            if "create_delay_ms" in d:
                self.create_delay_ms = int(d["create_delay_ms"])
            if "answers" in d:
                if d["answers"] not in SETS:
                    raise ValueError("unknown nbk answer set %r; known: %s"
                                     % (d["answers"], ", ".join(SETS)))
                self.answers = d["answers"]

    # --- the model
    def _tick(self):
        self.clock += 1
        return T0 + datetime.timedelta(seconds=self.clock)

    def _stamp(self, t):
        return t.strftime("%Y-%m-%dT%H:%M:%SZ")

    def _new(self, iid, conf, statuses):
        self.serial += 1
        t = self._tick()
        inst = {"id": iid, "serial": self.serial, "conf": conf, "status": statuses[0],
                "pending": list(statuses[1:]), "created": t, "modified": t, "events": [],
                "culler": None, "phase": "Ready"}
        self.instances[iid] = inst
        self._event(inst, t, "Instance %s is %s" % (iid, statuses[0].lower()))
        return inst

    def _event(self, inst, t, text):
        inst["events"].append((t, "%s: %s" % (t.strftime("%Y-%m-%d %H:%M:%S"), text)))

    def _begin(self, inst, which):
        seq = self.sequences[which]
        inst["status"], inst["pending"] = seq[0], list(seq[1:])
        inst["modified"] = t = self._tick()
        self._event(inst, t, "Instance %s is %s" % (inst["id"], seq[0].lower()))

    def _step(self, inst):
        if inst["pending"]:
            inst["status"] = inst["pending"].pop(0)
            t = self._tick()
            self._event(inst, t, "Instance %s is %s" % (inst["id"], inst["status"].lower()))

    def _instance(self, iid):
        inst = self.instances.get(iid)
        if inst is None:
            raise _not_found()
        return inst

    def _request_id(self):
        self.requests += 1
        return "req-nbk-%d" % self.requests

    def view(self, inst):
        conf = inst["conf"]
        proxy = "nbk-%d" % inst["serial"]
        v = {k: copy.deepcopy(conf[k]) for k in VIEW_KEYS if k in conf}
        v.update({
            "InstanceId": inst["id"], "Status": inst["status"],
            "AcceleratorType": "GPU" if "gn" in conf.get("HvxSpec", "") else "CPU",
            "PaymentType": "Subscription" if conf.get("ResourceId") else "PayAsYouGo",
            "GmtCreateTime": self._stamp(inst["created"]),
            "GmtModifiedTime": self._stamp(inst["modified"]),
            "TenantId": "t-1", "UserName": "owner",
            "WorkspaceName": conf.get("WorkspaceId", "").replace("ws-", "workspace-"),
            "InstanceUrl": "https://nbk-gateway.invalid/notebook/?instance=%s" % proxy,
            "ProxyPath": "/proxy/%s/" % proxy,
            "JupyterlabUrl": "https://nbk-gateway.invalid/notebook/%s/lab" % proxy,
            "WebIDEUrl": "https://nbk-gateway.invalid/notebook/%s/ide" % proxy,
            "TerminalUrl": "https://nbk-gateway.invalid/notebook/%s/terminal" % proxy,
            "AccumulatedRunningTimeInMs": inst.get("AccumulatedRunningTimeInMs", 3600000),
            "NodeErrorRecovery": {"autoSwitchCountdownSeconds": 600,
                                  "enableAutoSwitchOnNodeError": True, "hasNodeError": False},
            "PodIps": [{"InterfaceName": "eth0", "Ip": "10.1.0.%d" % (inst["serial"] % 250),
                        "Type": "primary"}],
            "ReasonCode": "", "ReasonMessage": "",
            "RequestId": self._request_id(), "Success": True, "Code": "200", "Message": "",
            "HttpStatusCode": 200,
        })
        if conf.get("Tag") is not None:
            v["Tags"] = [{k2: t[k] for k, k2 in (("Key", "TagKey"), ("Value", "TagValue"))
                          if isinstance(t, dict) and k in t} for t in conf["Tag"]]
        if conf.get("UserCommand") is not None:
            v["UserCommandId"] = "uc-%d" % inst["serial"]
        if conf.get("UserVpc") is not None:
            vpc = copy.deepcopy(conf["UserVpc"])
            if vpc.get("ForwardInfos") is not None:
                vpc["ForwardInfos"] = [_forward(fi, inst["serial"] + i, inst["phase"])
                                       for i, fi in enumerate(vpc["ForwardInfos"])
                                       if isinstance(fi, dict)]
            vpc["Ip"] = "10.0.9.%d" % (inst["serial"] % 250)
            v["UserVpc"] = vpc
        if v.get("Datasets") is not None:
            v["Datasets"] = [dict(d, ActualMountAccess=d.get("MountAccess", "RW"))
                             for d in v["Datasets"] if isinstance(d, dict)]
        if inst["culler"] is not None:
            v["IdleInstanceCuller"] = dict(inst["culler"], InstanceId=inst["id"], IdleTimeInMinutes=0)
        return v

    def row(self, inst):
        v = self.view(inst)
        for k in NOT_IN_ROW:
            v.pop(k, None)
        for k in ("OversoldInfo", "OversoldType"):
            if k in inst["conf"]:
                v[k] = inst["conf"][k]
        if v.get("CloudDisks") is not None:
            v["CloudDisks"] = [{k: x for k, x in d.items() if k != "Status"}
                               for d in v["CloudDisks"] if isinstance(d, dict)]
        if v.get("Datasets") is not None:
            for d in v["Datasets"]:
                d.pop("ActualMountAccess", None)
        return v

    # --- dispatch
    def handle(self, req):
        segs = [urllib.parse.unquote(s) for s in req.path.split("/")]
        query = dict(urllib.parse.parse_qsl(req.query or "", keep_blank_values=True))
        with self.lock:
            route = self._route(req.method, segs[3:] if segs[:3] == ["", "api", "v2"] else None)
            if route is None:
                return _error(404, "UnsupportedOperation", "no NBK operation for %s %s"
                              % (req.method, req.path))
            op, fn, ids = route
            if op in self.errors:
                import cloud
                return cloud.error_answer(self.errors[op])
            try:
                if any(i == "" for i in ids):
                    raise _bad("%s: an id in the path is empty" % op)
                body = self._body(req) if op in BODY_OPS else None
                status, answer = fn(self, query, body, *ids)
            except _Fail as f:
                return f.answer
            ans = self._shape(op, status, answer)
            if op == "CreateInstance":
                ans.delay_ms = self.create_delay_ms
            return ans

    def _route(self, method, segs):
        if not segs:
            return None
        key = (method, segs[0], len(segs))
        if segs[0] == "instances" and len(segs) == 3:
            key = (method, "instances", segs[2])
        if segs[0] == "instance" and (len(segs) != 4 or segs[2:] != ["zqm", "metrics"]):
            return None
        found = ROUTES.get(key)
        if found is None:
            return None
        op, fn = found
        ids = {"instances": segs[1:2], "instance": segs[1:2], "sanitychecks": segs[1:]}.get(segs[0], [])
        return op, fn, ids

    def _body(self, req):
        ctype = (req.header("content-type") or "").lower()
        if not ctype.startswith("application/json"):
            raise _bad("the body must be sent as application/json, got %r" % ctype)
        try:
            body = json.loads(req.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise _bad("the body is not valid JSON: %s" % e)
        if not isinstance(body, dict):
            raise _bad("the body is not a JSON object")
        return body

    def _shape(self, op, status, answer):
        s = self.answers
        if s == "bare":
            return base.Answer(200, headers=[("Content-Type", "application/json")])
        if s == "null":
            return base.Answer(200, body="null", headers=[("Content-Type", "application/json")])
        if s == "odd":
            answer = _odd(op, answer)
        elif s == "misfit":
            answer = _misfit(op, answer)
        return base.Answer.json(answer, status=status)

    # --- operations: (status, body) from (query, body, ids...)
    def _list(self, query, _body):
        rows = sorted(self.instances.values(), key=lambda i: i["serial"])
        name = query.get("InstanceName")
        if name:
            rows = [i for i in rows if name in i["conf"].get("InstanceName", "")]
        for key in ("WorkspaceId", "Status"):
            if query.get(key):
                want = query[key]
                rows = [i for i in rows if (i["status"] if key == "Status" else i["conf"].get(key)) == want]
        group = query.get("ResourceId")
        if group is not None and group != "ALL":
            rows = [i for i in rows if (i["conf"].get("ResourceId") or "") == group]
        labels = _json_text(query, "Labels", dict)
        for k, v in (labels or {}).items():
            rows = [i for i in rows if {"Key": k, "Value": v} in (i["conf"].get("Labels") or [])]
        for t in _json_text(query, "Tag", list) or []:
            if isinstance(t, dict):
                rows = [i for i in rows if any(isinstance(x, dict) and all(x.get(k) == t[k] for k in t)
                                               for x in (i["conf"].get("Tag") or []))]
        sort_by = query.get("SortBy")
        if sort_by in ("GmtCreateTime", "GmtModifiedTime"):
            field = "created" if sort_by == "GmtCreateTime" else "modified"
            rows.sort(key=lambda i: (i[field], i["serial"]), reverse=query.get("Order", "").upper() == "DESC")
        number = _int(query, "PageNumber", 1)
        size = _int(query, "PageSize", 10)
        total = len(rows)
        page = rows[(number - 1) * size:number * size] if number >= 1 and size >= 1 else []
        return 200, {"RequestId": self._request_id(), "Success": True, "Code": "200", "Message": "",
                     "HttpStatusCode": 200, "TotalCount": total, "MigrationOptions": {},
                     "Instances": [self.row(i) for i in page]}

    def _create(self, _query, body):
        if body.get("Labels") and body.get("Tag"):
            raise _bad("an instance takes Labels or Tag, not both")
        iid = "nbk-%d" % (self.serial + 1)
        conf = {k: copy.deepcopy(v) for k, v in body.items() if v is not None}
        self._new(iid, conf, self.sequences["create"])
        return 200, self._done(iid)

    def _done(self, iid):
        return {"RequestId": self._request_id(), "InstanceId": iid, "Success": True, "Code": "200",
                "Message": "", "HttpStatusCode": 200}

    def _get(self, _query, _body, iid):
        inst = self._instance(iid)
        v = self.view(inst)
        self._step(inst)
        return 200, v

    def _update(self, _query, body, iid):
        inst = self._instance(iid)
        conf = inst["conf"]
        for k, v in body.items():
            if k in UPDATE_KEYS:
                if v is None:
                    continue
                conf[k] = copy.deepcopy(v)
        for switch, section in REMOVALS.items():
            if body.get(switch) is not True:
                continue
            if section == "ForwardInfos":
                if isinstance(conf.get("UserVpc"), dict):
                    conf["UserVpc"].pop("ForwardInfos", None)
            else:
                conf.pop(section, None)
        inst["modified"] = self._tick()
        return 200, self._done(iid)

    def _delete(self, _query, _body, iid):
        self._instance(iid)
        del self.instances[iid]
        return 200, self._done(iid)

    def _start(self, _query, _body, iid):
        self._begin(self._instance(iid), "start")
        return 200, self._done(iid)

    def _stop(self, query, _body, iid):
        inst = self._instance(iid)
        self._begin(inst, "stop")
        if query.get("SaveImage") == "true":
            self._event(inst, inst["modified"], "Instance %s is saving its image" % iid)
        return 200, self._done(iid)

    def _culler(self, _query, body, iid):
        inst = self._instance(iid)
        culler = {}
        for k in ("CpuPercentThreshold", "GpuPercentThreshold", "MaxIdleTimeInMinutes"):
            if k in body:
                if not isinstance(body[k], int) or isinstance(body[k], bool):
                    raise _bad("%s must be an integer, got %r" % (k, body[k]))
                culler[k] = body[k]
        inst["culler"] = culler
        return 200, {"RequestId": self._request_id(), "InstanceId": iid, "Success": True,
                     "Code": "200", "Message": ""}

    def _events(self, query, _body, iid):
        inst = self._instance(iid)
        events = list(inst["events"])
        start = query.get("StartTime")
        if start:
            try:
                since = datetime.datetime.strptime(start, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
                    tzinfo=datetime.timezone.utc)
            except ValueError:
                raise _bad("StartTime must look like 2024-05-01T08:30:00.250Z, got %r" % start)
            events = [e for e in events if e[0] >= since]
        if query.get("Reverse") == "true":
            events.reverse()
        most = _int(query, "MaxEventsNum")
        if most is not None and most > 0:
            events = events[:most]
        lines = [line for _, line in events]
        return 200, {"RequestId": self._request_id(), "InstanceId": iid, "Success": True,
                     "Code": "200", "Message": "", "HttpStatusCode": 200,
                     "TotalCount": len(lines), "Events": lines}

    def _metrics(self, query, _body, iid):
        self._instance(iid)
        if not query.get("MetricName"):
            raise _bad("MetricName is required")
        start = _int(query, "StartTime", 0)
        end = _int(query, "EndTime", start)
        period = _int(query, "Period", 60)
        length = _int(query, "Length", 1440)
        if period < 1:
            raise _bad("Period must be at least 1")
        points, t = [], start
        while t <= end and len(points) < length:
            points.append({"timestamp": t, "Value": round(12.5 + (t // 1000 // period) % 7, 2),
                           "podname": iid.replace("/", "-") + "-0"})
            t += period * 1000
        more = t <= end
        return 200, {"RequestId": self._request_id(), "Success": True, "Code": "200", "Message": "",
                     "Period": str(period), "NextToken": "nt-%d" % t if more else "",
                     "Datapoints": json.dumps(points, separators=(",", ":"))}

    def _sanity_create(self, _query, body, check_type):
        iid = body.get("InstanceId")
        if not isinstance(iid, str) or not iid:
            raise _bad("InstanceId is required")
        self._instance(iid)
        task = "task-%d" % (len(self.tasks) + 1)
        seq = self.sequences["sanity"]
        self.tasks[task] = {"type": check_type, "instance": iid, "status": seq[0],
                            "pending": list(seq[1:]), "start": self._tick(), "end": None}
        return 200, {"RequestId": self._request_id(), "TaskId": task}

    def _sanity_get(self, query, _body, check_type, task_id):
        task = self.tasks.get(task_id)
        if task is None or task["type"] != check_type:
            raise _Fail(_error(404, "SanityCheckTaskNotFound",
                               "The sanity check task %s does not exist." % task_id))
        terminal = task["status"].lower() in TERMINAL_TASK
        out = {"TaskId": task_id, "CheckType": check_type, "InstanceId": task["instance"],
               "Status": task["status"], "StartTime": self._stamp(task["start"]),
               "Issues": [] if task["status"].lower() != "failed" else ["sshd is not listening"],
               "requestId": self._request_id()}
        if terminal:
            out["EndTime"] = self._stamp(task["end"] or task["start"])
        if query.get("Verbose") == "true":
            out["CheckDetails"] = [{"Name": "sshd", "Result": "pass" if terminal else "pending",
                                    "Reason": "", "Description": "the SSH daemon answers on port 22"}]
        if task["pending"]:
            task["status"] = task["pending"].pop(0)
            if task["status"].lower() in TERMINAL_TASK:
                task["end"] = self._tick()
        return 200, out

    def _token(self, query, _body):
        iid = query.get("InstanceId")
        if not iid:
            raise _bad("InstanceId is required")
        self._instance(iid)
        expire = _int(query, "ExpireTime", 3600)
        if self.token == "null":
            return 200, None
        if self.token == "empty":
            return 200, {}
        return 200, {"RequestId": self._request_id(), "Success": True, "Code": "200", "Message": "",
                     "Token": "gt-%s-%d-%d" % (iid.replace("/", "-"), expire, self.requests)}

    def _specs(self, query, _body):
        rows = copy.deepcopy(HVX_SPECS)
        kind = query.get("AcceleratorType")
        if kind:
            rows = [r for r in rows if r["AcceleratorType"] == kind.upper()]
        sort_by = query.get("SortBy")
        if sort_by:
            rows.sort(key=lambda r: (r.get(sort_by) is None, r.get(sort_by)),
                      reverse=query.get("Order", "").upper() == "DESC")
        number = _int(query, "PageNumber", 1)
        size = _int(query, "PageSize", 100)
        total = len(rows)
        page = rows[(number - 1) * size:number * size] if number >= 1 and size >= 1 else []
        return 200, {"RequestId": self._request_id(), "Success": True, "Code": "200", "Message": "",
                     "HttpStatusCode": 200, "TotalCount": total, "HvxSpecs": page}


BODY_OPS = {"CreateInstance", "UpdateInstance", "CreateIdleInstanceCuller", "CreateSanityCheckTask"}

# (method, first segment, segment count or the instance action) -> (operation, handler)
ROUTES = {
    ("GET", "instances", 1): ("ListInstances", Nbk._list),
    ("POST", "instances", 1): ("CreateInstance", Nbk._create),
    ("GET", "instances", 2): ("GetInstance", Nbk._get),
    ("PUT", "instances", 2): ("UpdateInstance", Nbk._update),
    ("DELETE", "instances", 2): ("DeleteInstance", Nbk._delete),
    ("PUT", "instances", "start"): ("StartInstance", Nbk._start),
    ("PUT", "instances", "stop"): ("StopInstance", Nbk._stop),
    ("POST", "instances", "idleinstanceculler"): ("CreateIdleInstanceCuller", Nbk._culler),
    ("GET", "instances", "events"): ("GetInstanceEvents", Nbk._events),
    ("GET", "instance", 4): ("GetMetrics", Nbk._metrics),
    ("POST", "sanitychecks", 2): ("CreateSanityCheckTask", Nbk._sanity_create),
    ("GET", "sanitychecks", 3): ("GetSanityCheckTask", Nbk._sanity_get),
    ("GET", "tokens", 1): ("GetToken", Nbk._token),
    ("GET", "hvxspecs", 1): ("ListHvxSpecs", Nbk._specs),
}


# --- the answer sets
def _walk_forwards(body, fn):
    vpcs = [body.get("UserVpc")] + [r.get("UserVpc") for r in body.get("Instances") or [] if r]
    for vpc in vpcs:
        for fi in (vpc or {}).get("ForwardInfos") or []:
            fn(fi)


def _odd(op, body):
    if not isinstance(body, dict):
        return body
    body = copy.deepcopy(body)
    if isinstance(body.get("TotalCount"), int):
        body["TotalCount"] = str(body["TotalCount"])
    if body.get("Success") is True:
        body["Success"] = "TRUE"

    def numeric_ports(fi):
        for k in ("ForwardPort", "ExternalPort"):
            if isinstance(fi.get(k), str) and fi[k].isdigit():
                fi[k] = int(fi[k])
        for side in ("Intranet", "Internet"):
            addr = (fi.get("ConnectInfo") or {}).get(side)
            if addr and str(addr.get("Port", "")).isdigit():
                addr["Port"] = int(addr["Port"])
    _walk_forwards(body, numeric_ports)
    if op == "GetInstance" and body.get("UserVpc"):
        body["ForwardInfos"] = copy.deepcopy(body["UserVpc"].get("ForwardInfos"))
    if op == "GetMetrics" and str(body.get("Period", "")).isdigit():
        body["Period"] = int(body["Period"])
    if op == "GetInstanceEvents" and body.get("Events") is not None:
        body["Events"] = [None] + body["Events"]
    if op == "GetSanityCheckTask" and "requestId" in body:
        body["RequestId"] = body.pop("requestId")
    if op == "ListInstances":
        for r in body.get("Instances") or []:
            r["ProxyPath"] = "/proxy/odd/"
            r["PodIps"] = [{"Ip": "10.1.0.1"}]
            r["NodeErrorRecovery"] = {"hasNodeError": True}
            if r.get("Tags"):
                r["Tags"] = [{"Key": t.get("TagKey"), "Value": t.get("TagValue")} for t in r["Tags"]]
    return body


def _misfit(op, body):
    if op == "GetToken":
        return [body]
    if not isinstance(body, dict):
        return body
    body = copy.deepcopy(body)
    if "HttpStatusCode" in body:
        body["HttpStatusCode"] = 3000000000
    if op == "GetMetrics" and isinstance(body.get("Datapoints"), str):
        body["Datapoints"] = json.loads(body["Datapoints"])
    return body


def install(server):
    """Plugs the routes into `server` (a cloud.CloudServer) and teaches its
    settings the "nbk" key; /reset restores the store. Returns the store."""
    n = Nbk()
    # The singular "instance" has its own route: as a prefix without its
    # slash it would swallow the plural routes.
    for p in ("/api/v2/instances", "/api/v2/instances/*", "/api/v2/instance/*",
              "/api/v2/sanitychecks/*", "/api/v2/tokens", "/api/v2/hvxspecs"):
        server.route(None, p, n.handle)
    server.add_service("nbk", n.settings, n.reset)
    return n
