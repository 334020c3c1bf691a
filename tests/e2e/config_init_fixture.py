"""Shared pieces of the `config init` end-to-end tests: the expected
dialogue text, and answers of the workspace listing for the fake cloud."""

import json
import socket

import cloud_fixture

REGIONS = [
    ("zn-east-1", "华东1（青岚）"), ("zn-east-2", "华东2（澄海）"), ("zn-north-2", "华北2（燕山）"),
    ("zn-south-1", "华南1（南湾）"), ("zn-south-3", "华南3（珠屿）"), ("zn-north-6", "华北6（朔原）"),
    ("zn-northwest-2", "西北2（河西）"), ("zn-harbour", "南港"), ("ap-northeast-1", "东北亚1（北岬）"),
    ("ap-northeast-2", "东北亚2（汉滨）"), ("ap-southeast-1", "东南亚1"),
    ("ap-southeast-3", "东南亚3（棕榈湾）"), ("ap-southeast-5", "东南亚5（千岛）"),
    ("ap-southeast-8", "东南亚8（南岬）"), ("us-east-1", "美东1（橡树谷）"),
    ("us-southeast-1", "美东南1（桃林）"), ("us-west-1", "美西1（湾区）"),
    ("eu-central-1", "欧洲中部1（莱茵）"), ("me-east-1", "中东1（沙湾）"),
    ("zn-east-2-finance-1", "华东2 金融云"),
]

HEAD = "Configuring the active profile. Nothing is written until the end.\n\n[1/4] Credentials\n"
NONE_FOUND = "  no usable credential found in the profile, the environment, or an instance role\n"
DOC = ("  Regions from VOK's endpoint documentation. Any other region id is accepted too "
       "— availability differs per product:\n")
WS_PROMPT = "  Workspace (number, id, or text to search names)"
STEP3 = "\n[3/4] Checking access and listing workspaces\n"
STEP4 = "\n[4/4] Writing the profile\n"
DONE = "\nDone. Check what is in force with 'vok config show'.\n"


def choice_list(options):
    width = max(len(v) for v, _ in options)
    out = ""
    for i, (value, label) in enumerate(options, 1):
        out += f"  {i:2d}) {value.ljust(width)}  {label}\n" if label else f"  {i:2d}) {value}\n"
    return out


def with_default(label, default):
    return f"{label} [{default}]: " if default else f"{label}: "


def keys_prompts(key_id="", masked=""):
    secret = f"  AccessKey Secret [{masked}, press Enter to keep]: " if masked else "  AccessKey Secret: "
    return with_default("  AccessKey ID", key_id) + secret


def region_step(default="", in_force=None, tries=1):
    out = "\n[2/4] Region\n"
    if in_force:
        out += f"  in force: {in_force[0]} (from {in_force[1]})\n"
    return out + DOC + (choice_list(REGIONS) + with_default("  Region", default)) * tries


def ws_options(rows):
    return [(r["WorkspaceId"], r.get("WorkspaceName", "") + ("  (default)" if r.get("IsDefault") else ""))
            for r in rows if r is not None]


def ws_choose(rows, default):
    return choice_list(ws_options(rows)) + with_default(WS_PROMPT, default)


def summary(region, workspace="  workspace_id  (not set)\n", creds=None):
    creds = creds or "  credentials   written to the profile\n"
    return STEP4 + f"  region        {region}\n" + workspace + creds + DONE


def listing(rows, total=None, status=200):
    body = {"RequestId": "req-ws"}
    if rows is not None:
        body["Workspaces"] = rows
    if total is not None:
        body["TotalCount"] = total
    return {"status": status, "headers": [["Content-Type", "application/json"]], "body": json.dumps(body)}


def service_error(status, code):
    return {"status": status, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps({"RequestId": "req-err", "Code": code, "Message": "scripted " + code})}


def ws(wid, name=None, default=None):
    row = {"WorkspaceId": wid}
    if name is not None:
        row["WorkspaceName"] = name
    if default is not None:
        row["IsDefault"] = default
    return row


def closed_port():
    """A loopback port nothing listens on: connections are refused at once."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def config_text(profiles, default_profile=None):
    doc = {"profiles": profiles}
    if default_profile:
        doc["defaults"] = {"profile": default_profile}
    return json.dumps(doc)


AK, SECRET = cloud_fixture.AK, cloud_fixture.SECRET
ENV_AK, ENV_SECRET = cloud_fixture.ENV_AK, cloud_fixture.ENV_SECRET
