"""One real OpenSSH sshd for the deploy tests, listening on one port of the
loopback addresses in registry.ADDRESSES, confined to a sandbox folder.

- Host key made per run (ssh-keygen). Login only by public key, and only with
  a key the registry admits for the server address of the connection
  (AuthorizedKeysCommand keys_command.sh "%u"); the fake clouds register
  the key they received for each machine they hand out.
- Every session runs recorder.py (ForceCommand), which records it and runs
  the command line under bash with a PATH of the stub programs only.
- sshd runs in a mount namespace of its own in which the sandbox passwd is
  bind-mounted over /etc/passwd, so login users that the real system lacks
  (the temporary key's name on gce and az, an image's os_user) are added to
  the sandbox only (registry.ensure_user), never to the real system.

Needs root (sshd, unshare -m, mount). The sandbox folder lies below a folder
that only root can write (sshd checks the AuthorizedKeysCommand's path).
"""
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import registry  # noqa: E402

STUBS = ("whoami", "useradd", "mkdir", "chmod", "touch", "chown", "tee", "sudo", "echo", "printf", "growpart",
         "parted", "resize2fs", "xfs_growfs", "yum")


def root_only(path):
    """path and every folder above it owned by root and not writable by group or others."""
    path = os.path.realpath(path)
    while True:
        try:
            st = os.stat(path)
        except OSError:
            return False
        if st.st_uid != 0 or st.st_mode & (stat.S_IWGRP | stat.S_IWOTH):
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


def base_folder():
    for parent in ("/run", "/var/lib", "/root"):
        if os.path.isdir(parent) and root_only(parent):
            return tempfile.mkdtemp(prefix="dravik-sshd-", dir=parent)
    raise RuntimeError("no root-only folder for the sshd sandbox")


def free_port():
    """A port free on every address sshd listens on."""
    for _ in range(50):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind((registry.ADDRESSES[0], 0))
        port = s.getsockname()[1]
        s.close()
        ok = True
        for a in registry.ADDRESSES[1:]:
            t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                t.bind((a, port))
            except OSError:
                ok = False
            finally:
                t.close()
        if ok:
            return port
    raise RuntimeError("no free port for sshd")


