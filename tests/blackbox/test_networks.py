"""Subnets and VPCs on gce and az through the built service, against the fake
Compute Engine (tests/fakes/gce.py) and the fake Azure AD and Resource Manager
(tests/fakes/azure.py): the calls each operation makes and their bodies, the
pages read, creations and deletions that answer before the cloud has finished
them, error texts, and no credential in any log line."""
import json
import os
import re
import time
import unittest

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

import worlds
from harness import AZ_CREDS
from harness import AZ_APP as APP, AZ_SECRET as SECRET, AZ_SUB as SUB, AZ_TENANT as TENANT
from harness import FAKES_DIR, SOURCE_DIR, Service, closed_port, fake_calls, request, service_account, start_fake
from harness import new_service_key as new_key

RES = "https://www.googleapis.com/compute/v1/"
NAME_REGEX = "(?:[a-z](?:[-a-z0-9]{0,61}[a-z0-9])?)"

AZ_DEFAULTS = {"tenant": TENANT, "client_id": APP, "client_secret": SECRET, "subscription": SUB,
               "resource_groups": {"REVIZOR": "eastus", "other-rg": "westeurope"},
               "locations": ["East US", "West Europe", "West US 2"], "token_lifetime": 3599,
               "vnet_page_size": None, "vnet_page_loop": False, "hold_operations": False}

with open(os.path.join(SOURCE_DIR, "tests", "fixtures", "azure_arm", "virtualnetworks.json")) as f:
    RECORDED_VNET = json.load(f)["value"][0]  # test_network in REVIZOR, westus2


def control(fake, path, body, status=204):
    a = request(fake.port, "POST", path, {"Content-Type": "application/json"}, body)
    assert a.status == status, a
    return a


def error_body(text, code=500):
    return (json.dumps({"error": text, "code": code}, separators=(",", ":")) + "\n").encode()


def query_of(call):
    return dict(p.split("=", 1) for p in call["query"].split("&") if p)


def subnet(name, network, cidr, region, status="", auto=None, id=None):
    return {"id": id or name, "name": name, "az": region, "vpc_id": network, "status": status, "cidr": cidr,
            "auto_assign_public_ip": auto}


def vpc(name, cidr="", default=False, ipv6=None, tenancy=None, id=None):
    return {"id": id or name, "name": name, "default": default, "cidr": cidr, "ipv6": ipv6, "tenancy": tenancy}


# The recorded subnetworks (tests/fakes/data/gce/aggregated_subnetworks.json), listed by region key.
RECORDED_SUBNETS = [subnet("cf-4c2da366a0381eb9", "cf", "10.140.0.0/20", "asia-east1"),
                    subnet("cf-df1837b06a6f927b", "cf", "10.132.0.0/20", "europe-west1"),
                    subnet("cf-972cf02e6ad49112", "cf", "10.128.0.0/20", "us-central1"),
                    subnet("cf-daf1e2124a902a47", "cf", "10.142.0.0/20", "us-east1")]
# The recorded networks (tests/fakes/data/gce/networks.json).
RECORDED_VPCS = [vpc("cf"), vpc("custom"), vpc("default", "10.240.0.0/16")]


