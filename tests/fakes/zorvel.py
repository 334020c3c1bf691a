"""The workspace service's routes on the fake cloud: workspaces, datasets and
images held in memory, answered as the service would (all GET):

  /api/v1/workspaces          ListWorkspaces: PageNumber, PageSize, WorkspaceIds
                              (comma-separated ids, exact), WorkspaceName (part of
                              the name)
  /api/v1/workspaces/{id}     GetWorkspace
  /api/v1/datasets            ListDatasets: PageNumber, PageSize, WorkspaceId,
                              DatasetIds, Name (part of the name)
  /api/v1/datasets/{id}       GetDataset
  /api/v1/images              ListImages: PageNumber, PageSize, WorkspaceId, Name,
                              Labels ("key=value,..."); labels only with Verbose=true

Dispatch is on the raw target: the id is the last raw segment, percent-decoded
only after the split, so "a%2Fb%20c" is the one id "a/b c". Pages count from 1
(default 1, size 20); a page before the first, or of size 0 or less, is empty;
a page number or size that is no integer answers 400 InvalidParameter. An
unknown id answers 404 WorkspaceNotFound / DatasetNotFound. Every request is in
the cloud's record with its raw "target" and "query", so tests see which keys
were sent at all.

Fixture sets (SETS), chosen with the cloud's settings {"zorvel": NAME}; /reset
goes back to "default":

  default   25 workspaces, 23 datasets, 26 images: more rows than a page; two
            workspaces marked default (ws-1002, ws-1004); IsDefault absent and
            EnvTypes absent (ws-1003) or [] (ws-1004); rows carrying
            "resourceGroupId" and one carrying "ResourceGroupId" (ws-1003);
            ids with a slash and a blank ("ws/odd id", "ds/odd id"); images
            with two "system.chipType" labels, a keyless and a valueless one,
            URIs "h/ns/r:t", "h/r", "h//r", "", "h/ns/" and none; a dataset
            version whose DataSize is 9007199254740993; ExtraInfos with
            CamelCase keys
  empty     every list empty (TotalCount 0), every get 404
  bare      every answer 200 with no body at all
  nototal   lists answer {"RequestId"} only: no list, no TotalCount
  odd       lists ignore the query and answer TotalCount as the text "12"
            ("3", "2") with a null element first
  misfit    an object where a text belongs, after a row that fits, in every
            list and in every get (a conversion error; the fill stops there)
"""

import urllib.parse

import base
import paging

SETS = ("default", "empty", "bare", "nototal", "odd", "misfit")

T0 = "2024-05-01T08:00:00.000Z"
T1 = "2024-06-02T09:30:00.000Z"


def _workspace(i, name, **extra):
    w = {"WorkspaceId": "ws-%d" % i, "WorkspaceName": name, "DisplayName": name.title(),
         "Status": "ENABLED", "Creator": "1557702098194904", "Description": "%s workspace" % name,
         "EnvTypes": ["prod"], "IsDefault": False, "resourceGroupId": "rg-%s" % name,
         "AdminNames": ["admin"], "ExtraInfos": {"TenantId": "t-1"},
         "GmtCreateTime": T0, "GmtModifiedTime": T1}
    w.update(extra)
    return {k: v for k, v in w.items() if v is not ...}


def _workspaces():
    rows = [
        _workspace(1001, "alpha"),
        _workspace(1002, "beta", IsDefault=True, EnvTypes=["dev", "prod"]),
        # Absent IsDefault and EnvTypes; the resource group under the other key.
        _workspace(1003, "gamma", IsDefault=..., EnvTypes=..., resourceGroupId=...,
                   ResourceGroupId="rg-upper"),
        _workspace(1004, "delta", IsDefault=True, EnvTypes=[], resourceGroupId=...),
        dict(_workspace(0, "odd"), WorkspaceId="ws/odd id"),
    ]
    rows += [_workspace(2000 + i, "bulk-%02d" % i, EnvTypes=["dev"]) for i in range(6, 26)]
    return rows


def _label(k, v):
    return {"Key": k, "Value": v}


