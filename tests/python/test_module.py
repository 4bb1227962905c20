"""The quendrix module on the simulated bus: listing, reading, the bytes of
send and reset, the errors, and the waits that must let Ctrl+C and other
threads through. The same calls on real hidraw nodes run in the kernel rig
(test_uhid_cards.py)."""

import ast
import fractions
import inspect
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import quendrix
import quendrix_simulated
from blocked_waits import error_of_read_ended_by, other_readers, seconds_from_ctrl_c_to_keyboard_interrupt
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


def test_listing_opens_no_card(plug):
    # An open is what starts a virtual card's first reports and its replay.
    cards = [plug(0x12, key(3)), plug(0xF0, key(7), openable=False)]
    assert [c.access for c in quendrix.cards()] == [True, False]
    assert [c.open_count() for c in cards] == [0, 0]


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
    # Four of them: a read that waited for its turn at the card would wait
    # for each one's slice.
    with quendrix.open(3) as card, other_readers(card, 4):
        for _ in range(5):
            started = time.monotonic()
            with pytest.raises(TimeoutError):
                card.read(timeout=0.1)
            took = time.monotonic() - started
            assert 0.1 <= took < 0.2, f"read(timeout=0.1) took {took:.2f} s beside other readers"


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


def numbered(n):
    """The input report of NumberedStream's report n."""
    return bytes([0, n & 0xFF, (n >> 8) & 0xFF, 0, 0, 0, 0, 0, 0, n & 1, 0])


def number_of(inputs):
    return inputs.analog[0] + 256 * inputs.analog[1]


def numbers_of(recording):
    return recording.analog[:, 0].astype(np.int64) + 256 * recording.analog[:, 1]


def wait_for(condition, timeout=10.0):
    end = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < end, "timed out"
        time.sleep(0.002)


def send_numbered_and_wait(device, count):
    """Sends reports 0..count-1 and waits until the session has read them all off the card."""
    for n in range(count):
        device.send_input(numbered(n))
    wait_for(lambda: device.reports_read() == count)


def test_latest_never_gives_a_report_that_was_waiting(plug):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        send_numbered_and_wait(device, 300)
        started = time.monotonic()
        with pytest.raises(TimeoutError, match="card 3: no input report within 0.3 s"):
            card.latest(timeout=0.3)
        assert time.monotonic() - started >= 0.3
        # the waiting reports went: the next one sent is the next one read
        device.send_input(numbered(1000))
        assert number_of(card.read(timeout=5)) == 1000


def test_latest_gives_a_report_from_after_the_call_and_read_goes_on_from_it(plug):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card, device.stream(rate=1000) as stream:
        wait_for(lambda: stream.sent > 200)
        sent_before = stream.sent
        began = time.monotonic()
        inputs = card.latest(timeout=5)
        # Report sent_before - 1 may still have been on its way; none older.
        assert number_of(inputs) >= sent_before - 1
        assert inputs.t >= began
        assert abs(inputs.wall - time.time()) < 1
        assert number_of(card.read(timeout=5)) == number_of(inputs) + 1


def test_wait_until_returns_the_first_report_that_passes(plug):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card, device.stream(rate=1000) as stream:
        wait_for(lambda: stream.sent > 10)
        target = stream.sent + 50
        seen = []

        def reaches_target(inputs):
            seen.append(number_of(inputs))
            return number_of(inputs) >= target

        inputs = card.wait_until(reaches_target, timeout=5)
        assert number_of(inputs) == target
        # each report was looked at once, in order, from after the call began
        assert seen == list(range(seen[0], target + 1))
        assert seen[0] >= target - 51

        with pytest.raises(TimeoutError, match="no input report passed the check within 0.2 s"):
            card.wait_until(lambda i: False, timeout=0.2)

        class Refused(Exception):
            pass

        def refuses(inputs):
            raise Refused

        with pytest.raises(Refused):
            card.wait_until(refuses, timeout=5)
        with pytest.raises(TypeError, match="function"):
            card.wait_until(5, timeout=1)


def test_flush_drops_what_waits_and_says_how_many(plug):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        send_numbered_and_wait(device, 7)
        assert card.flush() == 7
        assert card.flush() == 0
        assert card.overruns == 0  # dropped on purpose, not lost
        device.send_input(numbered(7))
        assert number_of(card.read(timeout=5)) == 7
    with pytest.raises(ValueError, match="closed"):
        card.flush()


def test_reports_read_after_the_systems_full_queue_are_told_and_counted(plug):
    # The system may have dropped reports before each of these, uncounted:
    # the report says so, and the card counts them apart from overruns.
    device = plug(0x12, key(3))
    flagged = {1, 4, 5}
    with quendrix.open(3) as card:
        for n in range(8):
            device.send_input(numbered(n), after_full_queue=n in flagged)
        got = [card.read(timeout=5) for _ in range(8)]
        assert [number_of(i) for i in got] == list(range(8))
        assert [i.queue_full_before for i in got] == [n in flagged for n in range(8)]
        assert card.queue_fulls == 3
        assert card.overruns == 0


def test_a_recording_counts_its_own_reports_after_a_full_queue(plug):
    every, plain = plug(0x12, key(3)), plug(0xF0, key(4))
    with quendrix.open(3) as card, every.stream(rate=1000, after_full_queue_every=100):
        rec = card.record(count=1000, timeout=30)
        block = card.record(count=300, timeout=30)
    assert rec.queue_fulls == int(np.sum(numbers_of(rec) % 100 == 0)) == 10
    assert block.queue_fulls == int(np.sum(numbers_of(block) % 100 == 0)) == 3
    assert rec[:10].queue_fulls == 10  # a slice keeps the block's count, as overruns
    assert "queue_fulls=10" in repr(rec)
    with every.stream(rate=1000, after_full_queue_every=50), plain.stream(rate=1000):
        three, four = quendrix.record_many([3, 4], seconds=0.3)
    assert three.queue_fulls == int(np.sum(numbers_of(three) % 50 == 0)) > 0
    assert four.queue_fulls == 0 and "queue_fulls" not in repr(four)


