"""The resource service's routes on the fake cloud: quotas, their queued
workloads and per-user usage, and resource groups, held in memory and
answered as the service would (all GET):

  /api/v1/quotas/                        ListQuotas: PageNumber, PageSize,
                                         QuotaName (part of the name),
                                         Statuses, QuotaIds, WorkspaceIds
                                         (comma-separated, exact),
                                         ResourceType, GPUType, ParentQuotaId,
                                         HasResource=true (quotas with usage
                                         details); details only with
                                         Verbose=true
  /api/v1/quotas/{id}                    GetQuota: the usage details and the
                                         workspace specs only with
                                         Verbose=true, "NodesMeta" with
                                         WithNodeMeta=true
  /api/v1/quotas/{id}/workloads          ListQuotaWorkloads: PageNumber,
                                         PageSize, Status, WorkloadType,
                                         WorkloadStatuses, WorkloadIds,
                                         UserIds (comma-separated); only the
                                         caller's own ("u-me") unless
                                         ShowOwn=false; finished workloads
                                         only with WithHistoricalData=true
                                         and their ids
  /api/v1/quotas/{id}/activeuserusages   ListQuotaActiveUserUsages: UserId,
                                         WorkloadCount (exact)
  /api/v1/resources                      ListResourceGroups: PageNumber,
                                         PageSize, Name (part), Status,
                                         ResourceType, HasResource=true (groups
                                         with nodes); groups outside the
                                         workspace only with ShowAll=true
  /api/v1/resources/{id}                 GetResourceGroup: "WorkspaceID" only
                                         with IsZorvelDataEnabled=true

The wrong slash forms "/api/v1/quotas" and "/api/v1/resources/" answer 404,
so a client that adds or drops one shows. Dispatch is on the raw target: it
is split into segments before percent-decoding, so "q%2F1%20x" is the one id
"q/1 x", and an empty id keeps its empty segment ("/api/v1/quotas//workloads"
answers 404 QuotaNotFound). Pages count from 1 (default 1, size 20); a page
number or size that is no integer answers 400 InvalidParameter. Every request
is in the cloud's record with its raw "target" and "query", so tests see which
keys were sent at all.

The answers carry the amount texts 2, 0.5, 500m, 16Gi, 1.5Gi, 512Ki, 1G, 2P,
1gi, 1Ti and abc at several depths, a CPU sent as a number, node counts and
positions sent as texts, an endpoint named "JupyterLab", SubQuotas [], a null
list element, a group row keyed "ResourceGroupId" (not the service's
"ResourceGroupID"), and per-quota user-usage variants: quota-1 under both
keys, quota-2 only under the old key "QuotaUserUsage", quota-3 with the new
key empty, quota-4 with one null user under the new key.

Fixture sets (SETS), chosen with the cloud's settings {"vokstudio": NAME};
/reset goes back to "default":

  default    the store above
  empty      every list empty (TotalCount 0), every get 404
  bare       every answer 200 with no body at all
  misfit     ListQuotas answers TotalCount 3000000000; every other answer an
             object where a text belongs
  notfound, forbidden, conflict, server
             every answer the error of that class: 404 NotFound, 403
             Forbidden, 409 Conflict, 500 InternalError ({"Code", "Message",
             "RequestId"})
"""

import copy
import urllib.parse

import base
import paging

SETS = ("default", "empty", "bare", "misfit", "notfound", "forbidden", "conflict", "server")

ERRORS = {
    "notfound": (404, "NotFound", "The specified resource does not exist."),
    "forbidden": (403, "Forbidden", "You are not authorized to operate on the specified resource."),
    "conflict": (409, "Conflict", "The resource is in a conflicting state."),
    "server": (500, "InternalError", "The request processing has failed due to some unknown error."),
}

T0 = "2024-05-01T08:00:00Z"
T1 = "2024-06-02T09:30:00Z"
ME = "u-me"
WORKSPACE = "ws-1001"


