"""An example bench test: a card whose digital outputs are wired back to its
inputs O1..O8 -> IN1..IN8 and whose Ser-1 drives An-1 (the virtual card's
"loopback" pattern stands in for the wiring).

On a bench with a real card, point it at the card's number; in CI, without a
card, the virtual_card fixture plugs in a virtual one:

    pytest -p quendrix.pytest_plugin tests/python/test_bench_example.py
"""

import pytest

import quendrix


def settled_inputs(card, check, reports=50):
    """The first input report that passes check, within so many reports."""
    for _, inputs in zip(range(reports), card.reports(timeout=5)):
        if check(inputs):
            return inputs
    pytest.fail(f"no input report passed the check in {reports} reports")


@pytest.fixture
def bench_card(virtual_card):
    with quendrix.open(virtual_card(pattern="loopback", rate=100).number) as card:
        card.reset()
        yield card
        card.reset()


@pytest.mark.parametrize("pattern", [0b0000_0001, 0b1010_0101, 0b1111_1111])
def test_each_digital_output_comes_back_on_its_input(bench_card, pattern):
    bench_card.send(dout=pattern)
    inputs = settled_inputs(bench_card, lambda i: i.word & 0xFF == pattern)
    assert inputs.digital[:8] == tuple((pattern >> n) & 1 for n in range(8))


def test_ser1_sets_an1(bench_card):
    bench_card.send(ser1=800)
    inputs = settled_inputs(bench_card, lambda i: i.analog[0] != 0)
    assert inputs.analog[0] == 800 // 4
