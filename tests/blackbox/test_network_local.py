"""Networking routes that answer without reaching a cloud: firewall, subnet and
VPC factories, body and query checks, the checks of creation requests that
come before any cloud call, and the s3 answers."""
import json
import unittest

import worlds
from harness import AWS_CREDS

AZ_CREDS = {"application_id": "app", "client_secret": "secret", "subscription_id": "sub", "tenant_id": "tenant",
            "resource_group": "rg1"}
CREDS = {
    "aws": AWS_CREDS,
    "az": AZ_CREDS,
    "gce": {"project_id": "proj"},
    "do": {"token": "do-token"},
    "s3": {"endpoint": "127.0.0.1:1", "access_key_id": "k", "access_key_secret": "s"},
}
JSON_TYPE = "application/json; charset=utf-8"


def error_body(text, code):
    return (json.dumps({"error": text, "code": code}, separators=(",", ":")) + "\n").encode()


class NetworkLocal(worlds.NoCloudWorld):
    def call(self, method, path, cloud=None, body=None, creds=None):
        cloud = cloud or path.split("/")[1]
        headers = {"Authorization": json.dumps(creds if creds is not None else CREDS.get(cloud, {}))}
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
        return self.svc.request(method, path, headers, body)

    def assertAnswer(self, answer, status, body):
        self.assertEqual((answer.status, answer.body), (status, body))
        self.assertEqual(answer.header("Content-Type"), JSON_TYPE)

    def assertError(self, answer, status, text):
        self.assertAnswer(answer, status, error_body(text, status))

    # --- factories ------------------------------------------------------------

    def test_factory_refusals_on_every_route_of_the_group(self):
        cases = [
            ("GET", "/do/subnet", None, "digitalocean does not support subnets"),
            ("POST", "/do/subnet", {"name": "x"}, "digitalocean does not support subnets"),
            ("DELETE", "/do/subnet/abc", None, "digitalocean does not support subnets"),
            ("GET", "/do/vpc", None, "digitalocean does not support vpc"),
            ("POST", "/do/vpc", {}, "digitalocean does not support vpc"),
            ("DELETE", "/do/vpc/abc", None, "digitalocean does not support vpc"),
            ("GET", "/s3/vpc", None, "generic S3 doesnt support vpc"),
            ("POST", "/s3/vpc", {"name": "n", "cidr": "10.0.0.0/16"}, "generic S3 doesnt support vpc"),
            ("DELETE", "/s3/vpc/abc", None, "generic S3 doesnt support vpc"),
            # The factory is asked before the body or the query is read.
            ("POST", "/do/subnet", "not json", "digitalocean does not support subnets"),
            ("GET", "/do/subnet?show_private_subnets=yes", None, "digitalocean does not support subnets"),
            ("POST", "/s3/vpc", "{", "generic S3 doesnt support vpc"),
        ]
        for method, path, body, text in cases:
            with self.subTest(method=method, path=path):
                self.assertError(self.call(method, path, body=body), 500, text)

    def test_unknown_cloud_is_refused_by_the_credential_check(self):
        for path in ("/xyz/firewall", "/xyz/subnet", "/xyz/vpc"):
            with self.subTest(path=path):
                self.assertError(self.call("GET", path, creds={}), 500, "unknown cloud xyz on credentials validation")
        self.assertError(self.svc.request("GET", "/aws/firewall"), 401, "Authorization header is empty")

    # --- s3 answers -----------------------------------------------------------

    def test_s3_firewall_answers_empty_records(self):
        empty_fw = b'{"firewall":{"id":"","name":"","vpc_id":"","rules":null}}\n'
        rules = {"name": "fw", "rules": [{"type": "in", "protocol": "tcp", "ip_ranges": ["10.0.0.1"],
                                          "from_port": 22, "to_port": 22}], "tags": ["t"]}
        self.assertAnswer(self.call("GET", "/s3/firewall"), 200, b"[]\n")
        self.assertAnswer(self.call("POST", "/s3/firewall", body=rules), 200, empty_fw)
        self.assertAnswer(self.call("POST", "/s3/firewall", body={"rules": None}), 200, empty_fw)
        self.assertAnswer(self.call("POST", "/s3/firewall", body="null"), 200, empty_fw)
        self.assertAnswer(self.call("PUT", "/s3/firewall/sg-1", body=rules), 200, empty_fw)
        self.assertAnswer(self.call("DELETE", "/s3/firewall/sg-1"), 200, b"{}\n")

    def test_s3_subnet_lists_nothing_and_refuses_changes(self):
        self.assertAnswer(self.call("GET", "/s3/subnet"), 200, b"[]\n")
        self.assertAnswer(self.call("GET", "/s3/subnet?region=eu-west-1&show_private_subnets=true"), 200, b"[]\n")
        self.assertError(self.call("POST", "/s3/subnet", body={"name": "a"}), 500, "Cloud S3 can not create subnets")
        self.assertError(self.call("DELETE", "/s3/subnet/a"), 500, "Cloud S3 can not remove subnets")

    # --- bodies and queries ---------------------------------------------------

    def test_body_that_does_not_decode_is_400_before_the_operation(self):
        cases = [
            ("POST", "/s3/firewall", "not json"),
            ("POST", "/s3/firewall", ""),
            ("POST", "/s3/firewall", '{"rules":[{"from_port":"22"}]}'),
            ("POST", "/s3/firewall", '{"rules":[{"to_port":1.5}]}'),
            ("POST", "/s3/firewall", '{"tags":"a"}'),
            ("POST", "/s3/firewall", "[]"),
            ("PUT", "/s3/firewall/sg-1", '{"name":1}'),
            ("POST", "/s3/subnet", '{"auto_assign_public_ip":"yes"}'),
            ("POST", "/s3/subnet", '{"cidr":10}'),
            ("POST", "/aws/subnet", '{"name":"a"} x'),
            ("POST", "/aws/vpc", '{"ipv6":"true"}'),
            ("POST", "/aws/vpc", '{"default":1}'),
            ("POST", "/gce/vpc", '{"tenancy":false}'),
            # would fail its own checks: the decode error comes first
            ("POST", "/aws/firewall", '{"rules":"none"}'),
            ("POST", "/az/subnet", '{"name":[]}'),
        ]
        for method, path, body in cases:
            with self.subTest(path=path, body=body):
                a = self.call(method, path, body=body)
                self.assertEqual(a.status, 400, a)
                record = a.json()
                self.assertEqual(record["code"], 400)
                self.assertTrue(record["error"])
                self.assertEqual(list(record), ["error", "code"])

    def test_keys_in_another_letter_case_are_skipped(self):
        # "Name" is not "name": the request reaches the check without a name.
        self.assertError(self.call("POST", "/aws/vpc", body={"Name": "n", "cidr": "10.0.0.0/16"}), 500,
                         "VPC name cannot be empty")

    def test_show_private_subnets_values(self):
        for word in ("1", "t", "T", "TRUE", "true", "True", "0", "f", "F", "FALSE", "false", "False"):
            with self.subTest(word=word):
                self.assertAnswer(self.call("GET", "/s3/subnet?show_private_subnets=" + word), 200, b"[]\n")
        for query in ("show_private_subnets=", "show_private_subnets", "show_private_subnets=yes",
                      "show_private_subnets=tRUE", "show_private_subnets=2", "show_private_subnets=%20true",
                      "show_private_subnets=no&show_private_subnets=true"):
            with self.subTest(query=query):
                a = self.call("GET", "/s3/subnet?" + query)
                self.assertEqual(a.status, 400, a)
                self.assertEqual(a.json()["code"], 400)
                self.assertIn("show_private_subnets", a.json()["error"])
        # the first value decides
        self.assertAnswer(self.call("GET", "/s3/subnet?show_private_subnets=true&show_private_subnets=yes"), 200,
                          b"[]\n")
        self.assertAnswer(self.call("GET", "/s3/subnet?show_private_subnet=yes"), 200, b"[]\n")

    # --- checks of creation requests, in their order --------------------------

    def test_creation_checks_in_order(self):
        cases = [
            ("/aws/firewall", {}, "at least one firewall rule is required"),
            ("/aws/firewall", {"name": "fw", "rules": None}, "at least one firewall rule is required"),
            ("/aws/firewall", {"name": "fw", "rules": []}, "at least one firewall rule is required"),
            ("/gce/subnet", {}, "name is required"),
            ("/gce/subnet", {"vpc_id": "v", "cidr": "10.0.0.0/24", "az": "us-east1"}, "name is required"),
            ("/gce/subnet", {"name": "n"}, "vpc_id is required"),
            ("/gce/subnet", {"name": "n", "vpc_id": "v"}, "cidr is required"),
            ("/gce/subnet", {"name": "n", "vpc_id": "v", "cidr": "10.0.0.0/24"}, "az is required"),
            ("/gce/subnet", {"name": "n", "vpc_id": "v", "cidr": "10.0.0.0/24", "az": ""}, "az is required"),
            ("/az/subnet", {}, "name is required to create a subnet"),
            ("/az/subnet", {"name": "n"}, "vpc_id is required to create a subnet"),
            ("/az/subnet", {"name": "n", "vpc_id": "v"}, "cidr is required to create a subnet"),
            ("/aws/vpc", {}, "VPC name cannot be empty"),
            ("/aws/vpc", {"cidr": "10.0.0.0/16"}, "VPC name cannot be empty"),
            ("/aws/vpc", {"name": "n"}, "cidr cannot be empty"),
            ("/az/vpc", {"cidr": "10.0.0.0/16"}, "VPC name cannot be empty"),
            ("/az/vpc", {"name": "n"}, "CIDR cannot be empty"),
            ("/gce/vpc", {"cidr": "10.0.0.0/16"}, "name is required"),
            ("/gce/vpc", {"name": "n", "cidr": ""}, "cidr is required"),
        ]
        for path, body, text in cases:
            with self.subTest(path=path, body=body):
                self.assertError(self.call("POST", path, body=body), 500, text)
        self.assertError(self.call("PUT", "/aws/firewall/sg-1", body={"rules": []}), 500,
                         "at least one firewall rule is required")

    def test_azure_subnet_identifier_is_checked_before_any_cloud_call(self):
        self.assertError(self.call("DELETE", "/az/subnet/net-default"), 500, "can't parse subnet ID: net-default")
        self.assertError(self.call("DELETE", "/az/subnet/net%20-default"), 500, "can't parse subnet ID: net -default")

    def test_dot_segments_are_refused_as_resource_names(self):
        cases = [
            ("DELETE", "/az/subnet/net%20-%20..", None, 'invalid subnet name "..": not usable as a resource name'),
            ("DELETE", "/az/subnet/..%20-%20default", None,
             'invalid virtual network name "..": not usable as a resource name'),
            ("DELETE", "/az/vpc/%2E%2E", None, 'invalid virtual network name "..": not usable as a resource name'),
            ("DELETE", "/gce/vpc/.", None, 'invalid network name ".": not usable as a resource name'),
            ("DELETE", "/gce/subnet/..", None, 'invalid subnet name "..": not usable as a resource name'),
            ("DELETE", "/az/firewall/%2e%2e", None, 'invalid security group name "..": not usable as a resource name'),
            ("PUT", "/gce/firewall/..", {"rules": []}, 'invalid firewall name "..": not usable as a resource name'),
            ("DELETE", "/do/firewall/.", None, 'invalid firewall id ".": not usable as a resource name'),
            ("POST", "/az/subnet", {"name": "..", "vpc_id": "net", "cidr": "10.0.0.0/24"},
             'invalid subnet name "..": not usable as a resource name'),
            ("POST", "/gce/subnet", {"name": "n", "vpc_id": "v", "cidr": "10.0.0.0/24", "az": ".."},
             'invalid region "..": not usable as a resource name'),
            ("POST", "/gce/subnet", {"name": "n", "vpc_id": "a/b", "cidr": "10.0.0.0/24", "az": "us-east1"},
             "invalid network name \"a/b\": '/' is not allowed in a resource name"),
            ("POST", "/az/vpc", {"name": ".", "cidr": "10.0.0.0/16"},
             'invalid virtual network name ".": not usable as a resource name'),
        ]
        for method, path, body, text in cases:
            with self.subTest(method=method, path=path):
                self.assertError(self.call(method, path, body=body), 500, text)

    def test_no_credential_reaches_an_answer_or_the_log(self):
        canary = "CANARY-7f3a9"
        planted = {k: canary for k in ("access_token", "access_key_id", "access_key_secret", "access_key_region",
                                        "type", "project_id", "private_key_id", "private_key", "client_email",
                                        "client_id", "auth_uri", "token_uri", "auth_provider_x_509_cert_url",
                                        "client_x_509_cert_url", "token", "application_id", "client_secret",
                                        "subscription_id", "tenant_id", "resource_group", "storage_account",
                                        "endpoint")}
        calls = [("GET", "/do/subnet", None), ("GET", "/s3/vpc", None), ("POST", "/aws/firewall", {}),
                 ("POST", "/az/subnet", {"name": "n"}), ("DELETE", "/az/subnet/x", None),
                 ("POST", "/gce/vpc", "bad"), ("GET", "/s3/subnet?show_private_subnets=x", None),
                 ("DELETE", "/az/vpc/..", None), ("GET", "/aws/firewall", None), ("GET", "/az/subnet", None)]
        for method, path, body in calls:
            a = self.call(method, path, body=body, creds=planted)
            self.assertNotEqual(a.status, 200, (path, a))
            self.assertNotIn(canary.encode(), a.body, path)
        self.assertNotIn(canary, self.svc.log())


if __name__ == "__main__":
    unittest.main()
