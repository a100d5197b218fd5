"""Firewalls on gce, do and az through the built service, against the fake
Compute Engine (tests/fakes/gce.py), the fake DigitalOcean API
(tests/fakes/digitalocean.py) and the fake Azure Resource Manager
(tests/fakes/azure.py): what each operation sends, what the fake then holds,
the merge of an update checked from the fake's side, the answers byte for
byte, and the refusals made before any call."""
import base64
import json
import os
import time
import unittest
from urllib.parse import urlencode

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding

import worlds
from harness import AZ_CREDS
from harness import AZ_APP as APP, AZ_SECRET as SECRET, AZ_SUB as SUB, AZ_TENANT as TENANT
from harness import DO_TOKEN, SOURCE_DIR, fake_calls, request, service_account

RES = "https://www.googleapis.com/compute/v1/"


def dumps(obj):
    return (json.dumps(obj, separators=(",", ":")) + "\n").encode()


def error_body(text, code=500):
    return dumps({"error": text, "code": code})


def rule(type_, protocol, ranges, from_port, to_port):
    return {"type": type_, "protocol": protocol, "ip_ranges": ranges, "from_port": from_port, "to_port": to_port}


def firewall(id_, name, rules, vpc="", tags=None):
    fw = {"id": id_, "name": name, "vpc_id": vpc, "rules": rules}
    if tags:
        fw["tags"] = tags
    return fw


# --- Compute Engine ----------------------------------------------------------------

