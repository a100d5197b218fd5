"""The README's examples that need no cloud, against the built binary.

Each such example is a fenced block whose info string is "sh no-cloud",
holding one curl command, followed by a fenced block with the answer the
service gives to it. The test runs every one of them and compares the answer
byte for byte, so that the README stays true.
"""
import json
import os
import re
import shlex
import unittest

import harness
from harness import Service, closed_port

README = os.path.join(harness.SOURCE_DIR, "README.md")
# An example block and the answer block after it (blank lines may stand between them).
EXAMPLE = re.compile(r"^```sh no-cloud\n(.*?)^```\n\s*^```[a-z]*\n(.*?)^```$", re.M | re.S)
BASE = "http://127.0.0.1:9518"


def examples(text):
    """(command, answer) pairs, the command with its line continuations joined."""
    return [(m.group(1).replace("\\\n", " ").strip(), m.group(2)) for m in EXAMPLE.finditer(text)]


def parse_curl(command):
    """The method, path, headers and body of a curl command that uses only
    -s, -X, -H and -d; anything else is refused, so every example stays one
    this test can check."""
    args = shlex.split(command)
    if not args or args[0] != "curl":
        raise ValueError("not a curl command: " + command)
    method, headers, body, url = None, {}, None, None
    it = iter(args[1:])
    for a in it:
        if a in ("-s", "-sS"):
            continue
        if a == "-X":
            method = next(it)
        elif a == "-H":
            name, _, value = next(it).partition(":")
            headers[name.strip()] = value.strip()
        elif a in ("-d", "--data"):
            body = next(it).encode()
        elif not a.startswith("-") and url is None:
            url = a
        else:
            raise ValueError(f"option {a!r} in: {command}")
    if url is None or not url.startswith(BASE + "/"):
        raise ValueError("the URL must begin with " + BASE + "/: " + command)
    if body is not None:
        headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
    return method or ("POST" if body is not None else "GET"), url[len(BASE):], headers, body


class ReadmeExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Nothing leaves loopback even if an example were to reach a cloud.
        refused = f"http://127.0.0.1:{closed_port()}"
        env = {name: refused + "/" for name in (
            "AWS_ENDPOINT_URL", "CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE", "AZURE_AUTHORITY_HOST",
            "AZURE_RESOURCE_MANAGER_ENDPOINT", "DIGITALOCEAN_API_URL", "CLOUDSDK_API_ENDPOINT_OVERRIDES_STORAGE",
            "AZURE_STORAGE_BLOB_ENDPOINT")}
        env["STORAGE_EMULATOR_HOST"] = refused
        cls.svc = Service(env=env).start()
        with open(README, encoding="utf-8") as f:
            cls.text = f.read()
        cls.examples = examples(cls.text)

    @classmethod
    def tearDownClass(cls):
        cls.svc.cleanup()

    def test_every_no_cloud_example_answers_as_shown(self):
        self.assertTrue(self.examples, "no ```sh no-cloud block in README.md")
        # Every marked block was read, each with its answer block.
        self.assertEqual(len(self.examples), self.text.count("```sh no-cloud\n"))
        for command, shown in self.examples:
            with self.subTest(command):
                method, path, headers, body = parse_curl(command)
                a = self.svc.request(method, path, headers, body)
                self.assertEqual(a.text, shown)
                # The status is 200, or the code an error record carries.
                record = json.loads(a.body)
                want = record["code"] if isinstance(record, dict) and set(record) == {"error", "code"} else 200
                self.assertEqual(a.status, want)


if __name__ == "__main__":
    unittest.main()
