"""CPU per report of quendrixctl read --json and of a Python Card.read()
loop on one card streaming 1,000 reports a second (a vcard with the ramp
pattern), for two builds in the same run: BUILD (the card session with its
reader thread) and REFERENCE (a build of the code before it, which read the
node on the caller's thread). Prints each phase and the ratio of each
program's CPU per report, BUILD over REFERENCE; the phases alternate, so a
change in the machine's load falls on both alike.

Then the scope: quendrix_scope --record of each build on a card at 500 and
1,000 reports a second, and how many reports its file lacks.

Runs as root where /dev/uhid exists: in the qemu guest through
bench/session-cost.

    python3 bench/session_cost.py BUILD REFERENCE [SECONDS] [SCOPE_SECONDS]
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

from python_read import lost_between, quendrixctl_phase
from quendrix.pytest_plugin import VirtualCards

# The Python loop of bench/python_read.py, run on another build's module.
CHILD = """
import sys
from python_read import python_phase
print(*python_phase(int(sys.argv[1]), float(sys.argv[2])))
"""


def python_phase(build, number, seconds):
    """A Python loop on the module of that build, in a process of its own."""
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ, PYTHONPATH=os.path.join(build, "python") + os.pathsep + here, PYTHONDONTWRITEBYTECODE="1")
    done = subprocess.run([sys.executable, "-c", CHILD, str(number), str(seconds)], env=env,
                          capture_output=True, text=True, check=True, timeout=seconds * 5 + 60)
    reports, lost, cpu = done.stdout.split()
    return int(reports), int(lost), float(cpu)


def scope_phase(build, number, seconds):
    """quendrix_scope --record for so many seconds; gives rows and reports missing from them."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "run.csv")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        scope = subprocess.Popen([os.path.join(build, "scope", "quendrix_scope"), str(number), "--record", path],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        time.sleep(seconds)
        scope.send_signal(signal.SIGTERM)
        _, err = scope.communicate(timeout=60)
        with open(path) as f:
            rows = [line.split(",") for line in f.read().splitlines()[1:]]
    an1 = [int(row[2]) for row in rows if len(row) > 2 and row[2]]
    missing = sum(lost_between(a, b) for a, b in zip(an1, an1[1:]))
    return len(an1), missing, err.strip()


def main():
    build, reference = sys.argv[1], sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    scope_seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 60.0
    builds = [("session", build), ("reference", reference)]
    cards = VirtualCards(os.path.join(build, "tools", "vcard", "vcard"))
    failed = False
    try:
        card = cards(pattern="ramp", rate=1000)
        py = {name: [] for name, _ in builds}
        ctl = {name: [] for name, _ in builds}
        for rounds in range(2):
            for name, folder in builds:
                reports, lost, cpu = python_phase(folder, card.number, seconds)
                py[name].append(cpu / reports)
                print(f"{name:9} python Card.read: {reports} reports in {seconds:g} s, {lost} lost, "
                      f"CPU {cpu * 1e6 / reports:.1f} us/report", flush=True)
                failed |= name == "session" and lost > 0
            for name, folder in builds:
                ctl_cpu, ctl_lost = quendrixctl_phase(os.path.join(folder, "ctl", "quendrixctl"), card.number,
                                                      int(seconds * 1000))
                ctl[name].append(ctl_cpu / (seconds * 1000))
                print(f"{name:9} quendrixctl read --json: {int(seconds * 1000)} reports, {ctl_lost} lost, "
                      f"CPU {ctl_cpu * 1e3 / seconds:.1f} us/report", flush=True)
                failed |= name == "session" and ctl_lost > 0
        for what, table in (("python Card.read", py), ("quendrixctl read", ctl)):
            ratios = [a / b for a, b in zip(table["session"], table["reference"])]
            print(f"ratio session/reference CPU per report, {what}: " + ", ".join(f"{r:.2f}" for r in ratios))
        card.remove()
        for rate in (500, 1000):
            card = cards(pattern="ramp", rate=rate)
            for name, folder in builds:
                rows, missing, err = scope_phase(folder, card.number, scope_seconds)
                share = 100.0 * missing / (rows + missing) if rows + missing else 0.0
                print(f"{name:9} quendrix_scope at {rate}/s for {scope_seconds:g} s: {rows} rows, "
                      f"{missing} reports missing ({share:.1f} %)" + (f"; stderr: {err}" if err else ""), flush=True)
                failed |= name == "session" and missing > 0
            card.remove()
        return 1 if failed else 0
    finally:
        cards.remove_all()


if __name__ == "__main__":
    sys.exit(main())
