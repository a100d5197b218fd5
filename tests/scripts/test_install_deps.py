"""scripts/install-deps on a stand-in machine: stub dpkg-query, apt-get, sudo
and npm on PATH, and a root directory of its own (DRAVIK_DEPS_ROOT) for the
policy-rc.d file, so that the machine's own packages and file stay untouched.

What it shows: which packages each set asks for, that no service can start
while apt-get installs, that the policy file the script wrote is gone when it
ends (after a success, a failed install and an interrupt), that a policy file
that was already there is left exactly as it was, and that a second run on a
ready machine installs nothing.
"""
import os
import shutil
import stat
import subprocess
import tempfile
import textwrap
import unittest

SOURCE_DIR = os.environ.get("DRAVIK_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
SCRIPT = os.path.join(SOURCE_DIR, "scripts", "install-deps")

# Installed packages live in $STATE/installed, one name a line; apt-get adds
# what it installs. Each apt-get call is logged with whether a policy file was
# in place and what it answered.
STUBS = {
    "dpkg-query": r"""
        #!/bin/sh
        pkg=$(eval echo \${$#})
        if grep -qx "$pkg" "$STATE/installed" 2>/dev/null; then printf 'install ok installed'; exit 0; fi
        echo "dpkg-query: no packages found matching $pkg" >&2
        exit 1
    """,
    "apt-get": r"""
        #!/bin/sh
        policy="$DRAVIK_DEPS_ROOT/usr/sbin/policy-rc.d"
        if [ -x "$policy" ]; then "$policy" foo start; answer=$?; else answer=none; fi
        echo "$* | policy $answer" >> "$STATE/apt.log"
        case "$1" in
          update) exit 0 ;;
          install)
            case "$APT_MODE" in
              fail) echo "E: Unable to locate package" >&2; exit 100 ;;
              interrupt) kill -TERM "$PPID"; exit 0 ;;
            esac
            for p in "$@"; do case "$p" in -*|install) ;; *) echo "$p" >> "$STATE/installed" ;; esac; done
            exit 0 ;;
        esac
        exit 0
    """,
    "sudo": """
        #!/bin/sh
        exec "$@"
    """,
    "npm": r"""
        #!/bin/sh
        echo "npm $*" >> "$STATE/npm.log"
        for spec in "$@"; do
          case "$spec" in
            *@*) name=${spec%@*}; version=${spec##*@}
                 mkdir -p "node_modules/$name"
                 printf '{\n  "name": "%s",\n  "version": "%s"\n}\n' "$name" "$version" > "node_modules/$name/package.json" ;;
          esac
        done
    """,
}

RUN_ONLY = {"mariadb-server", "nginx-light", "wrk", "clang", "libclang-rt-14-dev", "libgtest-dev", "libbenchmark-dev",
            "openssh-server", "nodejs", "npm"}


class InstallDeps(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="dravik-deps-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        # A copy of the script in a tree of its own: its tools folder (.tools/npm) lands there.
        self.repo = os.path.join(self.tmp, "repo")
        os.makedirs(os.path.join(self.repo, "scripts"))
        shutil.copy(SCRIPT, os.path.join(self.repo, "scripts", "install-deps"))
        self.root = os.path.join(self.tmp, "root")
        os.makedirs(os.path.join(self.root, "usr", "sbin"))
        self.policy = os.path.join(self.root, "usr", "sbin", "policy-rc.d")
        self.state = os.path.join(self.tmp, "state")
        os.makedirs(self.state)
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        for name, text in STUBS.items():
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(textwrap.dedent(text).lstrip())
            os.chmod(path, 0o755)

    def run_script(self, *args, mode="ok", timeout=60):
        env = {"PATH": self.bin + ":/usr/bin:/bin", "STATE": self.state, "APT_MODE": mode,
               "DRAVIK_DEPS_ROOT": self.root, "HOME": self.tmp}
        return subprocess.run([os.path.join(self.repo, "scripts", "install-deps"), *args], env=env,
                              capture_output=True, text=True, timeout=timeout)

    def apt_log(self):
        try:
            with open(os.path.join(self.state, "apt.log")) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def requested(self):
        installs = [line for line in self.apt_log() if line.startswith("install ")]
        self.assertEqual(len(installs), 1, self.apt_log())
        return set(installs[0].split(" | ")[0].split()[1:]) - {"-y", "-q", "--no-install-recommends"}

    def test_sets(self):
        cases = [("run set", [], False), ("run and test sets", ["--test"], True)]
        for name, args, test_set in cases:
            with self.subTest(name):
                for f in ("apt.log", "installed"):
                    if os.path.exists(os.path.join(self.state, f)):
                        os.remove(os.path.join(self.state, f))
                r = self.run_script(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                got = self.requested()
                for p in ("build-essential", "cmake", "ninja-build", "libboost-url1.81-dev", "libsoci-dev",
                          "libssh-dev", "libcurl4-openssl-dev", "ca-certificates", "python3"):
                    self.assertIn(p, got)
                if test_set:
                    self.assertTrue({"mariadb-server", "nginx-light", "wrk", "clang", "libclang-rt-14-dev",
                                     "libgtest-dev", "libbenchmark-dev", "openssh-server"} <= got, got)
                else:
                    self.assertEqual(got & RUN_ONLY, set())

    def test_policy_file_only_while_installing(self):
        for run in (1, 2):
            with self.subTest(run=run):
                r = self.run_script()
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertFalse(os.path.lexists(self.policy))
        log = self.apt_log()
        # The first run updated and installed with services held back (the file answers 101);
        # the second found everything installed and called apt-get no more.
        self.assertEqual([line.split(" | ")[1] for line in log], ["policy 101", "policy 101"], log)
        self.assertTrue(log[0].startswith("update"))

    def test_policy_file_removed_when_the_install_ends_early(self):
        for mode, status in (("fail", 100), ("interrupt", 143)):
            with self.subTest(mode):
                r = self.run_script(mode=mode)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertFalse(os.path.lexists(self.policy))
                self.assertIn("install", self.apt_log()[-1])
                self.assertTrue(self.apt_log()[-1].endswith("policy 101"))

    def test_existing_policy_file_left_as_it_was(self):
        text = "#!/bin/sh\n# the machine's own\nexit 101\n"
        with open(self.policy, "w") as f:
            f.write(text)
        os.chmod(self.policy, 0o750)
        os.utime(self.policy, (1000000000, 1000000000))
        before = os.stat(self.policy)
        for mode in ("fail", "interrupt", "ok", "ok"):
            with self.subTest(mode):
                self.run_script(mode=mode)
                after = os.stat(self.policy)
                with open(self.policy) as f:
                    self.assertEqual(f.read(), text)
                self.assertEqual((stat.S_IMODE(after.st_mode), after.st_mtime_ns, after.st_ino),
                                 (stat.S_IMODE(before.st_mode), before.st_mtime_ns, before.st_ino))

    def test_test_set_installs_the_pinned_peers_once(self):
        for run in (1, 2):
            with self.subTest(run=run):
                r = self.run_script("--test")
                self.assertEqual(r.returncode, 0, r.stderr)
        with open(os.path.join(self.state, "npm.log")) as f:
            calls = f.read().splitlines()
        self.assertEqual(len(calls), 1, calls)
        self.assertIn("s3rver@3.7.1", calls[0])
        self.assertIn("azurite@3.35.0", calls[0])
        self.assertFalse(os.path.lexists(self.policy))

    def test_unknown_argument(self):
        r = self.run_script("--tests")
        self.assertEqual(r.returncode, 2)
        self.assertIn("usage: scripts/install-deps [--test]", r.stderr)
        self.assertEqual(self.apt_log(), [])


if __name__ == "__main__":
    unittest.main()