def _dataset(i, workspace, **extra):
    d = {"DatasetId": "ds-%d" % i, "Name": "data-%d" % i, "Uri": "oss://bucket/data/%d/" % i,
         "DataType": "COMMON", "DataSourceType": "OSS", "Accessibility": "PRIVATE",
         "SourceType": "USER", "WorkspaceId": workspace, "ProviderType": "Ecs",
         "Description": "dataset %d" % i, "OwnerId": "1557702098194904",
         "Labels": [_label("team", "ml")], "GmtCreateTime": T0, "GmtModifiedTime": T1}
    d.update(extra)
    return d


def _datasets():
    rows = [
        _dataset(1, "ws-1001", LatestVersion={
            "VersionName": "v1", "DataCount": 3, "DataSize": 9007199254740993,
            "Labels": [_label("stage", "raw")], "Uri": "oss://bucket/data/1/v1/"},
            SharingConfig={"SharedTo": [{"WorkspaceId": "ws-1002", "Status": "ACTIVE",
                                         "AllowedMountAccessLevels": ["RO"]}]},
            SharedFrom={"SourceWorkspaceId": "ws-1009", "IsSecureMode": False}),
        _dataset(2, "ws-1002", Description=None, ProviderType=None),
        dict(_dataset(0, "ws-1001"), DatasetId="ds/odd id"),
    ]
    rows += [_dataset(100 + i, "ws-1001") for i in range(3, 23)]
    return rows


def _image(i, uri, labels, workspace=None, **extra):
    img = {"ImageId": "img-%d" % i, "Name": "image-%d" % i, "ImageUri": uri,
           "Accessibility": "PUBLIC" if workspace is None else "PRIVATE",
           "SourceType": "SYSTEM" if workspace is None else "USER",
           "Size": 1024 * i, "Labels": labels, "Description": "image %d" % i,
           "UserId": "1557702098194904", "GmtCreateTime": T0, "GmtModifiedTime": T1}
    if workspace is not None:
        img["WorkspaceId"] = workspace
    img.update(extra)
    return {k: v for k, v in img.items() if v is not ...}


def _images():
    preset = [_label("system.official", "true")]
    custom = [_label("system.official", "false")]
    rows = [
        _image(1, "h/ns/r:t", preset + [_label("system.chipType", "GPU"),
                                        _label("system.chipType", "PPU")],
               Size=9007199254740993),
        _image(2, "h/r", preset + [{"Value": "keyless"}, {"Key": "system.chipType"}]),
        _image(3, "h//r", custom + [None], workspace="ws-1001"),
        _image(4, "", custom + [_label("system.chipType", "")], workspace="ws-1002"),
        _image(5, ..., custom, workspace="ws-1001", Size=...),
        _image(6, "h/ns/", custom, workspace="ws-1001"),
    ]
    rows += [_image(100 + i, "registry.example/pai/image-%d:1.0" % i,
                    preset + [_label("system.chipType", "GPU")]) for i in range(7, 27)]
    return rows


def _error(status, code, message, request_id="req-zorvel-error"):
    return paging.error(status, code, message, request_id)


