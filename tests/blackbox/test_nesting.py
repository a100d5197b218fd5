"""Deeply nested documents from outside: request bodies on every route that
reads one, the credentials header, and cloud answers (JSON of DigitalOcean,
Compute Engine and the token endpoints, XML of EC2 and S3). Each is refused
with the route's usual error for an undecodable document, nested 512 deep at
most, and the process lives on."""
import http.server
import json
import os
import sqlite3
import threading
import unittest

from harness import AWS_CREDS, Service, new_service_key, service_account

DEPTH = 512
SUPPORTED = b'["ubuntu20.04","ubuntu18.04","ubuntu16.04","debian10","debian9","centos8","centos7"]\n'
# The body that once ended the process: 40 KB, nested 20,000 deep.
PROBE = (b'{"x":' + b"[" * 20000 + b"]" * 20000 +
         b',"vms":{},"users":[{"username":"a","public_keys":["k"]}]}')
DEEP = b"[" * 300000 + b"]" * 300000


def too_deep(byte):
    return "invalid JSON: nesting deeper than 512 at byte %d" % byte


def nested_arrays(depth):
    return b"[" * depth + b"]" * depth


class CloudFake:
    """One loopback server standing in for every cloud endpoint: each path
    answers what the test set for it (status, content type, body), any other
    path 404. Requests are read whole and recorded (method, path); nothing
    is checked."""

    def __init__(self):
        self.answers = {}
        self.calls = []
        fake = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                fake.calls.append((self.command, self.path))
                status, ctype, body = fake.answers.get(self.path.split("?", 1)[0], (404, "text/plain", b"none"))
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_PUT = do_DELETE = answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
        self.thread.start()

    def set(self, path, body, status=200, ctype="application/json"):
        self.answers[path] = (status, ctype, body)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=10)


