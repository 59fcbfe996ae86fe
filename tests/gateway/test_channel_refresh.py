"""Which channels a module has switched on, as the gateway shows it: a change another client
writes to the module shows within the channels' refresh (at least every 10 s, plus the poll
that reads it), and a change made through the gateway's command topic at the very next poll.

Judged by the poll times the states carry (the gateway's wall clock, as this test's), so a
busy machine delaying the messages cannot make a slow refresh look quick or a quick one slow."""
import datetime
import time

from gateway_rig import TC_DISABLE_REGISTER, GatewayTest, main, mbpoll, mbwrite, module, wait_for

INTERVAL = 1.0
# The longest a copy of the module's channel states is kept before it is read again.
REFRESH = 10.0
CHANNELS = 8  # the thermocouple module's inputs


def poll_seconds(state):
    """The wall time of the poll behind a state."""
    return datetime.datetime.strptime(state["time"], "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc).timestamp()


def switched_off(state):
    return {i for i, c in enumerate(state["channels"]) if not c["enabled"]}


class ChannelRefresh(GatewayTest):
    def setUp(self):
        super().setUp()
        _, (self.port,) = self.start_sim(7373)
        self.mqtt = self.recorder()
        self.start_gateway(self.write_config(module("tc", self.port, "7373"), gateway=f"interval = {INTERVAL}"))
        self.assertEqual(switched_off(self.mqtt.wait_payload("tarvix/tc/state", timeout=30)), set())
        # Wall time of a recorder's arrival stamp (monotonic).
        self.wall_offset = time.time() - time.monotonic()

    def assert_shown(self, state, off):
        """Every channel of the state as the module has it: off ones with no value, the rest measured."""
        self.assertEqual(len(state["channels"]), CHANNELS, "a full state of every channel")
        for i, channel in enumerate(state["channels"]):
            if i in off:
                self.assertIs(channel["enabled"], False, i)
                self.assertIsNone(channel["value"], i)
                self.assertEqual(channel["quality"], "disabled", i)
            else:
                self.assertIs(channel["enabled"], True, i)
                self.assertEqual(channel["quality"], "good", i)

    def test_a_change_by_another_client_shows_within_the_refresh(self):
        # Off, then on again. The second write follows the gateway's showing the first, that is
        # a refresh just done: the copy it starts is the one kept longest, whatever the phase.
        for bits, off in ((1 << 2, {2}), (0, set())):
            with self.subTest(bits=bits):
                since = time.monotonic()
                written = time.time()
                mbwrite(self.port, 4, TC_DISABLE_REGISTER, bits)
                state = self.mqtt.wait_payload("tarvix/tc/state", lambda p: switched_off(p) == off, since,
                                               timeout=REFRESH + 60)
                self.assertLessEqual(poll_seconds(state) - written, REFRESH + 2 * INTERVAL,
                                     f"shown by the poll at {state['time']}")
                self.assert_shown(state, off)

    def test_a_change_through_the_gateway_shows_at_the_next_poll(self):
        # (channel, enabled, channels off afterwards), one after another on the same module.
        cases = [(2, False, {2}), (5, False, {2, 5}), (2, True, {5}), (5, True, set())]
        for n, (channel, enabled, off) in enumerate(cases):
            with self.subTest(channel=channel, enabled=enabled):
                since = time.monotonic()
                self.mqtt.publish("tarvix/tc/set", {"id": f"c{n}", "channel": channel, "enabled": enabled})
                reply = self.mqtt.wait_payload("tarvix/tc/reply", lambda p: p.get("id") == f"c{n}", since)
                self.assertTrue(reply["ok"], reply)
                answered = self.mqtt.on("tarvix/tc/reply", since)[-1][0] + self.wall_offset
                self.assertEqual(mbpoll(self.port, 4, TC_DISABLE_REGISTER, 1)[0],
                                 sum(1 << i for i in off), "the module's disable mask")
                # The first poll begun after the answer: the next one, not a refresh 10 s on.
                after = wait_for(lambda: [p for p in self.mqtt.payloads("tarvix/tc/state", since)
                                          if poll_seconds(p) > answered], 30, "a poll after the answer")
                self.assertEqual(switched_off(after[0]), off, f"the poll at {after[0]['time']}")
                self.assert_shown(after[0], off)


if __name__ == "__main__":
    main()
