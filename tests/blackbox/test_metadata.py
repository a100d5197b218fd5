"""GET /metadata: host discovery without credentials, against the fake
metadata and echo services (tests/fakes/metadata.py) on loopback, and once
with the real default endpoints inside a network namespace that has only
loopback, where every one of them fails at once."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

import harness
import worlds
from harness import Service

AWS = (b'{"is_cloud":true,"cloud":"aws","vm_id":"i-1234567890abcdef0","image_id":"ami-0abcdef1234567890",'
       b'"network":{"private_ip":["172.31.16.25"],"public_ip":["203.0.113.25"]},'
       b'"cidrs":["172.31.0.0/16","10.10.0.0/16"],"vpc_id":"vpc-d295a6a7","subnet_id":"subnet-be9b61d7"}\n')
GCE = (b'{"is_cloud":true,"cloud":"gce","vm_id":"4520031799277581759","image_id":"debian-10-buster-v20200910",'
       b'"network":{"private_ip":["10.128.0.5"],"public_ip":["203.0.113.30"]},"cidrs":["10.128.0.0/20"],'
       b'"vpc_id":"default"}\n')
DO = (b'{"is_cloud":true,"cloud":"do","vm_id":"2756294","network":{"private_ip":["10.132.255.113"],'
      b'"public_ip":["203.0.113.40","198.51.100.47"]},"cidrs":["10.132.0.0/16"]}\n')
AZ = (b'{"is_cloud":true,"cloud":"az","vm_id":"examplevmname","image_id":"UbuntuServer18.04-LTS",'
      b'"network":{"private_ip":["10.144.133.132"],"public_ip":["203.0.113.50"]},"cidrs":["10.144.133.128/26"]}\n')
EXTERNAL = (b'{"is_cloud":false,"cloud":"","vm_id":"","network":{"private_ip":null,"public_ip":["203.0.113.7"]},'
            b'"cidrs":["203.0.113.7/32"]}\n')
UNDETECTED = b'{"error":"couldn\'t detect the cloud","code":500}\n'


class MetadataRoute(worlds.CloudWorld):
    FAKE = "metadata"

    @classmethod
    def service_env(cls):
        base = cls.fake.url
        cls.echo_ok = [base + "/echo/html", base + "/echo/ipv6", base + "/echo/slow", base + "/echo/text"]
        return harness.metadata_env(base, cls.echo_ok)

    def configure(self, **clouds):
        harness.request(self.fake.port, "POST", "/_reset")
        if clouds:
            a = harness.request(self.fake.port, "POST", "/_config", {"Content-Type": "application/json"},
                                json.dumps(clouds))
            self.assertEqual(a.status, 204)
        harness.fake_calls(self.fake, clear=True)

    def get(self):
        start = time.monotonic()
        a = self.svc.request("GET", "/metadata")
        return a, time.monotonic() - start

    def test_each_cloud_byte_for_byte_and_in_order(self):
        cases = [
            # Even when the echo services answer, a cloud's record wins.
            ({"aws": {"mode": "v2"}, "gce": {"mode": "ok"}}, AWS),
            ({"aws": {"mode": "v1"}}, AWS),
            # One AWS key missing fails the AWS provider as a whole: no partial record.
            ({"aws": {"mode": "v2", "missing": ["public-ipv4"]}, "gce": {"mode": "ok"}, "do": {"mode": "ok"}}, GCE),
            ({"gce": {"mode": "status", "status": 503}, "do": {"mode": "ok"}, "az": {"mode": "ok"}}, DO),
            ({"do": {"mode": "garbage"}, "az": {"mode": "ok"}}, AZ),
            ({}, EXTERNAL),
        ]
        for clouds, want in cases:
            with self.subTest(clouds=clouds):
                self.configure(**clouds)
                a, _ = self.get()
                self.assertEqual(a.status, 200, a.text)
                self.assertEqual(a.header("Content-Type"), "application/json; charset=utf-8")
                self.assertEqual(a.body, want)

    def test_probe_order_and_headers(self):
        self.configure()
        a, _ = self.get()
        self.assertEqual(a.body, EXTERNAL)
        calls = [(c["method"], c["path"]) for c in harness.fake_calls(self.fake)]
        # No AWS service here (404 to the token request, as to any path): the
        # tokenless form is tried and fails on its first key.
        self.assertEqual(calls[:5], [("PUT", "/latest/api/token"), ("GET", "/latest/meta-data/ami-id"),
                                     ("GET", "/computeMetadata/v1/instance/"),
                                     ("GET", "/metadata/v1.json"), ("GET", "/metadata/instance")])
        echo_paths = {("GET", u.split(str(self.fake.port), 1)[1]) for u in self.echo_ok}
        self.assertIn(("GET", "/echo/text"), calls[5:])
        self.assertTrue(set(calls[5:]) <= echo_paths, calls)

    def test_slow_provider_is_passed_over_after_its_bound(self):
        self.configure(gce={"mode": "slow", "delay": 4}, do={"mode": "ok"})
        a, took = self.get()
        self.assertEqual(a.body, DO)
        self.assertGreaterEqual(took, 0.9)
        self.assertLess(took, 3.0)

    def test_nothing_detected(self):
        base = self.fake.url
        unusable = [base + "/echo/html", base + "/echo/ipv6", base + "/echo/empty", base + "/echo/nothing-here"]
        with Service(env=harness.metadata_env(base, unusable)) as svc:
            self.configure(aws={"mode": "status", "status": 500})
            start = time.monotonic()
            a = svc.request("GET", "/metadata")
            took = time.monotonic() - start
            self.assertEqual(a.status, 500)
            self.assertEqual(a.body, UNDETECTED)
            # The external lookup waits out its 5 seconds.
            self.assertGreaterEqual(took, 4.9)
            self.assertLess(took, 8.0)
            svc.stop()
            self.assertIn("[ERRO]", svc.log())

    def test_mapped_ipv6_echo_gives_ipv4(self):
        base = self.fake.url
        with Service(env=harness.metadata_env(base, [base + "/echo/mapped"])) as svc:
            self.configure()
            a = svc.request("GET", "/metadata")
            self.assertEqual(a.status, 200, a.text)
            self.assertEqual(a.json()["network"]["public_ip"], ["203.0.113.9"])
            self.assertEqual(a.json()["cidrs"], ["203.0.113.9/32"])


INNER = r"""
import json, os, sys, time
sys.path.insert(0, {dir!r})
import harness
env = dict(os.environ)
for k in harness.METADATA_VARS:
    env.pop(k, None)
