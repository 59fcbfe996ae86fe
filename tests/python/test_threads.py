"""Threads: two threads polling two modules, one module shared between threads, and a call blocked on a
silent module holding no other thread up (the GIL is released while the kit waits)."""
from __future__ import annotations

import threading

import tarvix

POLLS = 200


def test_two_threads_poll_two_modules(start_sim):
    sims = [start_sim("7373", "--fixed"), start_sim("7341", "--fixed")]
    modules = [tarvix.connect(sim.address) for sim in sims]
    expected = [m.values() for m in modules]
    results: list[list[list[float]]] = [[], []]
    errors: list[BaseException] = []

    def poll(index: int) -> None:
        try:
            for _ in range(POLLS):
                results[index].append(modules[index].values())
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=poll, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for m in modules:
        m.close()
    assert not errors
    assert all(r == [expected[i]] * POLLS for i, r in enumerate(results))


def test_one_module_shared_between_threads(start_sim):
    sim = start_sim("7319", "--fixed")
    with tarvix.connect(sim.address) as module:
        errors: list[BaseException] = []

        def drive(channel: int) -> None:
            try:
                for step in range(100):
                    module.write_output(channel, step / 10)
                    assert module.outputs()[channel] == step / 10
            except BaseException as error:
                errors.append(error)

        threads = [threading.Thread(target=drive, args=(ch,)) for ch in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not errors
        assert module.outputs() == [9.9] * 4


def test_a_blocked_call_holds_no_other_thread(start_sim, silent_address):
    sim = start_sim("7373", "--fixed")
    module = tarvix.connect(sim.address)
    others_done = threading.Event()
    calling = threading.Event()
    blocked_outcome: list[object] = []

    def blocked() -> None:
        calling.set()
        try:
            tarvix.connect(silent_address, timeout=5)  # waits 5 s for an answer that never comes
        except tarvix.Timeout:
            blocked_outcome.append(others_done.is_set())

    thread = threading.Thread(target=blocked)
    thread.start()
    calling.wait()
    for _ in range(200):
        module.values()
    others_done.set()
    thread.join()
    module.close()
    assert blocked_outcome == [True], "the polling thread waited for the blocked call"
