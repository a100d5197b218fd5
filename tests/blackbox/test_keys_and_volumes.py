"""SSH keys on "do", and volumes on "do" and "gce", against the fake
DigitalOcean API (tests/fakes/digitalocean.py) and the fake Compute Engine
with its token endpoint (tests/fakes/gce.py)."""
import base64
import copy
import hashlib
import json
import os
import unittest

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, rsa

import worlds
from harness import DO_TOKEN, FAKES_DIR, SOURCE_DIR, Service, fake_calls, new_service_key, request, service_account, start_fake

DO_FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "digitalocean")

# The keys the fake account holds at start (recorded and documented answers).
SEED_KEYS = [
    {"id": "7717", "name": "test1", "fingerprint": "f5:d1:78:ed:28:72:5f:e1:ac:94:fd:1f:e0:a3:48:6d"},
    {"id": "289794", "name": "Other Public Key", "fingerprint": "3b:16:e4:bf:8b:00:8b:b8:59:8c:a9:d3:f0:19:fa:45"},
]
FIRST_NEW_KEY_ID = 41000001


def dumps(obj):
    return (json.dumps(obj, separators=(",", ":")) + "\n").encode()


def err(text):
    return {"error": text, "code": 500}


def rsa_line(comment="deploy@dravik"):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    line = key.public_key().public_bytes(serialization.Encoding.OpenSSH, serialization.PublicFormat.OpenSSH).decode()
    return line + (" " + comment if comment else "")


def ed25519_line():
    key = ed25519.Ed25519PrivateKey.generate()
    return key.public_key().public_bytes(serialization.Encoding.OpenSSH,
                                         serialization.PublicFormat.OpenSSH).decode() + " e@h"


def md5_fingerprint(line):
    digest = hashlib.md5(base64.b64decode(line.split()[1])).hexdigest()
    return ":".join(digest[i:i + 2] for i in range(0, 32, 2))


def do_api(fake, method, path, body=None):
    """A call on the fake's API as another client of the same account makes it."""
    headers = {"Authorization": "Bearer " + DO_TOKEN}
    if body is not None:
        headers["Content-Type"] = "application/json"
    return request(fake.port, method, path, headers, body)


