"""Compute routes answered without reaching any cloud: the "s3" machine
service, fixed listings, refused creations, the checks of AWS creation that run
before EC2 is called, body decoding, query numbers, the key and volume
factories and route precedence. Every cloud endpoint is a closed port: a route
that does reach EC2 fails with the transport's error after its retries."""
import json
import unittest

import worlds
from harness import AWS_CREDS, auth

CANARY = "CANARY-7f3a9c-secret"
AWS = dict(AWS_CREDS, access_key_secret=CANARY)
S3 = {"endpoint": "127.0.0.1:9", "access_key_id": "AKIDEXAMPLE", "access_key_secret": CANARY}
DO = {"token": CANARY}
AZ = {"application_id": "app", "client_secret": CANARY, "subscription_id": "sub", "tenant_id": "ten",
      "resource_group": "rg"}
GCE = {"private_key": CANARY}
CREDS = {"aws": AWS, "s3": S3, "do": DO, "az": AZ, "gce": GCE}
# What an EC2 call answers once its retries meet the closed endpoint.
EC2_CLOSED = "POST request failed: Couldn't connect to server"

EMPTY_GET = ('{"id":"","name":"","cloud":"","region":"","size":"","image":"","status":"","vpc_id":"",'
             '"subnet_id":"","firewalls":null,"network":{"private_ip":null,"public_ip":null}}\n')

AWS_SIZES = [
    "t3.nano", "t3.micro", "t3.small", "t3.medium", "t3.large", "t3.xlarge", "t3.2xlarge", "m5.large", "m5.xlarge",
    "m5.2xlarge", "m5.4xlarge", "m5.12xlarge", "m5.24xlarge", "m4.large", "m4.xlarge", "m4.2xlarge", "m4.4xlarge",
    "m4.10xlarge", "m4.16xlarge", "c5.large", "c5.xlarge", "c5.2xlarge", "c5.4xlarge", "c5.9xlarge", "c5.18xlarge",
    "c4.large", "c4.xlarge", "c4.2xlarge", "c4.4xlarge", "c4.8xlarge", "x1.16xlarge", "x1.32xlarge", "x1e.xlarge",
    "x1e.2xlarge", "x1e.4xlarge", "x1e.8xlarge", "x1e.16xlarge", "x1e.32xlarge", "r4.large", "r4.xlarge",
    "r4.2xlarge", "r4.4xlarge", "r4.8xlarge", "r4.16xlarge", "p3.2xlarge", "p3.8xlarge", "p3.16xlarge", "p2.xlarge",
    "p2.8xlarge", "p2.16xlarge", "g3.4xlarge", "g3.8xlarge", "g3.16xlarge", "f1.2xlarge", "f1.16xlarge",
    "h1.2xlarge", "h1.4xlarge", "h1.8xlarge", "h1.16xlarge", "i3.large", "i3.xlarge", "i3.2xlarge", "i3.4xlarge",
    "i3.8xlarge", "i3.16xlarge", "i3.metal", "d2.xlarge", "d2.2xlarge", "d2.4xlarge", "d2.8xlarge"]

# An RSA line whose blob holds only the key type, and an ed25519 line.
RSA_TYPE_ONLY = "ssh-rsa AAAAB3NzaC1yc2E= x@y"
ED25519 = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINS9OlPpX3cM3UVvGayr/RHUn+ZUkZ5eqV6is5lWUzmm e@h"


def err(text, code=500):
    return json.dumps({"error": text, "code": code}, separators=(",", ":")) + "\n"


