"""A fake DigitalOcean API v2 on loopback.

Answers with recorded and documented DigitalOcean answers
(tests/fixtures/digitalocean, see its NOTICE.md) and checks what the API
checks: the bearer token on every call (401 with the API's error body), JSON
request bodies, tag names, the members of a key creation.

    python3 digitalocean.py --port N [--token T] [--ssh-sandbox DIR]

With --ssh-sandbox (the folder of tests/fakes/ssh/sandbox.py), new droplets
get loopback addresses (public from the sandbox's pool, private 127.0.1.x)
and the sandbox's sshd admits, for "root" at the public address, the keys
named in the droplet's creation; deleting the droplet frees its address.

Served:
  GET  /v2/regions   two pages: ?page=1 (or none) the recorded regions with a
                     links.pages.next to page 2, ?page=2 the documented example
  GET  /v2/images    the recorded image list (?type=distribution expected)
  POST /v2/tags      {"name": ...} -> 201 {"tag": ...}
  GET  /v2/tags      the tags made so far
  GET, DELETE /v2/tags/{name}          one tag (404 when not made)
  POST /v2/tags/{name}/resources       {"resources": [{"resource_id", "resource_type"}]} -> 204
  GET  /v2/account/keys                the account's keys (page, per_page up to 200), at start the
                                       recorded and the documented key
  POST /v2/account/keys                {"name", "public_key"} -> 201 {"ssh_key": ...}; the fingerprint
                                       is computed as DigitalOcean does (MD5 of the decoded key blob,
                                       hex pairs joined by ":"); 422 for a missing name or public key,
                                       a key that does not parse, or a public key already held
  GET, DELETE /v2/account/keys/{id or fingerprint}   one key (404 when absent; DELETE -> 204)
  GET, POST /v2/firewalls, GET, PUT, DELETE /v2/firewalls/{id}   see the firewall section
  POST /v2/firewalls/{id}/droplets     {"droplet_ids": [n, ...]} -> 204; the ids join the
                                       firewall's droplet_ids (404 for an unknown firewall, 422 for
                                       an empty list or an id that is no integer)
  GET  /v2/volumes                     the volumes (page, per_page default 20; name, region filters),
                                       at start the recorded and the documented volumes
Control (not recorded):
  POST   /_fail  {"method", "path", "status", "name"?, "times"?} makes the
                 matching calls fail with the API's error body for that status
                 ("name" matches the "name" of a JSON body; "times" limits how
                 often, default always)
  DELETE /_fail  drops every scripted failure
  POST   /_volumes  {"volumes": [...]} replaces the volumes the API holds
  POST   /_reset    keys and volumes back to their state at start
  GET/DELETE /_calls  the recorded calls (fakebase)
"""
import argparse
import base64
import binascii
import hashlib
import json
import os
import re
import threading
import uuid

from flask import Response, request

import fakebase

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "digitalocean")