class DigitalOceanKeysAndVolumes(worlds.DigitalOceanWorld):
    def setUp(self):
        request(self.fake.port, "POST", "/_reset")
        request(self.fake.port, "DELETE", "/_fail")
        fake_calls(self.fake, clear=True)

    def call(self, method, path, body=None, token=DO_TOKEN):
        return self.svc.request(method, path, {"Authorization": json.dumps({"token": token})}, body)

    def fail(self, **rule):
        self.assertEqual(request(self.fake.port, "POST", "/_fail", body=rule).status, 201)

    def calls(self):
        return [(c["method"], c["path"], c["query"]) for c in fake_calls(self.fake)]

    def assertAnswer(self, answer, status, body):
        self.assertEqual((answer.status, answer.body), (status, body if isinstance(body, bytes) else dumps(body)))

    # --- keys ----------------------------------------------------------------

    def test_create_finds_a_key_already_held_by_its_fingerprint(self):
        lines = [("rsa", rsa_line()), ("ed25519", ed25519_line())]
        for kind, line in lines:
            with self.subTest(kind):
                made = do_api(self.fake, "POST", "/v2/account/keys", {"name": "laptop " + kind, "public_key": line})
                self.assertEqual(made.status, 201, made)
                held = made.json()["ssh_key"]
                fp = md5_fingerprint(line)
                # What the service computes equals what DigitalOcean reports.
                self.assertEqual(held["fingerprint"], fp)
                want = {"id": str(held["id"]), "name": "laptop " + kind, "fingerprint": fp}
                fake_calls(self.fake, clear=True)
                # Under another name, without its comment, with a trailing line break: the key held wins.
                for sent in (line, " ".join(line.split()[:2]), line + "\n"):
                    self.assertAnswer(self.call("POST", "/do/keys", {"name": "deploy", "public_key": sent}), 200, want)
                path = "/v2/account/keys/" + fp
                self.assertEqual(self.calls(), [("GET", path, "")] * 3)
                self.assertAnswer(self.call("GET", "/do/keys/" + fp), 200, [want])

    def test_create_imports_a_key_that_is_absent(self):
        line = rsa_line()
        fp = md5_fingerprint(line)
        want = {"id": str(FIRST_NEW_KEY_ID), "name": "deploy", "fingerprint": fp}
        self.assertAnswer(self.call("POST", "/do/keys", {"name": "deploy", "public_key": line}), 200, want)
        calls = fake_calls(self.fake)
        self.assertEqual([(c["method"], c["path"]) for c in calls],
                         [("GET", "/v2/account/keys/" + fp), ("POST", "/v2/account/keys")])
        self.assertEqual(json.loads(calls[1]["body"]), {"name": "deploy", "public_key": line})
        self.assertEqual(calls[1]["headers"]["Content-Type"], "application/json")
        self.assertEqual(calls[1]["headers"]["Authorization"], "Bearer " + DO_TOKEN)
        # The second time the key is found and nothing is created.
        fake_calls(self.fake, clear=True)
        self.assertAnswer(self.call("POST", "/do/keys", {"name": "other", "public_key": line}), 200, want)
        self.assertEqual(self.calls(), [("GET", "/v2/account/keys/" + fp, "")])
        self.assertAnswer(self.call("GET", "/do/keys"), 200, SEED_KEYS + [want])

    def test_create_goes_on_when_the_lookup_fails(self):
        line = rsa_line(comment=None)
        fp = md5_fingerprint(line)
        for status in (500, 429, 403):
            with self.subTest(status=status):
                request(self.fake.port, "POST", "/_reset")
                fake_calls(self.fake, clear=True)
                self.fail(method="GET", path="/v2/account/keys/" + fp, status=status, times=1)
                a = self.call("POST", "/do/keys", {"name": "deploy", "public_key": line})
                self.assertAnswer(a, 200, {"id": str(FIRST_NEW_KEY_ID), "name": "deploy", "fingerprint": fp})
                self.assertEqual([c[:2] for c in self.calls()],
                                 [("GET", "/v2/account/keys/" + fp), ("POST", "/v2/account/keys")])

    def test_list_reads_the_first_page_of_1000(self):
        self.assertAnswer(self.call("GET", "/do/keys"), 200, SEED_KEYS)
        self.assertEqual(self.calls(), [("GET", "/v2/account/keys", "per_page=1000")])
        # The API gives at most 200 keys a page: the rest is never asked for.
        for i in range(199):
            blob = b"\x00\x00\x00\x07ssh-rsa" + i.to_bytes(4, "big") + b"\x01\x00\x01"
            line = "ssh-rsa " + base64.b64encode(blob).decode()
            self.assertEqual(do_api(self.fake, "POST", "/v2/account/keys", {"name": "k%d" % i, "public_key": line})
                             .status, 201)
        fake_calls(self.fake, clear=True)
        a = self.call("GET", "/do/keys")
        self.assertEqual(a.status, 200, a)
        keys = a.json()
        self.assertEqual(len(keys), 200)
        self.assertEqual(keys[:2], SEED_KEYS)
        self.assertEqual(keys[199]["name"], "k197")
        self.assertEqual(len(self.calls()), 1)

    def test_get_by_fingerprint(self):
        fp = SEED_KEYS[1]["fingerprint"]
        self.assertAnswer(self.call("GET", "/do/keys/" + fp), 200, [SEED_KEYS[1]])
        self.assertEqual(self.calls(), [("GET", "/v2/account/keys/" + fp, "")])
        fake_calls(self.fake, clear=True)
        a = self.call("GET", "/do/keys/aa:bb")
        self.assertEqual(a.status, 500, a)
        self.assertRegex(a.json()["error"], r'^GET /v2/account/keys/aa%3Abb: 404 \(request "[0-9a-f-]{36}"\) '
                                            r'The resource you were accessing could not be found\.$')
        # A fingerprint made of dots would name another resource: refused before any call.
        for dots in ("%2E", "%2E%2E"):
            with self.subTest(dots=dots):
                shown = dots.replace("%2E", ".")
                self.assertAnswer(self.call("GET", "/do/keys/" + dots), 500,
                                  err('invalid fingerprint "%s": not usable as a resource name' % shown))
        self.assertEqual(self.calls(), [("GET", "/v2/account/keys/aa:bb", "")])

    def test_delete(self):
        self.assertAnswer(self.call("DELETE", "/do/keys/7717"), 200, b"{}\n")
        self.assertEqual(self.calls(), [("DELETE", "/v2/account/keys/7717", "")])
        self.assertAnswer(self.call("GET", "/do/keys"), 200, SEED_KEYS[1:])
        fake_calls(self.fake, clear=True)
        a = self.call("DELETE", "/do/keys/7717")
        self.assertEqual(a.status, 500, a)
        self.assertRegex(a.json()["error"], r"^DELETE /v2/account/keys/7717: 404 .*could not be found\.$")
        self.assertEqual(len(self.calls()), 1)
        # Ids that are no key id never reach the API.
        fake_calls(self.fake, clear=True)
        for ident, text in [("0", "id is invalid because cannot be less than 1"),
                            ("-3", "id is invalid because cannot be less than 1"),
                            ("abc", 'parsing "abc": invalid syntax'),
                            ("1e3", 'parsing "1e3": invalid syntax')]:
            with self.subTest(ident=ident):
                self.assertAnswer(self.call("DELETE", "/do/keys/" + ident), 500, err(text))
        self.assertEqual(self.calls(), [])

    def test_api_errors_are_answered_500_with_their_text(self):
        line = rsa_line()
        fp = md5_fingerprint(line)
        seed_fp = SEED_KEYS[0]["fingerprint"]
        rid = r'\(request "[0-9a-f-]{36}"\) '
        cases = [
            ("list", "GET", "/do/keys", None, ("GET", "/v2/account/keys"), 500,
             [("GET", "/v2/account/keys")],
             r"^GET /v2/account/keys: 500 " + rid + r"Unexpected server-side error$"),
            ("get", "GET", "/do/keys/" + seed_fp, None, ("GET", "/v2/account/keys/" + seed_fp), 503,
             [("GET", "/v2/account/keys/" + seed_fp)],
             r"^GET /v2/account/keys/f5%3Ad1%3A78%3Aed%3A28%3A72%3A5f%3Ae1%3Aac%3A94%3Afd%3A1f%3Ae0%3Aa3%3A48%3A6d: "
             r"503 " + rid + r"Unexpected server-side error$"),
            ("create", "POST", "/do/keys", {"name": "deploy", "public_key": line}, ("POST", "/v2/account/keys"), 500,
             [("GET", "/v2/account/keys/" + fp), ("POST", "/v2/account/keys")],
             r"^POST /v2/account/keys: 500 " + rid + r"Unexpected server-side error$"),
            ("delete", "DELETE", "/do/keys/289794", None, ("DELETE", "/v2/account/keys/289794"), 429,
             [("DELETE", "/v2/account/keys/289794")],
             r"^DELETE /v2/account/keys/289794: 429 " + rid + r"API Rate limit exceeded\.$"),
            ("volumes", "GET", "/do/volume", None, ("GET", "/v2/volumes"), 500,
             [("GET", "/v2/volumes")],
             r"^GET /v2/volumes: 500 " + rid + r"Unexpected server-side error$"),
        ]
        for name, method, path, body, (api_method, api_path), status, api_calls, pattern in cases:
            with self.subTest(name):
                request(self.fake.port, "DELETE", "/_fail")
                fake_calls(self.fake, clear=True)
                self.fail(method=api_method, path=api_path, status=status)
                a = self.call(method, path, body)
                self.assertEqual(a.status, 500, a)
                self.assertEqual(list(a.json()), ["error", "code"])
                self.assertRegex(a.json()["error"], pattern)
                # Nothing is retried.
                self.assertEqual([c[:2] for c in self.calls()], api_calls)
        self.assertIn("Unexpected server-side error", self.svc.log())

    def test_the_api_checks_of_a_key_creation(self):
        line = rsa_line()
        self.assertEqual(do_api(self.fake, "POST", "/v2/account/keys", {"name": "laptop", "public_key": line}).status,
                         201)
        # A lookup that fails makes the service create a key the account holds.
        self.fail(method="GET", path="/v2/account/keys/" + md5_fingerprint(line), status=500, times=1)
        # A blob that names another key type than the line: the fingerprint is
        # computed, the lookup finds nothing, and the API refuses the key.
        mismatched = "ssh-rsa " + ed25519_line().split()[1]
        for name, sent, message in [("held twice", line, "SSH Key is already in use on your account"),
                                    ("type mismatch", mismatched, "SSH Key is invalid, or not in a known format")]:
            with self.subTest(name):
                a = self.call("POST", "/do/keys", {"name": "deploy", "public_key": sent})
                self.assertEqual(a.status, 500, a)
                self.assertRegex(a.json()["error"], r'^POST /v2/account/keys: 422 \(request "[0-9a-f-]{36}"\) '
                                 + message + "$")
        # The fake refuses what the real API refuses.
        for body, message in [({"public_key": line}, "name is required"),
                              ({"name": "x", "public_key": ""}, "public_key is required"),
                              ({"name": "x"}, "public_key is required")]:
            with self.subTest(body=body):
                a = do_api(self.fake, "POST", "/v2/account/keys", body)
                self.assertEqual((a.status, a.json()["message"]), (422, message))
        self.assertEqual(request(self.fake.port, "GET", "/v2/account/keys").status, 401)

    # --- volumes -------------------------------------------------------------

    def test_volumes_of_the_recorded_and_documented_answers(self):
        def vol(vid, size, region):
            return {"id": vid, "name": "example", "type": "ssd", "iops": 0, "encrypted": False, "size": size,
                    "region": region, "attached": False, "attachments": [], "status": "ok"}
        self.assertAnswer(self.call("GET", "/do/volume"), 200, [
            vol("62766883-2c28-11e6-b8e6-000f53306ae1", 4, "nyc1"),
            vol("506f78a4-e098-11e5-ad9f-000f53306ae1", 10, "nyc1"),
            vol("506f78a4-e098-11e5-ad9f-000f53305eb2", 10, "nyc3"),
        ])
        self.assertEqual(self.calls(), [("GET", "/v2/volumes", "")])

    def test_volume_records_and_first_page_only(self):
        with open(os.path.join(DO_FIXTURES, "volumes_recorded.json")) as f:
            recorded = json.load(f)["volumes"][0]
        attached = dict(copy.deepcopy(recorded), id="vol-attached", name="data", droplet_ids=[12, 34],
                        size_gigabytes=100)
        no_region = dict(copy.deepcopy(recorded), id="vol-no-region", name="scratch")
        del no_region["region"]
        null_region = dict(copy.deepcopy(recorded), id="vol-null-region", region=None, droplet_ids=None)
        rest = [dict(copy.deepcopy(recorded), id="vol-%02d" % i, name="v%02d" % i) for i in range(22)]
        volumes = [attached, no_region, null_region] + rest
        self.assertEqual(request(self.fake.port, "POST", "/_volumes", body={"volumes": volumes}).status, 201)
        a = self.call("GET", "/do/volume")
        self.assertEqual(a.status, 200, a)
        got = a.json()
        self.assertEqual(len(got), 20)  # the API's default page of 20; the next page is not read
        self.assertTrue(a.body.startswith(
            b'[{"id":"vol-attached","name":"data","type":"ssd","iops":0,"encrypted":false,"size":100,'
            b'"region":"nyc1","attached":true,"attachments":["12","34"],"status":"ok"},'
            b'{"id":"vol-no-region","name":"scratch","type":"ssd","iops":0,"encrypted":false,"size":4,'
            b'"region":"","attached":false,"attachments":[],"status":"ok"},'), a.body[:400])
        self.assertEqual(got[2], {"id": "vol-null-region", "name": "example", "type": "ssd", "iops": 0,
                                  "encrypted": False, "size": 4, "region": "", "attached": False,
                                  "attachments": [], "status": "ok"})
        self.assertEqual([v["id"] for v in got[3:]], ["vol-%02d" % i for i in range(17)])
        self.assertEqual(self.calls(), [("GET", "/v2/volumes", "")])

    def test_rejected_token(self):
        for method, path in [("GET", "/do/keys"), ("GET", "/do/volume"), ("DELETE", "/do/keys/5"),
                             ("GET", "/do/keys/" + SEED_KEYS[0]["fingerprint"])]:
            with self.subTest(path=path):
                a = self.call(method, path, token="revoked")
                self.assertEqual(a.status, 500, a)
                self.assertRegex(a.json()["error"], r": 401 \(request \"[0-9a-f-]{36}\"\) Unable to authenticate you\.$")


