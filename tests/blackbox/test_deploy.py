"""Deploy jobs end to end on one machine: the built service, the fake clouds
(DigitalOcean, GCE and Azure fakes; moto behind the EC2 gate) handing out
machines on loopback addresses, host discovery on the metadata and echo
fakes, and one real OpenSSH sshd that admits exactly the key the cloud
received for each machine and runs every command line through recorded stub
programs in a sandbox (tests/fakes/ssh, harness.DeployWorld). The job timers
run scaled (DRAVIK_TEST_TIME_SCALE, see TIME_SCALE).

Shown: a job from POST to "complete" with every message in order, the users'
files byte for byte as the stubs wrote them (a key comment full of shell
syntax reaches them unchanged and runs nothing), the temporary key gone and
the machines and firewalls left; each failure road ends "failed" or
"timeout" with its messages and leaves nothing in the cloud (machines,
firewalls, temporary key); a user name the job refuses is answered at once,
with no row and no machine; a host without a public address opens the
firewall to every address, with a warning."""
import json
import os
import re
import subprocess
import time
import unittest

import boto3
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519, rsa

import harness
from harness import AWS_CREDS, DO_TOKEN, Service, auth, request

# Most jobs run with roomy timers (the 30-minute time to live takes 54 s, the
# 10-minute waits 18 s): a job's own work is no shorter for the scaling, and
# must end well before its time to live on a loaded machine. The roads that
# last a whole wait or the whole time to live run on a second service with
# short timers (18 s and 6 s).
TIME_SCALE = 0.03
TTL = 1800 * TIME_SCALE
FAST_SCALE = 0.01
FAST_TTL = 1800 * FAST_SCALE
FINAL = ("complete", "failed", "timeout")
DO_AUTH = auth({"token": DO_TOKEN})
AWS_AUTH = auth(AWS_CREDS)
HOST_ADDRESS = "203.0.113.7"  # the echo fake's answer: the service host's public address
ID_RE = re.compile(r"^[0-9a-v]{20}$")
REQUEST_ID = re.compile(r'\(request "[0-9a-f-]{36}"\)')

# A comment with every kind of shell syntax: quotes, a separator, command
# substitutions and a backslash. Run by a shell, it would touch a file.
EVIL_COMMENT = """it's "me" ; $(touch /tmp/dravik-pwned) `touch /tmp/dravik-pwned2` back\\slash"""


def rsa_line(comment):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return key.public_key().public_bytes(serialization.Encoding.OpenSSH,
                                         serialization.PublicFormat.OpenSSH).decode() + " " + comment


def ed25519_line(comment):
    key = ed25519.Ed25519PrivateKey.generate()
    return key.public_key().public_bytes(serialization.Encoding.OpenSSH,
                                         serialization.PublicFormat.OpenSSH).decode() + " " + comment


ALICE_KEYS = [rsa_line(EVIL_COMMENT), ed25519_line("alice@laptop")]
BOB_KEYS = [ed25519_line("bob@desk")]
USERS = [{"username": "alice", "public_keys": ALICE_KEYS, "sudo": True},
         {"username": "bob", "public_keys": BOB_KEYS, "sudo": False}]


WRITERS = ("echo", "printf")
GROWTH = ("yum", "growpart", "xfs_growfs", "parted", "resize2fs")


def info(*texts):
    return [[t, "info"] for t in texts]


def user_steps(name, keys, sudo):
    """The stub programs one user's creation runs (sudo and the line writers
    left out: a pipeline's two sides start in either order)."""
    home = "/home/" + name
    steps = [["useradd", "--create-home", "--home-dir", home, "--shell", "/bin/bash", "--comment",
              "k3v generated user", name],
             ["mkdir", "-p", home + "/.ssh"], ["chmod", "0700", home + "/.ssh"],
             ["touch", home + "/.ssh/authorized_keys"], ["chmod", "0600", home + "/.ssh/authorized_keys"],
             ["chown", "-R", name + ":" + name, home]]
    steps += [["tee", "-a", home + "/.ssh/authorized_keys"] for _ in keys]
    if sudo:
        steps += [["tee", "-a", "/etc/sudoers.d/%s_sudoers" % name], ["chmod", "0400", "/etc/sudoers.d/%s_sudoers" % name]]
    return steps


WORLD = None


def setUpModule():
    global WORLD
    if os.geteuid() != 0:
        raise unittest.SkipTest("the deploy tests run sshd in a mount namespace: root only")
    WORLD = harness.DeployWorld()


def tearDownModule():
    if WORLD is not None:
        WORLD.stop()


