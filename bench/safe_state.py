"""The time from SIGKILL of a writing script to its card's safe state,
against quendrixctl reset started in its place, on one card.

Runs as root in the qemu guest through bench/safe-state (uhid cards, or USB
gadget cards with --usb). Each round starts a Python script in a session of
its own that opens the card (safe state: the reset), sends Motor1 200 and
sleeps; once the card has the report, the script's whole process group is
killed with SIGKILL, and the time runs until the card has the reset report.
The reference: the same number of `quendrixctl reset` runs, each timed from
its start to the report on the card, the best a watchdog that noticed the
end and ran a reset could do. Times are taken when vcard's line about the
report is read.

    python3 bench/safe_state.py QUENDRIXCTL VCARD [ROUNDS] [--usb]
"""

import os
import signal
import statistics
import subprocess
import sys
import threading
import time

RESET = "00 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00"
MOTOR1_200 = "00 FF FF FF FF FF C8 00 00 00 00 00 00 00 00 00 00"

WRITER = """
import sys, time, quendrix
card = quendrix.open(int(sys.argv[1]))
card.send(motor1=200)
time.sleep(600)
"""


class Card:
    """A vcard process; its output reports with the time each line was read."""

    def __init__(self, program, usb):
        command = [program, "--pattern", "none"] + (["--usb"] if usb else [])
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.outputs = []
        self.node = None
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait(lambda: self.node, 30, "its node")
        self.number = int(self.node.rsplit("hidraw", 1)[1])

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                if line.startswith("vcard: node "):
                    self.node = line.split()[2]
                elif line.startswith("vcard: output "):
                    report = line[len("vcard: output "):].split("|")[0].strip().upper()
                    self.outputs.append((time.monotonic(), report))
                self.changed.notify_all()

    def wait(self, condition, timeout, what):
        with self.changed:
            if not self.changed.wait_for(condition, timeout):
                sys.exit(f"safe_state: no {what} within {timeout} s")
            return condition()

    def wait_report(self, index, report):
        """The time the report with this index arrived; it must be report."""
        at, got = self.wait(lambda: len(self.outputs) > index and self.outputs[index], 10, f"report {index + 1}")
        if got != report:
            sys.exit(f"safe_state: report {index + 1} was {got}, not {report}")
        return at

    def quit(self):
        self.process.stdin.write("q\n")
        self.process.stdin.flush()
        self.process.wait(10)


def kills(card, ctl, rounds):
    times = []
    for _ in range(rounds):
        index = len(card.outputs)
        script = subprocess.Popen([sys.executable, "-c", WRITER, str(card.number)], start_new_session=True)
        card.wait_report(index, MOTOR1_200)
        killed = time.monotonic()
        os.killpg(script.pid, signal.SIGKILL)
        times.append(card.wait_report(index + 1, RESET) - killed)
        script.wait(10)
        # The guard lets go of the lease once it has sent the report.
        while subprocess.run([ctl, "status", str(card.number), "--json"], capture_output=True,
                             text=True).stdout.find('"lease":null') < 0:
            time.sleep(0.01)
    return times


def resets(card, ctl, rounds):
    times = []
    for _ in range(rounds):
        index = len(card.outputs)
        started = time.monotonic()
        done = subprocess.run([ctl, "reset", str(card.number)])
        if done.returncode != 0:
            sys.exit(f"safe_state: quendrixctl reset ended with {done.returncode}")
        times.append(card.wait_report(index, RESET) - started)
    return times


def main():
    args = [a for a in sys.argv[1:] if a != "--usb"]
    usb = "--usb" in sys.argv[1:]
    ctl, vcard = args[0], args[1]
    rounds = int(args[2]) if len(args) > 2 else 20
    card = Card(vcard, usb)
    kind = "USB gadget" if usb else "uhid"
    try:
        after_kill = kills(card, ctl, rounds)
        reference = resets(card, ctl, rounds)
    finally:
        card.quit()
    ms = lambda seconds: seconds * 1000
    print(f"safe_state: {kind} card, {rounds} kills of a writing script's process group")
    print(f"safe_state: SIGKILL to the safe state: median {ms(statistics.median(after_kill)):.1f} ms, "
          f"max {ms(max(after_kill)):.1f} ms")
    print(f"safe_state: quendrixctl reset, start to report: median {ms(statistics.median(reference)):.1f} ms, "
          f"max {ms(max(reference)):.1f} ms")
    print(f"safe_state: ratio of the medians, safe state over quendrixctl reset: "
          f"{statistics.median(after_kill) / statistics.median(reference):.2f}")


if __name__ == "__main__":
    main()