class GceNetwork(worlds.GceWorld):
    EMAIL = "net-test@test-project.iam.gserviceaccount.com"
    KID = "net-kid"

    def setUp(self):
        # Each test has a project of its own, which starts with the recorded networks.
        self.project = self.new_project("proj-")
        control(self.fake, "/_hold", {"hold": False})
        fake_calls(self.fake, clear=True)

    def creds(self, **over):
        c = service_account(self.project, self.KID, self.pem, self.EMAIL, self.fake.url + "/token")
        c.update(over)
        return c

    def call(self, method, path, body=None, creds=None):
        headers = {"Authorization": json.dumps(creds or self.creds())}
        return self.svc.request(method, path, headers, body)

    def ok(self, method, path, body=None):
        a = self.call(method, path, body)
        self.assertEqual(a.status, 200, a)
        return a.json()

    def api_calls(self):
        return [c for c in fake_calls(self.fake) if c["path"] != "/token"]

    def assertError(self, answer, text):
        self.assertEqual((answer.status, answer.body), (500, error_body(text)))

    def proj(self, path=""):
        return "/compute/v1/projects/%s%s" % (self.project, path)

    # --- subnets --------------------------------------------------------------

    def test_subnet_list_reads_the_first_page_and_filters_by_region(self):
        cases = [
            ("", RECORDED_SUBNETS),
            ("?region=europe-west1-b", [RECORDED_SUBNETS[1]]),  # a zone selects its region
            ("?region=europe-west1", [RECORDED_SUBNETS[1]]),
            ("?region=us-central1&show_private_subnets=true", [RECORDED_SUBNETS[2]]),
            ("?region=mars-north9", []),
            ("?region=", RECORDED_SUBNETS),
        ]
        for query, want in cases:
            with self.subTest(query=query):
                fake_calls(self.fake, clear=True)
                self.assertEqual(self.ok("GET", "/gce/subnet" + query), want)
                calls = self.api_calls()
                self.assertEqual([(c["method"], c["path"]) for c in calls],
                                 [("GET", self.proj("/aggregated/subnetworks"))])
                self.assertEqual(query_of(calls[0]), {"alt": "json", "prettyPrint": "false"})
        # Two to a page: the second page is never asked for.
        control(self.fake, "/_network_state", {"project": self.project, "page_size": 2})
        fake_calls(self.fake, clear=True)
        self.assertEqual(self.ok("GET", "/gce/subnet"), [RECORDED_SUBNETS[1], RECORDED_SUBNETS[2]])
        self.assertEqual(len(self.api_calls()), 1)

    def test_subnet_create_list_delete(self):
        created = self.ok("POST", "/gce/subnet", {"id": "ignored", "name": "sub-a", "vpc_id": "custom",
                                                  "cidr": "10.9.0.0/24", "az": "us-central1",
                                                  "auto_assign_public_ip": True})
        self.assertEqual(created, subnet("sub-a", "custom", "10.9.0.0/24", "us-central1", auto=True))
        calls = self.api_calls()
        self.assertEqual([(c["method"], c["path"]) for c in calls],
                         [("POST", self.proj("/regions/us-central1/subnetworks"))])
        self.assertEqual(json.loads(calls[0]["body"]), {
            "name": "sub-a", "ipCidrRange": "10.9.0.0/24",
            "network": RES + "projects/%s/global/networks/custom" % self.project,
            "region": RES + "projects/%s/regions/us-central1" % self.project})
        self.assertEqual(calls[0]["headers"]["Content-Type"], "application/json")
        self.assertIn(subnet("sub-a", "custom", "10.9.0.0/24", "us-central1"), self.ok("GET", "/gce/subnet"))

        fake_calls(self.fake, clear=True)
        self.assertEqual(self.ok("DELETE", "/gce/subnet/sub-a"), {})
        self.assertEqual([(c["method"], c["path"]) for c in self.api_calls()],
                         [("GET", self.proj("/aggregated/subnetworks")),
                          ("DELETE", self.proj("/regions/us-central1/subnetworks/sub-a"))])
        self.assertEqual(self.ok("GET", "/gce/subnet"), RECORDED_SUBNETS)

        fake_calls(self.fake, clear=True)
        self.assertError(self.call("DELETE", "/gce/subnet/sub-a"), "subnet sub-a not found")
        self.assertEqual([c["method"] for c in self.api_calls()], ["GET"])

    def test_subnet_delete_takes_the_region_of_the_first_listed_match(self):
        state = {"project": self.project, "subnetworks": [
            {"name": "twin", "network": RES + "projects/p/global/networks/cf", "ipCidrRange": "10.1.0.0/24",
             "region": RES + "projects/p/regions/us-east1", "selfLink": RES + "projects/p/regions/us-east1/subnetworks/twin"},
            {"name": "twin", "network": RES + "projects/p/global/networks/cf", "ipCidrRange": "10.2.0.0/24",
             "region": RES + "projects/p/regions/asia-east1",
             "selfLink": RES + "projects/p/regions/asia-east1/subnetworks/twin"}]}
        control(self.fake, "/_network_state", state)
        self.assertEqual(self.ok("DELETE", "/gce/subnet/twin"), {})
        self.assertEqual([c["path"] for c in self.api_calls()][-1], self.proj("/regions/asia-east1/subnetworks/twin"))

    # --- VPCs -----------------------------------------------------------------

    def test_vpc_list_reads_the_first_page_and_filters_by_subnet_region(self):
        cases = [
            ("", RECORDED_VPCS),
            # custom's only subnetwork lies in us-central1; default has none and is listed everywhere.
            ("?region=europe-west1-b", [RECORDED_VPCS[0], RECORDED_VPCS[2]]),
            ("?region=us-central1", RECORDED_VPCS),
            ("?region=mars-north9", [RECORDED_VPCS[2]]),
        ]
        for query, want in cases:
            with self.subTest(query=query):
                fake_calls(self.fake, clear=True)
                self.assertEqual(self.ok("GET", "/gce/vpc" + query), want)
                calls = self.api_calls()
                self.assertEqual([(c["method"], c["path"]) for c in calls], [("GET", self.proj("/global/networks"))])
                self.assertEqual(query_of(calls[0]), {"alt": "json", "prettyPrint": "false"})
        control(self.fake, "/_network_state", {"project": self.project, "page_size": 2})
        fake_calls(self.fake, clear=True)
        self.assertEqual(self.ok("GET", "/gce/vpc"), RECORDED_VPCS[:2])
        self.assertEqual(len(self.api_calls()), 1)

    def test_vpc_create_list_delete(self):
        sent = {"id": "ignored", "name": "net-a", "default": True, "cidr": "10.1.0.0/16", "ipv6": False,
                "tenancy": "dedicated"}
        self.assertEqual(self.ok("POST", "/gce/vpc", sent), dict(sent, id="net-a"))
        calls = self.api_calls()
        self.assertEqual([(c["method"], c["path"]) for c in calls], [("POST", self.proj("/global/networks"))])
        self.assertEqual(json.loads(calls[0]["body"]), {"name": "net-a", "IPv4Range": "10.1.0.0/16"})
        self.assertEqual(self.ok("GET", "/gce/vpc"), RECORDED_VPCS + [vpc("net-a", "10.1.0.0/16")])

        fake_calls(self.fake, clear=True)
        self.assertEqual(self.ok("DELETE", "/gce/vpc/net-a"), {})
        self.assertEqual([(c["method"], c["path"]) for c in self.api_calls()],
                         [("DELETE", self.proj("/global/networks/net-a"))])
        self.assertEqual(self.ok("GET", "/gce/vpc"), RECORDED_VPCS)

    # --- answers before the operation ends -----------------------------------

    def test_creations_and_deletions_answer_before_their_operations_end(self):
        control(self.fake, "/_hold", {"hold": True})
        steps = [
            ("POST", "/gce/vpc", {"name": "held-net", "cidr": "10.3.0.0/16"}),
            ("POST", "/gce/subnet", {"name": "held-sub", "vpc_id": "cf", "cidr": "10.4.0.0/24", "az": "us-east1"}),
            ("DELETE", "/gce/vpc/default", None),
            ("DELETE", "/gce/subnet/cf-972cf02e6ad49112", None),
        ]
        for method, path, body in steps:
            with self.subTest(path=path):
                fake_calls(self.fake, clear=True)
                started = time.monotonic()
                self.ok(method, path, body)
                self.assertLess(time.monotonic() - started, 10)
                # No operation is polled: the answer came with the first call's answer.
                self.assertFalse([c for c in self.api_calls() if "/operations/" in c["path"]])
        # The fake holds the operations: nothing has changed yet.
        self.assertEqual(self.ok("GET", "/gce/vpc"), RECORDED_VPCS)
        self.assertEqual(self.ok("GET", "/gce/subnet"), RECORDED_SUBNETS)
        control(self.fake, "/_release", {})
        self.assertEqual(self.ok("GET", "/gce/vpc"), RECORDED_VPCS[:2] + [vpc("held-net", "10.3.0.0/16")])
        self.assertEqual(self.ok("GET", "/gce/subnet"),
                         [RECORDED_SUBNETS[0], RECORDED_SUBNETS[1], RECORDED_SUBNETS[3],
                          subnet("held-sub", "cf", "10.4.0.0/24", "us-east1")])

    # --- errors and identifiers ----------------------------------------------

    def test_cloud_errors_are_answered_500_with_googles_text(self):
        p = self.project
        cases = [
            ("POST", "/gce/subnet", {"name": "s1", "vpc_id": "nope", "cidr": "10.0.0.0/24", "az": "us-east1"},
             "googleapi: Error 404: The resource 'projects/%s/global/networks/nope' was not found, notFound" % p),
            ("POST", "/gce/subnet", {"name": "s1", "vpc_id": "cf", "cidr": "10.0.0.0/24", "az": "mars-north9"},
             "googleapi: Error 404: The resource 'projects/%s/regions/mars-north9' was not found, notFound" % p),
            ("POST", "/gce/subnet", {"name": "Bad_Name", "vpc_id": "cf", "cidr": "10.0.0.0/24", "az": "us-east1"},
             "googleapi: Error 400: Invalid value for field 'resource.name': 'Bad_Name'. Must be a match of regex "
             "'%s', invalid" % NAME_REGEX),
            ("POST", "/gce/vpc", {"name": "cf", "cidr": "10.0.0.0/16"},
             "googleapi: Error 409: The resource 'projects/%s/global/networks/cf' already exists, alreadyExists" % p),
            ("DELETE", "/gce/vpc/cf", None,
             "googleapi: Error 400: The network resource 'projects/%s/global/networks/cf' is already being used by "
             "'projects/%s/regions/us-central1/subnetworks/cf-972cf02e6ad49112', resourceInUseByAnotherResource"
             % (p, p)),
            ("DELETE", "/gce/vpc/nope", None,
             "googleapi: Error 404: The resource 'projects/%s/global/networks/nope' was not found, notFound" % p),
        ]
        for method, path, body, text in cases:
            with self.subTest(path=path, body=body):
                self.assertError(self.call(method, path, body), text)
        backend = "Internal error. Please try again."
        envelope = {"error": {"code": 503, "message": backend,
                              "errors": [{"message": backend, "domain": "global", "reason": "backendError"}]}}
        for path, api in [("/gce/subnet", "/aggregated/subnetworks"), ("/gce/vpc", "/global/networks")]:
            with self.subTest(path=path):
                control(self.fake, "/_fail", {"method": "GET", "path": self.proj(api), "status": 503, "body": envelope})
                self.assertError(self.call("GET", path), "googleapi: Error 503: %s, backendError" % backend)
        # A delete whose listing fails reports the listing's error and deletes nothing.
        control(self.fake, "/_fail", {"method": "GET", "path": self.proj("/aggregated/subnetworks"), "status": 503,
                                      "body": envelope})
        fake_calls(self.fake, clear=True)
        self.assertError(self.call("DELETE", "/gce/subnet/cf-972cf02e6ad49112"),
                         "googleapi: Error 503: %s, backendError" % backend)
        self.assertEqual([c["method"] for c in self.api_calls()], ["GET"])

    def test_path_identifiers_reach_the_cloud_as_one_encoded_segment(self):
        cases = [
            ("/gce/vpc/net%20x", self.proj("/global/networks/net%20x")),
            ("/gce/vpc/a%2Fb", self.proj("/global/networks/a%2Fb")),
            ("/gce/vpc/%2e%2e%2Fx", self.proj("/global/networks/..%2Fx")),
            ("/gce/vpc/50%25", self.proj("/global/networks/50%25")),
        ]
        for path, raw in cases:
            with self.subTest(path=path):
                fake_calls(self.fake, clear=True)
                self.assertEqual(self.call("DELETE", path).status, 500)
                self.assertEqual([c["raw_path"] for c in self.api_calls()], [raw])
        for path in ("/gce/vpc/..", "/gce/vpc/%2E", "/gce/subnet/%2e%2e"):
            with self.subTest(path=path):
                fake_calls(self.fake, clear=True)
                a = self.call("DELETE", path)
                self.assertEqual(a.status, 500)
                self.assertIn("not usable as a resource name", a.json()["error"])
                self.assertEqual(fake_calls(self.fake), [])
        # The region of a creation and the network name in its body are names, not paths.
        for body, text in [({"name": "s", "vpc_id": "cf", "cidr": "10.0.0.0/24", "az": "us/../x"},
                            "invalid region \"us/../x\": '/' is not allowed in a resource name"),
                           ({"name": "s", "vpc_id": "..", "cidr": "10.0.0.0/24", "az": "us-east1"},
                            "invalid network name \"..\": not usable as a resource name")]:
            with self.subTest(body=body):
                self.assertError(self.call("POST", "/gce/subnet", body), text)
        self.assertEqual(fake_calls(self.fake), [])

    def test_a_project_cannot_climb_out_of_its_path_level(self):
        for project in ("..", "."):
            with self.subTest(project=project):
                fake_calls(self.fake, clear=True)
                a = self.call("GET", "/gce/vpc", creds=self.creds(project_id=project))
                self.assertError(a, 'GET request failed: the path holds a "." or ".." segment')
                self.assertEqual(self.api_calls(), [])


