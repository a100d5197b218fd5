"""The Azure account through the built binary, against the fake Azure AD and
Resource Manager (tests/fakes/azure.py): regions, zones, token failures,
retries, unreachable endpoints, and no credential in any log line."""
import json
import re
import time
import unittest
from urllib.parse import parse_qs

import harness
import worlds
from harness import AZ_CREDS as CREDS
from harness import AZ_APP as APP, AZ_SECRET as SECRET, AZ_SUB as SUB, AZ_TENANT as TENANT
from harness import Service, closed_port, fake_calls, request, start_fake

DEFAULTS = {"tenant": TENANT, "client_id": APP, "client_secret": SECRET, "subscription": SUB,
            "resource_groups": {"REVIZOR": "eastus"},
            "locations": ["East US", "West Europe", "Southeast Asia", "Central US"], "token_lifetime": 3599}


def configure(fake, **state):
    request(fake.port, "DELETE", "/_fail")
    request(fake.port, "DELETE", "/_calls")
    request(fake.port, "POST", "/_config", {"Content-Type": "application/json"}, dict(DEFAULTS, **state))


def script(fake, **failure):
    request(fake.port, "POST", "/_fail", {"Content-Type": "application/json"}, failure)


def env_for(authority, arm):
    return {"AZURE_AUTHORITY_HOST": authority, "AZURE_RESOURCE_MANAGER_ENDPOINT": arm}


def error_body(text):
    return (json.dumps({"error": text, "code": 500}, separators=(",", ":")) + "\n").encode()


class AzureAccount(worlds.AzureWorld):
    def setUp(self):
        configure(self.fake)

    def arm_calls(self):
        return [c for c in fake_calls(self.fake) if c["path"].startswith("/subscriptions/")]

    def token_calls(self):
        return [c for c in fake_calls(self.fake) if c["path"].endswith("/oauth2/token")]

    def test_regions_are_the_subscription_deployment_locations(self):
        a = self.svc.get("/az/regions", CREDS)
        self.assertEqual(a.status, 200, a.text)
        self.assertEqual(a.body, b'["East US","West Europe","Southeast Asia","Central US"]\n')

        tokens = self.token_calls()
        self.assertEqual(len(tokens), 1)
        self.assertEqual(tokens[0]["path"], f"/{TENANT}/oauth2/token")
        form = {k: v[0] for k, v in parse_qs(tokens[0]["body"]).items()}
        self.assertEqual(form, {"grant_type": "client_credentials", "client_id": APP, "client_secret": SECRET,
                                "resource": "https://management.azure.com/"})
        calls = self.arm_calls()
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0]["method"], "GET")
        self.assertEqual(calls[0]["path"], f"/subscriptions/{SUB}/providers/Microsoft.Web/deploymentLocations")
        self.assertEqual(calls[0]["query"], "api-version=2021-03-01")
        self.assertTrue(calls[0]["headers"]["Authorization"].startswith("Bearer fake."))

        configure(self.fake, locations=["Norway East", "Brazil South"])
        self.assertEqual(self.svc.get("/az/regions", CREDS).body, b'["Norway East","Brazil South"]\n')
        configure(self.fake, locations=[])
        self.assertEqual(self.svc.get("/az/regions", CREDS).body, b"[]\n")

    def test_zones_are_empty_and_contact_nothing(self):
        a = self.svc.get("/az/zones", CREDS)
        self.assertEqual((a.status, a.body), (200, b"[]\n"))
        self.assertEqual(fake_calls(self.fake), [])

    def test_token_failures_answer_500_with_ads_error(self):
        cases = [
            ("wrong secret", dict(CREDS, client_secret="not-the-secret"),
             "adal: Refresh request failed. Status Code = '401'. invalid_client: AADSTS7000215: Invalid client secret "
             "provided. Ensure the secret being sent in the request is the client secret value, not the client secret "
             "ID, for a secret added to app '***'.", 401),
            ("unknown tenant", dict(CREDS, tenant_id="00000000-0000-0000-0000-00000000000f"),
             "adal: Refresh request failed. Status Code = '400'. invalid_request: AADSTS90002: Tenant '***' not found. "
             "Check to make sure you have the correct tenant ID and are signing into the correct cloud. Check with "
             "your subscription administrator, this may happen if there are no active subscriptions for the tenant.",
             400),
        ]
        for name, creds, ad_text, status in cases:
            with self.subTest(name):
                configure(self.fake)
                a = self.svc.get("/az/regions", creds)
                self.assertEqual(a.status, 500)
                self.assertEqual(a.body, error_body(
                    "web.BaseClient#GetSubscriptionDeploymentLocations: Failure preparing request: "
                    f"StatusCode={status} -- Original Error: azure.BearerAuthorizer#WithAuthorization: Failed to "
                    f"refresh the Token: StatusCode={status} -- Original Error: " + ad_text))
                self.assertEqual(len(self.token_calls()), 1)  # token requests are not retried
                self.assertEqual(self.arm_calls(), [])
        log = self.svc.log()
        self.assertIn("[ERRO]", log)
        self.assertNotIn("not-the-secret", log)

    def test_resource_manager_refusals(self):
        a = self.svc.get("/az/regions", dict(CREDS, subscription_id="00000000-0000-0000-0000-00000000000e"))
        self.assertEqual(a.status, 500)
        self.assertEqual(a.body, error_body(
            "web.BaseClient#GetSubscriptionDeploymentLocations: Failure responding to request: StatusCode=404 -- "
            "Original Error: autorest/azure: Service returned an error. Status=404 Code=\"SubscriptionNotFound\" "
            "Message=\"The subscription '***' could not be found.\""))

    def test_retries_as_the_sdk(self):
        path = "deploymentLocations"
        cases = [
            # (scripted failure, answer status, ARM calls, least seconds taken)
            ({"status": 503, "times": 2, "retry_after": "1"}, 200, 3, 2.0),
            ({"status": 429, "times": 9, "retry_after": "1"}, 500, 4, 3.0),
            ({"status": 500, "times": 1}, 200, 2, 0.7),
            ({"status": 502, "times": 9, "retry_after": "0"}, 500, 4, 0.8 + 1.6 + 3.2),
            ({"status": 501, "times": 9}, 500, 1, 0.0),
            ({"status": 409, "times": 9, "code": "Conflict", "message": "busy"}, 500, 1, 0.0),
        ]
        for failure, status, calls, least in cases:
            with self.subTest(failure=failure):
                configure(self.fake)
                script(self.fake, target="arm", path=path, **failure)
                started = time.monotonic()
                a = self.svc.get("/az/regions", CREDS)
                took = time.monotonic() - started
                self.assertEqual(a.status, status, a.text)
                self.assertEqual(len(self.arm_calls()), calls)
                self.assertEqual(len(self.token_calls()), 1)
                self.assertGreaterEqual(took, least)
                if status == 500:
                    self.assertIn(f"StatusCode={failure['status']}", a.json()["error"])
        configure(self.fake)
        script(self.fake, target="arm", path=path, status=429, times=9, retry_after="1")
        a = self.svc.get("/az/regions", CREDS)
        self.assertEqual(a.body, error_body(
            "web.BaseClient#GetSubscriptionDeploymentLocations: Failure responding to request: StatusCode=429 -- "
            "Original Error: autorest/azure: Service returned an error. Status=429 Code=\"TooManyRequests\" "
            "Message=\"The request is being throttled as the limit has been reached for operation type - "
            "Read_ObservationWindow_00:05:00.\""))

    def test_token_endpoint_failures_are_not_retried(self):
        script(self.fake, target="token", status=503, times=9)
        a = self.svc.get("/az/regions", CREDS)
        self.assertEqual(a.status, 500)
        self.assertIn("Status Code = '503'. temporarily_unavailable: AADSTS50196", a.json()["error"])
        self.assertEqual(len(self.token_calls()), 1)
        self.assertEqual(self.arm_calls(), [])