# --- GCE ----------------------------------------------------------------------


def gce_disk(template, **over):
    d = copy.deepcopy(template)
    d.update(over)
    return {k: v for k, v in d.items() if v is not None}


class GceVolumes(worlds.GceWorld):
    EMAIL = "volumes@test-project.iam.gserviceaccount.com"
    KID = "4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c"

    @classmethod
    def prepare(cls):
        super().prepare()
        with open(os.path.join(FAKES_DIR, "data", "gce", "aggregated_disks.json")) as f:
            cls.recorded = json.load(f)["items"]

    def setUp(self):
        fake_calls(self.fake, clear=True)

    def creds(self, project="test-project", **over):
        c = service_account(project, self.KID, self.pem, self.EMAIL, self.fake.url + "/token")
        c.update(over)
        return c

    def test_recorded_disks(self):
        a = self.svc.get("/gce/volume", self.creds("recorded-project"))
        self.assertEqual(a.status, 200, a)
        got = a.json()
        want_names = [d["name"] for scope in sorted(self.recorded) for d in self.recorded[scope].get("disks", [])]
        self.assertEqual([v["name"] for v in got], want_names)
        self.assertEqual(len(got), 17)
        # A leading zero in the id is no part of the number; an id above the
        # largest signed 64-bit value keeps its unsigned value; pd-standard
        # lists as an encrypted SSD.
        self.assertEqual(a.body[:a.body.index(b"},{") + 1],
                         b'[{"id":"819226106922408217","name":"libcloud-demo-europe-boot-disk","type":"ssd",'
                         b'"iops":0,"encrypted":true,"size":10,"region":"europe-west1-a","attached":false,'
                         b'"attachments":[],"status":"ok"}')
        self.assertEqual(got[3], {"id": "17495188440080825940", "name": "libcloud-demo-europe-multiple-nodes-000",
                                  "type": "ssd", "iops": 0, "encrypted": True, "size": 10,
                                  "region": "europe-west1-a", "attached": False, "attachments": [], "status": "ok"})
        self.assertEqual(got[4], {"id": "265567475385851075", "name": "node-name", "type": "ssd", "iops": 0,
                                  "encrypted": True, "size": 25, "region": "us-central1-a", "attached": False,
                                  "attachments": [], "status": "ok"})
        calls = fake_calls(self.fake)
        self.assertEqual([(c["method"], c["path"]) for c in calls],
                         [("POST", "/token"), ("GET", "/compute/v1/projects/recorded-project/aggregated/disks")])
        self.assertEqual(sorted(calls[1]["query"].split("&")), ["alt=json", "prettyPrint=false"])

    def test_disk_records_statuses_and_first_page_only(self):
        base = self.recorded["zones/us-central1-a"]["disks"][0]
        zone = "https://www.googleapis.com/compute/v1/projects/p/zones/"
        inst = "https://www.googleapis.com/compute/v1/projects/p/zones/us-central1-a/instances/"
        page1 = {
            "zones/us-central1-a": {"disks": [
                gce_disk(base, id="101", name="used", status="READY", sizeGb="50", zone=zone + "us-central1-a",
                         users=[inst + "web-1", inst + "web-2"]),
                gce_disk(base, id="102", name="broken", status="FAILED", sizeGb="1", zone=zone + "us-central1-a/"),
                gce_disk(base, id="103", name="restoring", status="RESTORING", zone=zone + "us-central1-a"),
                gce_disk(base, id="104", name="creating", status="CREATING", zone=zone + "us-central1-a"),
                gce_disk(base, id="105", name="deleting", status="DELETING", zone=zone + "us-central1-a"),
                gce_disk(base, id="106", name="bare", status=None, sizeGb=None, type=None, zone=zone + "us-central1-a"),
            ]},
            "zones/europe-west1-b": {"warning": {"code": "NO_RESULTS_ON_PAGE", "message": "There are no results for "
                                                 "scope 'zones/europe-west1-b' on this page.",
                                                 "data": [{"key": "scope", "value": "zones/europe-west1-b"}]}},
            "regions/us-central1": {"disks": [
                gce_disk(base, id="18446744073709551615", name="regional", zone=None,
                         region="https://www.googleapis.com/compute/v1/projects/p/regions/us-central1",
                         sizeGb="200", users=[inst + "db-1"]),
            ]},
        }
        page2 = {"zones/us-east1-b": {"disks": [gce_disk(base, id="201", name="on-page-two")]}}
        self.control("/_disks", {"project": "paged", "pages": [page1, page2]})
        a = self.svc.get("/gce/volume", self.creds("paged"))
        self.assertEqual(a.status, 200, a)

        def rec(vid, name, size, region, users, status):
            return {"id": vid, "name": name, "type": "ssd", "iops": 0, "encrypted": True, "size": size,
                    "region": region, "attached": bool(users), "attachments": users, "status": status}
        self.assertEqual(a.body, dumps([
            rec("18446744073709551615", "regional", 200, ".", [inst + "db-1"], "ok"),
            rec("101", "used", 50, "us-central1-a", [inst + "web-1", inst + "web-2"], "ok"),
            rec("102", "broken", 1, "us-central1-a", [], "failed"),
            rec("103", "restoring", 25, "us-central1-a", [], "warning"),
            rec("104", "creating", 25, "us-central1-a", [], "unknown"),
            rec("105", "deleting", 25, "us-central1-a", [], "unknown"),
            rec("106", "bare", 0, "us-central1-a", [], "unknown"),
        ]))
        paths = [c["path"] for c in fake_calls(self.fake)]
        self.assertEqual(paths, ["/token", "/compute/v1/projects/paged/aggregated/disks"])

    def test_empty_project(self):
        self.control("/_disks", {"project": "empty", "pages": [{"zones/us-central1-a": {"warning": {
            "code": "NO_RESULTS_ON_PAGE", "message": "There are no results for scope 'zones/us-central1-a' on this page."}}}]})
        a = self.svc.get("/gce/volume", self.creds("empty"))
        self.assertEqual((a.status, a.body), (200, b"[]\n"))

    def test_api_errors(self):
        backend = "Internal error. Please try again."
        denied = "Required 'compute.disks.list' permission for 'projects/err-project'"
        path = "/compute/v1/projects/err-project/aggregated/disks"
        cases = [
            (500, {"error": {"code": 500, "message": backend,
                             "errors": [{"message": backend, "domain": "global", "reason": "backendError"}]}},
             "googleapi: Error 500: %s, backendError" % backend),
            (403, {"error": {"code": 403, "message": denied,
                             "errors": [{"message": denied, "domain": "global", "reason": "forbidden"}]}},
             "googleapi: Error 403: %s, forbidden" % denied),
        ]
        for status, body, text in cases:
            with self.subTest(status=status):
                fake_calls(self.fake, clear=True)
                self.control("/_fail", {"method": "GET", "path": path, "status": status, "body": body})
                a = self.svc.get("/gce/volume", self.creds("err-project"))
                self.assertEqual((a.status, a.json()), (500, err(text)))
                self.assertEqual([c["path"] for c in fake_calls(self.fake)], ["/token", path])
        # A key the token endpoint refuses ends the listing before Compute Engine is asked.
        stranger, _ = new_service_key()
        a = self.svc.get("/gce/volume", self.creds(private_key=stranger))
        self.assertEqual((a.status, a.json()), (500, err('oauth2: "invalid_grant" "Invalid JWT Signature."')))


