"""Fake Google Compute Engine with its OAuth token endpoint.

Token endpoint (POST /token): takes the JWT-bearer grant, checks the
assertion as Google does: an RS256 signature by a registered service
account's key (kid and iss), aud equal to this endpoint's URL, exp - iat of
exactly 3600 s with iat near now, and a scope of exactly the scopes the
account was registered for. Answers {"access_token","expires_in","token_type"}
or Google's OAuth error {"error","error_description"} with status 400.

Compute Engine v1 (/compute/v1/...): every call needs "Authorization: Bearer
<token issued here>" whose scopes allow compute, else 401/403 in Google's
error envelope. Served: zones.list (pageToken/nextPageToken paging),
zones.get and disks.aggregatedList (pageToken/nextPageToken paging);
networks.list, networks.insert, networks.delete; subnetworks.aggregatedList,
subnetworks.insert, subnetworks.delete; and globalOperations.get and
regionOperations.get for the operations those answer. Answers use the
recorded shapes of data/gce/zones.json, aggregated_disks.json, networks.json,
aggregated_subnetworks.json and operation_insert_done.json (Apache Libcloud,
see data/gce/NOTICE). A project's networks and subnetworks start as the
recorded ones (with the project's name in their URLs).

Inserts and deletes check what the API checks (names of the resource name
pattern, required fields, the network of a subnetwork existing, a region in
the body naming the request's region, a network in use not being deleted,
duplicates) and answer a PENDING operation. While operations are held the
change is not made and the operation stays RUNNING until released.

Control routes (not recorded):
  POST /_accounts  {"client_email","private_key_id","public_key" (PEM),"scopes"?}
  POST /_zones     {"project","items":[zone,...],"page_size"?}  (default: the recorded zones, one page)
  POST /_disks     {"project","pages":[{scope: {"disks":[...]}|{"warning":...}}, ...]}
                   the aggregated disk list of a project, page by page (default: the recorded disks, one page)
  POST /_fail      {"method","path","status","body","times"?}   answer the next matching calls so
  POST /_network_state {"project","networks"?,"subnetworks"?,"page_size"?}  replace a project's networks
                   and subnetworks (lists of records; absent: the recorded ones) and the page size of
                   their list calls (absent: one page)
  POST /_hold      {"hold": true|false}   hold operations (changes wait for /_release)
  POST /_release   make the held changes and mark their operations DONE
  GET  /_rejections  why assertions or bearer tokens were refused, in order (DELETE clears them)

Firewalls: see the firewall section below (their own control routes).
"""
import base64
import copy
import json
import os
import re
import secrets
import sys
import threading
import time
import uuid

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding
from flask import Response, request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fakebase import json_response, make_app, run  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "gce")
COMPUTE_SCOPES = {"https://www.googleapis.com/auth/cloud-platform", "https://www.googleapis.com/auth/compute"}
JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"

with open(os.path.join(DATA, "zones.json")) as f:
    RECORDED_ZONES = json.load(f)["items"]
with open(os.path.join(DATA, "aggregated_disks.json")) as f:
    RECORDED_DISKS = json.load(f)["items"]
with open(os.path.join(DATA, "networks.json")) as f:
    RECORDED_NETWORKS = json.load(f)["items"]
with open(os.path.join(DATA, "aggregated_subnetworks.json")) as f:
    RECORDED_SUBNETWORKS = [s for scope in json.load(f)["items"].values() for s in scope.get("subnetworks", [])]
# Resource URLs name the public API host, as the API writes them.
RESOURCE_BASE = "https://www.googleapis.com/compute/v1/"
NAME_PATTERN = "(?:[a-z](?:[-a-z0-9]{0,61}[a-z0-9])?)"

app = make_app("gce")
lock = threading.Lock()
accounts = {}   # client_email -> {"kid", "key", "scopes"}
tokens = {}     # access token -> {"email", "scopes", "expires"}
projects = {}   # project -> {"items", "page_size"}
disk_pages = {}  # project -> [items of page 1, items of page 2, ...]
failures = []   # scripted answers
networks = {}   # project -> {"networks", "subnetworks", "page_size"}
operations = {}  # operation name -> {"op", "apply"}
held = {"hold": False, "pending": []}
rejections = []


def b64url_decode(s):
    return base64.urlsafe_b64decode(s + "=" * (-len(s) % 4))


def oauth_error(code, description, status=400):
    return json_response({"error": code, "error_description": description}, status)


def api_error(status, message, reason, extra=None):
    item = {"message": message, "domain": "global", "reason": reason}
    item.update(extra or {})
    return json_response({"error": {"code": status, "message": message, "errors": [item]}}, status)


def reject(reason):
    with lock:
        rejections.append(reason)


@app.before_request
def scripted_failure():
    if request.path.startswith("/_"):
        return None
    with lock:
        for rule in failures:
            if rule["method"] == request.method and request.path == rule["path"] and rule["times"] != 0:
                rule["times"] -= 1
                body = rule["body"]
                return Response(body if isinstance(body, str) else json.dumps(body), status=rule["status"],
                                mimetype="application/json")
    return None


@app.post("/_accounts")
def add_account():
    a = request.get_json()
    key = serialization.load_pem_public_key(a["public_key"].encode())
    with lock:
        accounts[a["client_email"]] = {"kid": a["private_key_id"], "key": key,
                                       "scopes": set(a.get("scopes") or COMPUTE_SCOPES)}
    return Response("", status=204)


@app.post("/_zones")
def set_zones():
    z = request.get_json()
    with lock:
        projects[z["project"]] = {"items": z["items"], "page_size": z.get("page_size")}
    return Response("", status=204)


@app.post("/_disks")
def set_disks():
    d = request.get_json()
    with lock:
        disk_pages[d["project"]] = d["pages"]
    return Response("", status=204)


@app.post("/_fail")
def add_failure():
    r = request.get_json()
    with lock:
        failures.append({"method": r["method"], "path": r["path"], "status": r["status"], "body": r.get("body", ""),
                         "times": r.get("times", 1)})
    return Response("", status=204)


@app.get("/_rejections")
def get_rejections():
    with lock:
        return json_response(list(rejections))


@app.delete("/_rejections")
def clear_rejections():
    with lock:
        rejections.clear()
    return Response("", status=204)