class GceFirewalls(worlds.GceWorld):
    EMAIL = "fw-test@test-project.iam.gserviceaccount.com"
    KID = "fw-kid"

    def setUp(self):
        # Each test has a project of its own, which starts with the recorded firewalls.
        self.project = self.new_project("fw-proj-")
        fake_calls(self.fake, clear=True)

    def call(self, method, path, body=None):
        creds = service_account(self.project, self.KID, self.pem, self.EMAIL, self.fake.url + "/token")
        return self.svc.request(method, path, {"Authorization": json.dumps(creds)}, body)

    def ok(self, method, path, body=None):
        a = self.call(method, path, body)
        self.assertEqual(a.status, 200, a)
        return a

    def api_calls(self):
        return [c for c in fake_calls(self.fake) if c["path"] != "/token"]

    def held(self, name=None):
        a = request(self.fake.port, "GET", "/_firewalls?project=" + self.project)
        items = json.loads(a.body)
        if name is None:
            return items
        hit = [fw for fw in items if fw["name"] == name]
        return hit[0] if hit else None

    def proj(self, path=""):
        return "/compute/v1/projects/%s%s" % (self.project, path)

    def api(self, method, path, body=None):
        """A call on the fake Compute Engine as another client of the same service account makes it."""
        b64 = lambda raw: base64.urlsafe_b64encode(raw).rstrip(b"=").decode()
        now = int(time.time())
        head = b64(json.dumps({"alg": "RS256", "typ": "JWT", "kid": self.KID}).encode())
        claims = b64(json.dumps({"iss": self.EMAIL, "aud": self.fake.url + "/token", "iat": now, "exp": now + 3600,
                                 "scope": "https://www.googleapis.com/auth/cloud-platform "
                                          "https://www.googleapis.com/auth/compute"}).encode())
        key = serialization.load_pem_private_key(self.pem.encode(), None)
        sig = b64(key.sign((head + "." + claims).encode(), padding.PKCS1v15(), hashes.SHA256()))
        form = urlencode({"grant_type": "urn:ietf:params:oauth:grant-type:jwt-bearer",
                          "assertion": head + "." + claims + "." + sig})
        t = request(self.fake.port, "POST", "/token", {"Content-Type": "application/x-www-form-urlencoded"}, form)
        headers = {"Authorization": "Bearer " + t.json()["access_token"], "Content-Type": "application/json"}
        return request(self.fake.port, method, self.proj(path), headers, body)

    def set_firewalls(self, items, page_size=None):
        body = {"project": self.project, "page_size": page_size}
        if items is not None:
            body["firewalls"] = items
        self.control("/_firewall_state", body)

    def test_create_inbound_and_outbound_list_and_delete(self):
        inbound = firewall("ignored", "fw-in", [rule("in", "tcp", ["10.0.0.0/8"], 22, 22),
                                                rule("in", "udp", ["1.2.3.4/32", "10.0.0.0/8"], 53, 60),
                                                rule("in", "icmp", ["10.0.0.0/8"], 8, 8)],
                           vpc="default", tags=["web"])
        a = self.ok("POST", "/gce/firewall", inbound)
        self.assertEqual(a.body, dumps({"firewall": dict(inbound, id="fw-in")}))
        calls = self.api_calls()
        self.assertEqual([(c["method"], c["path"]) for c in calls], [("POST", self.proj("/global/firewalls"))])
        self.assertEqual(calls[0]["body"], json.dumps({
            "name": "fw-in", "description": "generated by Quorvane",
            "network": "projects/%s/global/networks/default" % self.project, "direction": "INGRESS",
            "sourceRanges": ["10.0.0.0/8", "1.2.3.4/32", "10.0.0.0/8", "10.0.0.0/8"], "targetTags": ["web"],
            "allowed": [{"IPProtocol": "tcp", "ports": ["22"]}, {"IPProtocol": "udp", "ports": ["53-60"]},
                        {"IPProtocol": "icmp"}]}, separators=(",", ":")))

        outbound = firewall("", "fw-out", [rule("out", "tcp", ["0.0.0.0/0"], 443, 443),
                                           rule("out", "all", ["10.1.0.0/16"], 0, 0)])
        self.assertEqual(self.ok("POST", "/gce/firewall", outbound).body,
                         dumps({"firewall": dict(outbound, id="fw-out")}))
        held = self.held("fw-out")
        self.assertEqual((held["direction"], held["destinationRanges"], held["allowed"], held.get("targetTags")),
                         ("EGRESS", ["0.0.0.0/0", "10.1.0.0/16"],
                          [{"IPProtocol": "tcp", "ports": ["443"]}, {"IPProtocol": "all"}], None))

        listed = json.loads(self.ok("GET", "/gce/firewall").body)
        pooled = ["10.0.0.0/8", "1.2.3.4/32", "10.0.0.0/8", "10.0.0.0/8"]
        self.assertEqual(listed[-2:], [
            firewall("fw-in", "fw-in", [rule("in", "tcp", pooled, 22, 22), rule("in", "udp", pooled, 53, 60),
                                        rule("in", "icmp", pooled, 0, 0)], vpc="default"),
            firewall("fw-out", "fw-out", [rule("out", "tcp", ["0.0.0.0/0", "10.1.0.0/16"], 443, 443),
                                          rule("out", "all", ["0.0.0.0/0", "10.1.0.0/16"], 0, 0)], vpc="default")])
        self.assertEqual(listed[0], firewall("default-allow-internal", "default-allow-internal", [
            rule("in", p, ["10.240.0.0/16"], 0, 0) for p in ("udp", "tcp", "icmp")], vpc="default"))

        fake_calls(self.fake, clear=True)
        self.assertEqual(self.ok("DELETE", "/gce/firewall/fw-in").body, b"null\n")
        self.assertEqual([(c["method"], c["path"]) for c in self.api_calls()],
                         [("DELETE", self.proj("/global/firewalls/fw-in"))])
        self.assertIsNone(self.held("fw-in"))

    def test_list_reads_the_first_page_only(self):
        self.set_firewalls(None, page_size=2)
        listed = json.loads(self.ok("GET", "/gce/firewall").body)
        self.assertEqual([fw["name"] for fw in listed], ["default-allow-internal", "default-ssh"])
        self.assertEqual(len(self.api_calls()), 1)

    def test_delete_by_name_reaches_a_firewall_past_the_first_page(self):
        # A lookup in the first page of the listing would miss www-firewall (page 3) and answer success.
        self.set_firewalls(None, page_size=2)
        self.assertEqual(self.ok("DELETE", "/gce/firewall/www-firewall").body, b"null\n")
        self.assertIsNone(self.held("www-firewall"))
        self.assertEqual([c["method"] for c in self.api_calls()], ["DELETE"])
        # A firewall that is not there counts as deleted.
        fake_calls(self.fake, clear=True)
        self.assertEqual(self.ok("DELETE", "/gce/firewall/www-firewall").body, b"null\n")
        self.assertEqual([c["method"] for c in self.api_calls()], ["DELETE"])
        # Any other refusal is the answer.
        self.control("/_fail", {"method": "DELETE", "path": self.proj("/global/firewalls/default-ssh"),
                                      "status": 403, "body": {"error": {"code": 403, "message": "Forbidden",
                                                                        "errors": [{"message": "Forbidden",
                                                                                    "domain": "global",
                                                                                    "reason": "forbidden"}]}}})
        self.assertEqual(self.call("DELETE", "/gce/firewall/default-ssh").body,
                         error_body("googleapi: Error 403: Forbidden, forbidden"))
        self.assertIsNotNone(self.held("default-ssh"))

    def test_refusals_before_any_call(self):
        same = "all the firewall rules must have the same type (\"in\" or \"out\") for GCE"
        cases = [
            ([], "at least one firewall must be specified"),
            (None, "at least one firewall must be specified"),
            ([rule("in", "tcp", ["1.1.1.1/32"], 22, 22), rule("out", "tcp", ["1.1.1.1/32"], 22, 22)], same),
            ([rule("x", "tcp", ["1.1.1.1/32"], 22, 22)],
             "rule type \"x\" is not supported for GCE: use \"in\" or \"out\""),
            # Compute Engine gives an ingress firewall without sources the source 0.0.0.0/0.
            ([rule("in", "tcp", None, 22, 22), rule("in", "tcp", [], 80, 80)],
             "an inbound GCE firewall needs at least one source range: without one it admits every address"),
        ]
        for rules, text in cases:
            with self.subTest(text=text, rules=rules):
                fake_calls(self.fake, clear=True)
                a = self.call("POST", "/gce/firewall", firewall("", "fw-bad", rules, tags=["t"]))
                self.assertEqual(a.body, error_body(text))
                self.assertEqual(self.api_calls(), [])
        self.assertIsNone(self.held("fw-bad"))

    def test_the_fake_does_what_the_service_avoids(self):
        # An ingress firewall inserted without sources admits every address.
        a = self.api("POST", "/global/firewalls", {"name": "open", "allowed": [{"IPProtocol": "tcp", "ports": ["22"]}]})
        self.assertEqual(a.status, 200, a)
        self.assertEqual(self.held("open")["sourceRanges"], ["0.0.0.0/0"])
        # A field the resource does not have is refused.
        a = self.api("POST", "/global/firewalls", {"name": "odd", "allowed": [{"IPProtocol": "tcp"}], "rules": []})
        self.assertEqual((a.status, a.json()["error"]["errors"][0]["reason"]), (400, "invalid"))
        # The first page of a listing does not hold every firewall.
        self.set_firewalls(None, page_size=2)
        page = self.api("GET", "/global/firewalls").json()
        self.assertNotIn("www-firewall", [fw["name"] for fw in page["items"]])
        self.assertIn("nextPageToken", page)

    def test_create_joins_the_operation_errors(self):
        op = {"kind": "compute#operation", "name": "op-1", "status": "DONE", "operationType": "insert",
              "error": {"errors": [{"code": "RESOURCE_NOT_READY", "message": "not ready"},
                                   {"code": "QUOTA_EXCEEDED", "message": "Quota 'FIREWALLS' exceeded."}]}}
        self.control("/_fail", {"method": "POST", "path": self.proj("/global/firewalls"), "status": 200,
                                      "body": op})
        a = self.call("POST", "/gce/firewall", firewall("", "fw-q", [rule("in", "tcp", ["1.1.1.1/32"], 22, 22)]))
        self.assertEqual(a.body, error_body("2 errors occurred:\n\t* RESOURCE_NOT_READY: not ready\n"
                                            "\t* QUOTA_EXCEEDED: Quota 'FIREWALLS' exceeded.\n\n"))

    def test_update_widens_by_merge(self):
        base = {"kind": "compute#firewall", "name": "fw", "description": "generated by Quorvane",
                "network": RES + "projects/%s/global/networks/default" % self.project, "priority": 1000,
                "sourceTags": ["src-tag"]}
        ingress = dict(base, direction="INGRESS", sourceRanges=["10.0.0.0/8"])
        egress = dict(base, direction="EGRESS", destinationRanges=["10.0.0.0/8"])
        del egress["sourceTags"]
        tcp22_80 = [{"IPProtocol": "tcp", "ports": ["22", "80"]}]
        cases = [
            # (name, firewall held, rules sent, want: ranges key, ranges, allowed, target tags)
            ("ranges join, own name joins the targets", dict(ingress, allowed=tcp22_80, targetTags=["a", "b"]),
             [rule("in", "tcp", ["1.2.3.4/32"], 22, 22), rule("in", "tcp", ["5.6.7.8/32"], 80, 80)],
             "sourceRanges", ["10.0.0.0/8", "1.2.3.4/32", "5.6.7.8/32"], tcp22_80, ["a", "b", "fw"]),
            ("own name is not doubled", dict(ingress, allowed=tcp22_80, targetTags=["a", "fw"]),
             [rule("in", "tcp", ["1.2.3.4/32"], 22, 22)],
             "sourceRanges", ["10.0.0.0/8", "1.2.3.4/32"], tcp22_80, ["a", "fw"]),
            # No target tags means every instance of the network: adding one would narrow the firewall.
            ("every instance stays every instance", dict(ingress, allowed=[{"IPProtocol": "all"}]),
             [rule("in", "all", ["9.9.9.9/32"], 0, 0)],
             "sourceRanges", ["10.0.0.0/8", "9.9.9.9/32"], [{"IPProtocol": "all"}], None),
            ("egress widens its destinations", dict(egress, allowed=[{"IPProtocol": "tcp", "ports": ["443"]}]),
             [rule("out", "tcp", ["8.8.8.8/32"], 443, 443)],
             "destinationRanges", ["10.0.0.0/8", "8.8.8.8/32"], [{"IPProtocol": "tcp", "ports": ["443"]}], None),
        ]
        for name, held, rules, key, ranges, allowed, targets in cases:
            with self.subTest(name):
                self.set_firewalls([held])
                fake_calls(self.fake, clear=True)
                a = self.ok("PUT", "/gce/firewall/fw", firewall("", "ignored", rules))
                now = self.held("fw")
                self.assertEqual((now[key], now["allowed"], now.get("targetTags")), (ranges, allowed, targets))
                # What is not patched stays: the source tags, the priority, the network.
                self.assertEqual((now.get("sourceTags"), now["priority"], now["network"]),
                                 (held.get("sourceTags"), 1000, held["network"]))
                self.assertEqual([(c["method"], c["path"]) for c in self.api_calls()],
                                 [("GET", self.proj("/global/firewalls/fw")),
                                  ("PATCH", self.proj("/global/firewalls/fw")),
                                  ("GET", self.proj("/global/firewalls/fw"))])
                # The answer is the firewall read again: one rule per port text.
                type_ = "in" if key == "sourceRanges" else "out"
                want_rules = []
                for e in allowed:
                    for text in e.get("ports", ["0"]):
                        lo, _, hi = text.partition("-")
                        want_rules.append(rule(type_, e["IPProtocol"], ranges, int(lo), int(hi or lo)))
                self.assertEqual(a.body, dumps({"firewall": firewall("fw", "fw", want_rules, vpc="default")}))

    def test_update_refusals(self):
        self.set_firewalls([{"name": "fw", "direction": "INGRESS", "priority": 1000, "sourceRanges": ["10.0.0.0/8"],
                             "network": RES + "projects/%s/global/networks/default" % self.project,
                             "allowed": [{"IPProtocol": "tcp", "ports": ["22", "80"]}]}])
        cases = [
            ([rule("in", "tcp", ["1.1.1.1/32"], 443, 443)],
             "couldn't find a match for rule in tcp:443. Please create a new firewall", 1),
            ([rule("out", "tcp", ["1.1.1.1/32"], 22, 22)],
             "all the rules should have type \"in\" as firewall fw is ingress", 1),
            ([rule("in", "tcp", ["1.1.1.1/32"], 22, 22), rule("out", "tcp", ["1.1.1.1/32"], 22, 22)],
             "all the firewall rules must have the same type (\"in\" or \"out\") for GCE", 0),
            ([], "at least one firewall must be specified", 0),
        ]
        for rules, text, gets in cases:
            with self.subTest(text):
                fake_calls(self.fake, clear=True)
                self.assertEqual(self.call("PUT", "/gce/firewall/fw", firewall("", "fw", rules)).body,
                                 error_body(text))
                self.assertEqual([c["method"] for c in self.api_calls()], ["GET"] * gets)
        self.assertEqual(self.held("fw")["sourceRanges"], ["10.0.0.0/8"])
        a = self.call("PUT", "/gce/firewall/nope", firewall("", "", [rule("in", "tcp", ["1.1.1.1/32"], 22, 22)]))
        self.assertEqual(a.body, error_body("googleapi: Error 404: The resource 'projects/%s/global/firewalls/nope' "
                                            "was not found, notFound" % self.project))


