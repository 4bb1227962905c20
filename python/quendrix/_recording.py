"""quendrix.Recording: a block of a card's input reports as numpy arrays, and
the files it is saved in and read back from (the CSV of quendrix_scope and
quendrixctl read --csv, the JSON lines of quendrixctl read --json)."""

import os
from typing import Any, Dict, Optional, Union

import numpy as np

from . import _core

PathLike = Union[str, "os.PathLike[str]"]

# The columns of the CSV, in its order; to_pandas() names its columns so.
CSV_COLUMNS = (
    ["t", "card"]
    + ["an%d" % n for n in range(1, 9)]
    + ["in%d" % n for n in range(1, 11)]
    + ["wall"]
)

_BITS = np.arange(10, dtype=np.uint16)


class Recording:
    """A block of input reports of one card (or of several, read from a file
    that holds several), one row per report, as numpy arrays:

    t        float64, seconds of time.monotonic() (for a file: as in the file)
    wall     float64, Unix seconds (time.time()) at the same instant
    analog   uint8, N x 8: An-1..An-8, 0..255
    digital  uint8, N x 10: IN1..IN10, 1 for on
    word     uint16: the ten digital inputs as one number, bit 0 IN1
    card     uint16: the card's number, per row
    profile  the quendrix.Profile of the card it came from, or None

    Card.record(), quendrix.record_many(), quendrix.load_csv() and
    quendrix.load_jsonl() make them. len() is the number of reports; a slice
    or an index array (rec[100:200], rec[rec.analog[:, 0] > 128]) gives a
    Recording of those rows. overruns: reports the card's buffer dropped
    during the block; queue_fulls: reports of the block read just after the
    system's own queue of the card's node was full, before each of which
    reports may have been lost, how many nobody can tell (a slice keeps the
    counts of the block it came from).
    With a profile, values holds the named inputs per row, and to_pandas()
    and save_csv() add them as columns after the raw ones.
    """

    __slots__ = ("t", "wall", "analog", "digital", "word", "card", "overruns", "profile", "queue_fulls")

    def __init__(self, t: Any, wall: Any, analog: Any, word: Any, card: Any, overruns: int = 0,
                 profile: Optional[_core.Profile] = None, queue_fulls: int = 0) -> None:
        self.t = np.asarray(t, dtype=np.float64)
        self.wall = np.asarray(wall, dtype=np.float64)
        self.analog = np.asarray(analog, dtype=np.uint8)
        self.word = np.asarray(word, dtype=np.uint16)
        self.card = np.asarray(card, dtype=np.uint16)
        n = len(self.t)
        if self.analog.shape != (n, 8):
            raise ValueError("analog must be N x 8 for %d reports, not %s" % (n, self.analog.shape))
        for name in ("wall", "word", "card"):
            if getattr(self, name).shape != (n,):
                raise ValueError("%s must hold one value for each of the %d reports" % (name, n))
        if np.any(self.word > 1023):
            raise ValueError("word holds the ten digital inputs: 0..1023")
        self.digital = ((self.word[:, None] >> _BITS) & 1).astype(np.uint8)
        self.overruns = int(overruns)
        self.queue_fulls = int(queue_fulls)
        if profile is not None and not isinstance(profile, _core.Profile):
            raise TypeError("profile must be a quendrix.Profile or None, not %s" % type(profile).__name__)
        self.profile = profile

    def __len__(self) -> int:
        return len(self.t)

    def __getitem__(self, rows: Any) -> "Recording":
        if isinstance(rows, (int, np.integer)):
            raise TypeError("a Recording is indexed by rows: rec[i:i + 1] for one report, or rec.analog[i]")
        return Recording(self.t[rows], self.wall[rows], self.analog[rows], self.word[rows], self.card[rows],
                         self.overruns, self.profile, self.queue_fulls)

    def __repr__(self) -> str:
        cards = sorted({int(c) for c in np.unique(self.card)})
        span = float(self.t[-1] - self.t[0]) if len(self) else 0.0
        return "<quendrix.Recording %d reports of card%s %s over %.3f s, overruns=%d%s>" % (
            len(self), "" if len(cards) == 1 else "s", ",".join(map(str, cards)) or "-", span, self.overruns,
            ", queue_fulls=%d" % self.queue_fulls if self.queue_fulls else "")

    @property
    def values(self) -> Dict[str, Any]:
        """The profile's named inputs, one value per report, as Inputs.values has
        them for one: {name: array}, a float64 array of values in the unit for
        an analog input, an object array of state texts ("open", "closed") for
        a digital one; in the order of Profile.inputs. {} without a profile."""
        if self.profile is None:
            return {}
        return dict(_core._named_columns(self.profile, self.analog, self.word))

    def to_pandas(self) -> Any:
        """A pandas DataFrame of the reports: the CSV's columns (t, card, an1..an8,
        in1..in10, wall), then with a profile its named inputs (values, as in
        Recording.values), indexed by the time of day (a DatetimeIndex in UTC made
        from wall, named "time"). Needs pandas (Debian: python3-pandas)."""
        try:
            import pandas  # type: ignore[import]
        except ImportError as error:
            raise ImportError("Recording.to_pandas() needs pandas, which is not installed "
                              "(Debian: apt install python3-pandas; or pip install pandas)") from error
        columns: dict = {"t": self.t, "card": self.card}
        for n in range(8):
            columns["an%d" % (n + 1)] = self.analog[:, n]
        for n in range(10):
            columns["in%d" % (n + 1)] = self.digital[:, n]
        columns["wall"] = self.wall
        index = pandas.DatetimeIndex(pandas.to_datetime(self.wall, unit="s", utc=True), name="time")
        frame = pandas.DataFrame(columns, index=index, columns=CSV_COLUMNS)
        named = self.values
        if not named:
            return frame
        # Beside the raw columns, never in place of one (a profile may name
        # an input "t" or "wall").
        return pandas.concat([frame, pandas.DataFrame(named, index=index)], axis=1)

    def save_csv(self, path: PathLike) -> None:
        """Writes the reports to path in the CSV of quendrix_scope and quendrixctl
        read --csv (t and wall to the millisecond, as that format has them; t as
        this recording holds it), with a profile its named inputs as columns
        after wall, as quendrixctl --profile writes them (an analog input with
        its decimals, a digital one its state's text). quendrix.load_csv reads
        it back."""
        _core._save_csv(os.fspath(path), self.t, self.card, self.analog, self.word, self.wall, self.profile)


