"""Jobs on the embedded SQLite store: the dummy job's roads, refusals, the
table's rows after each step, credentials kept out of the table and the log,
the pool limit, reading back from the table, restart."""
import concurrent.futures
import datetime
import json
import os
import re
import subprocess
import time
import unittest

import harness

AWS = harness.AWS_CREDS
ID_RE = re.compile(r"^[0-9a-v]{20}$")
RFC3339_RE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d)$")
TABLE_TIME_RE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
ZERO_TIME = "0001-01-01T00:00:00Z"
KEYS = ["id", "status", "input", "output", "created", "started", "ended", "ttl", "messages", "cloud"]
DONE_OK = [["Not implemented", "error"], ["Failed to cleanup, see previous messages", "error"],
           ["Job complete", "info"]]
DONE_TIMEOUT = [["The job timed out", "error"], ["Not implemented", "error"],
                ["Failed to cleanup, see previous messages", "error"]]
FINAL = ("complete", "failed", "timeout")


def parse_time(text):
    """An RFC 3339 answer time as an aware datetime (to the microsecond)."""
    m = re.match(r"^(.{19})(\.\d+)?(Z|[+-]\d\d:\d\d)$", text)
    frac = (m.group(2) or ".0")[1:7].ljust(6, "0")
    zone = "+00:00" if m.group(3) == "Z" else m.group(3)
    return datetime.datetime.fromisoformat(m.group(1) + "." + frac + zone)


def finished(j, statuses):
    if j["status"] not in statuses:
        return False
    return j["status"] != "complete" or (j["messages"] and j["messages"][-1]["message"] == "Job complete")


def table_time(text):
    return datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc)


class Jobs:
    """Helpers over one service."""

    def __init__(self, svc):
        self.svc = svc
        self.db = os.path.join(svc.dir, "ostrane.db")

    def post(self, name, body, creds=AWS, cloud="aws"):
        return self.svc.request("POST", f"/{cloud}/job/{name}", harness.auth(creds), body)

    def get(self, job_id, creds=AWS, cloud="aws"):
        return self.svc.request("GET", f"/{cloud}/job/{job_id}", harness.auth(creds))

    def wait_status(self, job_id, statuses, timeout):
        """The job once its status is one of statuses; a "complete" job once its
        last message ("Job complete", added after the status) is there too."""
        deadline = time.monotonic() + timeout
        while True:
            a = self.get(job_id)
            if a.status == 200 and finished(a.json(), statuses):
                return a.json()
            if time.monotonic() > deadline:
                raise AssertionError(f"job {job_id} not in {statuses}: {a}")
            time.sleep(0.05)

    def rows(self, where=""):
        out = subprocess.run(["sqlite3", "-readonly", "-json", self.db,
                              "SELECT id, status, data, result, created, started, ended, ttl, messages, cloud "
                              "FROM job " + where], capture_output=True, timeout=30, check=True)
        text = out.stdout.decode().strip()
        return json.loads(text) if text else []

    def row(self, job_id):
        assert ID_RE.match(job_id)
        rows = self.rows(f"WHERE id = '{job_id}'")
        return rows[0] if rows else None

    def count(self):
        out = subprocess.run(["sqlite3", "-readonly", self.db, "SELECT count(*) FROM job"],
                             capture_output=True, timeout=30, check=True)
        return int(out.stdout)

    def stored_bytes(self):
        data = b""
        for suffix in ("", "-wal"):
            try:
                with open(self.db + suffix, "rb") as f:
                    data += f.read()
            except FileNotFoundError:
                pass
        return data


