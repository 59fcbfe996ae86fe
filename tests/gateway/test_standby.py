"""A standby gateway and the role's lease: one instance answers commands at a time, when the
active one is killed, frozen and resumed, when a broker client forges the gateway's
retained status, and on a broker with users and the example ACL file, where only gateways
may write the gateway's topics."""
import json
import os
import re
import secrets
import signal
import subprocess
import time

from gateway_rig import GatewayTest, main, module, wait_for

KEEPALIVE = 5
SETTLE = 2.0
# Another instance's status not renewed for this long counts as vacant (two keepalives).
LEASE = 2 * KEEPALIVE
# Slack on top of what the design promises, for a loaded 2-core machine.
SLACK = 5.0
GATEWAY_TOPIC = "tarvix/_gateway/gw1"
STRANGER = "5175a77e5175a77e"
EXAMPLE_ACL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "mosquitto.acl")


def stranger_status(state, term=None, token=STRANGER):
    status = {"v": 1, "state": state, "instance": "gw1", "role": "active", "token": token}
    if term is not None:
        status["term"] = term
    return status


# Forged retained statuses while an active instance and a standby run: each is stale, or at
# worst ends the holder's lease once; either way one instance answers each command.
FORGED_WHILE_ACTIVE = [
    ("offline without a term", lambda held: {"v": 1, "state": "offline"}),
    ("cleared", lambda held: b""),
    ("not JSON", lambda held: b"{offline"),
    ("online under the current term", lambda held: stranger_status("online", held["term"])),
    ("offline naming the holder's term and token", lambda held: stranger_status("offline", held["term"],
                                                                                held["token"])),
]

# Forged retained statuses right after the active instance is killed: nobody renews them,
# so the standby takes the role within the lease's bound whatever they claim.
FORGED_AFTER_KILL = [
    ("online with a stranger token and no term", lambda held: stranger_status("online")),
    ("online with a stranger token on the next term", lambda held: stranger_status("online", held["term"] + 1)),
    ("online with a stranger token far ahead", lambda held: stranger_status("online", held["term"] + 1000)),
]


class StandbyRig(GatewayTest):
    def setUp(self):
        super().setUp()
        _, (self.sim_port,) = self.start_sim(7319)
        self.mqtt = self.recorder(credentials=self.client_credentials())

    def client_credentials(self):
        return None

    def config(self, name="gateway.toml", broker=""):
        config = self.write_config(module("ao", self.sim_port, "7319"),
                                   gateway="interval = 0.5\nmetrics_interval = 1.0", name=name)
        with open(config) as f:
            text = f.read().replace("[gateway]", f"keepalive = {KEEPALIVE}\n{broker}\n[gateway]", 1)
        with open(config, "w") as f:
            f.write(text)
        return config

    def start_active(self, config, name="active"):
        since = time.monotonic()
        process = self.start_gateway(config, name=name)
        status = self.wait_status(lambda p: p["state"] == "online" and p.get("modules") == ["ao"], since, 30)
        self.mqtt.wait_payload("tarvix/ao/state", since=since, timeout=30)
        return process, status

    def start_standby(self, config, name):
        """Starts a standby; gives its token once its own status is on the broker."""
        known = set(self.standby_tokens())
        self.start_gateway(config, "--standby", name=name)
        fresh = wait_for(lambda: set(self.standby_tokens()) - known, 30, f"the status of {name}")
        return fresh.pop()

    def standby_tokens(self):
        found = {}
        for m in self.mqtt.on_all():
            named = re.fullmatch(GATEWAY_TOPIC + r"/standby/([0-9a-f]+)", m[1])
            if named and m[2]:
                found[named.group(1)] = m[2]
        return found

    def statuses(self, since=0.0):
        """The gateway's statuses since `since`; a cleared or forged unreadable one is left out."""
        found = []
        for m in self.mqtt.on(GATEWAY_TOPIC, since):
            try:
                found.append(json.loads(m[2]))
            except ValueError:
                pass
        return [p for p in found if isinstance(p, dict)]

    def wait_status(self, condition, since=0.0, timeout=30.0):
        return wait_for(lambda: next((p for p in self.statuses(since) if condition(p)), None), timeout,
                        "a status on " + GATEWAY_TOPIC)

    def holders(self, since):
        """The tokens that said they hold the role with the modules, in turn, since `since`."""
        turns = []
        for p in self.statuses(since):
            if p.get("state") == "online" and p.get("modules") == ["ao"] and (not turns or turns[-1] != p["token"]):
                turns.append(p["token"])
        return turns

    def replies(self, request_id, since):
        return [p for p in self.mqtt.payloads("tarvix/ao/reply", since) if p.get("id") == request_id]

    def answered_once(self, request_id):
        since = time.monotonic()
        self.mqtt.publish("tarvix/ao/set", {"id": request_id, "output": 0, "value": 1.5})
        wait_for(lambda: self.replies(request_id, since), 30, f"the reply to {request_id}")
        time.sleep(2.0)  # time for a second instance to answer, were one listening
        self.assertEqual(len(self.replies(request_id, since)), 1, request_id)
        self.assertTrue(self.replies(request_id, since)[0]["ok"], request_id)

    def forge(self, payload, topic=GATEWAY_TOPIC):
        """What any client of the broker may do: a retained message on the gateway's topics."""
        text = payload if isinstance(payload, (bytes, str)) else json.dumps(payload)
        self.mqtt.client.publish(topic, text, qos=1, retain=True).wait_for_publish(20)
        return text.encode() if isinstance(text, str) else text


