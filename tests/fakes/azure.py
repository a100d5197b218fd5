"""Fake Azure Active Directory (v1 token endpoint) and Azure Resource Manager.

One server plays both: point AZURE_AUTHORITY_HOST and
AZURE_RESOURCE_MANAGER_ENDPOINT at it.

Active Directory: POST /{tenant}/oauth2/token with the client-credentials form
(grant_type, client_id, client_secret, resource). It checks what AD checks and
answers AD's error shape ({"error", "error_description", "error_codes", ...})
or the v1 token shape (numbers written as texts, like the recorded answer in
azure_arm/_77777777_..._oauth2_token.json).

Resource Manager: every call must carry "Authorization: Bearer <token issued
here and not expired>" and the api-version of its provider (API_VERSIONS);
failures answer ARM's envelope {"error": {"code", "message"}} with ARM's codes
and texts. Paths are matched without regard to case, as ARM does, segment by
segment after percent-decoding each segment on its own.

Shapes: resource groups as in Azure/azure-rest-api-specs
specification/resources/resource-manager/Microsoft.Resources/stable/2021-04-01/examples/
(CreateResourceGroup.json, GetResourceGroups.json); deployment locations by the
DeploymentLocations / GeoRegion schema of specification/web/resource-manager/
Microsoft.Web/stable/2021-03-01 (those examples are Copyright (c) Microsoft
Corporation, MIT License). Recorded answers: Apache Libcloud test fixtures
(Apache-2.0), see /tests/fixtures/azure_arm/NOTICE.

Virtual networks and subnets (network API): List All of the subscription in
pages of "vnet_page_size" networks (nextLink with $skiptoken; with
"vnet_page_loop" every page after the first links back to the second, as the
recorded PAGINATION_INFINITE_LOOP answers do), create or update and delete of
virtual networks and subnets in an existing resource group. The networks start
as the recorded listing (tests/fixtures/azure_arm/virtualnetworks.json, Apache
Libcloud). Creates and deletes check what ARM checks (the resource group, the
body's location and address prefixes, the parent network, a subnet's range
lying in its network's space) and answer as ARM does a long-running operation:
201 or 202 with an Azure-AsyncOperation monitor (204 for a delete of nothing).
While operations are held ("hold_operations") the change waits and the monitor
answers InProgress until POST /_release.

Control routes (not recorded):
  POST /_config   JSON merged into the state: tenant, client_id, client_secret,
                  subscription, resource_groups ({name: location}), locations
                  ([display names]), token_lifetime (seconds), virtual_networks
                  ([records]), vnet_page_size (n or null), vnet_page_loop,
                  hold_operations, storage_accounts ({name: {"resource_group",
                  "key"}}: the accounts whose keys listKeys answers)
  POST /_release  make the held changes and mark their operations Succeeded
  POST /_fail     script failures: {"target": "token"|"arm", "path": substring
                  (optional), "query": substring of the query (optional),
                  "status": n, "times": n (default 1), "retry_after":
                  text (optional), "code"/"message" (ARM) or "error"/
                  "error_description" (AD) (optional)}
  DELETE /_fail   drop scripted failures

With --ssh-sandbox DIR (the folder of tests/fakes/ssh/sandbox.py) a new
machine's public address (of the public IP its first interface names) is one
of the sandbox's loopback addresses and its private one 127.0.1.x, and the
sandbox's sshd admits the osProfile's SSH keys there for its adminUsername
(added to the sandbox's passwd); deleting the machine frees the address.
"""
import argparse
import copy
import ipaddress
import json
import os
import secrets
import threading
import time
import uuid
import zlib
from urllib.parse import parse_qs, unquote, urlsplit

from flask import Response, request

import fakebase

app = fakebase.make_app("azure")
_lock = threading.Lock()
_parser = argparse.ArgumentParser()
_parser.add_argument("--ssh-sandbox", default="")
SSH_SANDBOX = _parser.parse_known_args()[0].ssh_sandbox
if SSH_SANDBOX:
    from ssh import registry
SANDBOX_ADDRESSES = {}  # machine key -> its loopback address (--ssh-sandbox)

# api-version of each provider, as the service speaks them.
API_VERSIONS = {
    "microsoft.resources": "2021-04-01",
    "microsoft.web": "2021-03-01",
    "microsoft.compute": "2022-08-01",
    "microsoft.network": "2022-07-01",
    "microsoft.storage": "2022-05-01",
}
# Audiences AD issues Resource Manager tokens for.
ARM_AUDIENCES = ("https://management.azure.com/", "https://management.core.windows.net/")

STATE = {
    "tenant": "77777777-7777-7777-7777-777777777777",
    "client_id": "11111111-1111-1111-1111-111111111111",
    "client_secret": "fake-client-secret",
    "subscription": "99999999-9999-9999-9999-999999999999",
    "resource_groups": {"REVIZOR": "eastus"},
    "locations": ["East US", "West Europe", "Southeast Asia", "Central US"],
    "token_lifetime": 3599,
}
TOKENS = {}  # access token -> expiry (epoch seconds)
FAILURES = []
OPERATIONS = {}  # operation id -> {"status", "apply"}

_FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "azure_arm")
with open(os.path.join(_FIXTURES, "virtualnetworks.json")) as _f:
    RECORDED_VNETS = json.load(_f)["value"]
STATE.update({"virtual_networks": copy.deepcopy(RECORDED_VNETS), "vnet_page_size": None, "vnet_page_loop": False,
              "hold_operations": False})


# --- helpers ------------------------------------------------------------------

def _json(obj, status=200, headers=None):
    return fakebase.json_response(obj, status, headers)


def _ad_error(status, error, code, description):
    ts = time.strftime("%Y-%m-%d %H:%M:%SZ", time.gmtime())
    trace, corr = str(uuid.uuid4()), str(uuid.uuid4())
    return _json({
        "error": error,
        "error_description": f"AADSTS{code}: {description}\r\nTrace ID: {trace}\r\nCorrelation ID: {corr}\r\nTimestamp: {ts}",
        "error_codes": [code],
        "timestamp": ts,
        "trace_id": trace,
        "correlation_id": corr,
        "error_uri": f"https://login.microsoftonline.com/error?code={code}",
    }, status)


def _arm_error(status, code, message, headers=None):
    return _json({"error": {"code": code, "message": message}}, status, headers)


def _scripted(target, path):
    """The scripted failure for this call, when one is left."""
    with _lock:
        for f in FAILURES:
            if f["target"] == target and f.get("times", 1) > 0 and f.get("path", "") in path and \
                    f.get("query", "") in request.query_string.decode("utf-8", "replace"):
                f["times"] = f.get("times", 1) - 1
                return dict(f)
    return None


def _failure_response(f, subscription=""):
    headers = {}
    if f.get("retry_after") is not None:
        headers["Retry-After"] = str(f["retry_after"])
    status = int(f.get("status", 500))
    if f["target"] == "token":
        return _ad_error(status, f.get("error", "temporarily_unavailable"), 50196,
                         f.get("error_description", "The server is temporarily unavailable."))
    if status == 429:
        code, message = "TooManyRequests", ("The request is being throttled as the limit has been reached for "
                                            "operation type - Read_ObservationWindow_00:05:00.")
    else:
        code = {500: "InternalServerError", 502: "BadGateway", 504: "GatewayTimeout"}.get(status, "ServiceUnavailable")
        message = (f"Encountered internal server error. Diagnostic information: timestamp "
                   f"'{time.strftime('%Y%m%dT%H%M%SZ', time.gmtime())}', subscription id '{subscription}', tracking id "
                   f"'{uuid.uuid4()}', request correlation id '{uuid.uuid4()}'.")
    return _arm_error(status, f.get("code", code), f.get("message", message), headers)


def _segments():
    """The request path split into segments, each percent-decoded on its own."""
    raw = request.environ.get("RAW_URI") or request.environ.get("REQUEST_URI") or request.path
    path = urlsplit(raw).path
    return [unquote(s) for s in path.split("/") if s != ""]


# --- Active Directory ---------------------------------------------------------

