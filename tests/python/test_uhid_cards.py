"""The quendrix module on real hidraw nodes, in the qemu guest as root: uhid
cards made by the pytest plugin's virtual_card fixture (vcard processes)."""

import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import quendrix
from quendrix import _core
from blocked_waits import error_of_read_ended_by, seconds_from_ctrl_c_to_keyboard_interrupt


RESET = bytes.fromhex("00 FF FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00")
MOTOR1_200 = bytes.fromhex("00 FF FF FF FF FF C8 00 00 00 00 00 00 00 00 00 00")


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


def test_listing_leaves_a_cards_first_reports_to_the_reader(virtual_card):
    # vcard sends inputs= when the node is first opened: a listing that
    # opened the card would take them.
    card = virtual_card(inputs=[dict(analog=(1,) * 8, word=1), dict(analog=(2,) * 8, word=2)])
    assert listed(card).access
    with quendrix.open(card.number) as c:
        assert [c.read(timeout=10).word for _ in range(2)] == [1, 2]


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
    # then the safe state of the close: the reset
    assert card.wait_outputs(expected_count + 1)[expected_count - 1:] == [bytes.fromhex(report), RESET]


def test_bad_value_writes_nothing(virtual_card):
    card = virtual_card()
    with quendrix.open(card.number) as c:
        with pytest.raises(ValueError, match="motor2"):
            c.send(ser1=5, motor2=300)
        with pytest.raises(TypeError, match="dout"):
            c.send(dout="0x01")
        # a good report after the bad ones is the first that arrives
        c.send(ser1=1023)
    assert card.wait_outputs(2) == [bytes.fromhex("00 00 FF FF FF 3F 00 00 00 00 00 00 00 00 00 00 00"), RESET]


def test_a_forked_child_sends_on_the_card_it_inherited(virtual_card):
    card = virtual_card()
    with quendrix.open(card.number) as c:
        c.send(ser1=1)  # the parent's write helper exists before the fork
        child = os.fork()
        if child == 0:
            status = 1
            try:
                c.send(ser1=2)
                status = 0
            finally:
                os._exit(status)
        assert os.waitstatus_to_exitcode(os.waitpid(child, 0)[1]) == 0
        c.send(ser1=3)
    # ...and the close that follows sends the safe state, the reset.
    sent = card.wait_outputs(4)
    assert [_core._output_values(report)[0][0] for report in sent[:3]] == [1, 2, 3]
    assert sent[3:] == [RESET]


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


def test_a_replay_goes_on_at_its_pace_after_the_card_was_closed(virtual_card, tmp_path):
    gap = 0.05
    path = tmp_path / "numbered.jsonl"
    path.write_text("".join(json.dumps({"t": i * gap, "analog": [i] + [0] * 7, "digital": [0] * 10}) + "\n"
                            for i in range(200)))
    card = virtual_card(replay=path)
    with quendrix.open(card.number) as c:
        before = [c.read(timeout=10).analog[0] for _ in range(5)]
    card.wait_line("vcard: closed")
    # Closed for as long as twenty reports of the recording take.
    time.sleep(20 * gap)
    with quendrix.open(card.number) as c:
        after = [c.read(timeout=10) for _ in range(10)]
    values = [i.analog[0] for i in after]
    assert before == list(range(5))
    # From where it was (a report sent as the card closed may be lost with
    # the node's queue), not from where the recording's clock had got to...
    assert values == list(range(values[0], values[0] + 10)) and 5 <= values[0] <= 7, values
    # ...and at the recorded pace, not as a burst of the reports due meanwhile.
    elapsed = after[-1].t - after[0].t
    assert elapsed >= 0.8 * 9 * gap, (elapsed, values)


DYING_BENCH = textwrap.dedent(
    """
    import os, pathlib, signal

    def test_card_then_end(virtual_card):
        card = virtual_card()
        pathlib.Path(os.environ["CARD_NOTE"]).write_text("%s %d" % (card.path, card._process.pid))
        end = os.environ["END"]
        if end == "exception":
            raise RuntimeError("the bench failed")
        if end == "os._exit":
            os._exit(3)
        if end != "return":
            signal.pause()  # until the signal from outside
    """
)