class Nesting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cloud = CloudFake()
        try:
            cls.start_service()
        except Exception:
            cls.cloud.stop()
            raise

    @classmethod
    def start_service(cls):
        url = cls.cloud.url
        cls.svc = Service(env={
            "AWS_ENDPOINT_URL": url, "DIGITALOCEAN_API_URL": url + "/",
            "CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE": url + "/compute/v1/",
            "AZURE_AUTHORITY_HOST": url + "/", "AZURE_RESOURCE_MANAGER_ENDPOINT": url,
        }).start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()
        cls.cloud.stop()

    def setUp(self):
        self.cloud.answers.clear()
        self.cloud.calls.clear()
        if self.svc.proc.poll() is not None:
            # An earlier test ended the process (and failed for it): this one
            # gets its own.
            self.svc.cleanup()
            self.start_service()

    def tearDown(self):
        self.assert_alive()

    def assert_alive(self):
        self.assertIsNone(self.svc.proc.poll(), "the service ended:\n" + self.svc.stderr()[-3000:])
        self.assertEqual(self.svc.get("/supported-images").body, SUPPORTED)
        for out in (self.svc.stderr(), self.svc.log()):
            self.assertNotIn("stack-overflow", out)
            self.assertNotIn("AddressSanitizer", out)

    def send(self, method, path, headers, body=None):
        return self.svc.request(method, path, headers, body)

    def assert_error(self, answer, status, text):
        self.assertEqual(answer.status, status, answer)
        self.assertEqual(answer.json(), {"error": text, "code": status})

    # --- request bodies ----------------------------------------------------

    # Every route that reads a body, with its answer to a body it cannot decode.
    BODY_ROUTES = [
        ("POST", "/aws/vm", 400), ("POST", "/aws/keys", 400), ("POST", "/aws/vpc", 400),
        ("POST", "/aws/subnet", 400), ("POST", "/aws/firewall", 400), ("PUT", "/aws/firewall/sg-1", 400),
        ("POST", "/aws/storage", 500), ("POST", "/aws/job/deploy", 500), ("POST", "/aws/job/dummy", 500),
    ]

    def test_deep_bodies_get_the_routes_usual_error(self):
        auth = {"Authorization": json.dumps(AWS_CREDS)}
        bodies = [("probe", PROBE, too_deep(5 + DEPTH)), ("300,000 deep", DEEP, too_deep(DEPTH + 1)),
                  ("513 deep", nested_arrays(DEPTH + 1), too_deep(DEPTH + 1))]
        for method, path, status in self.BODY_ROUTES:
            # The route's answer to a body that is no JSON at all.
            plain = self.send(method, path, auth, b'{"x":[}')
            self.assert_error(plain, status, "invalid JSON at byte 7")
            for name, body, text in bodies:
                with self.subTest(route=method + " " + path, body=name):
                    self.assert_error(self.send(method, path, auth, body), status, text)
        # Refused before any cloud call.
        self.assertEqual(self.cloud.calls, [])

    def test_the_probe_as_it_came(self):
        # No credentials needed: the header {} passes for gce.
        a = self.send("POST", "/gce/job/deploy", {"Authorization": "{}"}, PROBE)
        self.assert_error(a, 500, too_deep(5 + DEPTH))

    def test_a_body_at_the_bound_reads_as_without_the_nesting(self):
        auth = {"Authorization": json.dumps(AWS_CREDS)}
        # A body whose unknown key nests it exactly 512 deep reads like the
        # same body without that key: the known fields decide the answer.
        deep = b'{"x":' + nested_arrays(DEPTH - 1) + b',"name":"web"}'
        plain = b'{"name":"web"}'
        for method, path, _ in self.BODY_ROUTES:
            if path.endswith("/job/dummy"):
                continue
            with self.subTest(route=method + " " + path):
                want = self.send(method, path, auth, plain)
                got = self.send(method, path, auth, deep)
                self.assertEqual((got.status, got.body), (want.status, want.body))
                self.assertNotIn(b"nesting", got.body)

    # --- the credentials header --------------------------------------------

    def test_deep_credentials_header(self):
        # The header block holds at most 64 KiB: the deepest value that fits.
        largest = (64 * 1024 - 512) // 2
        cases = [(largest, too_deep(5 + DEPTH)), (600, too_deep(5 + DEPTH)), (DEPTH, too_deep(5 + DEPTH))]
        for depth, text in cases:
            with self.subTest(depth=depth):
                header = b'{"x":' + nested_arrays(depth) + b"}"
                a = self.send("GET", "/aws/support", {"Authorization": header})
                self.assert_error(a, 400, "failed to parse credentials json: " + text)
        # 512 deep with the object itself: read, and the account's answer comes.
        creds = json.dumps(AWS_CREDS)[:-1].encode() + b',"x":' + nested_arrays(DEPTH - 1) + b"}"
        a = self.send("GET", "/aws/support", {"Authorization": creds})
        want = self.send("GET", "/aws/support", {"Authorization": json.dumps(AWS_CREDS)})
        self.assertEqual((a.status, a.body), (want.status, want.body))

    # --- stored job rows ---------------------------------------------------

    def store_row(self, job_id, data, result, messages):
        with sqlite3.connect(os.path.join(self.svc.dir, "ostrane.db")) as db:
            db.execute("INSERT INTO job (id, status, data, result, created, started, ended, ttl, messages, cloud) "
                       "VALUES (?, 4, ?, ?, '2024-05-01 10:00:00', '2024-05-01 10:00:01', '2024-05-01 10:00:02', "
                       "3600000000000, ?, 'aws')", (job_id, data, result, messages))

    def test_deep_stored_rows(self):
        auth = {"Authorization": json.dumps(AWS_CREDS)}
        # Input and output bytes that do not read as JSON are answered null,
        # as bytes that are no JSON at all.
        self.store_row("deep-bytes", DEEP, nested_arrays(DEPTH + 1), "[]")
        self.store_row("broken-bytes", b"{", b"[1,", "[]")
        deep = self.send("GET", "/aws/job/deep-bytes", auth)
        broken = self.send("GET", "/aws/job/broken-bytes", auth)
        self.assertEqual(deep.status, 200, deep)
        self.assertEqual((deep.json()["input"], deep.json()["output"]), (None, None))
        self.assertEqual(deep.body.replace(b"deep-bytes", b"broken-bytes"), broken.body)
        # Messages that do not read fail the row, as broken ones do.
        self.store_row("deep-messages", b"{}", None, "[" * 300000 + "]" * 300000)
        self.store_row("broken-messages", b"{}", None, "[")
        self.assert_error(self.send("GET", "/aws/job/broken-messages", auth), 500,
                          "job row: messages: invalid JSON at byte 2")
        self.assert_error(self.send("GET", "/aws/job/deep-messages", auth), 500,
                          "job row: messages: " + too_deep(DEPTH + 1))

    # --- cloud answers -----------------------------------------------------

    def assert_cloud_error(self, path, creds, text):
        a = self.send("GET", path, {"Authorization": json.dumps(creds)})
        self.assertEqual(a.status, 500, a)
        error = a.json()["error"]
        self.assertIn(text, error)
        return error

    def test_deep_digitalocean_answer(self):
        # The deep value comes first: the keys after it make the document
        # grow, which once copied the deep value level by level.
        head, tail = b'{"droplets":[{"id":1,"x":', b'}],"links":{},"meta":{"total":1}}'
        for name, body in [("300,000 deep", head + DEEP + tail), ("513 deep", head + nested_arrays(DEPTH - 2) + tail)]:
            with self.subTest(name):
                self.cloud.set("/v2/droplets", body)
                self.assert_cloud_error("/do/vm", {"token": "t"}, "nesting deeper than 512")
        # 512 deep reads: the listing goes on to its next call (the firewalls, not served here).
        self.cloud.set("/v2/droplets", head + nested_arrays(DEPTH - 3) + tail)
        self.assertEqual(self.assert_cloud_error("/do/vm", {"token": "t"}, ""), "GET /v2/firewalls: 404 none")

    def test_deep_compute_engine_answers(self):
        pem, _ = new_service_key()
        creds = service_account("p", "k", pem, "a@p.iam.gserviceaccount.com", self.cloud.url + "/token")
        token = json.dumps({"access_token": "t", "expires_in": 3600, "token_type": "Bearer"}).encode()
        # The zone list nested too deep, with a good token.
        self.cloud.set("/token", token)
        self.cloud.set("/compute/v1/projects/p/zones",
                       b'{"kind":"compute#zoneList","items":[{"name":"z","x":' + DEEP + b'}],"id":"p"}')
        self.assert_cloud_error("/gce/regions", creds, "nesting deeper than 512")
        # The token answer itself nested too deep (another account: no token kept).
        self.cloud.set("/token", b'{"access_token":' + DEEP + b',"expires_in":3600,"token_type":"Bearer"}')
        self.assert_cloud_error("/gce/regions", dict(creds, project_id="q", client_email="b@q.iam.gserviceaccount.com"),
                                "nesting deeper than 512")

    def test_deep_azure_token_answer(self):
        tenant = "77777777-7777-7777-7777-777777777777"
        creds = {"application_id": "a", "client_secret": "s", "subscription_id": "b", "tenant_id": tenant,
                 "resource_group": "g"}
        # The token reader's own text for an answer it cannot decode, for both.
        self.cloud.set("/%s/oauth2/token" % tenant, b"{")
        broken = self.assert_cloud_error("/az/regions", creds, "Failed to unmarshal the service principal token")
        self.cloud.set("/%s/oauth2/token" % tenant,
                       b'{"access_token":' + DEEP + b',"expires_in":"3599","token_type":"Bearer"}')
        self.assertEqual(self.assert_cloud_error("/az/regions", creds, ""), broken)

    def test_deep_ec2_and_s3_answers(self):
        deep = b"<a>" * 300000 + b"</a>" * 300000
        envelope = (b'<?xml version="1.0" encoding="UTF-8"?>\n<DescribeInstancesResponse>' + b"<i>" * DEPTH +
                    b"</i>" * DEPTH + b"</DescribeInstancesResponse>")
        for name, body in [("300,000 deep", deep), ("513 deep", envelope)]:
            with self.subTest(name):
                self.cloud.set("/", body, ctype="text/xml")
                error = self.assert_cloud_error("/aws/vm", AWS_CREDS, "elements nested deeper than 512")
                self.assertIn("DescribeInstances", error)
                self.assert_cloud_error("/aws/storage", AWS_CREDS, "elements nested deeper than 512")


if __name__ == "__main__":
    unittest.main()
