"""The service core through the built binary: answers that need no cloud,
the credential check, panic recovery, logging, start-up and shutdown."""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import AWS_CREDS, Service, auth, run_binary

S3_CREDS = {"endpoint": "http://127.0.0.1:1", "access_key_id": "a", "access_key_secret": "b"}
AZ_CREDS = {"application_id": "a", "client_secret": "b", "subscription_id": "c", "tenant_id": "d",
            "resource_group": "e"}
DO_CREDS = {"token": "t"}

SUPPORTED = b'["ubuntu20.04","ubuntu18.04","ubuntu16.04","debian10","debian9","centos8","centos7"]\n'

LOG_LINE = re.compile(r"^\[(FTAL|ERRO|WARN|INFO|DBUG)\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) ")


class CoreAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = Service(env={"DRAVIK_TEST_ROUTES": "1"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()

    def test_supported_images_without_credentials(self):
        a = self.svc.get("/supported-images")
        self.assertEqual(a.status, 200)
        self.assertEqual(a.body, SUPPORTED)
        self.assertEqual(a.header("Content-Type"), "application/json; charset=utf-8")

    def test_credential_failures(self):
        cases = [
            ("no header", "/aws/regions", None, 401, {"error": "Authorization header is empty", "code": 401}),
            ("empty header", "/aws/regions", {"Authorization": ""}, 401,
             {"error": "Authorization header is empty", "code": 401}),
            ("empty object on aws", "/aws/regions", {"Authorization": "{}"}, 500,
             {"error": "credentials access_key_id is mandatory", "code": 500}),
            ("unknown cloud", "/xyz/regions", {"Authorization": "{}"}, 500,
             {"error": "unknown cloud xyz on credentials validation", "code": 500}),
            ("null header on gce", "/gce/zones", {"Authorization": "null"}, 200, []),
        ]
        for name, path, headers, status, body in cases:
            with self.subTest(name):
                a = self.svc.request("GET", path, headers)
                self.assertEqual(a.status, status)
                self.assertEqual(a.json(), body)
                self.assertEqual(a.body, (json.dumps(body, separators=(",", ":")) + "\n").encode())

    def test_undecodable_credentials(self):
        for header in ["not json", '{"access_key_id": 5}', "{} trailing", "[]", '{"use_ssl":"yes"}']:
            with self.subTest(header):
                a = self.svc.request("GET", "/aws/support", {"Authorization": header})
                self.assertEqual(a.status, 400)
                body = a.json()
                self.assertEqual(body["code"], 400)
                self.assertTrue(body["error"].startswith("failed to parse credentials json: "), body)

    def test_validation_messages_in_order(self):
        steps = {
            "aws": [({}, "credentials access_key_id is mandatory"),
                    ({"access_key_id": "a"}, "credentials access_key_secret is mandatory"),
                    ({"access_key_id": "a", "access_key_secret": "b"}, "credentials access_key_region is mandatory")],
            "az": [({}, "application_id is mandatory"),
                   ({"application_id": "a"}, "client_secret is mandatory"),
                   ({"application_id": "a", "client_secret": "b"}, "subscription_id is mandatory"),
                   ({"application_id": "a", "client_secret": "b", "subscription_id": "c"}, "tenant_id is mandatory"),
                   ({"application_id": "a", "client_secret": "b", "subscription_id": "c", "tenant_id": "d"},
                    "resource_group is mandatory")],
            "do": [({}, "token cannot be empty"), ({"Token": "x"}, "token cannot be empty")],
            "s3": [({}, "endpoint is mandatory"),
                   ({"endpoint": "e"}, "access_key_id is mandatory"),
                   ({"endpoint": "e", "access_key_id": "a"}, "access_key_secret is mandatory"),
                   ({"endpoint": "e", "access_key_id": "a", "access_key_secret": "b", "insecure_ssl": True},
                    "insecure_ssl can be used only with use_ssl enabled")],
        }
        for cloud, cases in steps.items():
            for creds, message in cases:
                with self.subTest(cloud=cloud, message=message):
                    a = self.svc.get(f"/{cloud}/support", creds)
                    self.assertEqual(a.status, 500)
                    self.assertEqual(a.body, (json.dumps({"error": message, "code": 500}, separators=(",", ":")) + "\n").encode())

    def test_capabilities(self):
        cases = [
            ("aws", AWS_CREDS, b'{"volumes":true,"vpc":true,"subnet":true,"firewall":true,"storage":true,"drive_types":["hdd","ssd","iossd"]}\n'),
            ("gce", {}, b'{"volumes":true,"vpc":true,"subnet":true,"firewall":true,"storage":true,"drive_types":["hdd","ssd"]}\n'),
            ("az", AZ_CREDS, b'{"volumes":true,"vpc":true,"subnet":true,"firewall":true,"storage":true,"drive_types":["hdd","ssd"]}\n'),
            ("do", DO_CREDS, b'{"volumes":true,"vpc":false,"subnet":false,"firewall":true,"storage":false,"drive_types":["ssd"]}\n'),
            ("s3", S3_CREDS, b'{"volumes":false,"vpc":false,"subnet":false,"firewall":false,"storage":false,"drive_types":[]}\n'),
        ]
        for cloud, creds, body in cases:
            with self.subTest(cloud):
                a = self.svc.get(f"/{cloud}/support", creds)
                self.assertEqual((a.status, a.body), (200, body))

    def test_null_versus_empty_lists(self):
        cases = [("/s3/regions", S3_CREDS, b"null\n"), ("/s3/zones", S3_CREDS, b"null\n"),
                 ("/gce/zones", {}, b"[]\n"), ("/az/zones", AZ_CREDS, b"[]\n"), ("/do/zones", DO_CREDS, b"[]\n")]
        for path, creds, body in cases:
            with self.subTest(path):
                a = self.svc.get(path, creds)
                self.assertEqual((a.status, a.body), (200, body))

    def test_images_not_supported(self):
        for cloud, creds in [("aws", AWS_CREDS), ("gce", {}), ("az", AZ_CREDS), ("do", DO_CREDS), ("s3", S3_CREDS)]:
            with self.subTest(cloud):
                a = self.svc.get(f"/{cloud}/images", creds)
                self.assertEqual((a.status, a.body), (501, b'{"error":"method not supported","code":501}\n'))

    def test_unserved_paths_and_methods(self):
        cases = [("GET", "/"), ("GET", "/nope"), ("GET", "/aws"), ("GET", "/aws/support/more"),
                 ("POST", "/aws/support"), ("DELETE", "/supported-images"), ("PUT", "/aws/regions"),
                 ("GET", "/aws/unknown")]
        for method, path in cases:
            with self.subTest(method=method, path=path):
                a = self.svc.request(method, path, auth(AWS_CREDS))
                self.assertEqual(a.status, 404)
                self.assertEqual(a.body, b"Not Found")

    def test_panic_answers_500_and_serves_on(self):
        canary = "canary-panic-7f3a"
        creds = dict(AWS_CREDS, access_key_secret=canary)
        for path in ["/aws/test-panic", "/aws/test-panic-blocking"]:
            with self.subTest(path):
                a = self.svc.get(path, creds)
                self.assertEqual((a.status, a.body), (500, b"Internal Server Error"))
                self.assertTrue(a.header("Content-Type").startswith("text/plain"))
                self.assertEqual(self.svc.get("/supported-images").body, SUPPORTED)
        self.assertTrue(harness.wait_until(lambda: "handler failed on purpose" in self.svc.log()))
        log = self.svc.log()
        self.assertIn("[WARN]", log)
        self.assertIn("Recovered from a route's Handler('http.PanicController.GetPanic')", log)
        self.assertIn("GET /aws/test-panic HTTP/1.1", log)
        self.assertNotIn(canary, log)
        self.assertNotIn("Authorization", log)

    def test_log_lines(self):
        path = "/gce/images?probe=log-lines"
        a = self.svc.get(path, {})
        self.assertEqual(a.status, 501)
        expected_error = '{"error":"method not supported","code":501}'
        self.assertTrue(harness.wait_until(lambda: expected_error in self.svc.log()))
        lines = self.svc.log().splitlines()
        debug = [l for l in lines if l.endswith("\u25b6 GET:" + path)]
        self.assertEqual(len(debug), 1, lines)
        self.assertTrue(debug[0].startswith("[DBUG] "))
        self.assertTrue(debug[0].endswith("[<nil>] 127.0.0.1 \u25b6 GET:" + path))
        errors = [l for l in lines if l.endswith(expected_error)]
        self.assertTrue(errors and errors[0].startswith("[ERRO] "))
        for l in lines:
            if l.startswith("["):
                self.assertRegex(l, LOG_LINE)

    def test_concurrent_requests_keep_their_own_credentials(self):
        results = {}

        def worker(i):
            cloud, creds, want = [("s3", S3_CREDS, 200), ("aws", {"access_key_id": "x"}, 500),
                                  ("do", DO_CREDS, 200), ("az", {}, 500)][i % 4]
            a = self.svc.get(f"/{cloud}/support", creds)
            results[i] = (a.status == want, a.body)

        threads = [threading.Thread(target=worker, args=(i,)) for i in range(40)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=30)
        self.assertEqual(len(results), 40)
        self.assertTrue(all(ok for ok, _ in results.values()), results)

    def test_keep_alive_connection_serves_many_requests(self):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.svc.port, timeout=10)
        try:
            for _ in range(5):
                conn.request("GET", "/supported-images")
                r = conn.getresponse()
                self.assertEqual(r.read(), SUPPORTED)
        finally:
            conn.close()

    def test_malformed_and_oversized_requests_are_answered_and_closed(self):
        cases = [
            ("bad request line", b"NOT HTTP\r\n\r\n", b"HTTP/1.1 400 ", b"Bad Request"),
            ("header over 64 KiB", b"GET /supported-images HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (70 * 1024) +
             b"\r\n\r\n", b"HTTP/1.1 431 ", b"Request Header Fields Too Large"),
            ("body over 64 MiB announced", b"POST /aws/job/dummy HTTP/1.1\r\nHost: x\r\nContent-Length: " +
             str(64 * 1024 * 1024 + 1).encode() + b"\r\n\r\n", b"HTTP/1.1 413 ", b"Request Entity Too Large"),
        ]
        for name, raw, status_line, body in cases:
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", self.svc.port), timeout=10) as s:
                    s.sendall(raw)
                    got = b""
                    while True:  # the server closes after answering
                        chunk = s.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                self.assertTrue(got.startswith(status_line), got[:80])
                self.assertTrue(got.endswith(body), got[-80:])
        self.assertEqual(self.svc.get("/supported-images").body, SUPPORTED)


class NoCredentialInLogs(unittest.TestCase):
    def test_canary_in_every_field_never_logged(self):
        fields = harness.CREDENTIAL_TEXT_KEYS
        creds = {f: f"canary{i:02d}zz" for i, f in enumerate(fields)}
        with Service(env={"DRAVIK_TEST_ROUTES": "1"}) as svc:
            for cloud in ["aws", "gce", "az", "do", "s3", "xyz"]:
                for path in ["support", "images", "zones", "test-panic"]:
                    svc.get(f"/{cloud}/{path}", creds)
                bad = dict(creds, use_ssl="x")
                svc.get(f"/{cloud}/support", bad)
            svc.stop()
            text = svc.log() + svc.stdout() + svc.stderr()
            self.assertIn("[DBUG]", text)
            self.assertIsNone(re.search(r"canary\d\dzz", text))


class StartUp(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dravik-start-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def test_version(self):
        r = run_binary(["-version", "-db_dsn", os.path.join(self.dir, "a/b/c.db")], cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, b"2.5.0.487\n", b""))
        self.assertEqual(os.listdir(self.dir), [])
        r = run_binary(["--version"], cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout), (0, b"2.5.0.487\n"))

    def test_bad_flags(self):
        r = run_binary(["-nope"], cwd=self.dir)
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.startswith(b"flag provided but not defined: -nope\nUsage of "))
        r = run_binary(["-h"], cwd=self.dir)
        self.assertEqual(r.returncode, 0)
        self.assertIn(b'(default "ostrane.db")', r.stderr)

    def test_usage_never_shows_secret_dsn(self):
        secrets = os.path.join(self.dir, "secrets")
        os.makedirs(secrets)
        with open(os.path.join(secrets, "db_dsn"), "w") as f:
            f.write("u:secretpw@tcp(127.0.0.1:1)/db\n")
        r = run_binary(["-help"], cwd=self.dir, env={"DRAVIK_SECRETS_DIR": secrets})
        self.assertEqual(r.returncode, 0)
        self.assertNotIn(b"secretpw", r.stdout + r.stderr)
        r = run_binary(["-db_type", "mysql", "-http_port", "0"], cwd=self.dir, env={"DRAVIK_SECRETS_DIR": secrets})
        self.assertEqual(r.returncode, 1)
        self.assertNotIn(b"secretpw", r.stdout + r.stderr)
        self.assertRegex(r.stderr.decode(), r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Can't ping mysql database: ")

    def test_secret_dsn_is_used_with_its_line_break(self):
        secrets = os.path.join(self.dir, "secrets")
        os.makedirs(secrets)
        with open(os.path.join(secrets, "db_dsn"), "w") as f:
            f.write("data/jobs.db\n")
        svc = Service(cwd=self.dir, env={"DRAVIK_SECRETS_DIR": secrets})
        svc.start()
        try:
            self.assertTrue(os.path.exists(os.path.join(self.dir, "data", "jobs.db\n")))
        finally:
            svc.stop()

    def test_unknown_db_type(self):
        r = run_binary(["-db_type", "postgres", "-db_dsn", "user:pw@tcp(x)/y"], cwd=self.dir)
        self.assertEqual(r.returncode, 1)
        line = r.stderr.decode()
        self.assertRegex(line, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Can't init postgres database: .+\n$")
        self.assertNotIn("pw", line)

    def test_unreachable_mysql(self):
        port = harness.free_port()
        r = run_binary(["-db_type", "mysql", "-db_dsn", f"root:Sup3rSecret@tcp(127.0.0.1:{port})/db"], cwd=self.dir)
        self.assertEqual(r.returncode, 1)
        err = r.stderr.decode()
        self.assertIn("Can't ping mysql database: ", err)
        self.assertNotIn("Sup3rSecret", err + r.stdout.decode())
        self.assertEqual(os.listdir(self.dir), [])  # no data directory for mysql

    def test_data_dir_made_with_parents(self):
        os.makedirs(os.path.join(self.dir, "one"))
        dsn = os.path.join(self.dir, "one", "two", "three", "x.db")
        svc = Service(db_dsn=dsn, cwd=self.dir)
        svc.start()
        try:
            self.assertTrue(os.path.isfile(dsn))
        finally:
            svc.stop()

    def test_data_dir_cannot_be_made(self):
        blocker = os.path.join(self.dir, "file")
        open(blocker, "w").close()
        r = run_binary(["-db_dsn", os.path.join(blocker, "sub", "x.db")], cwd=self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertRegex(r.stderr.decode(), r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to create data dir .*/file/sub: ")

    def test_port_in_use(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen()
            port = s.getsockname()[1]
            r = run_binary(["-http_host", "127.0.0.1", "-http_port", str(port), "-log_level", "error"], cwd=self.dir)
        self.assertEqual(r.returncode, 1)
        lines = r.stderr.decode().splitlines()
        self.assertEqual(len(lines), 2, lines)
        self.assertTrue(lines[0].endswith(f"dravik-cloud 2.5.0.487 is listening on 127.0.0.1:{port}"))
        self.assertIn(f"listen tcp 127.0.0.1:{port}: bind: ", lines[1])
        self.assertRegex(r.stdout.decode(), r"\[ERRO\] .* listen tcp 127\.0\.0\.1:\d+: bind: ")

    def test_defaults_and_shutdown(self):
        svc = Service(log_to_file=False, log_level="info", cwd=self.dir)
        svc.args = [harness.BIN]  # no flags at all: every interface, port 9518, ostrane.db, info to stdout
        svc.port = 9518
        try:
            svc.start()
        except RuntimeError:
            self.skipTest("port 9518 is taken on this machine")
        self.assertEqual(svc.get("/supported-images").body, SUPPORTED)
        self.assertEqual(svc.stop(signal.SIGTERM), 0)
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "ostrane.db")))
        out = svc.stdout()
        self.assertRegex(out, r"\[INFO\] \S+ dravik-cloud 2\.5\.0\.487 started\. Trying to listen on :9518\n")
        self.assertRegex(out, r"\[INFO\] \S+ shut down\n$")
        self.assertRegex(svc.stderr(), r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d dravik-cloud 2\.5\.0\.487 is listening on :9518\n$")

    def test_log_file_keeps_stdout_quiet(self):
        with Service(cwd=self.dir) as svc:
            svc.get("/aws/regions")
            self.assertEqual(svc.stop(signal.SIGINT), 0)
            self.assertEqual(svc.stdout(), "")
            self.assertIn("shut down", svc.log())

    def test_level_names(self):
        cases = [("WARNING", False, True), ("verbose", False, False), ("Debug", True, True), ("disabled", False, False)]
        for level, debug_written, warn_written in cases:
            with self.subTest(level):
                svc = Service(log_level=level, env={"DRAVIK_TEST_ROUTES": "1"})
                with svc:
                    svc.get("/gce/test-panic", {})
                    svc.stop()
                    log = svc.log()
                    self.assertEqual("[DBUG]" in log, debug_written, log)
                    self.assertEqual("[WARN]" in log, warn_written, log)


class Shutdown(unittest.TestCase):
    def test_request_in_progress_finishes(self):
        with Service(env={"DRAVIK_TEST_ROUTES": "1"}) as svc:
            out = {}

            def call():
                out["a"] = svc.get("/aws/test-sleep?ms=1500", AWS_CREDS)

            t = threading.Thread(target=call)
            t.start()
            self.assertTrue(harness.wait_until(lambda: "GET:/aws/test-sleep" in svc.log(), timeout=10))
            time.sleep(0.2)
            svc.proc.send_signal(signal.SIGTERM)
            svc.proc.send_signal(signal.SIGTERM)  # a second signal changes nothing
            time.sleep(0.2)
            # no new connection is served once the shutdown has begun
            with self.assertRaises(OSError):
                harness.request(svc.port, "GET", "/supported-images", timeout=2)
            t.join(timeout=15)
            self.assertEqual((out["a"].status, out["a"].body), (200, b'"slept"\n'))
            self.assertEqual(svc.proc.wait(timeout=15), 0)
            self.assertRegex(svc.log(), r"\[INFO\] \S+ shut down\n$")

    def test_stuck_request_is_cut_after_grace(self):
        with Service(env={"DRAVIK_TEST_ROUTES": "1"}) as svc:
            def call():
                try:
                    svc.request("GET", "/aws/test-sleep?ms=40000", auth(AWS_CREDS), timeout=60)
                except OSError:
                    pass  # the connection is cut at the end of the grace period

            t = threading.Thread(target=call)
            t.daemon = True
            t.start()
            self.assertTrue(harness.wait_until(lambda: "GET:/aws/test-sleep" in svc.log(), timeout=10))
            start = time.monotonic()
            svc.proc.send_signal(signal.SIGTERM)
            self.assertEqual(svc.proc.wait(timeout=20), 0)
            elapsed = time.monotonic() - start
            self.assertGreater(elapsed, 9.5)
            self.assertLess(elapsed, 13)
            self.assertIn("shut down", svc.log())

    def test_idle_keep_alive_connection_does_not_hold_shutdown(self):
        import http.client
        with Service() as svc:
            conn = http.client.HTTPConnection("127.0.0.1", svc.port, timeout=10)
            conn.request("GET", "/supported-images")
            conn.getresponse().read()
            start = time.monotonic()
            svc.proc.send_signal(signal.SIGTERM)
            self.assertEqual(svc.proc.wait(timeout=15), 0)
            self.assertLess(time.monotonic() - start, 3)
            conn.close()


if __name__ == "__main__":
    unittest.main()