@app.post("/<tenant>/oauth2/token")
def token(tenant):
    f = _scripted("token", request.path)
    if f:
        return _failure_response(f)
    tenant = _segments()[0]
    form = parse_qs(request.get_data(as_text=True), keep_blank_values=True)
    field = lambda k: form.get(k, [None])[0]
    with _lock:
        st = dict(STATE)
    if tenant != st["tenant"]:
        return _ad_error(400, "invalid_request", 90002,
                         f"Tenant '{tenant}' not found. Check to make sure you have the correct tenant ID and are signing "
                         "into the correct cloud. Check with your subscription administrator, this may happen if there "
                         "are no active subscriptions for the tenant.")
    for name in ("grant_type", "client_id"):
        if not field(name):
            return _ad_error(400, "invalid_request", 900144,
                             f"The request body must contain the following parameter: '{name}'.")
    if field("grant_type") != "client_credentials":
        return _ad_error(400, "unsupported_grant_type", 70003,
                         "The app requested an unsupported grant type '" + field("grant_type") + "'.")
    if field("client_id") != st["client_id"]:
        return _ad_error(400, "unauthorized_client", 700016,
                         f"Application with identifier '{field('client_id')}' was not found in the directory "
                         f"'{tenant}'. This can happen if the application has not been installed by the administrator "
                         "of the tenant or consented to by any user in the tenant.")
    if not field("client_secret"):
        return _ad_error(400, "invalid_client", 7000218,
                         "The request body must contain the following parameter: 'client_assertion' or 'client_secret'.")
    if field("client_secret") != st["client_secret"]:
        return _ad_error(401, "invalid_client", 7000215,
                         "Invalid client secret provided. Ensure the secret being sent in the request is the client "
                         f"secret value, not the client secret ID, for a secret added to app '{field('client_id')}'.")
    resource = field("resource")
    if not resource:
        return _ad_error(400, "invalid_request", 900144, "The request body must contain the following parameter: 'resource'.")
    if resource not in ARM_AUDIENCES:
        return _ad_error(400, "invalid_resource", 500011,
                         f"The resource principal named {resource} was not found in the tenant named {tenant}. This "
                         "can happen if the application has not been installed by the administrator of the tenant or "
                         "consented to by any user in the tenant.")
    now = int(time.time())
    lifetime = int(st["token_lifetime"])
    access = "fake." + secrets.token_hex(24)
    with _lock:
        TOKENS[access] = now + lifetime
    return _json({"token_type": "Bearer", "expires_in": str(lifetime), "ext_expires_in": str(lifetime),
                  "expires_on": str(now + lifetime), "not_before": str(now), "resource": resource,
                  "access_token": access})


# --- Resource Manager ---------------------------------------------------------

def _provider(segs):
    lower = [s.lower() for s in segs]
    if "providers" in lower:
        i = lower.index("providers")
        if i + 1 < len(lower):
            return lower[i + 1]
    return "microsoft.resources"


def _check_call(segs):
    """ARM's own checks of every call: bearer token, api-version, subscription."""
    auth = request.headers.get("Authorization")
    if auth is None:
        return _arm_error(401, "AuthenticationFailed", "Authentication failed. The 'Authorization' header is missing.")
    if not auth.startswith("Bearer ") or not auth[7:].strip():
        return _arm_error(401, "AuthenticationFailed",
                          "Authentication failed. The 'Authorization' header is provided in an invalid format.")
    with _lock:
        expiry = TOKENS.get(auth[7:].strip())
        st = dict(STATE)
    if expiry is None:
        return _arm_error(401, "InvalidAuthenticationToken", "The access token is invalid.")
    if expiry <= time.time():
        return _arm_error(401, "ExpiredAuthenticationToken",
                          "The access token expiry UTC time is earlier than current UTC time.")
    versions = request.args.getlist("api-version")
    if not versions:
        return _arm_error(400, "MissingApiVersionParameter",
                          "The api-version query parameter (?api-version=) is required for all requests.")
    provider = _provider(segs)
    want = API_VERSIONS.get(provider)
    if provider == "microsoft.compute" and {"disks", "diskoperations"} & {x.lower() for x in segs}:
        want = DISKS_API_VERSION
    if want is None:
        return _arm_error(404, "NoRegisteredProviderFound", f"No registered resource provider found for '{provider}'.")
    if versions[0] != want:
        return _arm_error(400, "InvalidApiVersionParameter",
                          f"The api-version '{versions[0]}' is invalid. The supported versions are '{want}'.")
    if len(segs) < 2 or segs[1] != st["subscription"]:
        sub = segs[1] if len(segs) > 1 else ""
        return _arm_error(404, "SubscriptionNotFound", f"The subscription '{sub}' could not be found.")
    return None


def _match(pattern, segs):
    """Captures of a pattern like "subscriptions/{sub}/resourcegroups/{rg}" (fixed words without regard to case)."""
    parts = pattern.split("/")
    if len(parts) != len(segs):
        return None
    out = {}
    for p, s in zip(parts, segs):
        if p.startswith("{"):
            out[p[1:-1]] = s
        elif p.lower() != s.lower():
            return None
    return out


def get_resource_group(sub, rg):
    with _lock:
        groups = dict(STATE["resource_groups"])
    for name, location in groups.items():
        if name.lower() == rg.lower():
            return _json({"id": f"/subscriptions/{sub}/resourceGroups/{name}", "name": name,
                          "type": "Microsoft.Resources/resourceGroups", "location": location,
                          "properties": {"provisioningState": "Succeeded"}})
    return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")


def get_deployment_locations(sub):
    with _lock:
        names = list(STATE["locations"])
    regions = []
    for i, name in enumerate(names):
        regions.append({"id": f"/subscriptions/{sub}/providers/Microsoft.Web/geoRegions/{name}", "name": name,
                        "type": "Microsoft.Web/geoRegions",
                        "properties": {"name": name, "description": None, "sortOrder": i, "displayName": name,
                                       "orgDomain": "PUBLIC;FAAS;DREAMSPARK;FUNCTIONS;DYNAMIC;ELASTICPREMIUM"}})
    return _json({"locations": regions, "hostingEnvironments": [], "hostingEnvironmentDeploymentInfos": []})


# --- virtual networks and subnets ---------------------------------------------

def _group_name(rg):
    """The resource group's name as created (groups are matched without regard to case), or None."""
    with _lock:
        groups = list(STATE["resource_groups"])
    for name in groups:
        if name.lower() == rg.lower():
            return name
    return None


def _body():
    try:
        body = json.loads(request.get_data(as_text=True) or "null")
    except ValueError:
        return None
    return body if isinstance(body, dict) else None


def _bad_request():
    return _arm_error(400, "InvalidRequestFormat", "Cannot parse the request.")


def _find_vnet(rg, name):
    """The stored network of this group and name; call with _lock held."""
    for vn in STATE["virtual_networks"]:
        parts = vn.get("id", "").split("/")
        if vn.get("name", "").lower() == name.lower() and len(parts) > 4 and parts[4].lower() == rg.lower():
            return vn
    return None


def _long_running(sub, status, resource, apply):
    """Answers a long-running operation as ARM does; the change is made now unless held."""
    op_id = str(uuid.uuid4())
    with _lock:
        hold = STATE["hold_operations"]
        location = next(iter(STATE["resource_groups"].values()), "eastus")
        OPERATIONS[op_id] = {"status": "InProgress" if hold else "Succeeded", "apply": apply}
        if not hold:
            apply()
    monitor = (f"{request.url_root}subscriptions/{sub}/providers/Microsoft.Network/locations/{location}/operations/"
               f"{op_id}?api-version={API_VERSIONS['microsoft.network']}")
    headers = {"Azure-AsyncOperation": monitor, "Retry-After": "10"}
    if status == 202:
        headers["Location"] = monitor.replace("/operations/", "/operationResults/")
    if resource is None:
        return Response("", status=status, headers=headers)
    return _json(resource, status, headers)


