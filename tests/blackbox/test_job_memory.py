"""What a deploy job costs in memory: 30 deploy jobs of about 0.9 MB each
(4,500 users with valid names and keys) grow the service's resident set by
less than three times the sum of their bodies while the jobs are held in
memory (a finished job stays there for twice its time to live: an hour).

A job keeps its input as the body it was given (its row's "data") and the
decoded request; everything else made from the body on the way (the
document it was read through, the row's copies on their way to the table,
the answers' compact text) is transient and must not stay with the threads
that made it.

The jobs do no real work: host discovery answers from the metadata fake
(every cloud's metadata service off, the echo service on) and the
DigitalOcean fake refuses every machine creation, so each job fails at its
machine step and removes its temporary key."""
import base64
import json
import struct
import time
import unittest

import harness
from harness import DO_TOKEN, auth, start_fake

JOBS = 30
USERS = 4500
FINAL = ("complete", "failed", "timeout")
DO_AUTH = auth({"token": DO_TOKEN})
REFUSAL = "droplet creation refused by the test"


def ed25519_line(n, comment):
    """An OpenSSH ed25519 public-key line whose key bytes are the number n."""
    def field(b):
        return struct.pack(">I", len(b)) + b
    blob = field(b"ssh-ed25519") + field(n.to_bytes(32, "big"))
    return "ssh-ed25519 " + base64.b64encode(blob).decode() + " " + comment


def deploy_body(job, users=USERS):
    """A deploy request of two machines and `users` users (about 0.9 MB for 4,500)."""
    return json.dumps({
        "vms": {"cluster_name": "k3v", "names": ["node-a", "node-b"], "region": "nyc3", "size": "512mb",
                "image": "ubuntu16.04"},
        "users": [{"username": "u%02d_%04d" % (job, i),
                   "public_keys": [ed25519_line(job * USERS + i + 1,
                                                "u%02d_%04d@workstation-%04d.north-office.build.example.test" % (job, i, i))],
                   "sudo": i % 2 == 0}
                  for i in range(users)]})


def rss_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS line for process %d" % pid)


class DeployJobMemory(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.parts = []
        try:
            cls.metadata = start_fake("metadata")
            cls.parts.append(cls.metadata.stop)
            cls.do = start_fake("digitalocean", "--token", DO_TOKEN)
            cls.parts.append(cls.do.stop)
            env = harness.metadata_env(cls.metadata.url, [cls.metadata.url + "/echo/text"])
            env["DIGITALOCEAN_API_URL"] = cls.do.url + "/"
            cls.svc = harness.Service(env=env, log_level="info").start()
            cls.parts.append(cls.svc.cleanup)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        while cls.parts:
            cls.parts.pop()()

    def post(self, body):
        a = self.svc.request("POST", "/do/job/deploy", DO_AUTH, body, timeout=60)
        self.assertEqual(a.status, 200, a)
        return a.json()["id"]

    def get(self, job_id):
        a = self.svc.request("GET", "/do/job/" + job_id, DO_AUTH, timeout=60)
        self.assertEqual(a.status, 200, a)
        return a.json()

    def wait_final(self, job_id, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            j = self.get(job_id)
            if j["status"] in FINAL:
                return j
            if time.monotonic() > deadline:
                self.fail("job %s did not end: %s" % (job_id, j["messages"]))
            time.sleep(0.1)

    def test_thirty_large_deploy_jobs_hold_less_than_three_times_their_bodies(self):
        harness.request(self.do.port, "POST", "/_fail",
                        body={"method": "POST", "path": "/v2/droplets", "status": 422, "message": REFUSAL})
        bodies = [deploy_body(i) for i in range(JOBS)]
        for b in bodies:
            self.assertGreater(len(b), 850_000)
            self.assertLess(len(b), 1_000_000)

        # One job of the same size first: the pool, the table's page cache
        # and the clients are warm before the measure starts.
        self.assertEqual(self.wait_final(self.post(deploy_body(JOBS)))["status"], "failed")
        time.sleep(0.5)
        pid = self.svc.proc.pid
        before = rss_bytes(pid)

        ids = []
        for b in bodies:
            ids.append(self.post(b))
            # Polled as a client would: every answer holds the job's input.
            self.get(ids[-1])
        for job_id in ids:
            j = self.wait_final(job_id)
            self.assertEqual(j["status"], "failed", j["messages"])
            self.assertIn(REFUSAL, json.dumps(j["messages"]))
        time.sleep(1.0)
        after = rss_bytes(pid)

        # The jobs are all still held, each with the input it was given.
        for i in (0, JOBS - 1):
            self.assertEqual(self.get(ids[i])["input"], json.loads(bodies[i]))

        total = sum(len(b) for b in bodies)
        growth = after - before
        print("\n%d deploy jobs, bodies %.1f MB in all: RSS %.1f MB -> %.1f MB, growth %.1f MB (%.2f times the bodies)"
              % (JOBS, total / 1e6, before / 1e6, after / 1e6, growth / 1e6, growth / total))
        if harness.sanitized(pid):
            self.skipTest("a sanitizer's allocator keeps freed memory in quarantine: RSS tells nothing of what a job holds")
        self.assertLess(growth, 3 * total)


if __name__ == "__main__":
    unittest.main()
