"""The quendrix module on real hidraw nodes, in the qemu guest as root: uhid
cards made by the pytest plugin's virtual_card fixture (vcard processes)."""

import json
import os
import subprocess
import sys
import textwrap
import time

import pytest

import quendrix
from blocked_waits import error_of_read_ended_by, seconds_from_ctrl_c_to_keyboard_interrupt


def listed(card):
    return next(info for info in quendrix.cards() if info.path == card.path)


def test_listing_shows_each_card_with_its_product(virtual_card):
    cards = [virtual_card(product=0x12), virtual_card(product=0xF0)]
    infos = [listed(card) for card in cards]
    assert [(i.number, i.product, i.access) for i in infos] == [(cards[0].number, 18, True), (cards[1].number, 240, True)]
    # the card number is N of /dev/hidrawN
    assert [i.path for i in infos] == ["/dev/hidraw%d" % c.number for c in cards]
    order = [info.path for info in quendrix.cards()]
    assert order.index(cards[0].path) < order.index(cards[1].path)


def test_read_gives_the_report_the_card_sent(virtual_card):
    card = virtual_card(inputs=[dict(analog=(16, 32, 48, 64, 80, 96, 112, 128), word=527)])
    with quendrix.open(card.number) as c:
        inputs = c.read(timeout=10)
        assert inputs.analog == (16, 32, 48, 64, 80, 96, 112, 128)
        assert inputs.digital == (1, 1, 1, 1, 0, 0, 0, 0, 0, 1)
        card.send_inputs(analog=(255,) * 8, digital=(0,) * 9 + (1,))
        inputs = c.read(timeout=10)
        assert (inputs.analog, inputs.word) == ((255,) * 8, 512)


@pytest.mark.parametrize(
    "call, report",
    [
        (dict(ser1=0, ser2=1023, ser3=512, ser4=1, motor1=1, motor4=255, dout=0x81),
         "00 FF 00 FF FE C7 01 00 00 FF 81 00 00 00 00 00 00"),
        ("reset", "00 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00"),
    ],
)
def test_send_and_reset_bytes_on_the_wire(virtual_card, call, report):
    card = virtual_card()
    with quendrix.open(card.number) as c:
        if call == "reset":
            c.send(dout=0xFF, motor2=7)
            c.reset()
            expected_count = 2
        else:
            c.send(**call)
            expected_count = 1
    assert card.wait_outputs(expected_count)[-1] == bytes.fromhex(report)


def test_bad_value_writes_nothing(virtual_card):
    card = virtual_card()
    with quendrix.open(card.number) as c:
        with pytest.raises(ValueError, match="motor2"):
            c.send(ser1=5, motor2=300)
        with pytest.raises(TypeError, match="dout"):
            c.send(dout="0x01")
        # a good report after the bad ones is the first that arrives
        c.send(ser1=1023)
    assert card.wait_outputs(1) == [bytes.fromhex("00 00 FF FF FF 3F 00 00 00 00 00 00 00 00 00 00 00")]


def test_no_such_card(virtual_card):
    card = virtual_card()
    taken = {info.number for info in quendrix.cards()}
    assert card.number in taken
    with pytest.raises(quendrix.NoSuchCard):
        quendrix.open(max(taken) + 1)


ACCESS_CHILD = textwrap.dedent(
    """
    import sys, quendrix
    path = sys.argv[1]
    print([info.access for info in quendrix.cards() if info.path == path])
    try:
        quendrix.open(int(sys.argv[2]))
    except quendrix.AccessDenied as error:
        print("AccessDenied", error)
    """
)


