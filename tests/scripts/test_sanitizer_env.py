"""The sanitizer options of a test preset (CMakePresets.json) reach the test
processes: this process, started by ctest like every test, and the service
that the black-box harness starts from it. The presets are the one place that
sets them: options that the scripts exported would be replaced by the preset's.

Registered in the sanitizer builds only. Run by ctest without the preset
(ctest --test-dir build-asan), it is skipped: the caller's options apply then.
"""
import json
import os
import re
import sys
import unittest

SOURCE_DIR = os.environ.get("DRAVIK_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BINARY_DIR = os.environ.get("DRAVIK_BINARY_DIR", "")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "blackbox"))

import harness  # noqa: E402


def preset_environment():
    """The name and environment of the test preset of this build folder."""
    with open(os.path.join(SOURCE_DIR, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    folders = {p["name"]: os.path.realpath(p["binaryDir"].replace("${sourceDir}", SOURCE_DIR))
               for p in presets["configurePresets"] if "binaryDir" in p}
    for p in presets.get("testPresets", []):
        if folders.get(p.get("configurePreset")) == os.path.realpath(BINARY_DIR):
            return p["name"], p.get("environment", {})
    return None, {}


class SanitizerOptions(unittest.TestCase):
    def test_preset_options_reach_the_tests_and_the_service(self):
        name, want = preset_environment()
        self.assertIsNotNone(name, "no test preset builds into " + BINARY_DIR)
        self.assertTrue(want, f"test preset {name} sets no environment")
        if all(os.environ.get(k) != v for k, v in want.items()):
            self.skipTest(f"not run through ctest --preset {name}")
        self.assertEqual({k: os.environ.get(k) for k in want}, want)
        with harness.Service() as svc:
            with open(f"/proc/{svc.proc.pid}/environ", "rb") as f:
                seen = dict(entry.decode().split("=", 1) for entry in f.read().split(b"\0") if b"=" in entry)
        self.assertEqual({k: seen.get(k) for k in want}, want)

    def test_scripts_set_no_sanitizer_options(self):
        scripts = os.path.join(SOURCE_DIR, "scripts")
        for name in sorted(os.listdir(scripts)):
            if not os.path.isfile(os.path.join(scripts, name)):
                continue
            with open(os.path.join(scripts, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            with self.subTest(name):
                self.assertIsNone(re.search(r"\b[A-Z]*SAN_OPTIONS=", text))


if __name__ == "__main__":
    unittest.main()