def _amount(cpu=..., gpu=..., memory=..., gpu_type=...):
    a = {"CPU": cpu, "GPU": gpu, "GPUType": gpu_type, "Memory": memory}
    return {k: v for k, v in a.items() if v is not ...}


def _quotas():
    one = {
        "QuotaId": "quota-1", "QuotaName": "train-a", "Description": "training pool",
        "Status": "Ready", "ResourceType": "HVX", "GPUType": "A100", "Version": "v3",
        "CreatorId": "1557702098194904", "AllocateStrategy": "ByNodeSpecs",
        "QueueStrategy": "PaiStrategyIntelligent", "LatestOperationId": "op-1",
        "GmtCreatedTime": T0, "GmtModifiedTime": T1, "ReasonCode": "", "ReasonMessage": "",
        "HyperZones": ["zn-east-1a"], "ResourceGroupIds": ["rg-1"],
        "Labels": [{"Key": "official", "Value": "true"}],
        "Workspaces": [{"WorkspaceId": WORKSPACE, "WorkspaceName": "alpha"}],
        "SubQuotas": [],
        "Min": {"NodeSpecs": [{"Type": "ecs.gn7", "Count": 2, "HyperType": "",
                               "BindingPolicy": {"NodeSpecCount": 2, "IncludeNodes": ["n-1"]}}]},
        "QuotaCluster": {"ClusterType": "K8s", "Image": "img", "Status": "Ready",
                         "Endpoints": {"JupyterLab": "https://lab.example.internal"},
                         "DataSources": [{"DataSourceId": "d-1", "MountPath": "/mnt/d", "Uri": "oss://b/"}]},
        "QuotaConfig": {
            "ZMX": {"ZMXQuotaId": "zmx-1", "AssociatedProducts": ["trn"]},
            "ClusterId": "c-1", "DefaultGPUDriver": "535.54", "SupportGPUDrivers": ["535.54", "550.90"],
            "SupportRDMA": True, "EnableGPUShare": False,
            "UserVpc": {"VpcId": "vpc-1", "SwitchId": "vsw-1", "ExtendedCIDRs": ["10.0.0.0/8"],
                        "DefaultForwardInfo": {"NatGatewayId": "ngw-1"}},
            "SelfQuotaPreemptionConfig": {"PreemptedPriorities": [1, None, 3]},
            "SubQuotaPreemptionConfig": {"PreemptedPriorityUpperBound": 9007199254740993},
            "ResourceSpecs": [{"Product": "trn", "WorkspaceId": WORKSPACE,
                               "Specs": [{"SpecName": "big", "IsGuaranteedValid": True,
                                          "Spec": _amount("96", "8", "1Ti")}]}],
        },
        "QuotaDetails": {
            "ActualMinQuota": _amount("2", "8", "16Gi", "A100"),
            "UsedQuota": _amount("500m", "2", "1.5Gi"),
            "AllocatedQuota": _amount(4, "4", "512Ki"),
            "RequestedQuota": _amount("0.5", "1G", "2P"),
            "DesiredMinQuota": _amount(memory="1gi"),
            "NodeStatistics": {"ActualMinNodeNum": 4, "AllocatedNodeNum": "3",
                               "ActualMinHyperNodeNum": 1, "AllocatedHyperNodeNum": 1,
                               "EmptyNodeNum": 9007199254740993,
                               "AllocatedHyperNodeDetails": [{"HyperNodeName": "h-1", "TotalNodeNum": 4}]},
        },
    }
    two = {
        "QuotaId": "quota-2", "QuotaName": "infer-b", "Status": "Creating", "ResourceType": "Tessel",
        "GPUType": "T4", "Workspaces": [{"WorkspaceId": "ws-1002", "WorkspaceName": "beta"}],
        "SubQuotas": [{"QuotaId": "quota-3", "QuotaName": "child-c"}],
        "GmtCreatedTime": T0,
    }
    three = {
        "QuotaId": "quota-3", "QuotaName": "child-c", "Status": "Ready", "ResourceType": "HVX",
        "ParentQuotaId": "quota-2", "GPUType": "A100",
        "QuotaDetails": {"ActualMinQuota": _amount("abc", "abc", "abc"),
                         "UsedQuota": _amount(" 4 ", "abc", "100m")},
    }
    odd = {"QuotaId": "q/1 x*~", "QuotaName": "odd one", "Status": "Ready", "ResourceType": "HVX"}
    return [one, two, None, three, odd]


