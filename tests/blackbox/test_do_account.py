"""The DigitalOcean account through the cloud's own routes, against the fake
DigitalOcean API (tests/fakes/digitalocean.py)."""
import json
import re
import unittest

import worlds
from harness import CREDENTIAL_TEXT_KEYS, DO_TOKEN, Service, closed_port, fake_calls, request, start_fake

TOKEN = DO_TOKEN
CANARY = "CANARY-7f3a9c-do-secret"


def creds(token):
    return {"token": token}


class DigitalOceanAccount(worlds.DigitalOceanWorld):
    def setUp(self):
        request(self.fake.port, "DELETE", "/_fail")
        fake_calls(self.fake, clear=True)

    def fail_next(self, **rule):
        a = request(self.fake.port, "POST", "/_fail", body=rule)
        self.assertEqual(a.status, 201)

    def test_regions_lists_available_regions_of_the_first_page_only(self):
        a = self.svc.get("/do/regions", creds(TOKEN))
        self.assertEqual(a.status, 200, a)
        # Page 1 holds nyc1, sfo1 (available) and ams1 (not); page 2, never read, holds nyc3.
        self.assertEqual(a.body, b'["nyc1","sfo1"]\n')
        calls = fake_calls(self.fake)
        self.assertEqual(len(calls), 1, calls)
        self.assertEqual((calls[0]["method"], calls[0]["path"], calls[0]["query"]), ("GET", "/v2/regions", ""))
        self.assertEqual(calls[0]["headers"].get("Authorization"), "Bearer " + TOKEN)

    def test_zones_are_empty_and_contact_nothing(self):
        a = self.svc.get("/do/zones", creds(TOKEN))
        self.assertEqual((a.status, a.body), (200, b"[]\n"))
        self.assertEqual(fake_calls(self.fake), [])

    def test_rejected_token_answers_the_api_error(self):
        a = self.svc.get("/do/regions", creds("a-revoked-token"))
        self.assertEqual(a.status, 500, a)
        body = a.json()
        self.assertEqual(list(body), ["error", "code"])
        self.assertEqual(body["code"], 500)
        self.assertRegex(body["error"],
                         r'^GET /v2/regions: 401 \(request "[0-9a-f-]{36}"\) Unable to authenticate you\.$')
        self.assertEqual(len(fake_calls(self.fake)), 1)

    def test_server_error_is_not_retried(self):
        self.fail_next(method="GET", path="/v2/regions", status=503)
        a = self.svc.get("/do/regions", creds(TOKEN))
        self.assertEqual(a.status, 500, a)
        self.assertRegex(a.json()["error"],
                         r'^GET /v2/regions: 503 \(request "[0-9a-f-]{36}"\) Unexpected server-side error$')
        self.assertEqual(len(fake_calls(self.fake)), 1)

    def test_rate_limit_is_reported_not_retried(self):
        self.fail_next(method="GET", path="/v2/regions", status=429, times=1)
        a = self.svc.get("/do/regions", creds(TOKEN))
        self.assertEqual(a.status, 500, a)
        self.assertRegex(a.json()["error"], r"^GET /v2/regions: 429 .*API Rate limit exceeded\.$")
        self.assertEqual(len(fake_calls(self.fake)), 1)
        # The failure was for that one call only.
        self.assertEqual(self.svc.get("/do/regions", creds(TOKEN)).status, 200)

    def test_the_error_body_is_logged(self):
        a = self.svc.get("/do/regions", creds("another-bad-token"))
        self.assertEqual(a.status, 500)
        lines = [line for line in self.svc.log().splitlines() if line.startswith("[ERRO]")]
        self.assertTrue(any("GET /v2/regions: 401" in line for line in lines), lines)


class DigitalOceanUnreachable(unittest.TestCase):
    def test_unreachable_endpoint(self):
        with Service(env={"DIGITALOCEAN_API_URL": f"http://127.0.0.1:{closed_port()}/"}) as svc:
            a = svc.get("/do/regions", creds(TOKEN))
            self.assertEqual(a.status, 500, a)
            self.assertEqual(a.json(), {"error": "/v2/regions: GET request failed: Couldn't connect to server",
                                        "code": 500})


class DigitalOceanCanary(unittest.TestCase):
    """A secret in every credential field appears in no answer and no log line."""

    def test_canary_in_every_credential_field(self):
        fake = start_fake("digitalocean", "--token", TOKEN)
        svc = Service(env={"DIGITALOCEAN_API_URL": fake.url + "/"}, log_level="debug")
        dead = Service(env={"DIGITALOCEAN_API_URL": f"http://127.0.0.1:{closed_port()}/"}, log_level="debug")
        try:
            svc.start()
            dead.start()
            full = {k: CANARY for k in CREDENTIAL_TEXT_KEYS}
            full.update({"use_ssl": True, "insecure_ssl": True})
            injected = dict(full, token=CANARY + "\r\nX-Injected: " + CANARY)
            answers = []
            for s in (svc, dead):
                for c in (full, injected):
                    for path in ("/do/regions", "/do/zones", "/do/support", "/do/images"):
                        answers.append(s.get(path, c))
            request(fake.port, "POST", "/_fail", body={"path": "/v2/regions", "status": 500})
            answers.append(svc.get("/do/regions", dict(full, token=TOKEN)))

            self.assertTrue(any(a.status == 500 for a in answers))
            for a in answers:
                self.assertNotIn(CANARY, a.text, a)
                for k, v in a.headers:
                    self.assertNotIn(CANARY, v, (k, a))
            calls = fake_calls(fake)
            # The token went to the API in the Authorization header, and only there;
            # the one that would have ended the header line was never sent.
            self.assertTrue(any(c["headers"].get("Authorization") == "Bearer " + CANARY for c in calls))
            for c in calls:
                self.assertNotIn("X-Injected", c["headers"])
                rest = json.dumps({k: v for k, v in c.items() if k != "headers"})
                self.assertNotIn(CANARY, rest)
        finally:
            svc.stop()
            dead.stop()
            logs = svc.log() + svc.stdout() + svc.stderr() + dead.log() + dead.stdout() + dead.stderr()
            svc.cleanup()
            dead.cleanup()
            fake.stop()
        self.assertIn("/do/regions", logs)  # the log was written
        for line in logs.splitlines():
            self.assertNotIn(CANARY, line)
        self.assertIsNone(re.search(r"(?i)bearer", logs))


if __name__ == "__main__":
    unittest.main()