class DeployCase(unittest.TestCase):
    """One world (sshd, fakes) for the module, reset before each test; two
    services per class, one with roomy timers and one with short ones."""
    svc = None
    fast = None

    @classmethod
    def setUpClass(cls):
        cls.world = WORLD
        cls.services = []
        try:
            cls.svc = Service(env=cls.world.env(TIME_SCALE)).start()
            cls.services.append(cls.svc)
            cls.fast = Service(env=cls.world.env(FAST_SCALE)).start()
            cls.services.append(cls.fast)
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for svc in cls.services:
            svc.cleanup()

    def setUp(self):
        self.world.reset()

    # --- the job ---------------------------------------------------------------

    def post(self, cloud, headers, body, svc=None):
        return (svc or self.svc).request("POST", "/%s/job/deploy" % cloud, headers, body)

    def run_job(self, cloud, headers, body, fast=False):
        """The job once final: on the service with short timers when fast."""
        svc = self.fast if fast else self.svc
        a = self.post(cloud, headers, body, svc)
        self.assertEqual(a.status, 200, a)
        job_id = a.json()["id"]
        self.assertRegex(job_id, ID_RE)
        return self.wait_final(cloud, headers, job_id, (FAST_TTL if fast else TTL) + 15, svc)

    def wait_final(self, cloud, headers, job_id, timeout, svc=None):
        deadline = time.monotonic() + timeout
        while True:
            a = (svc or self.svc).request("GET", "/%s/job/%s" % (cloud, job_id), headers)
            self.assertEqual(a.status, 200, a)
            j = a.json()
            if j["status"] in FINAL and (j["status"] != "complete" or j["messages"][-1]["message"] == "Job complete"):
                return j
            if time.monotonic() > deadline:
                self.fail("job %s did not end in %s s: %s\n%s" % (job_id, timeout, j, self.world.ssh.log()[-3000:]))
            time.sleep(0.1)

    @staticmethod
    def messages(job):
        """[text, type] of each message; request ids of cloud errors read as "*"."""
        return [[REQUEST_ID.sub('(request "*")', m["message"]), m["type"]] for m in job["messages"]]

    def assertMessages(self, job, expected):
        self.assertEqual(self.messages(job), expected, json.dumps(self.messages(job), indent=1))

    def rows(self):
        out = subprocess.run(["sqlite3", "-readonly", "-json", os.path.join(self.svc.dir, "ostrane.db"),
                              "SELECT id, status FROM job"], capture_output=True, timeout=30, check=True)
        text = out.stdout.decode().strip()
        return json.loads(text) if text else []

    # --- the machines ----------------------------------------------------------

    def assertUsersMade(self, address, login_user, users):
        """The stubs' record and the files on the machine at address, byte for byte."""
        ssh = self.world.ssh
        sessions = [s for s in ssh.sessions() if s["address"] == address]
        self.assertTrue(sessions, "no session on " + address)
        self.assertEqual({s["user"] for s in sessions}, {login_user})
        argv = ssh.argv(address)
        expected = [["whoami"]]
        for u in users:
            expected += user_steps(u["username"], u["public_keys"], u["sudo"])
        # Every program that ran is one of these: nothing of a key comment ran.
        # (The lines written through a pipeline come from echo or printf, the
        # shell's builtin when no sudo comes before it.)
        self.assertEqual([a for a in argv if a[0] not in ("sudo",) + WRITERS + GROWTH], expected)
        lines = [k for u in users for k in u["public_keys"]] + [
            "%%%s ALL=(ALL:ALL) NOPASSWD:ALL" % u["username"] for u in users if u["sudo"]]
        if login_user == "root":
            self.assertEqual([a for a in argv if a[0] == "sudo"], [])
        else:
            # Each command through sudo, and each line handed to its writer as one word.
            writes = [a for a in argv if a[0] in WRITERS]
            for a in writes:
                self.assertIn(a[:-1], (["echo"], ["printf", "%s\\n"]))
            self.assertEqual(sorted(a[-1] for a in writes), sorted(lines))
            self.assertEqual(sorted(a[1:] for a in argv if a[0] == "sudo" and a[1] not in GROWTH),
                             sorted([e for e in expected if e != ["whoami"]] + writes))
        files = []
        for u in users:
            name = u["username"]
            keys_file = "/home/%s/.ssh/authorized_keys" % name
            self.assertEqual(ssh.file(address, keys_file), "".join(k + "\n" for k in u["public_keys"]).encode())
            self.assertEqual(ssh.mode(address, keys_file), 0o600)
            self.assertEqual(ssh.mode(address, "/home/%s/.ssh" % name), 0o700)
            files.append(keys_file)
            if u["sudo"]:
                sudoers = "/etc/sudoers.d/%s_sudoers" % name
                self.assertEqual(ssh.file(address, sudoers), ("%%%s ALL=(ALL:ALL) NOPASSWD:ALL\n" % name).encode())
                self.assertEqual(ssh.mode(address, sudoers), 0o400)
                files.append(sudoers)
        # Nothing else was written: no sudoers file of a user without sudo, no file of a comment.
        self.assertEqual(ssh.listing(address), sorted(files))

    def user_messages(self, users, machines):
        out = info("Creating users")
        for _ in range(machines):
            for u in users:
                out += info("Creating %s user: %s" % ("sudo" if u["sudo"] else "", u["username"]))
        return out