@app.post("/token")
def token():
    if request.mimetype != "application/x-www-form-urlencoded":
        reject("token: content type " + request.mimetype)
        return oauth_error("invalid_request", "Bad Request")
    if request.form.get("grant_type") != JWT_BEARER:
        reject("token: grant_type")
        return oauth_error("unsupported_grant_type", "Invalid grant_type: " + request.form.get("grant_type", ""))
    parts = request.form.get("assertion", "").split(".")
    if len(parts) != 3:
        reject("token: assertion is not a JWS")
        return oauth_error("invalid_grant", "Invalid JWT: Malformed")
    try:
        header = json.loads(b64url_decode(parts[0]))
        claims = json.loads(b64url_decode(parts[1]))
        signature = b64url_decode(parts[2])
    except ValueError:
        reject("token: assertion does not decode")
        return oauth_error("invalid_grant", "Invalid JWT: Malformed")
    if header.get("alg") != "RS256" or header.get("typ") != "JWT":
        reject("token: header %r" % header)
        return oauth_error("invalid_grant", "Invalid JWT Signature.")
    with lock:
        account = accounts.get(claims.get("iss"))
    if account is None or header.get("kid") != account["kid"]:
        reject("token: unknown issuer or key id")
        return oauth_error("invalid_grant", "Invalid JWT Signature.")
    try:
        account["key"].verify(signature, (parts[0] + "." + parts[1]).encode(), padding.PKCS1v15(), hashes.SHA256())
    except InvalidSignature:
        reject("token: bad signature")
        return oauth_error("invalid_grant", "Invalid JWT Signature.")
    if claims.get("aud") != request.url_root + "token":
        reject("token: aud %r" % claims.get("aud"))
        return oauth_error("invalid_grant", "Invalid JWT: Failed audience check.")
    iat, exp = claims.get("iat"), claims.get("exp")
    if not isinstance(iat, int) or not isinstance(exp, int) or exp - iat != 3600 or abs(time.time() - iat) > 300:
        reject("token: iat %r exp %r" % (iat, exp))
        return oauth_error("invalid_grant", "Invalid JWT: Token must be a short-lived token (60 minutes) and in a "
                                            "reasonable timeframe. Check your iat and exp values in the JWT claim.")
    scopes = claims.get("scope", "").split(" ")
    if len(scopes) != len(set(scopes)) or set(scopes) != account["scopes"]:
        reject("token: scope %r" % claims.get("scope"))
        return oauth_error("invalid_scope", "Invalid OAuth scope or ID token audience provided.")
    access = "ya29.fake-" + secrets.token_urlsafe(24)
    with lock:
        tokens[access] = {"email": claims["iss"], "scopes": set(scopes), "expires": time.time() + 3599}
    return json_response({"access_token": access, "expires_in": 3599, "token_type": "Bearer"})


def authorize():
    """None when the call carries a valid bearer token with a compute scope, else Google's answer."""
    h = request.headers.get("Authorization", "")
    if not h.startswith("Bearer "):
        reject("compute: no bearer token")
        return api_error(401, "Request is missing required authentication credential. Expected OAuth 2 access "
                              "token, login cookie or other valid authentication credential.", "required",
                         {"location": "Authorization", "locationType": "header"})
    with lock:
        t = tokens.get(h[len("Bearer "):])
    if t is None or t["expires"] < time.time():
        reject("compute: unknown or expired token")
        return api_error(401, "Invalid Credentials", "authError", {"location": "Authorization",
                                                                   "locationType": "header"})
    if not (t["scopes"] & COMPUTE_SCOPES):
        reject("compute: scopes")
        return api_error(403, "Request had insufficient authentication scopes.", "insufficientPermissions")
    return None


def project_zones(project):
    with lock:
        p = projects.get(project)
    if p is None:
        return RECORDED_ZONES, None
    return p["items"], p["page_size"]


@app.get("/compute/v1/projects/<project>/zones")
def zones_list(project):
    denied = authorize()
    if denied is not None:
        return denied
    items, page_size = project_zones(project)
    start = 0
    token = request.args.get("pageToken")
    if token:
        try:
            start = int(b64url_decode(token).decode().split(":")[1])
        except (ValueError, IndexError):
            return api_error(400, "Invalid value for field 'pageToken': '%s'." % token, "invalid")
    size = page_size or len(items) or 1
    answer = {"kind": "compute#zoneList", "id": "projects/%s/zones" % project,
              "items": items[start:start + size],
              "selfLink": request.url_root + "compute/v1/projects/%s/zones" % project}
    if start + size < len(items):
        answer["nextPageToken"] = base64.urlsafe_b64encode(("zones:%d" % (start + size)).encode()).decode()
    return json_response(answer)


@app.get("/compute/v1/projects/<project>/zones/<zone>")
def zones_get(project, zone):
    denied = authorize()
    if denied is not None:
        return denied
    items, _ = project_zones(project)
    for z in items:
        if z.get("name") == zone:
            return json_response(z)
    return api_error(404, "The resource 'projects/%s/zones/%s' was not found" % (project, zone), "notFound")


@app.get("/compute/v1/projects/<project>/aggregated/disks")
def disks_aggregated_list(project):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        pages = disk_pages.get(project) or [RECORDED_DISKS]
    index = 0
    token = request.args.get("pageToken")
    if token:
        try:
            index = int(b64url_decode(token).decode().split(":")[1])
            if not 0 < index < len(pages):
                raise ValueError(token)
        except (ValueError, IndexError):
            return api_error(400, "Invalid value for field 'pageToken': '%s'." % token, "invalid")
    self_link = request.url_root + "compute/v1/projects/%s/aggregated/disks" % project
    answer = {"kind": "compute#diskAggregatedList", "id": "projects/%s/aggregated/disks" % project,
              "items": pages[index], "selfLink": self_link}
    if index + 1 < len(pages):
        answer["nextPageToken"] = base64.urlsafe_b64encode(("disks:%d" % (index + 1)).encode()).decode()
    return json_response(answer)


# --- networks and subnetworks --------------------------------------------------

def recorded_for(project):
    """The recorded networks and subnetworks with the project's name in their URLs."""
    def swap(items):
        text = json.dumps(items).replace("projects/project_name/", "projects/%s/" % project)
        return json.loads(text)
    return swap(RECORDED_NETWORKS), swap(RECORDED_SUBNETWORKS)


def net_state(project):
    """The project's network state (made from the recordings on first use); call with lock held."""
    st = networks.get(project)
    if st is None:
        nets, subs = recorded_for(project)
        st = networks[project] = {"networks": nets, "subnetworks": subs, "page_size": None}
    return st