def test_record_count_at_1000_reports_a_second_has_no_gap(plug):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card, device.stream(rate=1000):
        rec = card.record(count=3000, timeout=30)
    assert len(rec) == 3000
    steps = np.diff(numbers_of(rec)) % 65536
    assert set(steps.tolist()) == {1}, "reports missing in the block"
    assert rec.overruns == 0
    assert rec.t.dtype == np.float64 and rec.wall.dtype == np.float64
    assert (rec.analog.dtype, rec.analog.shape) == (np.uint8, (3000, 8))
    assert (rec.digital.dtype, rec.digital.shape) == (np.uint8, (3000, 10))
    assert rec.word.dtype == np.uint16 and rec.card.dtype == np.uint16
    assert set(rec.card.tolist()) == {3}
    np.testing.assert_array_equal(rec.digital[:, 0], numbers_of(rec) % 2)
    np.testing.assert_array_equal(rec.word, numbers_of(rec) % 2)
    assert np.all(np.diff(rec.t) >= 0)
    # 3000 reports at 1,000 a second span about 3 s; the wall clock agrees
    assert 2.5 < rec.t[-1] - rec.t[0] < 4
    assert abs((rec.wall[-1] - rec.wall[0]) - (rec.t[-1] - rec.t[0])) < 0.05
    assert abs(rec.wall[-1] - time.time()) < 1


def test_blocks_recorded_one_after_another_join_without_a_gap(plug):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card, device.stream(rate=1000):
        first = card.record(seconds=0.3)
        time.sleep(0.2)  # the program is busy between blocks
        second = card.record(seconds=0.3)
    for rec in (first, second):
        assert rec.t[-1] - rec.t[0] < 0.3
        # Stamped when read: a stream that catches up after the machine
        # held it back puts more than 300 reports into 0.3 s, but never
        # skips or repeats one.
        assert 200 < len(rec)
        assert (np.diff(numbers_of(rec)) == 1).all()
    assert numbers_of(second)[0] == numbers_of(first)[-1] + 1
    # the second block began with what waited from the busy time
    assert second.t[0] < second.t[-1] - 0.25


def test_record_begins_with_the_reports_waiting(plug):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        for n in range(5):
            device.send_input(numbered(n))
        assert list(numbers_of(card.record(count=3, timeout=5))) == [0, 1, 2]
        assert number_of(card.read(timeout=5)) == 3


@pytest.mark.parametrize(
    "cut, error",
    [("timeout", TimeoutError), ("unplug", quendrix.CardGone)],
)
def test_a_block_cut_short_keeps_its_reports_in_the_error(plug, cut, error):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        send_numbered_and_wait(device, 40)
        if cut == "unplug":
            threading.Timer(0.1, device.unplug).start()
        with pytest.raises(error, match="card 3") as raised:
            card.record(count=1000, timeout=0.3 if cut == "timeout" else 10)
    assert list(numbers_of(raised.value.recording)) == list(range(40))


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(), TypeError, "seconds= or count="),
        (dict(seconds=0), ValueError, "seconds"),
        (dict(seconds=-1.0), ValueError, "seconds"),
        (dict(seconds=float("inf")), ValueError, "seconds"),
        (dict(seconds=True), TypeError, "seconds"),
        (dict(count=0), ValueError, "count"),
        (dict(count=2.5), TypeError, "count"),
        (dict(count=10, timeout=-1), ValueError, "timeout"),
    ],
)
def test_record_refuses_bad_arguments(plug, kwargs, error, message):
    plug(0x12, key(3))
    with quendrix.open(3) as card:
        with pytest.raises(error, match=message):
            card.record(**kwargs)


def recording_of_numbers(numbers, card=3, t0=100.0):
    numbers = np.asarray(numbers)
    analog = np.zeros((len(numbers), 8), dtype=np.uint8)
    analog[:, 0] = numbers % 256
    analog[:, 7] = 255 - numbers % 256
    return quendrix.Recording(t=t0 + numbers * 0.001, wall=1.7e9 + numbers * 0.001, analog=analog,
                              word=numbers % 1024, card=np.full(len(numbers), card))


def test_a_recording_slices_into_recordings():
    rec = recording_of_numbers(np.arange(100))
    assert len(rec) == 100
    for rows, expected in [(slice(10, 20), list(range(10, 20))), (slice(None, None, 25), [0, 25, 50, 75]),
                           (rec.analog[:, 0] >= 97, [97, 98, 99]), (np.array([5, 1]), [5, 1]),
                           (slice(200, 300), [])]:
        part = rec[rows]
        assert isinstance(part, quendrix.Recording)
        assert list(part.analog[:, 0]) == expected
        assert list(part.word) == expected
        assert part.digital.shape == (len(expected), 10)
    with pytest.raises(TypeError, match="rows"):
        rec[3]
    assert "100 reports of card 3" in repr(rec)


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(analog=np.zeros((5, 7))), "analog"),
        (dict(wall=np.zeros(4)), "wall"),
        (dict(word=np.full(5, 1024)), "word"),
    ],
)
def test_a_recording_refuses_arrays_that_do_not_fit(change, message):
    fields = dict(t=np.zeros(5), wall=np.zeros(5), analog=np.zeros((5, 8)), word=np.zeros(5), card=np.zeros(5))
    fields.update(change)
    with pytest.raises(ValueError, match=message):
        quendrix.Recording(**fields)


def test_to_pandas_has_the_csvs_columns_and_the_time_of_day_as_index():
    pandas = pytest.importorskip("pandas")
    rec = recording_of_numbers(np.arange(50))
    frame = rec.to_pandas()
    assert list(frame.columns) == (["t", "card"] + ["an%d" % n for n in range(1, 9)]
                                   + ["in%d" % n for n in range(1, 11)] + ["wall"])
    assert isinstance(frame.index, pandas.DatetimeIndex)
    assert str(frame.index.tz) == "UTC"
    np.testing.assert_allclose(frame.index.astype("int64") / 1e9, rec.wall, atol=1e-6)
    np.testing.assert_array_equal(frame["an1"], rec.analog[:, 0])
    np.testing.assert_array_equal(frame["an8"], rec.analog[:, 7])
    np.testing.assert_array_equal(frame["in1"], rec.digital[:, 0])
    np.testing.assert_array_equal(frame["in10"], rec.digital[:, 9])
    np.testing.assert_array_equal(frame["t"], rec.t)
    assert frame.index[0].year == 2023  # 1.7e9 s after 1970


def test_to_pandas_without_pandas_says_what_to_install():
    child = textwrap.dedent(
        """
        import sys
        sys.modules["pandas"] = None  # as if it were not installed
        import numpy, quendrix
        rec = quendrix.Recording(t=[0.0], wall=[0.0], analog=[[0] * 8], word=[0], card=[3])
        try:
            rec.to_pandas()
        except ImportError as error:
            print("ImportError:", error)
        """
    )
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "ImportError: Recording.to_pandas() needs pandas" in done.stdout
    assert "python3-pandas" in done.stdout


