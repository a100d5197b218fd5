"""The AWS account through the built binary: regions and zones against moto,
endpoint overrides, rejected credentials, 5xx answers and an unreachable
endpoint with the SDK's retries (counted by tests/fakes/aws_flaky.py), and no
credential in any answer or log line."""
import json
import re
import unittest
import urllib.request

import boto3

import harness
import worlds
from harness import AWS_CREDS, Service

AUTH_FAILURE = "AWS was not able to validate the provided access credentials"
REGION_REFUSED = "access_key_region is not a valid AWS region name (lower-case letters, digits and '-' only)"


def compact(obj):
    return (json.dumps(obj, separators=(",", ":")) + "\n").encode()


def error_body(text):
    return compact({"error": text, "code": 500})


def moto_ec2(moto, region="us-east-1", key=None, secret=None):
    return boto3.client("ec2", endpoint_url=moto.url, region_name=region,
                        aws_access_key_id=key or AWS_CREDS["access_key_id"],
                        aws_secret_access_key=secret or AWS_CREDS["access_key_secret"])


def moto_set_auth(moto, count):
    """From now on moto checks signatures and keys after `count` more calls ("inf": never)."""
    req = urllib.request.Request(moto.url + "/moto-api/reset-auth", data=str(count).encode(),
                                 headers={"Content-Type": "text/plain"}, method="POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        r.read()


def moto_iam_key(moto):
    """An IAM user allowed everything, and its access key (made while moto checks nothing)."""
    iam = boto3.client("iam", endpoint_url=moto.url, region_name="us-east-1",
                       aws_access_key_id=AWS_CREDS["access_key_id"],
                       aws_secret_access_key=AWS_CREDS["access_key_secret"])
    iam.create_user(UserName="dravik")
    iam.put_user_policy(UserName="dravik", PolicyName="all", PolicyDocument=json.dumps(
        {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}))
    key = iam.create_access_key(UserName="dravik")["AccessKey"]
    return key["AccessKeyId"], key["SecretAccessKey"]


def retry_lines(log, operation):
    return [line for line in log.splitlines() if f"aws {operation}: attempt" in line]


def set_failure(fake, spec):
    harness.request(fake.port, "POST", "/_fail", {"Content-Type": "application/json"}, spec)


def clear_fake(fake):
    harness.request(fake.port, "DELETE", "/_fail")
    harness.request(fake.port, "DELETE", "/_calls")


class RegionsAndZonesAgainstMoto(worlds.MotoWorld):
    def test_regions_in_the_answers_order(self):
        want = [r["RegionName"] for r in moto_ec2(self.moto).describe_regions()["Regions"]]
        self.assertIn("us-east-1", want)
        a = self.svc.get("/aws/regions", AWS_CREDS)
        self.assertEqual(a.status, 200, a.text)
        self.assertEqual(a.body, compact(want))
        self.assertEqual(a.header("Content-Type"), "application/json; charset=utf-8")

    def test_zones_of_the_credentials_region_only(self):
        a = self.svc.get("/aws/zones", dict(AWS_CREDS, access_key_region="eu-west-3"))
        self.assertEqual((a.status, a.body), (200, b'["eu-west-3a","eu-west-3b","eu-west-3c"]\n'))
        want = [z["ZoneName"] for z in moto_ec2(self.moto, "us-east-1").describe_availability_zones()
                ["AvailabilityZones"]]
        a = self.svc.get("/aws/zones", AWS_CREDS)
        self.assertEqual((a.status, a.body), (200, compact(want)))
        self.assertTrue(all(z.startswith("us-east-1") for z in want))

    def test_region_unknown_to_the_cloud_fails_with_its_answer_after_retries(self):
        # moto answers a region it does not know with a bare 500 page: retried, then reported.
        a = self.svc.get("/aws/zones", dict(AWS_CREDS, access_key_region="mars-1"))
        self.assertEqual(a.status, 500)
        self.assertEqual(a.body, error_body("DescribeAvailabilityZones: HTTP status 500 without an error code"))
        log = self.svc.log()
        self.assertEqual(len([l for l in retry_lines(log, "DescribeAvailabilityZones") if "retrying" in l]), 3)
        self.assertIn("DescribeAvailabilityZones: HTTP status 500 without an error code", log)

    def test_region_that_is_no_host_label_is_refused_before_any_call(self):
        for region in ["us-east-1.attacker.example", "US-EAST-1", "us-east-1/x"]:
            with self.subTest(region):
                a = self.svc.get("/aws/regions", dict(AWS_CREDS, access_key_region=region))
                self.assertEqual((a.status, a.body), (500, error_body(REGION_REFUSED)))

    def test_images_are_not_listed(self):
        a = self.svc.get("/aws/images", AWS_CREDS)
        self.assertEqual((a.status, a.body), (501, b'{"error":"method not supported","code":501}\n'))


class EndpointOverrides(unittest.TestCase):
    def test_the_ec2_variable_wins_over_the_general_one(self):
        moto = harness.start_moto()
        dead = f"http://127.0.0.1:{harness.closed_port()}"
        try:
            for env, want in [({"AWS_ENDPOINT_URL": dead, "AWS_ENDPOINT_URL_EC2": moto.url}, 200),
                              ({"AWS_ENDPOINT_URL": moto.url, "AWS_ENDPOINT_URL_EC2": dead}, 500),
                              ({"AWS_ENDPOINT_URL": moto.url, "AWS_ENDPOINT_URL_S3": dead}, 200)]:
                with self.subTest(env=env), Service(env=env) as svc:
                    a = svc.get("/aws/zones", dict(AWS_CREDS, access_key_region="eu-west-3"))
                    self.assertEqual(a.status, want, a.text)
        finally:
            moto.stop()

    def test_a_request_cannot_move_the_endpoint(self):
        # Credential fields that name endpoints for other clouds change nothing for aws.
        with Service(env={"AWS_ENDPOINT_URL": f"http://127.0.0.1:{harness.closed_port()}"}) as svc:
            creds = dict(AWS_CREDS, endpoint="http://127.0.0.1:1", token_uri="http://127.0.0.1:1")
            a = svc.get("/aws/regions", creds)
            self.assertEqual(a.status, 500)
            self.assertEqual(a.json()["error"], "DescribeRegions: POST request failed: Couldn't connect to server")


class RejectedCredentialsAgainstMoto(worlds.MotoWorld):
    """moto checks the signature and the key once told to (POST /moto-api/reset-auth)."""

    @classmethod
    def prepare(cls):
        cls.key, cls.secret = moto_iam_key(cls.moto)
        moto_set_auth(cls.moto, 0)

    def test_a_known_key_signed_correctly_is_served(self):
        creds = {"access_key_id": self.key, "access_key_secret": self.secret, "access_key_region": "eu-west-3"}
        a = self.svc.get("/aws/zones", creds)
        self.assertEqual((a.status, a.body), (200, b'["eu-west-3a","eu-west-3b","eu-west-3c"]\n'))
        a = self.svc.get("/aws/regions", creds)
        self.assertEqual(a.status, 200, a.text)

    def test_wrong_secret_and_unknown_key_are_rejected_once(self):
        cases = [("wrong secret", {"access_key_id": self.key, "access_key_secret": self.secret[:-1] + ("y" if self.secret.endswith("x") else "x")}),
                 ("unknown key", {"access_key_id": "AKIAUNKNOWNKEY000000", "access_key_secret": self.secret})]
        for name, keys in cases:
            with self.subTest(name):
                before = len(retry_lines(self.svc.log(), "DescribeRegions"))
                a = self.svc.get("/aws/regions", dict(keys, access_key_region="us-east-1"))
                self.assertEqual(a.status, 500)
                self.assertEqual(a.body, error_body("DescribeRegions: AuthFailure: " + AUTH_FAILURE))
                self.assertEqual(len(retry_lines(self.svc.log(), "DescribeRegions")), before)  # never retried
                self.assertTrue(harness.wait_until(lambda: a.text.strip() in self.svc.log()))


class RetriesCountedByAFake(worlds.AwsFakeWorld):
    FAKE = "aws_flaky"

    def setUp(self):
        clear_fake(self.fake)

    def calls(self):
        return harness.fake_calls(self.fake)

    def test_served_when_nothing_fails(self):
        a = self.svc.get("/aws/zones", dict(AWS_CREDS, access_key_region="eu-west-3"))
        self.assertEqual((a.status, a.body), (200, b'["eu-west-3a","eu-west-3b","eu-west-3c"]\n'))
        calls = self.calls()
        self.assertEqual(len(calls), 1)
        self.assertEqual(calls[0]["body"], "Action=DescribeAvailabilityZones&Version=2016-11-15")
        self.assertEqual(calls[0]["headers"]["Content-Type"], "application/x-www-form-urlencoded; charset=utf-8")

    def test_retry_table(self):
        regions = b'["af-south-1","eu-west-3","us-east-1","ap-east-1"]\n'
        cases = [
            # (name, failure, status, body, calls)
            ("503 Unavailable always", {"status": 503, "code": "Unavailable",
                                        "message": "The server is overloaded and can't handle the request."},
             500, error_body("DescribeRegions: Unavailable: The server is overloaded and can't handle the request."), 4),
            ("500 InternalError always", {"status": 500, "code": "InternalError",
                                          "message": "An internal error has occurred."},
             500, error_body("DescribeRegions: InternalError: An internal error has occurred."), 4),
            ("502 page without an error document", {"status": 502, "html": True},
             500, error_body("DescribeRegions: HTTP status 502 without an error code"), 4),
            ("throttled twice, then served", {"status": 503, "code": "RequestLimitExceeded",
                                              "message": "Request limit exceeded.", "times": 2},
             200, regions, 3),
            ("throttled at 400 always", {"status": 400, "code": "Throttling", "message": "Rate exceeded"},
             500, error_body("DescribeRegions: Throttling: Rate exceeded"), 4),
            ("501 is final", {"status": 501, "code": "NotImplemented", "message": "Not implemented."},
             500, error_body("DescribeRegions: NotImplemented: Not implemented."), 1),
            ("a client error is final", {"status": 400, "code": "InvalidParameterValue", "message": "bad"},
             500, error_body("DescribeRegions: InvalidParameterValue: bad"), 1),
        ]
        for name, failure, status, body, ncalls in cases:
            with self.subTest(name):
                clear_fake(self.fake)
                set_failure(self.fake, failure)
                a = self.svc.get("/aws/regions", AWS_CREDS)
                self.assertEqual((a.status, a.body), (status, body))
                calls = self.calls()
                self.assertEqual(len(calls), ncalls)
                # Each attempt is a new signed request of the same call.
                self.assertTrue(all(c["body"] == "Action=DescribeRegions&Version=2016-11-15" for c in calls))

    def test_wrong_secret_is_rejected_by_the_fake_and_not_retried(self):
        a = self.svc.get("/aws/regions", dict(AWS_CREDS, access_key_secret="not-the-secret"))
        self.assertEqual((a.status, a.body), (500, error_body("DescribeRegions: AuthFailure: " + AUTH_FAILURE)))
        self.assertEqual(len(self.calls()), 1)

    def test_unreachable_endpoint_is_retried_then_reported(self):
        with Service(env={"AWS_ENDPOINT_URL": f"http://127.0.0.1:{harness.closed_port()}"}) as svc:
            a = svc.get("/aws/regions", AWS_CREDS)
            self.assertEqual((a.status, a.body),
                             (500, error_body("DescribeRegions: POST request failed: Couldn't connect to server")))
            lines = retry_lines(svc.log(), "DescribeRegions")
            self.assertEqual(len(lines), 4, lines)
            self.assertEqual(sum("retrying in" in l for l in lines), 3)
            self.assertIn("attempt 4 of 4 failed (POST request failed: Couldn't connect to server); giving up",
                          lines[-1])


class CanaryNeverLeaks(unittest.TestCase):
    """A canary in every credential field travels every failure path; it shows
    in no answer and in no log line."""

    CANARY = "zzcanary7f3e9b1d"

    def creds(self):
        fields = harness.CREDENTIAL_TEXT_KEYS
        return {f: self.CANARY for f in fields}

    def assert_clean(self, svc, answers):
        for a in answers:
            self.assertNotIn(self.CANARY, a.text.lower())
        self.assertNotIn(self.CANARY, svc.log().lower())
        self.assertNotIn(self.CANARY, svc.stdout().lower() + svc.stderr().lower())

    def test_rejected_by_moto(self):
        moto = harness.start_moto()
        try:
            moto_set_auth(moto, 0)
            with Service(env={"AWS_ENDPOINT_URL": moto.url}) as svc:
                answers = [svc.get(p, self.creds()) for p in ["/aws/regions", "/aws/zones"]]
                self.assertEqual([a.status for a in answers], [500, 500])
                self.assertEqual(answers[0].json()["error"], "DescribeRegions: AuthFailure: " + AUTH_FAILURE)
                self.assert_clean(svc, answers)
        finally:
            moto.stop()

    def test_5xx_and_throttling_and_rejection_by_the_fake(self):
        fake = harness.start_fake("aws_flaky")
        try:
            with Service(env={"AWS_ENDPOINT_URL": fake.url}) as svc:
                answers = []
                for failure in [{"status": 503, "code": "Unavailable", "message": "busy"},
                                {"status": 500, "html": True},
                                {"status": 503, "code": "RequestLimitExceeded", "message": "slow down", "times": 1},
                                None]:
                    clear_fake(fake)
                    if failure:
                        set_failure(fake, failure)
                    answers.append(svc.get("/aws/regions", self.creds()))
                self.assertEqual([a.status for a in answers], [500, 500, 500, 500])
                self.assertEqual(answers[-1].json()["error"], "DescribeRegions: AuthFailure: " + AUTH_FAILURE)
                self.assertGreater(len(retry_lines(svc.log(), "DescribeRegions")), 0)
                self.assert_clean(svc, answers)
        finally:
            fake.stop()

    def test_unreachable_and_refused_region(self):
        with Service(env={"AWS_ENDPOINT_URL": f"http://127.0.0.1:{harness.closed_port()}"}) as svc:
            answers = [svc.get("/aws/zones", self.creds()),
                       svc.get("/aws/zones", dict(self.creds(), access_key_region=self.CANARY.upper() + ".x"))]
            self.assertEqual([a.status for a in answers], [500, 500])
            self.assertEqual(answers[1].json()["error"], REGION_REFUSED)
            self.assert_clean(svc, answers)


if __name__ == "__main__":
    unittest.main()
