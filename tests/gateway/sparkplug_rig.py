"""The Sparkplug B side of the gateway tests: payloads are decoded and commands encoded by
the published npm Sparkplug payload library (tests/gateway/sparkplug), never by the
gateway's own code. `npm ci` fills its folder from the committed lock file once; where
node or the package cannot be had the tests skip, naming why."""
import base64
import json
import os
import shutil
import subprocess
import threading

from gateway_rig import Recorder, wait_for

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sparkplug")


def decoder_problem():
    """Why the decoder cannot run here, or None once it is installed."""
    node, npm = shutil.which("node"), shutil.which("npm")
    if node is None:
        return "node is not installed (Debian package nodejs)"
    if os.path.isdir(os.path.join(HERE, "node_modules", "sparkplug-payload")):
        return None
    if npm is None:
        return "npm is not installed and tests/gateway/sparkplug/node_modules is missing"
    # From the cache when it holds the package; the registry only when it does not.
    for args in (["--offline"], ["--prefer-offline"]):
        done = subprocess.run([npm, "ci", "--no-audit", "--no-fund", *args], cwd=HERE, capture_output=True,
                              text=True, timeout=300)
        if done.returncode == 0:
            return None
    return f"npm ci of the decoder failed: {done.stderr.strip()[-300:]}"


class Codec:
    """A node process of the npm library: one payload a line each way."""

    def __init__(self, script):
        self.lock = threading.Lock()
        self.process = subprocess.Popen(["node", os.path.join(HERE, script)], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, cwd=HERE)

    def ask(self, line):
        with self.lock:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
            answer = self.process.stdout.readline()
        if not answer:
            raise AssertionError("the node codec ended")
        return answer

    def close(self):
        self.process.stdin.close()
        self.process.wait(30)
        self.process.stdout.close()


class Sparkplug:
    """Decodes what a Recorder of spBv1.0/# saw; encodes commands."""

    def __init__(self, test, port):
        self.recorder = Recorder(port, "spBv1.0/#")
        test.recorders.append(self.recorder)
        self.decoder = Codec("decode.js")
        self.encoder = Codec("encode.js")
        test.addCleanup(self.decoder.close)
        test.addCleanup(self.encoder.close)
        self.decoded = {}  # index in the recorder -> payload

    def messages(self, since=0.0):
        """[(arrival, topic, payload)] in arrival order, payloads decoded."""
        out = []
        for index, (arrival, topic, raw, _, _) in enumerate(self.recorder.on_all()):
            if arrival < since or topic.startswith("spBv1.0/STATE/"):
                continue  # host states are JSON
            if index not in self.decoded:
                payload = json.loads(self.decoder.ask(base64.b64encode(raw).decode()))
                if "error" in payload:
                    raise AssertionError(f"{topic} did not decode: {payload['error']}")
                self.decoded[index] = payload
            out.append((arrival, topic, self.decoded[index]))
        return out

    def on(self, topic, since=0.0):
        return [m for m in self.messages(since) if m[1] == topic]

    def wait(self, topic, condition=lambda p: True, since=0.0, timeout=30.0):
        def found():
            for arrival, _, payload in self.on(topic, since):
                if condition(payload):
                    return arrival, payload
            return None
        return wait_for(found, timeout, f"a payload on {topic}")

    def send(self, topic, payload):
        self.recorder.publish(topic, base64.b64decode(self.encoder.ask(json.dumps(payload))))


def metrics_by_name(payload):
    return {m["name"]: m for m in payload["metrics"] if "name" in m}


def properties(metric):
    """A metric's property set as {key: value}."""
    found = metric.get("properties") or {}
    return {key: entry.get("value") for key, entry in found.items()}