class ComputeLocal(worlds.NoCloudWorld):
    def call(self, method, path, body=None, cloud=None):
        cloud = cloud or path.split("/")[1]
        return self.svc.request(method, path, auth(CREDS[cloud]), body)

    def assertAnswer(self, a, status, body):
        self.assertEqual((a.status, a.text), (status, body), a)
        self.assertEqual(a.header("Content-Type"), "application/json; charset=utf-8")

    def test_s3_machine_answers(self):
        cases = [
            ("GET", "/s3/vm", None, 200, "[]\n"),
            ("GET", "/s3/vm/status", None, 200, "{}\n"),
            ("GET", "/s3/vm/status?ids=a,,b", None, 200, "{}\n"),
            ("GET", "/s3/vm/i-123", None, 200, EMPTY_GET),
            ("GET", "/s3/vm/sizes", None, 200, "[]\n"),
            ("GET", "/s3/vm/sizes?type=general&mem_size_mb=10", None, 200, "[]\n"),
            ("GET", "/s3/vm/images", None, 200, "[]\n"),
            ("POST", "/s3/vm", {"names": ["a"]}, 500, err("Cloud S3 can not create VMs")),
            ("DELETE", "/s3/vm/i-123", None, 500, err("Cloud S3 can not delete VMs")),
            # A fixed word is an id for methods it does not serve.
            ("DELETE", "/s3/vm/status", None, 500, err("Cloud S3 can not delete VMs")),
        ]
        for method, path, body, status, want in cases:
            with self.subTest(method=method, path=path):
                self.assertAnswer(self.call(method, path, body), status, want)

    def test_fixed_listings(self):
        images7 = ["ubuntu16.04", "ubuntu18.04", "ubuntu20.04", "debian9", "debian10", "centos7", "centos8"]
        cases = [
            ("/aws/vm/images", images7),
            ("/gce/vm/images", images7),
            ("/az/vm/images", images7),
            ("/do/vm/images", ["ubuntu16.04", "centos7"]),
            ("/aws/vm/sizes", AWS_SIZES),
            ("/aws/vm/sizes?type=compute&mem_size_mb=8000",
             ["c5.xlarge", "c5.2xlarge", "c5.4xlarge", "c5.9xlarge", "c5.18xlarge", "c4.2xlarge", "c4.4xlarge",
              "c4.8xlarge"]),
            ("/aws/vm/sizes?type=general", AWS_SIZES[:19]),
            ("/aws/vm/sizes?mem_size_mb=999424", ["x1.16xlarge", "x1.32xlarge", "x1e.8xlarge", "x1e.16xlarge",
                                                  "x1e.32xlarge", "f1.16xlarge"]),
            ("/aws/vm/sizes?type=&mem_size_mb=", AWS_SIZES),
            ("/aws/vm/sizes?mem_size_mb=-1", AWS_SIZES),
            ("/aws/vm/sizes?type=gpu", []),
            ("/aws/vm/sizes?type=Compute&mem_size_mb=0", []),
        ]
        for path, want in cases:
            with self.subTest(path=path):
                a = self.call("GET", path)
                self.assertEqual(a.status, 200, a)
                self.assertEqual(a.json(), want)

    def test_malformed_query_numbers(self):
        for value, reason in [("abc", "invalid syntax"), ("1.5", "invalid syntax"), ("%201", "invalid syntax"),
                              ("0x10", "invalid syntax"), ("99999999999999999999", "value out of range")]:
            with self.subTest(value=value):
                shown = value.replace("%20", " ")
                want = err('parsing "%s": %s' % (shown, reason))
                self.assertAnswer(self.call("GET", "/aws/vm/sizes?mem_size_mb=" + value), 500, want)
                self.assertAnswer(self.call("GET", "/aws/vm/sizes?type=compute&mem_size_mb=" + value), 500, want)
        # The DigitalOcean key id is a decimal number, checked before any call.
        self.assertAnswer(self.call("DELETE", "/do/keys/abc"), 500, err('parsing "abc": invalid syntax'))

    def test_route_precedence(self):
        # Fixed segments win over an id on GET; the rest of the segment space is ids.
        self.assertEqual(self.call("GET", "/s3/vm/status").text, "{}\n")
        self.assertEqual(self.call("GET", "/s3/vm/statusx").text, EMPTY_GET)
        self.assertEqual(self.call("GET", "/aws/vm/images").json()[0], "ubuntu16.04")
        self.assertEqual(self.call("GET", "/aws/vm/sizes").json(), AWS_SIZES)
        # Every other AWS route reaches EC2 (closed here), through the EC2 operation of its own.
        cases = [
            ("GET", "/aws/vm/status", "DescribeInstanceStatus: " + EC2_CLOSED),
            ("GET", "/aws/vm/status?ids=i-1,i-2", "DescribeInstanceStatus: " + EC2_CLOSED),
            ("GET", "/aws/vm/i-0abc", "DescribeInstances: " + EC2_CLOSED),
            ("GET", "/aws/vm/Status", "DescribeInstances: " + EC2_CLOSED),
            ("GET", "/aws/vm/sizes2", "DescribeInstances: " + EC2_CLOSED),
            ("GET", "/aws/vm", "list AWS instances: DescribeInstances: " + EC2_CLOSED),
            ("DELETE", "/aws/vm/status", "TerminateInstances: " + EC2_CLOSED),
        ]
        for method, path, text in cases:
            with self.subTest(method=method, path=path):
                self.assertAnswer(self.call(method, path), 500, err(text))
        # Methods and paths that no route serves.
        for method, path in [("PUT", "/aws/vm"), ("POST", "/aws/vm/status"), ("GET", "/aws/vm/a/b"),
                             ("POST", "/aws/volume"), ("PUT", "/aws/keys/x")]:
            with self.subTest(method=method, path=path):
                a = self.call(method, path)
                self.assertEqual((a.status, a.text), (404, "Not Found"))

    def test_aws_creation_checks_in_order(self):
        base = {"cluster_name": "k3v", "image": "ubuntu20.04", "region": "us-east-1", "names": ["a", "b"],
                "size": "t3.small"}
        ssd = {"name": "root", "type": "ssd", "size": 10}
        key = {"name": "deploy", "public_key": RSA_TYPE_ONLY}
        cases = [
            ("custom image without os_user comes first",
             {"image": "ami-0abc", "key": {"name": "", "public_key": ""}, "volumes": [ssd, ssd]},
             "os_user is required for custom image ami-0abc"),
            ("distribution missing in the region",
             {"image": "ubuntu16.04", "region": "af-south-1", "key": key, "volumes": [ssd, ssd]},
             "af-south-1 is not found in region mappings"),
            ("distribution without a region",
             {"region": None}, " is not found in region mappings"),
            ("key request checked before the volumes",
             {"key": {"name": "", "public_key": "x"}, "volumes": [ssd, ssd]},
             "create AWS key: key name cannot be empty"),
            ("key without public key", {"key": {"name": "k"}}, "create AWS key: public_key cannot be empty"),
            ("key blob without e", {"key": key, "volumes": [ssd, ssd]},
             "create AWS key: parsing public key: Invalid length"),
            ("ed25519 key refused before any EC2 call", {"key": {"name": "k", "public_key": ED25519}},
             "create AWS key: marshaling RSA key: asn1: structure error: empty integer"),
            ("two volumes", {"volumes": [ssd, ssd]},
             "too many volumes. dravik-cloud supports only one volume per instance"),
            ("size 0", {"volumes": [dict(ssd, size=0)]}, "invalid disk size 0"),
            ("size before iops", {"volumes": [{"type": "iossd", "size": -2, "iops": 5}]}, "invalid disk size -2"),
            ("iops 99", {"volumes": [{"type": "iossd", "size": 10, "iops": 99}]}, "IOPS must be in range of 100-20000"),
            ("iops 20001", {"volumes": [{"type": "iossd", "size": 10, "iops": 20001}]},
             "IOPS must be in range of 100-20000"),
        ]
        for name, edit, text in cases:
            with self.subTest(name):
                body = dict(base, **edit)
                self.assertAnswer(self.call("POST", "/aws/vm", body), 500, err(text))
        # Requests that pass every local check go on to launch (EC2 is closed here).
        for edit in [{}, {"volumes": [{"type": "iossd", "size": 10, "iops": 100}]},
                     {"image": "debian10", "volumes": [dict(ssd, iops=99999)]},
                     {"image": "ami-0abc", "os_user": "ec2-user", "region": "nowhere"}]:
            with self.subTest(edit=edit):
                self.assertAnswer(self.call("POST", "/aws/vm", dict(base, **edit)), 500,
                                  err("run AWS instance: RunInstances: " + EC2_CLOSED))

    def test_other_creations_refused_locally(self):
        self.assertAnswer(self.call("POST", "/do/vm", {"names": ["a"], "image": "ubuntu16.04"}), 500,
                          err("cluster_name is mandatory"))
        self.assertAnswer(self.call("POST", "/s3/vm", {}), 500, err("Cloud S3 can not create VMs"))

    def test_bodies_that_do_not_decode(self):
        bad = ["", "not json", "{", "[]", "{} {}", '{"names":"x"}', '{"image":1}', '{"skip_fw":"yes"}',
               '{"key":"k"}', '{"volumes":[{"size":"10"}]}', '{"volumes":{}}']
        for cloud in ["aws", "s3", "do", "gce", "az"]:
            for body in bad:
                with self.subTest(cloud=cloud, body=body):
                    a = self.call("POST", "/%s/vm" % cloud, body)
                    self.assertEqual(a.status, 400, a)
                    rec = a.json()
                    self.assertEqual(list(rec), ["error", "code"])
                    self.assertEqual(rec["code"], 400)
        for cloud in ["aws", "s3", "az"]:
            for body in ["", "nope", '{"name":1}', '{"public_key":["a"]}', "[1]"]:
                with self.subTest(cloud=cloud, keys_body=body):
                    a = self.call("POST", "/%s/keys" % cloud, body)
                    self.assertEqual(a.status, 400, a)
                    self.assertEqual(a.json()["code"], 400)
        # Members of other names, and nulls, decode.
        self.assertAnswer(self.call("POST", "/s3/vm", '{"names":null,"other":{"a":[1]},"key":null}'), 500,
                          err("Cloud S3 can not create VMs"))
        self.assertAnswer(self.call("POST", "/az/keys", '{"name":"n","extra":true}'), 200, "null\n")

    def test_key_services(self):
        cases = [
            ("GET", "/s3/keys", None, 200, "[]\n"),
            ("GET", "/s3/keys/aa:bb", None, 200, "[]\n"),
            ("POST", "/s3/keys", {"name": "n", "public_key": "k"}, 500, err("S3 cloud can not create keys")),
            ("DELETE", "/s3/keys/1", None, 500, err("S3 cloud can not delete keys")),
            ("GET", "/az/keys/anything", None, 200, '[{"id":"asd","name":"","fingerprint":""}]\n'),
            ("GET", "/gce/keys/aa:bb:cc", None, 200, '[{"id":"asd","name":"","fingerprint":""}]\n'),
            ("GET", "/az/keys", None, 200, "null\n"),
            ("GET", "/gce/keys", None, 200, "null\n"),
            ("POST", "/az/keys", {}, 200, "null\n"),
            ("POST", "/gce/keys", {"name": "n", "public_key": "k"}, 200, "null\n"),
            ("DELETE", "/gce/keys/x", None, 200, "null\n"),
            ("DELETE", "/az/keys/x", None, 200, "null\n"),
            # Checked before EC2 or the DigitalOcean API would be reached.
            ("POST", "/aws/keys", {"name": "k", "public_key": ED25519}, 500,
             err("marshaling RSA key: asn1: structure error: empty integer")),
            ("POST", "/aws/keys", {"public_key": ED25519}, 500, err("key name cannot be empty")),
            ("POST", "/do/keys", {"name": "k", "public_key": "ssh-rsa"}, 500, err("bad key")),
            ("POST", "/do/keys", {"name": "k"}, 500, err("public_key cannot be empty")),
        ]
        for method, path, body, status, want in cases:
            with self.subTest(method=method, path=path, body=body):
                self.assertAnswer(self.call(method, path, body), status, want)

    def test_volume_factory(self):
        self.assertAnswer(self.call("GET", "/az/volume"), 500, err("unknown cloud az on creating volume instance"))
        self.assertAnswer(self.call("GET", "/s3/volume"), 500, err("generic S3 doesn't support volumes"))

    def test_unknown_cloud_is_refused_by_the_credential_check(self):
        for method, path in [("GET", "/xyz/vm"), ("POST", "/xyz/vm"), ("GET", "/xyz/keys"), ("GET", "/xyz/volume"),
                             ("GET", "/xyz/vm/sizes?mem_size_mb=abc")]:
            with self.subTest(method=method, path=path):
                a = self.svc.request(method, path, auth(AWS), "not json")
                self.assertAnswer(a, 500, err("unknown cloud xyz on credentials validation"))
        a = self.svc.request("GET", "/aws/vm/sizes")
        self.assertAnswer(a, 401, err("Authorization header is empty", 401))

    def test_failures_are_logged_without_credentials(self):
        self.call("POST", "/s3/vm", {"names": ["a"]})
        self.call("POST", "/aws/vm", {"image": "ami-1", "key": {"name": "k", "public_key": CANARY}})
        self.call("DELETE", "/do/keys/abc")
        self.call("GET", "/az/volume")
        log = self.svc.log()
        self.assertIn('[ERRO]', log)
        self.assertIn('{"error":"Cloud S3 can not create VMs","code":500}', log)
        self.assertIn('{"error":"unknown cloud az on creating volume instance","code":500}', log)
        # The canary stands in a secret of every cloud's credentials.
        self.assertNotIn(CANARY, log)


if __name__ == "__main__":
    unittest.main()