class DummyJobs(unittest.TestCase):
    """One service with the durations as specified."""

    @classmethod
    def setUpClass(cls):
        cls.svc = harness.Service().start()
        cls.jobs = Jobs(cls.svc)

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()

    def assert_form(self, j):
        self.assertEqual(list(j.keys()), KEYS)
        self.assertRegex(j["id"], ID_RE)
        for k in ("created", "started", "ended"):
            self.assertRegex(j[k], RFC3339_RE)
        for m in j["messages"]:
            self.assertEqual(list(m.keys()), ["time", "message", "type"])
            self.assertRegex(m["time"], RFC3339_RE)

    def test_dummy_job_runs_to_complete_and_every_step_reaches_the_row(self):
        t0 = time.monotonic()
        a = self.jobs.post("dummy", '"2s"')
        self.assertEqual(a.status, 200, a)
        self.assertEqual(a.header("Content-Type"), "application/json; charset=utf-8")
        self.assertTrue(a.body.endswith(b"}\n"))
        j = a.json()
        self.assert_form(j)
        self.assertIn(j["status"], ("queued", "running"))
        self.assertEqual(j["input"], "2s")
        self.assertIsNone(j["output"])
        self.assertEqual(j["ttl"], 60000000000)
        self.assertEqual(j["messages"], [])
        self.assertEqual(j["cloud"], "aws")
        self.assertEqual(j["ended"], ZERO_TIME)
        if j["status"] == "queued":
            self.assertEqual(j["started"], ZERO_TIME)
        job_id = j["id"]

        # The row follows every step: watch it while the job runs.
        seen = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            r = self.jobs.row(job_id)
            if not seen or seen[-1]["status"] != r["status"] or seen[-1]["messages"] != r["messages"]:
                seen.append(r)
            if r["status"] == 2 and len(json.loads(r["messages"])) == 3:
                break
            time.sleep(0.02)
        statuses = [r["status"] for r in seen]
        self.assertEqual(statuses[-1], 2, seen)
        self.assertTrue(set(statuses) <= {0, 1, 3, 2}, statuses)
        self.assertIn(1, statuses)
        for r in seen:
            if r["status"] == 1:
                self.assertRegex(r["started"], TABLE_TIME_RE)
                self.assertIsNone(r["ended"])
                self.assertEqual(r["messages"], "[]")
            if r["status"] == 0:
                self.assertIsNone(r["started"])

        done = self.jobs.wait_status(job_id, FINAL, 20)
        self.assertGreaterEqual(time.monotonic() - t0, 2.0)
        self.assert_form(done)
        self.assertEqual(done["status"], "complete")
        self.assertEqual([[m["message"], m["type"]] for m in done["messages"]], DONE_OK)
        self.assertEqual(done["created"], j["created"])
        started, ended = parse_time(done["started"]), parse_time(done["ended"])
        self.assertGreaterEqual((ended - started).total_seconds(), 1.99)
        self.assertLessEqual(parse_time(done["messages"][-1]["time"]) - ended, datetime.timedelta(seconds=1))

        row = self.jobs.row(job_id)
        self.assertEqual(row["status"], 2)
        self.assertEqual(row["data"], '"2s"')
        self.assertIsNone(row["result"])
        for k in ("created", "started", "ended"):
            self.assertRegex(row[k], TABLE_TIME_RE)
            self.assertEqual(table_time(row[k]), parse_time(done[k]).replace(microsecond=0))
        self.assertEqual(row["ttl"], 60000000000)
        self.assertEqual(json.loads(row["messages"]), done["messages"])
        self.assertEqual(row["cloud"], "aws")

    def test_input_is_answered_as_the_stored_bytes_compacted(self):
        # The body's escape stays as sent; white space outside the string goes.
        body = ' "0\\u0073"\n'
        a = self.jobs.post("dummy", body)
        self.assertEqual(a.status, 200, a)
        self.assertIn(b',"input":"0\\u0073","output":null,', a.body)
        self.assertEqual(a.json()["input"], "0s")
        done = self.jobs.wait_status(a.json()["id"], ("complete",), 20)
        self.assertEqual(done["input"], "0s")
        g = self.jobs.get(done["id"])
        self.assertIn(b',"input":"0\\u0073","output":null,', g.body)
        # The row keeps the body byte for byte.
        self.assertEqual(self.jobs.row(done["id"])["data"], body)

    def test_refusals_answer_their_record_and_make_no_row(self):
        before = self.jobs.count()
        cases = [
            ("Deploy", "{}", 400, "Unknown job: Deploy"),
            ("DUMMY", '"1s"', 400, "Unknown job: DUMMY"),
            ("sleep", '"1s"', 400, "Unknown job: sleep"),
            ("dummy", "5", 500, "json: cannot unmarshal number into field value of type string"),
            ("dummy", '"soon"', 500, 'time: invalid duration "soon"'),
            ("dummy", '"1d"', 500, 'time: unknown unit "d" in duration "1d"'),
            ("dummy", '"5"', 500, 'time: missing unit in duration "5"'),
            ("dummy", "", 500, "unexpected end of JSON input"),
            ("dummy", "{", 500, "invalid JSON at byte 2"),
            ("deploy", '{"vms":{"names":["a"]},"users":[]}', 500, "at least one user needs to be specified"),
            ("deploy", '{"vms":{"names":["a"]},"users":[{"username":"a"}]}', 500,
             "at least one public_key is required"),
            ("deploy", '{"vms":{"names":["a"]},"users":[{"username":"","public_keys":["k"]}]}', 500,
             "users: username cannot be empty"),
            ("deploy", '{"vms":{"names":["a"]},"users":[{"username":"web.admin","public_keys":["k"]}]}', 500,
             'invalid username "web.admin": a user name starts with a lower-case letter or "_" and holds at most '
             '32 lower-case letters, digits, "_" or "-"'),
            ("deploy", '{"users":[{"username":"a","public_keys":["k"]}]}', 500, "vms: a machine request is required"),
            ("deploy", '"1s"', 500, "json: cannot unmarshal string into field value of type object"),
        ]
        for name, body, status, text in cases:
            with self.subTest(name=name, body=body):
                a = self.jobs.post(name, body)
                self.assertEqual(a.status, status, a)
                self.assertEqual(a.header("Content-Type"), "application/json; charset=utf-8")
                self.assertEqual(a.json(), {"error": text, "code": status})
        for job_id, path_id in [("nosuchjob0000000000a", "nosuchjob0000000000a"),
                                ("x' OR '1'='1", "x'%20OR%20'1'='1"),
                                ("<b>", "%3Cb%3E")]:
            with self.subTest(id=job_id):
                a = self.jobs.get(path_id)
                self.assertEqual(a.status, 404, a)
                self.assertEqual(a.json(), {"error": f"Job with id {job_id} not found", "code": 404})
        self.assertEqual(self.jobs.count(), before)

    def test_job_made_under_aws_is_read_under_gce(self):
        j = self.jobs.post("dummy", '"0s"').json()
        a = self.jobs.get(j["id"], creds={}, cloud="gce")
        self.assertEqual(a.status, 200, a)
        self.assertEqual(a.json()["id"], j["id"])
        self.assertEqual(a.json()["cloud"], "aws")

    def test_credentials_reach_neither_the_table_nor_the_log(self):
        canary = {k: f"CANARY-{k}" for k in harness.CREDENTIAL_TEXT_KEYS}
        answers = [self.jobs.post("dummy", '"0s"', creds=canary)]
        job_id = answers[0].json()["id"]
        answers.append(self.jobs.post("nope", '"0s"', creds=canary))
        answers.append(self.jobs.post("dummy", "12", creds=canary))
        answers.append(self.jobs.get("missing0000000000000", creds=canary))
        done = self.jobs.wait_status(job_id, FINAL, 20)
        self.assertEqual(done["status"], "complete")
        answers.append(self.jobs.get(job_id, creds=canary))
        for a in answers:
            self.assertNotIn(b"CANARY", a.body, a)
        self.assertIn(job_id.encode(), self.jobs.stored_bytes())
        self.assertNotIn(b"CANARY", self.jobs.stored_bytes())
        self.assertNotIn("CANARY", self.svc.log())
        self.assertNotIn("CANARY", self.svc.stdout() + self.svc.stderr())

    def test_65th_job_waits_for_a_free_worker(self):
        def post(_):
            return self.jobs.post("dummy", '"8s"')

        with concurrent.futures.ThreadPoolExecutor(max_workers=65) as pool:
            answers = list(pool.map(post, range(65)))
        for a in answers:
            self.assertEqual(a.status, 200, a)
        ids = [a.json()["id"] for a in answers]

        def statuses():
            with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
                return list(pool.map(lambda i: self.jobs.get(i).json(), ids))

        deadline = time.monotonic() + 7
        while True:
            now = statuses()
            counts = {s: sum(1 for j in now if j["status"] == s) for s in ("queued", "running")}
            if counts["running"] == 64 or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(counts, {"queued": 1, "running": 64})
        waiting = next(j for j in now if j["status"] == "queued")
        self.assertEqual(waiting["started"], ZERO_TIME)

        done = [self.jobs.wait_status(i, FINAL, 40) for i in ids]
        self.assertTrue(all(j["status"] == "complete" for j in done))
        last = next(j for j in done if j["id"] == waiting["id"])
        first_end = min(parse_time(j["ended"]) for j in done if j["id"] != waiting["id"])
        self.assertGreaterEqual(parse_time(last["started"]), first_end)