class UnreachableEndpoints(unittest.TestCase):
    def test_unreachable_authority_and_resource_manager(self):
        fake = start_fake("azure")
        closed = f"http://127.0.0.1:{closed_port()}"
        try:
            cases = [
                ("authority", env_for(closed + "/", fake.url),
                 "web.BaseClient#GetSubscriptionDeploymentLocations: Failure preparing request: StatusCode=0 -- "
                 "Original Error: azure.BearerAuthorizer#WithAuthorization: Failed to refresh the Token: StatusCode=0 "
                 "-- Original Error: adal: Failed to execute the refresh request. Error = 'POST request failed: "
                 "Couldn't connect to server'"),
                ("resource manager", env_for(fake.url + "/", closed),
                 "web.BaseClient#GetSubscriptionDeploymentLocations: Failure sending request: StatusCode=0 -- "
                 "Original Error: GET request failed: Couldn't connect to server"),
            ]
            for name, env, text in cases:
                with self.subTest(name), Service(env=env) as svc:
                    configure(fake)
                    a = svc.get("/az/regions", CREDS)
                    self.assertEqual((a.status, a.body), (500, error_body(text)))
                    self.assertNotIn("127.0.0.1:", a.text)  # transport errors carry no URL
        finally:
            fake.stop()


class NoAzureCredentialInLogs(unittest.TestCase):
    def test_canary_in_every_field(self):
        fields = harness.CREDENTIAL_TEXT_KEYS
        creds = {f: f"canary{i:02d}zz" for i, f in enumerate(fields)}
        known = {"tenant": creds["tenant_id"], "client_id": creds["application_id"],
                 "client_secret": creds["client_secret"], "subscription": creds["subscription_id"],
                 "resource_groups": {creds["resource_group"]: "eastus"}}
        canary = re.compile(r"canary\d\dzz")
        fake = start_fake("azure")
        try:
            with Service(env=env_for(fake.url + "/", fake.url)) as svc:
                answers = []
                # Each error path in turn: AD and ARM texts that quote the caller's ids.
                steps = [
                    (dict(known, client_secret="other"), None),                      # AADSTS7000215 quotes the app id
                    (dict(known, tenant="other"), None),                             # AADSTS90002 quotes the tenant
                    (dict(known, client_id="other"), None),                          # AADSTS700016 quotes app and tenant
                    (dict(known, subscription="other"), None),                       # SubscriptionNotFound quotes it
                    (known, {"target": "arm", "status": 500, "times": 9}),           # 500 quotes the subscription
                    (known, {"target": "arm", "status": 429, "times": 9, "retry_after": "1",
                             "message": "throttled for " + creds["subscription_id"]}),
                    (known, None),                                                   # success
                ]
                for state, failure in steps:
                    configure(fake, **state)
                    if failure:
                        script(fake, **failure)
                    answers.append(svc.get("/az/regions", creds))
                for path in ["zones", "support", "images"]:
                    answers.append(svc.get(f"/az/{path}", creds))
                svc.stop()
                self.assertEqual([a.status for a in answers[:6]], [500] * 6)
                self.assertEqual(answers[6].status, 200)
                for a in answers:
                    self.assertIsNone(canary.search(a.text), a.text)
                text = svc.log() + svc.stdout() + svc.stderr()
                self.assertIn("[ERRO]", text)
                self.assertIsNone(canary.search(text))
        finally:
            fake.stop()


if __name__ == "__main__":
    unittest.main()