def known_regions():
    regions = {z["region"].rstrip("/").split("/")[-1] for z in RECORDED_ZONES if z.get("region")}
    regions |= {s["region"].rstrip("/").split("/")[-1] for s in RECORDED_SUBNETWORKS}
    return regions


@app.post("/_network_state")
def set_network_state():
    body = request.get_json()
    project = body["project"]
    nets, subs = recorded_for(project)
    with lock:
        networks[project] = {"networks": body.get("networks", nets), "subnetworks": body.get("subnetworks", subs),
                             "page_size": body.get("page_size")}
    return Response("", status=204)


@app.post("/_hold")
def hold_operations():
    with lock:
        held["hold"] = bool(request.get_json().get("hold"))
    return Response("", status=204)


@app.post("/_release")
def release_operations():
    with lock:
        pending, held["pending"] = held["pending"], []
        for name in pending:
            entry = operations[name]
            entry["apply"]()
            entry["op"].update({"status": "DONE", "progress": 100,
                                "endTime": time.strftime("%Y-%m-%dT%H:%M:%S.000-00:00", time.gmtime())})
    return Response("", status=204)


def start_operation(project, kind, target_path, apply, region=None):
    """Records an operation and answers it; call with lock held. The change is made now unless held."""
    name = "operation-%d-%s" % (int(time.time() * 1000), uuid.uuid4().hex[:12])
    scope = ("regions/%s" % region) if region else "global"
    op = {"kind": "compute#operation", "id": str(uuid.uuid4().int % (1 << 63)), "name": name,
          "operationType": kind, "targetLink": RESOURCE_BASE + "projects/%s/%s" % (project, target_path),
          "status": "PENDING", "user": "fake@developer.gserviceaccount.com", "progress": 0,
          "insertTime": time.strftime("%Y-%m-%dT%H:%M:%S.000-00:00", time.gmtime()),
          "selfLink": RESOURCE_BASE + "projects/%s/%s/operations/%s" % (project, scope, name)}
    if region:
        op["region"] = RESOURCE_BASE + "projects/%s/regions/%s" % (project, region)
    operations[name] = {"op": op, "apply": apply}
    if held["hold"]:
        op["status"] = "RUNNING"
        held["pending"].append(name)
    else:
        apply()
    return json_response(op)


def page_of(items, page_size, what):
    """(page, next token) of items for this call's pageToken; None for a bad token."""
    start = 0
    token = request.args.get("pageToken")
    if token:
        try:
            kind, at = b64url_decode(token).decode().split(":")
            start = int(at)
            if kind != what:
                raise ValueError(kind)
        except (ValueError, UnicodeDecodeError):
            return None, None
    size = request.args.get("maxResults", type=int) or page_size or len(items) or 1
    nxt = None
    if start + size < len(items):
        nxt = base64.urlsafe_b64encode(("%s:%d" % (what, start + size)).encode()).decode()
    return items[start:start + size], nxt


def bad_token():
    return api_error(400, "Invalid value for field 'pageToken': '%s'." % request.args.get("pageToken"), "invalid")


def read_resource():
    """The request's JSON body as a dict, else None."""
    try:
        body = json.loads(request.get_data(as_text=True) or "null")
    except ValueError:
        return None
    return body if isinstance(body, dict) else None


def invalid_name(name):
    if isinstance(name, str) and re.fullmatch(NAME_PATTERN, name):
        return None
    return api_error(400, "Invalid value for field 'resource.name': '%s'. Must be a match of regex '%s'"
                     % (name if isinstance(name, str) else "", NAME_PATTERN), "invalid")


@app.get("/compute/v1/projects/<project>/global/networks")
def networks_list(project):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        st = net_state(project)
        items, page_size = copy.deepcopy(st["networks"]), st["page_size"]
    page, nxt = page_of(items, page_size, "networks")
    if page is None:
        return bad_token()
    answer = {"kind": "compute#networkList", "id": "projects/%s/global/networks" % project, "items": page,
              "selfLink": RESOURCE_BASE + "projects/%s/global/networks" % project}
    if nxt:
        answer["nextPageToken"] = nxt
    return json_response(answer)


@app.post("/compute/v1/projects/<project>/global/networks")
def networks_insert(project):
    denied = authorize()
    if denied is not None:
        return denied
    body = read_resource()
    if body is None:
        return api_error(400, "Required field 'resource' not specified", "required")
    bad = invalid_name(body.get("name"))
    if bad is not None:
        return bad
    name = body["name"]
    with lock:
        st = net_state(project)
        if any(n["name"] == name for n in st["networks"]):
            return api_error(409, "The resource 'projects/%s/global/networks/%s' already exists" % (project, name),
                             "alreadyExists")
        net = {"kind": "compute#network", "id": str(uuid.uuid4().int % (1 << 63)), "name": name,
               "creationTimestamp": time.strftime("%Y-%m-%dT%H:%M:%S.000-00:00", time.gmtime()),
               "selfLink": RESOURCE_BASE + "projects/%s/global/networks/%s" % (project, name)}
        if body.get("IPv4Range"):
            net["IPv4Range"] = body["IPv4Range"]
            net["gatewayIPv4"] = body["IPv4Range"].split("/")[0].rsplit(".", 1)[0] + ".1"
        if body.get("autoCreateSubnetworks") is not None:
            net["autoCreateSubnetworks"] = body["autoCreateSubnetworks"]
        return start_operation(project, "insert", "global/networks/" + name, lambda: st["networks"].append(net))


@app.delete("/compute/v1/projects/<project>/global/networks/<network>")
def networks_delete(project, network):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        st = net_state(project)
        if not any(n["name"] == network for n in st["networks"]):
            return api_error(404, "The resource 'projects/%s/global/networks/%s' was not found" % (project, network),
                             "notFound")
        for s in st["subnetworks"]:
            if s.get("network", "").rstrip("/").split("/")[-1] == network:
                return api_error(400, "The network resource 'projects/%s/global/networks/%s' is already being used "
                                      "by 'projects/%s/regions/%s/subnetworks/%s'"
                                 % (project, network, project, s["region"].split("/")[-1], s["name"]),
                                 "resourceInUseByAnotherResource")

        def apply():
            st["networks"][:] = [n for n in st["networks"] if n["name"] != network]
        return start_operation(project, "delete", "global/networks/" + network, apply)


