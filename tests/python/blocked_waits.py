"""Helpers of the tests that end a blocked wait of the module from outside:
an unplug during a read in another thread, and Ctrl+C to a child process."""

import contextlib
import os
import signal
import subprocess
import sys
import threading
import time

import quendrix


def error_of_read_ended_by(number, unplug, timeout=30):
    """Opens card number and reads it on a thread of its own; once that thread
    is about to read, calls unplug() on this one. Returns what the read raised.

    A read that kept the interpreter lock would hold up unplug() until its
    own time-out ran out, and then raise TimeoutError, not CardGone."""
    outcome = {}
    about_to_read = threading.Event()

    def reader():
        with quendrix.open(number) as card:
            about_to_read.set()
            try:
                card.read(timeout=timeout / 2)
            except BaseException as error:  # noqa: B902 - the caller looks at what came
                outcome["error"] = error

    thread = threading.Thread(target=reader)
    thread.start()
    assert about_to_read.wait(timeout)
    unplug()
    thread.join(timeout)
    assert not thread.is_alive()
    return outcome.get("error")


@contextlib.contextmanager
def other_readers(card, count=4):
    """count threads that read the card in a loop of short time-outs (each
    wait of the module takes a slice of 50 ms) while the with block runs."""
    stop = threading.Event()

    def read_on():
        while not stop.is_set():
            try:
                card.read(timeout=0.05)
            except TimeoutError:
                pass

    threads = [threading.Thread(target=read_on) for _ in range(count)]
    for thread in threads:
        thread.start()
    try:
        yield
    finally:
        stop.set()
        for thread in threads:
            thread.join(10)


def seconds_from_ctrl_c_to_keyboard_interrupt(child_code, args, timeout=20):
    """Runs child_code in a child python3, which prints "waiting" right before
    it starts a blocking wait and "interrupted <time.monotonic()>" when that
    wait ends with KeyboardInterrupt. Sends SIGINT once the child sleeps in the
    wait; returns the seconds from the signal to the KeyboardInterrupt."""
    # The child may import this file's helpers too.
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [here, os.environ.get("PYTHONPATH")])))
    child = subprocess.Popen([sys.executable, "-c", child_code, *args], stdout=subprocess.PIPE, text=True, env=env)
    try:
        assert child.stdout.readline().strip() == "waiting"
        deadline = time.monotonic() + timeout
        while _state(child.pid) != "S":
            assert time.monotonic() < deadline, "the child did not start to wait"
            time.sleep(0.01)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        # A wait that Ctrl+C cannot end leaves the child running into this time-out.
        out, _ = child.communicate(timeout=timeout)
        words = out.split()
        assert words and words[0] == "interrupted", out
        assert child.returncode == 0
        return float(words[1]) - sent
    finally:
        child.kill()
        child.wait()


def _state(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]