def test_record_many_records_every_card_over_one_span_of_one_clock(plug):
    fast, slow = plug(0x12, key(3)), plug(0xF0, key(4))
    with quendrix.open(4) as opened, fast.stream(rate=1000) as early, slow.stream(rate=200):
        # Card 3 is not open yet: what it sends meanwhile waits in its queue
        # until record_many opens it, and came before the span.
        wait_for(lambda: early.sent >= 300)
        sent_before = early.sent
        before = time.monotonic()
        three, four = quendrix.record_many([3, opened], seconds=0.5)
        after = time.monotonic()
        assert not opened.closed  # a Card given stays open
    assert (set(three.card.tolist()), set(four.card.tolist())) == ({3}, {4})
    # (a stream that fell behind catches up, so a few more than the rate)
    assert 400 < len(three) < 600 and 80 < len(four) < 120
    # none of what card 3 sent before the span, though it had waited for the open
    assert numbers_of(three)[0] >= sent_before - 1
    for rec in (three, four):
        assert set((np.diff(numbers_of(rec)) % 65536).tolist()) == {1}
        assert before <= rec.t[0] and rec.t[-1] < after and rec.t[-1] - rec.t[0] < 0.5
    # one span: the two begin and end within a report's time of each other
    assert abs(three.t[0] - four.t[0]) < 0.01 and abs(three.t[-1] - four.t[-1]) < 0.01
    # the card opened by number was closed again: it can be opened at once
    quendrix.open(3).close()


@pytest.mark.parametrize(
    "cards, error, message",
    [
        ([3, 9], quendrix.NoSuchCard, "card 9"),
        ([], ValueError, "at least one"),
        (["three"], TypeError, "number"),
    ],
)
def test_record_many_refuses(plug, cards, error, message):
    plug(0x12, key(3))
    with pytest.raises(error, match=message):
        quendrix.record_many(cards, seconds=0.1)


def test_record_many_refuses_a_card_given_twice_and_a_closed_card(plug):
    plug(0x12, key(3))
    with quendrix.open(3) as card:
        with pytest.raises(ValueError, match="card 3 is given twice"):
            quendrix.record_many([card, card], seconds=0.1)
    with pytest.raises(ValueError, match="closed"):
        quendrix.record_many([card], seconds=0.1)


HEADER = "t,card,an1,an2,an3,an4,an5,an6,an7,an8,in1,in2,in3,in4,in5,in6,in7,in8,in9,in10"


def test_save_csv_then_load_csv_gives_the_same_arrays(plug, tmp_path):
    device = plug(0x12, key(3))
    with quendrix.open(3) as card, device.stream(rate=1000):
        rec = card.record(count=500, timeout=30)
    path = tmp_path / "run.csv"
    rec.save_csv(path)
    back = quendrix.load_csv(path)
    assert len(back) == 500
    for name in ("analog", "digital", "word", "card"):
        np.testing.assert_array_equal(getattr(back, name), getattr(rec, name), err_msg=name)
    # t and wall to the millisecond, as the format holds them
    np.testing.assert_allclose(back.t, rec.t, rtol=0, atol=0.0005 + 1e-9)
    np.testing.assert_allclose(back.wall, rec.wall, rtol=0, atol=0.0005 + 1e-6)
    # and from there on exactly: a file read back and saved again is the same file
    again = tmp_path / "again.csv"
    back.save_csv(again)
    assert again.read_bytes() == path.read_bytes()
    assert path.read_text().splitlines()[0] == HEADER + ",wall"


def test_pandas_reads_what_save_csv_writes(tmp_path):
    pandas = pytest.importorskip("pandas")
    rec = recording_of_numbers(np.arange(20))
    rec.save_csv(tmp_path / "run.csv")
    frame = pandas.read_csv(tmp_path / "run.csv")
    assert list(frame.columns) == HEADER.split(",") + ["wall"]
    np.testing.assert_array_equal(frame["an1"], rec.analog[:, 0])
    np.testing.assert_array_equal(frame["in1"], rec.digital[:, 0])
    np.testing.assert_allclose(frame["wall"], rec.wall, atol=0.0005)


@pytest.mark.parametrize(
    "text, walls, cards",
    [
        # as the scope records, with the unplug marker at the end (no inputs: left out)
        (HEADER + ",wall\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000.051\n"
         "0.052,3,0,0,0,0,0,0,0,255,0,0,0,0,0,0,0,0,0,0,1767350000.052\n2.345,3,,,,,,,,,,,,,,,,,,,1767350002.345\n",
         [1767350000.051, 1767350000.052], [3, 3]),
        # as quendrixctl read --csv prints on Windows: CR LF
        (HEADER + ",wall\r\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000.051\r\n"
         "0.052,4,0,0,0,0,0,0,0,255,0,0,0,0,0,0,0,0,0,0,1767350000.052\r\n",
         [1767350000.051, 1767350000.052], [3, 4]),
        # a file of before wall was recorded
        (HEADER + "\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1\n"
         "0.052,3,0,0,0,0,0,0,0,255,0,0,0,0,0,0,0,0,0,0\n", [np.nan, np.nan], [3, 3]),
        # as the scope records through an unplug and the card's return: both markers left out
        (HEADER + ",wall\n0.051,3,17,34,51,68,85,102,119,136,1,1,1,1,0,0,0,0,0,1,1767350000.051\n"
         "0.051,3,,,,,,,,,,,,,,,,,,,1767350000.051\n0.052,3,,,,,,,,,,,,,,,,,,,1767350000.052\n"
         "0.052,3,0,0,0,0,0,0,0,255,0,0,0,0,0,0,0,0,0,0,1767350000.052\n",
         [1767350000.051, 1767350000.052], [3, 3]),
    ],
)
def test_load_csv_reads_the_scopes_and_quendrixctls_files(tmp_path, text, walls, cards):
    path = tmp_path / "in.csv"
    path.write_bytes(text.encode())
    rec = quendrix.load_csv(path)
    assert len(rec) == 2
    np.testing.assert_array_equal(rec.t, [0.051, 0.052])
    np.testing.assert_array_equal(rec.wall, walls)
    assert list(rec.card) == cards
    assert list(rec.analog[0]) == [17, 34, 51, 68, 85, 102, 119, 136]
    assert list(rec.digital[0]) == [1, 1, 1, 1, 0, 0, 0, 0, 0, 1]
    assert list(rec.word) == [527, 0]
    assert list(rec.analog[1]) == [0] * 7 + [255]


