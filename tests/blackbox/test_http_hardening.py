"""The HTTP transport against the probes of an attacker and an operator: floods
of chunk extensions and trailers, request smuggling, the descriptor limit, the
body bound and an unusable log file. Every probe is sent as raw bytes."""
import json
import os
import re
import select
import socket
import sqlite3
import tempfile
import time
import unittest

import harness
from harness import AWS_CREDS, Service, run_binary

AUTH = json.dumps(AWS_CREDS).encode()
SUPPORTED = b'["ubuntu20.04","ubuntu18.04","ubuntu16.04","debian10","debian9","centos8","centos7"]\n'
MIB = 1024 * 1024


def status_of(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_to_close(s, timeout=15.0):
    """Everything the server sends until it closes the connection."""
    s.settimeout(timeout)
    got = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            return got, True
        got += chunk
    return got, False


def flood(port, head, filler, total):
    """Sends head, then filler repeated up to total bytes, until the server
    answers. Returns (answer, closed, bytes sent)."""
    with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
        s.sendall(head)
        sent = 0
        while sent < total:
            readable, _, _ = select.select([s], [], [], 0)
            if readable:
                break
            try:
                s.sendall(filler)
            except OSError:
                break
            sent += len(filler)
        answer, closed = read_to_close(s)
        return answer, closed, sent


def exchange(port, raw):
    with socket.create_connection(("127.0.0.1", port), timeout=15) as s:
        s.sendall(raw)
        return read_to_close(s)


class Floods(unittest.TestCase):
    """Chunk extensions and trailers count against the header limit; the process
    holds none of the flood."""

    @classmethod
    def setUpClass(cls):
        cls.svc = Service().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()

    def check_flood(self, head, total):
        pid = self.svc.proc.pid
        before = status_of(pid, "VmRSS")
        answer, closed, sent = flood(self.svc.port, head, b"a" * MIB, total)
        self.assertTrue(answer.startswith(b"HTTP/1.1 431 "), answer[:100])
        self.assertTrue(answer.endswith(b"Request Header Fields Too Large"), answer[-100:])
        self.assertTrue(closed)
        self.assertLess(sent, total)
        peak = status_of(pid, "VmHWM")
        if harness.sanitized(pid):
            self.assertLess(peak - before, 32 * MIB)
        else:
            self.assertLess(peak, 64 * MIB)
        self.assertEqual(self.svc.get("/supported-images").body, SUPPORTED)

    def test_chunk_extension_flood(self):
        head = (b"POST /aws/job/dummy HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + AUTH +
                b"\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=")
        self.check_flood(head, 1500 * MIB)

    def test_trailer_flood(self):
        head = (b"POST /aws/job/dummy HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + AUTH +
                b"\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n\"1s\"\r\n0\r\nX-Trailer: ")
        self.check_flood(head, 300 * MIB)


class Smuggling(unittest.TestCase):
    """A request whose length is in doubt is answered 400 and the connection
    closed: the bytes after it are never served as a request of their own."""

    INNER = b"GET /aws/support HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + AUTH + b"\r\n\r\n"

    @classmethod
    def setUpClass(cls):
        cls.svc = Service().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()

    def assert_refused_alone(self, raw, status=b"400 Bad Request"):
        answer, closed = exchange(self.svc.port, raw)
        self.assertTrue(answer.startswith(b"HTTP/1.1 " + status + b"\r\n"), answer[:100])
        self.assertEqual(answer.count(b"HTTP/1."), 1, answer)
        self.assertIn(b"Connection: close\r\n", answer)
        self.assertTrue(closed)

    def test_codings_not_ending_in_chunked(self):
        for coding in [b"gzip", b"identity", b"xchunked", b"chunked, identity", b"chunked, chunked"]:
            with self.subTest(coding):
                body = hex(len(self.INNER))[2:].encode() + b"\r\n" + self.INNER + b"\r\n0\r\n\r\n"
                raw = (b"POST /aws/job/dummy HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + AUTH +
                       b"\r\nTransfer-Encoding: " + coding + b"\r\n\r\n" + self.INNER + body)
                self.assert_refused_alone(raw)

    def test_content_length_beside_transfer_encoding(self):
        for fields in [b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
                       b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n"]:
            with self.subTest(fields):
                raw = (b"POST /aws/job/dummy HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + AUTH + b"\r\n" +
                       fields + b"\r\n0\r\n\r\n" + self.INNER)
                self.assert_refused_alone(raw)

    def test_host_missing_or_twice(self):
        cases = [("no Host", b"GET /aws/support HTTP/1.1\r\nAuthorization: " + AUTH + b"\r\n\r\n"),
                 ("two Host", b"GET /aws/support HTTP/1.1\r\nHost: a\r\nHost: b\r\nAuthorization: " + AUTH +
                  b"\r\n\r\n")]
        for name, raw in cases:
            with self.subTest(name):
                self.assert_refused_alone(raw + self.INNER)

    def test_nothing_after_a_refusal_was_served(self):
        self.test_codings_not_ending_in_chunked()
        self.test_host_missing_or_twice()
        self.test_content_length_beside_transfer_encoding()
        # At debug level every request that reaches a controller is logged.
        self.assertEqual(self.svc.get("/s3/support", {"endpoint": "http://127.0.0.1:1", "access_key_id": "a", "access_key_secret": "b"}).status, 200)
        log = self.svc.log()
        self.assertIn("GET:/s3/support", log)
        self.assertNotIn("/aws/support", log)
        self.assertNotIn("/aws/job", log)

    def test_chunked_request_is_served(self):
        raw = (b"GET /supported-images HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
               b"Connection: close\r\n\r\n3;e=1\r\nabc\r\n0\r\nX-T: 1\r\n\r\n")
        answer, closed = exchange(self.svc.port, raw)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer[:100])
        self.assertTrue(answer.endswith(SUPPORTED))


class BodyBound(unittest.TestCase):
    """No request body beyond 1 MiB: 413, the connection closed, nothing stored."""

    def rows(self, svc):
        with sqlite3.connect(os.path.join(svc.dir, "ostrane.db")) as db:
            return db.execute("SELECT COUNT(*) FROM job").fetchone()[0]

    def post_dummy(self, svc, body):
        raw = (b"POST /aws/job/dummy HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + AUTH +
               b"\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + str(len(body)).encode() +
               b"\r\n\r\n" + body)
        return exchange(svc.port, raw)

    def test_one_mib_and_one_byte(self):
        with Service() as svc:
            body = b'"1s"' + b" " * (MIB + 1 - 4)
            answer, closed = self.post_dummy(svc, body)
            self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:100])
            self.assertTrue(answer.endswith(b"Request Entity Too Large"))
            self.assertTrue(closed)
            self.assertEqual(self.rows(svc), 0)
            # Chunked the same.
            chunked = (b"POST /aws/job/dummy HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + AUTH +
                       b"\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(len(body))[2:].encode() + b"\r\n" + body +
                       b"\r\n0\r\n\r\n")
            answer, closed = exchange(svc.port, chunked)
            self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:100])
            self.assertEqual(self.rows(svc), 0)
            # 1 MiB itself is served.
            answer, _ = self.post_dummy(svc, body[:-1])
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:300])
            self.assertEqual(self.rows(svc), 1)


