"""Virtual Brevanta cards for pytest.

Load it with ``pytest -p quendrix.pytest_plugin`` (or
``pytest_plugins = ["quendrix.pytest_plugin"]`` in a conftest.py). It gives
the fixture ``virtual_card``, a factory that plugs virtual cards in through
Linux's /dev/uhid for the length of one test::

    import quendrix

    def test_motor_follows_input(virtual_card):
        card = virtual_card(product=0x12)
        with quendrix.open(card.number) as c:
            card.send_inputs(analog=(200, 0, 0, 0, 0, 0, 0, 0), word=0b1)
            assert c.read(timeout=2).analog[0] == 200
            c.send(motor1=100)
            card.wait_outputs(1)
            assert card.last_output_values.motor == (100, 0, 0, 0)

Each virtual card is a ``vcard`` process (the project's virtual card): the
program named by the environment variable QUENDRIX_VCARD, else, for the
module of a build folder, that build's vcard, else ``vcard`` on PATH (the
Debian package and make install put it in bin beside the module). Making a uhid device needs root or write access to /dev/uhid.
Where /dev/uhid cannot be opened, or no vcard is found, the tests that use
the fixture are skipped with the reason; with QUENDRIX_VIRTUAL_CARD_REQUIRED=1
(as in CI) they fail instead.
"""

from __future__ import annotations

import os
import shutil
import subprocess
import threading
import time
from typing import Iterable, List, NamedTuple, Optional, Sequence

import pytest

from quendrix import _core

__all__ = ["OutputValues", "VirtualCard", "VirtualCards", "virtual_card"]


class OutputValues(NamedTuple):
    """An output report taken apart: Ser-1..Ser-4, Motor1..Motor4, O1..O8 (bit 0 = O1)."""

    ser: tuple
    motor: tuple
    dout: int


