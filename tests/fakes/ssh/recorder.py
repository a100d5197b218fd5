"""sshd's ForceCommand: records the session and runs the command line the
client sent under bash, with a PATH of the stub programs only.

One JSON line per session goes to <sandbox>/sessions.jsonl:
{"address": server address, "user": login user, "command": the command line}.
The stubs act inside <sandbox>/machines/<address>/root only."""
import fcntl
import json
import os
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
SANDBOX = os.path.dirname(HERE)


def append(path, line):
    with open(path, "a") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(line + "\n")
        fcntl.flock(f, fcntl.LOCK_UN)


def main():
    command = os.environ.get("SSH_ORIGINAL_COMMAND")
    connection = (os.environ.get("SSH_CONNECTION") or "").split()
    address = connection[2] if len(connection) == 4 else ""
    user = os.environ.get("USER") or os.environ.get("LOGNAME") or ""
    append(os.path.join(SANDBOX, "sessions.jsonl"),
           json.dumps({"address": address, "user": user, "command": command}))
    if command is None or not address:
        sys.stderr.write("recorder: no command\n")
        return 1
    machine = os.path.join(SANDBOX, "machines", address)
    # What every machine image has: the folder for sudoers drop-ins.
    os.makedirs(os.path.join(machine, "root", "etc", "sudoers.d"), exist_ok=True)
    os.chdir(machine)
    env = {"PATH": os.path.join(SANDBOX, "stubs"), "DRAVIK_SANDBOX": SANDBOX, "DRAVIK_ADDRESS": address,
           "DRAVIK_LOGIN_USER": user}
    os.execve("/bin/bash", ["bash", "-c", command], env)
    return 1


if __name__ == "__main__":
    sys.exit(main())