def get_operation(sub, loc, op_id):
    with _lock:
        op = OPERATIONS.get(op_id)
    if op is not None and "rounds" in op:  # a machine resource's operation
        return get_machine_operation(sub, loc, op_id)
    if op is None:
        return _arm_error(404, "NotFound", f"Operation '{op_id}' was not found.")
    return _json({"status": op["status"]})


def get_operation_result(sub, loc, op_id):
    with _lock:
        op = OPERATIONS.get(op_id)
    if op is None:
        return _arm_error(404, "NotFound", f"Operation '{op_id}' was not found.")
    return Response("", status=202 if op["status"] == "InProgress" else 204)


def list_all_virtual_networks(sub):
    with _lock:
        items = copy.deepcopy(STATE["virtual_networks"])
        size = STATE["vnet_page_size"]
        loop = STATE["vnet_page_loop"]
    size = size or len(items) or 1
    start = 0
    token = request.args.get("$skiptoken")
    if token is not None:
        try:
            start = int(token) * size
        except ValueError:
            return _arm_error(400, "InvalidSkipToken", "The skip token is invalid.")
    answer = {"value": items[start:start + size]}
    nxt = start // size + 1
    if start + size < len(items) or (loop and token is not None):
        if loop and token is not None:
            nxt = 1
        answer["nextLink"] = (f"{request.url_root}subscriptions/{sub}/providers/Microsoft.Network/virtualNetworks"
                              f"?api-version={API_VERSIONS['microsoft.network']}&$skiptoken={nxt}")
    return _json(answer)


def _available_locations():
    with _lock:
        return {n.replace(" ", "").lower() for n in STATE["locations"]} | set(STATE["resource_groups"].values())


def put_virtual_network(sub, rg, name):
    group = _group_name(rg)
    if group is None:
        return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    body = _body()
    if body is None:
        return _bad_request()
    location = body.get("location")
    if not location:
        return _arm_error(400, "LocationRequired", "The location property is required for this definition.")
    available = _available_locations()
    if location.replace(" ", "").lower() not in available:
        return _arm_error(400, "LocationNotAvailableForResourceType",
                          f"The provided location '{location}' is not available for resource type "
                          f"'Microsoft.Network/virtualNetworks'. List of available regions for the resource type is "
                          f"'{','.join(sorted(available))}'.")
    props = body.get("properties") or {}
    prefixes = (props.get("addressSpace") or {}).get("addressPrefixes") or []
    for p in prefixes:
        try:
            ipaddress.ip_network(p)
        except (ValueError, TypeError):
            return _arm_error(400, "InvalidAddressPrefixFormat", f"Address prefix {p} does not have a valid format.")
    vid = f"/subscriptions/{sub}/resourceGroups/{group}/providers/Microsoft.Network/virtualNetworks/{name}"
    with _lock:
        existing = _find_vnet(group, name)
    vnet = {"name": name, "id": vid, "etag": f'W/"{uuid.uuid4()}"', "type": "Microsoft.Network/virtualNetworks",
            "location": location.replace(" ", "").lower(),
            "properties": {"provisioningState": "Succeeded", "resourceGuid": str(uuid.uuid4()),
                           "addressSpace": {"addressPrefixes": prefixes},
                           "subnets": copy.deepcopy(existing["properties"].get("subnets", [])) if existing else [],
                           "virtualNetworkPeerings": [], "enableDdosProtection": False}}

    def apply():
        STATE["virtual_networks"][:] = [v for v in STATE["virtual_networks"] if v is not existing] + [vnet]
    answer = copy.deepcopy(vnet)
    answer["properties"]["provisioningState"] = "Updating"
    return _long_running(sub, 200 if existing else 201, answer, apply)


def delete_virtual_network(sub, rg, name):
    group = _group_name(rg)
    if group is None:
        return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    with _lock:
        existing = _find_vnet(group, name)
    if existing is None:
        return Response("", status=204)

    def apply():
        STATE["virtual_networks"][:] = [v for v in STATE["virtual_networks"] if v is not existing]
    return _long_running(sub, 202, None, apply)


def _parent_missing(group, vnet):
    return _arm_error(404, "ResourceNotFound",
                      f"The Resource 'Microsoft.Network/virtualNetworks/{vnet}' under resource group '{group}' was not "
                      "found. For more details please go to https://aka.ms/ARMResourceNotFoundFix")


def put_subnet(sub, rg, vnet, name):
    group = _group_name(rg)
    if group is None:
        return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    body = _body()
    if body is None:
        return _bad_request()
    props = body.get("properties") or {}
    prefixes = [props["addressPrefix"]] if props.get("addressPrefix") else list(props.get("addressPrefixes") or [])
    if not prefixes:
        return _arm_error(400, "NoAddressPrefixOrPoolProvided",
                          f"No address prefix or pool is provided for subnet '{name}'.")
    with _lock:
        parent = _find_vnet(group, vnet)
        space = list(parent["properties"].get("addressSpace", {}).get("addressPrefixes", [])) if parent else []
    if parent is None:
        return _parent_missing(group, vnet)
    for p in prefixes:
        try:
            net = ipaddress.ip_network(p)
        except (ValueError, TypeError):
            return _arm_error(400, "InvalidAddressPrefixFormat", f"Address prefix {p} does not have a valid format.")
        if not any(net.version == ipaddress.ip_network(s).version and net.subnet_of(ipaddress.ip_network(s))
                   for s in space):
            return _arm_error(400, "NetcfgSubnetRangeOutsideVnet",
                              f"Subnet '{name}' is not valid because its IP address range is outside the IP address "
                              f"range of virtual network '{parent['name']}'.")
    record = {"name": name, "id": f"{parent['id']}/subnets/{name}", "etag": f'W/"{uuid.uuid4()}"',
              "properties": {"provisioningState": "Succeeded", "addressPrefix": prefixes[0]},
              "type": "Microsoft.Network/virtualNetworks/subnets"}
    with _lock:
        existed = any(s.get("name", "").lower() == name.lower() for s in parent["properties"].get("subnets", []))

    def apply():
        subs = parent["properties"].setdefault("subnets", [])
        subs[:] = [s for s in subs if s.get("name", "").lower() != name.lower()] + [record]
    answer = copy.deepcopy(record)
    answer["properties"]["provisioningState"] = "Updating"
    return _long_running(sub, 200 if existed else 201, answer, apply)


def delete_subnet(sub, rg, vnet, name):
    group = _group_name(rg)
    if group is None:
        return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    with _lock:
        parent = _find_vnet(group, vnet)
        hit = parent is not None and any(s.get("name", "").lower() == name.lower()
                                         for s in parent["properties"].get("subnets", []))
    if parent is None:
        return _parent_missing(group, vnet)
    if not hit:
        return Response("", status=204)

    def apply():
        subs = parent["properties"].setdefault("subnets", [])
        subs[:] = [s for s in subs if s.get("name", "").lower() != name.lower()]
    return _long_running(sub, 202, None, apply)


# --- storage accounts ----------------------------------------------------------

def list_storage_keys(sub, rg, name):
    """Storage Accounts - List Keys (StorageAccountListKeys.json): the keys of
    an account of "storage_accounts" ({name: {"resource_group", "key"}})."""
    if _group_name(rg) is None:
        return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    with _lock:
        acct = dict(STATE.get("storage_accounts") or {}).get(name)
    if acct is None or acct["resource_group"].lower() != rg.lower():
        return _arm_error(404, "ResourceNotFound",
                          f"The Resource 'Microsoft.Storage/storageAccounts/{name}' under resource group '{rg}' "
                          "was not found. For more details please go to https://aka.ms/ARMResourceNotFoundFix")
    keys = [{"keyName": "key1", "value": acct["key"], "permissions": "FULL",
             "creationTime": "2022-06-01T00:00:00.0000000Z"},
            {"keyName": "key2", "value": acct.get("key2", acct["key"][::-1]), "permissions": "FULL",
             "creationTime": "2022-06-01T00:00:00.0000000Z"}]
    if request.args.get("$expand") == "kerb":
        keys.append({"keyName": "kerb1", "value": "kerb-" + acct["key"][:8], "permissions": "FULL"})
    return _json({"keys": keys})