def az_configure(fake, **state):
    request(fake.port, "DELETE", "/_fail")
    request(fake.port, "DELETE", "/_calls")
    control(fake, "/_config", dict(AZ_DEFAULTS, **state))


def az_vnet(name, group, location, prefixes, subnets=()):
    vid = "/subscriptions/%s/resourceGroups/%s/providers/Microsoft.Network/virtualNetworks/%s" % (SUB, group, name)
    return {"name": name, "id": vid, "type": "Microsoft.Network/virtualNetworks", "location": location,
            "properties": {"provisioningState": "Succeeded", "addressSpace": {"addressPrefixes": list(prefixes)},
                           "subnets": [{"name": s, "id": "%s/subnets/%s" % (vid, s),
                                        "properties": {"provisioningState": state, "addressPrefix": cidr}}
                                       for s, cidr, state in subnets]}}


# Four networks: the recorded one (westus2), two at the group's location
# (eastus), one there without an address space.
AZ_VNETS = [RECORDED_VNET,
            az_vnet("net-a", "REVIZOR", "eastus", ["10.1.0.0/16", "10.2.0.0/16"],
                    [("front", "10.1.1.0/24", "Succeeded"), ("back", "10.1.2.0/24", "Updating")]),
            az_vnet("net-b", "other-rg", "eastus", ["10.5.0.0/16"]),
            {"name": "bare", "id": "/subscriptions/%s/resourceGroups/REVIZOR/providers/Microsoft.Network/"
                                   "virtualNetworks/bare" % SUB, "location": "eastus"}]
