"""A distinct canary in every credential field, driven through every route
of every group on every cloud name and through every failure road that needs
no live cloud: undecodable headers and bodies, validation, unreachable clouds,
a handler that throws, a job that times out, deploy jobs that fail at their
clouds. No canary may appear in any log line or in any answer, and no private
key either.

The "type" field is left out: it holds a fixed word ("service_account"), and
the GCE key error quotes it by design. The roads where a cloud answers with
an error are swept per cloud by the account and resource tests."""
import json
import re
import time
import unittest

import harness
from harness import Service

FIELDS = [k for k in harness.CREDENTIAL_TEXT_KEYS if k != "type"]
CANARY = re.compile(r"cnry\d\dx[a-z]+")


def canaries():
    creds = {f: f"cnry{i:02d}x{'abcdefghijklmnopqrstuvwxyz'[i % 26] * 3}" for i, f in enumerate(FIELDS)}
    creds["type"] = "service_account"
    return creds


ROUTES = [
    ("GET", "/{c}/support"), ("GET", "/{c}/regions"), ("GET", "/{c}/zones"), ("GET", "/{c}/images"),
    ("GET", "/{c}/vm"), ("POST", "/{c}/vm"), ("GET", "/{c}/vm/status?ids=i-1,i-2"), ("GET", "/{c}/vm/sizes"),
    ("GET", "/{c}/vm/sizes?type=t&mem_size_mb=x"), ("GET", "/{c}/vm/images"), ("GET", "/{c}/vm/i-1"),
    ("DELETE", "/{c}/vm/i-1"), ("GET", "/{c}/vm/12345"), ("DELETE", "/{c}/vm/12345"), ("GET", "/{c}/vm/status?ids=12345"),
    ("GET", "/{c}/vpc"), ("POST", "/{c}/vpc"), ("DELETE", "/{c}/vpc/v-1"),
    ("GET", "/{c}/firewall"), ("POST", "/{c}/firewall"), ("PUT", "/{c}/firewall/f-1"), ("DELETE", "/{c}/firewall/f-1"),
    ("GET", "/{c}/keys"), ("POST", "/{c}/keys"), ("GET", "/{c}/keys/aa:bb"), ("DELETE", "/{c}/keys/k-1"),
    ("GET", "/{c}/subnet?show_private_subnets=true"), ("GET", "/{c}/subnet?show_private_subnets=maybe"),
    ("POST", "/{c}/subnet"), ("DELETE", "/{c}/subnet/net%20-%20sub"),
    ("GET", "/{c}/volume"),
    ("GET", "/{c}/storage"), ("POST", "/{c}/storage"), ("GET", "/{c}/storage/b-1"), ("DELETE", "/{c}/storage/b-1"),
    ("POST", "/{c}/job/dummy"), ("POST", "/{c}/job/deploy"), ("POST", "/{c}/job/nope"), ("GET", "/{c}/job/nope"),
    ("GET", "/{c}/test-panic"), ("GET", "/{c}/test-panic-blocking"),
]

BODIES = {
    "vm": {"cluster_id": "c", "cluster_name": "n", "image": "ubuntu20.04", "names": ["a"], "region": "us-east-1",
           "size": "t2.micro", "key": {"name": "k", "public_key": "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ== x"},
           "volumes": [{"size": 30, "type": "ssd"}], "subnet_id": "net - sub"},
    "vpc": {"name": "v", "cidr": "10.0.0.0/16", "region": "us-east-1"},
    "firewall": {"name": "fw", "vpc_id": "v", "rules": [{"type": "in", "protocol": "tcp", "ip_ranges": ["0.0.0.0/0"],
                                                         "from_port": "22", "to_port": "22"}]},
    "keys": {"name": "k", "public_key": "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ== x"},
    "subnet": {"name": "s", "cidr": "10.0.1.0/24", "vpc_id": "v", "az": "us-east-1a"},
    "job": "1s",
    "storage": {"bucket": "b-1"},
}
# Bodies that decode, so that the operation goes on to the (unreachable) cloud.
VALID_BODIES = {
    "firewall": {"name": "fw", "vpc_id": "v", "tags": ["t"], "rules": [
        {"type": "in", "protocol": "tcp", "ip_ranges": ["0.0.0.0/0"], "from_port": 22, "to_port": 22}]},
}


