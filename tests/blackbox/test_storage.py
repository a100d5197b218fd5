"""Object storage: the bucket routes through the built binary, and the
transfers of the programmatic interface through tests/tools/storage_driver
(no route reaches them), against moto's S3 with its signature checks on
(aws), s3rver (s3) and the Cloud Storage fake tests/fakes/gcs.py (gce)."""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import boto3

import harness
from harness import Process, Service, auth, free_port, request, start_fake, start_moto

DRIVER = os.environ.get("DRAVIK_STORAGE_DRIVER", os.path.join(harness.SOURCE_DIR, "build", "tests", "storage-driver"))
AZURITE = os.path.join(harness.SOURCE_DIR, ".tools", "npm", "node_modules", "azurite", "dist", "src", "blob", "main.js")
S3RVER = os.path.join(harness.SOURCE_DIR, ".tools", "npm", "node_modules", "s3rver", "bin", "s3rver.js")
STORAGE_SCOPE = "https://www.googleapis.com/auth/devstorage.full_control"
MIB = 1024 * 1024


def driver(cloud, op, inp, creds, env=None, args=(), stdin=None, timeout=300):
    """One run of the driver: its report and what it wrote to standard output."""
    e = dict(os.environ)
    e.update(env or {})
    e["DRAVIK_CREDS"] = json.dumps(creds)
    r = subprocess.run([DRIVER, cloud, op, json.dumps(inp), *args], env=e, input=stdin, capture_output=True,
                       timeout=timeout)
    if r.returncode != 0:
        raise AssertionError("driver failed (%d): %s" % (r.returncode, r.stderr.decode(errors="replace")))
    lines = [l for l in r.stderr.decode(errors="replace").splitlines() if l.startswith("DRIVER ")]
    assert lines, r.stderr
    return json.loads(lines[-1][len("DRIVER "):]), r.stdout


class MotoS3:
    """moto's S3 with an IAM user whose keys it checks (signatures included)."""
    cloud = "aws"

    def __init__(self):
        self.moto = start_moto()
        iam = boto3.client("iam", endpoint_url=self.moto.url, region_name="us-east-1",
                           aws_access_key_id="setup", aws_secret_access_key="setup")
        iam.create_user(UserName="storage")
        iam.put_user_policy(UserName="storage", PolicyName="all", PolicyDocument=json.dumps(
            {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}))
        key = iam.create_access_key(UserName="storage")["AccessKey"]
        self.creds = {"access_key_id": key["AccessKeyId"], "access_key_secret": key["SecretAccessKey"],
                      "access_key_region": "us-east-1"}
        a = request(self.moto.port, "POST", "/moto-api/reset-auth", {"Content-Type": "text/plain"}, "0")
        assert a.status == 200, a
        self.env = {"AWS_ENDPOINT_URL_S3": self.moto.url}
        self.s3 = boto3.client("s3", endpoint_url=self.moto.url, region_name="us-east-1",
                               aws_access_key_id=key["AccessKeyId"], aws_secret_access_key=key["SecretAccessKey"])

    def bad_creds(self):
        return dict(self.creds, access_key_secret="x" + self.creds["access_key_secret"][1:])

    def make_bucket(self, name):
        self.s3.create_bucket(Bucket=name)

    def put(self, bucket, key, data):
        self.s3.put_object(Bucket=bucket, Key=key, Body=data)

    def get(self, bucket, key):
        return self.s3.get_object(Bucket=bucket, Key=key)["Body"].read()

    def stop(self):
        self.moto.stop()