@app.get("/compute/v1/projects/<project>/aggregated/subnetworks")
def subnetworks_aggregated_list(project):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        st = net_state(project)
        items, page_size = copy.deepcopy(st["subnetworks"]), st["page_size"]
    page, nxt = page_of(items, page_size, "subnetworks")
    if page is None:
        return bad_token()
    scopes = {}
    for region in sorted(known_regions() | {s["region"].rstrip("/").split("/")[-1] for s in items}):
        scopes["regions/" + region] = {"warning": {
            "code": "NO_RESULTS_ON_PAGE", "message": "There are no results for scope 'regions/%s' on this page." % region,
            "data": [{"key": "scope", "value": "regions/" + region}]}}
    for s in page:
        scope = scopes["regions/" + s["region"].rstrip("/").split("/")[-1]]
        scope.pop("warning", None)
        scope.setdefault("subnetworks", []).append(s)
    answer = {"kind": "compute#subnetworkAggregatedList", "id": "projects/%s/aggregated/subnetworks" % project,
              "items": scopes, "selfLink": RESOURCE_BASE + "projects/%s/aggregated/subnetworks" % project}
    if nxt:
        answer["nextPageToken"] = nxt
    return json_response(answer)


@app.post("/compute/v1/projects/<project>/regions/<region>/subnetworks")
def subnetworks_insert(project, region):
    denied = authorize()
    if denied is not None:
        return denied
    if region not in known_regions():
        return api_error(404, "The resource 'projects/%s/regions/%s' was not found" % (project, region), "notFound")
    body = read_resource()
    if body is None:
        return api_error(400, "Required field 'resource' not specified", "required")
    bad = invalid_name(body.get("name"))
    if bad is not None:
        return bad
    for field in ("network", "ipCidrRange"):
        if not body.get(field):
            return api_error(400, "Required field 'resource.%s' not specified" % field, "required")
    if not re.fullmatch(r"\d{1,3}(\.\d{1,3}){3}/\d{1,2}", body["ipCidrRange"]):
        return api_error(400, "Invalid value for field 'resource.ipCidrRange': '%s'. Invalid IPv4 CIDR range."
                         % body["ipCidrRange"], "invalid")
    if body.get("region") and body["region"].rstrip("/").split("/")[-1] != region:
        return api_error(400, "Invalid value for field 'resource.region': '%s'. Region must match the region of the "
                              "request." % body["region"], "invalid")
    name, network = body["name"], body["network"].rstrip("/").split("/")[-1]
    with lock:
        st = net_state(project)
        if not body["network"].endswith("projects/%s/global/networks/%s" % (project, network)) or \
                not any(n["name"] == network for n in st["networks"]):
            return api_error(404, "The resource 'projects/%s/global/networks/%s' was not found" % (project, network),
                             "notFound")
        if any(s["name"] == name and s["region"].endswith("/regions/" + region) for s in st["subnetworks"]):
            return api_error(409, "The resource 'projects/%s/regions/%s/subnetworks/%s' already exists"
                             % (project, region, name), "alreadyExists")
        base = RESOURCE_BASE + "projects/%s/" % project
        sub = {"kind": "compute#subnetwork", "id": str(uuid.uuid4().int % (1 << 63)),
               "creationTimestamp": time.strftime("%Y-%m-%dT%H:%M:%S.000-00:00", time.gmtime()),
               "gatewayAddress": body["ipCidrRange"].split("/")[0].rsplit(".", 1)[0] + ".1", "name": name,
               "network": base + "global/networks/" + network, "ipCidrRange": body["ipCidrRange"],
               "region": base + "regions/" + region, "selfLink": base + "regions/%s/subnetworks/%s" % (region, name)}
        return start_operation(project, "insert", "regions/%s/subnetworks/%s" % (region, name),
                               lambda: st["subnetworks"].append(sub), region)


@app.delete("/compute/v1/projects/<project>/regions/<region>/subnetworks/<subnetwork>")
def subnetworks_delete(project, region, subnetwork):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        st = net_state(project)
        hit = [s for s in st["subnetworks"]
               if s["name"] == subnetwork and s["region"].rstrip("/").split("/")[-1] == region]
        if not hit:
            return api_error(404, "The resource 'projects/%s/regions/%s/subnetworks/%s' was not found"
                             % (project, region, subnetwork), "notFound")

        def apply():
            st["subnetworks"][:] = [s for s in st["subnetworks"] if s is not hit[0]]
        return start_operation(project, "delete", "regions/%s/subnetworks/%s" % (region, subnetwork), apply, region)


@app.get("/compute/v1/projects/<project>/global/operations/<name>")
@app.get("/compute/v1/projects/<project>/regions/<region>/operations/<name>")
def operations_get(project, name, region=None):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        entry = operations.get(name)
        if entry is not None:
            return json_response(entry["op"])
    scope = ("regions/%s" % region) if region else "global"
    return api_error(404, "The resource 'projects/%s/%s/operations/%s' was not found" % (project, scope, name),
                     "notFound")


# --- firewalls -----------------------------------------------------------------
# compute.firewalls.list (paged: maxResults, else the page size set by
# /_firewall_state, else one page), get, insert, patch and delete. A project's
# firewalls start as the recorded ones (data/gce/firewalls.json) with the
# fields the API reports today (direction INGRESS, priority 1000). Insert and
# patch refuse unknown fields of the resource and of its allowed/denied
# entries, ports on protocols that have none, and a change of direction; an
# ingress firewall inserted without any source is given the API's default
# source 0.0.0.0/0. Inserts, patches and deletes answer an operation (held
# like the others by /_hold).
#
#   POST /_firewall_state {"project","firewalls"?,"page_size"?}  replace a project's firewalls
#                                                                (absent: the recorded ones)
#   GET  /_firewalls?project=P                                   the project's firewalls as stored

with open(os.path.join(DATA, "firewalls.json")) as f:
    RECORDED_FIREWALLS = json.load(f)["items"]

FIREWALL_FIELDS = {"kind", "id", "creationTimestamp", "name", "description", "network", "priority",
                   "sourceRanges", "destinationRanges", "sourceTags", "targetTags", "sourceServiceAccounts",
                   "targetServiceAccounts", "allowed", "denied", "direction", "logConfig", "disabled", "selfLink",
                   "params"}
PERMISSION_FIELDS = {"IPProtocol", "ports"}
PORTED_PROTOCOLS = {"tcp", "udp", "sctp", "6", "17", "132"}
firewalls = {}  # project -> {"items", "page_size"}