class CanarySweep(unittest.TestCase):
    def test_no_canary_in_any_log_line_or_answer(self):
        closed = f"http://127.0.0.1:{harness.closed_port()}"
        # Host discovery finds the host's address through the fake echo service,
        # so that deploy jobs go on to their (unreachable) clouds.
        echo = harness.start_fake("metadata")
        self.addCleanup(echo.stop)
        env = {"DRAVIK_TEST_ROUTES": "1", "DRAVIK_TEST_TIME_SCALE": "0.02",
               "AWS_ENDPOINT_URL": closed, "CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE": closed + "/compute/v1/",
               "AZURE_AUTHORITY_HOST": closed, "AZURE_RESOURCE_MANAGER_ENDPOINT": closed,
               "DIGITALOCEAN_API_URL": closed, "STORAGE_EMULATOR_HOST": closed, "AZURE_STORAGE_BLOB_ENDPOINT": closed,
               **harness.metadata_env(closed, [echo.url + "/echo/text"])}
        creds = canaries()
        creds["token_uri"] = closed + "/token"  # where a GCE key would be exchanged: unreachable too
        # The S3-compatible endpoint: a loopback address (no name to look up) that still carries its canary.
        creds["endpoint"] = closed[len("http://"):] + "/" + creds["endpoint"]
        header = json.dumps(creds)
        answers = []
        with Service(env=env) as svc:
            for cloud in ["aws", "gce", "az", "do", "s3", "xyz"]:
                for method, path in ROUTES:
                    group = path.split("/")[2].split("?")[0]
                    for body in (BODIES.get(group), VALID_BODIES.get(group, "-"), "not json"):
                        if body == "-" or method in ("GET", "DELETE") and body is not BODIES.get(group):
                            continue
                        a = svc.request(method, path.format(c=cloud), {"Authorization": header}, body)
                        answers.append((method, path, cloud, a))
                # Headers that do not decode, or decode with the canaries in the wrong kinds.
                for bad in [header[:-5], header + " trailing", json.dumps(dict(creds, use_ssl="cnry99xzzz")),
                            json.dumps({k: [v] for k, v in creds.items()})]:
                    answers.append(("GET", "/support", cloud, svc.request("GET", f"/{cloud}/support",
                                                                         {"Authorization": bad})))
            # Host discovery takes no credentials: a header sent anyway never shows.
            answers.append(("GET", "/metadata", "", svc.request("GET", "/metadata", {"Authorization": header})))
            # A job that outlives its time to live (60 s scaled to 1.2 s) under the canary credentials.
            a = svc.request("POST", "/aws/job/dummy", {"Authorization": header}, json.dumps("10s"))
            self.assertEqual(a.status, 200, a.text)
            job_id = a.json()["id"]
            self.assertTrue(harness.wait_until(
                lambda: svc.get(f"/aws/job/{job_id}", creds).json()["status"] == "timeout", timeout=30))
            answers.append(("GET", "/job", "aws", svc.get(f"/aws/job/{job_id}", creds)))
            # Deploy jobs whose clouds cannot be reached: they fail and clean up.
            deploy = {"vms": {"cluster_name": "c", "image": "ubuntu18.04", "names": ["a"], "region": "us-east-1",
                              "size": "t2.micro"},
                      "users": [{"username": "ops", "public_keys": ["ssh-rsa AAAA ops"], "sudo": True}]}
            for cloud, vms in [("aws", {"subnet_id": "subnet-1"}), ("aws", {}), ("do", {}), ("gce", {}), ("az", {})]:
                body = json.dumps(dict(deploy, vms=dict(deploy["vms"], **vms)))
                a = svc.request("POST", f"/{cloud}/job/deploy", {"Authorization": header}, body)
                self.assertEqual(a.status, 200, a.text)
                answers.append(("POST", "/job/deploy", cloud, a))
                job_id = a.json()["id"]
                self.assertTrue(harness.wait_until(
                    lambda: svc.get(f"/{cloud}/job/{job_id}", creds).json()["status"] == "failed", timeout=60))
                answers.append(("GET", "/job", cloud, svc.get(f"/{cloud}/job/{job_id}", creds)))
            svc.stop()
            log = svc.log() + svc.stdout() + svc.stderr()

        statuses = {a.status for *_, a in answers}
        self.assertTrue({200, 400, 401, 404, 500, 501} & statuses)
        self.assertIn("[DBUG]", log)
        self.assertIn("[ERRO]", log)
        self.assertIn("Recovered from a route's Handler", log)
        self.assertIn("The job timed out", json.dumps([a.text for *_, a in answers]))
        self.assertIn("Creating virtual machines", json.dumps([a.text for *_, a in answers]))
        for *_, a in answers:
            self.assertNotIn("PRIVATE KEY", a.text)
        self.assertNotIn("PRIVATE KEY", log)
        leaks = [(m, p, c, a.status, a.text[:200]) for m, p, c, a in answers if CANARY.search(a.text)]
        self.assertEqual(leaks, [])
        for line in log.splitlines():
            self.assertIsNone(CANARY.search(line), line)