svc = harness.Service()
svc.env = env
for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    svc.env.pop(k, None)
svc.env.setdefault("DRAVIK_SECRETS_DIR", os.path.join(svc.dir, "secrets"))
svc.start()
try:
    start = time.monotonic()
    a = svc.request("GET", "/metadata", timeout=60)
    took = time.monotonic() - start
finally:
    svc.cleanup()
print(json.dumps({{"status": a.status, "body": a.text, "took": took}}))
"""


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare") and shutil.which("ip"),
                     "needs root, unshare and ip for a network namespace")
class RealDefaultsOutsideEveryCloud(unittest.TestCase):
    def test_couldnt_detect_the_cloud_within_the_bound(self):
        script = INNER.format(dir=os.path.dirname(os.path.abspath(harness.__file__)))
        # A namespace with only loopback: the link-local metadata address, the
        # GCE host name and the public echo services all fail at once.
        p = subprocess.run(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" -c "$1"',
                            sys.executable, script], capture_output=True, timeout=120, text=True)
        self.assertEqual(p.returncode, 0, p.stderr)
        out = json.loads(p.stdout.strip().splitlines()[-1])
        self.assertEqual(out["status"], 500, out)
        self.assertEqual(out["body"], UNDETECTED.decode())
        # Four cloud probes that fail at once, then the external lookup's 5 seconds.
        self.assertGreaterEqual(out["took"], 4.9)
        self.assertLess(out["took"], 9.0)


if __name__ == "__main__":
    unittest.main()