class Standby(StandbyRig):
    def test_a_killed_active_instance_is_replaced_by_one_standby(self):
        config = self.config()
        active, first = self.start_active(config)
        self.assertEqual(first["role"], "active")
        self.assertGreaterEqual(first["term"], 1)
        for name in ("standby1", "standby2"):
            self.start_standby(config, name)
        listed = self.standby_tokens()
        self.assertEqual(len(listed), 2, listed)
        self.assertTrue(all(b'"role":"standby"' in payload for payload in listed.values()), listed)

        self.answered_once("before")
        killed = time.monotonic()
        active.kill()
        active.wait()
        taken = self.wait_status(
            lambda p: p["state"] == "online" and p.get("token") != first["token"] and p.get("modules") == ["ao"],
            since=killed, timeout=60)
        took = [m[0] for m in self.mqtt.on(GATEWAY_TOPIC, killed) if b'"modules":["ao"]' in m[2]][0]
        self.assertEqual(taken["role"], "active")
        self.assertEqual(taken["term"], first["term"] + 1)
        self.assertLessEqual(took - killed, 1.5 * KEEPALIVE + SETTLE + SLACK)
        self.mqtt.wait_payload("tarvix/ao/state", since=took, timeout=30)
        self.answered_once("after")
        # One of the two took over, the other still waits; the retained status stayed with the first.
        logs = [self.gateway_log(name) for name in ("standby1", "standby2")]
        self.assertEqual(sum("taking over as the active instance" in log for log in logs), 1, logs)
        self.assertEqual(self.statuses()[-1]["token"], taken["token"])

    def test_the_holder_renews_its_status_under_its_term(self):
        active, first = self.start_active(self.config())
        since = time.monotonic()
        time.sleep(2.5 * KEEPALIVE / 2 + 1.0)
        renewals = [p for p in self.statuses(since) if p["state"] == "online"]
        self.assertGreaterEqual(len(renewals), 2, renewals)
        self.assertEqual({(p["token"], p["term"]) for p in renewals}, {(first["token"], first["term"])})
        self.assertEqual(len({p["time"] for p in renewals}), len(renewals), renewals)

    def test_a_frozen_active_instance_resumed_after_the_take_over_stands_by(self):
        config = self.config()
        active, first = self.start_active(config)
        standby = self.start_standby(config, "standby")
        self.answered_once("before")
        stopped = time.monotonic()
        active.send_signal(signal.SIGSTOP)
        try:
            taken = self.wait_status(
                lambda p: p["state"] == "online" and p["token"] == standby and p.get("modules") == ["ao"],
                since=stopped, timeout=1.5 * KEEPALIVE + LEASE + 2 * SETTLE + 4 * SLACK)
        finally:
            active.send_signal(signal.SIGCONT)
        resumed = time.monotonic()
        self.assertGreater(taken["term"], first["term"])
        wait_for(lambda: "lost the active role" in self.gateway_log("active"), 30, "the resumed instance standing by")
        self.mqtt.wait_payload(GATEWAY_TOPIC + "/standby/" + first["token"], since=resumed, timeout=30)
        self.answered_once("after")
        self.answered_once("later")
        # The resumed instance never said again that it holds the role; the role moved once.
        self.assertEqual([p for p in self.statuses(resumed)
                          if p["state"] == "online" and p["token"] == first["token"]], [])
        self.assertEqual(self.holders(stopped), [standby])
        self.assertEqual(self.statuses()[-1]["token"], standby)
        self.assertEqual(self.gateway_log("standby").count("taking over as the active instance"), 1)

    def test_forged_statuses_while_active_move_the_role_at_most_once(self):
        config = self.config()
        _, first = self.start_active(config)
        standby = self.start_standby(config, "standby")
        gateways = {first["token"], standby}
        for name, forged in FORGED_WHILE_ACTIVE:
            with self.subTest(name):
                held = self.statuses()[-1]
                since = time.monotonic()
                sent = self.forge(forged(held))
                forged_at = wait_for(lambda: next((m[0] for m in self.mqtt.on(GATEWAY_TOPIC, since) if m[2] == sent),
                                                  None), 20, "the forged status")
                # The role is stated again by a gateway after the forgery (at worst once a forged
                # holder's lease ran out), and stays settled.
                self.wait_status(lambda p: p["state"] == "online" and p["token"] in gateways
                                 and p.get("modules") == ["ao"], since=forged_at,
                                 timeout=LEASE + 2 * SETTLE + 2 * SLACK)
                time.sleep(2 * SETTLE + 1.0)
                turns = self.holders(since)
                self.assertIn(len(turns), (1, 2), turns)
                self.assertTrue(set(turns) <= gateways, turns)
                self.assertNotEqual(self.mqtt.on(GATEWAY_TOPIC)[-1][2], sent)
                self.answered_once(f"after {name}")

    def test_a_forged_online_status_after_the_active_is_killed_does_not_keep_the_standby_waiting(self):
        config = self.config()
        holder, held = self.start_active(config, name="gw0")
        standby = self.start_standby(config, "gw1")
        for number, (name, forged) in enumerate(FORGED_AFTER_KILL, start=2):
            with self.subTest(name):
                killed = time.monotonic()
                holder.kill()
                holder.wait()
                self.wait_status(lambda p: p["state"] == "offline" and p["token"] == held["token"], killed, 30)
                self.forge(forged(held))
                held = self.wait_status(
                    lambda p: p["state"] == "online" and p["token"] == standby and p.get("modules") == ["ao"],
                    since=killed, timeout=60)
                took = time.monotonic()
                self.assertLessEqual(took - killed, 1.5 * KEEPALIVE + LEASE + 2 * SETTLE + 2 * SLACK)
                self.answered_once(f"after {name}")
                # The one that took over is the next to be killed; a fresh standby waits behind it.
                holder = self.gateways[-1]
                standby = self.start_standby(config, f"gw{number}")
        logs = "".join(self.gateway_log(f"gw{n}") for n in range(len(FORGED_AFTER_KILL) + 2))
        self.assertIn("which names no known instance", logs)
        self.assertIn("the term jumps from", logs)
        self.assertIn("was not renewed for", logs)