class DeployCanary(unittest.TestCase):
    """Deploy jobs under canary credentials, from POST to the end, on loopback
    machines (harness.DeployWorld): no canary and no private key in any
    answer, row, message or log line."""

    def test_deploy_jobs_show_no_credential_and_no_private_key(self):
        import os
        import subprocess
        if os.geteuid() != 0:
            self.skipTest("the deploy world runs sshd in a mount namespace: root only")
        creds = canaries()
        world = harness.DeployWorld(do_token=creds["token"])
        try:
            svc = Service(env=world.env(0.03)).start()
            try:
                world.reset()
                world.ssh.ensure_user("deployer")
                key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGNhbmFyeS1kZXBsb3kta2V5LWZvci10ZXN0cy0wMDAx ops"
                users = [{"username": "alice", "public_keys": [key], "sudo": True}]
                # AWS needs a region it knows; every other field still holds its canary.
                aws = dict(creds, access_key_region="us-east-1")
                jobs = [("do", creds, {"cluster_name": "k3v", "names": ["node-a"], "region": "nyc3",
                                       "size": "512mb", "image": "ubuntu16.04"}),
                        ("aws", aws, {"cluster_name": "k3v", "names": ["web-1"], "region": "us-east-1",
                                      "size": "t3.small", "image": harness.AWS_CUSTOM_IMAGE, "os_user": "deployer"}),
                        # A failure road: DigitalOcean refuses the job's firewall.
                        ("do", creds, {"cluster_name": "k3v", "names": ["node-b"], "region": "nyc3",
                                       "size": "512mb", "image": "ubuntu16.04"})]
                answers, finals = [], []
                for n, (cloud, c, vms) in enumerate(jobs):
                    if n == 2:
                        harness.request(world.do.port, "POST", "/_fail",
                                        body={"method": "POST", "path": "/v2/firewalls", "status": 403})
                    header = {"Authorization": json.dumps(c)}
                    a = svc.request("POST", f"/{cloud}/job/deploy", header, {"vms": vms, "users": users})
                    self.assertEqual(a.status, 200, a)
                    answers.append(a)
                    job_id = a.json()["id"]
                    deadline = time.monotonic() + 60
                    while True:
                        a = svc.request("GET", f"/{cloud}/job/{job_id}", header)
                        answers.append(a)
                        j = a.json()
                        if j["status"] in ("failed", "timeout") or (
                                j["status"] == "complete" and j["messages"][-1]["message"] == "Job complete"):
                            break
                        self.assertLess(time.monotonic(), deadline, a)
                        time.sleep(0.2)
                    finals.append(a.json()["status"])
                self.assertEqual(finals, ["complete", "complete", "failed"], [a.text for a in answers[-3:]])
                # The job's own routes under another cloud name read the same rows.
                answers.append(svc.request("GET", f"/gce/job/{job_id}", {"Authorization": json.dumps(creds)}))
                svc.stop()
                rows = subprocess.run(["sqlite3", "-readonly", os.path.join(svc.dir, "ostrane.db"),
                                       "SELECT * FROM job"], capture_output=True, timeout=30, check=True).stdout.decode()
                log = svc.log() + svc.stdout() + svc.stderr()
            finally:
                svc.cleanup()
        finally:
            world.stop()
        self.assertIn("Creating sudo user: alice", rows)
        for where, text in [("answers", "\n".join(a.text for a in answers)), ("rows", rows), ("log", log)]:
            self.assertIsNone(CANARY.search(text), where)
            self.assertNotIn("PRIVATE KEY", text, where)


if __name__ == "__main__":
    unittest.main()