class DescriptorLimit(unittest.TestCase):
    """Out of descriptors the service neither spins nor floods its log, and
    answers again as soon as connections close."""

    def test_more_idle_connections_than_descriptors(self):
        svc = Service(log_level="info")
        svc.args = ["prlimit", "--nofile=64:64", "--"] + svc.args
        with svc:
            idle = []
            try:
                for _ in range(100):
                    idle.append(socket.create_connection(("127.0.0.1", svc.port), timeout=5))
                self.assertTrue(harness.wait_until(lambda: "Too many open files" in svc.log(), timeout=10),
                                svc.log())
                start = cpu_seconds(svc.proc.pid)
                time.sleep(4)
                used = cpu_seconds(svc.proc.pid) - start
                self.assertLess(used / 4, 0.10)
            finally:
                for s in idle:
                    s.close()

            def answers():
                try:
                    return svc.request("GET", "/supported-images", timeout=2).status == 200
                except OSError:
                    return False

            self.assertTrue(harness.wait_until(answers, timeout=15))
            lines = [l for l in svc.log().splitlines() if "Too many open files" in l]
            self.assertEqual(len(lines), 1, lines)
            self.assertRegex(lines[0], r"^\[WARN\] \S+ http: accept: Too many open files \(open-file limit 64\)")

    def test_soft_limit_raised_to_hard(self):
        svc = Service()
        svc.args = ["prlimit", "--nofile=100:4096", "--"] + svc.args
        with svc:
            with open(f"/proc/{svc.proc.pid}/limits") as f:
                limits = f.read()
            self.assertRegex(limits, r"Max open files\s+4096\s+4096\s")


class UnusableLogFile(unittest.TestCase):
    def test_start_up_fails_with_one_line(self):
        d = tempfile.mkdtemp(prefix="dravik-log-")
        with open(os.path.join(d, "plain"), "w") as f:
            f.write("x")
        cases = [("a directory", d, "Is a directory"),
                 ("under a file", os.path.join(d, "plain", "service.log"), "Not a directory")]
        for name, path, why in cases:
            with self.subTest(name):
                r = run_binary(["-log_file", path, "-http_host", "127.0.0.1", "-http_port", str(harness.free_port()),
                                "-db_type", "mysql", "-db_dsn", "dravik:canarypw@tcp(127.0.0.1:1)/db"], cwd=d)
                self.assertEqual(r.returncode, 1)
                self.assertEqual(r.stdout, b"")
                self.assertRegex(r.stderr.decode(), r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to open log file " +
                                 re.escape(path) + ": " + why + r"\n$")
                self.assertNotIn(b"canarypw", r.stderr)


if __name__ == "__main__":
    unittest.main()