# (method, pattern, handler): later resources add their rows here.
ARM_ROUTES = [
    ("GET", "subscriptions/{sub}/resourcegroups/{rg}", get_resource_group),
    ("GET", "subscriptions/{sub}/providers/Microsoft.Web/deploymentLocations", get_deployment_locations),
    ("GET", "subscriptions/{sub}/providers/Microsoft.Network/virtualNetworks", list_all_virtual_networks),
    ("PUT", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/virtualNetworks/{name}",
     put_virtual_network),
    ("DELETE", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/virtualNetworks/{name}",
     delete_virtual_network),
    ("PUT", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/virtualNetworks/{vnet}/subnets/{name}",
     put_subnet),
    ("DELETE",
     "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/virtualNetworks/{vnet}/subnets/{name}",
     delete_subnet),
    ("POST", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Storage/storageAccounts/{name}/listKeys",
     list_storage_keys),
    ("GET", "subscriptions/{sub}/providers/Microsoft.Network/locations/{loc}/operations/{op_id}", get_operation),
    ("GET", "subscriptions/{sub}/providers/Microsoft.Network/locations/{loc}/operationResults/{op_id}",
     get_operation_result),
]


# --- network security groups, and the machines and interfaces they attach to ------
# Security groups of a resource group: list (pages of "nsg_page_size"), get,
# create or update (long-running, 201/200 with an Azure-AsyncOperation
# monitor) and delete (202; 204 for a group that is not there). A PUT is
# checked as ARM checks it: a location, rule names unique, each rule's
# protocol, access and direction known, priorities 100 to 4096, sources and
# destinations given either as one prefix or as a list (not both, not
# neither), and no two rules of one direction with the same priority
# (SecurityRuleConflict). The answer carries the six default rules.
# Machines of a resource group (list, pages of "vm_page_size") as set by
# POST /_machines, and their network interfaces (get, create or update: a PUT
# must keep the interface's IP configurations). Machines and interfaces exist
# for the firewall tests only. Their long-running answers carry the
# Retry-After "nsg_retry_after" (default 10, as ARM answers; /_config sets it).
#   POST /_machines  {"machines": [{"name", "tags", "nics": [name, ...]}]} in the first resource
#                    group; each named interface is made from the recorded one
#   GET  /_nsgs      the stored groups; GET /_nics the stored interfaces

with open(os.path.join(_FIXTURES, "network_interface.json")) as _f:
    RECORDED_NIC = json.load(_f)
STATE.update({"security_groups": [], "nsg_page_size": None, "machines": [], "vm_page_size": None,
              "network_interfaces": [], "nsg_retry_after": "10"})


def _with_retry_after(resp):
    """A long-running answer of this block with the configured Retry-After ("nsg_retry_after")."""
    with _lock:
        resp.headers["Retry-After"] = str(STATE["nsg_retry_after"])
    return resp
PROTOCOLS = {"tcp": "Tcp", "udp": "Udp", "icmp": "Icmp", "esp": "Esp", "ah": "Ah", "*": "*"}
DEFAULT_RULES = [
    ("AllowVnetInBound", "Allow", "Inbound", 65000, "VirtualNetwork", "VirtualNetwork"),
    ("AllowAzureLoadBalancerInBound", "Allow", "Inbound", 65001, "AzureLoadBalancer", "*"),
    ("DenyAllInBound", "Deny", "Inbound", 65500, "*", "*"),
    ("AllowVnetOutBound", "Allow", "Outbound", 65000, "VirtualNetwork", "VirtualNetwork"),
    ("AllowInternetOutBound", "Allow", "Outbound", 65001, "*", "Internet"),
    ("DenyAllOutBound", "Deny", "Outbound", 65500, "*", "*"),
]


def _default_rules(gid):
    return [{"name": n, "id": f"{gid}/defaultSecurityRules/{n}", "etag": f'W/"{uuid.uuid4()}"',
             "type": "Microsoft.Network/networkSecurityGroups/defaultSecurityRules",
             "properties": {"provisioningState": "Succeeded", "description": n, "protocol": "*",
                            "sourcePortRange": "*", "destinationPortRange": "*", "sourceAddressPrefix": src,
                            "sourceAddressPrefixes": [], "destinationAddressPrefix": dst,
                            "destinationAddressPrefixes": [], "access": access, "priority": prio,
                            "direction": direction}}
            for n, access, direction, prio, src, dst in DEFAULT_RULES]


def _check_security_rules(rules):
    """None when ARM would take the rules, else its answer."""
    if not isinstance(rules, list):
        return _bad_request()
    names, seen = set(), {}
    for r in rules:
        props = r.get("properties") if isinstance(r, dict) else None
        name = r.get("name") if isinstance(r, dict) else None
        if not name or not isinstance(props, dict):
            return _arm_error(400, "InvalidRequestFormat", "Cannot parse the request.")
        if name.lower() in names:
            return _arm_error(400, "InvalidRequestFormat", f"Resource name {name} is not unique.")
        names.add(name.lower())
        if str(props.get("protocol", "")).lower() not in PROTOCOLS:
            return _arm_error(400, "SecurityRuleInvalidProtocol",
                              f"Security rule {name} has invalid Protocol. Values provided: {props.get('protocol')}.")
        if props.get("access") not in ("Allow", "Deny"):
            return _arm_error(400, "SecurityRuleInvalidAccess", f"Security rule {name} has invalid Access.")
        if props.get("direction") not in ("Inbound", "Outbound"):
            return _arm_error(400, "SecurityRuleInvalidDirection", f"Security rule {name} has invalid Direction.")
        prio = props.get("priority")
        if not isinstance(prio, int) or not 100 <= prio <= 4096:
            return _arm_error(400, "SecurityRuleInvalidPriority",
                              f"Security rule has invalid Priority. Value provided: {prio}. Allowed range 100-4096.")
        for side in ("source", "destination"):
            one, many = props.get(side + "AddressPrefix"), props.get(side + "AddressPrefixes")
            if bool(one) == bool(many):
                return _arm_error(400, "SecurityRuleParameterContainsUnsupportedValue" if one else
                                  "SecurityRuleInvalidAddressPrefix",
                                  f"Security rule {name} must specify exactly one of {side}AddressPrefix and "
                                  f"{side}AddressPrefixes.")
        key = (props["direction"], prio)
        if key in seen:
            return _arm_error(400, "SecurityRuleConflict",
                              f"Security rule {name} conflicts with rule {seen[key]}. Rules cannot have the same "
                              "Priority and Direction. To learn more, see aka.ms/nsgrules.")
        seen[key] = name
    return None


def _find_named(items, rg, name):
    """The stored resource of this group and name; call with _lock held."""
    for item in items:
        parts = item.get("id", "").split("/")
        if item.get("name", "").lower() == name.lower() and len(parts) > 4 and parts[4].lower() == rg.lower():
            return item
    return None


def _page(items, size_key, path):
    with _lock:
        size = STATE[size_key]
    size = size or len(items) or 1
    start = 0
    token = request.args.get("$skiptoken")
    if token is not None:
        try:
            start = int(token) * size
        except ValueError:
            return _arm_error(400, "InvalidSkipToken", "The skip token is invalid.")
    answer = {"value": items[start:start + size]}
    if start + size < len(items):
        answer["nextLink"] = (f"{request.url_root}{path}?api-version={request.args.get('api-version')}"
                              f"&$skiptoken={start // size + 1}")
    return _json(answer)


def list_security_groups(sub, rg):
    group = _group_name(rg)
    if group is None:
        return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    with _lock:
        # Groups made through the API and those a machine test planted form one list.
        items = [copy.deepcopy(g) for g in STATE["security_groups"] + STATE.get("network_security_groups", [])
                 if g["id"].split("/")[4].lower() == group.lower()]
    return _page(items, "nsg_page_size",
                 f"subscriptions/{sub}/resourceGroups/{group}/providers/Microsoft.Network/networkSecurityGroups")