# --- DigitalOcean ------------------------------------------------------------------

DO_FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures", "digitalocean")
with open(os.path.join(DO_FIXTURES, "firewall_openapi.json")) as f:
    DOCUMENTED_FIREWALL = json.load(f)["firewall"]


class DigitalOceanFirewalls(worlds.DigitalOceanWorld):
    def setUp(self):
        request(self.fake.port, "DELETE", "/_fail")
        self.set_firewalls([DOCUMENTED_FIREWALL])
        fake_calls(self.fake, clear=True)

    def set_firewalls(self, items):
        self.assertEqual(request(self.fake.port, "POST", "/_firewalls", body={"firewalls": items}).status, 201)

    def held(self, fid=None):
        items = json.loads(request(self.fake.port, "GET", "/_firewalls").body)
        if fid is None:
            return items
        hit = [fw for fw in items if fw["id"] == fid]
        return hit[0] if hit else None

    def call(self, method, path, body=None):
        return self.svc.request(method, path, {"Authorization": json.dumps({"token": DO_TOKEN})}, body)

    def ok(self, method, path, body=None):
        a = self.call(method, path, body)
        self.assertEqual(a.status, 200, a)
        return a

    def calls(self):
        return [(c["method"], c["path"]) for c in fake_calls(self.fake)]

    def test_create_with_rules_and_tags(self):
        sent = firewall("ignored", "web", [rule("in", "tcp", ["10.0.0.0/8"], 22, 22),
                                           rule("in", "icmp", None, 0, 0),
                                           rule("out", "udp", ["0.0.0.0/0"], 0, 0),
                                           rule("x", "tcp", ["1.1.1.1"], 1, 1)], vpc="ignored", tags=["a", "b"])
        a = self.ok("POST", "/do/firewall", sent)
        calls = fake_calls(self.fake)
        self.assertEqual(sorted((c["method"], c["path"], c["body"]) for c in calls[:2]),
                         [("POST", "/v2/tags", '{"name":"a"}'), ("POST", "/v2/tags", '{"name":"b"}')])
        self.assertEqual([(c["method"], c["path"]) for c in calls[2:]], [("POST", "/v2/firewalls")])
        self.assertEqual(json.loads(calls[2]["body"]), {
            "name": "web",
            "inbound_rules": [{"protocol": "tcp", "ports": "22",
                               "sources": {"addresses": ["10.0.0.0/8"], "tags": ["a", "b"]}},
                              {"protocol": "icmp", "sources": {"tags": ["a", "b"]}}],
            "outbound_rules": [{"protocol": "udp", "ports": "all",
                                "destinations": {"addresses": ["0.0.0.0/0"], "tags": ["a", "b"]}}],
            "droplet_ids": [], "tags": ["a", "b"]})
        fid = self.held()[-1]["id"]
        want = firewall(fid, "web", [rule("in", "tcp", ["10.0.0.0/8"], 22, 22), rule("in", "icmp", None, 0, 0),
                                     rule("out", "udp", ["0.0.0.0/0"], 0, 0)])
        self.assertEqual(a.body, dumps({"firewall": want}))

        # Without tags no tag is made.
        fake_calls(self.fake, clear=True)
        self.ok("POST", "/do/firewall", firewall("", "bare", [rule("in", "tcp", ["1.1.1.1"], 80, 80)]))
        self.assertEqual(self.calls(), [("POST", "/v2/firewalls")])

        listed = self.ok("GET", "/do/firewall")
        self.assertEqual(json.loads(listed.body)[1], want)
        self.assertEqual(fake_calls(self.fake)[-1]["query"], "per_page=1000")

        fake_calls(self.fake, clear=True)
        self.assertEqual(self.ok("DELETE", "/do/firewall/" + fid).body, b"null\n")
        self.assertEqual(self.calls(), [("DELETE", "/v2/firewalls/" + fid)])
        self.assertIsNone(self.held(fid))
        a = self.call("DELETE", "/do/firewall/" + fid)
        self.assertEqual(a.status, 500)
        self.assertTrue(json.loads(a.body)["error"].startswith("DELETE /v2/firewalls/%s: 404 (request " % fid), a)

    def test_a_refused_tag_stops_the_create(self):
        a = self.call("POST", "/do/firewall", firewall("", "web", [rule("in", "tcp", ["1.1.1.1"], 22, 22)],
                                                        tags=["bad tag"]))
        self.assertEqual(a.status, 500)
        self.assertIn("name may contain letters", json.loads(a.body)["error"])
        self.assertEqual(self.calls(), [("POST", "/v2/tags")])

    def test_update_merges_into_the_fetched_firewall(self):
        fid = "fw-1"
        lb = ["4de7ac8b-495b-4884-9a69-1050c6793cd6"]

        def held(inbound, outbound=(), tags=(), droplets=(8043964,)):
            return {"id": fid, "name": "fw", "status": "succeeded", "inbound_rules": list(inbound),
                    "outbound_rules": list(outbound), "created_at": "2017-05-23T21:24:00Z",
                    "droplet_ids": list(droplets), "tags": list(tags), "pending_changes": []}

        tcp_all = {"protocol": "tcp", "ports": "0", "sources": {"addresses": ["1.2.3.4"]}}
        icmp = {"protocol": "icmp", "sources": {"addresses": ["1.2.3.4"]}}
        tcp22 = {"protocol": "tcp", "ports": "22", "sources": {"addresses": ["1.2.3.4"]}}
        lb80 = {"protocol": "tcp", "ports": "80", "action": "allow", "sources": {"load_balancer_uids": lb}}
        cases = [
            # (name, firewall held, rules and tags sent, inbound rules, outbound rules, tags then held)
            ("all ports merge; icmp sent back without ports", held([tcp_all, icmp], tags=["a"]),
             [rule("in", "tcp", ["5.6.7.8"], 0, 0)], ["a"],
             [{"protocol": "tcp", "ports": "0", "sources": {"addresses": ["1.2.3.4", "5.6.7.8"], "tags": ["a"]}},
              icmp], [], ["a"]),
            ("another port appends a rule", held([tcp22]), [rule("in", "tcp", ["9.9.9.9"], 80, 80)], [],
             [tcp22, {"protocol": "tcp", "ports": "80", "sources": {"addresses": ["9.9.9.9"]}}], [], []),
            ("tags join the firewall's", held([tcp22], tags=["a"]), [rule("in", "tcp", ["1.2.3.4"], 22, 22)], ["c"],
             [{"protocol": "tcp", "ports": "22", "sources": {"addresses": ["1.2.3.4"], "tags": ["c"]}}], [],
             ["a", "c"]),
            # A load balancer of a rule, the droplets and the action go back as fetched.
            ("what is not modelled stays", held([lb80]), [rule("in", "tcp", ["7.7.7.7"], 80, 80),
                                                          rule("out", "udp", ["8.8.8.8"], 53, 53)], [],
             [{"protocol": "tcp", "ports": "80", "action": "allow",
               "sources": {"addresses": ["7.7.7.7"], "load_balancer_uids": lb}}],
             [{"protocol": "udp", "ports": "53", "destinations": {"addresses": ["8.8.8.8"]}}], []),
        ]
        for name, before, rules, tags, inbound, outbound, fw_tags in cases:
            with self.subTest(name):
                self.set_firewalls([before])
                fake_calls(self.fake, clear=True)
                a = self.ok("PUT", "/do/firewall/" + fid, firewall("", "ignored", rules, tags=tags))
                now = self.held(fid)
                self.assertEqual((now["inbound_rules"], now["outbound_rules"], now["tags"], now["droplet_ids"]),
                                 (inbound, outbound, fw_tags, [8043964]))
                self.assertEqual([m for m, p in self.calls() if p != "/v2/tags"], ["GET", "PUT"])
                answer = json.loads(a.body)["firewall"]
                self.assertEqual((answer["id"], answer["name"], len(answer["rules"])),
                                 (fid, "fw", len(inbound) + len(outbound)))

    def test_the_fake_resets_what_a_put_does_not_send(self):
        fid = DOCUMENTED_FIREWALL["id"]
        headers = {"Authorization": "Bearer " + DO_TOKEN, "Content-Type": "application/json"}
        a = request(self.fake.port, "PUT", "/v2/firewalls/" + fid, headers, {
            "name": "firewall", "inbound_rules": [{"protocol": "tcp", "ports": "80",
                                                   "sources": {"addresses": ["1.1.1.1"]}}]})
        self.assertEqual(a.status, 200, a)
        now = self.held(fid)
        self.assertEqual((now["droplet_ids"], now["outbound_rules"], now["inbound_rules"]),
                         ([], [], [{"protocol": "tcp", "ports": "80", "sources": {"addresses": ["1.1.1.1"]}}]))

    def test_update_of_a_missing_firewall(self):
        a = self.call("PUT", "/do/firewall/nope", firewall("", "", [rule("in", "tcp", ["1.1.1.1"], 22, 22)]))
        self.assertEqual(a.status, 500)
        self.assertTrue(json.loads(a.body)["error"].startswith("loading DO firewall: GET /v2/firewalls/nope: 404"), a)
        self.assertEqual(self.calls(), [("GET", "/v2/firewalls/nope")])