class S3rver:
    cloud = "s3"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="dravik-s3rver-")
        port = free_port()
        self.proc = Process(["node", S3RVER, "-d", self.dir, "-a", "127.0.0.1", "-p", str(port), "-s"], port)
        self.creds = {"endpoint": "127.0.0.1:%d" % port, "access_key_id": "S3RVER", "access_key_secret": "S3RVER",
                      "use_ssl": False}
        self.env = {}
        self.s3 = boto3.client("s3", endpoint_url=self.proc.url, region_name="us-east-1",
                               aws_access_key_id="S3RVER", aws_secret_access_key="S3RVER")

    def bad_creds(self):
        return dict(self.creds, access_key_id="NOT-S3RVER")

    def make_bucket(self, name):
        self.s3.create_bucket(Bucket=name)

    def put(self, bucket, key, data):
        self.s3.put_object(Bucket=bucket, Key=key, Body=data)

    def get(self, bucket, key):
        return self.s3.get_object(Bucket=bucket, Key=key)["Body"].read()

    def stop(self):
        self.proc.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class FakeGcs:
    cloud = "gce"

    def __init__(self):
        self.fake = start_fake("gcs")
        pem, pub = harness.new_service_key()
        email = "storage@test-project.iam.gserviceaccount.com"
        a = request(self.fake.port, "POST", "/_accounts", {"Content-Type": "application/json"},
                    {"client_email": email, "private_key_id": "kid-1", "public_key": pub, "scopes": [STORAGE_SCOPE]})
        assert a.status == 204, a
        self.creds = harness.service_account("test-project", "kid-1", pem, email, self.fake.url + "/token")
        self.env = {"STORAGE_EMULATOR_HOST": "127.0.0.1:%d" % self.fake.port}

    def bad_creds(self):
        other, _ = harness.new_service_key()
        return dict(self.creds, private_key=other)

    def control(self, path, body):
        a = request(self.fake.port, "POST", path, {"Content-Type": "application/json"}, body)
        assert a.status == 204, a

    def make_bucket(self, name):
        # The fake's tokens come from a signed assertion: the driver signs.
        out, _ = driver("gce", "create", {"bucket": name}, self.creds, self.env)
        assert out["error"] is None, out

    def put(self, bucket, key, data):
        path = os.path.join(tempfile.mkdtemp(prefix="dravik-gcs-put-"), "f")
        with open(path, "wb") as f:
            f.write(data)
        out, _ = driver("gce", "upload-sync", {"bucket": bucket, "local_filename": path, "remote_filename": key},
                        self.creds, self.env)
        shutil.rmtree(os.path.dirname(path))
        assert out["error"] is None, out

    def get(self, bucket, key):
        out, data = driver("gce", "download-sync", {"bucket": bucket, "local_filename": "-", "remote_filename": key},
                           self.creds, self.env)
        assert out["error"] is None, out
        return data

    def stop(self):
        self.fake.stop()


class Azurite:
    """azurite's Blob service (shared-key checks) and the Resource Manager fake
    that gives the storage account's key."""
    cloud = "az"

    def __init__(self):
        import base64
        self.dir = tempfile.mkdtemp(prefix="dravik-azurite-")
        self.account = "dravikstore"
        self.key = base64.b64encode(os.urandom(64)).decode()
        port = free_port()
        self.blob = Process(["node", AZURITE, "--blobHost", "127.0.0.1", "--blobPort", str(port), "-l", self.dir,
                             "--disableTelemetry", "--silent"], port,
                            env={"AZURITE_ACCOUNTS": "%s:%s" % (self.account, self.key)})
        self.arm = start_fake("azure")
        a = request(self.arm.port, "POST", "/_config", {"Content-Type": "application/json"},
                    {"storage_accounts": {self.account: {"resource_group": "REVIZOR", "key": self.key}}})
        assert a.status == 204, a
        self.creds = {"tenant_id": "77777777-7777-7777-7777-777777777777",
                      "application_id": "11111111-1111-1111-1111-111111111111",
                      "client_secret": "fake-client-secret",
                      "subscription_id": "99999999-9999-9999-9999-999999999999",
                      "resource_group": "REVIZOR", "storage_account": self.account}
        self.env = {"AZURE_AUTHORITY_HOST": self.arm.url + "/", "AZURE_RESOURCE_MANAGER_ENDPOINT": self.arm.url + "/",
                    "AZURE_STORAGE_BLOB_ENDPOINT": self.blob.url}

    def bad_creds(self):
        return dict(self.creds, storage_account="nosuchaccount")

    def make_bucket(self, name):
        out, _ = driver("az", "create", {"bucket": name}, self.creds, self.env)
        assert out["error"] is None, out

    def put(self, bucket, key, data):
        path = os.path.join(tempfile.mkdtemp(prefix="dravik-az-put-"), "f")
        with open(path, "wb") as f:
            f.write(data)
        out, _ = driver("az", "upload-sync", {"bucket": bucket, "local_filename": path, "remote_filename": key},
                        self.creds, self.env)
        shutil.rmtree(os.path.dirname(path))
        assert out["error"] is None, out

    def get(self, bucket, key):
        out, data = driver("az", "download-sync", {"bucket": bucket, "local_filename": "-", "remote_filename": key},
                           self.creds, self.env)
        assert out["error"] is None, out
        return data

    def stop(self):
        self.blob.stop()
        self.arm.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(MIB), b""):
            h.update(block)
    return h.hexdigest()


