"""Jobs on a shared MariaDB: two service processes on one job table, and a
start-up against a database that does not answer."""
import json
import time
import unittest

import harness
from test_jobs import AWS, DONE_OK, FINAL, KEYS, finished, parse_time

PASSWORD = "pa ss@w:rd"


class SharedMySQL(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = harness.MariaDB()
        cls.services = []
        try:
            for _ in range(2):
                svc = harness.Service(args=["-db_type", "mysql"], db_dsn=cls.db.dsn(password=PASSWORD))
                cls.services.append(svc)
                svc.start()
        except Exception:
            cls.tearDownClass()
            raise
        cls.a, cls.b = cls.services

    @classmethod
    def tearDownClass(cls):
        for svc in cls.services:
            svc.cleanup()
        cls.db.stop()

    def post(self, svc, body, creds=AWS):
        return svc.request("POST", "/aws/job/dummy", harness.auth(creds), body)

    def get(self, svc, job_id, creds=AWS):
        return svc.request("GET", f"/aws/job/{job_id}", harness.auth(creds))

    def wait_status(self, svc, job_id, statuses, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            a = self.get(svc, job_id)
            if a.status == 200 and finished(a.json(), statuses):
                return a.json()
            if time.monotonic() > deadline:
                raise AssertionError(f"job {job_id} not in {statuses}: {a}")
            time.sleep(0.05)

    def row(self, job_id):
        out = self.db.sql(f"SELECT status, data, result, created, started, ended, ttl, messages, cloud "
                          f"FROM job WHERE id = '{job_id}'", db="dravik")
        return out.rstrip("\n").split("\t") if out else None

    def test_job_posted_to_one_process_is_read_through_the_other(self):
        j = self.post(self.a, '"0s"').json()
        done = self.wait_status(self.a, j["id"], FINAL)
        self.assertEqual(done["status"], "complete")
        self.assertEqual([[m["message"], m["type"]] for m in done["messages"]], DONE_OK)

        other = self.get(self.b, j["id"])
        self.assertEqual(other.status, 200, other)
        o = other.json()
        self.assertEqual(list(o.keys()), KEYS)
        for k in ("id", "status", "input", "output", "ttl", "messages", "cloud"):
            self.assertEqual(o[k], done[k], k)
        for k in ("created", "started", "ended"):
            self.assertEqual(parse_time(o[k]), parse_time(done[k]).replace(microsecond=0), k)
            self.assertNotIn(".", o[k])

        status, data, result, created, started, ended, ttl, messages, cloud = self.row(j["id"])
        self.assertEqual((status, data, result, ttl, cloud), ("2", '"0s"', "NULL", "60000000000", "aws"))
        self.assertEqual(json.loads(messages), done["messages"])
        for t in (created, started, ended):
            self.assertRegex(t, r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")

    def test_other_process_follows_a_running_job_to_its_end(self):
        j = self.post(self.b, '"3s"').json()
        self.wait_status(self.b, j["id"], ("running",), 10)
        o = self.get(self.a, j["id"])
        self.assertEqual(o.status, 200, o)
        self.assertEqual(o.json()["status"], "running")
        self.assertEqual(self.row(j["id"])[0], "1")
        # The row is read afresh while the owning process still writes it.
        done = self.wait_status(self.a, j["id"], FINAL, 20)
        self.assertEqual(done["status"], "complete")
        self.assertEqual([[m["message"], m["type"]] for m in done["messages"]], DONE_OK)
        self.assertEqual(done["messages"], self.get(self.b, j["id"]).json()["messages"])

    def test_unknown_id_on_both_and_no_credentials_in_the_table(self):
        for svc in (self.a, self.b):
            a = self.get(svc, "x'%20OR%20'1'='1")
            self.assertEqual(a.status, 404, a)
            self.assertEqual(a.json(), {"error": "Job with id x' OR '1'='1 not found", "code": 404})
        canary = dict(AWS, access_key_id="CANARY-akid", access_key_secret="CANARY-secret",
                      access_token="CANARY-token", client_secret="CANARY-cs", private_key="CANARY-pk")
        j = self.post(self.a, '"0s"', creds=canary).json()
        self.wait_status(self.a, j["id"], FINAL)
        dump = self.db.sql("SELECT * FROM job", db="dravik")
        self.assertIn(j["id"], dump)
        self.assertNotIn("CANARY", dump)
        for svc in (self.a, self.b):
            self.assertNotIn("CANARY", svc.log() + svc.stdout() + svc.stderr())
            self.assertNotIn(PASSWORD, svc.log() + svc.stdout() + svc.stderr())


class UnreachableMySQL(unittest.TestCase):
    def test_start_up_fails_without_showing_the_password(self):
        port = harness.closed_port()  # nothing listens there
        cases = [
            (f"dravik:S3cretPw@tcp(127.0.0.1:{port})/dravik", "Can't ping mysql database: "),
            ("dravik:S3cretPw@tcp(127.0.0.1:99999/dravik", "Can't init mysql database: "),
            ("dravik:S3cretPw@tcp(127.0.0.1:3306)", "Can't init mysql database: "),
            # The "@" forgotten: what stands before "(" or "/" is no network name.
            ("dravik:S3cretPwtcp(127.0.0.1:3306)/dravik", "Can't init mysql database: "),
            ("dravik:S3cretPw/dravik", "Can't init mysql database: "),
        ]
        for dsn, line in cases:
            with self.subTest(dsn=dsn):
                r = harness.run_binary(["-db_type", "mysql", "-db_dsn", dsn, "-http_host", "127.0.0.1",
                                        "-http_port", str(harness.free_port())])
                err = r.stderr.decode()
                self.assertEqual(r.returncode, 1, err)
                self.assertIn(line, err)
                self.assertEqual(len(err.strip().splitlines()), 1, err)
                self.assertNotIn("S3cretPw", err + r.stdout.decode())
                self.assertNotIn("is listening", err)


if __name__ == "__main__":
    unittest.main()