# --- DigitalOcean ------------------------------------------------------------------


class DeployOnDigitalOcean(DeployCase):

    def body(self, users=None, **vms):
        req = {"cluster_name": "k3v", "names": ["node-a", "node-b"], "region": "nyc3", "size": "512mb",
               "image": "ubuntu16.04", "key": {"name": "ignored", "public_key": BOB_KEYS[0]}}
        req.update(vms)
        return {"vms": req, "users": USERS if users is None else users}

    def do(self, method, path, body=None):
        return request(self.world.do.port, method, path, {"Authorization": "Bearer " + DO_TOKEN}, body)

    def droplets(self):
        return [d for d in self.do("GET", "/v2/droplets?per_page=200").json()["droplets"]
                if d["name"].startswith("node-")]

    def firewalls(self):
        return request(self.world.do.port, "GET", "/_firewalls").json()

    def key_names(self):
        return [k["name"] for k in self.do("GET", "/v2/account/keys?per_page=200").json()["ssh_keys"]]

    def assertNothingLeft(self, keys_before):
        self.assertEqual(self.droplets(), [])
        self.assertEqual(self.firewalls(), [])
        self.assertEqual(self.key_names(), keys_before)
        self.assertEqual(self.world.ssh.addresses_in_use(), {})

    def start_messages(self):
        return info("Starting deploy job", "Detecting environment", "Generating temporary ssh keypair",
                    "Creating virtual machines", "Waiting for virtual machines to boot")

    def test_deploy_to_complete(self):
        request(self.world.do.port, "POST", "/_droplet_mode", body={"reads_until_active": 2})
        keys_before = self.key_names()
        job = self.run_job("do", DO_AUTH, self.body())
        self.assertEqual(job["status"], "complete", self.messages(job))

        # The machines and the firewall stay; the firewall admits the host and the machines.
        droplets = self.droplets()
        self.assertEqual([d["name"] for d in droplets], ["node-a", "node-b"])
        addresses = ["127.0.0.2", "127.0.0.3"]
        fws = self.firewalls()
        self.assertEqual(len(fws), 1)
        fw = fws[0]
        self.assertEqual(fw["name"], "k3v-fw-k3v-" + job["id"])
        self.assertEqual(sorted(fw["droplet_ids"]), sorted(d["id"] for d in droplets))
        self.assertEqual([r["sources"]["addresses"] for r in fw["inbound_rules"]], [[HOST_ADDRESS] + addresses] * 3)
        # The temporary key is gone; the caller's "key" was never used.
        self.assertEqual(self.key_names(), keys_before)

        self.assertMessages(job, self.start_messages() + info(
            "All virtual machines are running", "Reloading virtual machines data from cloud", "Setting up firewalls",
            "Access to the deployed nodes will be provided for these IP addresses: " +
            ", ".join([HOST_ADDRESS] + addresses),
            "Created firewall %s %s" % (fw["id"], fw["name"]),
            "Verifying ssh connection") + self.user_messages(USERS, 2) +
            info("Starting clean", "Removing temporary key from the cloud", "Job complete"))
        output = job["output"] if isinstance(job["output"], list) else json.loads(job["output"])
        self.assertEqual([(m["name"], m["network"]["public_ip"], m["firewalls"]) for m in output],
                         [("node-a", ["127.0.0.2"], [fw["id"]]), ("node-b", ["127.0.0.3"], [fw["id"]])])

        # DigitalOcean's images log in as root: no sudo anywhere.
        for address in addresses:
            self.assertUsersMade(address, "root", USERS)

    def test_host_without_public_address(self):
        # The service runs on a droplet without a public address of its own
        # (the metadata service lists none, and no echo service answers): the
        # firewall admits its private address (it shares the machines' cloud
        # and network) and, for want of a public one, every address, with a warning.
        request(self.world.metadata.port, "POST", "/_config", body={"do": {"mode": "ok", "document": {
            "droplet_id": 2756294, "interfaces": {"public": [], "private": [
                {"ipv4": {"ip_address": "10.10.0.5", "netmask": "255.255.0.0"}}]}}}})
        svc = Service(env=self.world.env(TIME_SCALE, echo="/echo/empty")).start()
        try:
            a = self.post("do", DO_AUTH, self.body(users=USERS[1:]), svc)
            self.assertEqual(a.status, 200, a)
            job = self.wait_final("do", DO_AUTH, a.json()["id"], TTL + 15, svc)
        finally:
            svc.cleanup()
        self.assertEqual(job["status"], "complete", self.messages(job))
        fw = self.firewalls()[0]
        self.assertEqual(self.messages(job)[7:11], info("Setting up firewalls") + [
            ["Could not detect public IPv4, please set up firewall rules manually after deployment is done",
             "warning"]] + info("Access to the deployed nodes will be provided for these IP addresses: "
                                "10.10.0.5, 127.0.0.2, 127.0.0.3, 0.0.0.0/0",
                                "Created firewall %s %s" % (fw["id"], fw["name"])))
        # The DigitalOcean rules keep the ranges without the widening.
        self.assertEqual([r["sources"]["addresses"] for r in fw["inbound_rules"]],
                         [["10.10.0.5", "127.0.0.2", "127.0.0.3"]] * 3)
        for address in ("127.0.0.2", "127.0.0.3"):
            self.assertUsersMade(address, "root", USERS[1:])

    def test_refused_user_names_make_no_row_and_no_machine(self):
        rows = self.rows()
        cases = [
            ([], "at least one user needs to be specified"),
            ([{"username": "", "public_keys": BOB_KEYS, "sudo": False}], "users: username cannot be empty"),
            ([{"username": "carl", "public_keys": [], "sudo": False}], "at least one public_key is required"),
            ([{"username": "carl", "sudo": False}], "at least one public_key is required"),
        ]
        for users, text in cases:
            with self.subTest(users=users):
                a = self.post("do", DO_AUTH, self.body(users=users))
                self.assertEqual((a.status, a.json()), (500, {"error": text, "code": 500}))
        # Names the remote useradd or sudo would not take as given are refused up front.
        for name in ("bad.name", "Bad", "-rf", "a b", "x" * 33, "carl;reboot"):
            with self.subTest(name=name):
                a = self.post("do", DO_AUTH, self.body(users=[{"username": name, "public_keys": BOB_KEYS,
                                                               "sudo": True}]))
                self.assertEqual(a.status, 500, a)
                self.assertEqual(a.json()["code"], 500)
                self.assertIn(name, a.json()["error"])
        self.assertEqual(self.rows(), rows)
        self.assertEqual(harness.fake_calls(self.world.do), [])
        self.assertEqual(self.world.ssh.sessions(), [])

    def created_firewall(self):
        """The id and name of the firewall the job created, as the fake was asked to delete it."""
        deletes = [c["path"].rsplit("/", 1)[1] for c in harness.fake_calls(self.world.do)
                   if c["method"] == "DELETE" and c["path"].startswith("/v2/firewalls/")]
        self.assertEqual(len(deletes), 1)
        return deletes[0]

    def up_to_ssh(self, job, fw_id):
        return self.start_messages() + info(
            "All virtual machines are running", "Reloading virtual machines data from cloud", "Setting up firewalls",
            "Access to the deployed nodes will be provided for these IP addresses: " +
            ", ".join([HOST_ADDRESS, "127.0.0.2", "127.0.0.3"]),
            "Created firewall %s k3v-fw-k3v-%s" % (fw_id, job["id"]), "Verifying ssh connection")

    @staticmethod
    def clean_error(fw_ids):
        """The clean-up after a failure on DigitalOcean. The removal wait asks the
        state of each deleted droplet, which DigitalOcean answers with a 404 at
        once: a droplet gone is a droplet removed, not a failed state request."""
        return info("Removing instances", "Removing firewalls", *["Removing firewall: " + i for i in fw_ids],
                    "Removing temporary key from the cloud")

    def test_machines_that_never_run(self):
        request(self.world.do.port, "POST", "/_droplet_mode", body={"never_active": True})
        keys_before = self.key_names()
        job = self.run_job("do", DO_AUTH, self.body(), fast=True)
        self.assertEqual(job["status"], "failed")
        self.assertMessages(job, self.start_messages() + [["Could not get VM statuses in 10m0s", "error"]] +
                            self.clean_error([]))
        self.assertEqual(self.world.ssh.sessions(), [])
        self.assertNothingLeft(keys_before)

    def test_refused_login(self):
        # sshd admits no key at the second machine's address. Sixty refused
        # logins must fit in the job's time to live, which holds 180 of the
        # waits between them: each login may take up to two waits. Timers
        # three times as roomy as the class's, so that a loaded machine's
        # slower logins (a second and more each) still fit.
        self.world.ssh.refuse("127.0.0.3")
        keys_before = self.key_names()
        svc = Service(env=self.world.env(3 * TIME_SCALE)).start()
        try:
            a = self.post("do", DO_AUTH, self.body(), svc)
            self.assertEqual(a.status, 200, a)
            job = self.wait_final("do", DO_AUTH, a.json()["id"], 3 * TTL + 15, svc)
        finally:
            svc.cleanup()
        self.assertEqual(job["status"], "failed", self.messages(job))
        fw_id = self.created_firewall()
        msgs = self.messages(job)
        ssh_wait = len(self.up_to_ssh(job, fw_id))
        warnings = msgs[ssh_wait:ssh_wait + 59]
        self.assertEqual(len({text for text, _ in warnings}), 1, warnings)
        self.assertRegex(warnings[0][0], r"^trying to connect via ssh: .*127\.0\.0\.3")
        self.assertEqual(msgs[ssh_wait + 59:], [["Could not establish ssh connection in 10m0s", "error"]] +
                         self.clean_error([fw_id]))
        self.assertMessages(job, self.up_to_ssh(job, fw_id) + [[warnings[0][0], "warning"]] * 59 + [
            ["Could not establish ssh connection in 10m0s", "error"]] + self.clean_error([fw_id]))
        # The login check waits for every machine: no command ran anywhere.
        self.assertEqual(self.world.ssh.sessions(), [])
        self.assertNothingLeft(keys_before)

    def test_failing_useradd(self):
        self.world.ssh.script([{"program": "useradd", "arg": "bob", "address": "127.0.0.2", "action": "fail",
                                "message": "useradd: cannot lock /etc/passwd; try again later."}])
        keys_before = self.key_names()
        job = self.run_job("do", DO_AUTH, self.body())
        self.assertEqual(job["status"], "failed", self.messages(job))
        useradd = [s["command"] for s in self.world.ssh.sessions() if s["command"].startswith("useradd")]
        self.assertEqual(useradd, ["useradd --create-home --home-dir '/home/alice' --shell /bin/bash --comment "
                                   "'k3v generated user' 'alice'",
                                   "useradd --create-home --home-dir '/home/bob' --shell /bin/bash --comment "
                                   "'k3v generated user' 'bob'"])
        fw_id = self.created_firewall()
        self.assertMessages(job, self.up_to_ssh(job, fw_id) + info(
            "Creating users", "Creating sudo user: alice", "Creating  user: bob") + [
            ["failed to create user bob on 127.0.0.2: Process exited with status 1: %s: "
             "useradd: cannot lock /etc/passwd; try again later.\n" % useradd[1], "error"]] + self.clean_error([fw_id]))
        # alice was made on the first machine; nothing ran on the second but the login check.
        self.assertEqual([s["command"] for s in self.world.ssh.sessions() if s["address"] == "127.0.0.3"],
                         ["whoami"])
        self.assertNothingLeft(keys_before)

    def test_refused_firewall(self):
        request(self.world.do.port, "POST", "/_fail", body={"method": "POST", "path": "/v2/firewalls", "status": 422,
                                                            "message": "name is already in use"})
        keys_before = self.key_names()
        job = self.run_job("do", DO_AUTH, self.body())
        self.assertEqual(job["status"], "failed", self.messages(job))
        self.assertMessages(job, self.start_messages() + info(
            "All virtual machines are running", "Reloading virtual machines data from cloud", "Setting up firewalls",
            "Access to the deployed nodes will be provided for these IP addresses: " +
            ", ".join([HOST_ADDRESS, "127.0.0.2", "127.0.0.3"])) + [
            ['POST /v2/firewalls: 422 (request "*") name is already in use', "error"]] + self.clean_error([]))
        self.assertEqual(self.world.ssh.sessions(), [])
        self.assertNothingLeft(keys_before)

    def test_time_out_in_the_ssh_steps(self):
        # bob's useradd on the first machine outlasts the job's time to live.
        sleep = FAST_TTL + 4
        self.world.ssh.script([{"program": "useradd", "arg": "bob", "action": "sleep", "seconds": sleep}])
        keys_before = self.key_names()
        job = self.run_job("do", DO_AUTH, self.body(), fast=True)
        self.assertEqual(job["status"], "timeout", self.messages(job))
        fw_id = self.created_firewall()
        self.assertMessages(job, self.up_to_ssh(job, fw_id) + info(
            "Creating users", "Creating sudo user: alice", "Creating  user: bob") + [
            ["The job timed out", "error"]] + self.clean_error([fw_id]))
        self.assertNothingLeft(keys_before)
        # Once the sleeping command returns, the run stops: nothing more runs and nothing is made.
        sessions = len(self.world.ssh.sessions())
        self.assertTrue(harness.wait_until(lambda: self.world.ssh.slept(), timeout=sleep + 10))
        time.sleep(1)  # what the run would do next, had it gone on
        self.assertEqual(len(self.world.ssh.sessions()), sessions)
        self.assertNothingLeft(keys_before)
        calls = [(c["method"], c["path"]) for c in harness.fake_calls(self.world.do)]
        self.assertEqual(calls.count(("POST", "/v2/droplets")), 1)
        self.assertEqual(calls.count(("POST", "/v2/firewalls")), 1)
        self.assertEqual(self.messages(self.wait_final("do", DO_AUTH, job["id"], 5, self.fast)), self.messages(job))