class StoreCase:
    """The same transfers on every store (mixed into one TestCase per store)."""
    PEER = None

    @classmethod
    def setUpClass(cls):
        cls.peer = cls.PEER()
        cls.dir = tempfile.mkdtemp(prefix="dravik-storage-")
        cls.bucket = "transfers-" + cls.peer.cloud
        cls.peer.make_bucket(cls.bucket)
        cls.files = {}
        for name, size in (("empty", 0), ("one", 1), ("big", 64 * MIB + 3)):
            path = os.path.join(cls.dir, name)
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            cls.files[name] = path

    @classmethod
    def tearDownClass(cls):
        cls.peer.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def run_driver(self, op, inp, creds=None, args=(), stdin=None):
        return driver(self.peer.cloud, op, inp, creds or self.peer.creds, self.peer.env, args, stdin)

    def test_upload_then_download_byte_for_byte(self):
        for name, path in self.files.items():
            with self.subTest(name):
                size = os.path.getsize(path)
                out, _ = self.run_driver("upload-sync", {"bucket": self.bucket, "local_filename": path,
                                                         "remote_filename": "dir/" + name}, args=["--ctx", "--progress"])
                self.assertIsNone(out["error"], out)
                self.assertEqual(out["record"]["status"], 3)
                self.assertEqual(out["progress"], size)
                self.assertEqual(out["output"]["bucket"], self.bucket)
                target = os.path.join(self.dir, name + ".down")
                out, _ = self.run_driver("download-sync", {"bucket": self.bucket, "local_filename": target,
                                                           "remote_filename": "dir/" + name},
                                         args=["--ctx", "--progress"])
                self.assertIsNone(out["error"], out)
                self.assertEqual(out["output"]["size"], size)
                self.assertEqual(out["progress"], size)
                self.assertEqual(digest(target), digest(path))
                self.assertEqual(self.peer.get(self.bucket, "dir/" + name) if size < MIB else b"",
                                 read(path) if size < MIB else b"")

    ESCAPED_KEY = "a dir/x y+z&%3F?#é.bin"

    def test_names_that_need_escaping(self):
        key = self.ESCAPED_KEY
        out, _ = self.run_driver("upload-sync", {"bucket": self.bucket, "local_filename": self.files["one"],
                                                 "remote_filename": key})
        self.assertIsNone(out["error"], out)
        self.assertEqual(self.peer.get(self.bucket, key), read(self.files["one"]))

    def test_async_transfers_end_in_done_records(self):
        out, _ = self.run_driver("upload", {"bucket": self.bucket, "local_filename": self.files["one"],
                                            "remote_filename": "async"})
        self.assertIsNone(out["error"])
        self.assertEqual(list(out["output"].keys()), ["upload_id", "first_status"])
        self.assertIn(out["output"]["first_status"], (2, 3))  # running at once, never "created"
        self.assertEqual(out["record"]["status"], 3, out)
        self.assertEqual(out["record"]["status_string"], "done")
        self.assertEqual(out["record"]["id"], out["output"]["upload_id"])
        self.assertEqual(len(out["record"]["id"]), 20)
        out, data = self.run_driver("download", {"bucket": self.bucket, "local_filename": "-",
                                                 "remote_filename": "async"})
        self.assertEqual(out["record"]["status"], 3, out)
        self.assertEqual(out["record"]["info"]["size"], 1)
        self.assertEqual(data, read(self.files["one"]))

    def test_upload_from_standard_input_and_a_custom_stream(self):
        data = os.urandom(3 * MIB + 5)
        for args in ([], ["--stdin-custom"]):
            with self.subTest(args):
                out, _ = self.run_driver("upload-sync", {"bucket": self.bucket, "local_filename": "-",
                                                         "remote_filename": "stdin"}, args=args, stdin=data)
                self.assertIsNone(out["error"], out)
                self.assertEqual(self.peer.get(self.bucket, "stdin"), data)

    def test_refused_upload_ends_in_status_4(self):
        out, _ = self.run_driver("upload", {"bucket": self.bucket, "local_filename": self.files["one"],
                                            "remote_filename": "refused"}, creds=self.peer.bad_creds())
        self.assertEqual(out["record"]["status"], 4, out)
        self.assertEqual(out["record"]["status_string"], "error")
        self.assertTrue(out["record"]["error"].startswith("Upload failed: "), out)

    def test_missing_local_file(self):
        out, _ = self.run_driver("upload-sync", {"bucket": self.bucket, "local_filename": "/nonexistent/f",
                                                 "remote_filename": "x"})
        self.assertEqual(out["error"], "Failed to open local file: open /nonexistent/f: no such file or directory")
        self.assertEqual(out["record"]["status"], 4)

    def test_failed_download_leaves_the_target_untouched(self):
        target = os.path.join(self.dir, "keep")
        with open(target, "wb") as f:
            f.write(b"precious")
        out, _ = self.run_driver("download-sync", {"bucket": self.bucket, "local_filename": target,
                                                   "remote_filename": "no-such-object"})
        self.assertTrue(out["error"].startswith("Download failed: "), out)
        self.assertEqual(out["record"]["status"], 4)
        self.assertEqual(read(target), b"precious")
        self.assertEqual(sorted(os.listdir(self.dir)).count("keep"), 1)
        self.assertFalse([n for n in os.listdir(self.dir) if n.startswith(".keep.")])

    def test_exists_and_delete_file(self):
        self.peer.put(self.bucket, "to-delete", b"x")
        out, _ = self.run_driver("exists", {"bucket": self.bucket})
        self.assertEqual(out["output"], {"exists": True})
        out, _ = self.run_driver("exists", {"bucket": "no-such-bucket-here"})
        self.assertEqual(out["output"], {"exists": False})
        out, _ = self.run_driver("delete-file", {"bucket": self.bucket, "remote_filename": "to-delete"})
        self.assertEqual(out["output"], {"deleted": True})


