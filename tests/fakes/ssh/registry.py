"""The machines the fake clouds hand out, as the test sshd sees them.

Everything lives in files under one sandbox folder, so that the fakes (each
its own process), the AuthorizedKeysCommand of sshd and the test share it:

  <sandbox>/registry/pool.json      {address: owner} of the loopback addresses in use
  <sandbox>/registry/<address>.keys  the authorized-keys lines sshd admits at that address
  <sandbox>/registry/<address>.users the login users they are admitted for, one a line
                                     (absent: any user)
  <sandbox>/registry/<address>.refuse  present: sshd admits nothing at that address
  <sandbox>/etc/passwd              the passwd file sshd sees; login users that the real
                                    system lacks are appended as uid 0 entries (in place)

Only the standard library; every call takes the pool's file lock.
"""
import contextlib
import fcntl
import json
import os

# The addresses the test sshd listens on (all of 127/8 is loopback on Linux).
ADDRESSES = ["127.0.0.%d" % i for i in range(2, 14)]


def private_of(address):
    """The private address paired with a public loopback address (nothing listens there)."""
    return "127.0.1." + address.rsplit(".", 1)[1]


@contextlib.contextmanager
def _locked(sandbox):
    folder = os.path.join(sandbox, "registry")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "pool.lock"), "a+") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        try:
            yield folder
        finally:
            fcntl.flock(f, fcntl.LOCK_UN)


def _read_pool(folder):
    try:
        with open(os.path.join(folder, "pool.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def _write_json(path, obj):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(obj, f)
    os.replace(tmp, path)


def _write_text(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join(line + "\n" for line in lines))
    os.replace(tmp, path)


def allocate(sandbox, owner):
    """A free loopback address for a new machine of owner (a fake's name)."""
    with _locked(sandbox) as folder:
        pool = _read_pool(folder)
        for a in ADDRESSES:
            if a not in pool:
                pool[a] = owner
                _write_json(os.path.join(folder, "pool.json"), pool)
                return a
    raise RuntimeError("no free loopback address for a machine")


def register(sandbox, address, keys, users=None):
    """sshd admits keys (authorized-keys lines) at address, for users (None: any)."""
    with _locked(sandbox) as folder:
        _write_text(os.path.join(folder, address + ".keys"), [k.strip() for k in keys if k.strip()])
        users_file = os.path.join(folder, address + ".users")
        if users is None:
            with contextlib.suppress(FileNotFoundError):
                os.remove(users_file)
        else:
            _write_text(users_file, users)


def release(sandbox, address):
    """The machine at address is gone: its address is free, sshd admits nothing there."""
    with _locked(sandbox) as folder:
        pool = _read_pool(folder)
        pool.pop(address, None)
        _write_json(os.path.join(folder, "pool.json"), pool)
        for suffix in (".keys", ".users", ".refuse"):
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(folder, address + suffix))


def release_all(sandbox, owner):
    """Every address of owner is released (a fake's reset)."""
    with _locked(sandbox) as folder:
        pool = _read_pool(folder)
        mine = [a for a, o in pool.items() if o == owner]
    for a in mine:
        release(sandbox, a)


def in_use(sandbox):
    with _locked(sandbox) as folder:
        return _read_pool(folder)


def admitted(sandbox, address, user):
    """The authorized-keys lines sshd admits for user at address."""
    with _locked(sandbox) as folder:
        if os.path.exists(os.path.join(folder, address + ".refuse")):
            return []
        try:
            with open(os.path.join(folder, address + ".keys")) as f:
                keys = f.read().splitlines()
        except FileNotFoundError:
            return []
        try:
            with open(os.path.join(folder, address + ".users")) as f:
                users = f.read().splitlines()
        except FileNotFoundError:
            users = None
    if users is not None and user not in users:
        return []
    return keys


def ensure_user(sandbox, name):
    """A login user sshd can find: appended to the sandbox passwd as uid 0
    (the file is bind-mounted over /etc/passwd in sshd's mount namespace, so
    it is changed in place, never replaced). Names that are not plain are refused."""
    if not name or any(c in name for c in ":\n/") or name.startswith("-"):
        raise ValueError("not a user name: %r" % name)
    with _locked(sandbox):
        path = os.path.join(sandbox, "etc", "passwd")
        with open(path, "r+") as f:
            lines = f.read().splitlines()
            if any(line.split(":", 1)[0] == name for line in lines):
                return
            f.seek(0, os.SEEK_END)
            f.write("%s:x:0:0:dravik deploy test login:%s:/bin/bash\n" % (name, os.path.join(sandbox, "home")))