def recorded_firewalls(project):
    items = json.loads(json.dumps(RECORDED_FIREWALLS).replace("projects/project_name/", "projects/%s/" % project))
    for fw in items:
        fw.setdefault("direction", "INGRESS")
        fw.setdefault("priority", 1000)
    return items


def fw_state(project):
    """The project's firewall state; call with lock held."""
    st = firewalls.get(project)
    if st is None:
        st = firewalls[project] = {"items": recorded_firewalls(project), "page_size": None}
    return st


@app.post("/_firewall_state")
def set_firewall_state():
    body = request.get_json()
    project = body["project"]
    with lock:
        firewalls[project] = {"items": body.get("firewalls", recorded_firewalls(project)),
                              "page_size": body.get("page_size")}
    return Response("", status=204)


@app.get("/_firewalls")
def get_firewalls():
    with lock:
        return json_response(copy.deepcopy(fw_state(request.args["project"])["items"]))


def unknown_field(body, allowed, where):
    for k in body:
        if k not in allowed:
            return api_error(400, "Invalid JSON payload received. Unknown name \"%s\" at '%s': Cannot find field."
                             % (k, where), "invalid")
    return None


def check_firewall_body(body):
    """None when the body's fields are known and consistent, else the API's answer."""
    bad = unknown_field(body, FIREWALL_FIELDS, "resource")
    if bad is not None:
        return bad
    for key in ("allowed", "denied"):
        entries = body.get(key) or []
        if not isinstance(entries, list):
            return api_error(400, "Invalid value for field 'resource.%s'" % key, "invalid")
        for i, e in enumerate(entries):
            if not isinstance(e, dict):
                return api_error(400, "Invalid value for field 'resource.%s[%d]'" % (key, i), "invalid")
            bad = unknown_field(e, PERMISSION_FIELDS, "resource.%s[%d]" % (key, i))
            if bad is not None:
                return bad
            if not e.get("IPProtocol"):
                return api_error(400, "Required field 'resource.%s[%d].IPProtocol' not specified" % (key, i),
                                 "required")
            for j, port in enumerate(e.get("ports") or []):
                if e["IPProtocol"] not in PORTED_PROTOCOLS or not re.fullmatch(r"\d{1,5}(-\d{1,5})?", port):
                    return api_error(400, "Invalid value for field 'resource.%s[%d].ports[%d]': '%s'. Ports may "
                                          "only be specified on rules whose protocol is one of [TCP, UDP, SCTP]."
                                     % (key, i, j, port), "invalid")
    if body.get("direction") not in (None, "INGRESS", "EGRESS"):
        return api_error(400, "Invalid value for field 'resource.direction': '%s'." % body["direction"], "invalid")
    if body.get("direction") == "EGRESS" and body.get("sourceRanges"):
        return api_error(400, "Invalid value for field 'resource.sourceRanges': Source ranges cannot be specified "
                              "for EGRESS firewall.", "invalid")
    if body.get("direction", "INGRESS") == "INGRESS" and body.get("destinationRanges"):
        return api_error(400, "Invalid value for field 'resource.destinationRanges': Destination ranges cannot be "
                              "specified for INGRESS firewall.", "invalid")
    return None


@app.get("/compute/v1/projects/<project>/global/firewalls")
def firewalls_list(project):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        st = fw_state(project)
        items, page_size = copy.deepcopy(st["items"]), st["page_size"]
    page, nxt = page_of(items, page_size, "firewalls")
    if page is None:
        return bad_token()
    answer = {"kind": "compute#firewallList", "id": "projects/%s/global/firewalls" % project, "items": page,
              "selfLink": RESOURCE_BASE + "projects/%s/global/firewalls" % project}
    if nxt:
        answer["nextPageToken"] = nxt
    return json_response(answer)


def firewall_not_found(project, name):
    return api_error(404, "The resource 'projects/%s/global/firewalls/%s' was not found" % (project, name),
                     "notFound")


@app.get("/compute/v1/projects/<project>/global/firewalls/<name>")
def firewalls_get(project, name):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        for fw in fw_state(project)["items"]:
            if fw["name"] == name:
                return json_response(copy.deepcopy(fw))
    return firewall_not_found(project, name)


@app.post("/compute/v1/projects/<project>/global/firewalls")
def firewalls_insert(project):
    denied = authorize()
    if denied is not None:
        return denied
    body = read_resource()
    if body is None:
        return api_error(400, "Required field 'resource' not specified", "required")
    bad = invalid_name(body.get("name")) or check_firewall_body(body)
    if bad is not None:
        return bad
    if not body.get("allowed") and not body.get("denied"):
        return api_error(400, "Required field 'resource.allowed' not specified", "required")
    name = body["name"]
    network = body.get("network", "global/networks/default").rstrip("/").split("/")[-1]
    with lock:
        st = fw_state(project)
        if any(fw["name"] == name for fw in st["items"]):
            return api_error(409, "The resource 'projects/%s/global/firewalls/%s' already exists" % (project, name),
                             "alreadyExists")
        if not any(n["name"] == network for n in net_state(project)["networks"]):
            return api_error(404, "The resource 'projects/%s/global/networks/%s' was not found" % (project, network),
                             "notFound")
        fw = dict(body)
        fw.update({"kind": "compute#firewall", "id": str(uuid.uuid4().int % (1 << 63)),
                   "creationTimestamp": time.strftime("%Y-%m-%dT%H:%M:%S.000-00:00", time.gmtime()),
                   "network": RESOURCE_BASE + "projects/%s/global/networks/%s" % (project, network),
                   "direction": body.get("direction", "INGRESS"), "priority": body.get("priority", 1000),
                   "selfLink": RESOURCE_BASE + "projects/%s/global/firewalls/%s" % (project, name)})
        if fw["direction"] == "INGRESS" and not (fw.get("sourceRanges") or fw.get("sourceTags")
                                                 or fw.get("sourceServiceAccounts")):
            fw["sourceRanges"] = ["0.0.0.0/0"]
        if fw["direction"] == "EGRESS" and not fw.get("destinationRanges"):
            fw["destinationRanges"] = ["0.0.0.0/0"]
        return start_operation(project, "insert", "global/firewalls/" + name, lambda: st["items"].append(fw))


