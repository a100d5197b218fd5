"""The HTTP transport against the probes of an attacker and an operator: floods
of chunk extensions and trailers, request smuggling, the descriptor limit, the
body bound and an unusable log file. Every probe is sent as raw bytes."""
import json
import os
import re
import select
import shutil
import socket
import sqlite3
import tempfile
import threading
import time
import unittest

import harness
from harness import AWS_CREDS, Service, run_binary, status_of

AUTH = json.dumps(AWS_CREDS).encode()
SUPPORTED = b'["ubuntu20.04","ubuntu18.04","ubuntu16.04","debian10","debian9","centos8","centos7"]\n'
MIB = 1024 * 1024


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def sanitizer(pid):
    """The sanitizer the binary runs under ("asan", "tsan"; its shadow memory
    counts as RSS), or None."""
    with open(f"/proc/{pid}/maps") as f:
        maps = f.read()
    for name in ("asan", "tsan"):
        if "lib" + name in maps:
            return name
    return None


def accepted(port):
    """The service's accepted connections on port that it has not closed yet
    (established, or closed by the peer only), as (state, bytes the service
    has not read yet) from /proc/net/tcp."""
    out = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            next(f)
            for line in f:
                fields = line.split()
                if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] in ("01", "08"):
                    out.append((fields[3], int(fields[4].split(":")[1], 16)))
    return out


def unread_bytes(port):
    return sum(unread for _, unread in accepted(port))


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

    def test_host_not_one_host(self):
        for value in [b"a, b", b"a b"]:
            with self.subTest(value):
                raw = b"GET /aws/support HTTP/1.1\r\nHost: " + value + b"\r\nAuthorization: " + AUTH + b"\r\n\r\n"
                self.assert_refused_alone(raw + self.INNER)

    def test_nothing_after_a_refusal_was_served(self):
        self.test_codings_not_ending_in_chunked()
        self.test_host_missing_or_twice()
        self.test_host_not_one_host()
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


