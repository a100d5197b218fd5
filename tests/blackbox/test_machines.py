"""Machines on "do", "gce" and "az" against the fake clouds
(tests/fakes/digitalocean.py, gce.py, azure.py): the whole life cycle, the
exact request bodies the fakes received, and the failure roads."""
import json
import os
import re
import socket
import unittest

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

import harness
import worlds
from harness import AZ_APP, AZ_CREDS, AZ_GROUP, AZ_SECRET, AZ_SUB, AZ_SUBNET, AZ_TENANT
from harness import DO_TOKEN, fake_calls, request, service_account, wait_until

import base64
import hashlib
import zlib


def dumps(obj):
    return (json.dumps(obj, separators=(",", ":")) + "\n").encode()


def err(text, code=500):
    return {"error": text, "code": code}


def rsa_line():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return key.public_key().public_bytes(serialization.Encoding.OpenSSH,
                                         serialization.PublicFormat.OpenSSH).decode()


def md5_fingerprint(line):
    digest = hashlib.md5(base64.b64decode(line.split()[1])).hexdigest()
    return ":".join(digest[i:i + 2] for i in range(0, 32, 2))


PUBLIC_KEY = rsa_line()

# --- DigitalOcean ---------------------------------------------------------------

FIRST_DROPLET = 52000001
FIRST_KEY = 41000001
DOCUMENTED_FIREWALL = "bb4b2611-3d72-467b-8602-280330ecd65c"  # applies to droplet 8043964 only


def do_record(ident, name, fws, private="", public=""):
    return {"id": str(ident), "name": name, "cloud": "do", "region": "nyc3", "size": "512mb",
            "image": "ubuntu-16-04-x64", "status": "", "vpc_id": "", "subnet_id": "", "firewalls": fws,
            "network": {"private_ip": [private], "public_ip": [public]}}


SEED_DROPLET = {"id": "3164444", "name": "ubuntu-s-1vcpu-1gb-sfo3-01", "cloud": "do", "region": "sfo3",
                "size": "s-1vcpu-1gb", "image": "ubuntu-20-04-x64", "status": "", "vpc_id": "", "subnet_id": "",
                "firewalls": [], "network": {"private_ip": ["10.124.0.2"], "public_ip": ["128.199.13.158"]}}

REQUEST_ID = r'\(request "[0-9a-f-]{36}"\)'