AZ_SUBNETS = [subnet("Azure_VPC_Subnet", "test_network", "10.17.26.0/19", "", "Succeeded",
                     id="test_network - Azure_VPC_Subnet"),
              subnet("front", "net-a", "10.1.1.0/24", "", "Succeeded", id="net-a - front"),
              subnet("back", "net-a", "10.1.2.0/24", "", "Updating", id="net-a - back")]
AZ_VPCS = [vpc("net-a", "10.1.0.0/16"), vpc("net-b", "10.5.0.0/16"), vpc("bare")]


class AzureNetwork(worlds.AzureWorld):
    def setUp(self):
        az_configure(self.fake, virtual_networks=AZ_VNETS)

    def call(self, method, path, body=None, creds=None):
        return self.svc.request(method, path, {"Authorization": json.dumps(creds or AZ_CREDS)}, body)

    def ok(self, method, path, body=None):
        a = self.call(method, path, body)
        self.assertEqual(a.status, 200, a)
        return a.json()

    def arm_calls(self):
        return [c for c in fake_calls(self.fake) if c["path"].startswith("/subscriptions/")]

    def assertError(self, answer, text):
        self.assertEqual((answer.status, answer.body), (500, error_body(text)))

    def group(self, path):
        return "/subscriptions/%s/resourceGroups/REVIZOR/providers/Microsoft.Network%s" % (SUB, path)

    LIST_ALL = "/subscriptions/%s/providers/Microsoft.Network/virtualNetworks" % SUB

    # --- listings -------------------------------------------------------------

    def test_subnets_of_every_network_and_page(self):
        for size in (None, 1, 3):
            with self.subTest(page_size=size):
                az_configure(self.fake, virtual_networks=AZ_VNETS, vnet_page_size=size)
                self.assertEqual(self.ok("GET", "/az/subnet?region=westeurope&show_private_subnets=false"),
                                 AZ_SUBNETS)
                calls = self.arm_calls()
                pages = -(-len(AZ_VNETS) // (size or len(AZ_VNETS)))
                self.assertEqual([(c["method"], c["path"]) for c in calls], [("GET", self.LIST_ALL)] * pages)
                self.assertEqual(calls[0]["query"], "api-version=2022-07-01")
        az_configure(self.fake, virtual_networks=[])
        self.assertEqual(self.ok("GET", "/az/subnet"), [])

    def test_vpcs_at_the_resource_groups_location_of_every_page(self):
        for size in (None, 1):
            with self.subTest(page_size=size):
                az_configure(self.fake, virtual_networks=AZ_VNETS, vnet_page_size=size)
                # The region filter is not used: the group's location (eastus) decides.
                self.assertEqual(self.ok("GET", "/az/vpc?region=westus2"), AZ_VPCS)
                paths = [c["path"] for c in self.arm_calls()]
                self.assertEqual(paths[0], "/subscriptions/%s/resourcegroups/REVIZOR" % SUB)
                self.assertEqual(paths[1:], [self.LIST_ALL] * (len(AZ_VNETS) if size else 1))
        az_configure(self.fake, virtual_networks=AZ_VNETS, resource_groups={"REVIZOR": "westus2"})
        self.assertEqual(self.ok("GET", "/az/vpc"), [vpc("test_network", "10.39.0.0/16")])

    def test_a_looping_or_failed_page_ends_the_listing_with_a_warning(self):
        cases = [
            ("loop", {"vnet_page_size": 1, "vnet_page_loop": True}, None,
             "the next link repeats a page already read"),
            ("failed page", {"vnet_page_size": 2}, {"target": "arm", "query": "skiptoken=1", "status": 403,
                                                    "code": "AuthorizationFailed", "message": "no read", "times": 2},
             'Code="AuthorizationFailed" Message="no read"'),
        ]
        for name, state, failure, cause in cases:
            with self.subTest(name):
                az_configure(self.fake, virtual_networks=AZ_VNETS, **state)
                if failure:
                    control(self.fake, "/_fail", failure)
                before = len(self.svc.log())
                subnets = self.ok("GET", "/az/subnet")
                vpcs = self.ok("GET", "/az/vpc")
                # The first two networks: the loop repeats the second page; the failed page is the second one.
                self.assertEqual(subnets, AZ_SUBNETS)
                self.assertEqual(vpcs, AZ_VPCS[:1])
                lines = self.svc.log()[before:].splitlines()
                for context in ("Listing Azure subnets: ", "Reading Azure VPC list: "):
                    warned = [l for l in lines if "[WARN]" in l and context + "network.VirtualNetworksClient#ListAll"
                              in l]
                    self.assertEqual(len(warned), 1, lines)
                    self.assertIn(cause, warned[0])
                # Each page is asked for once.
                queries = [c["query"] for c in self.arm_calls() if c["path"] == self.LIST_ALL]
                self.assertEqual(len(queries), 2 * len(set(queries)), queries)

    # --- creation and deletion ------------------------------------------------

    def test_vpc_and_subnet_create_and_delete_send_exactly_the_parts_bodies(self):
        sent = {"id": "x", "name": "net1", "default": True, "cidr": "10.7.0.0/16", "ipv6": True, "tenancy": "host"}
        self.assertEqual(self.ok("POST", "/az/vpc", sent), dict(sent, id="net1"))
        calls = self.arm_calls()
        self.assertEqual([(c["method"], c["path"]) for c in calls],
                         [("GET", "/subscriptions/%s/resourcegroups/REVIZOR" % SUB),
                          ("PUT", self.group("/virtualNetworks/net1"))])
        self.assertEqual(calls[1]["query"], "api-version=2022-07-01")
        self.assertEqual(json.loads(calls[1]["body"]),
                         {"location": "eastus", "properties": {"addressSpace": {"addressPrefixes": ["10.7.0.0/16"]}}})

        request(self.fake.port, "DELETE", "/_calls")
        made = self.ok("POST", "/az/subnet", {"name": "sub1", "vpc_id": "net1", "cidr": "10.7.1.0/24",
                                              "auto_assign_public_ip": False})
        self.assertEqual(made, subnet("sub1", "net1", "10.7.1.0/24", "", auto=False, id="net1 - sub1"))
        calls = self.arm_calls()
        self.assertEqual([(c["method"], c["path"]) for c in calls], [("PUT", self.group("/virtualNetworks/net1/subnets/sub1"))])
        self.assertEqual(json.loads(calls[0]["body"]), {"properties": {"addressPrefix": "10.7.1.0/24"}})
        self.assertIn(subnet("sub1", "net1", "10.7.1.0/24", "", "Succeeded", id="net1 - sub1"),
                      self.ok("GET", "/az/subnet"))
        self.assertIn(vpc("net1", "10.7.0.0/16"), self.ok("GET", "/az/vpc"))

        request(self.fake.port, "DELETE", "/_calls")
        self.assertEqual(self.ok("DELETE", "/az/subnet/net1%20-%20sub1"), {})
        self.assertEqual(self.ok("DELETE", "/az/vpc/net1"), {})
        self.assertEqual([(c["method"], c["path"]) for c in self.arm_calls()],
                         [("DELETE", self.group("/virtualNetworks/net1/subnets/sub1")),
                          ("DELETE", self.group("/virtualNetworks/net1"))])
        self.assertEqual(self.ok("GET", "/az/subnet"), AZ_SUBNETS)
        self.assertEqual(self.ok("GET", "/az/vpc"), AZ_VPCS)

    def test_creations_and_deletions_answer_before_their_operations_end(self):
        az_configure(self.fake, virtual_networks=AZ_VNETS, hold_operations=True)
        steps = [
            ("POST", "/az/vpc", {"name": "held", "cidr": "10.9.0.0/16"}),
            ("POST", "/az/subnet", {"name": "mid", "vpc_id": "net-a", "cidr": "10.2.3.0/24"}),
            ("DELETE", "/az/subnet/net-a%20-%20front", None),
            ("DELETE", "/az/vpc/bare", None),
        ]
        for method, path, body in steps:
            with self.subTest(path=path):
                request(self.fake.port, "DELETE", "/_calls")
                started = time.monotonic()
                self.ok(method, path, body)
                self.assertLess(time.monotonic() - started, 10)
                # The Azure-AsyncOperation monitor the answer named was never asked.
                self.assertFalse([c for c in self.arm_calls() if "/operations" in c["path"].lower()])
        self.assertEqual(self.ok("GET", "/az/subnet"), AZ_SUBNETS)
        self.assertEqual(self.ok("GET", "/az/vpc"), AZ_VPCS)
        control(self.fake, "/_release", {})
        self.assertEqual(self.ok("GET", "/az/subnet"),
                         [AZ_SUBNETS[0], AZ_SUBNETS[2], subnet("mid", "net-a", "10.2.3.0/24", "", "Succeeded",
                                                               id="net-a - mid")])
        self.assertEqual(self.ok("GET", "/az/vpc"), [vpc("net-a", "10.1.0.0/16"), vpc("net-b", "10.5.0.0/16"),
                                                     vpc("held", "10.9.0.0/16")])

    # --- errors and identifiers ----------------------------------------------

    def test_cloud_errors_are_answered_500_with_azures_text(self):
        def arm(op, status, code, message):
            return ("%s: Failure responding to request: StatusCode=%d -- Original Error: autorest/azure: Service "
                    'returned an error. Status=%d Code="%s" Message="%s"' % (op, status, status, code, message))
        missing = ("The Resource 'Microsoft.Network/virtualNetworks/nope' under resource group '***' was not found. "
                   "For more details please go to https://aka.ms/ARMResourceNotFoundFix")
        cases = [
            ("POST", "/az/subnet", {"name": "s", "vpc_id": "nope", "cidr": "10.0.0.0/24"}, AZ_CREDS,
             arm("network.SubnetsClient#CreateOrUpdate", 404, "ResourceNotFound", missing)),
            ("POST", "/az/subnet", {"name": "s", "vpc_id": "net-a", "cidr": "192.168.0.0/24"}, AZ_CREDS,
             arm("network.SubnetsClient#CreateOrUpdate", 400, "NetcfgSubnetRangeOutsideVnet",
                 "Subnet 's' is not valid because its IP address range is outside the IP address range of virtual "
                 "network 'net-a'.")),
            ("DELETE", "/az/subnet/nope%20-%20s", None, AZ_CREDS,
             arm("network.SubnetsClient#Delete", 404, "ResourceNotFound", missing)),
            ("POST", "/az/vpc", {"name": "n", "cidr": "10.0.0.0/16"}, dict(AZ_CREDS, resource_group="gone"),
             arm("network.VirtualNetworksClient#CreateOrUpdate", 404, "ResourceGroupNotFound",
                 "Resource group '***' could not be found.")),
            ("DELETE", "/az/vpc/n", None, dict(AZ_CREDS, resource_group="gone"),
             arm("network.VirtualNetworksClient#Delete", 404, "ResourceGroupNotFound",
                 "Resource group '***' could not be found.")),
            ("GET", "/az/vpc", None, dict(AZ_CREDS, client_secret="wrong"),
             "network.VirtualNetworksClient#ListAll: Failure preparing request: StatusCode=401 -- Original Error: "
             "azure.BearerAuthorizer#WithAuthorization: Failed to refresh the Token: StatusCode=401 -- Original "
             "Error: adal: Refresh request failed. Status Code = '401'. invalid_client: AADSTS7000215: Invalid client "
             "secret provided. Ensure the secret being sent in the request is the client secret value, not the "
             "client secret ID, for a secret added to app '***'."),
        ]
        for method, path, body, creds, text in cases:
            with self.subTest(path=path, body=body):
                self.assertError(self.call(method, path, body, creds), text)
        # A group whose location reads empty: the creation sends an empty location, and Azure refuses it.
        az_configure(self.fake, virtual_networks=AZ_VNETS, resource_groups={"REVIZOR": ""})
        self.assertError(self.call("POST", "/az/vpc", {"name": "n", "cidr": "10.0.0.0/16"}),
                         arm("network.VirtualNetworksClient#CreateOrUpdate", 400, "LocationRequired",
                             "The location property is required for this definition."))
        self.assertEqual(json.loads(self.arm_calls()[-1]["body"])["location"], "")
        control(self.fake, "/_fail", {"target": "arm", "path": "/virtualNetworks", "status": 403,
                                      "code": "AuthorizationFailed", "message": "no list"})
        self.assertError(self.call("GET", "/az/subnet"),
                         arm("network.VirtualNetworksClient#ListAll", 403, "AuthorizationFailed", "no list"))

    def test_path_identifiers_reach_the_cloud_as_one_encoded_segment(self):
        cases = [
            ("/az/vpc/net%20x", self.group("/virtualNetworks/net%20x")),
            ("/az/vpc/a%2Fb", self.group("/virtualNetworks/a%2Fb")),
            ("/az/vpc/%2e%2e%2Fx", self.group("/virtualNetworks/..%2Fx")),
            ("/az/subnet/net-a%20-%20a%2Fb%3Fc", self.group("/virtualNetworks/net-a/subnets/a%2Fb%3Fc")),
        ]
        for path, raw in cases:
            with self.subTest(path=path):
                request(self.fake.port, "DELETE", "/_calls")
                self.assertEqual(self.ok("DELETE", path), {})  # nothing of that name: 204
                self.assertEqual([c["raw_path"] for c in self.arm_calls()], [raw])
        request(self.fake.port, "DELETE", "/_calls")
        for path in ("/az/vpc/..", "/az/vpc/%2E", "/az/subnet/net-a%20-%20..", "/az/subnet/.%20-%20s"):
            with self.subTest(path=path):
                a = self.call("DELETE", path)
                self.assertEqual(a.status, 500)
                self.assertIn("not usable as a resource name", a.json()["error"])
        self.assertError(self.call("DELETE", "/az/subnet/net-a-front"), "can't parse subnet ID: net-a-front")
        self.assertEqual(fake_calls(self.fake), [])

    def test_credential_fields_cannot_climb_out_of_their_path_level(self):
        # ".../resourceGroups/../providers/..." would name the whole subscription.
        for field, value in [("resource_group", ".."), ("resource_group", "."), ("subscription_id", "..")]:
            with self.subTest(field=field, value=value):
                request(self.fake.port, "DELETE", "/_calls")
                a = self.call("DELETE", "/az/vpc/net-a", creds=dict(AZ_CREDS, **{field: value}))
                self.assertEqual(a.status, 500)
                self.assertIn("request failed: the path holds a", a.json()["error"])
                self.assertEqual(self.arm_calls(), [])
        # The group's location is not read from the subscription in its place:
        # the read is refused, the location stays unknown and nothing matches.
        request(self.fake.port, "DELETE", "/_calls")
        a = self.call("GET", "/az/vpc", creds=dict(AZ_CREDS, resource_group=".."))
        self.assertEqual((a.status, a.json()), (200, []))
        self.assertEqual([c["path"] for c in self.arm_calls()], [self.LIST_ALL])

class NoCredentialInLogs(unittest.TestCase):
    """Every credential field holds a canary; each operation's error paths run; no log line holds one."""

    FIELDS = ["access_token", "access_key_id", "access_key_secret", "access_key_region", "type", "project_id",
              "private_key_id", "private_key", "client_email", "client_id", "auth_uri", "token_uri",
              "auth_provider_x_509_cert_url", "client_x_509_cert_url", "token", "application_id", "client_secret",
              "subscription_id", "tenant_id", "resource_group", "storage_account", "endpoint"]
    CANARY = re.compile(r"canary\d\dzz")

    def canaries(self):
        return {f: "canary%02dzz" % i for i, f in enumerate(self.FIELDS)}

    def check(self, svc, answers):
        for a in answers:
            self.assertIsNone(self.CANARY.search(a.text), a.text)
        text = svc.log() + svc.stdout() + svc.stderr()
        self.assertIn("[ERRO]", text)
        self.assertIsNone(self.CANARY.search(text), self.CANARY.search(text) and
                          text[max(0, self.CANARY.search(text).start() - 300):self.CANARY.search(text).end() + 50])

    def test_azure(self):
        creds = self.canaries()
        known = {"tenant": creds["tenant_id"], "client_id": creds["application_id"],
                 "client_secret": creds["client_secret"], "subscription": creds["subscription_id"],
                 "resource_groups": {creds["resource_group"]: "eastus"}, "virtual_networks": AZ_VNETS}
        ops = [("GET", "/az/subnet", None), ("GET", "/az/vpc", None),
               ("POST", "/az/vpc", {"name": "n", "cidr": "10.0.0.0/16"}),
               ("POST", "/az/subnet", {"name": "s", "vpc_id": "nope", "cidr": "10.0.0.0/24"}),
               ("DELETE", "/az/subnet/nope%20-%20s", None), ("DELETE", "/az/vpc/n", None)]
        fake = start_fake("azure")
        try:
            with Service(env={"AZURE_AUTHORITY_HOST": fake.url + "/", "AZURE_RESOURCE_MANAGER_ENDPOINT": fake.url}) as svc:
                answers = []
                for state in (dict(known, tenant="other"),                        # AD quotes the tenant
                              dict(known, client_secret="other"),                 # AD quotes the application
                              dict(known, subscription="other"),                  # ARM quotes the subscription
                              dict(known, resource_groups={"other": "eastus"}),   # ARM quotes the group
                              known):                                             # ARM quotes group and names
                    az_configure(fake, **state)
                    answers += [svc.request(m, p, {"Authorization": json.dumps(creds)}, b) for m, p, b in ops]
                svc.stop()
                # Every operation fails in the first three states; in the last, the subnet creation and
                # deletion in a missing network fail.
                self.assertEqual([a.status for a in answers[-6:]], [200, 200, 200, 500, 500, 200])
                self.assertEqual(sum(a.status == 500 for a in answers[:18]), 18)
                self.assertEqual([a.status for a in answers[18:24]], [200, 200, 500, 500, 500, 500])
                self.check(svc, answers)
        finally:
            fake.stop()

    def test_gce(self):
        creds = self.canaries()
        pem, pub = new_key()
        fake = start_fake("gce")
        try:
            creds.update({"type": "service_account", "private_key": pem, "token_uri": fake.url + "/token",
                          "client_email": creds["client_email"] + "@test-project.iam.gserviceaccount.com"})
            control(fake, "/_accounts", {"client_email": creds["client_email"], "private_key_id": creds["private_key_id"],
                                         "public_key": pub})
            backend = {"error": {"code": 503, "message": "Internal error.", "errors": [
                {"message": "Internal error.", "domain": "global", "reason": "backendError"}]}}
            base = "/compute/v1/projects/" + creds["project_id"]
            for method, path in [("GET", "/aggregated/subnetworks"), ("GET", "/global/networks"),
                                 ("POST", "/global/networks"), ("POST", "/regions/us-east1/subnetworks"),
                                 ("DELETE", "/global/networks/n")]:
                control(fake, "/_fail", {"method": method, "path": base + path, "status": 503, "body": backend})
            stranger, _ = new_key()
            closed = "http://127.0.0.1:%d/%s" % (closed_port(), creds["token_uri"].rsplit("/", 1)[-1])
            ops = [("GET", "/gce/subnet", None), ("GET", "/gce/vpc", None),
                   ("POST", "/gce/vpc", {"name": "n", "cidr": "10.0.0.0/16"}),
                   ("POST", "/gce/subnet", {"name": "s", "vpc_id": "cf", "cidr": "10.0.0.0/24", "az": "us-east1"}),
                   ("DELETE", "/gce/vpc/n", None), ("DELETE", "/gce/subnet/nope", None)]
            with Service(env={"CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE": fake.url + "/compute/v1/"}) as svc:
                answers = []
                for variant in (creds,                                      # Compute Engine 503s
                                dict(creds, private_key=stranger),          # token refused
                                dict(creds, token_uri=closed)):             # token endpoint unreachable
                    answers += [svc.request(m, p, {"Authorization": json.dumps(variant)}, b) for m, p, b in ops]
                svc.stop()
                self.assertEqual({a.status for a in answers}, {500})
                self.check(svc, answers)
        finally:
            fake.stop()


if __name__ == "__main__":
    unittest.main()