class VirtualCard:
    """One virtual card: a vcard process and what it reported."""

    def __init__(self, program: str, product: int, pattern: str, rate: Optional[float],
                 inputs: Sequence[dict], timeout: float, replay: Optional[str] = None,
                 speed: Optional[float] = None):
        # The card goes with this process however it ends (SIGKILL and
        # os._exit too): vcard quits when its stdin, this pipe, closes.
        command = [program, "--quit-on-eof", "--product", hex(product)]
        if replay is not None:
            command += ["--replay", os.fspath(replay)]
            if speed is not None:
                command += ["--speed", repr(float(speed))]
        else:
            command += ["--pattern", pattern]
        if rate is not None:
            command += ["--rate", repr(float(rate))]
        for given in inputs:
            command += ["--send", _input_report_hex(**given)]
        self.product = product
        self._lines: List[str] = []
        self._outputs: List[bytes] = []
        self._changed = threading.Condition()
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, text=True, bufsize=1)
        self._reader = threading.Thread(target=self._read_lines, daemon=True)
        self._reader.start()
        try:
            node = self._wait_for(lambda: self._line_starting("vcard: node "), timeout, "its hidraw node")
            self.path: str = node.split()[2]
            self.number: int = self._wait_for(self._listed_number, timeout, "the card among quendrix's cards")
        except BaseException:
            self.remove()
            raise

    # --- what the card received -------------------------------------------------

    @property
    def outputs(self) -> List[bytes]:
        """Every output report received so far, report-ID byte first, oldest first."""
        with self._changed:
            return list(self._outputs)

    @property
    def last_output(self) -> Optional[bytes]:
        """The last output report received (report-ID byte first), or None."""
        with self._changed:
            return self._outputs[-1] if self._outputs else None

    @property
    def last_output_values(self) -> Optional[OutputValues]:
        """The last output report taken apart, or None."""
        report = self.last_output
        if report is None:
            return None
        values = _core._output_values(report)
        return OutputValues(*values) if values else None

    def wait_outputs(self, count: int, timeout: float = 5.0) -> List[bytes]:
        """Waits until at least count output reports have arrived; returns them all.

        Raises TimeoutError when they do not arrive in time.
        """
        self._wait_for(lambda: len(self._outputs) >= count or None, timeout, f"{count} output report(s)")
        return self.outputs

    # --- what the card sends --------------------------------------------------------

    def send_inputs(self, analog: Iterable[int] = (0,) * 8, word: int = 0, digital: Optional[Iterable[int]] = None):
        """Sends one input report: An-1..An-8 and the ten digital inputs, as word
        (bit 0 = IN1) or as digital, a sequence of ten 0/1 values for IN1..IN10.

        It goes out at once while a program has the card open, else when one opens it.
        """
        self._command("s " + _input_report_hex(analog=analog, word=word, digital=digital))

    def wait_line(self, prefix: str, timeout: float = 10.0) -> str:
        """Waits until the vcard process prints a line starting with prefix
        (such as "vcard: replayed "), and returns the latest such line."""
        return self._wait_for(lambda: self._line_starting(prefix), timeout, f"a line {prefix!r}")

    def unplug(self) -> None:
        """Takes the card off the bus, as pulling its plug would: a program that
        has it open gets CardGone. It stays off; remove() ends its process."""
        self._command("unplug")
        self._wait_for(lambda: self._line_starting("vcard: unplugged"), 5.0, "the unplug")

    def remove(self, timeout: float = 5.0) -> None:
        """Removes the card and ends its process. Called for every card after the test."""
        if self._process.poll() is None:
            try:
                self._process.stdin.write("q\n")
                self._process.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
            try:
                self._process.wait(timeout)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._reader.join(timeout)

    @property
    def log(self) -> str:
        """What the vcard process printed so far."""
        with self._changed:
            return "\n".join(self._lines)

    # --- inside -----------------------------------------------------------------------

    def _command(self, line: str) -> None:
        if self._process.poll() is not None:
            raise RuntimeError(f"the virtual card has ended:\n{self.log}")
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()

    def _read_lines(self) -> None:
        for line in self._process.stdout:
            line = line.rstrip("\n")
            with self._changed:
                self._lines.append(line)
                if line.startswith("vcard: output "):
                    text = line[len("vcard: output "):].split("|", 1)[0]
                    self._outputs.append(bytes.fromhex(text))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def _line_starting(self, prefix: str) -> Optional[str]:
        return next((line for line in reversed(self._lines) if line.startswith(prefix)), None)

    def _listed_number(self) -> Optional[int]:
        # Listed without opening: vcard plays reports given at creation to
        # the first program that opens the card.
        return next((number for number, _, path in _core._listed_cards() if path == self.path), None)

    def _wait_for(self, condition, timeout: float, what: str):
        """Waits for condition() to give something other than None, looking again
        at every line from the process and at least every 50 ms (the card
        list has no line of its own)."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                found = condition()
                if found is not None:
                    return found
                if self._process.poll() is not None and not self._reader.is_alive():
                    raise RuntimeError(f"the virtual card ended before {what}:\n" + "\n".join(self._lines))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"the virtual card: no {what} within {timeout} s:\n" + "\n".join(self._lines))
                self._changed.wait(min(left, 0.05))


def _input_report_hex(analog: Iterable[int] = (0,) * 8, word: int = 0,
                      digital: Optional[Iterable[int]] = None) -> str:
    if digital is not None:
        bits = list(digital)
        if len(bits) != 10 or any(b not in (0, 1) for b in bits):
            raise ValueError("digital needs ten values of 0 or 1, IN1..IN10")
        word = sum(bit << i for i, bit in enumerate(bits))
    return _core._input_report(list(analog), word).hex()


class VirtualCards:
    """The factory that the fixture virtual_card gives."""

    def __init__(self, program: str):
        self._program = program
        self._cards: List[VirtualCard] = []

    def __call__(self, product: int = 0x12, pattern: str = "none", rate: Optional[float] = None,
                 inputs: Sequence[dict] = (), timeout: float = 10.0, replay: Optional[str] = None,
                 speed: Optional[float] = None) -> VirtualCard:
        """Plugs in a virtual card and returns it once quendrix lists it.

        product: the USB product ID, 0x12 (18) or 0xF0 (240).
        pattern: the inputs it plays by itself: "none" (default), "ramp",
            "walk", "loopback" or "demo" (see vcard --help); rate: its reports
            per second (vcard's default when None).
        inputs: input reports, each a dict of send_inputs' arguments, sent in
            order to the first program that opens the card.
        replay: a recording made with ``quendrixctl read --json``, played in
            place of a pattern from the moment a program opens the card, with
            its timing (speed: 2.0 twice as fast, 0 as fast as it can; 1.0
            when None). The card prints "vcard: replayed N reports" at its end.
        """
        card = VirtualCard(self._program, product, pattern, rate, inputs, timeout, replay, speed)
        self._cards.append(card)
        return card

    def remove_all(self) -> None:
        for card in self._cards:
            card.remove()


def _unavailable_reason() -> Optional[str]:
    try:
        os.close(os.open("/dev/uhid", os.O_RDWR | os.O_CLOEXEC))
    except OSError as error:
        return f"virtual cards need /dev/uhid, which cannot be opened: {error.strerror}"
    if not _vcard_program():
        return "virtual cards need the vcard program: set QUENDRIX_VCARD or put vcard on PATH"
    return None


def _vcard_program() -> Optional[str]:
    return os.environ.get("QUENDRIX_VCARD") or _built_vcard() or shutil.which("vcard")


def _built_vcard() -> Optional[str]:
    """The vcard of the build folder this module was built in, if it is there."""
    try:
        with open(os.path.join(os.path.dirname(__file__), "built-vcard"), encoding="utf-8") as named:
            program = named.read().strip()
    except OSError:
        return None
    return program if os.access(program, os.X_OK) else None


@pytest.fixture
def virtual_card():
    """A factory of virtual cards (uhid), removed after the test: see VirtualCards.__call__."""
    reason = _unavailable_reason()
    if reason:
        if os.environ.get("QUENDRIX_VIRTUAL_CARD_REQUIRED") == "1":
            pytest.fail(reason)
        pytest.skip(reason)
    cards = VirtualCards(_vcard_program())
    try:
        yield cards
    finally:
        cards.remove_all()