def test_load_jsonl_reads_quendrixctls_lines_and_counts_what_was_lost(tmp_path):
    path = tmp_path / "run.jsonl"
    path.write_text(
        '{"t":0.051,"card":3,"analog":[17,34,51,68,85,102,119,136],"digital":[1,1,1,1,0,0,0,0,0,1],"wall":1767350000.051}\n'
        '{"t":2.345,"card":3,"lost":150,"wall":1767350002.345}\n'
        '{"t":2.346,"card":3,"lost":null,"wall":1767350002.346}\n'
        '{"t":2.346,"card":3,"analog":[0,0,0,0,0,0,0,255],"digital":[1,0,1,0,0,1,0,1,0,1],"wall":1767350002.346}\n'
        # a line from before wall was recorded
        '{"t":2.347,"card":3,"analog":[1,1,1,1,1,1,1,1],"digital":[0,0,0,0,0,0,0,0,0,0]}\n')
    rec = quendrix.load_jsonl(path)
    np.testing.assert_array_equal(rec.t, [0.051, 2.346, 2.347])
    np.testing.assert_array_equal(rec.wall, [1767350000.051, 1767350002.346, np.nan])
    assert list(rec.word) == [527, 677, 0]
    assert list(rec.analog[1]) == [0] * 7 + [255]
    assert list(rec.card) == [3, 3, 3]
    assert rec.overruns == 150
    assert rec.queue_fulls == 1  # reports may have been lost before the second, how many unknown


@pytest.mark.parametrize(
    "loader, name, text, line",
    [
        ("load_csv", "bad.csv", HEADER + ",wall\n0.051,3,1,2,3,4,5,6,7,8,0,0,0,0,0,0,0,0,0,0,1.000\n"
         "0.052,3,1,2,3,4,5,6,7,300,0,0,0,0,0,0,0,0,0,0,1.001\n", "line 3: an8 is not 0 to 255"),
        ("load_csv", "bad.csv", "time,an1\n", "line 1: not the header"),
        ("load_csv", "bad.csv", HEADER + ",wall\n0.051,3,1,2,3,4,5,6,7,8,0,0,0,0,0,0,0,0,0,0\n", "line 2: 20 fields, not 21"),
        ("load_jsonl", "bad.jsonl", '{"t":1,"analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]}\n\n'
         '{"t":2,"analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0]}\n', "line 3: digital has 9 values, not 10"),
        ("load_jsonl", "bad.jsonl", '{"t":1,"analog":[0,0,0,0,0,0,0,0],"digital":[0,0,0,0,0,0,0,0,0,0]\n',
         "line 1: the line ends before the closing }"),
    ],
)
def test_a_bad_line_is_named_by_its_number(tmp_path, loader, name, text, line):
    path = tmp_path / name
    path.write_text(text)
    with pytest.raises(ValueError) as raised:
        getattr(quendrix, loader)(path)
    assert str(raised.value).startswith(str(path) + ": " + line), str(raised.value)


@pytest.mark.parametrize("loader", ["load_csv", "load_jsonl"])
def test_a_file_that_cannot_be_read_is_an_os_error(tmp_path, loader):
    with pytest.raises(OSError, match="missing"):
        getattr(quendrix, loader)(tmp_path / "missing")


