"""Card.record() against Card.read() in a Python loop and against
quendrixctl read --json, on one card that streams 1,000 input reports a
second (a vcard with the ramp pattern); then eight such cards recorded at
once by quendrix.record_many in this one process.

Runs as root where /dev/uhid exists: in the qemu guest through
bench/python-read, which `make bench` runs. Prints one line per phase and
the ratios of the CPU time per report, all measured in this run on the
same card's stream. The CPU time is the whole process's (time.process_time,
the card session's reader threads included), and quendrixctl's its own.

Lost reports: the ramp pattern puts tick mod 256 on An-1, so each report's
An-1 is the one before plus 1; any other step means reports were lost. The
eight cards' run also counts the reports read just after the system's queue
of a node was full (Recording.queue_fulls), where the kernel may have
dropped some.

    python3 bench/python_read.py QUENDRIXCTL VCARD [SECONDS [EIGHT_SECONDS]]
"""

import os
import resource
import subprocess
import sys
import time

import numpy as np

import quendrix
from quendrix.pytest_plugin import VirtualCards


def lost_between(previous, current):
    return (current - previous - 1) % 256


def lost_in(recording):
    """Reports missing between the rows of a ramp card's recording, and those the ring dropped."""
    steps = np.diff(recording.analog[:, 0].astype(np.int64)) % 256
    return int(np.sum((steps - 1) % 256)) + recording.overruns


def record_phase(number, seconds):
    """Card.record() of so many seconds; gives reports, lost reports, CPU seconds of the
    process and of the calling thread alone (the rest is the session's reader thread)."""
    with quendrix.open(number) as card:
        card.read(timeout=5)
        card.flush()
        cpu0, thread0 = time.process_time(), time.thread_time()
        recording = card.record(seconds=seconds)
        cpu, thread = time.process_time() - cpu0, time.thread_time() - thread0
    return len(recording), lost_in(recording), cpu, thread


def eight_cards_phase(numbers, seconds):
    """record_many of the cards for so many seconds; gives the recordings and the CPU seconds."""
    cpu0 = time.process_time()
    recordings = quendrix.record_many(numbers, seconds=seconds)
    return recordings, time.process_time() - cpu0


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
        if '"lost":' in line:
            continue  # a line of reports lost holds no report: the ramp's step shows the loss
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
    eight_seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
    cards = VirtualCards(vcard)
    try:
        card = cards(pattern="ramp", rate=1000)
        rec_reports, rec_lost, rec_cpu, rec_thread = record_phase(card.number, seconds)
        rec_per = rec_cpu / rec_reports
        print(f"python Card.record: {rec_reports} reports in {seconds:g} s ({rec_reports / seconds:.0f}/s), "
              f"{rec_lost} lost, CPU {rec_per * 1e6:.1f} us/report "
              f"(the calling thread {rec_thread * 1e6 / rec_reports:.1f}, the reader thread the rest)")
        reports, lost, cpu = python_phase(card.number, seconds)
        read_per = cpu / reports
        print(f"python Card.read: {reports} reports in {seconds:g} s ({reports / seconds:.0f}/s), "
              f"{lost} lost, CPU {read_per * 1e6:.1f} us/report")
        ctl_cpu, ctl_lost = quendrixctl_phase(program, card.number, reports)
        ctl_per = ctl_cpu / reports
        print(f"quendrixctl read --json: {reports} reports, {ctl_lost} lost, CPU {ctl_per * 1e6:.1f} us/report")
        print(f"ratio python/quendrixctl CPU per report: {read_per / ctl_per:.2f}")
        print(f"ratio record/read CPU per report: {rec_per / read_per:.2f} (goal: 0.3 or less)")
        print(f"ratio record/quendrixctl CPU per report: {rec_per / ctl_per:.2f}")
        card.remove()

        eight = [cards(pattern="ramp", rate=1000) for _ in range(8)]
        recordings, eight_cpu = eight_cards_phase([c.number for c in eight], eight_seconds)
        total = sum(len(r) for r in recordings)
        eight_lost = sum(lost_in(r) for r in recordings)
        eight_queue_fulls = sum(r.queue_fulls for r in recordings)
        print(f"record_many of 8 cards for {eight_seconds:g} s: {total} reports "
              f"({total / eight_seconds / 8:.0f}/s a card, fewest {min(len(r) for r in recordings)}), "
              f"{eight_lost} lost, {eight_queue_fulls} after a full system queue, "
              f"CPU {eight_cpu * 1e6 / total:.1f} us/report, {100 * eight_cpu / eight_seconds:.1f} % of a core")
        print("  lost by card: " + ", ".join(f"{r.card[0] if len(r) else '-'}: {lost_in(r)} "
                                             f"(overruns {r.overruns}, queue fulls {r.queue_fulls})"
                                             for r in recordings))
        return 1 if lost or rec_lost or eight_lost else 0
    finally:
        cards.remove_all()


if __name__ == "__main__":
    sys.exit(main())