def _workloads():
    def w(i, user, status, wstatus, wtype="trn", **extra):
        row = {"WorkloadId": "%s%08d" % (wtype, i), "WorkloadName": "job-%d" % i, "WorkloadType": wtype,
               "WorkloadStatus": wstatus, "Status": status, "Position": str(i), "Priority": 1,
               "QuotaId": "quota-1", "UserId": user, "UserName": "user-" + user,
               "WorkspaceId": WORKSPACE, "WorkspaceName": "alpha", "GmtCreatedTime": T0,
               "GmtEnqueuedTime": T1, "Resource": _amount("500m", "1", "16Gi")}
        row.update(extra)
        return row
    return [
        w(1, ME, "Dequeued", "Running"),
        w(2, ME, "Enqueued", "Queuing", "nbk", Resource=_amount("2", "0", "1.5Gi")),
        w(3, "u-other", "Enqueued", "Queuing", UseOversoldResource=True),
        w(12345678, ME, "Dequeued", "Succeeded", historical=True),
    ]


def _user(uid, count, submitted, used):
    return {"UserId": uid, "Username": "user-" + uid, "WorkloadCount": count,
            "Resources": {"Submitted": submitted, "Used": used}}


def _user_usages():
    me = _user(ME, 2, _amount("2500m", "1", "16Gi"), _amount("500m", "1", "512Ki"))
    other = _user("u-other", "1", _amount("1", "abc", "1G"), _amount("0", "0", "0"))
    old = _user("u-old", 0, _amount("0.5"), _amount(memory="2P"))
    return {
        "quota-1": {"QuotaUserUsages": [me, other], "QuotaUserUsage": [old]},
        "quota-2": {"QuotaUserUsage": [old, me]},
        "quota-3": {"QuotaUserUsages": [], "QuotaUserUsage": [other]},
        "quota-4": {"QuotaUserUsages": [None]},
    }


def _groups():
    vpc = {"VpcId": "vpc-1", "ExtendedCIDRs": []}
    return [
        {"ResourceGroupID": "rg-1", "Name": "gpu-pool", "Status": "Ready", "ResourceType": "HVX",
         "NodeCount": "3", "Version": "v1", "CreatorID": "1557702098194904", "WorkspaceID": WORKSPACE,
         "GmtCreatedTime": T0, "GmtModifiedTime": T1, "UserVpc": vpc},
        # The id under the wrong spelling: the row's id stays absent.
        {"ResourceGroupId": "rg-2", "Name": "cpu-pool", "Status": "Creating", "ResourceType": "Tessel",
         "NodeCount": 0, "WorkspaceID": WORKSPACE},
        {"ResourceGroupID": "rg/odd id", "Name": "elsewhere", "Status": "Ready", "ResourceType": "HVX",
         "NodeCount": 2},
    ]


def _group_body(g, with_workspace):
    body = {k: v for k, v in g.items() if k not in ("NodeCount", "ResourceGroupID", "ResourceGroupId")}
    if not with_workspace:
        body.pop("WorkspaceID", None)
    body.update({"RequestId": "req-get-group", "ClusterID": "c-1", "ComputingResourceProvider": "ECS",
                 "Description": "a <pool> & more", "SupportRDMA": False,
                 "Tags": [{"TagKey": "team", "TagValue": "ml"}, None]})
    return body


def _error(status, code, message, request_id="req-vokstudio-error"):
    return paging.error(status, code, message, request_id)


