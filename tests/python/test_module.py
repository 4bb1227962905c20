"""The quendrix module on the simulated bus: listing, reading, the bytes of
send and reset, the errors, and the waits that must let Ctrl+C and other
threads through. The same calls on real hidraw nodes run in the kernel rig
(test_uhid_cards.py)."""

import ast
import inspect
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import quendrix
import quendrix_simulated
from blocked_waits import error_of_read_ended_by, seconds_from_ctrl_c_to_keyboard_interrupt
from quendrix import _core


def key(number):
    return "hidraw\\%04u" % number


@pytest.fixture
def plug():
    """Points the module at a fresh simulated bus; plug(product, driver_key, ...) adds a device."""
    plugger = quendrix_simulated.use_simulated_bus()
    yield plugger
    _core._use_system_bus()


def test_listing_in_bus_order_with_access(plug):
    plug(0x12, key(3))
    plug(0x34, key(4))  # not a card: another product
    plug(0xF0, key(7), openable=False)
    plug(0x12, "hidraw\\-123")  # a number read as negative, kept in 16 bits

    listed = [(c.number, c.product, c.access) for c in quendrix.cards()]
    assert listed == [(3, 18, True), (7, 240, False), (65413, 18, True)]
    assert quendrix.cards()[0].path.startswith("sim:")


def test_two_cards_of_one_number_open_the_first_listed(plug):
    first = plug(0x12, key(5))
    second = plug(0xF0, key(5))
    with quendrix.open(5) as card:
        assert card.product == 0x12
        card.reset()
    assert len(first.outputs()) == 1 and second.outputs() == []


@pytest.mark.parametrize(
    "data, analog, word",
    [
        # IN1..IN4 and IN10 set
        ("10 20 30 40 50 60 70 80 0F 06", (16, 32, 48, 64, 80, 96, 112, 128), 527),
        # bits 2..7 of the last byte are not inputs
        ("00 00 00 00 00 00 00 00 A5 FC", (0,) * 8, 0xA5),
        ("FF FF FF FF FF FF FF FF FF FF", (255,) * 8, 1023),
        # a short report: the missing bytes read 0
        ("01 02 03", (1, 2, 3, 0, 0, 0, 0, 0), 0),
        # bytes after the tenth are ignored
        ("01 02 03 04 05 06 07 08 01 01" + " 77" * 54, (1, 2, 3, 4, 5, 6, 7, 8), 257),
    ],
)
def test_read_decodes_the_input_report(plug, data, analog, word):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        before = time.monotonic()
        device.send_input(bytes([0]) + bytes.fromhex(data))
        inputs = card.read(timeout=5)
    assert inputs.analog == analog
    assert inputs.word == word
    assert inputs.digital == tuple((word >> i) & 1 for i in range(10))
    assert before <= inputs.t <= time.monotonic()


def test_reports_iterates_in_order(plug):
    device = plug(0x12, key(3))
    for n in range(5):
        device.send_input(bytes([0, n] + [0] * 9))
    with quendrix.open(3) as card:
        seen = [inputs.analog[0] for _, inputs in zip(range(5), card.reports(timeout=5))]
    assert seen == [0, 1, 2, 3, 4]


@pytest.mark.parametrize(
    "values, report",
    [
        ({}, "00 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00"),
        (dict(ser1=0, ser2=1023, ser3=512, ser4=1), "00 FF 00 FF FE C7 00 00 00 00 00 00 00 00 00 00 00"),
        (dict(ser1=1000, motor1=1, motor2=2, motor3=3, motor4=255, dout=0x81),
         "00 17 FF FF FF 3F 01 02 03 FF 81 00 00 00 00 00 00"),
        (dict(ser4=256, dout=255), "00 FF FF FF FF FE 00 00 00 00 FF 00 00 00 00 00 00"),
    ],
)
def test_send_writes_quendrixctls_report(plug, values, report):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        card.send(**values)
    assert device.outputs() == [bytes.fromhex(report)]


