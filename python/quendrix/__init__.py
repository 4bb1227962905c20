"""Brevanta cards from Python test benches.

List the attached cards, read their inputs, set their outputs::

    import quendrix

    for info in quendrix.cards():
        print(info.number, info.path, info.access)

    with quendrix.open(3) as card:        # the card's outputs are this program's now
        card.send(ser1=512, motor1=100, dout=0b0000_0001)
        card.set(motor1=0)                # only Motor1 changes
        inputs = card.latest(timeout=1.0) # a report taken after the send
        print(inputs.analog, inputs.digital, inputs.word, inputs.wall, card.outputs)
    # closed, or the program ended in any way: the card got its safe state
    # (the reset, unless open(..., safe_state=...) said otherwise)

Record blocks of reports into numpy arrays, and from there into pandas or
the scope's CSV::

    with quendrix.open(3) as card:
        card.flush()                        # begin now, not with what waits
        rec = card.record(seconds=10)       # a quendrix.Recording
        print(len(rec), rec.analog[:, 0].mean(), rec.overruns)
        rec.save_csv("run.csv")             # quendrix.load_csv reads it back
        frame = rec.to_pandas()             # needs pandas

quendrix.record_many([3, 4], seconds=60) records several cards over one
span; quendrix.load_csv and quendrix.load_jsonl read the files of the
scope and of quendrixctl read --csv / --json.

With a bench profile (a TOML file that names each channel and gives its
unit, scale and limits; docs/profile.md), the tools speak in names and
units::

    with quendrix.open(3, profile="bench.toml") as card:
        inputs = card.read(timeout=1.0)
        print(inputs.values["supply"], inputs.values["door"])  # 3.137..., "closed"
        card.set(valve=40, pump=True)   # 40 % goes out as raw 409; beyond a limit: OutputRefused
        frame = card.record(seconds=10).to_pandas()  # the named columns after the raw ones
    # closed: the card got the profile's [safe_state]

Errors derive from quendrix.Error: NoSuchCard, AccessDenied, CardBusy,
CardGone, ReadOnly, WriteFailed, ProfileError and OutputRefused. A read
that runs out of time raises TimeoutError. Blocking calls let other
threads run and end on Ctrl+C with KeyboardInterrupt.

Virtual cards for pytest: ``pytest -p quendrix.pytest_plugin`` gives the
fixture ``virtual_card`` (see quendrix.pytest_plugin).

Linux only: the Windows build has no Python module.
"""

from ._errors import (AccessDenied, CardBusy, CardGone, Error, NoSuchCard, OutputRefused, ProfileError, ReadOnly,
                      WriteFailed)
from ._core import Card, CardInfo, Channel, Event, Inputs, Profile, __version__, cards, open, record_many, watch
from ._recording import Recording, load_csv, load_jsonl

__all__ = [
    "AccessDenied",
    "Card",
    "CardBusy",
    "CardGone",
    "CardInfo",
    "Channel",
    "Error",
    "Event",
    "Inputs",
    "NoSuchCard",
    "OutputRefused",
    "Profile",
    "ProfileError",
    "ReadOnly",
    "Recording",
    "WriteFailed",
    "__version__",
    "cards",
    "load_csv",
    "load_jsonl",
    "open",
    "record_many",
    "watch",
]
