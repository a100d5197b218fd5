"""scripts/check-prereqs (the start of .ci/run) on stand-in machines: an
os-release of its own (DRAVIK_DEPS_ROOT) and stub node, npm and python3 on a
PATH that holds nothing else of the machine's."""
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

SOURCE_DIR = os.environ.get("DRAVIK_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "check-prereqs")

DEBIAN_12 = 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nID=debian\nVERSION_ID="12"\n'
UBUNTU = 'NAME="Ubuntu"\nID=ubuntu\nVERSION_ID="22.04"\n'
ALL_MODULES = ("moto", "moto.server", "boto3", "flask", "cryptography")

# A python3 that imports the modules named in $HAS (one word each) and no other.
PYTHON = r"""
    #!/bin/sh
    case "$2" in
      import\ sys*) exit 0 ;;
      import\ *) m=${2#import }; for h in $HAS; do [ "$h" = "$m" ] && exit 0; done; exit 1 ;;
    esac
    exit 1
"""


class CheckPrereqs(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="dravik-prereqs-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.repo = os.path.join(self.tmp, "repo")
        os.makedirs(os.path.join(self.repo, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.repo, "scripts", "check-prereqs"))
        os.makedirs(os.path.join(self.tmp, "root", "etc"))

    def check(self, os_release=DEBIAN_12, node="v20.11.1", npm=True, modules=ALL_MODULES):
        with open(os.path.join(self.tmp, "root", "etc", "os-release"), "w") as f:
            f.write(os_release)
        bin_dir = tempfile.mkdtemp(dir=self.tmp)
        for tool in ("bash", "env", "sed", "id", "dirname", "sudo"):
            path = shutil.which(tool)
            if path:
                os.symlink(path, os.path.join(bin_dir, tool))
        stubs = {"python3": PYTHON}
        if node:
            stubs["node"] = f"#!/bin/sh\necho {node}\n"
        if npm:
            stubs["npm"] = "#!/bin/sh\necho 10.2.4\n"
        for name, text in stubs.items():
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(textwrap.dedent(text).lstrip())
            os.chmod(path, 0o755)
        env = {"PATH": bin_dir, "DRAVIK_DEPS_ROOT": os.path.join(self.tmp, "root"), "HAS": " ".join(modules)}
        r = subprocess.run([os.path.join(bin_dir, "bash"), os.path.join(self.repo, "scripts", "check-prereqs")],
                           env=env, capture_output=True, text=True, timeout=60)
        return r.returncode, r.stderr

    def test_ready_machines(self):
        cases = {"node with npm": {}, "no node at all (install-deps takes Debian's)": {"node": None, "npm": False}}
        for name, kw in cases.items():
            with self.subTest(name):
                self.assertEqual(self.check(**kw), (0, ""))

    def test_each_missing_piece_is_named(self):
        cases = [
            ("another system", {"os_release": UBUNTU}, ["Debian 12 (bookworm): this is ubuntu 22.04"]),
            ("old node", {"node": "v16.20.2"}, ["Node.js 18 or newer", "found node v16.20.2"]),
            ("node without npm", {"npm": False}, ["npm beside node v20.11.1"]),
            ("no moto", {"modules": ("boto3", "flask", "cryptography")},
             ["Python modules moto moto.server for", "pip install 'moto[server]>=5,<6' boto3 flask cryptography"]),
            ("nothing", {"os_release": "", "node": "v12.0.0", "modules": ()},
             ["Debian 12", "Node.js 18", "Python modules moto moto.server boto3 flask cryptography"]),
        ]
        for name, kw, wants in cases:
            with self.subTest(name):
                status, err = self.check(**kw)
                self.assertEqual(status, 1, err)
                self.assertTrue(err.startswith("check-prereqs: missing for the tests"), err)
                for want in wants:
                    self.assertIn(want, err)


if __name__ == "__main__":
    unittest.main()
