#!/usr/bin/env python3
"""Load and latency figures of the built service, each measured in one run.

1. slow-calls: N concurrent requests (default 2000) whose cloud call waits
   1 s on a fake DigitalOcean API; prints the total time, the p50/p99 of a
   cheap route (GET /supported-images) measured meanwhile, the service's CPU
   time and page faults, and its peak RSS. Two bursts on one service: the
   first makes the workers, the next reuses those left parked. The load and
   the fake are bench-slow_calls (C++).
2. added-latency: one cloud call through the service against the same call
   made directly to the fake (answering at once), each on a new connection as
   the service makes one per cloud call; prints p50/p99 of both and the
   difference.
3. startup: time from exec to the listening port, and the idle RSS.

Usage: bench/load.py [slow-calls|added-latency|startup|all] [--calls 2000]
"""
import argparse
import asyncio
import json
import os
import resource
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
import harness  # noqa: E402

DO_CREDS = json.dumps({"token": "bench-token"})
REGIONS = json.dumps({"regions": [{"slug": "nyc1", "name": "New York 1", "available": True, "sizes": [],
                                   "features": []}], "links": {}, "meta": {"total": 1}}).encode()


TOOL = os.path.join(harness.SOURCE_DIR, "build", "bench", "bench-slow_calls")


class SlowFake:
    """The slow cloud: bench-slow_calls in fake mode (C++, so it is no bottleneck)."""

    def __init__(self, delay):
        self.port = harness.free_port()
        self.args = [TOOL, "fake", str(self.port), str(int(delay * 1000))]

    def __enter__(self):
        import subprocess
        self.proc = subprocess.Popen(self.args, preexec_fn=_raise_nofile)
        harness.wait_port(self.port)
        return self

    def __exit__(self, *exc):
        self.proc.terminate()
        self.proc.wait(timeout=10)

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"


def _raise_nofile():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def hwm_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def cpu_and_faults(pid):
    """CPU seconds (user + system) and minor page faults of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    tick = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / tick, int(fields[7])


def slow_calls(calls, bursts=2):
    """The first burst finds no worker and makes one per call; the next, right
    after it, finds the workers the first one left parked."""
    import subprocess
    _raise_nofile()
    with SlowFake(1.0) as fake:
        svc = harness.Service(log_level="error", env={"DIGITALOCEAN_API_URL": fake.url})
        svc.start()
        try:
            print(f"slow-calls: {calls} requests, each waiting 1 s on the cloud, cheap route probed meanwhile:")
            for burst in range(bursts):
                cpu0, faults0 = cpu_and_faults(svc.proc.pid)
                out = subprocess.run([TOOL, "client", str(svc.port), str(calls), "/do/regions", DO_CREDS],
                                     capture_output=True, text=True, timeout=120,
                                     preexec_fn=_raise_nofile).stdout
                cpu1, faults1 = cpu_and_faults(svc.proc.pid)
                name = "first burst (workers made)" if burst == 0 else "next burst (workers parked)"
                print(f"  {name}: " + out.strip())
                print(f"    service CPU {cpu1 - cpu0:.2f} s, minor page faults {faults1 - faults0}")
            print(f"  service peak RSS {hwm_kb(svc.proc.pid) / 1024:.1f} MB")
        finally:
            svc.cleanup()


def added_latency(n=2000):
    """Each call on a new connection, direct and through the service alike: the
    service makes a new connection to the cloud for every call. Measured twice:
    with every process free to run on any core, and with the fake, the service
    and the client each held to one core of its own (on a virtual machine, a
    hand-over to a thread sleeping on an idle core costs a wake-up through the
    hypervisor, and the service hands every cloud call over twice)."""
    import http.client

    def measure(port, path, headers):
        out = []
        for _ in range(n):
            t = time.perf_counter()
            conn = http.client.HTTPConnection("127.0.0.1", port)
            conn.request("GET", path, headers=dict(headers, Connection="close"))
            conn.getresponse().read()
            conn.close()
            out.append((time.perf_counter() - t) * 1000)
        return out

    cores = sorted(os.sched_getaffinity(0))
    layouts = [("any core", None, None, None)]
    if len(cores) >= 3:
        layouts.append(("one core each", cores[0], cores[1], cores[2]))
    for name, fake_core, svc_core, client_core in layouts:
        fake = SlowFake(0)
        if fake_core is not None:
            fake.args = ["taskset", "-c", str(fake_core)] + fake.args
        with fake:
            svc = harness.Service(log_level="error", env={"DIGITALOCEAN_API_URL": fake.url})
            if svc_core is not None:
                svc.args = ["taskset", "-c", str(svc_core)] + svc.args
            with svc:
                mine = os.sched_getaffinity(0)
                if client_core is not None:
                    os.sched_setaffinity(0, {client_core})
                try:
                    measure(fake.port, "/v2/regions", {})
                    measure(svc.port, "/do/regions", {"Authorization": DO_CREDS})
                    direct = measure(fake.port, "/v2/regions", {"Authorization": "Bearer bench-token"})
                    through = measure(svc.port, "/do/regions", {"Authorization": DO_CREDS})
                finally:
                    os.sched_setaffinity(0, mine)
                d50, d99 = pct(direct, 50), pct(direct, 99)
                t50, t99 = pct(through, 50), pct(through, 99)
                print(f"added-latency ({name}): direct p50 {d50:.3f} ms p99 {d99:.3f} ms; through the service "
                      f"p50 {t50:.3f} ms p99 {t99:.3f} ms; added p50 {t50 - d50:.3f} ms p99 {t99 - d99:.3f} ms")


def startup(runs=20):
    times, rss = [], []
    for _ in range(runs):
        svc = harness.Service(log_level="info", cwd=tempfile.mkdtemp(prefix="dravik-start-"))
        t = time.perf_counter()
        svc.start(wait=False)
        harness.wait_port(svc.port, timeout=10, proc=svc.proc)
        times.append((time.perf_counter() - t) * 1000)
        time.sleep(0.3)
        rss.append(rss_kb(svc.proc.pid) / 1024)
        svc.cleanup()
    print(f"startup: to listening p50 {statistics.median(times):.1f} ms (min {min(times):.1f}, max {max(times):.1f}); "
          f"idle RSS {statistics.median(rss):.1f} MB")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("what", nargs="?", default="all", choices=["slow-calls", "added-latency", "startup", "all"])
    ap.add_argument("--calls", type=int, default=2000)
    a = ap.parse_args()
    if not os.path.exists(TOOL):
        sys.exit(f"{TOOL} is missing: build the benchmarks first (cmake --build build)")
    if a.what in ("startup", "all"):
        startup()
    if a.what in ("added-latency", "all"):
        added_latency()
    if a.what in ("slow-calls", "all"):
        slow_calls(a.calls)


if __name__ == "__main__":
    main()