def test_access_denied_for_nobody(virtual_card):
    card = virtual_card()
    result = subprocess.run([sys.executable, "-c", ACCESS_CHILD, card.path, str(card.number)],
                            user=65534, group=65534, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "[False]"
    assert lines[1].startswith("AccessDenied card %d: no read/write access to %s" % (card.number, card.path))


def test_unplug_during_a_read_raises_card_gone(virtual_card):
    card = virtual_card()
    assert isinstance(error_of_read_ended_by(card.number, card.remove), quendrix.CardGone)


CTRL_C_CHILD = textwrap.dedent(
    """
    import sys, time, quendrix
    card = quendrix.open(int(sys.argv[1]))
    print("waiting", flush=True)
    try:
        card.read()
    except KeyboardInterrupt:
        print("interrupted %.6f" % time.monotonic(), flush=True)
    """
)


def test_ctrl_c_ends_a_read_within_0_2_s(virtual_card):
    card = virtual_card()
    assert seconds_from_ctrl_c_to_keyboard_interrupt(CTRL_C_CHILD, [str(card.number)]) < 0.2


def test_watch_sees_a_card_come_and_go(virtual_card):
    events = quendrix.watch(timeout=30)
    card = virtual_card(product=0xF0)
    added = next(events)
    card.remove()
    removed = next(events)
    assert [(e.kind, e.number, e.product, e.path) for e in (added, removed)] == [
        ("added", card.number, 240, card.path),
        ("removed", card.number, 240, card.path),
    ]


def test_fixture_pattern_walks_the_digital_inputs(virtual_card):
    card = virtual_card(pattern="walk", rate=200)
    with quendrix.open(card.number) as c:
        words = [c.read(timeout=10).word for _ in range(12)]
    # one input at a time, each the next one up, IN10 followed by IN1
    assert all(w in [1 << i for i in range(10)] for w in words), words
    steps = {(a.bit_length() % 10) == (b.bit_length() - 1) for a, b in zip(words, words[1:])}
    assert steps == {True}, words


def steps_of(an1_values):
    """The gaps in a ramp card's An-1 (tick mod 256): 0 for each report that
    follows its predecessor, else how many went missing between them."""
    return [(b - a - 1) % 256 for a, b in zip(an1_values, an1_values[1:])]


def test_a_loop_that_sleeps_after_opening_gets_every_report_in_order(virtual_card):
    # 2 s at 1,000 reports a second is 2,000 reports: the kernel keeps 64 per
    # open node; the card's session keeps the rest.
    card = virtual_card(pattern="ramp", rate=1000)
    with quendrix.open(card.number) as c:
        time.sleep(2)
        got = [c.read(timeout=10) for _ in range(3000)]
        assert c.overruns == 0
    gaps = steps_of([i.analog[0] for i in got])
    assert sum(gaps) == 0, f"{sum(gaps)} reports missing, the first after report {gaps.index(max(gaps))}"
    assert all(a.t <= b.t for a, b in zip(got, got[1:]))
    # Read off the card as they came, during the sleep: not all at once after it.
    assert got[1999].t - got[0].t > 1.5


def test_quendrixctl_read_into_a_pipe_nobody_reads_for_3_s_gets_every_report(virtual_card):
    card = virtual_card(pattern="ramp", rate=1000)
    shell = '"$0" read "$1" --json --count 4000 | (sleep 3; cat)'
    done = subprocess.run(["sh", "-c", shell, os.environ["QUENDRIX_CTL"], str(card.number)],
                          capture_output=True, text=True, timeout=60, check=True)
    lines = [json.loads(line) for line in done.stdout.splitlines()]
    assert len(lines) == 4000, done.stderr
    assert all("lost" not in line for line in lines), done.stderr
    gaps = steps_of([line["analog"][0] for line in lines])
    assert sum(gaps) == 0, f"{sum(gaps)} reports missing"
    # t is when each report came: 4,000 reports at 1,000 a second.
    assert 3.0 < lines[-1]["t"] - lines[0]["t"] < 8.0
    assert done.stderr == ""


def recording_of(card, count):
    """count input reports of the card as quendrixctl read --json writes them."""
    done = subprocess.run([os.environ["QUENDRIX_CTL"], "read", str(card.number), "--count", str(count), "--json"],
                          capture_output=True, text=True, timeout=60, check=True)
    return done.stdout


@pytest.mark.parametrize("speed", [1.0, 4.0, 0.0])
def test_a_replayed_recording_reads_back_report_for_report(virtual_card, tmp_path, speed):
    source = virtual_card(pattern="ramp", rate=20)
    recording = recording_of(source, 30)
    source.remove()
    recorded = [json.loads(line) for line in recording.splitlines()]
    assert len(recorded) == 30
    path = tmp_path / "card3.jsonl"
    path.write_text(recording)

    card = virtual_card(replay=path, speed=speed)
    with quendrix.open(card.number) as c:
        read = [c.read(timeout=10) for _ in recorded]
    assert [(list(i.analog), list(i.digital)) for i in read] == [(r["analog"], r["digital"]) for r in recorded]
    card.wait_line("vcard: replayed 30 reports")

    span = recorded[-1]["t"] - recorded[0]["t"]  # about 1.45 s at 20 reports/s
    if speed:
        # Played with the recording's timing, sped up: no faster than that,
        # and at 4 times the pace well within the recorded span.
        elapsed = read[-1].t - read[0].t
        assert elapsed >= 0.8 * span / speed, (elapsed, span)
        if speed > 1:
            assert elapsed < span, (elapsed, span)