class Zorvel:
    """The store and its routes; one per cloud server."""

    def __init__(self):
        self.set_name = "default"

    def select(self, name):
        if name not in SETS:
            raise ValueError("unknown zorvel fixture set %r; known: %s" % (name, ", ".join(SETS)))
        self.set_name = name

    # --- dispatch
    def handle(self, req):
        if req.method != "GET":
            return None
        raw = req.path[len("/api/v1/"):]
        kind, slash, rest = raw.partition("/")
        if "/" in rest:
            return None
        query = paging.query_of(req)
        item = urllib.parse.unquote(rest) if slash else None
        try:
            return self._answer(kind, item, query)
        except paging.BadParameter as e:
            return _error(400, "InvalidParameter", str(e))

    def _answer(self, kind, item, query):
        s = self.set_name
        plural = {"workspaces": "Workspaces", "datasets": "Datasets", "images": "Images"}[kind]
        if s == "bare":
            return base.Answer(200, headers=[("Content-Type", "application/json")])
        if item is not None:
            if kind == "images":
                return None
            return self._get(kind, item)
        if s == "nototal":
            return base.Answer.json({"RequestId": "req-nototal"})
        if s == "odd":
            first = {"workspaces": _workspaces, "datasets": _datasets, "images": _images}[kind]()
            rows = [None] + first[:2]
            return base.Answer.json({"RequestId": "req-odd", "TotalCount": str(12 if kind == "workspaces"
                                                                                else len(rows)),
                                     plural: rows})
        if s == "misfit":
            key = {"workspaces": "WorkspaceName", "datasets": "Name", "images": "Name"}[kind]
            fits = {"workspaces": _workspaces, "datasets": _datasets, "images": _images}[kind]()[0]
            return base.Answer.json({"RequestId": "req-misfit", "TotalCount": 2,
                                     plural: [fits, dict(fits, **{key: {"Text": "no"}})]})
        rows = [] if s == "empty" else getattr(self, "_list_" + kind)(query)
        return base.Answer.json({"RequestId": "req-list-" + kind, "TotalCount": len(rows),
                                 plural: paging.page(rows, query)})

    def _list_workspaces(self, query):
        rows = _workspaces()
        ids = paging.csv(query.get("WorkspaceIds"))
        if ids:
            rows = [w for w in rows if w["WorkspaceId"] in ids]
        name = query.get("WorkspaceName")
        if name:
            rows = [w for w in rows if name in w["WorkspaceName"]]
        return rows

    def _list_datasets(self, query):
        rows = _datasets()
        if query.get("WorkspaceId"):
            rows = [d for d in rows if d.get("WorkspaceId") == query["WorkspaceId"]]
        ids = paging.csv(query.get("DatasetIds"))
        if ids:
            rows = [d for d in rows if d["DatasetId"] in ids]
        if query.get("Name"):
            rows = [d for d in rows if query["Name"] in d["Name"]]
        return rows

    def _list_images(self, query):
        rows = _images()
        if query.get("WorkspaceId"):
            rows = [i for i in rows if i.get("WorkspaceId") == query["WorkspaceId"]]
        if query.get("Name"):
            rows = [i for i in rows if query["Name"] in i["Name"]]
        for want in paging.csv(query.get("Labels")):
            k, _, v = want.partition("=")
            rows = [i for i in rows
                    if any(lb and lb.get("Key") == k and lb.get("Value") == v for lb in i["Labels"])]
        if query.get("Verbose") != "true":
            rows = [{k: v for k, v in i.items() if k != "Labels"} for i in rows]
        return rows

    def _get(self, kind, item):
        if self.set_name == "misfit":
            key = "WorkspaceName" if kind == "workspaces" else "Name"
            return base.Answer.json({"RequestId": "req-misfit", "Description": "fits",
                                     key: {"Text": "no"}})
        rows = [] if self.set_name == "empty" else (
            _workspaces() if kind == "workspaces" else _datasets())
        id_key = "WorkspaceId" if kind == "workspaces" else "DatasetId"
        for row in rows:
            if row[id_key] == item:
                return base.Answer.json(self._whole(kind, row))
        if kind == "workspaces":
            return _error(404, "WorkspaceNotFound", "The workspace %s does not exist." % item,
                          "req-ws-notfound")
        return _error(404, "DatasetNotFound", "The dataset %s does not exist." % item,
                      "req-ds-notfound")

    def _whole(self, kind, row):
        body = dict(row)
        body["RequestId"] = "req-get-" + kind
        if kind == "workspaces":
            # The single workspace carries its resource group under the
            # capitalised key, and more than the listed row.
            group = body.pop("resourceGroupId", None)
            if group is not None:
                body["ResourceGroupId"] = group
            body["Owner"] = {"UserId": "1557702098194904", "UserName": "owner", "UserKp": "kp-1",
                             "DisplayName": "Owner"}
            body["ExtraInfos"] = {"TenantId": "t-1", "QuotaBytes": 9007199254740993,
                                  "NestedInfo": {"InnerKey": 1.0, "HTTPStatus": "ok"}}
        else:
            body["Provider"] = "zenta"
        return body


def install(server):
    """Plugs the routes into `server` (a cloud.CloudServer) and teaches its
    settings the "zorvel" key, which /reset sets back; returns the store."""
    z = Zorvel()
    for p in ("/api/v1/workspaces", "/api/v1/datasets", "/api/v1/images"):
        server.route("GET", p, z.handle)
        server.route("GET", p + "/*", z.handle)
    server.add_service("zorvel", z.select, lambda: z.select("default"))
    return z
