"""sshd's AuthorizedKeysCommand: prints the keys the registry admits for the
login user at the server address of the connection.

    keys_command.py <user>      (sshd's "%u")

This sshd passes no connection address to the command, so it is read from
the connection that the calling sshd process holds: the one TCP socket among
its open files, looked up in /proc/net/tcp. Runs as root from the sandbox's
bin folder."""
import os
import sys

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, HERE)
import registry  # noqa: E402


def server_address(pid):
    inodes = set()
    folder = "/proc/%d/fd" % pid
    for fd in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[9] in inodes and fields[3] == "01":  # ESTABLISHED
                ip = fields[1].split(":")[0]
                return ".".join(str(int(ip[i:i + 2], 16)) for i in (6, 4, 2, 0))
    return ""


def main():
    if len(sys.argv) != 2:
        return 1
    user, server = sys.argv[1], server_address(os.getppid())
    if not server:
        return 1
    for line in registry.admitted(os.path.dirname(HERE), server, user):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