def test_version_is_the_projects():
    top = (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text()
    assert "project(quendrix_test VERSION %s " % quendrix.__version__ in top


@pytest.mark.parametrize(
    "timeout, error",
    [
        ("x", TypeError),
        ([1], TypeError),
        (b"1", TypeError),
        (True, TypeError),
        (-1, ValueError),
        (float("nan"), ValueError),
    ],
)
@pytest.mark.parametrize("call", ["read", "reports", "watch", "latest", "wait_until", "record"])
def test_a_bad_timeout_is_refused_before_any_wait(plug, call, timeout, error):
    plug(0x12, key(3))
    with quendrix.open(3) as card:
        calls = {
            "read": lambda: card.read(timeout=timeout),
            "reports": lambda: card.reports(timeout=timeout),
            "watch": lambda: quendrix.watch(timeout=timeout),
            "latest": lambda: card.latest(timeout=timeout),
            "wait_until": lambda: card.wait_until(lambda inputs: True, timeout=timeout),
            "record": lambda: card.record(count=5, timeout=timeout),
        }
        with pytest.raises(error, match="timeout"):
            calls[call]()


def test_a_timeout_may_be_any_real_number(plug):
    plug(0x12, key(3))
    with quendrix.open(3) as card:
        for timeout in (0, 0.01, fractions.Fraction(1, 100)):
            with pytest.raises(TimeoutError):
                card.read(timeout=timeout)


def test_a_forked_child_reads_the_card_it_inherited(plug):
    # The child has no reader thread (fork copies the calling thread only):
    # it reads the node itself, and closing waits for no thread.
    device = plug(0x12, key(3))
    with quendrix.open(3) as card:
        child = os.fork()
        if child == 0:
            status = 1
            try:
                device.send_input(bytes([0, 42] + [0] * 9))
                status = 0 if card.read(timeout=5).analog[0] == 42 else 2
                card.close()
            finally:
                os._exit(status)
        assert os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]) == 0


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
    import contextlib, sys, time, quendrix
    import quendrix_simulated
    from blocked_waits import other_readers
    plug = quendrix_simulated.use_simulated_bus()
    plug(0x12, "hidraw\\\\0003")
    card = quendrix.open(3)
    calls = {
        "record": lambda: card.record(count=10**6),
        "latest": lambda: card.latest(),
        "wait_until": lambda: card.wait_until(lambda inputs: False),
        "record_many": lambda: quendrix.record_many([card], seconds=1000),
        "watch": lambda: list(quendrix.watch()),
    }
    with contextlib.ExitStack() as stack:
        if sys.argv[1] == "read beside other readers":
            stack.enter_context(other_readers(card, 4))
        print("waiting", flush=True)
        try:
            if sys.argv[1].startswith("read"):
                card.read()
            else:
                calls[sys.argv[1]]()
        except KeyboardInterrupt:
            print("interrupted %.6f" % time.monotonic(), flush=True)
    """
)


@pytest.mark.parametrize("target", ["read", "watch", "read beside other readers", "record", "latest", "wait_until",
                                    "record_many"])
def test_ctrl_c_ends_a_blocking_wait_within_0_2_s(target):
    assert seconds_from_ctrl_c_to_keyboard_interrupt(CTRL_C_CHILD, [target]) < 0.2


DAEMON_AT_EXIT_CHILD = textwrap.dedent(
    """
    import sys, threading, time, types, quendrix
    import quendrix_simulated
    plug = quendrix_simulated.use_simulated_bus()
    device = plug(0x12, "hidraw\\\\0003")
    device.set_write_delay(20)
    card = quendrix.open(3)
    calls = {
        "read": lambda: [card.read() for _ in iter(int, 1)],
        "read with a keyword": lambda: [card.read(timeout=3600) for _ in iter(int, 1)],
        "reports": lambda: list(card.reports()),
        "watch": lambda: list(quendrix.watch()),
        "send": lambda: [card.send(ser1=1) for _ in iter(int, 1)],
    }

    class SlowFinalization:
        # Torn down with the modules, after finalization began: the daemon
        # thread's wait ends meanwhile and it takes the lock back.
        def __del__(self, sleep=time.sleep):
            sleep(0.3)
    sys.modules["slow_finalization"] = types.ModuleType("slow_finalization")
    sys.modules["slow_finalization"].slow = SlowFinalization()

    started = []
    def wait_forever():
        started.append(threading.get_native_id())
        calls[sys.argv[1]]()
    threading.Thread(target=wait_forever, daemon=True).start()
    while not started:
        time.sleep(0.001)
    while open("/proc/self/task/%d/stat" % started[0]).read().rsplit(")", 1)[1].split()[0] != "S":
        time.sleep(0.001)
    print("ending", flush=True)
    """
)


@pytest.mark.parametrize("call", ["read", "read with a keyword", "reports", "watch", "send"])
def test_a_daemon_thread_in_a_blocking_call_lets_the_interpreter_exit_cleanly(call):
    # The script ends while its daemon thread waits without the interpreter
    # lock; finalization then ends that thread as it takes the lock back.
    result = subprocess.run([sys.executable, "-c", DAEMON_AT_EXIT_CHILD, call],
                            capture_output=True, text=True, timeout=60)
    assert (result.returncode, result.stdout, result.stderr) == (0, "ending\n", "")


def test_every_public_name_has_a_docstring_and_a_stub():
    stub = ast.parse((pathlib.Path(_core.__file__).parent / "_core.pyi").read_text())
    stubbed = {node.name: node for node in stub.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    for name in quendrix.__all__:
        thing = getattr(quendrix, name)
        assert inspect.getdoc(thing), name
        if getattr(thing, "__module__", "") == "quendrix._core":
            assert name in stubbed, f"{name} has no stub in _core.pyi"
    # each method of the compiled classes is in its stub, and the other way round
    for name in ("Card", "CardInfo", "Inputs", "Event", "Profile", "Channel"):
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


# --- the output lease, set and the safe state on the simulated bus --------------
# Simulated cards have no node: the leases are taken on files of a folder of
# the test's own, and the guard writes the safe state into that file, where
# the test reads it.

RESET_REPORT = bytes.fromhex("00 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00")


@pytest.fixture
def leased(plug, tmp_path):
    """plug() with leases and records kept under tmp_path; gives (plug, the lease file of a card path)."""
    locks = tmp_path / "locks"
    locks.mkdir()
    _core._use_outputs_place(str(tmp_path), str(locks))
    return plug, lambda path: locks / path.replace(":", "_")


def test_a_second_writer_is_refused_naming_the_holder_and_readers_open_beside_it(leased):
    plug, _ = leased
    device = plug(0x12, key(3))
    with quendrix.open(3) as writer:
        with pytest.raises(quendrix.CardBusy) as refused:
            quendrix.open(3)
        assert isinstance(refused.value, quendrix.Error)
        message = str(refused.value)
        assert message.startswith("card 3: its outputs are in use by python3")
        assert f"(pid {os.getpid()}) since " in message
        assert message.endswith("quendrix.open(3, outputs=False) reads it without them")
        with quendrix.open(3, outputs=False) as reader:
            for call in (lambda: reader.send(motor1=5), lambda: reader.set(motor1=999), reader.reset):
                with pytest.raises(quendrix.ReadOnly, match="card 3 was opened with outputs=False"):
                    call()
            writer.set(motor1=7)
            assert reader.outputs == dict(ser1=0, ser2=0, ser3=0, ser4=0, motor1=7, motor2=0, motor3=0,
                                          motor4=0, dout=0)
        assert device.write_attempts() == 1
    # closed: the lease is free again
    with quendrix.open(3, safe_state=None):
        pass


def test_set_changes_only_the_outputs_it_names(leased):
    plug, _ = leased
    device = plug(0x12, key(3))
    with quendrix.open(3, safe_state=None) as card:
        assert card.outputs is None  # nothing known: set starts from the reset image
        card.set(ser1=100)
        card.set(motor1=5, dout=0x81)
        card.send(motor2=1)  # send sets what it does not name to 0
        card.set(ser2=7)
        assert card.outputs == dict(ser1=0, ser2=7, ser3=0, ser4=0, motor1=0, motor2=1, motor3=0, motor4=0, dout=0)
        with pytest.raises(ValueError, match="ser3"):
            card.set(ser3=1024)
    # Ser-1 100 is sent as 923 (0x39B), Ser-2 7 as 1016 (0x3F8)
    assert device.outputs() == [
        bytes.fromhex("00 9B FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00"),
        bytes.fromhex("00 9B FF FF FF FF 05 00 00 00 81 00 00 00 00 00 00"),
        bytes.fromhex("00 FF FF FF FF FF 00 01 00 00 00 00 00 00 00 00 00"),
        bytes.fromhex("00 FF F8 FF FF FF 00 01 00 00 00 00 00 00 00 00 00"),
    ]
    # the next program goes on from there
    with quendrix.open(3, safe_state=None) as card:
        card.set(dout=1)
    assert device.outputs()[-1] == bytes.fromhex("00 FF F8 FF FF FF 00 01 00 00 01 00 00 00 00 00 00")


@pytest.mark.parametrize(
    "safe_state, sent",
    [
        ("reset", RESET_REPORT),
        (None, b""),
        (dict(motor1=0, dout=0b1), bytes.fromhex("00 FF FF FF FF FF 00 00 00 00 01 00 00 00 00 00 00")),
        (dict(ser1=1023, motor4=255), bytes.fromhex("00 00 FF FF FF 3F 00 00 00 FF 00 00 00 00 00 00 00")),
    ],
)
def test_close_has_the_guard_send_the_safe_state_which_counts_as_sent(leased, safe_state, sent):
    plug, lease_file = leased
    device = plug(0x12, key(3))
    with quendrix.open(3, safe_state=safe_state) as card:
        card.send(motor1=200)
        path = card.path
    assert lease_file(path).read_bytes() == sent
    with quendrix.open(3, outputs=False) as card:
        expected = dict(ser1=0, ser2=0, ser3=0, ser4=0, motor1=200, motor2=0, motor3=0, motor4=0, dout=0)
        if safe_state == "reset":
            expected["motor1"] = 0
        elif safe_state is not None:
            expected.update({"motor1": 0}, **safe_state)
        assert card.outputs == expected
    assert len(device.outputs()) == 1


def test_a_collected_card_sends_its_safe_state_too(leased):
    plug, lease_file = leased
    plug(0x12, key(3))
    card = quendrix.open(3)
    path = card.path
    del card
    assert lease_file(path).read_bytes() == RESET_REPORT
    quendrix.open(3).close()  # the lease went with it


@pytest.mark.parametrize(
    "safe_state, error, named",
    [
        (dict(motor5=1), ValueError, "motor5"),
        (dict(ser1=1024), ValueError, "ser1"),
        (dict(dout="1"), TypeError, "dout"),
        ("off", ValueError, "'off'"),
        (0, TypeError, "int"),
    ],
)
def test_a_bad_safe_state_opens_nothing(leased, safe_state, error, named):
    plug, _ = leased
    device = plug(0x12, key(3))
    with pytest.raises(error, match=named):
        quendrix.open(3, safe_state=safe_state)
    with quendrix.open(3, safe_state=None):  # no lease was left behind
        pass
    assert device.write_attempts() == 0


# --- bench profiles ---------------------------------------------------------------
# The shipped example (card 3): supply on An-1 (0..255 is 0..5 V), oil_temp on
# An-2 (raw 12 is -20 C, raw 243 is 120 C), door on IN1 (open/closed), e_stop
# on IN10 (released/pressed), valve on Ser-1 (0..1023 is 0..100 %, limits
# 0..80), brake on Motor1 (0..255 is 100..0 %), pump on O3, lamp on O4.

BENCH = pathlib.Path(__file__).resolve().parents[2] / "docs" / "examples" / "bench.toml"
NAMED_INPUTS = ["supply", "oil_temp", "door", "e_stop"]


def write_profile(tmp_path, text, name="bench.toml"):
    path = tmp_path / name
    path.write_text(textwrap.dedent(text))
    return path


def test_a_profile_gives_its_channels_by_name_and_by_id():
    profile = quendrix.Profile(BENCH)  # an os.PathLike
    assert profile.file == str(BENCH)
    assert profile.card == 3
    assert profile.inputs == tuple(NAMED_INPUTS)
    assert profile.outputs == ("valve", "brake", "pump", "lamp")
    assert profile.safe_state == {"valve": 0.0, "brake": 100.0, "pump": False}
    valve = profile.channel("valve")
    assert (valve.id, valve.name, valve.kind, valve.unit, valve.limits) == ("ser1", "valve", "ser", "%", (0.0, 80.0))
    assert valve.scale == {"raw": (0.0, 1023.0), "value": (0.0, 100.0)}
    assert profile.channel("ser1").name == "valve"  # the same channel by its own id
    assert profile.channel("door").states == ("open", "closed")
    unnamed = profile.channel("an3")
    assert (unnamed.name, unnamed.label, unnamed.unit, unnamed.limits) == (None, "an3", "", None)
    # the nearest raw step, a half step up, and the step inside a limit
    assert [valve.to_raw(v) for v in (40, 50, 80)] == [409, 512, 818]
    with pytest.raises(quendrix.OutputRefused, match=r"valve \(ser1\): 90 % is above the high limit 80 %"):
        valve.to_raw(90)
    with pytest.raises(KeyError, match="no channel 'valves'"):
        profile.channel("valves")


@pytest.mark.parametrize(
    "text, line, reason",
    [
        ("card = 3\n[inputs.an1]\nname = \"supply\"\ncolour = \"red\"\n", 4, 'unknown key "colour"'),
        ("[inputs.an1]\nname = \"supply\"\n[inputs.an2]\nname = \"supply\"\n", 4, "supply"),
        ("[outputs.ser1]\nname = \"valve\"\nscale = { raw = [5, 5], value = [0, 100] }\n", 3, "raw"),
        ("[outputs.ser1]\nlimits = [0, \"eighty\"]\n", 2, "eighty"),
    ],
)
def test_a_refused_profile_raises_with_its_file_and_line_and_opens_no_card(plug, tmp_path, text, line, reason):
    path = tmp_path / "bad.toml"
    path.write_text(text)
    device = plug(0x12, key(3))
    for load in (lambda: quendrix.Profile(str(path)), lambda: quendrix.open(3, profile=path)):
        with pytest.raises(quendrix.ProfileError) as refused:
            load()
        error = refused.value
        assert isinstance(error, ValueError) and isinstance(error, quendrix.Error)
        assert (error.file, error.line) == (str(path), line)
        assert reason in error.reason
        assert str(error) == f"{path}:{line}: {error.reason}"
    assert device.open_count() == 0
    with pytest.raises(quendrix.ProfileError, match="cannot be read") as missing:
        quendrix.Profile(tmp_path / "none.toml")
    assert missing.value.line == 0


@pytest.mark.parametrize(
    "analog, word, values",
    [
        # the ends and the calibration points of the scales; IN1 set is "closed"
        ((0, 12) + (0,) * 6, 0b1, dict(supply=0.0, oil_temp=-20.0, door="closed", e_stop="released")),
        ((255, 243) + (0,) * 6, 1 << 9, dict(supply=5.0, oil_temp=120.0, door="open", e_stop="pressed")),
        # 51 of 255 is a fifth of 5 V; the inputs the profile leaves out do not count
        ((51, 12) + (99,) * 6, 0b0111111110, dict(supply=1.0, oil_temp=-20.0, door="open", e_stop="released")),
    ],
)
def test_inputs_values_are_in_units_and_state_texts(plug, analog, word, values):
    device = plug(0x12, key(3))
    with quendrix.open(3, profile=BENCH, outputs=False) as card:
        device.send_input(bytes([0]) + _core._input_report(analog, word))
        inputs = card.read(timeout=5)
    assert list(inputs.values) == NAMED_INPUTS
    assert inputs.values == pytest.approx(values, rel=1e-12, abs=1e-12)
    assert isinstance(inputs.values["supply"], float)
    with quendrix.open(3, outputs=False) as card:  # without a profile: nothing named
        device.send_input(bytes([0]) + _core._input_report(analog, word))
        inputs = card.read(timeout=5)
        assert (card.profile, inputs.values) == (None, {})


@pytest.mark.parametrize(
    "calls, ser, motor, dout",
    [
        ([dict(valve=40)], (409, 0, 0, 0), (0, 0, 0, 0), 0),  # 409.2 to its nearest step
        ([dict(valve=50)], (512, 0, 0, 0), (0, 0, 0, 0), 0),  # 511.5: a half step goes up
        ([dict(valve=80)], (818, 0, 0, 0), (0, 0, 0, 0), 0),  # 818.4, at the high limit
        ([dict(brake=100)], (0, 0, 0, 0), (0, 0, 0, 0), 0),  # a falling scale
        ([dict(brake=0)], (0, 0, 0, 0), (255, 0, 0, 0), 0),
        ([dict(brake=37.5)], (0, 0, 0, 0), (159, 0, 0, 0), 0),  # 159.375
        ([dict(ser2=7.6, motor3=200)], (0, 8, 0, 0), (0, 0, 200, 0), 0),  # unnamed: raw = value
        ([dict(pump=True, lamp=1)], (0, 0, 0, 0), (0, 0, 0, 0), 0b1100),
        ([dict(dout=0x81)], (0, 0, 0, 0), (0, 0, 0, 0), 0x81),  # dout stays the raw byte
        # each call keeps what it does not name, bits of dout included
        ([dict(valve=40), dict(pump=True, o8=True), dict(brake=0, pump=False)], (409, 0, 0, 0), (255, 0, 0, 0),
         0x80),
    ],
)
def test_set_by_name_sends_the_nearest_raw_step(leased, calls, ser, motor, dout):
    plug, _ = leased
    device = plug(0x12, key(3))
    with quendrix.open(3, profile=BENCH, safe_state=None) as card:
        for values in calls:
            card.set(**values)
        assert card.outputs == dict(ser1=ser[0], ser2=ser[1], ser3=ser[2], ser4=ser[3], motor1=motor[0],
                                    motor2=motor[1], motor3=motor[2], motor4=motor[3], dout=dout)
    assert len(device.outputs()) == len(calls)
    assert _core._output_values(device.outputs()[-1]) == (ser, motor, dout)


def test_set_by_name_writes_the_same_report_as_raw_set(leased):
    plug, _ = leased
    device = plug(0x12, key(3))
    with quendrix.open(3, profile=BENCH, safe_state=None) as card:
        card.set(valve=40, pump=True)
    # Ser-1 409 is sent as 1023 - 409 = 0x266; O3 is bit 2
    assert device.outputs() == [bytes.fromhex("00 66 FF FF FF BF 00 00 00 00 04 00 00 00 00 00 00")]


@pytest.mark.parametrize(
    "args, values, error, message",
    [
        ((), dict(valve=90), quendrix.OutputRefused, r"^valve \(ser1\): 90 % is above the high limit 80 %; nothing sent$"),
        ((), dict(valve=-0.5), quendrix.OutputRefused, r"valve \(ser1\): -0.5 % is below the low limit 0 %"),
        # a good value first: still nothing sent
        ((), dict(valve=40, brake=101), quendrix.OutputRefused, r"brake \(motor1\): 101 % is above the high limit"),
        ((), dict(ser2=1023.5), quendrix.OutputRefused, r"ser2: .*outside the raw range 0\.\.1023"),
        ((), dict(pump=0.5), quendrix.OutputRefused, r"pump \(o3\)"),
        ((), dict(valve=40, valves=1), TypeError, r"unknown output 'valves' \(the outputs: valve, brake, pump, lamp;"),
        ((), dict(supply=1), TypeError, r"'supply', which is the input an1"),
        ((), dict(pump=True, dout=1), ValueError, r"dout.*'pump'"),
        ((), dict(valve=10, ser1=20), ValueError, r"valve \(ser1\) twice"),
        ((), dict(valve="40"), TypeError, r"valve \(ser1\) takes a number, not str"),
        ((), dict(valve=True), TypeError, r"valve \(ser1\) takes a number, not a bool"),
        ((40,), dict(), TypeError, r"keyword arguments only"),
    ],
)
def test_set_by_name_refuses_before_anything_is_sent(leased, args, values, error, message):
    plug, _ = leased
    device = plug(0x12, key(3))
    with quendrix.open(3, profile=BENCH, safe_state=None) as card:
        with pytest.raises(error, match=message):
            card.set(*args, **values)
        assert card.outputs is None
    assert device.write_attempts() == 0


# Its safe state: valve 20, brake 50, pump on.
VALVE_BENCH = pathlib.Path(__file__).resolve().parent / "valve_bench.toml"


@pytest.mark.parametrize(
    "given, sent",
    [
        # the profile's: valve 20 % is raw 204.6, brake 50 % is 127.5
        ({}, ((205, 0, 0, 0), (128, 0, 0, 0), 0b100)),
        (dict(safe_state="reset"), ((0, 0, 0, 0), (0, 0, 0, 0), 0)),  # given, it wins
        (dict(safe_state=None), None),
        # a dict by the profile's names, in their units; the outputs it leaves out 0
        (dict(safe_state=dict(valve=10, lamp=True)), ((102, 0, 0, 0), (0, 0, 0, 0), 0b1000)),
    ],
)
def test_close_sends_the_profiles_safe_state_unless_another_is_given(leased, given, sent):
    plug, lease_file = leased
    device = plug(0x12, key(3))
    with quendrix.open(3, profile=VALVE_BENCH, **given) as card:
        card.send(motor2=200)
        path = card.path
    written = lease_file(path).read_bytes()
    assert (_core._output_values(written) if written else None) == sent
    assert len(device.outputs()) == 1


@pytest.mark.parametrize(
    "safe_state, error, message",
    [
        (dict(valve=90), quendrix.OutputRefused, r"valve \(ser1\): 90 % is above the high limit 80 %; the card"),
        (dict(heater=1), ValueError, r"safe_state got an unknown output 'heater'"),
        (dict(supply=1), ValueError, r"safe_state got 'supply', which is the input an1"),
    ],
)
def test_a_safe_state_by_name_that_its_channel_refuses_opens_nothing(leased, safe_state, error, message):
    plug, _ = leased
    device = plug(0x12, key(3))
    with pytest.raises(error, match=message):
        quendrix.open(3, profile=VALVE_BENCH, safe_state=safe_state)
    with quendrix.open(3, safe_state=None):  # no lease was left behind
        pass
    assert device.write_attempts() == 0


def test_a_profile_for_another_card_reads_it_but_does_not_write_it(leased):
    plug, _ = leased
    device = plug(0x12, key(4))
    profile = quendrix.Profile(BENCH)  # card = 3
    with pytest.raises(ValueError, match=r"card 4: the profile .*bench\.toml is for card 3"):
        quendrix.open(4, profile=profile)
    assert device.open_count() == 0
    with quendrix.open(4, profile=profile, outputs=False) as card:
        assert card.profile is profile
        device.send_input(bytes([0]) + _core._input_report((255,) + (0,) * 7, 0))
        assert card.read(timeout=5).values["supply"] == 5.0


def reports_of_the_bench(device, count):
    """Sends count reports whose An-1, An-2 and IN1 walk through the scales' points; gives their (analog, word)."""
    sent = []
    for n in range(count):
        analog = ((0, 51, 255)[n % 3], (12, 243)[n % 2]) + (n % 256,) * 6
        word = (n % 2) | ((n % 5 == 0) << 9)
        device.send_input(bytes([0]) + _core._input_report(analog, word))
        sent.append((analog, word))
    return sent