@app.patch("/compute/v1/projects/<project>/global/firewalls/<name>")
def firewalls_patch(project, name):
    denied = authorize()
    if denied is not None:
        return denied
    body = read_resource()
    if body is None:
        return api_error(400, "Required field 'resource' not specified", "required")
    bad = check_firewall_body(dict(body, direction=body.get("direction")))
    if bad is not None:
        return bad
    with lock:
        st = fw_state(project)
        hit = [fw for fw in st["items"] if fw["name"] == name]
        if not hit:
            return firewall_not_found(project, name)
        fw = hit[0]
        if body.get("name", name) != name:
            return api_error(400, "Invalid value for field 'resource.name': '%s'. Resource name cannot be changed."
                             % body["name"], "invalid")
        if body.get("direction", fw["direction"]) != fw["direction"]:
            return api_error(400, "Invalid value for field 'resource.direction': '%s'. Direction cannot be changed."
                             % body["direction"], "invalid")
        if fw["direction"] == "INGRESS" and body.get("destinationRanges") or \
                fw["direction"] == "EGRESS" and body.get("sourceRanges"):
            return api_error(400, "Invalid value for field 'resource': ranges do not fit the firewall's direction.",
                             "invalid")

        def apply():
            for k, v in body.items():
                if k not in ("kind", "id", "creationTimestamp", "selfLink", "network"):
                    fw[k] = v
        return start_operation(project, "patch", "global/firewalls/" + name, apply)


@app.delete("/compute/v1/projects/<project>/global/firewalls/<name>")
def firewalls_delete(project, name):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        st = fw_state(project)
        if not any(fw["name"] == name for fw in st["items"]):
            return firewall_not_found(project, name)

        def apply():
            st["items"][:] = [fw for fw in st["items"] if fw["name"] != name]
        return start_operation(project, "delete", "global/firewalls/" + name, apply)


# --- machines: instances, machine types and zone operations -------------------
#
#   GET    .../projects/<p>/aggregated/instances      every zone's instances (at first the recorded ones,
#                                                      with the project's name in their URLs)
#   GET    .../projects/<p>/aggregated/machineTypes   the recorded machine types
#   POST   .../projects/<p>/zones/<z>/instances       instances.insert: checks the name pattern, a name
#          already taken (409), a machine type of that zone, one boot disk made from a source image or
#          naming a disk, at least one network interface whose network and subnetwork exist, tag names,
#          the service account's e-mail; answers a PENDING operation with the new instance's targetId
#   DELETE .../projects/<p>/zones/<z>/instances/<n>  instances.delete (404 when absent): the instance goes
#          at once, the operation answers PENDING
#   POST   .../projects/<p>/zones/<z>/operations/<o>/wait   zoneOperations.wait: an insert stays RUNNING
#          for the configured number of waits, then ends DONE (the instance made, RUNNING) or DONE with
#          the errors scripted for that name (no instance)
#   GET    .../projects/<p>/zones/<z>/operations/<o>        zoneOperations.get
# With --ssh-sandbox DIR (the folder of tests/fakes/ssh/sandbox.py) a new instance's external
# address is one of the sandbox's loopback addresses and its internal one 127.0.1.x, and the
# sandbox's sshd admits each "user:key" line of its "ssh-keys" metadata for that user (added to
# the sandbox's passwd); deleting the instance (or a /_machines reset) frees the address.
# Control: POST /_machines {"wait_rounds": N (default 0: DONE at the first wait),
#          "insert_status": "PENDING"|"RUNNING"|"DONE" (default PENDING),
#          "op_errors": {name: [{"code","message"}]}, "reset": true (back to the recorded instances)}

with open(os.path.join(DATA, "aggregated_instances.json")) as f:
    RECORDED_INSTANCES = json.load(f)["items"]
with open(os.path.join(DATA, "aggregated_machineTypes.json")) as f:
    RECORDED_MACHINE_TYPES = json.load(f)["items"]
TAG_PATTERN = "[a-z]([-a-z0-9]*[a-z0-9])?"

import argparse  # noqa: E402

_parser = argparse.ArgumentParser()
_parser.add_argument("--ssh-sandbox", default="")
SSH_SANDBOX = _parser.parse_known_args()[0].ssh_sandbox
if SSH_SANDBOX:
    from ssh import registry  # noqa: E402

instances = {}   # project -> {"zones/<z>": [instance, ...]}
sandbox_addresses = {}  # instance id -> its loopback address (--ssh-sandbox)
machine_ops = {"wait_rounds": 0, "insert_status": "PENDING", "op_errors": {}}
next_instance = [7000000000000000001]


def swap_project(items, project):
    return json.loads(json.dumps(items).replace("projects/project_name/", "projects/%s/" % project))


def instance_state(project):
    """The project's instances by zone scope (made from the recording on first use); call with lock held."""
    st = instances.get(project)
    if st is None:
        st = instances[project] = {scope: list(v.get("instances", []))
                                   for scope, v in swap_project(RECORDED_INSTANCES, project).items()}
    return st


def known_zones(project):
    items, _ = project_zones(project)
    return {z["name"] for z in items}


@app.post("/_machines")
def set_machines():
    body = request.get_json()
    with lock:
        if body.get("reset"):
            instances.clear()
            sandbox_addresses.clear()
            if SSH_SANDBOX:
                registry.release_all(SSH_SANDBOX, "gce")
            machine_ops.update(wait_rounds=0, insert_status="PENDING", op_errors={})
            next_instance[0] = 7000000000000000001
        for k in ("wait_rounds", "insert_status", "op_errors"):
            if k in body:
                machine_ops[k] = body[k]
    return Response("", status=204)


@app.get("/compute/v1/projects/<project>/aggregated/instances")
def instances_aggregated_list(project):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        st = copy.deepcopy(instance_state(project))
    items = {}
    for scope, lst in sorted(st.items()):
        if lst:
            items[scope] = {"instances": lst}
        else:
            items[scope] = {"warning": {"code": "NO_RESULTS_ON_PAGE", "message": "There are no results for scope "
                                        "'%s' on this page." % scope, "data": [{"key": "scope", "value": scope}]}}
    return json_response({"kind": "compute#instanceAggregatedList", "id": "projects/%s/aggregated/instances" % project,
                          "items": items,
                          "selfLink": RESOURCE_BASE + "projects/%s/aggregated/instances" % project})


