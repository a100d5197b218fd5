"""A real OpenSSH sshd on loopback addresses for the deploy tests: a
registry of the machines the fake clouds hand out (registry.py), the
recorder that sshd forces as every session's command (recorder.py), the stub
programs that command lines run (stub.py), and the sandbox that starts it
all (sandbox.py)."""