class StandbyWithAcls(StandbyRig):
    """The broker asks for a user and applies examples/mosquitto.acl: gateways gw1-a and gw1-b,
    the client operator."""

    def broker_access(self):
        self.passwords = {user: secrets.token_hex(12) for user in ("gw1-a", "gw1-b", "operator")}
        passwd = os.path.join(self.dir, "passwd")
        open(passwd, "w").close()
        for user, password in self.passwords.items():
            subprocess.run(["mosquitto_passwd", "-b", passwd, user, password], check=True, timeout=30)
        os.chmod(passwd, 0o600)
        # As root the broker would drop to its own user, which cannot read this test's folder.
        run_as = "user root\n" if os.geteuid() == 0 else ""
        return f"allow_anonymous false\npassword_file {passwd}\nacl_file {os.path.abspath(EXAMPLE_ACL)}\n{run_as}"

    def client_credentials(self):
        return ("operator", self.passwords["operator"])

    def gateway_config(self, user):
        password_file = os.path.join(self.dir, user + ".password")
        with open(password_file, "w") as f:
            f.write(self.passwords[user] + "\n")
        return self.config(f"{user}.toml", f'username = "{user}"\npassword_file = "{password_file}"\n')

    def test_a_client_cannot_take_the_role_or_forge_a_status(self):
        _, first = self.start_active(self.gateway_config("gw1-a"))
        standby = self.start_standby(self.gateway_config("gw1-b"), "standby")
        self.answered_once("before")
        since = time.monotonic()
        forged = [self.forge(forge(first)) for _, forge in FORGED_WHILE_ACTIVE + FORGED_AFTER_KILL]
        forged.append(self.forge(stranger_status("online", first["term"] + 1, standby)))
        forged.append(self.forge({"v": 1, "time": "2026-01-01T00:00:00.000Z", "channels": []}, "tarvix/ao/state"))
        forged.append(self.forge(b"", GATEWAY_TOPIC + "/standby/" + standby))
        self.answered_once("after")
        time.sleep(LEASE + SETTLE)  # long enough for a forged claim to have run out, had it been taken
        # The broker refused every one: nothing forged reached a subscriber, the role never moved.
        heard = [m[2] for m in self.mqtt.on_all() if m[0] >= since]
        self.assertEqual([payload for payload in forged if payload in heard], [])
        self.assertEqual(self.holders(since), [first["token"]])
        self.assertNotIn("claiming", self.gateway_log("standby"))
        self.answered_once("later")


if __name__ == "__main__":
    main()