class UnfinishedBodies(unittest.TestCase):
    """Bodies that stop short of their announced length hold at most 256 MiB
    together; the bodies past that bound are answered 503."""

    CONNECTIONS = 700
    ANNOUNCED = 1_000_000
    SENT = 999_000
    HELD_AT_MOST = (256 * MIB) // ANNOUNCED  # a stalled body's buffer has grown to its announced length

    def stall(self, port, count):
        """Opens count connections, each sending SENT of ANNOUNCED body bytes
        and stopping. Returns the sockets and how many were answered 503."""
        head = (b"POST /aws/job/dummy HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + AUTH +
                b"\r\nContent-Length: " + str(self.ANNOUNCED).encode() + b"\r\n\r\n")
        body = b" " * self.SENT
        socks = [None] * count

        def open_some(first):
            for i in range(first, count, 16):
                s = socket.create_connection(("127.0.0.1", port), timeout=30)
                socks[i] = s
                try:
                    s.sendall(head + body)
                except OSError:
                    pass  # refused and closed before the last bytes went out

        threads = [threading.Thread(target=open_some, args=(k,)) for k in range(16)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=300)
        try:
            return socks, self.refusals(port, socks)
        except BaseException:
            for s in socks:
                if s is not None:
                    s.close()
            raise

    def refusals(self, port, socks):
        """How many of the connections were answered 503 (and nothing else)."""
        count = len(socks)
        self.assertTrue(all(s is not None for s in socks))
        # The kernel buffers what was sent; the service has read it all once
        # nothing waits in its receive queues.
        self.assertTrue(harness.wait_until(lambda: unread_bytes(port) == 0, timeout=180, interval=0.2))
        # Then collect the answers until none has come for a second.
        answers = {}
        pending = set(range(count))
        deadline = time.monotonic() + 60
        quiet_since = time.monotonic()
        while pending and time.monotonic() < deadline and time.monotonic() - quiet_since < 1:
            readable, _, _ = select.select([socks[i] for i in pending], [], [], 0.2)
            for s in readable:
                i = socks.index(s)
                try:
                    chunk = s.recv(65536)
                except OSError:
                    chunk = b""
                answers[i] = answers.get(i, b"") + chunk
                if not chunk or answers[i].endswith(b"Service Unavailable"):
                    pending.discard(i)
                quiet_since = time.monotonic()
        for i, a in answers.items():
            self.assertTrue(a.startswith(b"HTTP/1.1 503 Service Unavailable\r\n"), a[:200])
            self.assertIn(b"Connection: close\r\n", a)
        return len(answers)

    def test_stalled_bodies_are_bounded(self):
        svc = Service(log_level="info")
        # The sanitizer's quarantine of freed blocks would count as the process's own.
        svc.env["ASAN_OPTIONS"] = (svc.env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16").lstrip(":")
        with svc:
            idle = status_of(svc.proc.pid, "VmRSS")
            socks, refused = self.stall(svc.port, self.CONNECTIONS)
            try:
                held = self.CONNECTIONS - refused
                self.assertLessEqual(held, self.HELD_AT_MOST)
                self.assertGreater(held, self.HELD_AT_MOST * 3 // 4)
                rss = status_of(svc.proc.pid, "VmRSS")
                kind = sanitizer(svc.proc.pid)
                if kind is None:
                    self.assertLess(rss, 350 * 1000 * 1000)
                elif kind == "asan":
                    # Its start is larger, and its shadow adds an eighth of what is held.
                    self.assertLess(rss - idle, 350 * 1000 * 1000 * 9 // 8)
                # ThreadSanitizer's shadow is several times what the process
                # holds: its RSS tells nothing here.
                took = []
                for _ in range(3):
                    start = time.monotonic()
                    self.assertEqual(svc.get("/supported-images").body, SUPPORTED)
                    took.append(time.monotonic() - start)
                self.assertLess(min(took), 0.1, took)
            finally:
                for s in socks:
                    s.close()
            # The closed connections gave their bytes back: as many stall again
            # without a refusal.
            self.assertTrue(harness.wait_until(lambda: not accepted(svc.port), timeout=30))
            socks, refused = self.stall(svc.port, self.HELD_AT_MOST - 8)
            for s in socks:
                s.close()
            self.assertEqual(refused, 0)


class CallerLeaves(unittest.TestCase):
    """A caller that closes its connection while its request runs on a worker
    ends that request's context at once; a request sent behind it is kept."""

    SLEEP = b"GET /aws/test-sleep?ms=%d HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + AUTH + b"\r\n\r\n"

    @classmethod
    def setUpClass(cls):
        cls.svc = Service(env={"DRAVIK_TEST_ROUTES": "1"}).start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()

    def count(self, text):
        return self.svc.log().count(text)

    def test_closing_ends_the_request(self):
        for how in ["close", "shut down the sending side"]:
            with self.subTest(how):
                started, ended = self.count("GET:/aws/test-sleep"), self.count("test-sleep: context ended")
                s = socket.create_connection(("127.0.0.1", self.svc.port), timeout=15)
                s.sendall(self.SLEEP % 30000)
                self.assertTrue(harness.wait_until(lambda: self.count("GET:/aws/test-sleep") > started))
                left = time.monotonic()
                if how == "close":
                    s.close()
                else:
                    s.shutdown(socket.SHUT_WR)
                self.assertTrue(harness.wait_until(lambda: self.count("test-sleep: context ended") > ended,
                                                   timeout=10, interval=0.01), self.svc.log())
                self.assertLess(time.monotonic() - left, 1.0)
                line = [l for l in self.svc.log().splitlines() if "test-sleep: context ended" in l][-1]
                self.assertRegex(line, r"after \d+ ms: the caller closed the connection$")
                if how != "close":
                    self.assertEqual(read_to_close(s), (b"", True))  # the answer went nowhere
                    s.close()
        self.assertEqual(self.svc.get("/supported-images").body, SUPPORTED)

    def test_request_sent_behind_is_answered(self):
        started = self.count("GET:/aws/test-sleep")
        with socket.create_connection(("127.0.0.1", self.svc.port), timeout=15) as s:
            s.sendall(self.SLEEP % 500)
            self.assertTrue(harness.wait_until(lambda: self.count("GET:/aws/test-sleep") > started))
            s.sendall(b"GET /supported-images HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            answer, closed = read_to_close(s)
        self.assertTrue(closed)
        first, second = answer.split(b"HTTP/1.1 200 OK\r\n")[1:]
        self.assertTrue(first.endswith(b'\r\n\r\n"slept"\n'), answer)
        self.assertTrue(second.endswith(b"\r\n\r\n" + SUPPORTED), answer)
        self.assertIn("test-sleep: slept 500 ms", self.svc.log())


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
        self.addCleanup(shutil.rmtree, d, ignore_errors=True)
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
