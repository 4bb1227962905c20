"""Card.read() in a Python loop against quendrixctl read, on one card that
streams 1,000 input reports a second (a vcard with the ramp pattern).

Runs as root where /dev/uhid exists: in the qemu guest through
bench/python-read, which `make bench` runs. Prints one line per phase and
the ratio of the CPU time per report, Python over quendrixctl, both
measured in this run on the same card's stream.

Lost reports: the ramp pattern puts tick mod 256 on An-1, so each report's
An-1 is the one before plus 1; any other step means reports were lost.

    python3 bench/python_read.py QUENDRIXCTL VCARD [SECONDS]
"""

import os
import resource
import subprocess
import sys
import time

import quendrix
from quendrix.pytest_plugin import VirtualCards


def lost_between(previous, current):
    return (current - previous - 1) % 256


def python_phase(number, seconds):
    """Reads for so many seconds; gives reports, lost reports, CPU seconds."""
    reports = lost = 0
    with quendrix.open(number) as card:
        previous = card.read(timeout=5).analog[0]
        cpu0 = time.process_time()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            an1 = card.read(timeout=5).analog[0]
            lost += lost_between(previous, an1)
            previous = an1
            reports += 1
        cpu = time.process_time() - cpu0
    return reports, lost, cpu


def quendrixctl_phase(program, number, reports):
    """quendrixctl read --json of as many reports; gives its CPU seconds, lost reports."""
    child = subprocess.Popen([program, "read", str(number), "--count", str(reports), "--json"],
                             stdout=subprocess.PIPE, text=True)
    lost = 0
    previous = None
    for line in child.stdout:
        an1 = int(line.split('"analog":[', 1)[1].split(",", 1)[0])
        if previous is not None:
            lost += lost_between(previous, an1)
        previous = an1
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit(f"quendrixctl read ended with status {status}")
    return usage.ru_utime + usage.ru_stime, lost


def main():
    program, vcard = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    cards = VirtualCards(vcard)
    try:
        card = cards(pattern="ramp", rate=1000)
        reports, lost, cpu = python_phase(card.number, seconds)
        print(f"python Card.read: {reports} reports in {seconds:g} s ({reports / seconds:.0f}/s), "
              f"{lost} lost, CPU {cpu * 1e6 / reports:.1f} us/report")
        ctl_cpu, ctl_lost = quendrixctl_phase(program, card.number, reports)
        print(f"quendrixctl read --json: {reports} reports, {ctl_lost} lost, CPU {ctl_cpu * 1e6 / reports:.1f} us/report")
        print(f"ratio python/quendrixctl CPU per report: {cpu / ctl_cpu:.2f}")
        return 1 if lost else 0
    finally:
        cards.remove_all()


if __name__ == "__main__":
    sys.exit(main())
