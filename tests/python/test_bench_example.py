"""An example bench test: a card whose digital outputs are wired back to its
inputs O1..O8 -> IN1..IN8 and whose Ser-1 drives An-1 (the virtual card's
"loopback" pattern stands in for the wiring).

On a bench with a real card, point it at the card's number; in CI, without a
card, the virtual_card fixture plugs in a virtual one:

    pytest -p quendrix.pytest_plugin tests/python/test_bench_example.py
"""

import pytest

import quendrix


@pytest.fixture
def bench_card(virtual_card):
    # The card's outputs are this test's until it ends, and then, however it
    # ends (a failure, Ctrl+C, a time-out that kills pytest), the card gets
    # its safe state: the reset.
    with quendrix.open(virtual_card(pattern="loopback", rate=100).number) as card:
        card.reset()
        yield card


@pytest.mark.parametrize("pattern", [0b0000_0001, 0b1010_0101, 0b1111_1111])
def test_each_digital_output_comes_back_on_its_input(bench_card, pattern):
    bench_card.send(dout=pattern)
    # The card may have sent one more report before it saw the send: wait
    # for the one that shows it (or fail after two seconds).
    inputs = bench_card.wait_until(lambda i: i.word & 0xFF == pattern, timeout=2.0)
    assert inputs.digital[:8] == tuple((pattern >> n) & 1 for n in range(8))
    # and it stays: a report taken from now on shows it too
    assert bench_card.latest(timeout=2.0).word & 0xFF == pattern


def test_ser1_sets_an1(bench_card):
    for value in (0, 256, 512, 768, 1023):
        bench_card.send(ser1=value)
        bench_card.wait_until(lambda i: i.analog[0] == value // 4, timeout=2.0)
        # a second of it into numpy: An-1 held at the value all along
        block = bench_card.record(seconds=1.0)
        assert set(block.analog[:, 0].tolist()) == {value // 4}