class AwsTransfers(StoreCase, unittest.TestCase):
    PEER = MotoS3
    # moto re-encodes "+", "&", "%" and non-ASCII differently from S3 when it
    # checks a signature (boto3's own uploads of such keys are refused too).
    ESCAPED_KEY = "a dir/x y?#.bin"

    def test_watchdog_stops_a_stalled_multipart_upload(self):
        proxy = start_fake("stall_proxy", "--upstream", str(self.peer.moto.port), "--after", str(2 * MIB),
                           "--seconds", "20")
        try:
            start = time.monotonic()
            out, _ = driver("aws", "upload-sync", {"bucket": self.bucket, "local_filename": self.files["big"],
                                                   "remote_filename": "stalled", "progress_timeout": 1000000000},
                            self.peer.creds, {"AWS_ENDPOINT_URL_S3": proxy.url})
            self.assertLess(time.monotonic() - start, 15)
            self.assertEqual(out["error"], "Upload failed: operation cancelled due to no progress within 1s")
            self.assertEqual(out["record"]["status"], 4)
            # The stopped upload was aborted: no multipart upload is left open.
            self.assertEqual(self.peer.s3.list_multipart_uploads(Bucket=self.bucket).get("Uploads", []), [])
        finally:
            proxy.stop()


class S3CompatibleTransfers(StoreCase, unittest.TestCase):
    PEER = S3rver

    def test_a_failed_asynchronous_transfer_logs_one_line(self):
        inp = {"bucket": self.bucket, "local_filename": self.files["one"], "remote_filename": "logged"}
        _, out = self.run_driver("upload", inp, creds=self.peer.bad_creds())
        lines = [l for l in out.decode().splitlines() if "[ERRO]" in l]
        self.assertEqual(len(lines), 1, out)
        self.assertIn("uploading", lines[0])
        self.assertIn("Upload failed: ", lines[0])
        self.assertNotIn(self.peer.creds["access_key_secret"] + "x", lines[0])
        _, out = self.run_driver("upload-sync", inp, creds=self.peer.bad_creds())
        self.assertNotIn(b"[ERRO]", out)


class GceTransfers(StoreCase, unittest.TestCase):
    PEER = FakeGcs

    def test_watchdog_stops_a_stalled_download_with_its_own_text(self):
        self.peer.put(self.bucket, "slow", os.urandom(2 * MIB))
        self.peer.control("/_stall", {"after": MIB, "seconds": 20})
        start = time.monotonic()
        out, _ = self.run_driver("download-sync", {"bucket": self.bucket, "local_filename": os.path.join(self.dir, "slow"),
                                                   "remote_filename": "slow", "progress_timeout": 1000000000})
        self.assertLess(time.monotonic() - start, 15)
        self.assertEqual(out["error"], "Download failed: operation cancelled due to no progress within 1s")
        self.assertEqual(out["record"]["status"], 4)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "slow")))

    def test_watchdog_stops_a_stalled_upload(self):
        self.peer.control("/_stall", {"after": 1000, "seconds": 20})
        out, _ = self.run_driver("upload-sync", {"bucket": self.bucket, "local_filename": self.files["big"],
                                                 "remote_filename": "stalled", "progress_timeout": 1000000000})
        self.assertEqual(out["error"], "Upload failed: operation cancelled due to no progress within 1s")