@pytest.mark.parametrize(
    "length, report",
    [
        (17, "00 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00"),
        (9, "00 FF FF FF FF FF 00 00 00"),  # a short output report cuts the image off
        (20, "00 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
    ],
)
def test_reset_report_is_as_long_as_the_cards_output_report(plug, length, report):
    device = plug(0x12, key(3), output_length=length)
    with quendrix.open(3) as card:
        card.send(dout=0x81, motor1=9)
        card.reset()
    # reset sets the digital outputs to 0 too, as the panel's first report does
    assert device.outputs()[-1] == bytes.fromhex(report)


@pytest.mark.parametrize(
    "values, error, named",
    [
        (dict(ser1=1024), ValueError, "ser1"),
        (dict(ser4=-1), ValueError, "ser4"),
        (dict(motor3=256), ValueError, "motor3"),
        (dict(dout=-1), ValueError, "dout"),
        (dict(dout=2**32), ValueError, "dout"),  # fits only after 32-bit wrapping
        (dict(motor1=2**64 + 5), ValueError, "motor1"),
        (dict(ser2="5"), TypeError, "ser2"),
        (dict(ser3=5.0), TypeError, "ser3"),
        (dict(motor4=True), TypeError, "motor4"),
        (dict(ser1=1, dout=None), TypeError, "dout"),  # a good value first: still nothing sent
        (dict(ser5=1), TypeError, "ser5"),
    ],
)
def test_bad_value_raises_and_writes_nothing(plug, values, error, named):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        with pytest.raises(error, match=named):
            card.send(**values)
    assert device.write_attempts() == 0


@pytest.mark.parametrize(
    "args, kwargs, named",
    [
        ((), dict(Ser1=5), "unknown keyword argument 'Ser1'"),
        ((), dict(ser1=5, motor=1), "unknown keyword argument 'motor'"),  # a good one first: still nothing sent
        ((5,), dict(), "keyword arguments only"),
    ],
)
def test_unknown_keyword_or_positional_names_the_known_keywords(plug, args, kwargs, named):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        with pytest.raises(TypeError) as raised:
            card.send(*args, **kwargs)
    message = str(raised.value)
    assert named in message
    assert "ser1, ser2, ser3, ser4, motor1, motor2, motor3, motor4, dout" in message
    assert device.write_attempts() == 0


def test_values_with_index_are_taken(plug):
    class Level:
        def __index__(self):
            return 700

    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        card.send(ser1=Level())
    # 1023 - 700 = 0x143: 0x43 in Ser-1's byte, 01 in its pair
    assert device.outputs()[0][1:6] == bytes.fromhex("43 FF FF FF 7F")


def test_errors_and_their_bases(plug):
    plug(0x12, key(3))
    plug(0x12, key(4), openable=False)
    with pytest.raises(quendrix.NoSuchCard, match="card 9"):
        quendrix.open(9)
    with pytest.raises(quendrix.AccessDenied, match="card 4"):
        quendrix.open(4)
    with pytest.raises(ValueError, match="number"):
        quendrix.open(65536)
    for error in (quendrix.NoSuchCard, quendrix.AccessDenied, quendrix.CardGone, quendrix.WriteFailed):
        assert issubclass(error, quendrix.Error)
    assert issubclass(quendrix.AccessDenied, PermissionError)


@pytest.mark.parametrize("failure", ["write fails", "no output report"])
def test_failed_write_raises_write_failed(plug, failure):
    device = plug(0x12, key(3), output_length=0 if failure == "no output report" else 17)
    device.set_write_failure(failure == "write fails")
    with quendrix.open(3) as card:
        with pytest.raises(quendrix.WriteFailed, match="card 3"):
            card.send(ser1=1)
        with pytest.raises(quendrix.WriteFailed):
            card.reset()


def test_read_times_out(plug):
    plug(0x12, key(3))
    with quendrix.open(3) as card:
        started = time.monotonic()
        with pytest.raises(TimeoutError):
            card.read(timeout=0.3)
        assert time.monotonic() - started >= 0.3


def test_a_read_keeps_its_timeout_while_other_threads_read(plug):
    plug(0x12, key(3))
    with quendrix.open(3) as card:
        stop = threading.Event()

        def other_reader():
            while not stop.is_set():
                try:
                    card.read(timeout=0.05)
                except TimeoutError:
                    pass

        # Four of them: a read that waited for its turn at the card would
        # wait for each one's slice.
        others = [threading.Thread(target=other_reader) for _ in range(4)]
        for other in others:
            other.start()
        try:
            for _ in range(5):
                started = time.monotonic()
                with pytest.raises(TimeoutError):
                    card.read(timeout=0.1)
                took = time.monotonic() - started
                assert 0.1 <= took < 0.2, f"read(timeout=0.1) took {took:.2f} s beside other readers"
        finally:
            stop.set()
            for other in others:
                other.join(10)


def test_reports_wait_for_a_program_that_reads_late_stamped_when_they_came(plug):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        for n in range(300):
            device.send_input(bytes([0, n % 256, n // 256] + [0] * 8))
        sent = time.monotonic()
        time.sleep(0.3)  # the program is busy elsewhere
        got = [card.read(timeout=5) for _ in range(300)]
        assert [i.analog[0] + 256 * i.analog[1] for i in got] == list(range(300))
        # t is when the report came off the card, not when read() returned.
        assert got[-1].t <= sent + 0.2
        assert all(a.t <= b.t for a, b in zip(got, got[1:]))
        assert abs(got[0].wall - time.time()) < 60
        assert card.overruns == 0


def test_unplug_during_a_blocked_read_raises_card_gone_and_other_threads_run(plug):
    device = plug(0x12, key(3))
    assert isinstance(error_of_read_ended_by(3, device.unplug), quendrix.CardGone)


def test_a_write_that_waits_lets_other_threads_run(plug):
    device = plug(0x12, key(3))
    device.set_write_delay(3000)
    with quendrix.open(3) as card:
        sender = threading.Thread(target=card.reset)
        sender.start()
        while device.write_attempts() == 0:
            time.sleep(0.001)
        # This thread runs while the write waits: a send that kept the
        # interpreter lock would have finished before it got here.
        assert device.outputs() == []
        sender.join(30)
    assert len(device.outputs()) == 1


def test_closed_card(plug):
    plug(0x12, key(3))
    with quendrix.open(3) as card:
        pass
    assert card.closed
    card.close()
    with pytest.raises(ValueError):
        card.read(timeout=0)
    with pytest.raises(ValueError):
        card.send()


def test_watch_gives_changes_after_it_began(plug):
    plug(0x12, key(1))
    events = quendrix.watch(timeout=5)
    second = plug(0xF0, key(2))
    first_event = next(events)
    plug(0x34, key(5))  # not a card
    second.unplug()
    events_seen = [first_event, next(events)]
    assert [(e.kind, e.number, e.product) for e in events_seen] == [("added", 2, 240), ("removed", 2, 240)]


def test_watch_timeout_ends_the_iteration(plug):
    started = time.monotonic()
    assert list(quendrix.watch(timeout=0.2)) == []
    assert time.monotonic() - started >= 0.2


CTRL_C_CHILD = textwrap.dedent(
    """
    import sys, threading, time, quendrix
    import quendrix_simulated
    plug = quendrix_simulated.use_simulated_bus()
    plug(0x12, "hidraw\\\\0003")
    card = quendrix.open(3)
    stop = threading.Event()
    def other_reader():
        while not stop.is_set():
            try:
                card.read(timeout=0.05)
            except TimeoutError:
                pass
    others = [threading.Thread(target=other_reader) for _ in range(4)]
    if sys.argv[1] == "read beside other readers":
        for other in others:
            other.start()
    print("waiting", flush=True)
    try:
        if sys.argv[1].startswith("read"):
            card.read()
        else:
            list(quendrix.watch())
    except KeyboardInterrupt:
        print("interrupted %.6f" % time.monotonic(), flush=True)
    stop.set()
    for other in others:
        if other.is_alive():
            other.join()
    """
)


@pytest.mark.parametrize("target", ["read", "watch", "read beside other readers"])
def test_ctrl_c_ends_a_blocking_wait_within_0_2_s(target):
    assert seconds_from_ctrl_c_to_keyboard_interrupt(CTRL_C_CHILD, [target]) < 0.2


def test_every_public_name_has_a_docstring_and_a_stub():
    stub = ast.parse((pathlib.Path(_core.__file__).parent / "_core.pyi").read_text())
    stubbed = {node.name: node for node in stub.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    for name in quendrix.__all__:
        thing = getattr(quendrix, name)
        assert inspect.getdoc(thing), name
        if getattr(thing, "__module__", "") == "quendrix._core":
            assert name in stubbed, f"{name} has no stub in _core.pyi"
    # each method of the compiled classes is in its stub, and the other way round
    for name in ("Card", "CardInfo", "Inputs", "Event"):
        compiled = {m for m in vars(getattr(_core, name)) if not m.startswith("_")}
        stubbed_members = {n.name for n in stubbed[name].body if isinstance(n, ast.FunctionDef)}
        stubbed_members = {m for m in stubbed_members if not m.startswith("_")}
        assert compiled == stubbed_members, name
    assert "ser1" in quendrix.Card.send.__doc__ and "WriteFailed" in quendrix.Card.send.__doc__


UHID_DENIED_CONFTEST = textwrap.dedent(
    """
    import errno, os
    real_open = os.open
    def open_without_uhid(path, *args, **kwargs):
        if path == "/dev/uhid":
            raise PermissionError(errno.EACCES, "Permission denied")
        return real_open(path, *args, **kwargs)
    os.open = open_without_uhid
    """
)


@pytest.mark.parametrize(
    "required, returncode, outcome",
    [
        ("", 0, "1 skipped"),  # a bench without uhid skips the tests that need it
        ("1", 1, "1 error"),  # CI asks for the card and must not pass without it
    ],
)
def test_virtual_card_fixture_without_uhid(tmp_path, required, returncode, outcome):
    (tmp_path / "conftest.py").write_text(UHID_DENIED_CONFTEST)
    (tmp_path / "test_bench.py").write_text("def test_uses_a_card(virtual_card):\n    virtual_card()\n")
    env = dict(os.environ, QUENDRIX_VIRTUAL_CARD_REQUIRED=required, QUENDRIX_VCARD="/bin/false")
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-rs", "-p", "no:cacheprovider", "-p", "quendrix.pytest_plugin",
         f"--rootdir={tmp_path}", str(tmp_path)],
        capture_output=True, text=True, env=env, timeout=120)
    assert result.returncode == returncode, result.stdout
    assert outcome in result.stdout
    assert "virtual cards need /dev/uhid, which cannot be opened: Permission denied" in result.stdout


@pytest.mark.parametrize(
    "variable, expected",
    [
        (None, "built"),  # a source build needs no variable, and its vcard wins over PATH's
        ("/opt/other/vcard", "/opt/other/vcard"),  # the variable wins over both
    ],
)
def test_plugin_finds_the_vcard_of_its_build(monkeypatch, tmp_path, variable, expected):
    from quendrix import pytest_plugin

    on_path = tmp_path / "vcard"
    on_path.write_text("#!/bin/sh\n")
    on_path.chmod(0o755)
    monkeypatch.setenv("PATH", str(tmp_path))
    if variable is None:
        monkeypatch.delenv("QUENDRIX_VCARD", raising=False)
    else:
        monkeypatch.setenv("QUENDRIX_VCARD", variable)
    built = os.environ["QUENDRIX_TEST_BUILT_VCARD"]
    assert os.access(built, os.X_OK)
    assert pytest_plugin._vcard_program() == (built if expected == "built" else expected)


def test_the_plugins_docstrings_name_only_calls_that_exist():
    # A docstring that sends the reader to a method that is not there (as
    # unplug's once did with a plug()) is found here.
    import re
    from quendrix import pytest_plugin

    for owner in (pytest_plugin.VirtualCard, pytest_plugin.VirtualCards):
        for name, member in vars(owner).items():
            if name.startswith("_") and name != "__call__":
                continue
            for called in re.findall(r"(?<![\w.])([a-z_]\w*)\(\)", inspect.getdoc(member) or ""):
                assert hasattr(owner, called) or hasattr(pytest_plugin, called), f"{owner.__name__}.{name}: {called}()"
