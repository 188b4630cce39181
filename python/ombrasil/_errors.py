"""Exceptions raised for replies with "ok" false and for a library that cannot be loaded."""

from __future__ import annotations

from typing import Optional, Sequence, Tuple

__all__ = [
    "OmbrasilError",
    "InvalidArgumentError",
    "InvalidHandleError",
    "OmbrasilLoadError",
]

# Codes for which sending the same report or query again may succeed. The
# library has already re-sent reports; a query it sends once.
_USAGE_RETRYABLE = frozenset({"NetworkError", "ServerError", "RateLimited"})


class OmbrasilError(Exception):
    """A reply with "ok" false: the call itself failed.

    ``code`` is the reply's error code ("InvalidArgument", "InvalidHandle",
    "Exception", or a usage report's or query's own code such as
    "NetworkError"), ``message`` its text.
    """

    def __init__(self, code: Optional[str], message: Optional[str]) -> None:
        super().__init__(f"{code}: {message}" if message else str(code))
        self.code = code
        self.message = message

    @property
    def is_retryable(self) -> bool:
        """True when making the same call again (same event ids) may succeed."""
        return self.code in _USAGE_RETRYABLE

    def __reduce__(self):  # keeps pickling (multiprocessing) working
        return (type(self), (self.code, self.message))


class InvalidArgumentError(OmbrasilError, ValueError):
    """The library refused an argument ("InvalidArgument")."""


class InvalidHandleError(OmbrasilError):
    """The client was disposed, or its handle is unknown ("InvalidHandle")."""


class OmbrasilLoadError(OmbrasilError):
    """The shared library could not be loaded; ``tried`` lists where it looked."""

    def __init__(self, message: str, tried: Sequence[Tuple[str, str]] = ()) -> None:
        super().__init__("LoadError", message)
        self.tried = tuple(tried)

    def __reduce__(self):
        return (type(self), (self.message, self.tried))


def error_for(code: Optional[str], message: Optional[str]) -> OmbrasilError:
    """The exception class that fits an error reply's code."""
    if code == "InvalidArgument":
        return InvalidArgumentError(code, message)
    if code == "InvalidHandle":
        return InvalidHandleError(code, message)
    return OmbrasilError(code, message)