def load(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return json.load(f)


UNAUTHORIZED = load("error_unauthorized_recorded.json")
REGIONS_PAGE_1 = load("regions_recorded.json")["regions"]
REGIONS_PAGE_2 = load("regions_openapi.json")["regions"]
IMAGES = load("images_recorded.json")
TAG_TEMPLATE = load("tag_created_openapi.json")["tag"]
KEY_TEMPLATE = load("ssh_key_created_recorded.json")["ssh_key"]
SEED_KEYS = load("ssh_keys_recorded.json")["ssh_keys"] + load("ssh_keys_openapi.json")["ssh_keys"]
SEED_VOLUMES = load("volumes_recorded.json")["volumes"] + load("volumes_openapi.json")["volumes"]
FIRST_KEY_ID = 41000001

# Bodies of the API's own errors, by status (the envelope {"id", "message"}).
ERRORS = {
    400: ("bad_request", "There was an error parsing the request body."),
    401: (UNAUTHORIZED["id"], UNAUTHORIZED["message"]),
    403: ("forbidden", "You do not have access for the attempted action."),
    404: ("not_found", "The resource you were accessing could not be found."),
    422: ("unprocessable_entity", "The request could not be processed."),
    429: ("too_many_requests", "API Rate limit exceeded."),
    500: ("server_error", "Unexpected server-side error"),
}

TAG_NAME = re.compile(r"^[a-zA-Z0-9_\-:]+$")

parser = argparse.ArgumentParser()
parser.add_argument("--token", default="do-test-token")
parser.add_argument("--ssh-sandbox", default="")
args, _ = parser.parse_known_args()
if args.ssh_sandbox:
    from ssh import registry

app = fakebase.make_app("digitalocean")
lock = threading.Lock()
failures = []
tags = {}
keys = []     # the account's keys, in creation order
volumes = []
next_key_id = [FIRST_KEY_ID]


def reset_state():
    with lock:
        keys[:] = json.loads(json.dumps(SEED_KEYS))
        volumes[:] = json.loads(json.dumps(SEED_VOLUMES))
        next_key_id[0] = FIRST_KEY_ID


reset_state()


def error(status, message=None, with_request_id=True):
    err_id, text = ERRORS.get(status, ERRORS[500] if status >= 500 else ("error", "Request failed."))
    rid = str(uuid.uuid4())
    body = {"id": err_id, "message": message or text}
    if with_request_id:
        body["request_id"] = rid
    return fakebase.json_response(body, status=status, headers={"x-request-id": rid})


def base_url():
    return request.host_url.rstrip("/")


@app.before_request
def check():
    if request.path.startswith("/_"):
        return None
    if request.headers.get("Authorization") != "Bearer " + args.token:
        # The recorded answer carries no request id of its own; the header does.
        rid = str(uuid.uuid4())
        return fakebase.json_response(UNAUTHORIZED, status=401, headers={"x-request-id": rid})
    name = None
    if request.method in ("POST", "PUT"):
        body = request.get_json(silent=True)
        if isinstance(body, dict):
            name = body.get("name")
    with lock:
        for f in failures:
            if f.get("method", request.method) != request.method or f.get("path", request.path) != request.path:
                continue
            if "name" in f and f["name"] != name:
                continue
            if f.get("times") is not None:
                if f["times"] <= 0:
                    continue
                f["times"] -= 1
            return error(int(f["status"]), f.get("message"))
    return None


@app.post("/_fail")
def add_failure():
    with lock:
        failures.append(request.get_json(force=True))
    return fakebase.json_response({}, status=201)


@app.delete("/_fail")
def clear_failures():
    with lock:
        failures.clear()
    return fakebase.json_response({}, status=200)


@app.post("/_volumes")
def set_volumes():
    body = request.get_json(force=True)
    with lock:
        volumes[:] = body["volumes"]
    return fakebase.json_response({}, status=201)


@app.post("/_reset")
def reset():
    reset_state()
    return fakebase.json_response({}, status=200)


def int_arg(name, default):
    v = request.args.get(name)
    if v is None:
        return default, None
    try:
        n = int(v)
    except ValueError:
        return None, error(400, f"{name} must be an integer")
    if n < 1:
        return None, error(400, f"{name} must be at least 1")
    return n, None


@app.get("/v2/regions")
def regions():
    page, err = int_arg("page", 1)
    if err:
        return err
    _, err = int_arg("per_page", 20)
    if err:
        return err
    total = len(REGIONS_PAGE_1) + len(REGIONS_PAGE_2)
    url = base_url() + "/v2/regions"
    if page == 1:
        body = {"regions": REGIONS_PAGE_1,
                "links": {"pages": {"last": url + "?page=2", "next": url + "?page=2"}}}
    elif page == 2:
        body = {"regions": REGIONS_PAGE_2,
                "links": {"pages": {"first": url + "?page=1", "prev": url + "?page=1"}}}
    else:
        body = {"regions": [], "links": {}}
    body["meta"] = {"total": total}
    return fakebase.json_response(body)


@app.get("/v2/images")
def images():
    for name in ("page", "per_page"):
        _, err = int_arg(name, 1)
        if err:
            return err
    kind = request.args.get("type")
    if kind not in (None, "distribution", "application"):
        return error(400, "type must be distribution or application")
    return fakebase.json_response(IMAGES)


def tag_record(name):
    t = json.loads(json.dumps(TAG_TEMPLATE))
    t["name"] = name
    return t


@app.post("/v2/tags")
def create_tag():
    if request.mimetype != "application/json":
        return error(400, "Content-Type must be application/json")
    body = request.get_json(silent=True)
    if not isinstance(body, dict) or not isinstance(body.get("name"), str):
        return error(400)
    name = body["name"]
    if len(name) > 255 or not TAG_NAME.match(name):
        return error(422, "name may contain letters, numbers, colons, dashes, and underscores")
    with lock:
        tags.setdefault(name, tag_record(name))
        return fakebase.json_response({"tag": tags[name]}, status=201)


@app.get("/v2/tags")
def list_tags():
    with lock:
        items = list(tags.values())
    return fakebase.json_response({"tags": items, "links": {}, "meta": {"total": len(items)}})


@app.get("/v2/tags/<name>")
def get_tag(name):
    with lock:
        tag = tags.get(name)
    if tag is None:
        return error(404)
    return fakebase.json_response({"tag": tag})


@app.delete("/v2/tags/<name>")
def delete_tag(name):
    with lock:
        if tags.pop(name, None) is None:
            return error(404)
    return Response("", status=204)


RESOURCE_TYPES = {"droplet": "droplets", "image": "images", "volume": "volumes",
                  "volume_snapshot": "volume_snapshots", "database": "databases"}


@app.post("/v2/tags/<name>/resources")
def tag_resources(name):
    if request.mimetype != "application/json":
        return error(400, "Content-Type must be application/json")
    body = request.get_json(silent=True)
    resources = body.get("resources") if isinstance(body, dict) else None
    if not isinstance(resources, list) or not resources:
        return error(400, "resources must be a non-empty list")
    for r in resources:
        if (not isinstance(r, dict) or not isinstance(r.get("resource_id"), str) or not r["resource_id"]
                or r.get("resource_type") not in RESOURCE_TYPES):
            return error(422, "each resource needs a resource_id text and a known resource_type")
    with lock:
        tag = tags.get(name)
        if tag is None:
            return error(404)
        for r in resources:
            tag["resources"]["count"] += 1
            tag["resources"][RESOURCE_TYPES[r["resource_type"]]]["count"] += 1
    return Response("", status=204)


def fingerprint(public_key):
    """DigitalOcean's fingerprint of an authorized-keys line: MD5 of the decoded
    blob, lower-case hex pairs joined by ":". None when the line does not parse
    as "type blob [comment]" with a blob that names the same type."""
    fields = public_key.split()
    if len(fields) < 2:
        return None
    try:
        blob = base64.b64decode(fields[1], validate=True)
    except (binascii.Error, ValueError):
        return None
    if len(blob) < 4:
        return None
    n = int.from_bytes(blob[:4], "big")
    if blob[4:4 + n].decode("latin-1") != fields[0] or len(blob) < 4 + n:
        return None
    digest = hashlib.md5(blob).hexdigest()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))


