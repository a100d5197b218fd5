"""The stub programs of the test machines (whoami, useradd, mkdir, chmod,
touch, chown, tee, sudo, echo, printf, growpart, parted, resize2fs,
xfs_growfs, yum):
one script under many names (symlinks in <sandbox>/stubs).

Each appends its argv (name first) as one JSON array per line to
<sandbox>/machines/<address>/argv.jsonl and acts inside
<sandbox>/machines/<address>/root only: paths are taken below that folder,
never outside it. sudo records itself and runs its arguments through the
same PATH; whoami prints the login user.

<sandbox>/control.json, a list of rules, scripts failures and delays:
  {"program": "useradd", "arg": "bob", "address": "127.0.0.2" (optional),
   "action": "fail", "status": 1, "message": "useradd: ..."}     exit so
  {"program": "useradd", "arg": "bob", "action": "sleep", "seconds": 40}
                                  (then goes on; <sandbox>/events.jsonl gets {"slept": argv, "address"})
"arg" (optional) must equal one of the arguments."""
import fcntl
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.realpath(__file__))
SANDBOX = os.path.dirname(HERE)
ADDRESS = os.environ.get("DRAVIK_ADDRESS", "")
MACHINE = os.path.join(SANDBOX, "machines", ADDRESS)
ROOT = os.path.join(MACHINE, "root")


def record(argv):
    with open(os.path.join(MACHINE, "argv.jsonl"), "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(json.dumps(argv) + "\n")
        fcntl.flock(f, fcntl.LOCK_UN)


def inside(path):
    """path (absolute on the machine) below the machine's root folder."""
    full = os.path.normpath(os.path.join(ROOT, path.lstrip("/")))
    if full != ROOT and not full.startswith(ROOT + os.sep):
        raise SystemExit(fail("path leaves the machine: " + path))
    return full


def fail(message, status=1):
    sys.stderr.write(message + "\n")
    sys.stderr.flush()
    return status


def scripted(name, args):
    try:
        with open(os.path.join(SANDBOX, "control.json")) as f:
            rules = json.load(f)
    except (FileNotFoundError, ValueError):
        return None
    for r in rules:
        if r.get("program") != name:
            continue
        if "arg" in r and r["arg"] not in args:
            continue
        if "address" in r and r["address"] != ADDRESS:
            continue
        if r.get("action") == "sleep":
            time.sleep(min(float(r.get("seconds", 5)), 120))
            if not os.path.isdir(MACHINE):
                return 1  # the machine is gone (a later test's reset): touch nothing
            with open(os.path.join(SANDBOX, "events.jsonl"), "a") as f:
                f.write(json.dumps({"slept": [name] + args, "address": ADDRESS}) + "\n")
            return None
        return fail(r.get("message", name + ": failed"), int(r.get("status", 1)))
    return None


def printf(args):
    """printf FORMAT [ARG...] for the %s and %% conversions and the \\n, \\t and \\\\ escapes;
    the format is reused while arguments remain, as printf does."""
    if not args:
        return fail("printf: usage: printf format [arguments]")
    fmt, rest = args[0], args[1:]
    out = []
    while True:
        i = 0
        while i < len(fmt):
            c = fmt[i]
            if c == "\\" and i + 1 < len(fmt):
                out.append({"n": "\n", "t": "\t", "\\": "\\"}.get(fmt[i + 1], "\\" + fmt[i + 1]))
                i += 2
            elif c == "%" and i + 1 < len(fmt):
                if fmt[i + 1] == "s":
                    out.append(rest.pop(0) if rest else "")
                elif fmt[i + 1] == "%":
                    out.append("%")
                else:
                    return fail("printf: %%%s: invalid directive" % fmt[i + 1])
                i += 2
            else:
                out.append(c)
                i += 1
        if not rest:
            break
    sys.stdout.write("".join(out))
    return 0


def files(args):
    return [a for a in args if not a.startswith("-")]


def main():
    name = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    record([name] + args)
    status = scripted(name, args)
    if status is not None:
        return status
    if name == "sudo":
        if not args or args[0].startswith("-"):
            return fail("sudo: options are not supported here")
        target = os.path.join(SANDBOX, "stubs", args[0])
        if "/" in args[0] or not os.path.exists(target):
            return fail("sudo: %s: command not found" % args[0])
        os.execve(target, [target] + args[1:], dict(os.environ))
    if name == "whoami":
        print(os.environ.get("DRAVIK_LOGIN_USER", ""))
        return 0
    if name == "echo":
        newline = True
        if args and args[0] == "-n":
            newline, args = False, args[1:]
        sys.stdout.write(" ".join(args) + ("\n" if newline else ""))
        return 0
    if name == "printf":
        return printf(args)
    if name == "useradd":
        if "--create-home" in args and "--home-dir" in args:
            i = args.index("--home-dir")
            if i + 1 < len(args):
                os.makedirs(inside(args[i + 1]), exist_ok=True)
        return 0
    if name == "mkdir":
        for p in files(args):
            if "-p" in args:
                os.makedirs(inside(p), exist_ok=True)
            else:
                try:
                    os.mkdir(inside(p))
                except OSError as e:
                    return fail("mkdir: cannot create directory '%s': %s" % (p, e.strerror))
        return 0
    if name == "chmod":
        if len(args) < 2:
            return fail("chmod: missing operand")
        for p in args[1:]:
            try:
                os.chmod(inside(p), int(args[0], 8))
            except (OSError, ValueError) as e:
                return fail("chmod: cannot change '%s': %s" % (p, e))
        return 0
    if name == "touch":
        for p in files(args):
            try:
                with open(inside(p), "a"):
                    pass
            except OSError as e:
                return fail("touch: cannot touch '%s': %s" % (p, e.strerror))
        return 0
    if name == "tee":
        data = sys.stdin.buffer.read()
        mode = "ab" if "-a" in args else "wb"
        for p in files(args):
            try:
                with open(inside(p), mode) as f:
                    f.write(data)
            except OSError as e:
                return fail("tee: %s: %s" % (p, e.strerror))
        sys.stdout.buffer.write(data)
        return 0
    # chown, growpart, parted, resize2fs, xfs_growfs, yum: recorded only.
    return 0


if __name__ == "__main__":
    sys.exit(main())
