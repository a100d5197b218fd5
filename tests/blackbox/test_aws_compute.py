"""AWS machines, key pairs and volumes through the built binary against moto.

moto runs with AMI and key-pair validation on and knows only the catalogue's
us-east-1 images (MOTO_AMIS_PATH), so a launch succeeds only with a catalogue
code or an image that exists, and only with a key pair that was imported. Its
request recorder shows the exact EC2 parameters each launch sent; boto3 reads
back what moto made. A flaky EC2 fake shows that every attempt of one launch
carries the same ClientToken, and a canary in every credential field shows in
no answer and no log line."""
import base64
import hashlib
import json
import os
import re
import tempfile
import unittest
import urllib.parse
import urllib.request

import boto3
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

import harness
import worlds
from harness import AWS_CREDS, Service, auth

# The us-east-1 codes of the image catalogue, as the service ships them.
CATALOGUE_US_EAST_1 = {
    "ubuntu16.04": "ami-66506c1c", "ubuntu18.04": "ami-095192256fe1477ad", "ubuntu20.04": "ami-04cc2b0ad9e30a9c8",
    "debian9": "ami-0357081a1383dc76b", "debian10": "ami-0adb6517915458bdb", "centos7": "ami-00e87074e52e6c9f9",
    "centos8": "ami-056b03dba13a2c9dd"}

AUTH_FAILURE = "AWS was not able to validate the provided access credentials"


def compact(obj):
    return (json.dumps(obj, separators=(",", ":")) + "\n").encode()


def error_body(text):
    return compact({"error": text, "code": 500})


def rsa_line(comment="ops@example.org"):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pub = key.public_key()
    line = pub.public_bytes(serialization.Encoding.OpenSSH, serialization.PublicFormat.OpenSSH).decode()
    der = pub.public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    digest = hashlib.md5(der).hexdigest()
    return line + " " + comment, ":".join(digest[i:i + 2] for i in range(0, 32, 2))


def amis_file():
    """moto's image list: the catalogue's us-east-1 codes, nothing else."""
    amis = [{"ami_id": ami, "name": distro, "description": distro, "owner_id": "123456789012", "public": True,
             "virtualization_type": "hvm", "architecture": "x86_64", "state": "available", "image_type": "machine",
             "hypervisor": "xen", "root_device_type": "ebs",
             "root_device_name": "xvda" if distro.startswith("debian") else "/dev/sda1", "sriov": "simple"}
            for distro, ami in CATALOGUE_US_EAST_1.items()]
    fd, path = tempfile.mkstemp(prefix="dravik-amis-", suffix=".json")
    with os.fdopen(fd, "w") as f:
        json.dump(amis, f)
    return path


