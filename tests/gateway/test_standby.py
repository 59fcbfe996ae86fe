"""A standby gateway: it watches the active instance's retained status, takes over when the
active one is killed (its last will), and exactly one instance answers commands at a time,
also when two standbys race for the take-over."""
import os
import re
import signal
import time

from gateway_rig import GatewayTest, main, module, wait_for

KEEPALIVE = 5
SETTLE = 2.0
# Slack on top of what the design promises, for a loaded 2-core machine.
SLACK = 5.0


class Standby(GatewayTest):
    def test_a_killed_active_instance_is_replaced_by_one_standby(self):
        _, (port,) = self.start_sim(7319)
        config = self.write_config(module("ao", port, "7319"), gateway="interval = 0.5\nmetrics_interval = 1.0")
        with open(config) as f:
            text = f.read().replace("[gateway]", f"keepalive = {KEEPALIVE}\n\n[gateway]", 1)
        with open(config, "w") as f:
            f.write(text)
        self.mqtt = self.recorder()
        active = self.start_gateway(config, name="active")
        first = self.mqtt.wait_payload("tarvix/_gateway/gw1", lambda p: p["state"] == "online", timeout=30)
        self.assertEqual(first["role"], "active")
        self.mqtt.wait_payload("tarvix/ao/state", timeout=30)
        for name in ("standby1", "standby2"):
            self.start_gateway(config, "--standby", name=name)

        def standbys():
            found = {}
            for m in self.mqtt.on_all():
                if re.fullmatch(r"tarvix/_gateway/gw1/standby/[0-9a-f]+", m[1]) and m[2]:
                    found[m[1]] = m[2]
            return len(found) == 2 and found
        listed = wait_for(standbys, 30, "both standbys' statuses")
        self.assertTrue(all(b'"role":"standby"' in payload for payload in listed.values()), listed)

        def replies(request_id, since):
            return [p for p in self.mqtt.payloads("tarvix/ao/reply", since) if p.get("id") == request_id]

        def answered_once(request_id):
            since = time.monotonic()
            self.mqtt.publish("tarvix/ao/set", {"id": request_id, "output": 0, "value": 1.5})
            wait_for(lambda: replies(request_id, since), 30, f"the reply to {request_id}")
            time.sleep(2.0)  # time for a second instance to answer, were one listening
            self.assertEqual(len(replies(request_id, since)), 1, request_id)
            self.assertTrue(replies(request_id, since)[0]["ok"], request_id)

        answered_once("before")
        killed = time.monotonic()
        active.kill()
        active.wait()
        taken = self.mqtt.wait_payload(
            "tarvix/_gateway/gw1",
            lambda p: p["state"] == "online" and p.get("token") != first["token"] and p.get("modules") == ["ao"],
            since=killed, timeout=60)
        took = [m[0] for m in self.mqtt.on("tarvix/_gateway/gw1", killed) if b'"modules":["ao"]' in m[2]][0]
        self.assertEqual(taken["role"], "active")
        self.assertLessEqual(took - killed, 1.5 * KEEPALIVE + SETTLE + SLACK)
        self.mqtt.wait_payload("tarvix/ao/state", since=took, timeout=30)
        answered_once("after")
        # One of the two took over, the other still waits; the retained status stayed with the first.
        logs = [self.gateway_log(name) for name in ("standby1", "standby2")]
        self.assertEqual(sum("taking over as the active instance" in log for log in logs), 1, logs)
        self.assertEqual(self.mqtt.last("tarvix/_gateway/gw1")["token"], taken["token"])


if __name__ == "__main__":
    main()