class DigitalOceanMachines(worlds.DigitalOceanWorld):
    def setUp(self):
        for path in ("/_reset", "/_reset_machines"):
            request(self.fake.port, "POST", path)
        request(self.fake.port, "DELETE", "/_fail")
        # One firewall that names the cluster's firewall tag, and the documented one.
        self.firewalls([{"id": "fw-web", "name": "web", "status": "succeeded", "inbound_rules": [],
                         "outbound_rules": [], "droplet_ids": [], "tags": ["web"]}, self.documented()])
        fake_calls(self.fake, clear=True)

    def documented(self):
        with open(os.path.join(os.path.dirname(__file__), "..", "fixtures", "digitalocean",
                               "firewall_openapi.json")) as f:
            return json.load(f)["firewall"]

    def firewalls(self, fws):
        self.assertEqual(request(self.fake.port, "POST", "/_firewalls", body={"firewalls": fws}).status, 201)

    def script_failure(self, **rule):
        self.assertEqual(request(self.fake.port, "POST", "/_fail", body=rule).status, 201)

    def call(self, method, path, body=None):
        return self.svc.request(method, path, {"Authorization": json.dumps({"token": DO_TOKEN})}, body)

    def calls(self):
        return [(c["method"], c["path"], c["query"]) for c in fake_calls(self.fake, clear=True)]

    def assertAnswer(self, answer, status, body):
        self.assertEqual((answer.status, answer.body), (status, dumps(body)))

    def assertError(self, answer, pattern):
        self.assertEqual(answer.status, 500, answer)
        got = answer.json()
        self.assertEqual(got["code"], 500)
        self.assertRegex(got["error"], "^" + pattern + "$")

    def create_body(self, **over):
        body = {"cluster_name": "k3v", "names": ["node-a", "node-b"], "region": "nyc3",
                "size": "512mb (1 vCPUs, 512MB)", "image": "ubuntu16.04", "firewalls": ["web"],
                "key": {"name": "deploy", "public_key": PUBLIC_KEY}}
        body.update(over)
        return body

    def test_life_cycle(self):
        a, b = FIRST_DROPLET, FIRST_DROPLET + 1
        fp = md5_fingerprint(PUBLIC_KEY)
        made = self.call("POST", "/do/vm", self.create_body())
        # Just made: no state word, no address yet; the firewall that names the tag "web" applies.
        self.assertAnswer(made, 200, [do_record(a, "node-a", ["fw-web"]), do_record(b, "node-b", ["fw-web"])])
        calls = fake_calls(self.fake, clear=True)
        self.assertEqual([(c["method"], c["path"], c["query"]) for c in calls],
                         [("GET", "/v2/account/keys/" + fp, ""), ("POST", "/v2/account/keys", ""),
                          ("POST", "/v2/droplets", ""), ("GET", "/v2/firewalls", "per_page=1000")])
        self.assertEqual(json.loads(calls[2]["body"]),
                         {"names": ["node-a", "node-b"], "region": "nyc3", "size": "512mb",
                          "image": "ubuntu-16-04-x64", "ssh_keys": [fp], "backups": False, "ipv6": False,
                          "private_networking": True, "monitoring": False, "tags": ["k3v", "web"]})
        self.assertEqual(calls[2]["headers"]["Authorization"], "Bearer " + DO_TOKEN)

        ra = do_record(a, "node-a", ["fw-web"], "10.132.0.2", "203.0.113.2")
        rb = do_record(b, "node-b", ["fw-web"], "10.132.0.3", "203.0.113.3")
        self.assertAnswer(self.call("GET", "/do/vm"), 200, [SEED_DROPLET, ra, rb])
        self.assertEqual(self.calls(), [("GET", "/v2/droplets", "per_page=1000"),
                                        ("GET", "/v2/firewalls", "per_page=1000")])
        self.assertAnswer(self.call("GET", f"/do/vm/{a}"), 200, ra)
        self.assertEqual(self.calls(), [("GET", f"/v2/droplets/{a}", ""), ("GET", "/v2/firewalls", "per_page=1000")])

        # One call per id, in order; an "off" droplet has no word.
        request(self.fake.port, "POST", "/_droplets", body={"droplets": [
            dict(d, status=s) for d, s in zip(self.raw_droplets(), ["off", "active", "new"])]})
        fake_calls(self.fake, clear=True)
        self.assertAnswer(self.call("GET", f"/do/vm/status?ids=3164444,,{a},{b}"), 200,
                          {str(a): "running", str(b): "pending"})
        self.assertEqual(self.calls(), [("GET", f"/v2/droplets/{i}", "") for i in (3164444, a, b)])
        self.assertAnswer(self.call("GET", "/do/vm/status"), 200, {})
        self.assertEqual(self.calls(), [])

        self.assertAnswer(self.call("DELETE", f"/do/vm/{a}"), 200, {})
        self.assertEqual(self.calls(), [("DELETE", f"/v2/droplets/{a}", "")])
        # Gone: the API's 404 comes back unchanged.
        self.assertError(self.call("DELETE", f"/do/vm/{a}"),
                         f"DELETE /v2/droplets/{a}: 404 {REQUEST_ID} "
                         + re.escape("The resource you were accessing could not be found."))
        self.assertError(self.call("GET", f"/do/vm/{a}"),
                         f"GET /v2/droplets/{a}: 404 {REQUEST_ID} "
                         + re.escape("The resource you were accessing could not be found."))

    def raw_droplets(self):
        return [json.loads(self.fake_get(f"/v2/droplets/{i}"))["droplet"]
                for i in (3164444, FIRST_DROPLET, FIRST_DROPLET + 1)]

    def fake_get(self, path):
        return request(self.fake.port, "GET", path, {"Authorization": "Bearer " + DO_TOKEN}).body

    def test_create_answers_the_droplets_when_the_firewall_listing_fails(self):
        self.script_failure(method="GET", path="/v2/firewalls", status=500)
        made = self.call("POST", "/do/vm", self.create_body(names=["node-a"], key=None))
        self.assertAnswer(made, 200, [do_record(FIRST_DROPLET, "node-a", [])])
        self.assertEqual([c[:2] for c in self.calls()], [("POST", "/v2/droplets"), ("GET", "/v2/firewalls")])
        warn = [line for line in self.svc.log().splitlines() if "firewalls after creating droplets" in line]
        self.assertEqual(len(warn), 1, self.svc.log())
        self.assertIn("[WARN]", warn[0])
        self.assertIn("GET /v2/firewalls: 500", warn[0])

    def test_reads_fail_with_the_api_error(self):
        for path, route in (("/v2/droplets", "/do/vm"), ("/v2/firewalls", "/do/vm"),
                            ("/v2/firewalls", "/do/vm/3164444"), ("/v2/sizes", "/do/vm/sizes")):
            with self.subTest(path=path, route=route):
                request(self.fake.port, "DELETE", "/_fail")
                self.script_failure(method="GET", path=path, status=429)
                self.assertError(self.call("GET", route), f"GET {path}: 429 {REQUEST_ID} API Rate limit exceeded.")

    def test_refusals_before_any_call(self):
        cases = [
            ("POST", "/do/vm", self.create_body(cluster_name=""), "cluster_name is mandatory"),
            ("GET", "/do/vm/abc", None, 'parsing "abc": invalid syntax'),
            ("DELETE", "/do/vm/1x", None, 'parsing "1x": invalid syntax'),
            ("GET", "/do/vm/status?ids=x", None, 'parsing "x": invalid syntax'),
        ]
        for method, path, body, text in cases:
            with self.subTest(path=path, text=text):
                self.assertAnswer(self.call(method, path, body), 500, err(text))
                self.assertEqual(self.calls(), [])
        # A status of a number, then a text, stops at the text after one call.
        self.assertAnswer(self.call("GET", "/do/vm/status?ids=3164444,x"), 500, err('parsing "x": invalid syntax'))
        self.assertEqual(self.calls(), [("GET", "/v2/droplets/3164444", "")])

    def test_catalogue_refusals_come_after_the_key(self):
        a = self.call("POST", "/do/vm", self.create_body(image="debian10"))
        self.assertEqual(a.status, 500, a)
        self.assertEqual([c[:2] for c in self.calls()],
                         [("GET", "/v2/account/keys/" + md5_fingerprint(PUBLIC_KEY)), ("POST", "/v2/account/keys")])
        a = self.call("POST", "/do/vm", self.create_body(region="xyz9", key=None))
        self.assertEqual(a.status, 500, a)
        self.assertEqual(self.calls(), [])

    def test_create_failure_is_the_api_error(self):
        self.script_failure(method="POST", path="/v2/droplets", status=422, message="You specified an invalid size.")
        self.assertError(self.call("POST", "/do/vm", self.create_body(key=None)),
                         f"POST /v2/droplets: 422 {REQUEST_ID} You specified an invalid size.")

    def test_sizes_and_images(self):
        self.assertAnswer(self.call("GET", "/do/vm/sizes"), 200, ["512mb (1 vCPUs, 512MB)", "1gb (2 vCPUs, 1GB)"])
        self.assertEqual(self.calls(), [("GET", "/v2/sizes", "")])
        for query in ("mem_size_mb=1024", "type=general&mem_size_mb=1024", "type=memory&mem_size_mb=1000"):
            with self.subTest(query):
                self.assertAnswer(self.call("GET", "/do/vm/sizes?" + query), 200, ["1gb (2 vCPUs, 1GB)"])
        self.assertAnswer(self.call("GET", "/do/vm/sizes?mem_size_mb=4096"), 200, [])
        self.assertAnswer(self.call("GET", "/do/vm/images"), 200, ["ubuntu16.04", "centos7"])