def test_a_recording_carries_its_cards_profile_into_pandas(plug):
    device = plug(0x12, key(3))
    with quendrix.open(3, profile=BENCH, outputs=False) as card:
        sent = reports_of_the_bench(device, 30)
        rec = card.record(count=30, timeout=5)
        assert rec.profile is card.profile
    assert rec[5:10].profile is rec.profile
    frame = rec.to_pandas()
    assert list(frame.columns) == list(quendrix._recording.CSV_COLUMNS) + NAMED_INPUTS
    np.testing.assert_array_equal(frame["an1"], [a[0] for a, _ in sent])
    np.testing.assert_allclose(frame["supply"], [{0: 0.0, 51: 1.0, 255: 5.0}[a[0]] for a, _ in sent], rtol=1e-12)
    np.testing.assert_allclose(frame["oil_temp"], [{12: -20.0, 243: 120.0}[a[1]] for a, _ in sent], rtol=1e-12)
    assert list(frame["door"]) == [("open", "closed")[w & 1] for _, w in sent]
    assert list(frame["e_stop"]) == [("released", "pressed")[w >> 9] for _, w in sent]
    assert list(rec.values) == NAMED_INPUTS
    assert list(recording_of_numbers(np.arange(3)).to_pandas().columns) == list(quendrix._recording.CSV_COLUMNS)