def page_of(items, key, path, default_per_page, max_per_page):
    page, err = int_arg("page", 1)
    if err:
        return None, err
    per_page, err = int_arg("per_page", default_per_page)
    if err:
        return None, err
    per_page = min(per_page, max_per_page)
    start = (page - 1) * per_page
    url = base_url() + path
    pages = {}
    last = max(1, -(-len(items) // per_page))
    if page > 1:
        pages.update(first=f"{url}?page=1&per_page={per_page}", prev=f"{url}?page={page - 1}&per_page={per_page}")
    if page < last:
        pages.update(next=f"{url}?page={page + 1}&per_page={per_page}", last=f"{url}?page={last}&per_page={per_page}")
    body = {key: items[start:start + per_page], "links": {"pages": pages} if pages else {},
            "meta": {"total": len(items)}}
    return body, None


def find_key(ident):
    for k in keys:
        if (ident.isdigit() and str(k["id"]) == ident) or k["fingerprint"] == ident:
            return k
    return None


@app.get("/v2/account/keys")
def list_keys():
    with lock:
        items = list(keys)
    body, err = page_of(items, "ssh_keys", "/v2/account/keys", 20, 200)
    return err or fakebase.json_response(body)


@app.post("/v2/account/keys")
def create_key():
    if request.mimetype != "application/json":
        return error(400, "Content-Type must be application/json")
    body = request.get_json(silent=True)
    if not isinstance(body, dict):
        return error(400)
    name, public_key = body.get("name"), body.get("public_key")
    if not isinstance(name, str) or not name.strip():
        return error(422, "name is required")
    if not isinstance(public_key, str) or not public_key.strip():
        return error(422, "public_key is required")
    fp = fingerprint(public_key)
    if fp is None:
        return error(422, "SSH Key is invalid, or not in a known format")
    with lock:
        if any(k["fingerprint"] == fp for k in keys):
            return error(422, "SSH Key is already in use on your account")
        key = dict(KEY_TEMPLATE, id=next_key_id[0], fingerprint=fp, public_key=public_key.strip(), name=name)
        next_key_id[0] += 1
        keys.append(key)
    return fakebase.json_response({"ssh_key": key}, status=201)


@app.get("/v2/account/keys/<ident>")
def get_key(ident):
    with lock:
        key = find_key(ident)
    if key is None:
        return error(404)
    return fakebase.json_response({"ssh_key": key})


@app.delete("/v2/account/keys/<ident>")
def delete_key(ident):
    with lock:
        key = find_key(ident)
        if key is None:
            return error(404)
        keys.remove(key)
    return Response("", status=204)


@app.get("/v2/volumes")
def list_volumes():
    name, region = request.args.get("name"), request.args.get("region")
    with lock:
        items = [v for v in volumes
                 if (name is None or v.get("name") == name)
                 and (region is None or (v.get("region") or {}).get("slug") == region)]
    body, err = page_of(items, "volumes", "/v2/volumes", 20, 200)
    return err or fakebase.json_response(body)


# --- firewalls -------------------------------------------------------------------
# GET /v2/firewalls (page, per_page up to 1000), POST /v2/firewalls -> 202,
# GET/PUT/DELETE /v2/firewalls/{id}. At start the account holds the documented
# firewall (firewall_openapi.json). Checked as the API checks: a name, known
# protocols, ports for tcp and udp and none for icmp, every rule with at least
# one source or destination, tags that exist. All ports are stored and
# answered as "0" (as the API reads "all" back). A PUT replaces the whole
# firewall: members it does not send (droplet ids, tags, rules, a rule's load
# balancers) are reset.
#   POST /_firewalls {"firewalls": [...]}  replace the account's firewalls
#   GET  /_firewalls                        the firewalls as stored

SEED_FIREWALLS = [load("firewall_openapi.json")["firewall"]]
FIREWALL_MEMBERS = ("name", "inbound_rules", "outbound_rules", "droplet_ids", "tags")
TARGET_MEMBERS = ("addresses", "droplet_ids", "load_balancer_uids", "kubernetes_ids", "tags")
firewalls = json.loads(json.dumps(SEED_FIREWALLS))
for _fw in SEED_FIREWALLS:
    for _rule in _fw["inbound_rules"] + _fw["outbound_rules"]:
        for _t in (_rule.get("sources") or _rule.get("destinations") or {}).get("tags", []):
            tags.setdefault(_t, tag_record(_t))
# --- machines: droplets, sizes and the firewall list they are joined with ------
#
#   GET    /v2/droplets            the droplets (page, per_page default 20, at most 200)
#   POST   /v2/droplets            {"names": [...]} (1 to 10) or {"name"}, "region", "size", "image"
#                                  required, "ssh_keys" ids or fingerprints of held keys, "tags" ->
#                                  202 {"droplets": [...]} or {"droplet"} with "links.actions"; new
#                                  droplets answer "new" and hold no address yet, and read back later
#                                  as "active" with a private and a public address
#   GET, DELETE /v2/droplets/{id}  one droplet (404 when absent; DELETE -> 204)
#   GET    /v2/sizes               the recorded sizes (one page)
#   GET    /v2/firewalls           the firewalls (page, per_page default 20, at most 200), at start the
#                                  documented firewall
#   POST   /v2/firewalls/{id}/droplets   {"droplet_ids": [...]} -> 204 (404 for an unknown firewall)
# Control: POST /_droplets {"droplets": [...]} and POST /_firewalls {"firewalls": [...]} replace
# what the account holds; /_reset puts both back.
#   POST /_droplet_mode {"reads_until_active": n, "never_active": bool}: new droplets read back
#        as "new" (without addresses) for their next n reads (default 0), or for ever

DROPLET_SEED = load("droplets_recorded.json")["droplets"]
DROPLET_TEMPLATE = load("droplet_recorded.json")["droplet"]
SIZES = load("sizes_recorded.json")
REGIONS_BY_SLUG = {r["slug"]: r for r in REGIONS_PAGE_1 + REGIONS_PAGE_2}
SIZES_BY_SLUG = {x["slug"]: x for x in SIZES["sizes"]}
# The recorded distribution images and the slugs the service's catalogue names.
IMAGE_SLUGS = {i["slug"] for i in IMAGES["images"] if i.get("slug")} | {"ubuntu-16-04-x64", "centos-7-x64"}
HOSTNAME = re.compile(r"^[a-zA-Z0-9][a-zA-Z0-9.\-]{0,252}$")
FIRST_DROPLET_ID = 52000001

droplets = []
next_droplet_id = [FIRST_DROPLET_ID]
droplet_mode = {"reads_until_active": 0, "never_active": False}
booting = {}      # droplet id -> reads left as "new" (-1: for ever)
addresses = {}    # droplet id -> its loopback address (--ssh-sandbox)


def reset_machines():
    with lock:
        droplets[:] = json.loads(json.dumps(DROPLET_SEED))
        firewalls[:] = json.loads(json.dumps(SEED_FIREWALLS))
        next_droplet_id[0] = FIRST_DROPLET_ID
        droplet_mode.update(reads_until_active=0, never_active=False)
        booting.clear()
        addresses.clear()
    if args.ssh_sandbox:
        registry.release_all(args.ssh_sandbox, "digitalocean")


@app.post("/_droplet_mode")
def set_droplet_mode():
    body = request.get_json(force=True)
    with lock:
        droplet_mode.update(reads_until_active=int(body.get("reads_until_active", 0)),
                            never_active=bool(body.get("never_active", False)))
    return fakebase.json_response({}, status=200)


def as_read(d):
    """The droplet as a read answers it (call with lock held): "new" and without
    addresses while it boots."""
    out = json.loads(json.dumps(d))
    left = booting.get(d["id"])
    if left is not None:
        out["status"] = "new"
        out["networks"] = {"v4": [], "v6": []}
        if left > 0:
            booting[d["id"]] = left - 1
            if left == 1:
                del booting[d["id"]]
    return out


reset_machines()


@app.post("/_droplets")
def set_droplets():
    body = request.get_json(force=True)
    with lock:
        droplets[:] = body["droplets"]
    return fakebase.json_response({}, status=201)


@app.post("/_firewalls")
def set_firewalls():
    body = request.get_json(force=True)
    with lock:
        firewalls[:] = body["firewalls"]
        for fw in firewalls:
            for t in fw.get("tags") or []:
                tags.setdefault(t, tag_record(t))
    return fakebase.json_response({}, status=201)


@app.get("/_firewalls")
def get_firewalls():
    with lock:
        return fakebase.json_response(json.loads(json.dumps(firewalls)))


def check_rules(rules, target_key):
    """The stored form of the rules, or an error answer; call with lock held."""
    if rules is None:
        return [], None
    if not isinstance(rules, list):
        return None, error(400)
    out = []
    for r in rules:
        if not isinstance(r, dict):
            return None, error(400)
        proto, ports = r.get("protocol"), r.get("ports")
        if proto not in ("tcp", "udp", "icmp"):
            return None, error(422, "protocol must be one of tcp, udp, icmp")
        if proto == "icmp" and ports not in (None, ""):
            return None, error(422, "ports are not allowed for the icmp protocol")
        if proto != "icmp":
            if not isinstance(ports, str) or not re.fullmatch(r"all|0|\d{1,5}(-\d{1,5})?", ports):
                return None, error(422, "ports must be a port, a range of ports or \"all\"")
        target = r.get(target_key)
        if not isinstance(target, dict) or not any(target.get(k) for k in TARGET_MEMBERS):
            return None, error(422, "each rule needs at least one of " + ", ".join(TARGET_MEMBERS) +
                               " in its " + target_key)
        for t in target.get("tags") or []:
            if t not in tags:
                return None, error(422, "tag %s does not exist" % t)
        rule = {"protocol": proto}
        if proto != "icmp":
            rule["ports"] = "0" if ports == "all" else ports
        if "action" in r:
            rule["action"] = r["action"]
        rule[target_key] = {k: target[k] for k in TARGET_MEMBERS if target.get(k)}
        out.append(rule)
    return out, None


def firewall_from_body(body, old=None):
    """The stored firewall for a creation or full replacement, or an error answer; call with lock held."""
    if not isinstance(body, dict):
        return None, error(400)
    if not isinstance(body.get("name"), str) or not body["name"]:
        return None, error(422, "name is required")
    inbound, err = check_rules(body.get("inbound_rules"), "sources")
    if err:
        return None, err
    outbound, err = check_rules(body.get("outbound_rules"), "destinations")
    if err:
        return None, err
    fw_tags = body.get("tags") or []
    for t in fw_tags:
        if t not in tags:
            return None, error(422, "tag %s does not exist" % t)
    fw = {"id": old["id"] if old else str(uuid.uuid4()), "name": body["name"], "status": "waiting",
          "inbound_rules": inbound, "outbound_rules": outbound,
          "created_at": old["created_at"] if old else "2026-12-17T19:00:00Z",
          "droplet_ids": list(body.get("droplet_ids") or []), "tags": list(fw_tags), "pending_changes": []}
    return fw, None


def find_firewall(fid):
    for fw in firewalls:
        if fw["id"] == fid:
            return fw
    return None


@app.post("/_reset_machines")
def reset_machines_route():
    reset_machines()
    return fakebase.json_response({}, status=200)


@app.get("/v2/droplets")
def list_droplets():
    with lock:
        items = [as_read(d) for d in droplets]
    body, err = page_of(items, "droplets", "/v2/droplets", 20, 200)
    return err or fakebase.json_response(body)


def find_droplet(ident):
    if not ident.isdigit():
        return None
    for d in droplets:
        if str(d["id"]) == ident:
            return d
    return None


@app.get("/v2/droplets/<ident>")
def get_droplet(ident):
    with lock:
        d = find_droplet(ident)
        d = as_read(d) if d else None
    if d is None:
        return error(404)
    return fakebase.json_response({"droplet": d})


@app.delete("/v2/droplets/<ident>")
def delete_droplet(ident):
    with lock:
        d = find_droplet(ident)
        if d is None:
            return error(404)
        droplets.remove(d)
        booting.pop(d["id"], None)
        address = addresses.pop(d["id"], None)
        for fw in firewalls:
            if d["id"] in fw.get("droplet_ids", []):
                fw["droplet_ids"].remove(d["id"])
    if address:
        registry.release(args.ssh_sandbox, address)
    return Response("", status=204)


def new_droplet(name, region, size, image, tags):
    d = json.loads(json.dumps(DROPLET_TEMPLATE))
    n = next_droplet_id[0]
    next_droplet_id[0] += 1
    image_record = next((dict(i) for i in IMAGES["images"] if i.get("slug") == image), None)
    if image_record is None:
        image_record = dict(d["image"], slug=image, public=True, type="base",
                            distribution="Ubuntu" if image.startswith("ubuntu") else "CentOS")
    d.update(id=n, name=name, status="new", created_at="2026-12-17T20:00:00Z", region=REGIONS_BY_SLUG[region],
             size=SIZES_BY_SLUG[size], size_slug=size, memory=SIZES_BY_SLUG[size]["memory"],
             vcpus=SIZES_BY_SLUG[size]["vcpus"], disk=SIZES_BY_SLUG[size]["disk"], image=image_record,
             networks={"v4": [], "v6": []}, tags=list(tags), kernel=None, features=["private_networking"])
    stored = json.loads(json.dumps(d))
    stored["status"] = "active"
    k = n - FIRST_DROPLET_ID
    stored["networks"]["v4"] = [
        {"ip_address": f"10.132.{k // 250}.{k % 250 + 2}", "netmask": "255.255.0.0", "gateway": "<nil>",
         "type": "private"},
        {"ip_address": f"203.0.113.{k % 250 + 2}", "netmask": "255.255.240.0", "gateway": "203.0.113.1",
         "type": "public"},
    ]
    return d, stored


@app.post("/v2/droplets")
def create_droplets():
    if request.mimetype != "application/json":
        return error(400, "Content-Type must be application/json")
    body = request.get_json(silent=True)
    if not isinstance(body, dict):
        return error(400)
    multiple = "names" in body
    names = body.get("names") if multiple else [body.get("name")]
    if not isinstance(names, list) or not names or not all(isinstance(n, str) for n in names):
        return error(422, "You must specify a name (or names) for the Droplet.")
    if len(names) > 10:
        return error(422, "You can create at most 10 Droplets at once.")
    for n in names:
        if not HOSTNAME.match(n):
            return error(422, "Only valid hostname characters are allowed. (a-z, A-Z, 0-9, . and -)")
    region, size, image = body.get("region"), body.get("size"), body.get("image")
    if not isinstance(size, str) or size not in SIZES_BY_SLUG:
        return error(422, "You specified an invalid size for Droplet creation.")
    if not isinstance(image, str) or image not in IMAGE_SLUGS:
        return error(422, "You specified an invalid image for Droplet creation.")
    if region is not None and (not isinstance(region, str) or region not in REGIONS_BY_SLUG):
        return error(422, "You specified an invalid region for Droplet creation.")
    if region is None:
        region = REGIONS_PAGE_1[0]["slug"]
    tags_in = body.get("tags") or []
    if not isinstance(tags_in, list) or not all(isinstance(t, str) and TAG_NAME.match(t) for t in tags_in):
        return error(422, "tags may contain letters, numbers, colons, dashes, and underscores")
    for flag in ("backups", "ipv6", "private_networking", "monitoring"):
        if flag in body and body[flag] is not None and not isinstance(body[flag], bool):
            return error(400, f"{flag} must be a boolean")
    ssh_keys = body.get("ssh_keys") or []
    with lock:
        for k in ssh_keys:
            if isinstance(k, bool) or not isinstance(k, (int, str)) or find_key(str(k)) is None:
                return error(422, "You specified an invalid SSH key for Droplet creation.")
        made = []
        held = [find_key(str(k))["public_key"] for k in ssh_keys]
        for n in names:
            answer, stored = new_droplet(n, region, size, image, tags_in)
            if args.ssh_sandbox:
                public = registry.allocate(args.ssh_sandbox, "digitalocean")
                registry.register(args.ssh_sandbox, public, held, users=["root"])
                addresses[stored["id"]] = public
                for net in stored["networks"]["v4"]:
                    net["ip_address"] = public if net["type"] == "public" else registry.private_of(public)
            if droplet_mode["never_active"]:
                booting[stored["id"]] = -1
            elif droplet_mode["reads_until_active"] > 0:
                booting[stored["id"]] = droplet_mode["reads_until_active"]
            droplets.append(stored)
            made.append(answer)
    links = {"actions": [{"id": 900000000 + d["id"], "rel": "create",
                          "href": base_url() + f"/v2/actions/{900000000 + d['id']}"} for d in made]}
    if multiple:
        return fakebase.json_response({"droplets": made, "links": links}, status=202)
    return fakebase.json_response({"droplet": made[0], "links": links}, status=202)


@app.get("/v2/sizes")
def list_sizes():
    for name in ("page", "per_page"):
        _, err = int_arg(name, 1)
        if err:
            return err
    return fakebase.json_response(SIZES)


@app.get("/v2/firewalls")
def list_firewalls():
    with lock:
        items = json.loads(json.dumps(firewalls))
    body, err = page_of(items, "firewalls", "/v2/firewalls", 20, 1000)
    return err or fakebase.json_response(body)


@app.post("/v2/firewalls")
def create_firewall():
    if request.mimetype != "application/json":
        return error(400, "Content-Type must be application/json")
    with lock:
        fw, err = firewall_from_body(request.get_json(silent=True))
        if err:
            return err
        firewalls.append(fw)
        return fakebase.json_response({"firewall": fw}, status=202)


@app.get("/v2/firewalls/<fid>")
def get_firewall(fid):
    with lock:
        fw = find_firewall(fid)
        if fw is None:
            return error(404)
        return fakebase.json_response({"firewall": fw})


@app.put("/v2/firewalls/<fid>")
def update_firewall(fid):
    if request.mimetype != "application/json":
        return error(400, "Content-Type must be application/json")
    with lock:
        old = find_firewall(fid)
        if old is None:
            return error(404)
        fw, err = firewall_from_body(request.get_json(silent=True), old)
        if err:
            return err
        firewalls[firewalls.index(old)] = fw
        return fakebase.json_response({"firewall": fw})


@app.post("/v2/firewalls/<fid>/droplets")
def add_firewall_droplets(fid):
    if request.mimetype != "application/json":
        return error(400, "Content-Type must be application/json")
    body = request.get_json(silent=True)
    ids = body.get("droplet_ids") if isinstance(body, dict) else None
    if (not isinstance(ids, list) or not ids
            or any(isinstance(i, bool) or not isinstance(i, int) for i in ids)):
        return error(422, "droplet_ids must be a non-empty list of droplet ids")
    with lock:
        fw = find_firewall(fid)
        if fw is None:
            return error(404)
        for i in ids:
            if i not in fw["droplet_ids"]:
                fw["droplet_ids"].append(i)
    return Response("", status=204)


@app.delete("/v2/firewalls/<fid>")
def delete_firewall(fid):
    with lock:
        fw = find_firewall(fid)
        if fw is None:
            return error(404)
        firewalls.remove(fw)
    return Response("", status=204)


@app.errorhandler(404)
def not_found(_):
    return error(404)


@app.errorhandler(405)
def not_allowed(_):
    return error(404)


if __name__ == "__main__":
    fakebase.run(app)
