"""A gate in front of an EC2 Query API endpoint (moto): every call is recorded
and passed on unchanged, except the actions it is told to refuse, which it
answers itself with EC2's error envelope, as EC2 refuses a call:
<Response><Errors><Error><Code/><Message/></Error></Errors><RequestID/></Response>.

  POST /_fail {"action": "DeleteSecurityGroup", "status": 400,
               "code": "DependencyViolation", "message": "...", "times": 1,
               "after": 0}
               after: calls of that action passed on before the refusals
               start (default 0); times omitted or null: every later call of
               that action; one rule per action, a new one replaces the old
  DELETE /_fail                      pass everything on again
Calls are recorded (GET /_calls, DELETE /_calls); each record also carries
"action" and "params" (the decoded form body, in order, as [name, value] pairs).

  python3 aws_ec2_gate.py --port N --upstream http://127.0.0.1:M [--ssh-sandbox DIR]

With --ssh-sandbox (the folder of tests/fakes/ssh/sandbox.py) the gate gives
each machine that a RunInstances passing through it launches with a key pair
imported through it (ImportKeyPair) a loopback address pair: in every later
RunInstances and DescribeInstances answer the machine's public address reads
as one of the sandbox's addresses and its private address as 127.0.1.x, and
the sandbox's sshd admits the imported key there (for any login user).
TerminateInstances frees the addresses.
  POST /_reset   forgets the machines and keys it saw (after a moto reset)
"""
import base64
import xml.etree.ElementTree as ET
import argparse
import threading
import urllib.error
import urllib.parse
import urllib.request
import uuid

from flask import Response, request

import fakebase

app = fakebase.make_app("aws_ec2_gate")
_lock = threading.Lock()
_rules = {}
UPSTREAM = {"url": ""}
SANDBOX = {"dir": ""}
imported = {}    # key name -> public key line
machines = {}    # instance id -> {"public": (moto's, ours), "private": (moto's, ours)}
# Headers the gate passes on; the rest belong to the hop.
PASSED = ("Authorization", "X-Amz-Date", "Content-Type", "User-Agent", "Host", "X-Amz-Content-Sha256")


def escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def error(status, code, message):
    body = ('<?xml version="1.0" encoding="UTF-8"?>\n<Response><Errors><Error><Code>%s</Code><Message>%s</Message>'
            '</Error></Errors><RequestID>%s</RequestID></Response>' % (escape(code), escape(message), uuid.uuid4()))
    return Response(body, status=status, mimetype="text/xml")


@app.post("/_fail")
def set_failure():
    spec = request.get_json(force=True)
    with _lock:
        _rules[spec["action"]] = dict(spec)
    return Response("", status=204)


@app.delete("/_fail")
def clear_failure():
    with _lock:
        _rules.clear()
    return Response("", status=204)


@app.get("/_calls_decoded")
def decoded_calls():
    with fakebase._lock:
        calls = list(app.calls)
    out = []
    for c in calls:
        pairs = urllib.parse.parse_qsl(c["body"], keep_blank_values=True)
        out.append({"action": dict(pairs).get("Action", ""), "params": pairs})
    return fakebase.json_response(out)


@app.post("/_reset")
def reset_machines():
    with _lock:
        imported.clear()
        machines.clear()
    if SANDBOX["dir"]:
        registry.release_all(SANDBOX["dir"], "aws")
    return Response("", status=204)


def local(tag):
    return tag.rsplit("}", 1)[-1]


def instances_of(body):
    """(instance id, public address, private address) of each machine in an answer."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return []
    out = []
    for el in root.iter():
        if local(el.tag) != "instancesSet":
            continue
        for item in el:
            fields = {local(c.tag): (c.text or "") for c in item}
            if fields.get("instanceId"):
                out.append((fields["instanceId"], fields.get("ipAddress", ""), fields.get("privateIpAddress", "")))
    return out


def on_loopback(params, body):
    """The answer with the gate's machines on their loopback addresses."""
    action = params.get("Action", "")
    if action == "ImportKeyPair":
        try:
            line = base64.b64decode(params.get("PublicKeyMaterial", "")).decode()
        except ValueError:
            line = ""
        with _lock:
            imported[params.get("KeyName", "")] = line
        return body
    if action == "TerminateInstances":
        ids = [v for k, v in params.items() if k.startswith("InstanceId.")]
        with _lock:
            gone = [machines.pop(i) for i in ids if i in machines]
        for m in gone:
            registry.release(SANDBOX["dir"], m["public"][1])
        return body
    if action not in ("RunInstances", "DescribeInstances"):
        return body
    text = body.decode("utf-8")
    for iid, public, private in instances_of(body):
        with _lock:
            m = machines.get(iid)
            key = imported.get(params.get("KeyName", "")) if action == "RunInstances" else None
        if m is None and key:
            ours = registry.allocate(SANDBOX["dir"], "aws")
            registry.register(SANDBOX["dir"], ours, [key])
            m = {"public": (public, ours), "private": (private, registry.private_of(ours))}
            with _lock:
                machines[iid] = m
        if m is None:
            continue
        for theirs, ours in (m["public"], m["private"]):
            if theirs:
                text = text.replace(">%s<" % theirs, ">%s<" % ours)
    return text.encode("utf-8")


def refusal(action):
    with _lock:
        spec = _rules.get(action)
        if spec is None:
            return None
        if spec.get("after", 0) > 0:
            spec["after"] -= 1
            return None
        times = spec.get("times")
        if times is not None:
            if times <= 0:
                return None
            spec["times"] = times - 1
    return error(spec.get("status", 400), spec.get("code", "InvalidParameterValue"), spec.get("message", ""))


@app.route("/", methods=["GET", "POST"])
def ec2():
    body = request.get_data()
    params = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
    refused = refusal(params.get("Action", ""))
    if refused is not None:
        return refused
    headers = {k: v for k, v in request.headers.items() if k in PASSED}
    req = urllib.request.Request(UPSTREAM["url"] + "/", data=body, headers=headers, method=request.method)
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            answer = r.read()
            if SANDBOX["dir"] and r.status == 200:
                answer = on_loopback(params, answer)
            return Response(answer, status=r.status, mimetype=r.headers.get_content_type())
    except urllib.error.HTTPError as e:
        return Response(e.read(), status=e.code, mimetype=e.headers.get_content_type())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--ssh-sandbox", default="")
    args, _ = parser.parse_known_args()
    UPSTREAM["url"] = args.upstream.rstrip("/")
    SANDBOX["dir"] = args.ssh_sandbox
    if SANDBOX["dir"]:
        from ssh import registry
    fakebase.run(app)