class ScaledJobs(unittest.TestCase):
    """Timers at 1/20: a time to live of 3 s, 6 s in memory; local zone +05:30."""

    @classmethod
    def setUpClass(cls):
        cls.svc = harness.Service(env={"DRAVIK_TEST_TIME_SCALE": "0.05", "TZ": "XYZ-05:30"}).start()
        cls.jobs = Jobs(cls.svc)

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()

    def test_job_that_outlives_its_time_to_live_times_out(self):
        t0 = time.monotonic()
        j = self.jobs.post("dummy", '"1m"').json()
        done = self.jobs.wait_status(j["id"], FINAL, 20)
        elapsed = time.monotonic() - t0
        self.assertEqual(done["status"], "timeout")
        self.assertGreaterEqual(elapsed, 2.9)
        self.assertLess(elapsed, 15)
        self.assertEqual(done["ttl"], 60000000000)
        self.assertEqual([[m["message"], m["type"]] for m in done["messages"]], DONE_TIMEOUT)
        self.assertNotEqual(done["ended"], ZERO_TIME)
        row = self.jobs.row(j["id"])
        self.assertEqual(row["status"], 5)
        self.assertEqual(json.loads(row["messages"]), done["messages"])
        # The run's late end changes nothing.
        time.sleep(0.5)
        self.assertEqual(self.jobs.get(j["id"]).json(), done)

    def test_job_that_left_memory_is_read_from_the_table(self):
        j = self.jobs.post("dummy", '"0s"').json()
        mem = self.jobs.wait_status(j["id"], ("complete",), 20)
        for k in ("created", "started", "ended"):
            self.assertTrue(mem[k].endswith("+05:30"), mem[k])
        t_done = time.monotonic()
        # Twice the (scaled) time to live later the answer comes from the table.
        deadline = t_done + 20
        while True:
            a = self.jobs.get(j["id"]).json()
            if a["created"] != mem["created"] or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertGreaterEqual(time.monotonic() - t_done, 5.0)
        for k in ("created", "started", "ended"):
            self.assertRegex(a[k], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+05:30$")
            self.assertEqual(parse_time(a[k]), parse_time(mem[k]).replace(microsecond=0))
        for k in ("id", "status", "input", "output", "ttl", "messages", "cloud"):
            self.assertEqual(a[k], mem[k], k)
        self.assertEqual(list(a.keys()), KEYS)


class Restart(unittest.TestCase):
    def test_running_job_keeps_its_row_and_is_not_resumed(self):
        svc = harness.Service().start()
        try:
            jobs = Jobs(svc)
            j = jobs.post("dummy", '"1h"').json()
            running = jobs.wait_status(j["id"], ("running",), 10)
            t0 = time.monotonic()
            self.assertEqual(svc.stop(), 0)
            self.assertLess(time.monotonic() - t0, 15)
            self.assertIn("shut down", svc.log())
            self.assertEqual(jobs.row(j["id"])["status"], 1)

            again = harness.Service(cwd=svc.dir).start()
            try:
                jobs2 = Jobs(again)
                a = jobs2.get(j["id"])
                self.assertEqual(a.status, 200, a)
                back = a.json()
                self.assertEqual(back["status"], "running")
                self.assertEqual(parse_time(back["started"]), parse_time(running["started"]).replace(microsecond=0))
                time.sleep(1.0)
                row = jobs2.row(j["id"])
                self.assertEqual(row["status"], 1)
                self.assertIsNone(row["ended"])
            finally:
                again.stop()
        finally:
            svc.cleanup()


if __name__ == "__main__":
    unittest.main()
