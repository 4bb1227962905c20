"""Brevanta cards from Python test benches.

List the attached cards, read their inputs, set their outputs::

    import quendrix

    for info in quendrix.cards():
        print(info.number, info.path, info.access)

    with quendrix.open(3) as card:        # the card's outputs are this program's now
        card.send(ser1=512, motor1=100, dout=0b0000_0001)
        card.set(motor1=0)                # only Motor1 changes
        inputs = card.read(timeout=1.0)
        print(inputs.analog, inputs.digital, inputs.word, card.outputs)
    # closed, or the program ended in any way: the card got its safe state
    # (the reset, unless open(..., safe_state=...) said otherwise)

Errors derive from quendrix.Error: NoSuchCard, AccessDenied, CardBusy,
CardGone, ReadOnly, WriteFailed. A read that runs out of time raises TimeoutError. Blocking
calls let other threads run and end on Ctrl+C with KeyboardInterrupt.

Virtual cards for pytest: ``pytest -p quendrix.pytest_plugin`` gives the
fixture ``virtual_card`` (see quendrix.pytest_plugin).

Linux only: the Windows build has no Python module.
"""

from ._errors import AccessDenied, CardBusy, CardGone, Error, NoSuchCard, ReadOnly, WriteFailed
from ._core import Card, CardInfo, Event, Inputs, cards, open, watch

__all__ = [
    "AccessDenied",
    "Card",
    "CardBusy",
    "CardGone",
    "CardInfo",
    "Error",
    "Event",
    "Inputs",
    "NoSuchCard",
    "ReadOnly",
    "WriteFailed",
    "cards",
    "open",
    "watch",
]