class AzureTransfers(StoreCase, unittest.TestCase):
    PEER = Azurite


class Routes(unittest.TestCase):
    """The four routes, answers byte for byte."""

    def check_routes(self, peer, bucket):
        with Service(env=peer.env) as svc:
            h = dict(auth(peer.creds), **{"Content-Type": "application/json"})
            a = svc.request("POST", "/%s/storage" % peer.cloud, h, json.dumps({"bucket": bucket}))
            self.assertEqual((a.status, a.body), (200, b'{"created":true}\n'), a)
            a = svc.request("GET", "/%s/storage" % peer.cloud, auth(peer.creds))
            self.assertEqual(a.status, 200, a)
            self.assertIn({"name": bucket}, a.json())
            self.assertEqual(a.header("Content-Type"), "application/json; charset=utf-8")
            a = svc.request("GET", "/%s/storage/anything" % peer.cloud, auth(peer.creds))
            self.assertEqual((a.status, a.body), (200, b"null\n"))
            a = svc.request("DELETE", "/%s/storage/%s" % (peer.cloud, bucket), auth(peer.creds))
            self.assertEqual((a.status, a.body), (200, b'{"deleted":true}\n'), a)
            a = svc.request("DELETE", "/%s/storage/%s" % (peer.cloud, bucket), auth(peer.creds))
            self.assertEqual(a.status, 500, a)
            self.assertEqual(a.json()["code"], 500)
            a = svc.request("POST", "/%s/storage" % peer.cloud, h, "not json")
            self.assertEqual(a.status, 500, a)
            a = svc.request("POST", "/%s/storage" % peer.cloud, h, "{}")
            self.assertEqual(a.status, 500, a)
            return svc

    def test_aws(self):
        peer = MotoS3()
        try:
            self.check_routes(peer, "routes-aws")
            with Service(env=peer.env) as svc:
                a = svc.request("GET", "/aws/storage", auth(peer.creds))
                self.assertEqual(a.body, b"[]\n")
                h = dict(auth(peer.bad_creds()), **{"Content-Type": "application/json"})
                a = svc.request("POST", "/aws/storage", h, json.dumps({"bucket": "refused"}))
                self.assertEqual(a.status, 500)
                self.assertTrue(a.json()["error"].startswith("CreateBucket: SignatureDoesNotMatch"), a)
                self.assertNotIn(peer.creds["access_key_secret"][1:], a.text)
        finally:
            peer.stop()

    def test_s3_compatible(self):
        peer = S3rver()
        try:
            self.check_routes(peer, "routes-s3")
            with Service(env=peer.env) as svc:
                a = svc.request("GET", "/s3/storage", auth(peer.creds))
                self.assertEqual(a.body, b"[]\n")
        finally:
            peer.stop()

    def test_gce(self):
        peer = FakeGcs()
        try:
            self.check_routes(peer, "routes-gce")
            with Service(env=peer.env) as svc:
                a = svc.request("GET", "/gce/storage", auth(peer.creds))
                self.assertEqual((a.status, a.body), (200, b"null\n"))  # no bucket: null, not []
                calls = json.loads(request(peer.fake.port, "GET", "/_calls").body)
                self.assertTrue(all(c["headers"].get("Authorization", "").startswith("Bearer ya29.fake-")
                                    for c in calls))
                # A failed walk is an error, not an empty answer.
                a = svc.request("GET", "/gce/storage", auth(peer.bad_creds()))
                self.assertEqual(a.status, 500, a)
        finally:
            peer.stop()

    def test_az(self):
        peer = Azurite()
        try:
            self.check_routes(peer, "routes-az")
            with Service(env=peer.env) as svc:
                a = svc.request("GET", "/az/storage", auth(peer.creds))
                self.assertEqual((a.status, a.body), (200, b"[]\n"))
        finally:
            peer.stop()

    def test_do_is_not_a_storage_cloud(self):
        with Service() as svc:
            a = svc.request("GET", "/do/storage", auth({"token": "dop_v1_abc"}))
            self.assertEqual(a.status, 500, a)
            self.assertEqual(a.body, b'{"error":"do is not a supported cloud","code":500}\n')


if __name__ == "__main__":
    unittest.main()