def test_record_many_gives_the_cards_it_opens_the_profile(plug):
    by_number, given = plug(0x12, key(3)), plug(0x12, key(4))
    with quendrix.open(4, outputs=False) as opened, by_number.stream(rate=1000):
        three, four = quendrix.record_many([3, opened], seconds=0.2, profile=BENCH)
    assert three.profile.file == str(BENCH) and four.profile is None  # an open Card keeps its own
    assert len(three) > 100
    np.testing.assert_allclose(three.values["supply"], three.analog[:, 0] * 5.0 / 255, rtol=1e-12)
    assert four.values == {}


def test_save_csv_with_a_profile_then_load_csv_gives_the_named_columns_again(plug, tmp_path):
    pytest.importorskip("pandas")
    device = plug(0x12, key(3))
    with quendrix.open(3, profile=BENCH, outputs=False) as card:
        reports_of_the_bench(device, 30)
        rec = card.record(count=30, timeout=5)
    path = tmp_path / "run.csv"
    rec.save_csv(path)
    lines = path.read_text().splitlines()
    assert lines[0] == HEADER + ",wall," + ",".join(NAMED_INPUTS)
    # the first report: An-1 0, An-2 12, IN1 off and IN10 on, with the channels' decimals
    assert lines[1].split(",")[-4:] == ["0.00", "-20.0", "open", "pressed"]

    back = quendrix.load_csv(path, profile=BENCH)
    frame, saved = back.to_pandas(), rec.to_pandas()
    assert list(frame.columns) == list(saved.columns)
    for name in ("supply", "oil_temp"):
        np.testing.assert_array_equal(frame[name], saved[name], err_msg=name)
    for name in ("door", "e_stop"):
        assert list(frame[name]) == list(saved[name]), name
    # without a profile the raw columns alone, read as from any file
    plain = quendrix.load_csv(path)
    assert plain.profile is None and plain.values == {}
    np.testing.assert_array_equal(plain.analog, rec.analog)
    # a profile that names other inputs than the file's columns is refused, naming both
    other = write_profile(tmp_path, '[inputs.an1]\nname = "current"\n', name="other.toml")
    with pytest.raises(ValueError, match=r"named columns are supply, oil_temp, door, e_stop, the profile .* names "
                                         r"current"):
        quendrix.load_csv(path, profile=other)


def test_load_jsonl_with_a_profile_gives_the_named_inputs(tmp_path):
    # as quendrixctl --profile bench.toml read --json writes it: the "values" follow from the raw fields
    path = tmp_path / "run.jsonl"
    path.write_text(
        '{"t":0.049,"card":3,"analog":[255,243,0,0,0,0,0,0],"digital":[1,0,0,0,0,0,0,0,0,0],"wall":1767350000.049,'
        '"values":{"supply":5.00,"oil_temp":120.0,"door":"closed","e_stop":"released"}}\n')
    rec = quendrix.load_jsonl(path, profile=quendrix.Profile(BENCH))
    assert {name: column[0] for name, column in rec.values.items()} == dict(
        supply=5.0, oil_temp=120.0, door="closed", e_stop="released")
    assert quendrix.load_jsonl(path).values == {}
