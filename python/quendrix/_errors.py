"""The errors of quendrix. Every one derives from quendrix.Error."""


class Error(Exception):
    """Base class of every error that quendrix raises for a card."""


class NoSuchCard(Error, LookupError):
    """No attached card has the number given to quendrix.open()."""


class AccessDenied(Error, PermissionError):
    """The card is attached but cannot be opened for reading and writing.

    On Linux the udev rule 70-brevanta.rules gives the user at the seat
    access; see "Using cards as a normal user" in the README.
    """


class CardGone(Error, ConnectionError):
    """The card was unplugged while it was being read."""


class WriteFailed(Error, OSError):
    """The card did not take an output report (Card.send or Card.reset)."""


class CardBusy(Error):
    """Another program holds the card's output lease (quendrix.open).

    Its message names that program and its pid. quendrix.open(n,
    outputs=False) opens the card for reading beside it.
    """


class ReadOnly(Error):
    """A write (send, set, reset) to a card opened with outputs=False.

    Raised before anything is written.
    """


class ProfileError(Error, ValueError):
    """A bench profile refused (quendrix.Profile, or a path given as profile=).

    Its message is FILE:LINE: REASON, as a compiler writes it (FILE: REASON
    for a file that cannot be read); file, line (0 for none) and reason hold
    the parts. Nothing was opened.
    """

    def __init__(self, message: str, file: str = "", line: int = 0, reason: str = "") -> None:
        super().__init__(message)
        self.file = file
        self.line = line
        self.reason = reason


class OutputRefused(Error, ValueError):
    """A value that an output of the profile refuses (Card.set, Channel.to_raw).

    The message names the channel and the limit or the raw range, for
    example "valve (ser1): 90 % is above the high limit 80 %". Nothing was
    sent: set() checks every value of a call before it writes any.
    """