class SshSandbox:
    def __init__(self):
        self.dir = base_folder()
        os.chmod(self.dir, 0o755)
        self.port = free_port()
        self.proc = None
        for sub in ("bin", "stubs", "etc", "home", "registry", "machines"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        for name in ("recorder.py", "stub.py", "registry.py"):
            with open(os.path.join(HERE, name)) as f:
                text = f.read()
            target = os.path.join(self.dir, "bin", name)
            with open(target, "w") as f:
                f.write("#!%s -IS\n" % sys.executable + text)
            os.chmod(target, 0o755)
        shutil.copyfile(os.path.join(HERE, "keys_command.sh"), os.path.join(self.dir, "bin", "keys_command.sh"))
        os.chmod(os.path.join(self.dir, "bin", "keys_command.sh"), 0o755)
        for name in STUBS:
            os.symlink(os.path.join(self.dir, "bin", "stub.py"), os.path.join(self.dir, "stubs", name))
        # The system's users with homes in the sandbox: bash started by sshd
        # reads the home's .bashrc, and a real one (root's) can take most of
        # a second per command.
        home = os.path.join(self.dir, "home")
        with open("/etc/passwd") as src, open(os.path.join(self.dir, "etc", "passwd"), "w") as dst:
            for line in src.read().splitlines():
                fields = line.split(":")
                if len(fields) == 7:
                    fields[5] = home
                dst.write(":".join(fields) + "\n")
        self.host_key = os.path.join(self.dir, "host_ed25519")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "dravik-test-host", "-f", self.host_key],
                       check=True, capture_output=True, timeout=30)
        self.log_path = os.path.join(self.dir, "sshd.log")

    # --- life cycle ---------------------------------------------------------

    def start(self):
        os.makedirs("/run/sshd", exist_ok=True)
        cfg = os.path.join(self.dir, "sshd_config")
        lines = ["ListenAddress %s:%d" % (a, self.port) for a in registry.ADDRESSES]
        lines += [
            "HostKey " + self.host_key,
            "PidFile " + os.path.join(self.dir, "sshd.pid"),
            "UsePAM no", "PasswordAuthentication no", "KbdInteractiveAuthentication no",
            "PubkeyAuthentication yes", "AuthorizedKeysFile none",
            "AuthorizedKeysCommand %s %%u" % os.path.join(self.dir, "bin", "keys_command.sh"),
            "AuthorizedKeysCommandUser root",
            "ForceCommand " + os.path.join(self.dir, "bin", "recorder.py"),
            "PermitRootLogin prohibit-password", "StrictModes no", "LogLevel VERBOSE",
            "PrintMotd no", "X11Forwarding no", "AllowTcpForwarding no", "MaxStartups 200", "MaxSessions 100",
        ]
        with open(cfg, "w") as f:
            f.write("\n".join(lines) + "\n")
        # sshd checks its configuration before it is started for real.
        check = subprocess.run(["/usr/sbin/sshd", "-t", "-f", cfg], capture_output=True, timeout=30)
        if check.returncode != 0:
            raise RuntimeError("sshd configuration refused: " + check.stderr.decode())
        passwd = os.path.join(self.dir, "etc", "passwd")
        script = 'mount --bind "$1" /etc/passwd && exec /usr/sbin/sshd -D -e -f "$2"'
        self._log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh",
                                      passwd, cfg], stdout=self._log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                break
            try:
                with socket.create_connection((registry.ADDRESSES[0], self.port), timeout=0.2):
                    return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("sshd did not start:\n" + self.log())

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        if self.proc is not None:
            self._log.close()
        self.proc = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # --- what a test sets ---------------------------------------------------

    def reset(self):
        """Forgets the sessions, the machines' folders and the scripted stubs."""
        for name in ("sessions.jsonl", "control.json", "events.jsonl"):
            try:
                os.remove(os.path.join(self.dir, name))
            except FileNotFoundError:
                pass
        shutil.rmtree(os.path.join(self.dir, "machines"), ignore_errors=True)
        os.makedirs(os.path.join(self.dir, "machines"), exist_ok=True)
        folder = os.path.join(self.dir, "registry")
        for name in os.listdir(folder):
            if name.endswith(".refuse"):
                os.remove(os.path.join(folder, name))

    def script(self, rules):
        """Stub rules (see stub.py): failures and delays."""
        path = os.path.join(self.dir, "control.json")
        with open(path + ".tmp", "w") as f:
            json.dump(rules, f)
        os.replace(path + ".tmp", path)

    def refuse(self, address):
        """sshd admits no key at address."""
        with open(os.path.join(self.dir, "registry", address + ".refuse"), "w"):
            pass

    def ensure_user(self, name):
        registry.ensure_user(self.dir, name)

    # --- what a test reads --------------------------------------------------

    def _jsonl(self, path):
        try:
            with open(path, encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def sessions(self):
        """[{"address", "user", "command"}] in order."""
        return self._jsonl(os.path.join(self.dir, "sessions.jsonl"))

    def slept(self):
        """[{"slept": argv, "address"}] of each stub whose scripted sleep has ended."""
        return self._jsonl(os.path.join(self.dir, "events.jsonl"))

    def argv(self, address):
        """The stub programs' argv lists run on the machine at address, in order."""
        return self._jsonl(os.path.join(self.dir, "machines", address, "argv.jsonl"))

    def file(self, address, path):
        """The bytes of path on the machine at address (None when absent)."""
        full = os.path.join(self.dir, "machines", address, "root", path.lstrip("/"))
        try:
            with open(full, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def mode(self, address, path):
        full = os.path.join(self.dir, "machines", address, "root", path.lstrip("/"))
        return stat.S_IMODE(os.stat(full).st_mode)

    def listing(self, address):
        """Every file below the machine's root, as absolute machine paths."""
        root = os.path.join(self.dir, "machines", address, "root")
        out = []
        for folder, _, names in os.walk(root):
            for n in names:
                out.append("/" + os.path.relpath(os.path.join(folder, n), root))
        return sorted(out)

    def addresses_in_use(self):
        return registry.in_use(self.dir)