# --- AWS (moto) ----------------------------------------------------------------------


class DeployOnAws(DeployCase):

    def body(self, users=None, **vms):
        req = {"cluster_name": "k3v", "names": ["web-1"], "region": "us-east-1", "size": "t3.small",
               "image": harness.AWS_CUSTOM_IMAGE, "os_user": "deployer",
               "volumes": [{"name": "root", "type": "ssd", "size": 12}]}
        req.update(vms)
        return {"vms": req, "users": USERS if users is None else users}

    def ec2(self):
        return boto3.client("ec2", endpoint_url=self.world.moto.url, region_name="us-east-1",
                            aws_access_key_id=AWS_CREDS["access_key_id"],
                            aws_secret_access_key=AWS_CREDS["access_key_secret"])

    def instances(self):
        out = []
        for r in self.ec2().describe_instances()["Reservations"]:
            out += r["Instances"]
        return out

    def job_groups(self):
        return [g for g in self.ec2().describe_security_groups()["SecurityGroups"]
                if g["GroupName"].startswith("k3v-fw-")]

    def assertNothingLeft(self):
        self.assertEqual([i["State"]["Name"] for i in self.instances() if i["State"]["Name"] != "terminated"], [])
        self.assertEqual(self.job_groups(), [])
        self.assertEqual(self.ec2().describe_key_pairs()["KeyPairs"], [])
        self.assertEqual(self.world.ssh.addresses_in_use(), {})

    def setUp(self):
        super().setUp()
        self.world.ssh.ensure_user("deployer")

    def test_deploy_to_complete_with_a_custom_image(self):
        job = self.run_job("aws", AWS_AUTH, self.body())
        self.assertEqual(job["status"], "complete", self.messages(job))
        instances = self.instances()
        self.assertEqual(len(instances), 1)
        inst = instances[0]
        self.assertEqual((inst["ImageId"], inst["State"]["Name"]), (harness.AWS_CUSTOM_IMAGE, "running"))
        groups = self.job_groups()
        self.assertEqual(len(groups), 1)
        sg = groups[0]
        self.assertEqual(sg["GroupName"], "k3v-fw-k3v-" + job["id"])
        self.assertEqual([g["GroupId"] for g in inst["SecurityGroups"]], [sg["GroupId"]])
        subnet = self.ec2().describe_subnets(SubnetIds=[inst["SubnetId"]])["Subnets"][0]
        self.assertEqual(sorted(r["CidrIp"] for p in sg["IpPermissions"] for r in p["IpRanges"]),
                         sorted([HOST_ADDRESS + "/32", "127.0.0.2/32", subnet["CidrBlock"]]))
        # The temporary key pair is gone.
        self.assertEqual(self.ec2().describe_key_pairs()["KeyPairs"], [])
        self.assertMessages(job, info(
            "Starting deploy job", "Detecting environment", "Generating temporary ssh keypair",
            "Creating virtual machines", "Waiting for virtual machines to boot",
            "All virtual machines are running", "Reloading virtual machines data from cloud", "Setting up firewalls",
            # The machine's public addresses hold its public DNS name too (the
            # security group takes the address ranges only).
            "Access to the deployed nodes will be provided for these IP addresses: " + ", ".join(
                [HOST_ADDRESS, "127.0.0.2", inst["PublicDnsName"], subnet["CidrBlock"]]),
            "Created firewall %s %s" % (sg["GroupId"], sg["GroupName"]),
            "Verifying ssh connection") + self.user_messages(USERS, 1) +
            info("Starting clean", "Removing temporary key from the cloud", "Job complete"))
        # A custom image logs in as the request's os_user, with sudo before every command.
        self.assertUsersMade("127.0.0.2", "deployer", USERS)

    def test_failing_useradd_leaves_nothing(self):
        self.world.ssh.script([{"program": "useradd", "arg": "alice", "action": "fail", "message": "useradd: nope"}])
        job = self.run_job("aws", AWS_AUTH, self.body())
        self.assertEqual(job["status"], "failed", self.messages(job))
        msgs = self.messages(job)
        i = msgs.index(["Creating sudo user: alice", "info"])
        self.assertTrue(msgs[i + 1][0].startswith("failed to create user alice on 127.0.0.2: "
                                                  "Process exited with status 1: sudo useradd "), msgs[i + 1])
        self.assertEqual(msgs[i + 2], ["Removing instances", "info"])
        self.assertNothingLeft()


    def test_refused_security_group_leaves_nothing(self):
        request(self.world.gate.port, "POST", "/_fail", body={
            "action": "CreateSecurityGroup", "status": 400, "code": "InvalidGroup.Duplicate",
            "message": "The security group 'k3v' already exists"})
        job = self.run_job("aws", AWS_AUTH, self.body())
        self.assertEqual(job["status"], "failed", self.messages(job))
        msgs = self.messages(job)
        i = msgs.index(["Setting up firewalls", "info"])
        self.assertTrue(msgs[i + 1][0].startswith("Access to the deployed nodes will be provided for these IP "
                                                  "addresses: 203.0.113.7, 127.0.0.2, "), msgs[i + 1])
        self.assertEqual(msgs[i + 2][1], "error")
        self.assertIn("The security group 'k3v' already exists", msgs[i + 2][0])
        self.assertEqual(msgs[i + 3:], info("Removing instances", "Removing firewalls",
                                            "Removing temporary key from the cloud"))
        self.assertEqual(self.world.ssh.sessions(), [])
        self.assertNothingLeft()