# --- Compute Engine ---------------------------------------------------------------


GCE_PROJECT = "machines-project"
GCE_ZONE = "us-central1-a"
GCE_BASE = "/compute/v1/projects/" + GCE_PROJECT
SCOPE = "https://www.googleapis.com/auth/"
UBUNTU_2004 = "projects/ubuntu-os-cloud/global/images/family/ubuntu-2004-lts"
FIRST_INSTANCE = 7000000000000000001


class GceMachines(worlds.GceWorld):
    EMAIL = "machines@machines-project.iam.gserviceaccount.com"
    KID = "0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4b3c2d1e"

    def setUp(self):
        self.control("/_machines", {"reset": True})
        fake_calls(self.fake, clear=True)

    def creds(self):
        return service_account(GCE_PROJECT, self.KID, self.pem, self.EMAIL, self.fake.url + "/token")

    def call(self, method, path, body=None):
        return self.svc.request(method, path, {"Authorization": json.dumps(self.creds())}, body, timeout=120)

    def calls(self):
        return [(c["method"], c["path"], c["body"]) for c in fake_calls(self.fake, clear=True) if c["path"] != "/token"]

    def assertAnswer(self, answer, status, body):
        self.assertEqual((answer.status, answer.body), (status, dumps(body)))

    def create_body(self, **over):
        body = {"names": ["m-1", "m-2"], "region": GCE_ZONE, "size": "n1-standard-1 (1 vCPUs, 3GB)",
                "image": "ubuntu20.04", "key": {"name": "", "public_key": PUBLIC_KEY}, "firewalls": ["web", "ssh"],
                "cluster_name": "k3v", "volumes": [{"name": "root", "type": "ssd", "size": 20}]}
        body.update(over)
        return body

    def definition(self, name):
        return {"name": name, "zone": GCE_ZONE, "machineType": f"zones/{GCE_ZONE}/machineTypes/n1-standard-1",
                "disks": [{"type": "PERSISTENT", "mode": "READ_WRITE", "deviceName": "root", "boot": True,
                           "autoDelete": True, "initializeParams": {
                               "sourceImage": UBUNTU_2004, "diskSizeGb": "20",
                               "diskType": f"projects/{GCE_PROJECT}/zones/{GCE_ZONE}/diskTypes/pd-ssd"}}],
                "metadata": {"items": [{"key": "ssh-keys", "value": "admin:" + PUBLIC_KEY},
                                       {"key": "block-project-ssh-keys", "value": "TRUE"}]},
                "networkInterfaces": [{"accessConfigs": [{"name": "External NAT", "type": "ONE_TO_ONE_NAT"}]}],
                "scheduling": {"onHostMaintenance": "MIGRATE", "automaticRestart": True},
                "serviceAccounts": [{"email": self.EMAIL, "scopes": [
                    SCOPE + "devstorage.read_only", SCOPE + "logging.write", SCOPE + "monitoring.write",
                    SCOPE + "servicecontrol", SCOPE + "service.management.readonly", SCOPE + "trace.append"]}],
                "tags": {"items": ["web", "ssh"]}}

    def made_record(self, ident, name, status="pending"):
        return {"id": str(ident), "name": name, "cloud": "gce", "region": GCE_ZONE, "size": "n1-standard-1",
                "image": "ubuntu-2004-lts", "status": status, "vpc_id": ".", "subnet_id": ".",
                "firewalls": ["web", "ssh"], "network": {"private_ip": [""], "public_ip": [""]}}

    def test_life_cycle(self):
        # Each insertion stays RUNNING through two waits: the creation waits until it is DONE.
        self.control("/_machines", {"wait_rounds": 2})
        made = self.call("POST", "/gce/vm", self.create_body())
        self.assertEqual(made.status, 200, made)
        calls = self.calls()
        inserts = [c for c in calls if c[0] == "POST" and c[1] == f"{GCE_BASE}/zones/{GCE_ZONE}/instances"]
        self.assertEqual(sorted(json.loads(c[2])["name"] for c in inserts), ["m-1", "m-2"])
        for c in inserts:
            name = json.loads(c[2])["name"]
            self.assertEqual(json.loads(c[2]), self.definition(name))
        waits = [c for c in calls if c[1].endswith("/wait")]
        self.assertEqual(len(waits), 6, calls)
        self.assertEqual(len(calls), 8, calls)
        got = sorted(made.json(), key=lambda r: r["name"])
        ids = {r["name"]: int(r["id"]) for r in got}
        self.assertEqual(sorted(ids.values()), [FIRST_INSTANCE, FIRST_INSTANCE + 1])
        self.assertEqual(got, [self.made_record(ids["m-1"], "m-1"), self.made_record(ids["m-2"], "m-2")])

        def listed(name, ident):
            n = ident % 250 + 2
            return {"id": str(ident), "name": name, "cloud": "gce", "region": GCE_ZONE, "size": "n1-standard-1",
                    "image": "ubuntu-2004-lts", "status": "running", "vpc_id": "default", "subnet_id": ".",
                    "firewalls": ["web", "ssh"], "network": {"private_ip": [f"10.240.0.{n}"],
                                                            "public_ip": [f"35.200.0.{n}"]}}

        a = self.call("GET", "/gce/vm")
        self.assertEqual(a.status, 200, a)
        records = {r["name"]: r for r in a.json()}
        self.assertEqual(len(records), 10)
        self.assertEqual(records["m-1"], listed("m-1", ids["m-1"]))
        self.assertEqual(records["m-2"], listed("m-2", ids["m-2"]))
        self.assertEqual(records["node-name"]["image"], "debian-7-wheezy-v20131120")
        self.assertEqual(records["libcloud-demo-multiple-nodes-001"]["status"], "stopped")
        self.calls()

        self.assertAnswer(self.call("GET", f"/gce/vm/{ids['m-2']}"), 200, listed("m-2", ids["m-2"]))
        a = self.call("GET", f"/gce/vm/status?ids={ids['m-1']},999,1066146046261788296")
        self.assertEqual((a.status, a.json()), (200, {str(ids["m-1"]): "running", "1066146046261788296": "stopped"}))
        self.assertEqual([c[:2] for c in self.calls()],
                         [("GET", GCE_BASE + "/aggregated/instances")] * 2)

        self.assertAnswer(self.call("DELETE", f"/gce/vm/{ids['m-1']}"), 200, {})
        self.assertEqual([c[:2] for c in self.calls()],
                         [("GET", GCE_BASE + "/aggregated/instances"),
                          ("DELETE", f"{GCE_BASE}/zones/{GCE_ZONE}/instances/m-1")])
        # Gone.
        for method in ("DELETE", "GET"):
            self.assertAnswer(self.call(method, f"/gce/vm/{ids['m-1']}"), 500,
                              err(f"Instance with ID {ids['m-1']} not found"))

    def test_one_machine_of_two_fails_and_the_other_is_deleted(self):
        errors = [{"code": "QUOTA_EXCEEDED", "message": "Quota 'CPUS' exceeded.  Limit: 8.0 in region us-central1."},
                  {"code": "ZONE_RESOURCE_POOL_EXHAUSTED", "message": "The zone does not have enough resources."}]
        self.control("/_machines", {"wait_rounds": 1, "op_errors": {"m-2": errors}})
        a = self.call("POST", "/gce/vm", self.create_body())
        self.assertAnswer(a, 500, err("2 errors occurred:\n\t* QUOTA_EXCEEDED: Quota 'CPUS' exceeded.  Limit: 8.0 "
                                      "in region us-central1.\n\t* ZONE_RESOURCE_POOL_EXHAUSTED: The zone does not "
                                      "have enough resources.\n\n"))
        calls = self.calls()
        self.assertEqual([c[:2] for c in calls if c[0] == "DELETE"], [("DELETE", f"{GCE_BASE}/zones/{GCE_ZONE}/instances/m-1")])
        self.assertEqual(len([c for c in calls if c[1].endswith("/wait")]), 4)

    def test_errors_of_an_operation_done_at_once_are_reported_once(self):
        self.control("/_machines", {"insert_status": "DONE",
                                    "op_errors": {"m-1": [{"code": "QUOTA_EXCEEDED", "message": "no"}]}})
        a = self.call("POST", "/gce/vm", self.create_body(names=["m-1"]))
        self.assertAnswer(a, 500, err("1 error occurred:\n\t* QUOTA_EXCEEDED: no\n\n"))
        self.assertEqual([c[1] for c in self.calls() if c[1].endswith("/wait")], [])

    def test_failing_roll_back(self):
        self.control("/_machines", {"op_errors": {"m-2": [{"code": "QUOTA_EXCEEDED", "message": "no"}]}})
        self.control("/_fail", {"method": "DELETE", "path": f"{GCE_BASE}/zones/{GCE_ZONE}/instances/m-1",
                                "status": 503, "body": {"error": {"code": 503, "message": "Backend Error",
                                                                  "errors": [{"message": "Backend Error",
                                                                              "domain": "global",
                                                                              "reason": "backendError"}]}}})
        a = self.call("POST", "/gce/vm", self.create_body())
        self.assertAnswer(a, 500, err("could not create all instances. Please check the google cloud console to "
                                      "verify that all virtual machines were cleaned up properly: googleapi: "
                                      "Error 503: Backend Error, backendError"))

    def test_refused_insertion_and_refusals(self):
        # The API refuses the machine type: both fail, nothing to roll back.
        a = self.call("POST", "/gce/vm", self.create_body(size="e2-medium"))
        self.assertEqual(a.status, 500, a)
        self.assertIn("googleapi: Error 400: Invalid value for field 'resource.machineType'", a.json()["error"])
        self.assertEqual([c[0] for c in self.calls()], ["POST", "POST"])
        two = [{"name": "a", "type": "ssd", "size": 20}, {"name": "b", "type": "ssd", "size": 20}]
        cases = [
            (self.create_body(region=""), "region is required"),
            (self.create_body(volumes=two), "Only one volume per instance currently supported for Google Compute "
                                            "Engine"),
            (self.create_body(image="windows"), None),
        ]
        for body, text in cases:
            with self.subTest(text=text):
                a = self.call("POST", "/gce/vm", body)
                self.assertEqual(a.status, 500, a)
                if text:
                    self.assertEqual(a.json(), err(text))
                self.assertEqual(self.calls(), [])
        self.assertAnswer(self.call("POST", "/gce/vm", self.create_body(names=[])), 200, [])
        self.assertAnswer(self.call("DELETE", "/gce/vm/abc"), 500, err('parsing "abc": invalid syntax'))
        self.assertEqual(self.calls(), [])
        self.assertAnswer(self.call("DELETE", "/gce/vm/12345"), 500, err("Instance with ID 12345 not found"))

    def test_listing_failure(self):
        body = {"error": {"code": 500, "message": "Internal error", "errors": [
            {"message": "Internal error", "domain": "global", "reason": "backendError"}]}}
        for path, route in ((GCE_BASE + "/aggregated/instances", "/gce/vm"),
                            (GCE_BASE + "/aggregated/instances", "/gce/vm/status?ids=1"),
                            (GCE_BASE + "/aggregated/machineTypes", "/gce/vm/sizes")):
            with self.subTest(route):
                self.control("/_fail", {"method": "GET", "path": path, "status": 500, "body": body})
                self.assertAnswer(self.call("GET", route), 500,
                                  err("googleapi: Error 500: Internal error, backendError"))

    def test_sizes(self):
        a = self.call("GET", "/gce/vm/sizes")
        self.assertEqual(a.status, 200, a)
        sizes = a.json()
        self.assertEqual(len(sizes), 16)
        # Texts of equal rank keep the order the listing gave them.
        self.assertEqual(sizes[:3], ["n1-standard-1 (1 vCPUs, 3GB)", "n1-standard-1-d (1 vCPUs, 3GB)",
                                     "n1-standard-2-d (2 vCPUs, 7GB)"])
        self.assertEqual(self.call("GET", "/gce/vm/sizes?mem_size_mb=50000").json(),
                         ["n1-highmem-8 (8 vCPUs, 52GB)", "n1-highmem-8-d (8 vCPUs, 52GB)"])
        self.assertEqual(len(self.call("GET", "/gce/vm/sizes?mem_size_mb=0&type=x").json()), 20)