# --- canary -------------------------------------------------------------------

class Canary(unittest.TestCase):
    """A canary in every credential field appears in no log line and no answer."""

    def test_canary_in_every_credential_field(self):
        canary = "CANARY5d1e7b"
        do_fake = start_fake("digitalocean", "--token", canary + "-token")
        gce_fake = start_fake("gce")
        svc = Service(env={"DIGITALOCEAN_API_URL": do_fake.url + "/",
                           "CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE": gce_fake.url + "/compute/v1/"},
                      log_level="debug")
        try:
            pem, pub = new_service_key()
            email = canary + "@test-project.iam.gserviceaccount.com"
            a = request(gce_fake.port, "POST", "/_accounts", {"Content-Type": "application/json"},
                        {"client_email": email, "private_key_id": canary + "-kid", "public_key": pub})
            self.assertEqual(a.status, 204)
            every = {k: canary + "-" + k for k in (
                "access_token", "access_key_id", "access_key_secret", "access_key_region", "application_id",
                "client_secret", "subscription_id", "tenant_id", "resource_group", "storage_account", "endpoint",
                "client_id", "token")}
            every.update({"type": "service_account", "project_id": canary + "-project", "private_key_id": canary + "-kid",
                          "private_key": pem, "client_email": email, "auth_uri": "https://" + canary + ".example/auth",
                          "token_uri": gce_fake.url + "/token",
                          "auth_provider_x_509_cert_url": "https://" + canary + ".example/certs",
                          "client_x_509_cert_url": "https://" + canary + ".example/x509",
                          "use_ssl": True, "insecure_ssl": True})
            svc.start()
            hdr = lambda c: {"Authorization": json.dumps(c)}  # noqa: E731
            good = every
            bad_token = dict(every, token=canary + "-revoked")
            line = rsa_line()
            answers = []
            # DigitalOcean: the account's own token, then a refused one, then API failures.
            for c in (good, bad_token):
                for method, path, body in [("GET", "/do/keys", None), ("POST", "/do/keys",
                                                                       {"name": "k", "public_key": line}),
                                           ("GET", "/do/keys/" + md5_fingerprint(line), None),
                                           ("DELETE", "/do/keys/%d" % FIRST_NEW_KEY_ID, None),
                                           ("GET", "/do/volume", None)]:
                    answers.append(svc.request(method, path, hdr(c), body))
            for path in ("/v2/account/keys", "/v2/volumes"):
                request(do_fake.port, "POST", "/_fail", body={"path": path, "status": 500})
            answers.append(svc.request("GET", "/do/keys", hdr(good)))
            answers.append(svc.request("GET", "/do/volume", hdr(good)))
            # GCE: success, a refused key, a Compute Engine failure.
            answers.append(svc.request("GET", "/gce/volume", hdr(good)))
            stranger, _ = new_service_key()
            answers.append(svc.request("GET", "/gce/volume", hdr(dict(good, private_key=stranger))))
            backend = "Internal error. Please try again."
            request(gce_fake.port, "POST", "/_fail", {"Content-Type": "application/json"},
                    {"method": "GET", "path": "/compute/v1/projects/%s-project/aggregated/disks" % canary,
                     "status": 503, "body": {"error": {"code": 503, "message": backend, "errors": [
                         {"message": backend, "domain": "global", "reason": "backendError"}]}}})
            answers.append(svc.request("GET", "/gce/volume", hdr(good)))

            statuses = [a.status for a in answers]
            self.assertEqual(statuses[:5], [200, 200, 200, 200, 200], answers[:5])
            self.assertEqual(statuses[5:], [500] * 7 + [200, 500, 500], answers[5:])
            for a in answers:
                self.assertNotIn(canary, a.text, a)
                for k, v in a.headers:
                    self.assertNotIn(canary, v, (k, a))
        finally:
            svc.stop()
            logs = svc.log() + svc.stdout() + svc.stderr()
            svc.cleanup()
            do_fake.stop()
            gce_fake.stop()
        self.assertIn("/do/keys", logs)
        self.assertIn("googleapi: Error 503", logs)
        self.assertIn("Unable to authenticate you", logs)
        for line in logs.splitlines():
            self.assertNotIn(canary, line)
            self.assertNotIn(pem.splitlines()[5], line)


if __name__ == "__main__":
    unittest.main()