@app.get("/compute/v1/projects/<project>/aggregated/machineTypes")
def machine_types_aggregated_list(project):
    denied = authorize()
    if denied is not None:
        return denied
    return json_response({"kind": "compute#machineTypeAggregatedList",
                          "id": "projects/%s/aggregated/machineTypes" % project,
                          "items": swap_project(RECORDED_MACHINE_TYPES, project),
                          "selfLink": RESOURCE_BASE + "projects/%s/aggregated/machineTypes" % project})


def invalid_field(field, value, why=""):
    return api_error(400, "Invalid value for field '%s': '%s'. %s" % (field, value, why), "invalid")


def check_instance(project, zone, body):
    """None when the insert body is one the API takes, else the API's answer; call with lock held."""
    bad = invalid_name(body.get("name"))
    if bad is not None:
        return bad
    mt = body.get("machineType")
    m = re.fullmatch(r"(?:.*/)?zones/([^/]+)/machineTypes/([^/]+)", mt) if isinstance(mt, str) else None
    if m is None:
        return invalid_field("resource.machineType", mt if isinstance(mt, str) else "", "Invalid machine type.")
    known = {t["name"] for t in RECORDED_MACHINE_TYPES.get("zones/" + zone, {}).get("machineTypes", [])}
    if m.group(1) != zone or m.group(2) not in known:
        return invalid_field("resource.machineType", mt, "Machine type with name '%s' does not exist in zone '%s'."
                             % (m.group(2), zone))
    disks = body.get("disks")
    if not isinstance(disks, list) or not disks:
        return invalid_field("resource.disks", "", "At least one disk is required.")
    boots = [d for d in disks if isinstance(d, dict) and d.get("boot")]
    if len(boots) != 1:
        return invalid_field("resource.disks", "", "Exactly one boot disk is required.")
    for d in disks:
        params = d.get("initializeParams") if isinstance(d, dict) else None
        if not isinstance(d, dict) or (not d.get("source") and not (isinstance(params, dict)
                                                                   and params.get("sourceImage"))):
            return api_error(400, "Invalid value for field 'resource.disks[0]': ''. Source image or source disk "
                                  "is required.", "invalid")
        if isinstance(params, dict) and params.get("diskSizeGb") is not None:
            if not re.fullmatch(r"[0-9]+", str(params["diskSizeGb"])) or int(params["diskSizeGb"]) < 10:
                return invalid_field("resource.disks[0].initializeParams.diskSizeGb", params["diskSizeGb"],
                                     "Disk size must be at least 10 GB.")
    nics = body.get("networkInterfaces")
    if not isinstance(nics, list) or not nics:
        return invalid_field("resource.networkInterfaces", "", "At least one network interface is required.")
    st = net_state(project)
    for nic in nics:
        net = nic.get("network") or ("projects/%s/global/networks/default" % project)
        if not any(n["name"] == net.rstrip("/").split("/")[-1] for n in st["networks"]):
            return api_error(404, "The resource '%s' was not found" % net, "notFound")
        sub = nic.get("subnetwork")
        if sub and not any(x["name"] == sub.rstrip("/").split("/")[-1]
                           and x["region"].rstrip("/").split("/")[-1] == sub.split("/")[-3]
                           for x in st["subnetworks"]):
            return api_error(404, "The resource '%s' was not found" % sub, "notFound")
    tags = (body.get("tags") or {}).get("items") or []
    for t in tags:
        if not isinstance(t, str) or not re.fullmatch(TAG_PATTERN, t) or len(t) > 63:
            return invalid_field("resource.tags.items[0]", t, "Must be a match of regex '%s'" % TAG_PATTERN)
    for sa in body.get("serviceAccounts") or []:
        if not isinstance(sa.get("email"), str) or "@" not in sa["email"]:
            return invalid_field("resource.serviceAccounts[0].email", sa.get("email"), "")
    items = (body.get("metadata") or {}).get("items") or []
    if len({i.get("key") for i in items}) != len(items):
        return invalid_field("resource.metadata", "", "Duplicate keys.")
    return None


def new_instance(project, zone, body, ident):
    n = ident % 250 + 2
    disks = []
    for i, d in enumerate(body["disks"]):
        name = d.get("deviceName") or body["name"]
        disks.append({"kind": "compute#attachedDisk", "type": d.get("type", "PERSISTENT"),
                      "mode": d.get("mode", "READ_WRITE"),
                      "source": d.get("source") or RESOURCE_BASE + "projects/%s/zones/%s/disks/%s"
                      % (project, zone, body["name"] if d.get("boot") else name),
                      "deviceName": name, "index": i, "boot": bool(d.get("boot")),
                      "autoDelete": bool(d.get("autoDelete")), "interface": "SCSI"})
    nics = []
    for i, nic in enumerate(body["networkInterfaces"]):
        net = nic.get("network") or ("projects/%s/global/networks/default" % project)
        out = {"kind": "compute#networkInterface", "name": "nic%d" % i,
               "network": RESOURCE_BASE + net[net.index("projects/"):] if "projects/" in net else net,
               "networkIP": "10.240.%d.%d" % (i, n)}
        if nic.get("subnetwork"):
            sub = nic["subnetwork"]
            out["subnetwork"] = RESOURCE_BASE + "projects/%s/" % project + sub[sub.index("regions/"):]
        if nic.get("accessConfigs"):
            out["accessConfigs"] = [dict(a, kind="compute#accessConfig", natIP="35.200.%d.%d" % (i, n))
                                    for a in nic["accessConfigs"]]
        nics.append(out)
    inst = {"kind": "compute#instance", "id": str(ident), "name": body["name"],
            "creationTimestamp": time.strftime("%Y-%m-%dT%H:%M:%S.000-00:00", time.gmtime()),
            "zone": RESOURCE_BASE + "projects/%s/zones/%s" % (project, zone),
            "machineType": RESOURCE_BASE + "projects/%s/%s" % (project, body["machineType"][
                body["machineType"].index("zones/"):]),
            "status": "RUNNING", "canIpForward": False, "networkInterfaces": nics, "disks": disks,
            "metadata": dict(body.get("metadata") or {}, kind="compute#metadata", fingerprint="k2n5Vx2cS7U="),
            "serviceAccounts": body.get("serviceAccounts") or [], "scheduling": body.get("scheduling") or {},
            "selfLink": RESOURCE_BASE + "projects/%s/zones/%s/instances/%s" % (project, zone, body["name"])}
    tags = (body.get("tags") or {}).get("items")
    inst["tags"] = {"items": tags, "fingerprint": "6KgQz0xfxzs="} if tags else {"fingerprint": "42WmSpB8rSM="}
    if SSH_SANDBOX:
        on_loopback(inst)
    return inst