def get_security_group(sub, rg, name):
    group = _group_name(rg)
    with _lock:
        found = copy.deepcopy(_find_named(STATE["security_groups"], group or rg, name))
    if found is None:
        return _arm_error(404, "ResourceNotFound",
                          f"The Resource 'Microsoft.Network/networkSecurityGroups/{name}' under resource group "
                          f"'{rg}' was not found. For more details please go to https://aka.ms/ARMResourceNotFoundFix")
    return _json(found)


def put_security_group(sub, rg, name):
    group = _group_name(rg)
    if group is None:
        return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    body = _body()
    if body is None:
        return _bad_request()
    location = body.get("location")
    if not location:
        return _arm_error(400, "LocationRequired", "The location property is required for this definition.")
    props = body.get("properties") or {}
    rules = props.get("securityRules") or []
    bad = _check_security_rules(rules)
    if bad is not None:
        return bad
    gid = f"/subscriptions/{sub}/resourceGroups/{group}/providers/Microsoft.Network/networkSecurityGroups/{name}"
    with _lock:
        existing = _find_named(STATE["security_groups"], group, name)
    stored_rules = []
    for r in rules:
        r = copy.deepcopy(r)
        r.update({"id": f"{gid}/securityRules/{r['name']}", "etag": f'W/"{uuid.uuid4()}"',
                  "type": "Microsoft.Network/networkSecurityGroups/securityRules"})
        r["properties"]["provisioningState"] = "Succeeded"
        stored_rules.append(r)
    nsg = {"name": name, "id": gid, "etag": f'W/"{uuid.uuid4()}"',
           "type": "Microsoft.Network/networkSecurityGroups", "location": location.replace(" ", "").lower(),
           "properties": {"provisioningState": "Succeeded",
                          "resourceGuid": existing["properties"]["resourceGuid"] if existing else str(uuid.uuid4()),
                          "securityRules": stored_rules, "defaultSecurityRules": _default_rules(gid)}}
    if body.get("tags"):
        nsg["tags"] = copy.deepcopy(body["tags"])
    if existing:
        for k in ("subnets", "networkInterfaces"):
            if k in existing["properties"]:
                nsg["properties"][k] = existing["properties"][k]

    def apply():
        STATE["security_groups"][:] = [g for g in STATE["security_groups"] if g is not existing] + [nsg]
    answer = copy.deepcopy(nsg)
    answer["properties"]["provisioningState"] = "Updating"
    return _with_retry_after(_long_running(sub, 200 if existing else 201, answer, apply))


def delete_security_group(sub, rg, name):
    group = _group_name(rg)
    if group is None:
        return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    with _lock:
        existing = _find_named(STATE["security_groups"], group, name)
    if existing is None:
        return Response("", status=204)

    def apply():
        STATE["security_groups"][:] = [g for g in STATE["security_groups"] if g is not existing]
    return _with_retry_after(_long_running(sub, 202, None, apply))


def list_machines(sub, rg):
    group = _group_name(rg)
    if group is None:
        return _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    with _lock:
        made = bool(MACHINES["vms"])
    if made:  # machines made through the API are listed by the machines' own handler
        return list_vms(sub, rg)
    with _lock:
        items = [copy.deepcopy(m) for m in STATE["machines"] if m["id"].split("/")[4] == group]
    return _page(items, "vm_page_size",
                 f"subscriptions/{sub}/resourceGroups/{group}/providers/Microsoft.Compute/virtualMachines")


def get_interface(sub, rg, name):
    with _lock:
        found = copy.deepcopy(_find_named(STATE["network_interfaces"], rg, name))
    if found is None:
        group = _group_name(rg)
        with _lock:
            made = group is not None and _key(group, name) in MACHINES["nics"]
        if made:  # an interface made through the API
            return get_nic(sub, rg, name)
        return _arm_error(404, "ResourceNotFound",
                          f"The Resource 'Microsoft.Network/networkInterfaces/{name}' under resource group '{rg}' "
                          "was not found. For more details please go to https://aka.ms/ARMResourceNotFoundFix")
    return _json(found)


def put_interface(sub, rg, name):
    body = _body()
    if body is None:
        return _bad_request()
    with _lock:
        existing = _find_named(STATE["network_interfaces"], rg, name)
    if existing is None:  # a new interface, or one made through the API
        return put_nic(sub, rg, name)
    props = body.get("properties") or {}
    if not props.get("ipConfigurations"):
        return _arm_error(400, "NetworkInterfaceMustHaveAtLeastOneIpConfiguration",
                          f"Network interface {existing['id']} must have one or more IP configurations.")
    nsg = props.get("networkSecurityGroup")
    if nsg is not None:
        with _lock:
            ok = any(g["id"].lower() == str(nsg.get("id", "")).lower() for g in STATE["security_groups"])
        if not ok:
            return _arm_error(404, "InvalidResourceReference",
                              f"Resource {nsg.get('id')} referenced by resource {existing['id']} was not found.")
    nic = copy.deepcopy(body)
    nic.update({"id": existing["id"], "name": existing["name"], "type": existing["type"],
                "etag": f'W/"{uuid.uuid4()}"'})

    def apply():
        STATE["network_interfaces"][:] = [n for n in STATE["network_interfaces"] if n is not existing] + [nic]
    return _with_retry_after(_long_running(sub, 200, copy.deepcopy(nic), apply))