def _profile_of(profile: Union[None, _core.Profile, PathLike]) -> Optional[_core.Profile]:
    if profile is None or isinstance(profile, _core.Profile):
        return profile
    return _core.Profile(profile)


def _from_columns(columns: dict, profile: Optional[_core.Profile]) -> Recording:
    return Recording(columns["t"], columns["wall"], columns["analog"], columns["word"], columns["card"],
                     columns.get("overruns", 0), profile, columns.get("queue_fulls", 0))


def load_csv(path: PathLike, profile: Union[None, _core.Profile, PathLike] = None) -> Recording:
    """Reads a CSV that quendrix_scope, quendrixctl read --csv or
    Recording.save_csv wrote into a Recording. Rows that mark an unplug or
    the card's return hold no inputs and are left out. A file from before
    wall was recorded gives NaN walls. The named columns of a file written
    with a profile are not read: they follow from the raw ones. profile (a
    quendrix.Profile or a path) gives the Recording its named inputs again;
    for a file with named columns it must name the same inputs, in the same
    order, or ValueError says which it names. Raises ValueError naming the
    file and the line of the first bad line, OSError when it cannot be
    read."""
    profile = _profile_of(profile)
    columns = _core._load_csv(os.fspath(path))
    named = list(columns.get("named", []))
    if profile is not None and named and named != list(profile.inputs):
        raise ValueError("%s: its named columns are %s, the profile %s names %s" % (
            os.fspath(path), ", ".join(named), profile.file, ", ".join(profile.inputs) or "no input"))
    return _from_columns(columns, profile)


def load_jsonl(path: PathLike, profile: Union[None, _core.Profile, PathLike] = None) -> Recording:
    """Reads the JSON lines of quendrixctl read --json (the recordings vcard
    --replay plays) into a Recording. The lines that tell of reports lost add
    up to its overruns, and those of reports that may have been lost
    ("lost":null) to its queue_fulls; the "values" of lines written with a profile are not
    read (they follow from the raw ones), and profile (a quendrix.Profile or
    a path) gives the Recording its named inputs again. Raises ValueError
    naming the file and the line of the first bad line, OSError when it
    cannot be read."""
    return _from_columns(_core._load_jsonl(os.fspath(path)), _profile_of(profile))
