"""Cloud peers that answer badly, and callers that leave: an S3-compatible
store answering its bucket list with a gzip bomb or a body of 1 GiB, a store
that never answers, and 300 callers closing their connections while their
calls wait on a silent peer (tests/fakes/hostile_peer.py)."""
import os
import socket
import time
import unittest

from harness import Service, auth, closed_port, start_fake, status_of

MIB = 1024 * 1024
BOUND_ERROR = "fetching buckets: ListBuckets: GET request failed: the answer is larger than 64 MiB"


def threads_of(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def fds_of(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def store_creds(port):
    return {"endpoint": f"127.0.0.1:{port}", "access_key_id": "HOSTILE", "access_key_secret": "HOSTILE-SECRET",
            "use_ssl": False}


class LargeAnswers(unittest.TestCase):
    """What one cloud call keeps is bounded after decompression: the list fails
    with an error naming the bound, the process holds far less than the answer
    and lives on."""

    def check_bounded(self, mode):
        peer = start_fake("hostile_peer", "--mode", mode)
        try:
            with Service() as svc:
                pid = svc.proc.pid
                self.assertEqual(svc.get("/supported-images").status, 200)
                idle = status_of(pid, "VmRSS")
                started = time.monotonic()
                a = svc.request("GET", "/s3/storage", auth(store_creds(peer.port)), timeout=60)
                took = time.monotonic() - started
                peak = status_of(pid, "VmHWM")
                self.assertEqual(a.status, 500, a)
                self.assertEqual(a.json(), {"code": 500, "error": BOUND_ERROR})
                self.assertLess(took, 10)
                self.assertLess(peak - idle, 200 * MIB, f"idle {idle // MIB} MiB, peak {peak // MIB} MiB")
                # The process lives on and serves.
                self.assertIsNone(svc.proc.poll())
                self.assertEqual(svc.get("/supported-images").status, 200)
        finally:
            peer.stop()

    def test_gzip_bomb(self):
        self.check_bounded("gzip-bomb")

    def test_plain_answer_of_1_gib(self):
        self.check_bounded("huge")


class SilentStore(unittest.TestCase):
    def test_bucket_list_is_bounded_as_a_whole(self):
        """30 seconds for the whole list, its retries included."""
        peer = start_fake("hostile_peer", "--mode", "silent")
        try:
            with Service() as svc:
                started = time.monotonic()
                a = svc.request("GET", "/s3/storage", auth(store_creds(peer.port)), timeout=90)
                took = time.monotonic() - started
                self.assertEqual(a.status, 500, a)
                self.assertEqual(a.json(), {"code": 500, "error": "fetching buckets: ListBuckets: GET request failed: "
                                                                 "Timeout was reached"})
                self.assertGreater(took, 29)
                self.assertLess(took, 35)
        finally:
            peer.stop()


class CallersLeave(unittest.TestCase):
    CALLERS = 300

    def test_callers_that_leave_a_silent_peer_take_their_calls_with_them(self):
        peer = start_fake("hostile_peer", "--mode", "silent")
        try:
            with Service(env={"DIGITALOCEAN_API_URL": peer.url + "/"}) as svc:
                pid = svc.proc.pid
                self.assertEqual(svc.get("/supported-images").status, 200)
                idle_threads, idle_fds = threads_of(pid), fds_of(pid)
                routes = [("/s3/storage", store_creds(peer.port)), ("/do/vm", {"token": "do-test-token"})]
                callers = []
                try:
                    for i in range(self.CALLERS):
                        path, creds = routes[i % 2]
                        s = socket.create_connection(("127.0.0.1", svc.port), timeout=10)
                        callers.append(s)
                        head = auth(creds)["Authorization"].encode()
                        s.sendall(b"GET " + path.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                  head + b"\r\n\r\n")
                    # Every call has reached the peer: a caller's connection and
                    # a cloud connection each.
                    deadline = time.monotonic() + 30
                    while fds_of(pid) < idle_fds + 2 * self.CALLERS and time.monotonic() < deadline:
                        time.sleep(0.1)
                    self.assertGreaterEqual(fds_of(pid), idle_fds + 2 * self.CALLERS)
                finally:
                    for s in callers:
                        s.close()
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline:
                    if threads_of(pid) <= idle_threads + 20 and fds_of(pid) <= idle_fds + 20:
                        break
                    time.sleep(0.1)
                self.assertLessEqual(threads_of(pid), idle_threads + 20)
                self.assertLessEqual(fds_of(pid), idle_fds + 20)
                # A later cloud call still gets its descriptor (and is refused by the closed port).
                a = svc.request("GET", "/s3/storage", auth(store_creds(closed_port())), timeout=60)
                self.assertIn("Couldn't connect to server", a.json()["error"])
        finally:
            peer.stop()


if __name__ == "__main__":
    unittest.main()