# --- Azure -----------------------------------------------------------------------------

AZ_STATE = {"tenant": TENANT, "client_id": APP, "client_secret": SECRET, "subscription": SUB,
            "resource_groups": {"REVIZOR": "eastus"}, "token_lifetime": 3599, "hold_operations": False,
            "security_groups": [], "nsg_page_size": None, "vm_page_size": None, "nsg_retry_after": 0}
RG = "/subscriptions/%s/resourceGroups/REVIZOR/providers/" % SUB
NSG = RG + "Microsoft.Network/networkSecurityGroups/"
NIC = RG + "Microsoft.Network/networkInterfaces/"


def az_rule(name, direction, priority, protocol, prefixes, access="Allow", **extra):
    inbound = direction == "Inbound"
    props = {"description": "generated by Quorvane", "protocol": protocol, "sourcePortRange": "*",
             "destinationPortRange": "*"}
    if inbound:
        props.update(sourceAddressPrefixes=prefixes, destinationAddressPrefix="*")
    else:
        props.update(sourceAddressPrefix="*", destinationAddressPrefixes=prefixes)
    props.update(access=access, priority=priority, direction=direction)
    props.update(extra)
    return {"name": name, "properties": props}


class AzureFirewalls(worlds.AzureWorld):
    def setUp(self):
        request(self.fake.port, "DELETE", "/_fail")
        self.control("/_config", AZ_STATE)
        self.machines([])
        request(self.fake.port, "DELETE", "/_calls")

    def machines(self, items):
        self.control("/_machines", {"machines": items})

    def call(self, method, path, body=None):
        return self.svc.request(method, path, {"Authorization": json.dumps(AZ_CREDS)}, body)

    def ok(self, method, path, body=None):
        a = self.call(method, path, body)
        self.assertEqual(a.status, 200, a)
        return a

    def arm_calls(self):
        return [c for c in fake_calls(self.fake) if c["path"].startswith("/subscriptions/")]

    def nsgs(self):
        return {g["name"]: g for g in json.loads(request(self.fake.port, "GET", "/_nsgs").body)}

    def nics(self):
        return {n["name"]: n for n in json.loads(request(self.fake.port, "GET", "/_nics").body)}

    def arm(self, method, path, body=None):
        """A call on the fake Resource Manager as another client of the same account makes it."""
        form = "grant_type=client_credentials&client_id=%s&client_secret=%s&resource=%s" % (
            APP, SECRET, "https%3A%2F%2Fmanagement.azure.com%2F")
        t = request(self.fake.port, "POST", "/%s/oauth2/token" % TENANT,
                    {"Content-Type": "application/x-www-form-urlencoded"}, form).json()["access_token"]
        headers = {"Authorization": "Bearer " + t, "Content-Type": "application/json"}
        return request(self.fake.port, method, path + "?api-version=2022-07-01", headers, body)

    def held_group(self, name, rules, **extra):
        group = {"name": name, "location": "eastus", "properties": {"securityRules": rules}}
        group.update(extra)
        a = self.arm("PUT", NSG + name, group)
        self.assertIn(a.status, (200, 201), a)

    def test_create_attaches_to_tagged_machines_list_and_delete(self):
        self.machines([{"name": "vm-a", "tags": {"web": "web"}, "nics": ["nic-a"]},
                       {"name": "vm-b", "tags": {"env": "web", "web": "prod"}, "nics": ["nic-b"]},
                       {"name": "vm-c", "tags": {"db": "db"}, "nics": ["nic-c1", "nic-c2"]}])
        sent = firewall("ignored", "web", [rule("in", "tcp", ["10.0.0.0/8"], 22, 22),
                                           rule("in", "udp", ["10.0.0.0/8", "1.2.3.4"], 53, 53),
                                           rule("out", "icmp", ["0.0.0.0/0"], 8, 8)],
                        vpc="net", tags=["web", "db"])
        a = self.ok("POST", "/az/firewall", sent)
        self.assertEqual(a.body, dumps({"firewall": dict(sent, id="web")}))

        calls = self.arm_calls()
        put = calls[1]
        self.assertEqual((put["method"], put["path"]), ("PUT", NSG + "web"))
        self.assertEqual(json.loads(put["body"]), {"name": "web", "location": "eastus", "properties": {
            "securityRules": [az_rule("web-fw-rule-0", "Inbound", 1000, "Tcp", ["10.0.0.0/8"]),
                              az_rule("web-fw-rule-1", "Inbound", 1001, "Udp", ["10.0.0.0/8", "1.2.3.4"]),
                              az_rule("web-fw-rule-2", "Outbound", 1000, "*", ["0.0.0.0/0"])]}})
        # The creation is awaited on its Azure-AsyncOperation monitor, then the group is read.
        self.assertIn("/operations/", calls[2]["path"])
        self.assertEqual([(c["method"], c["path"]) for c in calls[3:]],
                         [("GET", NSG + "web"), ("GET", RG + "Microsoft.Compute/virtualMachines"),
                          ("GET", NIC + "nic-a"), ("PUT", NIC + "nic-a"),
                          ("GET", NIC + "nic-c1"), ("PUT", NIC + "nic-c1"),
                          ("GET", NIC + "nic-c2"), ("PUT", NIC + "nic-c2")])
        nics = self.nics()
        for name, attached in (("nic-a", True), ("nic-b", False), ("nic-c1", True), ("nic-c2", True)):
            want = {"id": NSG + "web"} if attached else None
            self.assertEqual(nics[name]["properties"].get("networkSecurityGroup"), want, name)
            # The interface went back whole: its IP configuration is still there.
            self.assertEqual(nics[name]["properties"]["ipConfigurations"][0]["name"], "myip1")

        listed = json.loads(self.ok("GET", "/az/firewall").body)
        self.assertEqual(listed, [firewall("web", "web", [
            rule("in", "Tcp", ["10.0.0.0/8"], -1, -1), rule("in", "Udp", ["10.0.0.0/8", "1.2.3.4"], -1, -1),
            rule("out", "*", ["0.0.0.0/0"], -1, -1)])])

        request(self.fake.port, "DELETE", "/_calls")
        self.assertEqual(self.ok("DELETE", "/az/firewall/web").body, b"null\n")
        self.assertEqual([(c["method"], c["path"]) for c in self.arm_calls()], [("DELETE", NSG + "web")])
        self.assertNotIn("web", self.nsgs())

    def test_the_fake_refuses_what_the_service_avoids(self):
        # Two rules of one direction at one priority, as every rule at 1000 would be.
        a = self.arm("PUT", NSG + "same", {"name": "same", "location": "eastus", "properties": {"securityRules": [
            az_rule("same-fw-rule-0", "Inbound", 1000, "Tcp", ["1.1.1.1"]),
            az_rule("same-fw-rule-1", "Inbound", 1000, "Udp", ["1.1.1.1"])]}})
        self.assertEqual((a.status, a.json()["error"]["code"]), (400, "SecurityRuleConflict"))
        # An interface sent back with only its security group loses its IP configurations.
        self.machines([{"name": "vm-a", "tags": {"web": "web"}, "nics": ["nic-a"]}])
        self.held_group("g", [])
        a = self.arm("PUT", NIC + "nic-a", {"properties": {"networkSecurityGroup": {"id": NSG + "g"}}})
        self.assertEqual((a.status, a.json()["error"]["code"]), (400, "NetworkInterfaceMustHaveAtLeastOneIpConfiguration"))

    def test_a_failed_attachment_deletes_the_new_group(self):
        self.machines([{"name": "vm-a", "tags": {"web": "web"}, "nics": ["nic-a"]}])
        # The interface cannot be read: the attachment fails.
        self.control("/_fail", {"target": "arm", "path": "networkInterfaces/nic-a", "status": 409,
                                      "code": "AnotherOperationInProgress", "message": "Busy."})
        a = self.call("POST", "/az/firewall", firewall("", "web", [rule("in", "tcp", ["1.1.1.1"], 22, 22)],
                                                        tags=["web"]))
        text = json.loads(a.body)["error"]
        self.assertEqual(a.status, 500)
        self.assertTrue(text.startswith("updating network interface with security group: "), text)
        self.assertIn("AnotherOperationInProgress", text)
        self.assertIn(("DELETE", NSG + "web"), [(c["method"], c["path"]) for c in self.arm_calls()])
        self.assertNotIn("web", self.nsgs())

    def test_create_needs_a_tag(self):
        for tags in (None, []):
            a = self.call("POST", "/az/firewall", firewall("", "web", [rule("in", "tcp", ["1.1.1.1"], 22, 22)],
                                                            tags=tags))
            self.assertEqual(a.body, error_body("at least one tag must be specified"))
        self.assertEqual(fake_calls(self.fake), [])

    def test_update_merges_into_the_fetched_group(self):
        asg = [{"id": RG + "Microsoft.Network/applicationSecurityGroups/app"}]
        A, B, C, D = "1.1.1.1/32", "2.2.2.2/32", "3.3.3.3/32", "4.4.4.4"
        cases = [
            # (name, rules held, rules sent, rules then held as (name, direction, priority, protocol, access, prefixes))
            ("sources join a matching rule",
             [az_rule("web-fw-rule-0", "Inbound", 1000, "Tcp", [B, C])],
             [rule("in", "tcp", [A, B], 22, 22)],
             [("web-fw-rule-0", "Inbound", 1000, "Tcp", "Allow", [B, C, A])]),
            ("a second inbound rule takes the next priority",
             [az_rule("web-fw-rule-0", "Inbound", 1000, "Tcp", [B])],
             [rule("in", "udp", [A], 53, 53), rule("out", "tcp", [D], 443, 443)],
             [("web-fw-rule-0", "Inbound", 1000, "Tcp", "Allow", [B]),
              ("web-fw-rule-1", "Inbound", 1001, "Udp", "Allow", [A]),
              ("web-fw-rule-2", "Outbound", 1000, "Tcp", "Allow", [D])]),
            ("a deny rule is never widened",
             [az_rule("block", "Inbound", 1000, "Tcp", [B], access="Deny", sourceApplicationSecurityGroups=asg)],
             [rule("in", "tcp", [A], 22, 22)],
             [("block", "Inbound", 1000, "Tcp", "Deny", [B]),
              ("web-fw-rule-1", "Inbound", 1001, "Tcp", "Allow", [A])]),
            ("a rule below 1000 is not the service's",
             [az_rule("ssh", "Inbound", 300, "Tcp", [B])],
             [rule("in", "tcp", [A], 22, 22)],
             [("ssh", "Inbound", 300, "Tcp", "Allow", [B]),
              ("web-fw-rule-1", "Inbound", 1000, "Tcp", "Allow", [A])]),
        ]
        for name, held, sent, want in cases:
            with self.subTest(name):
                self.control("/_config", {"security_groups": []})
                self.held_group("web", held, tags={"owner": "ops"})
                request(self.fake.port, "DELETE", "/_calls")
                a = self.ok("PUT", "/az/firewall/web", firewall("", "ignored", sent))
                group = self.nsgs()["web"]
                got = []
                for r in group["properties"]["securityRules"]:
                    p = r["properties"]
                    side = "sourceAddressPrefixes" if p["direction"] == "Inbound" else "destinationAddressPrefixes"
                    got.append((r["name"], p["direction"], p["priority"], p["protocol"], p["access"], p[side]))
                self.assertEqual(got, want)
                # What the service does not model went back as fetched.
                self.assertEqual(group.get("tags"), {"owner": "ops"})
                if held[0]["properties"].get("sourceApplicationSecurityGroups"):
                    self.assertEqual(group["properties"]["securityRules"][0]["properties"]
                                     ["sourceApplicationSecurityGroups"], asg)
                self.assertEqual([(c["method"], c["path"]) for c in self.arm_calls()][:2],
                                 [("GET", NSG + "web"), ("PUT", NSG + "web")])
                answer = json.loads(a.body)["firewall"]
                # The group as sent, read back: its allow rules (the default ones name no address).
                self.assertEqual(answer["rules"], [rule("in" if d == "Inbound" else "out", proto, prefixes, -1, -1)
                                                   for _, d, _, proto, access, prefixes in want if access == "Allow"])

    def test_update_of_a_missing_group(self):
        a = self.call("PUT", "/az/firewall/nope", firewall("", "", [rule("in", "tcp", ["1.1.1.1"], 22, 22)]))
        self.assertEqual(a.status, 500)
        self.assertTrue(json.loads(a.body)["error"].startswith(
            "loading azure security group: network.SecurityGroupsClient#Get: Failure responding to request: "
            "StatusCode=404"), a)

    def test_list_reads_every_page(self):
        for n in ("g1", "g2", "g3"):
            self.held_group(n, [az_rule(n + "-fw-rule-0", "Inbound", 1000, "Tcp", ["10.0.0.1"])])
        self.control("/_config", {"nsg_page_size": 2})
        request(self.fake.port, "DELETE", "/_calls")
        listed = json.loads(self.ok("GET", "/az/firewall").body)
        self.assertEqual([fw["name"] for fw in listed], ["g1", "g2", "g3"])
        self.assertEqual(len(self.arm_calls()), 2)


if __name__ == "__main__":
    unittest.main()