class VokStudio:
    """The store and its routes; one per cloud server."""

    def __init__(self):
        self.set_name = "default"

    def select(self, name):
        if name not in SETS:
            raise ValueError("unknown vokstudio fixture set %r; known: %s" % (name, ", ".join(SETS)))
        self.set_name = name

    # --- dispatch
    def handle(self, req):
        if req.method != "GET":
            return None
        segments = req.path.split("/")[3:]  # "", "api", "v1", then the rest
        kind, ids = segments[0], [urllib.parse.unquote(s) for s in segments[1:]]
        query = paging.query_of(req)
        route = self._route(kind, ids)
        if route is None:
            return None
        s = self.set_name
        if s in ERRORS:
            return _error(*ERRORS[s])
        if s == "bare":
            return base.Answer(200, headers=[("Content-Type", "application/json")])
        if s == "misfit":
            return self._misfit(route)
        try:
            return getattr(self, "_" + route)(ids, query)
        except paging.BadParameter as e:
            return _error(400, "InvalidParameter", str(e))

    @staticmethod
    def _route(kind, ids):
        if kind == "quotas":
            if len(ids) == 1:
                return "list_quotas" if ids[0] == "" else "get_quota"
            if len(ids) == 2 and ids[1] == "workloads":
                return "workloads"
            if len(ids) == 2 and ids[1] == "activeuserusages":
                return "user_usages"
            return None
        if kind == "resources":
            if not ids:
                return "list_groups"
            if len(ids) == 1 and ids[0] != "":
                return "get_group"
        return None

    @staticmethod
    def _misfit(route):
        if route == "list_quotas":
            return base.Answer.json({"RequestId": "req-misfit", "TotalCount": 3000000000,
                                     "Quotas": [{"QuotaId": "quota-1"}]})
        key = {"get_quota": "QuotaName", "workloads": "RequestId", "user_usages": "RequestId",
               "list_groups": "RequestId", "get_group": "Name"}[route]
        return base.Answer.json({"Description": "fits", key: {"Text": "no"}})

    def _empty(self):
        return self.set_name == "empty"

    def _quota(self, quota_id):
        if self._empty():
            return None
        for q in _quotas():
            if q is not None and q["QuotaId"] == quota_id:
                return q
        return None

    @staticmethod
    def _no_quota(quota_id):
        return _error(404, "QuotaNotFound", "The quota %s does not exist." % quota_id, "req-quota-notfound")

    # --- quotas
    def _list_quotas(self, ids, query):
        rows = [] if self._empty() else _quotas()

        def keep(q, test):
            return q is None or test(q)
        if query.get("QuotaName"):
            rows = [q for q in rows if keep(q, lambda q: query["QuotaName"] in q.get("QuotaName", ""))]
        for key, field in (("Statuses", "Status"), ("QuotaIds", "QuotaId")):
            wanted = paging.csv(query.get(key))
            if wanted:
                rows = [q for q in rows if keep(q, lambda q: q.get(field) in wanted)]
        for key in ("ResourceType", "GPUType", "ParentQuotaId"):
            if query.get(key):
                rows = [q for q in rows if keep(q, lambda q: q.get(key) == query[key])]
        workspaces = paging.csv(query.get("WorkspaceIds"))
        if workspaces:
            rows = [q for q in rows if keep(q, lambda q: any(
                w["WorkspaceId"] in workspaces for w in q.get("Workspaces", [])))]
        if query.get("HasResource") == "true":
            rows = [q for q in rows if keep(q, lambda q: "QuotaDetails" in q)]
        if query.get("Verbose") != "true":
            rows = [None if q is None else {k: v for k, v in q.items() if k != "QuotaDetails"}
                    for q in rows]
        return base.Answer.json({"RequestId": "req-list-quotas", "TotalCount": len(rows),
                                 "Quotas": paging.page(rows, query)})

    def _get_quota(self, ids, query):
        q = self._quota(ids[0])
        if q is None:
            return self._no_quota(ids[0])
        body = copy.deepcopy(q)
        body.pop("GPUType", None)
        if query.get("Verbose") != "true":
            body.pop("QuotaDetails", None)
            body.get("QuotaConfig", {}).pop("ResourceSpecs", None)
        if query.get("WithNodeMeta") == "true":
            body["NodesMeta"] = [{"NodeName": "n-1", "Labels": {"zone": "a"}}]
        body["RequestId"] = "req-get-quota"
        return base.Answer.json(body)

    def _workloads(self, ids, query):
        if self._quota(ids[0]) is None:
            return self._no_quota(ids[0])
        rows = [w for w in _workloads() if w["QuotaId"] == ids[0]]
        wanted_ids = paging.csv(query.get("WorkloadIds"))
        if query.get("WithHistoricalData") == "true" and wanted_ids:
            rows = [w for w in rows if not w.get("historical") or w["WorkloadId"] in wanted_ids]
        else:
            rows = [w for w in rows if not w.get("historical")]
        if query.get("ShowOwn", "true") != "false":
            rows = [w for w in rows if w["UserId"] == ME]
        if query.get("Status"):
            rows = [w for w in rows if w["Status"] == query["Status"]]
        if query.get("WorkloadType"):
            rows = [w for w in rows if w["WorkloadType"] == query["WorkloadType"]]
        for key, field in (("WorkloadStatuses", "WorkloadStatus"), ("WorkloadIds", "WorkloadId"),
                           ("UserIds", "UserId")):
            wanted = paging.csv(query.get(key))
            if wanted:
                rows = [w for w in rows if w[field] in wanted]
        rows = [{k: v for k, v in w.items() if k != "historical"} for w in rows]
        return base.Answer.json({"RequestId": "req-workloads", "TotalCount": str(len(rows)),
                                 "Workloads": paging.page(rows, query)})

    def _user_usages(self, ids, query):
        usages = {} if self._empty() else _user_usages()
        if ids[0] not in usages:
            return self._no_quota(ids[0])
        body = copy.deepcopy(usages[ids[0]])
        for key in ("QuotaUserUsages", "QuotaUserUsage"):
            if key not in body:
                continue
            rows = body[key]
            if query.get("UserId"):
                rows = [u for u in rows if u is None or u["UserId"] == query["UserId"]]
            if "WorkloadCount" in query:
                count = paging.integer(query, "WorkloadCount", 0)
                rows = [u for u in rows if u is None or int(u["WorkloadCount"]) == count]
            body[key] = paging.page(rows, query)
        body.update({"RequestId": "req-user-usages", "TotalCount": len(body.get("QuotaUserUsages", []))})
        return base.Answer.json(body)

    # --- resource groups
    def _list_groups(self, ids, query):
        rows = [] if self._empty() else _groups()
        if query.get("ShowAll") != "true":
            rows = [g for g in rows if g.get("WorkspaceID")]
        if query.get("Name"):
            rows = [g for g in rows if query["Name"] in g["Name"]]
        for key in ("Status", "ResourceType"):
            if query.get(key):
                rows = [g for g in rows if g[key] == query[key]]
        if query.get("HasResource") == "true":
            rows = [g for g in rows if int(g["NodeCount"]) > 0]
        return base.Answer.json({"RequestId": "req-list-groups", "TotalCount": len(rows),
                                 "ResourceGroups": paging.page(rows, query)})

    def _get_group(self, ids, query):
        for g in ([] if self._empty() else _groups()):
            if g.get("ResourceGroupID", g.get("ResourceGroupId")) == ids[0]:
                return base.Answer.json(_group_body(g, query.get("IsZorvelDataEnabled") == "true"))
        return _error(404, "ResourceGroupNotFound", "The resource group %s does not exist." % ids[0],
                      "req-group-notfound")


def install(server):
    """Plugs the routes into `server` (a cloud.CloudServer) and teaches its
    settings the "vokstudio" key, which /reset sets back; returns the store."""
    v = VokStudio()
    # "/api/v1/quotas/" itself is the list; "/api/v1/quotas" has no route.
    server.route("GET", "/api/v1/quotas/*", v.handle)
    server.route("GET", "/api/v1/resources", v.handle)
    server.route("GET", "/api/v1/resources/*", v.handle)
    server.add_service("vokstudio", v.select, lambda: v.select("default"))
    return v