def on_loopback(inst):
    """The instance's first interface on a sandbox address, its ssh-keys admitted there."""
    public = registry.allocate(SSH_SANDBOX, "gce")
    nic = inst["networkInterfaces"][0]
    nic["networkIP"] = registry.private_of(public)
    for a in nic.get("accessConfigs", []):
        a["natIP"] = public
    by_user = {}
    for item in (inst.get("metadata") or {}).get("items") or []:
        if item.get("key") != "ssh-keys":
            continue
        for line in (item.get("value") or "").splitlines():
            user, _, key = line.partition(":")
            if user and key:
                by_user.setdefault(user, []).append(key)
    for user in by_user:
        registry.ensure_user(SSH_SANDBOX, user)
    registry.register(SSH_SANDBOX, public, [k for keys in by_user.values() for k in keys], users=list(by_user))
    sandbox_addresses[inst["id"]] = public


def add_boot_disk(project, zone, inst, body):
    """Adds the new boot disk to the project's disk list, so that its image can be found."""
    boot = next(d for d in body["disks"] if d.get("boot"))
    image = (boot.get("initializeParams") or {}).get("sourceImage", "")
    pages = disk_pages.setdefault(project, [swap_project(RECORDED_DISKS, project)])
    scope = pages[0].setdefault("zones/" + zone, {})
    scope.pop("warning", None)
    scope.setdefault("disks", []).append({
        "kind": "compute#disk", "id": inst["id"][::-1], "name": inst["name"], "status": "READY",
        "sizeGb": str((boot.get("initializeParams") or {}).get("diskSizeGb", "10")),
        "zone": RESOURCE_BASE + "projects/%s/zones/%s" % (project, zone),
        "selfLink": inst["disks"][0]["source"], "sourceImage": image, "users": [inst["selfLink"]]})


def zone_operation(project, zone, kind, name, target_id, status):
    op_name = "operation-%d-%s" % (int(time.time() * 1000), uuid.uuid4().hex[:12])
    return {"kind": "compute#operation", "id": str(uuid.uuid4().int % (1 << 63)), "name": op_name,
            "zone": RESOURCE_BASE + "projects/%s/zones/%s" % (project, zone), "operationType": kind,
            "targetLink": RESOURCE_BASE + "projects/%s/zones/%s/instances/%s" % (project, zone, name),
            "targetId": str(target_id), "status": status, "user": "fake@developer.gserviceaccount.com",
            "progress": 0, "insertTime": time.strftime("%Y-%m-%dT%H:%M:%S.000-00:00", time.gmtime()),
            "selfLink": RESOURCE_BASE + "projects/%s/zones/%s/operations/%s" % (project, zone, op_name)}


def finish_operation(entry):
    op = entry["op"]
    errs = entry.get("errors")
    if errs:
        op["error"] = {"errors": [dict(e, location=e.get("location", "")) for e in errs]}
        op["httpErrorStatusCode"] = 403
        op["httpErrorMessage"] = "FORBIDDEN"
    else:
        entry["apply"]()
    op.update({"status": "DONE", "progress": 100,
               "endTime": time.strftime("%Y-%m-%dT%H:%M:%S.000-00:00", time.gmtime())})


@app.post("/compute/v1/projects/<project>/zones/<zone>/instances")
def instances_insert(project, zone):
    denied = authorize()
    if denied is not None:
        return denied
    if zone not in known_zones(project):
        return api_error(404, "The resource 'projects/%s/zones/%s' was not found" % (project, zone), "notFound")
    body = read_resource()
    if body is None:
        return api_error(400, "Invalid JSON payload received.", "parseError")
    with lock:
        bad = check_instance(project, zone, body)
        if bad is not None:
            return bad
        st = instance_state(project)
        if any(i["name"] == body["name"] for i in st.get("zones/" + zone, [])):
            return api_error(409, "The resource 'projects/%s/zones/%s/instances/%s' already exists"
                             % (project, zone, body["name"]), "alreadyExists")
        ident = next_instance[0]
        next_instance[0] += 1
        op = zone_operation(project, zone, "insert", body["name"], ident, machine_ops["insert_status"])

        def apply():
            inst = new_instance(project, zone, body, ident)
            instance_state(project).setdefault("zones/" + zone, []).append(inst)
            add_boot_disk(project, zone, inst, body)

        entry = {"op": op, "apply": apply, "rounds": machine_ops["wait_rounds"],
                 "errors": machine_ops["op_errors"].get(body["name"])}
        operations[op["name"]] = entry
        answer = copy.deepcopy(op)
        if op["status"] == "DONE":
            finish_operation(entry)
            answer = copy.deepcopy(op)
    return json_response(answer)


@app.delete("/compute/v1/projects/<project>/zones/<zone>/instances/<name>")
def instances_delete(project, zone, name):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        lst = instance_state(project).get("zones/" + zone, [])
        hit = next((i for i in lst if i["name"] == name), None)
        if hit is None:
            return api_error(404, "The resource 'projects/%s/zones/%s/instances/%s' was not found"
                             % (project, zone, name), "notFound")
        lst.remove(hit)
        if SSH_SANDBOX and hit["id"] in sandbox_addresses:
            registry.release(SSH_SANDBOX, sandbox_addresses.pop(hit["id"]))
        op = zone_operation(project, zone, "delete", name, hit["id"], "PENDING")
        operations[op["name"]] = {"op": op, "apply": lambda: None, "rounds": 0}
        return json_response(copy.deepcopy(op))


@app.post("/compute/v1/projects/<project>/zones/<zone>/operations/<name>/wait")
@app.get("/compute/v1/projects/<project>/zones/<zone>/operations/<name>")
def zone_operations_wait(project, zone, name):
    denied = authorize()
    if denied is not None:
        return denied
    with lock:
        entry = operations.get(name)
        if entry is None or not entry["op"].get("zone", "").endswith("/zones/" + zone):
            return api_error(404, "The resource 'projects/%s/zones/%s/operations/%s' was not found"
                             % (project, zone, name), "notFound")
        if request.method == "POST" and entry["op"]["status"] != "DONE":
            entry["rounds"] -= 1
            if entry["rounds"] < 0:
                finish_operation(entry)
            else:
                entry["op"]["status"] = "RUNNING"
        return json_response(copy.deepcopy(entry["op"]))


if __name__ == "__main__":
    run(app)
