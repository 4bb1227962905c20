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