ARM_ROUTES.extend([
    ("GET", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/networkSecurityGroups",
     list_security_groups),
    ("GET", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/networkSecurityGroups/{name}",
     get_security_group),
    ("PUT", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/networkSecurityGroups/{name}",
     put_security_group),
    ("DELETE", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/networkSecurityGroups/{name}",
     delete_security_group),
    ("GET", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Compute/virtualMachines", list_machines),
    ("GET", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/networkInterfaces/{name}",
     get_interface),
    ("PUT", "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network/networkInterfaces/{name}",
     put_interface),
])


@app.post("/_machines")
def set_machines():
    body = request.get_json(force=True)
    with _lock:
        sub, group = STATE["subscription"], next(iter(STATE["resource_groups"]))
        base = f"/subscriptions/{sub}/resourceGroups/{group}/providers/"
        machines, nics = [], []
        for m in body["machines"]:
            refs = []
            for n in m.get("nics", []):
                nic = copy.deepcopy(RECORDED_NIC)
                nic_id = base + "Microsoft.Network/networkInterfaces/" + n
                text = json.dumps(nic).replace(RECORDED_NIC["id"], nic_id).replace(
                    "/resourceGroups/000000/", f"/resourceGroups/{group}/")
                nic = json.loads(text)
                nic["name"] = n
                nic["properties"]["virtualMachine"]["id"] = base + "Microsoft.Compute/virtualMachines/" + m["name"]
                nics.append(nic)
                refs.append({"id": nic_id, "properties": {"primary": not refs}})
            machines.append({"name": m["name"], "id": base + "Microsoft.Compute/virtualMachines/" + m["name"],
                             "type": "Microsoft.Compute/virtualMachines", "location": STATE["resource_groups"][group],
                             "tags": m.get("tags", {}),
                             "properties": {"vmId": str(uuid.uuid4()), "hardwareProfile": {"vmSize": "Standard_A1"},
                                            "networkProfile": {"networkInterfaces": refs},
                                            "provisioningState": "Succeeded"}})
        STATE["machines"], STATE["network_interfaces"] = machines, nics
    return Response("", status=204)


@app.get("/_nsgs")
def get_nsgs():
    with _lock:
        return _json(copy.deepcopy(STATE["security_groups"]))


@app.get("/_nics")
def get_nics():
    with _lock:
        return _json(copy.deepcopy(STATE["network_interfaces"]))


@app.route("/subscriptions", defaults={"rest": ""}, methods=["GET", "PUT", "PATCH", "POST", "DELETE"])
@app.route("/subscriptions/<path:rest>", methods=["GET", "PUT", "PATCH", "POST", "DELETE"])
def arm(rest):
    segs = _segments()
    with _lock:
        sub = STATE["subscription"]
    f = _scripted("arm", request.path)
    if f:
        return _failure_response(f, sub)
    refused = _check_call(segs)
    if refused is not None:
        return refused
    for method, pattern, handler in ARM_ROUTES:
        if method != request.method:
            continue
        captured = _match(pattern, segs)
        if captured is not None:
            return handler(**captured)
    return _arm_error(404, "InvalidResourceType",
                      f"The resource type could not be found in the namespace '{_provider(segs)}' for api version "
                      f"'{request.args.get('api-version')}'.")


# --- control ------------------------------------------------------------------

@app.post("/_config")
def config():
    body = request.get_json(force=True)
    with _lock:
        STATE.update(body)
    return Response("", status=204)


@app.post("/_release")
def release():
    with _lock:
        for op in OPERATIONS.values():
            if op["status"] == "InProgress":
                op["apply"]()
                op["status"] = "Succeeded"
    return Response("", status=204)


@app.post("/_fail")
def fail():
    body = request.get_json(force=True)
    body.setdefault("times", 1)
    with _lock:
        FAILURES.append(body)
    return Response("", status=204)


@app.delete("/_fail")
def clear_failures():
    with _lock:
        FAILURES.clear()
    return Response("", status=204)


# --- machines: virtual machines, sizes, images, disks, interfaces, public IPs --------
#
# Virtual machines of a resource group (List in pages of "vm_page_size", Get,
# Create Or Update, Delete with forceDeletion), the sizes of a location (the
# recorded list and documented sizes), marketplace image versions (the recorded
# listing), managed disks (Delete only, api-version DISKS_API_VERSION: disks
# belong to their own resource provider), network interfaces and public IP
# addresses (Get, Create Or Update, Delete), and the network security groups
# of a group ("network_security_groups", List only). Creates check what ARM
# checks: the resource group, the location, required body fields, resource ids
# that name existing resources (the subnet, the public IP, the interface), a
# size of the location, the administrator's key path; deletes refuse an
# interface a machine uses and a public IP an interface uses. Long-running
# operations answer with an Azure-AsyncOperation monitor that reports
# InProgress for "machine_poll_rounds" polls, then Succeeded (the change is
# made then; creates are made at once and their monitor only reports).
# Resource shapes follow the recorded answers (tests/fixtures/azure_arm:
# virtual_machine.json, network_interface.json, public_ip.json, vm_sizes.json).
# Control: POST /_config with "vm_page_size", "machine_poll_rounds",
# "network_security_groups" ([records]), "vm_create_state" (the provisioning
# state of a new machine, default "Succeeded"); POST /_machines_reset drops
# every machine, interface, public IP and disk.

DISKS_API_VERSION = "2022-07-02"
with open(os.path.join(_FIXTURES, "vm_sizes.json")) as _f:
    RECORDED_SIZES = json.load(_f)["value"]
# Documented sizes (Azure virtual machine size tables: cores, memory in MB).
DOCUMENTED_SIZES = [
    {"name": "Standard_B1s", "numberOfCores": 1, "osDiskSizeInMB": 1047552, "resourceDiskSizeInMB": 4096,
     "memoryInMB": 1024, "maxDataDiskCount": 2},
    {"name": "Standard_B2s", "numberOfCores": 2, "osDiskSizeInMB": 1047552, "resourceDiskSizeInMB": 8192,
     "memoryInMB": 4096, "maxDataDiskCount": 4},
    {"name": "Standard_D2s_v3", "numberOfCores": 2, "osDiskSizeInMB": 1047552, "resourceDiskSizeInMB": 16384,
     "memoryInMB": 8192, "maxDataDiskCount": 4},
    {"name": "Standard_D2_v3", "numberOfCores": 2, "osDiskSizeInMB": 1047552, "resourceDiskSizeInMB": 51200,
     "memoryInMB": 8192, "maxDataDiskCount": 4},
]
with open(os.path.join(_FIXTURES, "vm_image_versions.json")) as _f:
    RECORDED_IMAGE_VERSIONS = json.load(_f)
with open(os.path.join(_FIXTURES, "virtual_machine.json")) as _f:
    VM_TEMPLATE = json.load(_f)
MACHINES = {"vms": {}, "nics": {}, "pips": {}, "disks": {}, "next": 4}
STATE.update({"vm_page_size": None, "machine_poll_rounds": 1, "network_security_groups": [],
              "vm_create_state": "Succeeded"})


def _key(rg, name):
    return (rg.lower(), name.lower())


def _not_found(rtype, name, rg):
    return _arm_error(404, "ResourceNotFound", f"The Resource '{rtype}/{name}' under resource group '{rg}' was not "
                      "found. For more details please go to https://aka.ms/ARMResourceNotFoundFix")


def _machine_long_running(sub, status, resource, apply, provider="Microsoft.Compute", version=None,
                          kind="operations"):
    """A long-running answer whose monitor reports InProgress for a few polls, then Succeeded (apply runs then)."""
    op_id = str(uuid.uuid4())
    with _lock:
        location = next(iter(STATE["resource_groups"].values()), "eastus")
        OPERATIONS[op_id] = {"status": "InProgress", "apply": apply, "rounds": STATE["machine_poll_rounds"]}
    version = version or API_VERSIONS[provider.lower()]
    monitor = (f"{request.url_root}subscriptions/{sub}/providers/{provider}/locations/{location}/{kind}/"
               f"{op_id}?api-version={version}")
    headers = {"Azure-AsyncOperation": monitor, "Retry-After": "1"}
    if resource is None:
        return Response("", status=status, headers=headers)
    return _json(resource, status, headers)


def get_machine_operation(sub, loc, op_id):
    with _lock:
        op = OPERATIONS.get(op_id)
        if op is None:
            return _arm_error(404, "NotFound", f"Operation '{op_id}' was not found.")
        if op["status"] == "InProgress":
            op["rounds"] = op.get("rounds", 0) - 1
            if op["rounds"] < 0:
                op["apply"]()
                op["status"] = "Succeeded"
        status = op["status"]
    headers = {"Retry-After": "1"} if status == "InProgress" else None
    return _json({"startTime": "2026-12-17T20:00:00.0000000+00:00", "status": status, "name": op_id}, 200, headers)


def _group_or_404(rg):
    group = _group_name(rg)
    if group is None:
        return None, _arm_error(404, "ResourceGroupNotFound", f"Resource group '{rg}' could not be found.")
    return group, None


def _check_location(body, rtype):
    location = body.get("location")
    if not location:
        return _arm_error(400, "LocationRequired", "The location property is required for this definition.")
    if location.replace(" ", "").lower() not in _available_locations():
        return _arm_error(400, "LocationNotAvailableForResourceType",
                          f"The provided location '{location}' is not available for resource type '{rtype}'.")
    return None


def _invalid(target, message):
    return _json({"error": {"code": "InvalidParameter", "message": message, "target": target}}, 400)


def _find_subnet(subnet_id):
    """The stored subnet of that id; call with _lock held."""
    for vn in STATE["virtual_networks"]:
        for s in (vn.get("properties") or {}).get("subnets", []):
            if s.get("id", "").lower() == subnet_id.lower():
                return s
    return None


def list_vms(sub, rg):
    group, err = _group_or_404(rg)
    if err:
        return err
    with _lock:
        items = [copy.deepcopy(v) for (g, _), v in sorted(MACHINES["vms"].items()) if g == group.lower()]
        size = STATE["vm_page_size"] or len(items) or 1
    start = int(request.args.get("$skiptoken", "0")) * size
    answer = {"value": items[start:start + size]}
    if start + size < len(items):
        answer["nextLink"] = (f"{request.url_root}subscriptions/{sub}/resourceGroups/{group}/providers/"
                              f"Microsoft.Compute/virtualMachines?api-version={API_VERSIONS['microsoft.compute']}"
                              f"&$skiptoken={start // size + 1}")
    return _json(answer)


def get_vm(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    with _lock:
        vm = MACHINES["vms"].get(_key(group, name))
    if vm is None:
        return _not_found("Microsoft.Compute/virtualMachines", name, group)
    return _json(vm)


def put_vm(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    body = _body()
    if body is None:
        return _bad_request()
    bad = _check_location(body, "Microsoft.Compute/virtualMachines")
    if bad:
        return bad
    props = body.get("properties") or {}
    size = (props.get("hardwareProfile") or {}).get("vmSize")
    if size not in {s["name"] for s in RECORDED_SIZES + DOCUMENTED_SIZES}:
        return _arm_error(409, "SkuNotAvailable", f"The requested VM size '{size}' is not available in the "
                          f"current region.")
    storage = props.get("storageProfile") or {}
    image = storage.get("imageReference") or {}
    if not all(image.get(k) for k in ("publisher", "offer", "sku", "version")):
        return _invalid("imageReference", "The value of parameter imageReference is invalid.")
    os_disk = storage.get("osDisk") or {}
    if os_disk.get("createOption") != "FromImage" or not os_disk.get("name"):
        return _invalid("osDisk.createOption", "The value of parameter osDisk.createOption is invalid.")
    if not isinstance(os_disk.get("diskSizeGB"), int) or os_disk["diskSizeGB"] < 30:
        return _invalid("osDisk.diskSizeGB", "The specified disk size is smaller than the size of the image.")
    osp = props.get("osProfile") or {}
    user = osp.get("adminUsername") or ""
    if not user or user.lower() in ("admin", "administrator", "root", "guest", "user"):
        return _invalid("adminUsername", "The Admin Username specified is not allowed.")
    keys = (((osp.get("linuxConfiguration") or {}).get("ssh") or {}).get("publicKeys")) or []
    if not keys or any(k.get("path") != f"/home/{user}/.ssh/authorized_keys" or not k.get("keyData") for k in keys):
        return _invalid("linuxConfiguration.ssh.publicKeys.path",
                        f"Destination path for SSH public keys is currently limited to its default value "
                        f"/home/{user}/.ssh/authorized_keys due to a known issue in Linux provisioning agent.")
    refs = (props.get("networkProfile") or {}).get("networkInterfaces") or []
    if not refs:
        return _invalid("networkProfile", "At least one network interface is required.")
    with _lock:
        existing = MACHINES["vms"].get(_key(group, name))
        nics = []
        for ref in refs:
            parts = (ref.get("id") or "").split("/")
            nic = MACHINES["nics"].get(_key(parts[4], parts[-1])) if len(parts) > 8 else None
            if nic is None:
                return _arm_error(400, "InvalidResourceReference", f"Resource {ref.get('id')} referenced by "
                                  f"resource /subscriptions/{sub}/resourceGroups/{group}/providers/"
                                  f"Microsoft.Compute/virtualMachines/{name} was not found.")
            nics.append((nic, bool((ref.get("properties") or {}).get("primary"))))
        vid = f"/subscriptions/{sub}/resourceGroups/{group}/providers/Microsoft.Compute/virtualMachines/{name}"
        disk_id = f"/subscriptions/{sub}/resourceGroups/{group}/providers/Microsoft.Compute/disks/{os_disk['name']}"
        vm = {"name": name, "id": vid, "type": "Microsoft.Compute/virtualMachines",
              "location": body["location"].replace(" ", "").lower(), "tags": body.get("tags") or {},
              "properties": {"vmId": str(uuid.uuid4()), "hardwareProfile": {"vmSize": size},
                             "storageProfile": {"imageReference": dict(image, exactVersion=image["version"]),
                                                "osDisk": dict(os_disk, caching="ReadWrite", managedDisk=dict(
                                                    os_disk.get("managedDisk") or {}, id=disk_id)),
                                                "dataDisks": []},
                             "osProfile": dict(osp, secrets=[], allowExtensionOperations=True),
                             "networkProfile": {"networkInterfaces": refs},
                             "provisioningState": STATE["vm_create_state"]}}
        MACHINES["vms"][_key(group, name)] = vm
        MACHINES["disks"][_key(group, os_disk["name"])] = {"id": disk_id, "name": os_disk["name"]}
        for nic, primary in nics:
            nic["properties"]["virtualMachine"] = {"id": vid}
            nic["properties"]["primary"] = primary
        if SSH_SANDBOX and existing is None:
            _on_loopback(_key(group, name), nics[0][0], user, [k["keyData"] for k in keys])
        answer = copy.deepcopy(vm)
        answer["properties"]["provisioningState"] = "Creating" if existing is None else "Updating"
    return _machine_long_running(sub, 200 if existing else 201, answer, lambda: None)


def _on_loopback(key, nic, user, key_lines):
    """The machine's first interface on a sandbox address, its keys admitted there; call with the lock held."""
    public = registry.allocate(SSH_SANDBOX, "azure")
    SANDBOX_ADDRESSES[key] = public
    cfg = nic["properties"]["ipConfigurations"][0]["properties"]
    cfg["privateIPAddress"] = registry.private_of(public)
    ref = (cfg.get("publicIPAddress") or {}).get("id", "")
    parts = ref.split("/")
    pip = MACHINES["pips"].get(_key(parts[4], parts[-1])) if len(parts) > 8 else None
    if pip is not None:
        pip["properties"]["ipAddress"] = public
    registry.ensure_user(SSH_SANDBOX, user)
    registry.register(SSH_SANDBOX, public, key_lines, users=[user])


def delete_vm(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    if request.args.get("forceDeletion") not in (None, "true", "false"):
        return _invalid("forceDeletion", "The value of parameter forceDeletion is invalid.")
    with _lock:
        vm = MACHINES["vms"].get(_key(group, name))
        if vm is None:
            return Response("", status=204)
        vm["properties"]["provisioningState"] = "Deleting"

    def apply():
        MACHINES["vms"].pop(_key(group, name), None)
        if _key(group, name) in SANDBOX_ADDRESSES:
            registry.release(SSH_SANDBOX, SANDBOX_ADDRESSES.pop(_key(group, name)))
        for nic in MACHINES["nics"].values():
            if (nic["properties"].get("virtualMachine") or {}).get("id", "").lower() == vm["id"].lower():
                nic["properties"].pop("virtualMachine", None)
    return _machine_long_running(sub, 202, None, apply)


def list_vm_sizes(sub, loc):
    if loc.lower() not in _available_locations():
        return _arm_error(404, "NoRegisteredProviderFound", f"No registered resource provider found for location "
                          f"'{loc}'.")
    return _json({"value": RECORDED_SIZES + DOCUMENTED_SIZES})


def list_image_versions(sub, loc, publisher, offer, skus):
    items = [dict(v, location=loc) for v in RECORDED_IMAGE_VERSIONS]
    if request.args.get("$orderby") == "name desc":
        items.sort(key=lambda v: v["name"], reverse=True)
    top = request.args.get("$top")
    if top is not None:
        items = items[:int(top)]
    return _json(items)


def delete_disk(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    with _lock:
        if MACHINES["disks"].get(_key(group, name)) is None:
            return Response("", status=204)
        if any(v["properties"]["storageProfile"]["osDisk"]["name"].lower() == name.lower()
               for (g, _), v in MACHINES["vms"].items() if g == group.lower()):
            return _arm_error(409, "OperationNotAllowed", f"Disk {name} is attached to VM.")

    def apply():
        MACHINES["disks"].pop(_key(group, name), None)
    return _machine_long_running(sub, 202, None, apply, version=DISKS_API_VERSION, kind="DiskOperations")


def get_nic(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    with _lock:
        nic = copy.deepcopy(MACHINES["nics"].get(_key(group, name)))
    if nic is None:
        return _not_found("Microsoft.Network/networkInterfaces", name, group)
    return _json(nic)


def put_nic(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    body = _body()
    if body is None:
        return _bad_request()
    bad = _check_location(body, "Microsoft.Network/networkInterfaces")
    if bad:
        return bad
    configs = (body.get("properties") or {}).get("ipConfigurations") or []
    if not configs:
        return _arm_error(400, "NetworkInterfaceMustHaveAtLeastOneIpConfiguration",
                          f"Network interface {name} must have at least one IP configuration.")
    nid = f"/subscriptions/{sub}/resourceGroups/{group}/providers/Microsoft.Network/networkInterfaces/{name}"
    with _lock:
        stored = []
        for i, cfg in enumerate(configs):
            p = cfg.get("properties") or {}
            if not cfg.get("name"):
                return _arm_error(400, "InvalidRequestFormat", "Cannot parse the request.")
            sid = (p.get("subnet") or {}).get("id") or ""
            if _find_subnet(sid) is None:
                return _arm_error(400, "InvalidResourceReference", f"Resource {sid} referenced by resource {nid} "
                                  "was not found. Please make sure that the referenced resource exists, and that "
                                  "both resources are in the same region.")
            out = {"name": cfg["name"], "id": f"{nid}/ipConfigurations/{cfg['name']}",
                   "properties": {"provisioningState": "Succeeded",
                                  "privateIPAddress": f"10.1.1.{zlib.crc32(name.encode()) % 200 + 10}",
                                  "privateIPAllocationMethod": p.get("privateIPAllocationMethod", "Dynamic"),
                                  "privateIPAddressVersion": p.get("privateIPAddressVersion", "IPv4"),
                                  "subnet": {"id": sid}, "primary": i == 0}}
            pip_ref = (p.get("publicIPAddress") or {}).get("id")
            if pip_ref:
                parts = pip_ref.split("/")
                pip = MACHINES["pips"].get(_key(parts[4], parts[-1])) if len(parts) > 8 else None
                if pip is None:
                    return _arm_error(400, "InvalidResourceReference", f"Resource {pip_ref} referenced by "
                                      f"resource {nid} was not found.")
                pip["properties"]["ipConfiguration"] = {"id": out["id"]}
                out["properties"]["publicIPAddress"] = {"id": pip["id"]}
            stored.append(out)
        MACHINES["next"] += 1
        existing = MACHINES["nics"].get(_key(group, name))
        nic = {"name": name, "id": nid, "etag": f'W/"{uuid.uuid4()}"', "location": body["location"],
               "tags": body.get("tags") or {}, "type": "Microsoft.Network/networkInterfaces",
               "properties": {"provisioningState": "Succeeded", "resourceGuid": str(uuid.uuid4()),
                              "ipConfigurations": stored, "dnsSettings": {"dnsServers": [], "appliedDnsServers": []},
                              "enableIPForwarding": False}}
        if (body.get("properties") or {}).get("networkSecurityGroup"):
            nic["properties"]["networkSecurityGroup"] = body["properties"]["networkSecurityGroup"]
        MACHINES["nics"][_key(group, name)] = nic
        answer = copy.deepcopy(nic)
    answer["properties"]["provisioningState"] = "Updating"
    return _machine_long_running(sub, 200 if existing else 201, answer, lambda: None, "Microsoft.Network")


def delete_nic(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    with _lock:
        nic = MACHINES["nics"].get(_key(group, name))
        if nic is None:
            return Response("", status=204)
        user = nic["properties"].get("virtualMachine")
    if user:
        return _arm_error(400, "NicInUse", f"Network Interface {nic['id']} is used by existing resource "
                          f"{user['id']}. In order to delete the network interface, it must be dissociated from the "
                          "resource. To learn more, see aka.ms/deletenic.")

    def apply():
        MACHINES["nics"].pop(_key(group, name), None)
        for cfg in nic["properties"]["ipConfigurations"]:
            ref = (cfg["properties"].get("publicIPAddress") or {}).get("id", "")
            for pip in MACHINES["pips"].values():
                if pip["id"].lower() == ref.lower():
                    pip["properties"].pop("ipConfiguration", None)
    return _machine_long_running(sub, 202, None, apply, "Microsoft.Network")


def get_pip(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    with _lock:
        pip = copy.deepcopy(MACHINES["pips"].get(_key(group, name)))
    if pip is None:
        return _not_found("Microsoft.Network/publicIPAddresses", name, group)
    return _json(pip)


def put_pip(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    body = _body()
    if body is None:
        return _bad_request()
    bad = _check_location(body, "Microsoft.Network/publicIPAddresses")
    if bad:
        return bad
    p = body.get("properties") or {}
    if p.get("publicIPAllocationMethod") not in (None, "Static", "Dynamic"):
        return _invalid("publicIPAllocationMethod", "The value of parameter publicIPAllocationMethod is invalid.")
    with _lock:
        existing = MACHINES["pips"].get(_key(group, name))
        n = zlib.crc32(name.encode()) % 200 + 10
        pip = {"name": name, "id": f"/subscriptions/{sub}/resourceGroups/{group}/providers/Microsoft.Network/"
                                   f"publicIPAddresses/{name}", "location": body["location"],
               "type": "Microsoft.Network/publicIPAddresses", "sku": {"name": "Basic"},
               "properties": {"provisioningState": "Succeeded", "publicIPAddressVersion":
                              p.get("publicIPAddressVersion", "IPv4"),
                              "publicIPAllocationMethod": p.get("publicIPAllocationMethod", "Dynamic"),
                              "idleTimeoutInMinutes": 4, "ipAddress": f"20.1.0.{n}"}}
        MACHINES["pips"][_key(group, name)] = pip
        answer = copy.deepcopy(pip)
    answer["properties"]["provisioningState"] = "Updating"
    return _machine_long_running(sub, 200 if existing else 201, answer, lambda: None, "Microsoft.Network")


def delete_pip(sub, rg, name):
    group, err = _group_or_404(rg)
    if err:
        return err
    with _lock:
        pip = MACHINES["pips"].get(_key(group, name))
        if pip is None:
            return Response("", status=204)
        used = pip["properties"].get("ipConfiguration")
    if used:
        return _arm_error(400, "PublicIPAddressCannotBeDeleted", f"Public IP address {pip['id']} can not be "
                          f"deleted since it is still allocated to resource {used['id']}.")

    def apply():
        MACHINES["pips"].pop(_key(group, name), None)
    return _machine_long_running(sub, 202, None, apply, "Microsoft.Network")


def list_machine_nsgs(sub, rg):
    group, err = _group_or_404(rg)
    if err:
        return err
    with _lock:
        items = [copy.deepcopy(g) for g in STATE["network_security_groups"]
                 if g.get("id", "").split("/")[4:5] == [group]]
    return _json({"value": items})


@app.post("/_machines_reset")
def machines_reset():
    with _lock:
        for k in ("vms", "nics", "pips", "disks"):
            MACHINES[k].clear()
        SANDBOX_ADDRESSES.clear()
    if SSH_SANDBOX:
        registry.release_all(SSH_SANDBOX, "azure")
    return Response("", status=204)


_C = "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Compute"
_N = "subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network"
ARM_ROUTES.extend([
    ("GET", _C + "/virtualMachines", list_vms),
    ("GET", _C + "/virtualMachines/{name}", get_vm),
    ("PUT", _C + "/virtualMachines/{name}", put_vm),
    ("DELETE", _C + "/virtualMachines/{name}", delete_vm),
    ("DELETE", _C + "/disks/{name}", delete_disk),
    ("GET", "subscriptions/{sub}/providers/Microsoft.Compute/locations/{loc}/vmSizes", list_vm_sizes),
    ("GET", "subscriptions/{sub}/providers/Microsoft.Compute/locations/{loc}/publishers/{publisher}/artifacttypes/"
            "vmimage/offers/{offer}/skus/{skus}/versions", list_image_versions),
    ("GET", "subscriptions/{sub}/providers/Microsoft.Compute/locations/{loc}/operations/{op_id}",
     get_machine_operation),
    ("GET", "subscriptions/{sub}/providers/Microsoft.Compute/locations/{loc}/DiskOperations/{op_id}",
     get_machine_operation),
    ("GET", _N + "/networkInterfaces/{name}", get_nic),
    ("PUT", _N + "/networkInterfaces/{name}", put_nic),
    ("DELETE", _N + "/networkInterfaces/{name}", delete_nic),
    ("GET", _N + "/publicIPAddresses/{name}", get_pip),
    ("PUT", _N + "/publicIPAddresses/{name}", put_pip),
    ("DELETE", _N + "/publicIPAddresses/{name}", delete_pip),
    ("GET", _N + "/networkSecurityGroups", list_machine_nsgs),
])


if __name__ == "__main__":
    fakebase.run(app)