def _is_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        # Gone before the open, or between the open and the read (ESRCH).
        return True


@pytest.mark.parametrize("end", ["return", "exception", "os._exit", "SIGTERM", "SIGKILL", "SIGKILL to the group"])
def test_the_plugins_cards_end_with_pytest_however_it_ends(tmp_path, end):
    (tmp_path / "test_dying_bench.py").write_text(DYING_BENCH)
    note = tmp_path / "card"
    bench = subprocess.Popen(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "quendrix.pytest_plugin",
         f"--rootdir={tmp_path}", str(tmp_path)],
        env=dict(os.environ, CARD_NOTE=str(note), END=end), start_new_session=True,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while not (note.exists() and note.read_text()):
            assert bench.poll() is None or note.exists(), "the bench ended before its card was made"
            assert time.monotonic() < deadline, "no card within 60 s"
            time.sleep(0.02)
        path, pid = note.read_text().split()
        if end.startswith("SIGKILL") or end == "SIGTERM":
            assert os.path.exists(path)  # the bench waits for the signal
        if end == "SIGTERM":
            bench.send_signal(signal.SIGTERM)
        elif end == "SIGKILL":
            bench.kill()
        elif end == "SIGKILL to the group":
            os.killpg(bench.pid, signal.SIGKILL)
        bench.wait(60)
        deadline = time.monotonic() + 10
        while os.path.exists(path) or not _is_gone(int(pid)):
            assert time.monotonic() < deadline, f"{path} or vcard {pid} is still there"
            time.sleep(0.02)
        assert path not in [listed_path for _, _, listed_path in _core._listed_cards()]
    finally:
        # Whatever is left of the bench and its cards, so that later tests
        # do not see them.
        try:
            os.killpg(bench.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        bench.wait()


# --- the newest report, blocks of reports, files, the time of day ----------------------


def ramp_steps(an1):
    """The steps from report to report of the ramp pattern's An-1 (tick mod 256): 1 when none is missing."""
    return set((np.diff(np.asarray(an1, dtype=np.int64)) % 256).tolist())


def test_latest_after_send_shows_the_sent_value(virtual_card):
    card = virtual_card(pattern="loopback", rate=200)
    with quendrix.open(card.number) as c:
        for n, value in enumerate((0, 256, 512, 768, 1023)):
            c.send(ser1=value)
            # Once the card has the report, every report it sends carries it;
            # the ones sent before are in the ring, and latest() drops them.
            card.wait_outputs(n + 1)
            inputs = c.latest(timeout=5)
            assert inputs.analog[0] == value // 4, (value, inputs)
            assert abs(inputs.wall - time.time()) < 1


def test_latest_right_after_send_is_at_most_one_report_behind(virtual_card):
    card = virtual_card(pattern="loopback", rate=200)
    with quendrix.open(card.number) as c:
        for before, value in ((0, 512), (512, 1023), (1023, 256)):
            c.send(ser1=value)
            inputs = c.latest(timeout=5)
            # one report may have been on its way, taken before the card saw the send
            if inputs.analog[0] != value // 4:
                assert inputs.analog[0] == before // 4, (value, inputs)
                inputs = c.read(timeout=5)
            assert inputs.analog[0] == value // 4, (value, inputs)
            c.send(ser1=value, dout=value & 0xFF)  # a send sets every output
            passed = c.wait_until(lambda i: i.word & 0xFF == value & 0xFF, timeout=5)
            assert passed.analog[0] == value // 4


def test_flush_gives_the_number_dropped(virtual_card):
    card = virtual_card(inputs=[dict(analog=(n,) + (0,) * 7) for n in range(12)])
    with quendrix.open(card.number) as c:
        first = c.read(timeout=10)
        assert first.analog[0] == 0
        # all twelve were sent at once; the other eleven are in the ring by
        # the time the last of them can be read
        last = c.record(count=11, timeout=10)
        assert list(last.analog[:, 0]) == list(range(1, 12))
        card.send_inputs(analog=(50,) + (0,) * 7)
        card.send_inputs(analog=(51,) + (0,) * 7)
        card.send_inputs(analog=(52,) + (0,) * 7)
        deadline = time.monotonic() + 10
        dropped = 0
        while dropped < 3 and time.monotonic() < deadline:
            dropped += c.flush()
            time.sleep(0.005)
        assert dropped == 3
        # nothing of them is left to read
        card.send_inputs(analog=(60,) + (0,) * 7)
        assert c.read(timeout=10).analog[0] == 60


def test_record_3000_reports_at_1000_a_second_without_a_gap(virtual_card):
    card = virtual_card(pattern="ramp", rate=1000)
    with quendrix.open(card.number) as c:
        rec = c.record(count=3000, timeout=60)
    assert len(rec) == 3000
    assert ramp_steps(rec.analog[:, 0]) == {1}
    assert rec.overruns == 0
    assert set(rec.card.tolist()) == {card.number}
    assert rec.t[-1] - rec.t[0] > 2
    # wall is the same instant as t
    assert np.ptp(rec.wall - rec.t) < 0.01
    assert abs(rec.wall[-1] - time.time()) < 1

    frame = rec.to_pandas()
    assert list(frame.columns[:3]) == ["t", "card", "an1"] and frame.columns[-1] == "wall"
    assert frame.index.is_monotonic_increasing
    assert abs(frame.index[-1].timestamp() - rec.wall[-1]) < 1e-3


def ctl_recording(card, fmt, count):
    done = subprocess.run([os.environ["QUENDRIX_CTL"], "read", str(card.number), "--count", str(count), fmt],
                          capture_output=True, text=True, timeout=60, check=True)
    return done.stdout


@pytest.mark.parametrize("fmt, loader", [("--csv", "load_csv"), ("--json", "load_jsonl")])
def test_quendrixctls_files_load_into_a_recording(virtual_card, tmp_path, fmt, loader):
    card = virtual_card(pattern="ramp", rate=500)
    started = time.time()
    path = tmp_path / ("run" + fmt.replace("--", "."))
    path.write_text(ctl_recording(card, fmt, 300))
    rec = getattr(quendrix, loader)(path)
    assert len(rec) == 300
    assert ramp_steps(rec.analog[:, 0]) == {1}
    assert set(rec.card.tolist()) == {card.number}
    assert started - 1 < rec.wall[0] <= rec.wall[-1] < time.time() + 1
    # t counts from quendrixctl's start, wall from 1970: one instant, to the millisecond of the file
    assert np.ptp(rec.wall - rec.t) < 0.01
    # and saved again as CSV, it reads the same
    rec.save_csv(tmp_path / "again.csv")
    again = quendrix.load_csv(tmp_path / "again.csv")
    np.testing.assert_array_equal(again.analog, rec.analog)
    np.testing.assert_allclose(again.wall, rec.wall, atol=0.0005)


def open_files(pid):
    """What the process has open, as paths (its descriptors come and go meanwhile)."""
    paths = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            paths.add(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except FileNotFoundError:
            pass
    return paths


def test_the_scopes_recording_loads_into_a_recording(virtual_card, tmp_path):
    card = virtual_card(pattern="ramp", rate=500)
    path = tmp_path / "scope.csv"
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    scope = subprocess.Popen([os.environ["QUENDRIX_SCOPE"], str(card.number), "--record", str(path)], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        # The scope has the card open once its node is among its files.
        deadline = time.monotonic() + 30
        while card.path not in open_files(scope.pid):
            assert scope.poll() is None, scope.stderr.read()
            assert time.monotonic() < deadline, "the scope did not open the card"
            time.sleep(0.05)
        with quendrix.open(card.number) as c:
            beside = c.record(count=300, timeout=30)  # the scope records meanwhile
        card.unplug()
        # unplugging ends the scope's recording with the marker row
        marker = re.compile(r"\d+\.\d{3},%d,{19}\d{10}\.\d{3}\n\Z" % card.number)
        deadline = time.monotonic() + 30
        while not (path.exists() and marker.search(path.read_text())):
            assert time.monotonic() < deadline, "the scope did not end its recording"
            time.sleep(0.05)
    finally:
        scope.terminate()
        scope.wait(30)
    rec = quendrix.load_csv(path)
    assert len(rec) >= 300
    assert ramp_steps(rec.analog[:, 0]) == {1}
    assert set(rec.card.tolist()) == {card.number}
    assert np.ptp(rec.wall - rec.t) < 0.01
    # the scope's walls and this process's are one clock: the block read beside it lies within them
    assert rec.wall[0] <= beside.wall[0] and beside.wall[-1] <= rec.wall[-1] + 0.01


# --- the output lease, the safe state and set, across processes -------------------

HOLDER_CHILD = textwrap.dedent(
    """
    import sys, quendrix
    with quendrix.open(int(sys.argv[1])) as card:
        card.send(motor1=200)
        print("holding", flush=True)
        sys.stdin.read()  # until the test closes it
    """
)


def ctl(*args):
    return subprocess.run([os.environ["QUENDRIX_CTL"], *map(str, args)], capture_output=True, text=True, timeout=60)


def test_the_lease_between_two_scripts_and_quendrixctl_and_readers_beside_it(virtual_card):
    card = virtual_card()
    holder = subprocess.Popen([sys.executable, "-c", HOLDER_CHILD, str(card.number)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "holding\n"
        with pytest.raises(quendrix.CardBusy) as refused:
            quendrix.open(card.number)
        assert f"card {card.number}: its outputs are in use by python3 -c (pid {holder.pid}) since " in str(refused.value)
        for command in (["send", card.number, "--motor1", "1"], ["set", card.number, "--motor1", "1"],
                        ["reset", card.number]):
            done = ctl(*command)
            assert done.returncode == 8, done.stderr
            assert done.stderr.startswith(f"quendrixctl: card {card.number}: its outputs are in use by python3 -c "
                                          f"(pid {holder.pid}) since "), done.stderr
            assert done.stderr.endswith("; nothing sent\n") and done.stderr.count("\n") == 1
        status = json.loads(ctl("status", card.number, "--json").stdout)
        assert (status["lease"]["pid"], status["lease"]["program"]) == (holder.pid, "python3 -c")
        assert status["outputs"]["motor"] == [200, 0, 0, 0]
        # a reader opens beside the writer, and reads
        with quendrix.open(card.number, outputs=False) as reader:
            card.send_inputs(analog=(42,) + (0,) * 7)
            assert reader.read(timeout=10).analog[0] == 42
            with pytest.raises(quendrix.ReadOnly):
                reader.send(motor1=1)
        assert card.outputs == [MOTOR1_200]
    finally:
        holder.stdin.close()
        assert holder.wait(30) == 0
    assert card.wait_outputs(2) == [MOTOR1_200, RESET]
    assert json.loads(ctl("status", card.number, "--json").stdout)["lease"] is None
    with quendrix.open(card.number, safe_state=None):
        pass


# A script that drives Motor1 and then ends in one way. It says when it is
# about to end, on the clock that the test reads too (CLOCK_MONOTONIC).
WRITER_CHILD = textwrap.dedent(
    """
    import ast, os, sys, time, quendrix
    number, way, safe_state = int(sys.argv[1]), sys.argv[2], ast.literal_eval(sys.argv[3])
    card = quendrix.open(number, safe_state=safe_state)
    card.send(motor1=200)
    print("driving", flush=True)
    if way == "close":
        with card:
            print("ending", time.monotonic(), flush=True)
    elif way == "exception":
        print("ending", time.monotonic(), flush=True)
        raise RuntimeError("a mistake in the script")
    else:
        time.sleep(600)  # until the test's signal
    """
)


@pytest.mark.parametrize(
    "way, safe_state",
    [
        ("close", "'reset'"),
        ("exception", "'reset'"),
        ("SIGTERM", "'reset'"),
        ("SIGINT", "'reset'"),
        ("SIGKILL", "'reset'"),
        ("SIGKILL of its process group", "'reset'"),
        ("SIGKILL", "{'motor1': 0, 'dout': 1}"),
        ("SIGKILL", "None"),
        ("close", "None"),
    ],
)
def test_the_safe_state_after_each_way_a_script_ends(virtual_card, way, safe_state):
    import signal
    import time

    card = virtual_card()
    script = subprocess.Popen([sys.executable, "-c", WRITER_CHILD, str(card.number), way, safe_state],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        assert script.stdout.readline() == "driving\n", script.stderr.read()
        assert card.wait_outputs(1) == [MOTOR1_200]
        if way.startswith("SIG"):
            signals = dict(SIGTERM=signal.SIGTERM, SIGINT=signal.SIGINT, SIGKILL=signal.SIGKILL)
            ended = time.monotonic()
            if way.endswith("process group"):
                os.killpg(script.pid, signal.SIGKILL)
            else:
                os.kill(script.pid, signals[way.split()[0]])
        else:
            line = script.stdout.readline()
            assert line.startswith("ending "), line
            ended = float(line.split()[1])
        if safe_state == "None":
            script.wait(30)
            # The lease is free once the script has gone; nothing was sent.
            with quendrix.open(card.number, outputs=False) as reader:
                assert reader.outputs["motor1"] == 200
            assert json.loads(ctl("status", card.number, "--json").stdout)["lease"] is None
            assert card.outputs == [MOTOR1_200]
            return
        card.wait_outputs(2)
        took = time.monotonic() - ended
        print(f"measured: {way}: the safe state {took * 1000:.1f} ms after the end")
        expected = RESET if safe_state == "'reset'" else bytes.fromhex("00 FF FF FF FF FF 00 00 00 00 01 00 00 00 00 00 00")
        assert card.outputs[1] == expected
        assert took < 0.5
        script.wait(30)
        deadline = time.monotonic() + 10
        while json.loads(ctl("status", card.number, "--json").stdout)["lease"] is not None:
            assert time.monotonic() < deadline, "the guard kept the lease"
        assert len(card.outputs) == 2
        # The safe state counts as sent: set starts from it.
        assert ctl("set", card.number, "--motor2", "3").returncode == 0
        assert card.wait_outputs(3)[2] == bytes(expected[:7]) + b"\x03" + bytes(expected[8:])
    finally:
        if script.poll() is None:
            os.killpg(script.pid, signal.SIGKILL)
        script.wait(30)


def test_set_across_quendrixctl_processes_and_then_python(virtual_card):
    card = virtual_card()
    assert ctl("set", card.number, "--ser1", "100").returncode == 0
    assert ctl("set", card.number, "--motor1", "5").returncode == 0
    with quendrix.open(card.number, safe_state=None) as c:
        assert c.outputs == dict(ser1=100, ser2=0, ser3=0, ser4=0, motor1=5, motor2=0, motor3=0, motor4=0, dout=0)
        c.set(dout=0x81)
    assert ctl("send", card.number, "--motor2", "1").returncode == 0
    assert ctl("set", card.number, "--ser4", "1023").returncode == 0
    # Ser-1 100 goes as 923 (0x39B); Ser-4 1023 as 0, its top bits in bits 1-0 of byte 5
    assert card.wait_outputs(5) == [
        bytes.fromhex("00 9B FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00"),
        bytes.fromhex("00 9B FF FF FF FF 05 00 00 00 00 00 00 00 00 00 00"),
        bytes.fromhex("00 9B FF FF FF FF 05 00 00 00 81 00 00 00 00 00 00"),
        bytes.fromhex("00 FF FF FF FF FF 00 01 00 00 00 00 00 00 00 00 00"),
        bytes.fromhex("00 FF FF FF 00 FC 00 01 00 00 00 00 00 00 00 00 00"),
    ]
    status = ctl("status", card.number)
    assert status.returncode == 0
    assert status.stdout.splitlines()[1:3] == [
        "lease   free",
        "outputs ser1 0 ser2 0 ser3 0 ser4 1023 motor1 0 motor2 1 motor3 0 motor4 0 dout 0x00"]


KILLED_PYTEST = textwrap.dedent(
    """
    import os, time, quendrix

    def test_drives_the_motor():
        with quendrix.open(int(os.environ["BENCH_CARD"])) as card:
            card.send(motor1=200)
            time.sleep(600)
    """
)


def test_a_pytest_run_killed_while_it_drives_a_motor_leaves_the_card_at_its_safe_state(virtual_card, tmp_path):
    import signal
    import time

    card = virtual_card()
    (tmp_path / "test_motor.py").write_text(KILLED_PYTEST)
    run = subprocess.Popen([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", str(tmp_path)],
                           cwd=tmp_path, env=dict(os.environ, BENCH_CARD=str(card.number)),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        assert card.wait_outputs(1, timeout=60) == [MOTOR1_200]
        killed = time.monotonic()
        os.killpg(run.pid, signal.SIGKILL)
        assert card.wait_outputs(2) == [MOTOR1_200, RESET]
        print(f"measured: pytest's process group killed: the safe state {(time.monotonic() - killed) * 1000:.1f} ms after")
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
        run.wait(30)


# Its safe state: valve 20, brake 50, pump on.
VALVE_BENCH = pathlib.Path(__file__).resolve().parent / "valve_bench.toml"


def test_a_profile_names_the_inputs_sets_by_name_and_leaves_its_safe_state(virtual_card):
    card = virtual_card(inputs=[dict(analog=(51,) + (0,) * 7, word=1)])
    with quendrix.open(card.number, profile=VALVE_BENCH) as c:
        assert c.read(timeout=10).values == {"supply": pytest.approx(1.0, rel=1e-12), "door": "closed"}
        c.set(valve=40, pump=True)
        with pytest.raises(quendrix.OutputRefused, match=r"valve \(ser1\): 90 % is above the high limit 80 %"):
            c.set(pump=False, valve=90)
        c.set(pump=False)
    # 40 % is raw 409.2: 409 goes out; the refused call sent nothing; then
    # the profile's safe state: valve 20 % (raw 204.6: 205), brake 50 %
    # (127.5: 128), pump on
    assert [_core._output_values(report) for report in card.wait_outputs(3)] == [
        ((409, 0, 0, 0), (0, 0, 0, 0), 0b100),
        ((409, 0, 0, 0), (0, 0, 0, 0), 0),
        ((205, 0, 0, 0), (128, 0, 0, 0), 0b100),
    ]
    assert len(card.outputs) == 3


def test_python_and_quendrixctl_read_the_same_scaled_values_from_one_card(virtual_card):
    card = virtual_card(pattern="loopback")  # Ser-1 / 4 -> An-1, O1 -> IN1
    with quendrix.open(card.number, profile=VALVE_BENCH) as c:
        for valve, door, raw in ((0, False, 0), (33, True, 338), (80, True, 818)):
            c.set(valve=valve, o1=door)
            inputs = c.wait_until(lambda i: i.analog[0] == raw // 4 and i.digital[0] == door, timeout=10)
            supply = raw // 4 * 5 / 255
            assert inputs.values == {"supply": pytest.approx(supply, rel=1e-12),
                                     "door": "closed" if door else "open"}
            # quendrixctl beside the script, reading the same card with the
            # same profile: its values are Python's, with the channel's decimals.
            done = ctl("--profile", VALVE_BENCH, "read", card.number, "--count", 1, "--json")
            assert done.returncode == 0, done.stderr
            line = json.loads(done.stdout)
            assert line["analog"][0] == raw // 4
            assert line["values"] == {"supply": round(inputs.values["supply"], 2), "door": inputs.values["door"]}
            text = ctl("--profile", VALVE_BENCH, "read", card.number, "--count", 1)
            assert text.returncode == 0, text.stderr
            assert f"supply={inputs.values['supply']:.2f} V" in text.stdout
            assert f"door={inputs.values['door']}" in text.stdout