def moto_post(moto, path, body=b""):
    req = urllib.request.Request(moto.url + path, data=body, headers={"Content-Type": "text/plain"}, method="POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        return r.read()


def recorded_calls(moto, action):
    """The form parameters of each recorded call of action, in order."""
    with urllib.request.urlopen(moto.url + "/moto-api/recorder/download-recording", timeout=10) as r:
        lines = r.read().decode().splitlines()
    calls = []
    for line in lines:
        entry = json.loads(line)
        body = entry.get("body") or ""
        if entry.get("body_encoded"):
            body = base64.b64decode(body).decode()
        params = urllib.parse.parse_qsl(body, keep_blank_values=True)
        if dict(params).get("Action") == action:
            calls.append(params)
    return calls


def boto_ec2(moto, region):
    return boto3.client("ec2", endpoint_url=moto.url, region_name=region,
                        aws_access_key_id=AWS_CREDS["access_key_id"],
                        aws_secret_access_key=AWS_CREDS["access_key_secret"])


def record_of(instance, region):
    """The machine record the service must give for a boto3 instance description."""
    tags = [t["Value"] for t in instance.get("Tags", []) if t["Key"] == "Name"]
    public = [v for v in (instance.get("PublicIpAddress"), instance.get("PublicDnsName")) if v]
    private = []
    for nic in instance.get("NetworkInterfaces", []):
        private += [nic[k] for k in ("PrivateIpAddress", "PrivateDnsName") if k in nic]
    words = {0: "pending", 16: "running", 32: "stopped", 48: "terminated", 64: "stopped", 80: "stopped"}
    return {"id": instance["InstanceId"], "name": tags[0] if tags else "", "cloud": "aws", "region": region,
            "size": instance["InstanceType"], "image": instance["ImageId"],
            "status": words.get(instance["State"]["Code"] & 0xFF, "unknown"), "vpc_id": instance.get("VpcId", ""),
            "subnet_id": instance.get("SubnetId", ""), "firewalls": [g["GroupId"] for g in instance["SecurityGroups"]],
            "network": {"private_ip": private, "public_ip": public}}


class AwsComputeAgainstMoto(worlds.MotoWorld):
    @classmethod
    def moto_env(cls):
        cls.amis = amis_file()
        cls.recording = tempfile.mktemp(prefix="dravik-moto-recording-")
        return {"MOTO_AMIS_PATH": cls.amis, "MOTO_ENABLE_AMI_VALIDATION": "true",
                "MOTO_ENABLE_KEYPAIR_VALIDATION": "true", "MOTO_RECORDER_FILEPATH": cls.recording}

    @classmethod
    def prepare(cls):
        moto_post(cls.moto, "/moto-api/recorder/start-recording")

    @classmethod
    def stop_world(cls):
        super().stop_world()
        for path in (cls.amis, cls.recording):
            if os.path.exists(path):
                os.remove(path)

    def call(self, method, path, body=None, region="us-east-1"):
        return self.svc.request(method, path, auth(dict(AWS_CREDS, access_key_region=region)), body)

    def assertAnswer(self, a, status, body):
        self.assertEqual((a.status, a.body), (status, body), a)
        self.assertEqual(a.header("Content-Type"), "application/json; charset=utf-8")

    def test_machine_life_cycle(self):
        moto_post(self.moto, "/moto-api/recorder/reset-recording")
        ec2 = boto_ec2(self.moto, "us-east-1")
        sg = ec2.create_security_group(GroupName="k3v-fw-web", Description="web")["GroupId"]
        line, fingerprint = rsa_line()
        body = {"cluster_name": "k3v", "image": "debian10", "region": "us-east-1", "names": ["web-1", "web-2"],
                "size": "t3.small", "firewalls": [sg], "key": {"name": "deploy", "public_key": line},
                "volumes": [{"name": "root", "type": "ssd", "size": 12, "iops": 3000, "encrypted": True}],
                "os_user": "", "vpc_id": "vpc-ignored", "cluster_id": "c-1"}
        a = self.call("POST", "/aws/vm", body)
        self.assertEqual(a.status, 200, a)
        created = a.json()

        # The one launch, as moto received it. moto launches MinCount machines
        # only: one for two names, which takes the first name.
        runs = recorded_calls(self.moto, "RunInstances")
        self.assertEqual(len(runs), 1)
        params = runs[0]
        token = dict(params)["ClientToken"]
        self.assertRegex(token, r"^[0-9a-f]{32}$")
        self.assertEqual(params, [
            ("Action", "RunInstances"), ("Version", "2016-11-15"), ("ImageId", CATALOGUE_US_EAST_1["debian10"]),
            ("InstanceType", "t3.small"), ("MinCount", "1"), ("MaxCount", "2"), ("KeyName", "deploy"),
            ("SubnetId", ""), ("SecurityGroupId.1", sg), ("BlockDeviceMapping.1.DeviceName", "xvda"),
            ("BlockDeviceMapping.1.Ebs.VolumeSize", "12"), ("BlockDeviceMapping.1.Ebs.VolumeType", "gp2"),
            ("BlockDeviceMapping.1.Ebs.DeleteOnTermination", "true"),
            ("TagSpecification.1.ResourceType", "instance"), ("TagSpecification.1.Tag.1.Key", "Name"),
            ("TagSpecification.1.Tag.1.Value", "k3v"), ("TagSpecification.2.ResourceType", "volume"),
            ("TagSpecification.2.Tag.1.Key", "Name"), ("TagSpecification.2.Tag.1.Value", "k3v"),
            ("ClientToken", token)])

        # What moto made: the machine, named after the launch; its root disk
        # with the volume tag; the imported key under its EC2 fingerprint.
        self.assertEqual(len(created), 1)
        iid = created[0]["id"]
        instance = ec2.describe_instances(InstanceIds=[iid])["Reservations"][0]["Instances"][0]
        self.assertEqual(instance["ImageId"], CATALOGUE_US_EAST_1["debian10"])
        self.assertEqual(instance["KeyName"], "deploy")
        self.assertEqual(instance["ClientToken"], token)
        self.assertEqual(instance["Tags"], [{"Key": "Name", "Value": "web-1"}])
        self.assertEqual([(m["DeviceName"], m["Ebs"]["DeleteOnTermination"]) for m in instance["BlockDeviceMappings"]],
                         [("xvda", True)])
        vol_id = instance["BlockDeviceMappings"][0]["Ebs"]["VolumeId"]
        volume = ec2.describe_volumes(VolumeIds=[vol_id])["Volumes"][0]
        self.assertEqual((volume["Size"], volume["VolumeType"], volume["Tags"]),
                         (12, "gp2", [{"Key": "Name", "Value": "k3v"}]))
        self.assertEqual([(k["KeyName"], k["KeyFingerprint"]) for k in ec2.describe_key_pairs()["KeyPairs"]],
                         [("deploy", fingerprint)])

        # The creation answer shows the machine as launched: the cluster's name.
        launched = dict(record_of(instance, "us-east-1"), name="k3v", status="pending")
        self.assertEqual(a.body, compact([launched]))

        # Listed, read and polled: the records of what moto describes.
        want = record_of(instance, "us-east-1")
        self.assertEqual(want["status"], "running")
        self.assertEqual(want["firewalls"], [sg])
        self.assertAnswer(self.call("GET", "/aws/vm"), 200, compact([want]))
        self.assertAnswer(self.call("GET", "/aws/vm/" + iid), 200, compact(want))
        self.assertAnswer(self.call("GET", "/aws/vm/status?ids=" + iid), 200, compact({iid: "running"}))
        self.assertAnswer(self.call("GET", "/aws/volume"), 200, compact([
            {"id": vol_id, "name": "k3v", "type": "ssd", "iops": 0, "encrypted": False, "size": 12,
             "region": volume["AvailabilityZone"], "attached": True, "attachments": [iid], "status": "ok"}]))
        self.assertAnswer(self.call("GET", "/aws/keys/" + fingerprint), 200,
                          compact([{"id": "deploy", "name": "deploy", "fingerprint": fingerprint}]))

        # Deleted: terminated in moto, left out of the list, still readable.
        self.assertAnswer(self.call("DELETE", "/aws/vm/" + iid), 200, b"{}\n")
        instance = ec2.describe_instances(InstanceIds=[iid])["Reservations"][0]["Instances"][0]
        self.assertEqual(instance["State"]["Name"], "terminated")
        self.assertAnswer(self.call("GET", "/aws/vm"), 200, b"[]\n")
        got = self.call("GET", "/aws/vm/" + iid)
        self.assertAnswer(got, 200, compact(record_of(instance, "us-east-1")))
        self.assertEqual(got.json()["status"], "terminated")
        self.assertAnswer(self.call("GET", "/aws/vm/status?ids=" + iid), 200, compact({iid: "terminated"}))

        # A second creation with the same public key reuses the key pair.
        body = {"cluster_name": "k3v", "image": "ubuntu20.04", "region": "us-east-1", "names": ["db-1"],
                "size": "t3.nano", "key": {"name": "other-name", "public_key": line}}
        a = self.call("POST", "/aws/vm", body)
        self.assertEqual(a.status, 200, a)
        params = dict(recorded_calls(self.moto, "RunInstances")[-1])
        self.assertEqual((params["ImageId"], params["KeyName"], params["MaxCount"]),
                         (CATALOGUE_US_EAST_1["ubuntu20.04"], "deploy", "1"))
        self.assertNotIn("BlockDeviceMapping.1.DeviceName", params)
        self.assertNotIn("SecurityGroupId.1", params)
        self.assertNotEqual(params["ClientToken"], token)
        self.assertEqual([k["KeyName"] for k in ec2.describe_key_pairs()["KeyPairs"]], ["deploy"])
        self.call("DELETE", "/aws/vm/" + a.json()[0]["id"])

    def test_cloud_errors_answer_500_with_the_clouds_text(self):
        missing = "i-0123456789abcdef0"
        not_found = "InvalidInstanceID.NotFound: The instance ID '%s' does not exist" % missing
        cases = [
            ("GET", "/aws/vm/" + missing, None, "DescribeInstances: " + not_found),
            ("GET", "/aws/vm/status?ids=" + missing, None, "DescribeInstanceStatus: " + not_found),
            ("DELETE", "/aws/vm/" + missing, None, "TerminateInstances: " + not_found),
            # A custom image that does not exist.
            ("POST", "/aws/vm", {"image": "ami-12345678", "os_user": "ec2-user", "names": ["a"], "size": "t3.small"},
             "run AWS instance: RunInstances: InvalidAMIID.NotFound: The image id '[ami-12345678]' does not exist"),
        ]
        for method, path, body, text in cases:
            with self.subTest(method=method, path=path):
                self.assertAnswer(self.call(method, path, body), 500, error_body(text))
        # The failures are logged at error level with the same record.
        self.assertTrue(harness.wait_until(lambda: error_body(cases[0][3]).decode().strip() in self.svc.log()))

    def test_key_pairs(self):
        region = "eu-west-1"
        ec2 = boto_ec2(self.moto, region)
        line, fingerprint = rsa_line()
        other, other_fp = rsa_line("second@example.org")
        ec2.import_key_pair(KeyName="made-by-boto3", PublicKeyMaterial=other.encode())

        a = self.call("POST", "/aws/keys", {"name": "k1", "public_key": line}, region)
        self.assertAnswer(a, 200, compact({"id": "k1", "name": "k1", "fingerprint": fingerprint}))
        pairs = ec2.describe_key_pairs()["KeyPairs"]
        self.assertEqual(sorted((k["KeyName"], k["KeyFingerprint"]) for k in pairs),
                         [("k1", fingerprint), ("made-by-boto3", other_fp)])

        # The same public key under another name: the existing pair.
        a = self.call("POST", "/aws/keys", {"name": "k2", "public_key": line.rsplit(" ", 1)[0]}, region)
        self.assertAnswer(a, 200, compact({"id": "k1", "name": "k1", "fingerprint": fingerprint}))
        self.assertEqual(len(ec2.describe_key_pairs()["KeyPairs"]), 2)

        want = [{"id": k["KeyName"], "name": k["KeyName"], "fingerprint": k["KeyFingerprint"]}
                for k in ec2.describe_key_pairs()["KeyPairs"]]
        self.assertAnswer(self.call("GET", "/aws/keys", None, region), 200, compact(want))
        self.assertAnswer(self.call("GET", "/aws/keys/" + other_fp, None, region), 200,
                          compact([{"id": "made-by-boto3", "name": "made-by-boto3", "fingerprint": other_fp}]))

        self.assertAnswer(self.call("DELETE", "/aws/keys/k1", None, region), 200, b"{}\n")
        self.assertEqual([k["KeyName"] for k in ec2.describe_key_pairs()["KeyPairs"]], ["made-by-boto3"])
        self.assertAnswer(self.call("GET", "/aws/keys/" + fingerprint, None, region), 200, b"[]\n")
        # The key request is checked before EC2 is asked anything.
        self.assertAnswer(self.call("POST", "/aws/keys", {"name": "k3", "public_key": "ssh-rsa"}, region), 500,
                          error_body("parsing public key: Invalid key format; must contain at least two fields "
                                     "(keytype data [comment])"))

    def test_volume_records(self):
        region = "eu-west-3"
        ec2 = boto_ec2(self.moto, region)
        self.assertAnswer(self.call("GET", "/aws/volume", None, region), 200, b"[]\n")
        data = ec2.create_volume(AvailabilityZone="eu-west-3b", Size=5, VolumeType="gp2", Encrypted=True,
                                 TagSpecifications=[{"ResourceType": "volume", "Tags": [
                                     {"Key": "env", "Value": "prod"}, {"Key": "Name", "Value": "data"}]}])["VolumeId"]
        fast = ec2.create_volume(AvailabilityZone="eu-west-3a", Size=4, VolumeType="io1", Iops=400)["VolumeId"]
        cold = ec2.create_volume(AvailabilityZone="eu-west-3c", Size=100, VolumeType="sc1")["VolumeId"]
        order = [v["VolumeId"] for v in ec2.describe_volumes()["Volumes"]]
        iops = {v["VolumeId"]: v.get("Iops", 0) for v in ec2.describe_volumes()["Volumes"]}
        records = {
            data: {"id": data, "name": "data", "type": "ssd", "iops": iops[data], "encrypted": True, "size": 5,
                   "region": "eu-west-3b", "attached": False, "attachments": [], "status": "ok"},
            fast: {"id": fast, "name": "", "type": "iossd", "iops": 400, "encrypted": False, "size": 4,
                   "region": "eu-west-3a", "attached": False, "attachments": [], "status": "ok"},
            cold: {"id": cold, "name": "", "type": "hdd", "iops": iops[cold], "encrypted": False, "size": 100,
                   "region": "eu-west-3c", "attached": False, "attachments": [], "status": "ok"},
        }
        self.assertEqual(sorted(order), sorted(records))
        self.assertAnswer(self.call("GET", "/aws/volume", None, region), 200, compact([records[v] for v in order]))


class LaunchTokenAcrossRetries(unittest.TestCase):
    """Every attempt of one launch carries the same ClientToken, so a retry of
    a launch that EC2 had served cannot launch the machines twice."""

    def test_attempts_share_the_token(self):
        fake = harness.start_fake("aws_flaky")
        try:
            with Service(env={"AWS_ENDPOINT_URL": fake.url}) as svc:
                harness.request(fake.port, "POST", "/_fail", {"Content-Type": "application/json"},
                                {"status": 503, "code": "Unavailable", "message": "busy", "times": 2})
                body = {"cluster_name": "k3v", "image": "ubuntu20.04", "region": "us-east-1", "names": ["a", "b"],
                        "size": "t3.small"}
                a = svc.request("POST", "/aws/vm", auth(AWS_CREDS), body)
                # The third attempt reaches the fake, which serves no launches.
                self.assertEqual((a.status, a.body), (500, error_body(
                    "run AWS instance: RunInstances: InvalidAction: "
                    "The action RunInstances is not valid for this web service.")))
                calls = harness.fake_calls(fake)
                self.assertEqual(len(calls), 3)
                self.assertEqual({c["body"] for c in calls}, {calls[0]["body"]})
                self.assertRegex(calls[0]["body"], r"&ClientToken=[0-9a-f]{32}$")
                # A new request launches with a new token.
                harness.request(fake.port, "DELETE", "/_calls")
                svc.request("POST", "/aws/vm", auth(AWS_CREDS), body)
                again = harness.fake_calls(fake)
                self.assertEqual(len(again), 1)
                self.assertNotEqual(re.search(r"ClientToken=(\w+)", again[0]["body"]).group(1),
                                    re.search(r"ClientToken=(\w+)", calls[0]["body"]).group(1))
        finally:
            fake.stop()


class CanaryNeverLeaks(unittest.TestCase):
    """A canary in every credential field, through every AWS compute route
    while moto refuses the signature: it shows in no answer and no log line."""

    CANARY = "zzcanary5c2d8e41"

    def test_every_route(self):
        fields = harness.CREDENTIAL_TEXT_KEYS
        creds = {f: self.CANARY for f in fields}
        line, _ = rsa_line()
        moto = harness.start_moto()
        try:
            moto_post(moto, "/moto-api/reset-auth", b"0")
            with Service(env={"AWS_ENDPOINT_URL": moto.url}) as svc:
                vm = {"cluster_name": "k3v", "image": "ubuntu20.04", "region": "us-east-1", "names": ["a"],
                      "size": "t3.small"}
                routes = [
                    ("GET", "/aws/vm", None, "list AWS instances: DescribeInstances"),
                    ("GET", "/aws/vm/i-1", None, "DescribeInstances"),
                    ("GET", "/aws/vm/status?ids=i-1", None, "DescribeInstanceStatus"),
                    ("DELETE", "/aws/vm/i-1", None, "TerminateInstances"),
                    ("POST", "/aws/vm", vm, "run AWS instance: RunInstances"),
                    ("POST", "/aws/vm", dict(vm, key={"name": "k", "public_key": line}),
                     "create AWS key: DescribeKeyPairs"),
                    ("GET", "/aws/keys", None, "DescribeKeyPairs"),
                    ("GET", "/aws/keys/aa:bb", None, "DescribeKeyPairs"),
                    ("POST", "/aws/keys", {"name": "k", "public_key": line}, "DescribeKeyPairs"),
                    ("DELETE", "/aws/keys/k", None, "DeleteKeyPair"),
                    ("GET", "/aws/volume", None, "DescribeVolumes"),
                ]
                answers = []
                for method, path, body, context in routes:
                    with self.subTest(method=method, path=path):
                        a = svc.request(method, path, auth(creds), body)
                        answers.append(a)
                        self.assertEqual((a.status, a.body),
                                         (500, error_body(context + ": AuthFailure: " + AUTH_FAILURE)))
                for a in answers:
                    self.assertNotIn(self.CANARY, a.text.lower())
                log = svc.log().lower() + svc.stdout().lower() + svc.stderr().lower()
                self.assertIn("authfailure", log)
                self.assertNotIn(self.CANARY, log)
        finally:
            moto.stop()


if __name__ == "__main__":
    unittest.main()
