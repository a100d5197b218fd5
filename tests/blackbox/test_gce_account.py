"""The GCE account through the cloud's own routes, against the fake Compute
Engine and its token endpoint (tests/fakes/gce.py).

Service-account keys are made here at test time; the fake knows only the
public halves it is given, so a key it was not given is refused as Google
refuses it.
"""
import base64
import json
import os
import unittest

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

import worlds
from harness import FAKES_DIR, Service, closed_port, fake_calls, request, service_account

CLOUD_PLATFORM = "https://www.googleapis.com/auth/cloud-platform"
COMPUTE = "https://www.googleapis.com/auth/compute"


def new_key(fmt=serialization.PrivateFormat.PKCS8):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = key.private_bytes(serialization.Encoding.PEM, fmt, serialization.NoEncryption()).decode()
    pub = key.public_key().public_bytes(serialization.Encoding.PEM,
                                        serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return pem, pub


def b64url_json(segment):
    return json.loads(base64.urlsafe_b64decode(segment + "=" * (-len(segment) % 4)))


def rejections(fake):
    return json.loads(request(fake.port, "GET", "/_rejections").body)


class GceAccountTest(worlds.GceWorld):
    def setUp(self):
        fake_calls(self.fake, clear=True)
        request(self.fake.port, "DELETE", "/_rejections")

    def creds(self, project="test-project", **over):
        c = service_account(project, self.KID, self.pem, self.EMAIL, self.fake.url + "/token")
        c.update(over)
        return c

    def assertError(self, answer, text):
        self.assertEqual(answer.status, 500, answer)
        self.assertEqual(answer.json(), {"error": text, "code": 500})

    # --- regions and zones ---------------------------------------------------

    def test_regions_list_each_zone_of_the_first_page_once(self):
        with open(os.path.join(FAKES_DIR, "data", "gce", "zones.json")) as f:
            recorded = json.load(f)["items"]
        pkcs1_pem, pkcs1_pub = new_key(serialization.PrivateFormat.TraditionalOpenSSL)
        self.register("pkcs1@test-project.iam.gserviceaccount.com", "pkcs1-kid", pkcs1_pub)
        # The same zone twice in one page, and a second page that must not be read.
        paged = [recorded[0], recorded[1], recorded[0], recorded[2], recorded[3], recorded[4]]
        self.control("/_zones", {"project": "paged-project", "items": paged, "page_size": 4})
        cases = [
            ("recorded zones, PKCS#8 key", self.creds("recorded-project"),
             b'["asia-east1-a","europe-west1-a","europe-west1-b","us-central1-a","us-central1-b","us-central2-a"]\n'),
            ("duplicates and a second page", self.creds("paged-project"),
             b'["asia-east1-a","europe-west1-a","europe-west1-b"]\n'),
            ("PKCS#1 key", self.creds("paged-project", private_key=pkcs1_pem, private_key_id="pkcs1-kid",
                                      client_email="pkcs1@test-project.iam.gserviceaccount.com"),
             b'["asia-east1-a","europe-west1-a","europe-west1-b"]\n'),
        ]
        for name, creds, body in cases:
            with self.subTest(name):
                fake_calls(self.fake, clear=True)
                a = self.svc.get("/gce/regions", creds)
                self.assertEqual(a.status, 200, a)
                self.assertEqual(a.body, body)
                calls = fake_calls(self.fake)
                self.assertEqual([(c["method"], c["path"]) for c in calls],
                                 [("POST", "/token"), ("GET", "/compute/v1/projects/%s/zones" % creds["project_id"])])
                query = dict(p.split("=", 1) for p in calls[1]["query"].split("&"))
                self.assertEqual(query, {"alt": "json", "prettyPrint": "false"})  # first page only: no pageToken
                # The assertion the fake accepted, as sent.
                assertion = dict(p.split("=", 1) for p in calls[0]["body"].split("&"))["assertion"]
                header, claims = (b64url_json(s) for s in assertion.split(".")[:2])
                self.assertEqual(header, {"alg": "RS256", "typ": "JWT", "kid": creds["private_key_id"]})
                self.assertEqual(claims["iss"], creds["client_email"])
                self.assertEqual(claims["aud"], self.fake.url + "/token")
                self.assertEqual(claims["scope"], CLOUD_PLATFORM + " " + COMPUTE)
                self.assertEqual(claims["exp"] - claims["iat"], 3600)
                self.assertTrue(calls[1]["headers"]["Authorization"].startswith("Bearer ya29.fake-"))
        self.assertEqual(rejections(self.fake), [])

    def test_every_request_makes_its_own_client_and_token(self):
        for _ in range(2):
            self.assertEqual(self.svc.get("/gce/regions", self.creds()).status, 200)
        paths = [c["path"] for c in fake_calls(self.fake)]
        self.assertEqual(paths.count("/token"), 2, paths)

    def test_zones_answer_an_empty_list_without_a_call(self):
        a = self.svc.get("/gce/zones", self.creds())
        self.assertEqual((a.status, a.body), (200, b"[]\n"))
        self.assertEqual(fake_calls(self.fake), [])

    # --- failures ------------------------------------------------------------

    def test_key_type_must_be_service_account(self):
        cases = [
            ("type missing", {"type": None}, '""'),
            ("type empty", {"type": ""}, '""'),
            ("user credentials", {"type": "authorized_user"}, '"authorized_user"'),
            ("quoted as Go quotes", {"type": 'a"b\\\n\t\u00e9'}, '"a\\"b\\\\\\n\\t\u00e9"'),
        ]
        for name, over, quoted in cases:
            with self.subTest(name):
                creds = self.creds()
                creds.update(over)
                if creds["type"] is None:
                    del creds["type"]
                a = self.svc.get("/gce/regions", creds)
                self.assertError(a, "google: read JWT from JSON credentials: 'type' field is %s "
                                    '(expected "service_account")' % quoted)
        self.assertEqual(fake_calls(self.fake), [])

    def test_malformed_private_key_fails_before_any_call(self):
        ec_pem = ec.generate_private_key(ec.SECP256R1()).private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()).decode()
        bad = "private key should be a PEM or plain PKCS1 or PKCS8; parse error: x509: failed to parse private key"
        cases = [
            ("empty", "", bad),
            ("not PEM", "not a key at all", bad),
            ("PEM of garbage", "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n", bad),
            ("truncated", self.pem[:400], bad),
            ("not RSA", ec_pem, "private key is invalid"),
        ]
        for name, pem, text in cases:
            with self.subTest(name):
                self.assertError(self.svc.get("/gce/regions", self.creds(private_key=pem)), text)
        self.assertEqual(fake_calls(self.fake), [])

    def test_token_endpoint_refusal_is_reported_once(self):
        stranger, _ = new_key()  # its public half was never registered
        a = self.svc.get("/gce/regions", self.creds(private_key=stranger))
        self.assertError(a, 'oauth2: "invalid_grant" "Invalid JWT Signature."')
        self.assertEqual([(c["method"], c["path"]) for c in fake_calls(self.fake)], [("POST", "/token")])

    def test_token_endpoint_failure_without_error_code(self):
        self.control("/_fail", {"method": "POST", "path": "/token", "status": 502, "body": "<html>bad gateway</html>"})
        a = self.svc.get("/gce/regions", self.creds())
        self.assertError(a, "oauth2: cannot fetch token: 502 Bad Gateway")
        self.assertEqual(len(fake_calls(self.fake)), 1)

    def test_compute_errors_are_reported_as_google_client_text_without_retry(self):
        backend = "Internal error. Please try again."
        forbidden = "Required 'compute.zones.list' permission for 'projects/err-project'"
        cases = [
            ("503 backend error", 503,
             {"error": {"code": 503, "message": backend,
                        "errors": [{"message": backend, "domain": "global", "reason": "backendError"}]}},
             "googleapi: Error 503: %s, backendError" % backend),
            ("403 forbidden", 403,
             {"error": {"code": 403, "message": forbidden,
                        "errors": [{"message": forbidden, "domain": "global", "reason": "forbidden"}]}},
             "googleapi: Error 403: %s, forbidden" % forbidden),
            ("500 without envelope", 500, "<html>oops</html>",
             "googleapi: got HTTP response code 500 with body: <html>oops</html>"),
        ]
        path = "/compute/v1/projects/err-project/zones"
        for name, status, body, text in cases:
            with self.subTest(name):
                fake_calls(self.fake, clear=True)
                self.control("/_fail", {"method": "GET", "path": path, "status": status, "body": body, "times": 3})
                self.assertError(self.svc.get("/gce/regions", self.creds("err-project")), text)
                self.assertEqual([c["path"] for c in fake_calls(self.fake)], ["/token", path])
                # Use up what is left of the scripted answers.
                for _ in range(2):
                    self.svc.get("/gce/regions", self.creds("err-project"))

    def test_unreachable_endpoints(self):
        closed = "http://127.0.0.1:%d" % closed_port()
        a = self.svc.get("/gce/regions", self.creds(token_uri=closed + "/token"))
        self.assertError(a, "oauth2: cannot fetch token: POST request failed: Couldn't connect to server")
        with Service(env={"CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE": closed + "/compute/v1/"}) as svc:
            a = svc.get("/gce/regions", self.creds())
            self.assertError(a, "GET request failed: Couldn't connect to server")
            self.assertEqual([c["path"] for c in fake_calls(self.fake)], ["/token"])

    def test_token_uri_of_another_protocol_is_refused(self):
        a = self.svc.get("/gce/regions", self.creds(token_uri="file:///tmp/dravik-token-uri"))
        self.assertError(a, "oauth2: cannot fetch token: POST request failed: Unsupported protocol")

    def test_no_credential_reaches_the_log(self):
        canary = "CANARY7f3e9d"
        email = canary + "@test-project.iam.gserviceaccount.com"
        pem, pub = new_key()
        self.register(email, canary + "-kid", pub)
        every = {"access_token": canary + "-at", "access_key_id": canary + "-akid",
                 "access_key_secret": canary + "-aks", "access_key_region": canary + "-akr",
                 "project_id": canary + "-project", "private_key_id": canary + "-kid", "private_key": pem,
                 "client_email": email, "client_id": canary + "-cid", "auth_uri": "https://" + canary + ".example/auth",
                 "auth_provider_x_509_cert_url": "https://" + canary + ".example/certs",
                 "client_x_509_cert_url": "https://" + canary + ".example/x509", "token": canary + "-token",
                 "application_id": canary + "-app", "client_secret": canary + "-secret",
                 "subscription_id": canary + "-sub", "tenant_id": canary + "-tenant",
                 "resource_group": canary + "-rg", "storage_account": canary + "-sa", "endpoint": canary + "-ep"}
        stranger, _ = new_key()
        backend = "Internal error. Please try again."
        self.control("/_fail", {"method": "GET", "path": "/compute/v1/projects/%s-project/zones" % canary,
                                "status": 503, "body": {"error": {"code": 503, "message": backend, "errors": [
                                    {"message": backend, "domain": "global", "reason": "backendError"}]}}})
        closed = "http://127.0.0.1:%d" % closed_port()
        key_line = pem.splitlines()[5]
        tries = [
            self.creds(**every),                                              # compute 503
            self.creds(**dict(every, private_key=stranger)),                  # token refused
            self.creds(**dict(every, private_key="-----BEGIN PRIVATE KEY-----\n" + canary + "\n")),  # bad key
            self.creds(**dict(every, token_uri=closed + "/" + canary)),       # token endpoint unreachable
            self.creds(**every),                                              # success
        ]
        answers = [self.svc.get("/gce/regions", c) for c in tries]
        self.assertEqual([a.status for a in answers], [500, 500, 500, 500, 200], answers)
        log = self.svc.log()
        self.assertIn("googleapi: Error 503", log)
        for a in answers:
            self.assertNotIn(canary, a.text)
        for secret in (canary, key_line, stranger.splitlines()[5]):
            self.assertNotIn(secret, log)
        for c in fake_calls(self.fake):
            if c["path"] == "/token":
                assertion = dict(p.split("=", 1) for p in c["body"].split("&"))["assertion"]
                self.assertNotIn(assertion.split(".")[2], log)
            elif "Authorization" in c["headers"]:
                self.assertNotIn(c["headers"]["Authorization"].split(" ")[1], log)


if __name__ == "__main__":
    unittest.main()