# --- GCE and Azure (their fakes) -------------------------------------------------------


class DeployOnGceAndAzure(DeployCase):
    """On these clouds the job names its own firewalls, and the machines take
    the temporary key for a login user of the key's name."""

    def gce_body(self, **vms):
        req = {"cluster_name": "k3v", "names": ["m-1", "m-2"], "region": harness.GCE_ZONE, "size": "n1-standard-1",
               "image": "ubuntu20.04", "volumes": [{"name": "root", "type": "ssd", "size": 20}]}
        req.update(vms)
        return {"vms": req, "users": USERS}

    def az_body(self, **vms):
        req = {"cluster_name": "k3v", "names": ["web-1"], "image": "centos7", "size": "Standard_B2s",
               "subnet_id": "net-a - front", "volumes": [{"size": 40, "type": "ssd"}]}
        req.update(vms)
        return {"vms": req, "users": USERS}

    def machines(self, cloud, headers):
        a = self.svc.request("GET", "/%s/vm" % cloud, headers)
        self.assertEqual(a.status, 200, a)
        return [m for m in a.json() if m["name"] in ("m-1", "m-2", "web-1")]

    def gce_firewalls(self):
        a = request(self.world.gce.port, "GET", "/_firewalls?project=" + harness.GCE_PROJECT)
        return {fw["name"]: fw for fw in a.json()}

    def az_firewalls(self):
        return {g["name"]: g for g in request(self.world.az.port, "GET", "/_nsgs").json()}

    def login_user(self):
        """The one login user of every session: the temporary key's name."""
        users = {s["user"] for s in self.world.ssh.sessions()}
        self.assertEqual(len(users), 1, users)
        user = users.pop()
        self.assertRegex(user, ID_RE)
        return user

    def up_to_ssh(self, ranges, created):
        return info("Starting deploy job", "Detecting environment", "Generating temporary ssh keypair",
                    "Creating virtual machines", "Waiting for virtual machines to boot",
                    "All virtual machines are running", "Reloading virtual machines data from cloud",
                    "Setting up firewalls",
                    "Access to the deployed nodes will be provided for these IP addresses: " + ", ".join(ranges),
                    *["Created firewall " + name for name in created], "Verifying ssh connection")

    def test_gce_deploy_to_complete(self):
        headers = auth(self.world.gce_creds())
        job = self.run_job("gce", headers, self.gce_body())
        self.assertEqual(job["status"], "complete", self.messages(job))
        out_name, in_name = "k3v-fw-out-k3v-" + job["id"], "k3v-fw-in-k3v-" + job["id"]
        fws = self.gce_firewalls()
        self.assertEqual(sorted(fws), sorted([out_name, in_name]))
        self.assertEqual((fws[out_name]["direction"], fws[out_name]["targetTags"]), ("EGRESS", [out_name]))
        self.assertEqual((fws[in_name]["direction"], fws[in_name]["targetTags"]), ("INGRESS", [in_name]))
        # The machines are made at once: which gets which address varies.
        output = job["output"] if isinstance(job["output"], list) else json.loads(job["output"])
        addresses = [m["network"]["public_ip"][0] for m in output]
        self.assertEqual(sorted(addresses), ["127.0.0.2", "127.0.0.3"])
        self.assertEqual(sorted((m["name"], m["network"]["public_ip"]) for m in self.machines("gce", headers)),
                         sorted((m["name"], m["network"]["public_ip"]) for m in output))
        self.assertEqual([m["firewalls"] for m in output], [[out_name, in_name]] * 2)
        self.assertMessages(job, self.up_to_ssh([HOST_ADDRESS] + addresses, [out_name, in_name]) +
                            self.user_messages(USERS, 2) +
                            info("Starting clean", "Removing temporary key from the cloud", "Job complete"))
        user = self.login_user()
        for address in addresses:
            self.assertUsersMade(address, user, USERS)

    def test_gce_failure_removes_both_firewalls(self):
        self.world.ssh.script([{"program": "useradd", "arg": "alice", "address": "127.0.0.3", "action": "fail",
                                "message": "useradd: group alice exists"}])
        headers = auth(self.world.gce_creds())
        job = self.run_job("gce", headers, self.gce_body())
        self.assertEqual(job["status"], "failed", self.messages(job))
        out_name, in_name = "k3v-fw-out-k3v-" + job["id"], "k3v-fw-in-k3v-" + job["id"]
        msgs = self.messages(job)
        self.assertEqual(msgs[-5:], info("Removing instances", "Removing firewalls", "Removing firewall: " + out_name,
                                         "Removing firewall: " + in_name, "Removing temporary key from the cloud"))
        self.assertTrue(msgs[-6][0].startswith("failed to create user alice on 127.0.0.3: "), msgs[-6])
        self.assertEqual(self.gce_firewalls(), {})
        self.assertEqual(self.machines("gce", headers), [])
        self.assertEqual(self.world.ssh.addresses_in_use(), {})

    def test_az_deploy_to_complete_with_root_growth(self):
        # growpart finds nothing to grow: the machine counts as done without xfs_growfs.
        self.world.ssh.script([{"program": "growpart", "action": "fail",
                                "message": "NOCHANGE: partition 2 is size 62912479. it cannot be grown"}])
        headers = auth(harness.AZ_CREDS)
        job = self.run_job("az", headers, self.az_body())
        self.assertEqual(job["status"], "complete", self.messages(job))
        name = "k3v-fw-k3v-" + job["id"]
        self.assertEqual(sorted(self.az_firewalls()), [name])
        self.assertEqual([(m["name"], m["network"]["public_ip"]) for m in self.machines("az", headers)],
                         [("web-1", ["127.0.0.2"])])
        msgs = self.up_to_ssh([HOST_ADDRESS, "127.0.0.2", "10.1.1.0/24"], [name])
        self.assertMessages(job, msgs + info("Resizing root partitions") + self.user_messages(USERS, 1) +
                            info("Starting clean", "Removing temporary key from the cloud", "Job complete"))
        user = self.login_user()
        argv = self.world.ssh.argv("127.0.0.2")
        self.assertEqual([a for a in argv if a[0] in ("yum", "growpart", "xfs_growfs")],
                         [["yum", "install", "-qy", "cloud-utils-growpart"], ["growpart", "/dev/sda", "2"]])
        self.assertUsersMade("127.0.0.2", user, USERS)

    def test_az_failure_removes_the_firewall(self):
        self.world.ssh.script([{"program": "xfs_growfs", "action": "fail", "status": 3,
                                "message": "xfs_growfs: /dev/sda2 is not a mounted XFS filesystem"}])
        headers = auth(harness.AZ_CREDS)
        job = self.run_job("az", headers, self.az_body())
        self.assertEqual(job["status"], "failed", self.messages(job))
        name = "k3v-fw-k3v-" + job["id"]
        self.assertMessages(job, self.up_to_ssh([HOST_ADDRESS, "127.0.0.2", "10.1.1.0/24"], [name]) + info(
            "Resizing root partitions") + [
            ['Resizing disks: Running command "sudo xfs_growfs /dev/sda2" on VM "web-1" ("web-1"): Code: 3; Output: '
             '"xfs_growfs: /dev/sda2 is not a mounted XFS filesystem\\n": Process exited with status 3', "error"]] +
            info("Removing instances", "Removing firewalls", "Removing firewall: " + name,
                 "Removing temporary key from the cloud"))
        self.assertEqual([a for a in self.world.ssh.argv("127.0.0.2") if a[0] != "sudo"], [
            ["whoami"], ["yum", "install", "-qy", "cloud-utils-growpart"], ["growpart", "/dev/sda", "2"],
            ["xfs_growfs", "/dev/sda2"]])
        self.assertEqual(self.az_firewalls(), {})
        self.assertEqual(self.machines("az", headers), [])
        self.assertEqual(self.world.ssh.addresses_in_use(), {})


if __name__ == "__main__":
    unittest.main()
