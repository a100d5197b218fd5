"""Shared pieces of the black-box tests: the built service, peers and fakes.

Every server listens on 127.0.0.1 only; every wait is bounded.
"""
import contextlib
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import urllib.parse
import time

SOURCE_DIR = os.environ.get("DRAVIK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BIN = os.environ.get("DRAVIK_BIN", os.path.join(SOURCE_DIR, "build", "dravik-cloud"))
FAKES_DIR = os.path.join(SOURCE_DIR, "tests", "fakes")
PYTHON = sys.executable

AWS_CREDS = {"access_key_id": "AKIAIOSFODNN7EXAMPLE", "access_key_secret": "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
             "access_key_region": "us-east-1"}


def free_port():
    with contextlib.closing(socket.socket(socket.AF_INET, socket.SOCK_STREAM)) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


_held = []


def closed_port():
    """A loopback port where connections are refused: bound (so no other test
    can take it while this process runs) but never listening."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    _held.append(s)
    return s.getsockname()[1]


METADATA_VARS = ("AWS_EC2_METADATA_SERVICE_ENDPOINT", "GCE_METADATA_HOST", "AZURE_IMDS_ENDPOINT",
                 "DIGITALOCEAN_METADATA_URL", "DRAVIK_EXTERNAL_IP_URLS")


def metadata_env(base, echo=None):
    """The five host-discovery overrides pointing at base ("http://127.0.0.1:N",
    tests/fakes/metadata.py or a refused port); echo: the echo URLs (default:
    base's /echo/text)."""
    return {"AWS_EC2_METADATA_SERVICE_ENDPOINT": base, "GCE_METADATA_HOST": base.split("://", 1)[1],
            "AZURE_IMDS_ENDPOINT": base, "DIGITALOCEAN_METADATA_URL": base,
            "DRAVIK_EXTERNAL_IP_URLS": ",".join(echo if echo is not None else [base + "/echo/text"])}


def wait_port(port, timeout=15.0, proc=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                return True
        except OSError:
            time.sleep(0.02)
    return False


def status_of(pid, key):
    """A size field of /proc/<pid>/status ("VmRSS", "VmHWM") in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def wait_until(predicate, timeout=10.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8", "replace")

    def json(self):
        return json.loads(self.body)

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def __repr__(self):
        return f"Answer({self.status}, {self.body[:300]!r})"


def request(port, method, path, headers=None, body=None, timeout=30.0):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        if isinstance(body, str):
            body = body.encode()
        conn.request(method, path, body=body, headers=headers or {})
        r = conn.getresponse()
        return Answer(r.status, r.getheaders(), r.read())
    finally:
        conn.close()


def auth(creds):
    return {"Authorization": json.dumps(creds)}


def sanitized(pid):
    """Whether the process runs under a sanitizer (its shadow memory and the
    freed memory it holds in quarantine count as RSS)."""
    with open(f"/proc/{pid}/maps") as f:
        maps = f.read()
    return "libasan" in maps or "libtsan" in maps


class Service:
    """The built binary, started in a temporary working directory."""

    def __init__(self, args=None, env=None, log_level="debug", log_to_file=True, db_dsn=None, cwd=None):
        self.dir = cwd or tempfile.mkdtemp(prefix="dravik-bb-")
        self.port = free_port()
        self.log_path = os.path.join(self.dir, "service.log") if log_to_file else None
        self.args = [BIN, "-http_host", "127.0.0.1", "-http_port", str(self.port), "-log_level", log_level]
        if self.log_path:
            self.args += ["-log_file", self.log_path]
        if db_dsn is not None:
            self.args += ["-db_dsn", db_dsn]
        self.args += list(args or [])
        self.env = dict(os.environ)
        self.env.setdefault("DRAVIK_SECRETS_DIR", os.path.join(self.dir, "secrets"))
        # Host discovery never leaves loopback in a test: unless the test names
        # its own fakes, every metadata and echo endpoint is a refused port.
        self.env.update(metadata_env(f"http://127.0.0.1:{closed_port()}"))
        self.env.update(env or {})
        self.stdout_path = os.path.join(self.dir, "stdout")
        self.stderr_path = os.path.join(self.dir, "stderr")
        self.proc = None

    def start(self, wait=True):
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen(self.args, cwd=self.dir, env=self.env, stdout=self._out, stderr=self._err)
        if wait and not wait_port(self.port, proc=self.proc):
            self.stop()
            raise RuntimeError("service did not start: " + self.stderr())
        return self

    def request(self, method, path, headers=None, body=None, timeout=30.0):
        return request(self.port, method, path, headers, body, timeout)

    def get(self, path, creds=None, headers=None):
        h = dict(headers or {})
        if creds is not None:
            h.update(auth(creds))
        return self.request("GET", path, h)

    def stop(self, sig=signal.SIGTERM, timeout=20.0):
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self._out.close()
        self._err.close()
        return self.proc.returncode

    def log(self):
        path = self.log_path or self.stdout_path
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()


def run_binary(args, cwd=None, env=None, timeout=30):
    """Runs the binary to completion (start-up failures, -version)."""
    e = dict(os.environ)
    e.setdefault("DRAVIK_SECRETS_DIR", os.path.join(cwd or tempfile.gettempdir(), "no-secrets"))
    e.update(env or {})
    return subprocess.run([BIN] + list(args), cwd=cwd, env=e, capture_output=True, timeout=timeout)


class Process:
    """A helper server (peer or fake) on a loopback port."""

    def __init__(self, args, port, env=None, cwd=None, ready_timeout=30.0):
        self.port = port
        self.dir = tempfile.mkdtemp(prefix="dravik-peer-")
        self.log_path = os.path.join(self.dir, "peer.log")
        self._log = open(self.log_path, "wb")
        e = dict(os.environ)
        e.update(env or {})
        self.proc = subprocess.Popen(args, cwd=cwd or self.dir, env=e, stdout=self._log, stderr=subprocess.STDOUT)
        if not wait_port(port, timeout=ready_timeout, proc=self.proc):
            self.stop()
            raise RuntimeError(f"peer {args[:3]} did not start:\n" + self.output())

    def output(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def start_moto(env=None):
    """moto on a free loopback port; env adds moto's own settings (MOTO_AMIS_PATH, ...)."""
    port = free_port()
    return Process([PYTHON, "-m", "moto.server", "-H", "127.0.0.1", "-p", str(port)], port, env=env)


def start_fake(name, *extra):
    """Starts tests/fakes/<name>.py on a free port (the fake takes --port)."""
    port = free_port()
    return Process([PYTHON, os.path.join(FAKES_DIR, name + ".py"), "--port", str(port), *extra], port)


def fake_calls(fake, clear=False):
    """The calls a fake recorded (GET /_calls on the fake)."""
    a = request(fake.port, "GET", "/_calls")
    calls = json.loads(a.body)
    if clear:
        request(fake.port, "DELETE", "/_calls")
    return calls


class MariaDB:
    """A throw-away MariaDB server on a loopback port."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="dravik-mariadb-")
        self.port = free_port()
        self.socket = os.path.join(self.dir, "mysql.sock")
        datadir = os.path.join(self.dir, "data")
        user = [] if os.geteuid() != 0 else ["--user=root"]
        subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={datadir}", "--auth-root-authentication-method=normal",
                        "--skip-test-db"] + user, check=True, capture_output=True, timeout=120)
        self._log = open(os.path.join(self.dir, "server.log"), "wb")
        self.proc = subprocess.Popen(["mariadbd", "--no-defaults", f"--datadir={datadir}", f"--socket={self.socket}",
                                      f"--port={self.port}", "--bind-address=127.0.0.1", "--skip-grant-tables=0",
                                      "--skip-name-resolve", "--innodb-buffer-pool-size=16M"] + user,
                                     stdout=self._log, stderr=subprocess.STDOUT)
        try:
            if not wait_port(self.port, timeout=60, proc=self.proc):
                raise RuntimeError("mariadb did not start")
            self.sql("CREATE DATABASE dravik; CREATE USER 'dravik'@'%' IDENTIFIED BY 'pa ss@w:rd'; "
                     "GRANT ALL ON dravik.* TO 'dravik'@'%'; FLUSH PRIVILEGES;")
        except Exception:
            self.stop()
            raise

    def dsn(self, user="dravik", password="pa ss@w:rd", db="dravik"):
        return f"{user}:{password}@tcp(127.0.0.1:{self.port})/{db}"

    def sql(self, statement, db=None):
        args = ["mariadb", "--no-defaults", f"--socket={self.socket}", "-uroot", "-N", "-B"]
        if db:
            args.append(db)
        r = subprocess.run(args + ["-e", statement], capture_output=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError(r.stderr.decode())
        return r.stdout.decode()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self._log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


# --- deploy jobs on loopback -------------------------------------------------------

DO_TOKEN = "do-test-token"
# The catalogue's us-east-1 images, and one image of the caller's own (a custom image).
AWS_CATALOGUE_US_EAST_1 = {
    "ubuntu16.04": "ami-66506c1c", "ubuntu18.04": "ami-095192256fe1477ad", "ubuntu20.04": "ami-04cc2b0ad9e30a9c8",
    "debian9": "ami-0357081a1383dc76b", "debian10": "ami-0adb6517915458bdb", "centos7": "ami-00e87074e52e6c9f9",
    "centos8": "ami-056b03dba13a2c9dd"}
AWS_CUSTOM_IMAGE = "ami-0c0ffee0c0ffee000"


def _aws_images_file():
    images = dict(AWS_CATALOGUE_US_EAST_1, custom=AWS_CUSTOM_IMAGE)
    amis = [{"ami_id": ami, "name": name, "description": name, "owner_id": "123456789012", "public": True,
             "virtualization_type": "hvm", "architecture": "x86_64", "state": "available", "image_type": "machine",
             "hypervisor": "xen", "root_device_type": "ebs", "root_device_name": "/dev/sda1", "sriov": "simple"}
            for name, ami in images.items()]
    fd, path = tempfile.mkstemp(prefix="dravik-amis-", suffix=".json")
    with os.fdopen(fd, "w") as f:
        json.dump(amis, f)
    return path


class DeployWorld:
    """Everything a deploy job reaches, on loopback: one real sshd on the
    sandbox's loopback addresses (tests/fakes/ssh), the host-discovery fakes
    (every cloud's metadata service off, so the host is "not a cloud" with the
    echo fake's 203.0.113.7), the DigitalOcean fake and moto behind the EC2
    gate, whose machines get those loopback addresses. Needs root."""

    def __init__(self, do_token=DO_TOKEN):
        if FAKES_DIR not in sys.path:
            sys.path.insert(0, FAKES_DIR)
        from ssh.sandbox import SshSandbox
        self.parts = []
        try:
            self.ssh = SshSandbox().start()
            self.parts.append(self.ssh.cleanup)
            self.metadata = start_fake("metadata")
            self.parts.append(self.metadata.stop)
            self.do = start_fake("digitalocean", "--token", do_token, "--ssh-sandbox", self.ssh.dir)
            self.parts.append(self.do.stop)
            self.amis = _aws_images_file()
            self.parts.append(lambda: os.remove(self.amis))
            self.moto = start_moto({"MOTO_AMIS_PATH": self.amis, "MOTO_ENABLE_AMI_VALIDATION": "true",
                                    "MOTO_ENABLE_KEYPAIR_VALIDATION": "true"})
            self.parts.append(self.moto.stop)
            self.gate = start_fake("aws_ec2_gate", "--upstream", self.moto.url, "--ssh-sandbox", self.ssh.dir)
            self.parts.append(self.gate.stop)
            self.gce = start_fake("gce", "--ssh-sandbox", self.ssh.dir)
            self.parts.append(self.gce.stop)
            self.gce_key = new_service_key()
            self.az = start_fake("azure", "--ssh-sandbox", self.ssh.dir)
            self.parts.append(self.az.stop)
        except Exception:
            self.stop()
            raise

    def stop(self):
        while self.parts:
            try:
                self.parts.pop()()
            except Exception:  # noqa: BLE001 - the rest still stops
                pass

    def env(self, time_scale, echo="/echo/text"):
        """The service's settings: every cloud and discovery endpoint on the fakes,
        the machines' SSH port, the job timers scaled."""
        env = metadata_env(self.metadata.url, [self.metadata.url + echo])
        env.update({"DIGITALOCEAN_API_URL": self.do.url + "/", "AWS_ENDPOINT_URL_EC2": self.gate.url,
                    "CLOUDSDK_API_ENDPOINT_OVERRIDES_COMPUTE": self.gce.url + "/compute/v1/",
                    "AZURE_AUTHORITY_HOST": self.az.url + "/", "AZURE_RESOURCE_MANAGER_ENDPOINT": self.az.url,
                    "DRAVIK_TEST_SSH_PORT": str(self.ssh.port), "DRAVIK_TEST_TIME_SCALE": str(time_scale)})
        return env

    def reset(self):
        """Every fake back to its start, the sandbox without sessions or scripts."""
        for path in ("/_reset", "/_reset_machines"):
            request(self.do.port, "POST", path)
        request(self.do.port, "DELETE", "/_fail")
        request(self.do.port, "POST", "/_firewalls", body={"firewalls": []})
        request(self.do.port, "DELETE", "/_calls")
        request(self.moto.port, "POST", "/moto-api/reset")
        request(self.gate.port, "POST", "/_reset")
        request(self.gate.port, "DELETE", "/_fail")
        request(self.gate.port, "DELETE", "/_calls")
        request(self.metadata.port, "POST", "/_reset")
        json_body = {"Content-Type": "application/json"}
        request(self.gce.port, "POST", "/_accounts", json_body,
                {"client_email": GCE_EMAIL, "private_key_id": GCE_KID, "public_key": self.gce_key[1]})
        request(self.gce.port, "POST", "/_machines", json_body, {"reset": True})
        request(self.gce.port, "POST", "/_firewall_state", json_body, {"project": GCE_PROJECT, "firewalls": []})
        request(self.gce.port, "DELETE", "/_calls")
        request(self.az.port, "DELETE", "/_fail")
        request(self.az.port, "POST", "/_machines_reset")
        request(self.az.port, "POST", "/_config", json_body, dict(AZ_STATE, security_groups=[]))
        request(self.az.port, "DELETE", "/_calls")
        self.ssh.reset()

    def gce_creds(self):
        return service_account(GCE_PROJECT, GCE_KID, self.gce_key[0], GCE_EMAIL, self.gce.url + "/token")


# Every key of the credentials record (the Authorization JSON) that holds a text.
CREDENTIAL_TEXT_KEYS = [
    "access_token", "access_key_id", "access_key_secret", "access_key_region", "type", "project_id",
    "private_key_id", "private_key", "client_email", "client_id", "auth_uri", "token_uri",
    "auth_provider_x_509_cert_url", "client_x_509_cert_url", "token", "application_id", "client_secret",
    "subscription_id", "tenant_id", "resource_group", "storage_account", "endpoint",
]


def service_account(project, kid, pem, email, token_uri):
    """A Compute Engine service-account key record as the console writes it, its token URL on a fake."""
    return {"type": "service_account", "project_id": project, "private_key_id": kid, "private_key": pem,
            "client_email": email, "client_id": "113355779911", "auth_uri": "https://accounts.google.com/o/oauth2/auth",
            "token_uri": token_uri, "auth_provider_x_509_cert_url": "https://www.googleapis.com/oauth2/v1/certs",
            "client_x_509_cert_url": "https://www.googleapis.com/robot/v1/metadata/x509/" + urllib.parse.quote(email)}


def new_service_key():
    """A new RSA 2048 key: its PKCS #8 PEM and the public key's PEM (a service account's pair)."""
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption()).decode()
    pub = key.public_key().public_bytes(serialization.Encoding.PEM,
                                        serialization.PublicFormat.SubjectPublicKeyInfo).decode()
    return pem, pub


GCE_PROJECT = "deploy-project"
GCE_ZONE = "us-central1-a"
GCE_EMAIL = "deploy@deploy-project.iam.gserviceaccount.com"
GCE_KID = "0f9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4b3c2d1e"
AZ_TENANT = "77777777-7777-7777-7777-777777777777"
AZ_APP = "11111111-1111-1111-1111-111111111111"
AZ_SECRET = "fake-client-secret"
AZ_SUB = "99999999-9999-9999-9999-999999999999"
AZ_GROUP = "REVIZOR"
AZ_CREDS = {"application_id": AZ_APP, "client_secret": AZ_SECRET, "subscription_id": AZ_SUB, "tenant_id": AZ_TENANT,
            "resource_group": AZ_GROUP}
_AZ_NET = f"/subscriptions/{AZ_SUB}/resourceGroups/{AZ_GROUP}/providers/Microsoft.Network"
AZ_SUBNET = f"{_AZ_NET}/virtualNetworks/net-a/subnets/front"
AZ_STATE = {"tenant": AZ_TENANT, "client_id": AZ_APP, "client_secret": AZ_SECRET, "subscription": AZ_SUB,
            "resource_groups": {AZ_GROUP: "eastus"}, "locations": ["East US", "West Europe"],
            "token_lifetime": 3599, "vm_page_size": None, "machine_poll_rounds": 1, "vm_create_state": "Succeeded",
            "virtual_networks": [{
                "name": "net-a", "id": f"{_AZ_NET}/virtualNetworks/net-a", "type": "Microsoft.Network/virtualNetworks",
                "location": "eastus", "properties": {
                    "provisioningState": "Succeeded", "addressSpace": {"addressPrefixes": ["10.1.0.0/16"]},
                    "subnets": [{"name": "front", "id": AZ_SUBNET,
                                 "properties": {"provisioningState": "Succeeded", "addressPrefix": "10.1.1.0/24"}}]}}],
            "network_security_groups": []}