# --- Azure ----------------------------------------------------------------------------

AZ_NET = f"/subscriptions/{AZ_SUB}/resourceGroups/{AZ_GROUP}/providers/Microsoft.Network"
AZ_CMP = f"/subscriptions/{AZ_SUB}/resourceGroups/{AZ_GROUP}/providers/Microsoft.Compute"
# The harness's Azure account with two security groups of our own.
AZ_STATE = dict(harness.AZ_STATE,
                network_security_groups=[
                {"name": "k3v-fw-web", "id": f"{AZ_NET}/networkSecurityGroups/k3v-fw-web",
                 "properties": {"subnets": [{"id": AZ_SUBNET}]}},
                {"name": "legacy", "id": f"{AZ_NET}/networkSecurityGroups/legacy",
                 "properties": {"subnets": [{"id": AZ_SUBNET}]}}])
# The newest version of the recorded image listing.
AZ_IMAGE_VERSION = max(json.load(open(os.path.join(os.path.dirname(__file__), "..", "fixtures", "azure_arm",
                                                   "vm_image_versions.json"))),
                       key=lambda v: [int(x) if x.isdigit() else x for x in v["name"].split(".")])["name"]


def last_octet(name):
    return zlib.crc32(name.encode()) % 200 + 10


class AzureMachines(worlds.AzureWorld):
    def setUp(self):
        request(self.fake.port, "DELETE", "/_fail")
        request(self.fake.port, "POST", "/_machines_reset")
        self.control("/_config", AZ_STATE)
        fake_calls(self.fake, clear=True)

    def call(self, method, path, body=None):
        return self.svc.request(method, path, {"Authorization": json.dumps(AZ_CREDS)}, body, timeout=120)

    def arm_calls(self):
        return [(c["method"], c["path"], c["query"], c["body"]) for c in fake_calls(self.fake, clear=True)
                if "/oauth2/token" not in c["path"]]

    def assertAnswer(self, answer, status, body):
        self.assertEqual((answer.status, answer.body), (status, dumps(body)))

    def create_body(self, **over):
        body = {"cluster_name": "k3v", "names": ["web-1", "web-2"], "image": "ubuntu20.04",
                "size": "Standard_B2s (2 vCPUs, 4GB)", "subnet_id": "net-a - front", "firewalls": ["k3v-fw-web"],
                "key": {"name": "deploy", "public_key": PUBLIC_KEY}, "volumes": [{"size": 40, "type": "ssd"}]}
        body.update(over)
        return body

    def record(self, name):
        return {"id": name, "name": name, "cloud": "az", "region": "East US", "size": "Standard_B2s (2 vCPUs, 4GB)",
                "image": "0001-com-ubuntu-server-focal20_04-lts", "status": "running", "vpc_id": "net-a",
                "subnet_id": "net-a - front", "firewalls": ["k3v-fw-web"],
                "network": {"private_ip": [f"10.1.1.{last_octet(name + '-iface')}"],
                            "public_ip": [f"20.1.0.{last_octet(name + '-pip')}"]}}

    def test_a_deletion_the_caller_leaves_still_removes_disk_interface_and_address(self):
        self.assertEqual(self.call("POST", "/az/vm", self.create_body(names=["web-1"])).status, 200)
        self.control("/_config", {"machine_poll_rounds": 2})
        fake_calls(self.fake, clear=True)
        vm_path = f"{AZ_CMP}/virtualMachines/web-1"
        with socket.create_connection(("127.0.0.1", self.svc.port), timeout=10) as s:
            s.sendall(b"DELETE /az/vm/web-1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                      json.dumps(AZ_CREDS).encode() + b"\r\n\r\n")
            self.assertTrue(wait_until(lambda: any(c["method"] == "DELETE" and c["path"] == vm_path
                                                   for c in fake_calls(self.fake)), timeout=20))
        # The caller has left while the machine's deletion is awaited: what
        # belongs to the machine is still removed.
        rest = sorted([f"{AZ_CMP}/disks/web-1-disk", f"{AZ_NET}/networkInterfaces/web-1-iface",
                       f"{AZ_NET}/publicIPAddresses/web-1-pip"])

        def deleted():
            return sorted(c["path"] for c in fake_calls(self.fake) if c["method"] == "DELETE" and c["path"] != vm_path)

        self.assertTrue(wait_until(lambda: deleted() == rest, timeout=30), deleted())

    def test_life_cycle(self):
        made = self.call("POST", "/az/vm", self.create_body())
        self.assertAnswer(made, 200, [self.record("web-1"), self.record("web-2")])
        calls = self.arm_calls()
        puts = {c[1]: json.loads(c[3]) for c in calls if c[0] == "PUT"}
        self.assertEqual(puts[f"{AZ_NET}/publicIPAddresses/web-1-pip"],
                         {"location": "eastus", "properties": {"publicIPAllocationMethod": "Static",
                                                               "publicIPAddressVersion": "IPv4"}})
        self.assertEqual(puts[f"{AZ_NET}/networkInterfaces/web-1-iface"], {
            "location": "eastus", "properties": {"ipConfigurations": [{"name": "web-1-icfg", "properties": {
                "privateIPAllocationMethod": "Dynamic", "privateIPAddressVersion": "IPv4",
                "subnet": {"id": AZ_SUBNET}, "publicIPAddress": {"id": f"{AZ_NET}/publicIPAddresses/web-1-pip"}}}]}})
        self.assertEqual(puts[f"{AZ_CMP}/virtualMachines/web-1"], {
            "name": "web-1", "location": "eastus", "tags": {"k3v-fw-web": "k3v-fw-web"}, "properties": {
                "hardwareProfile": {"vmSize": "Standard_B2s"},
                "storageProfile": {"imageReference": {"publisher": "Canonical",
                                                      "offer": "0001-com-ubuntu-server-focal", "sku": "20_04-lts",
                                                      "version": AZ_IMAGE_VERSION},
                                   "osDisk": {"osType": "Linux", "name": "web-1-disk", "createOption": "FromImage",
                                              "diskSizeGB": 40, "managedDisk": {"storageAccountType": "Premium_LRS"}}},
                "osProfile": {"computerName": "web-1", "adminUsername": "deploy", "linuxConfiguration": {
                    "disablePasswordAuthentication": True, "ssh": {"publicKeys": [
                        {"path": "/home/deploy/.ssh/authorized_keys", "keyData": PUBLIC_KEY}]}}},
                "networkProfile": {"networkInterfaces": [{"id": f"{AZ_NET}/networkInterfaces/web-1-iface",
                                                          "properties": {"primary": True}}]}}})
        self.assertEqual(len(puts), 6)
        # Every name is looked up before anything is made.
        first_put = next(i for i, c in enumerate(calls) if c[0] == "PUT")
        looked = [c[1] for c in calls[:first_put] if c[0] == "GET" and "/virtualMachines/" in c[1]]
        self.assertEqual(looked, [f"{AZ_CMP}/virtualMachines/web-1", f"{AZ_CMP}/virtualMachines/web-2"])
        for c in calls:
            want = "2022-07-02" if "/disks" in c[1] else ("2022-08-01" if "Microsoft.Compute" in c[1] else None)
            if want:
                self.assertIn("api-version=" + want, c[2], c)

        self.assertAnswer(self.call("GET", "/az/vm"), 200, [self.record("web-1"), self.record("web-2")])
        self.assertAnswer(self.call("GET", "/az/vm/web-2"), 200, self.record("web-2"))
        self.assertAnswer(self.call("GET", "/az/vm/status?ids=web-1,nope"), 200, {"web-1": "running"})
        self.assertAnswer(self.call("GET", "/az/vm/status"), 200, {"web-1": "running", "web-2": "running"})
        self.arm_calls()

        self.assertAnswer(self.call("DELETE", "/az/vm/web-1"), 200, {})
        calls = [(c[0], c[1], c[2]) for c in self.arm_calls()]
        deletes = [c for c in calls if c[0] == "DELETE"]
        self.assertEqual(deletes[0], ("DELETE", f"{AZ_CMP}/virtualMachines/web-1",
                                      "api-version=2022-08-01&forceDeletion=false"))
        self.assertEqual(sorted(c[1] for c in deletes[1:]),
                         sorted([f"{AZ_CMP}/disks/web-1-disk", f"{AZ_NET}/networkInterfaces/web-1-iface",
                                 f"{AZ_NET}/publicIPAddresses/web-1-pip"]))
        paths = [c[1] for c in calls]
        self.assertLess(paths.index(f"{AZ_NET}/networkInterfaces/web-1-iface"),
                        paths.index(f"{AZ_NET}/publicIPAddresses/web-1-pip"))
        self.assertAnswer(self.call("GET", "/az/vm"), 200, [self.record("web-2")])
        # Gone: Azure answers the deletions of what is not there with no content.
        self.assertAnswer(self.call("DELETE", "/az/vm/web-1"), 200, {})
        a = self.call("GET", "/az/vm/web-1")
        self.assertEqual(a.status, 500, a)
        self.assertIn("StatusCode=404", a.json()["error"])
        self.assertIn("ResourceNotFound", a.json()["error"])

    def test_existing_name_is_refused_before_any_change(self):
        self.assertEqual(self.call("POST", "/az/vm", self.create_body(names=["web-1"])).status, 200)
        self.arm_calls()
        a = self.call("POST", "/az/vm", self.create_body(names=["web-3", "web-1"]))
        self.assertAnswer(a, 500, err("virtual machine web-1 already exists"))
        self.assertEqual([c for c in self.arm_calls() if c[0] != "GET"], [])

    def test_one_machine_of_two_fails_and_both_are_rolled_back(self):
        self.control("/_fail", {"target": "arm", "path": "publicIPAddresses/web-2-pip", "status": 400,
                                "code": "InvalidParameter", "message": "bad address"})
        a = self.call("POST", "/az/vm", self.create_body())
        self.assertEqual(a.status, 500, a)
        text = a.json()["error"]
        self.assertTrue(text.startswith("network.PublicIPAddressesClient#CreateOrUpdate: Failure responding to "
                                        "request: StatusCode=400"), text)
        self.assertTrue(text.endswith('Message="bad address"\n\n'), repr(text))
        # The roll-back runs on its own: every name's machine, disk, interface and address go.
        want = {f"{AZ_CMP}/virtualMachines/web-1", f"{AZ_CMP}/virtualMachines/web-2",
                f"{AZ_NET}/publicIPAddresses/web-1-pip", f"{AZ_NET}/publicIPAddresses/web-2-pip"}
        seen = set()

        def rolled_back():
            seen.update(c["path"] for c in fake_calls(self.fake) if c["method"] == "DELETE")
            return want <= seen
        self.assertTrue(wait_until(rolled_back, timeout=30), seen)
        self.assertTrue(wait_until(lambda: self.call("GET", "/az/vm").body == b"[]\n", timeout=30))

    def test_listing_page_failure_ends_the_listing(self):
        self.assertEqual(self.call("POST", "/az/vm", self.create_body()).status, 200)
        self.control("/_config", {"vm_page_size": 1})
        self.control("/_fail", {"target": "arm", "path": "virtualMachines", "query": "skiptoken", "status": 403,
                                "code": "AuthorizationFailed", "message": "no"})
        self.assertAnswer(self.call("GET", "/az/vm"), 200, [self.record("web-1")])
        self.assertIn("Iterating over Azure VM list", self.svc.log())
        a = self.call("GET", "/az/vm")
        self.assertAnswer(a, 200, [self.record("web-1"), self.record("web-2")])

    def test_failed_machine_deletion_leaves_the_rest(self):
        self.assertEqual(self.call("POST", "/az/vm", self.create_body(names=["web-1"])).status, 200)
        self.arm_calls()
        self.control("/_fail", {"target": "arm", "path": "virtualMachines/web-1", "status": 409,
                                "code": "Conflict", "message": "busy"})
        a = self.call("DELETE", "/az/vm/web-1")
        self.assertEqual(a.status, 500, a)
        self.assertIn("busy", a.json()["error"])
        self.assertEqual([c[:2] for c in self.arm_calls() if c[0] == "DELETE"],
                         [("DELETE", f"{AZ_CMP}/virtualMachines/web-1")])

    def test_refusals_before_any_call(self):
        invalid = ("VM name \"1vm\" is invalid. The VM name may only contain alpha-numeric characters and dashes and "
                   "should not start with a dash or digit or end with a dash")
        cases = [
            (self.create_body(names=["web-1", "1vm", "-x"]), invalid),
            (self.create_body(cluster_name="k3v_"), None),
            (self.create_body(volumes=[]), "azure currently supports only one disk per instance"),
            (self.create_body(volumes=[{"size": 40}, {"size": 40}]), "azure currently supports only one disk per "
                                                                      "instance"),
            (self.create_body(volumes=[{"size": 29}]), "minimum disk size for azure is 30GB"),
            (self.create_body(subnet_id=""), "subnet_id is mandatory"),
            (self.create_body(key=None), None),
        ]
        for body, text in cases:
            with self.subTest(text=text):
                a = self.call("POST", "/az/vm", body)
                self.assertEqual(a.status, 500, a)
                if text:
                    self.assertEqual(a.json(), err(text))
                self.assertEqual(self.arm_calls(), [])
        a = self.call("POST", "/az/vm", self.create_body(subnet_id="net-a-front"))
        self.assertEqual(a.json(), err("can't parse subnet ID: net-a-front"))
        self.assertAnswer(self.call("POST", "/az/vm", self.create_body(names=[])), 200, [])

    def test_sizes(self):
        self.assertAnswer(self.call("GET", "/az/vm/sizes"), 200, [
            "Standard_A0 (1 vCPUs, 768MB)", "Standard_A1 (1 vCPUs, 1GB)", "Standard_A2 (2 vCPUs, 3GB)",
            "Standard_B1s (1 vCPUs, 1GB)", "Standard_B2s (2 vCPUs, 4GB)", "Standard_D2s_v3 (2 vCPUs, 8GB)",
            "Standard_D2_v3 (2 vCPUs, 8GB)"])
        self.assertAnswer(self.call("GET", "/az/vm/sizes?type=standard&mem_size_mb=2048"), 200,
                          ["Standard_B2s (2 vCPUs, 4GB)", "Standard_D2s_v3 (2 vCPUs, 8GB)"])
        self.assertAnswer(self.call("GET", "/az/vm/sizes?type=burstable"), 200, [])


if __name__ == "__main__":
    unittest.main()
