"""Loading the shared library, and one call: arguments in, reply out, reply freed."""

from __future__ import annotations

import ctypes
import json
import os
import threading
from decimal import Decimal
from typing import Any, Dict, List, Optional, Tuple

from ._errors import OmbrasilError, OmbrasilLoadError, error_for

LIBRARY_VARIABLE = "OMBRASIL_LIBRARY"
LIBRARY_NAME = "libombrasil.so.1"

_c_int64 = ctypes.c_int64
_c_text = ctypes.c_char_p
# Replies come back as plain addresses: a c_char_p result would be copied
# into bytes and its address lost, so it could never be given to lp_free.
_c_reply = ctypes.c_void_p

_SIGNATURES: Dict[str, Tuple[list, Any]] = {
    "lp_version": ([], _c_reply),
    "lp_hardware_id": ([], _c_reply),
    "lp_client_create": ([_c_text], _c_reply),
    "lp_client_report_usage": ([_c_int64, _c_text], _c_reply),
    "lp_client_usage": ([_c_int64, _c_text], _c_reply),
    "lp_client_meter_balance": ([_c_int64], _c_reply),
    "lp_client_meter_consume": ([_c_int64, _c_text], _c_reply),
    "lp_client_dispose": ([_c_int64], _c_reply),
    "lp_free": ([ctypes.c_void_p], None),
}


def _reject_constant(name: str) -> Any:
    raise ValueError(f"unexpected JSON constant {name}")


def encode_argument(value: Any) -> bytes:
    """Compact UTF-8 JSON for an argument of the C interface."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"),
                      allow_nan=False).encode("utf-8")


def parse_reply(raw: bytes) -> Dict[str, Any]:
    """The reply envelope as a dict; amounts with a fraction become Decimal."""
    try:
        # Decimal for every non-integer number, so no amount ever passes
        # through a binary float.
        value = json.loads(raw.decode("utf-8"), parse_float=Decimal,
                           parse_constant=_reject_constant)
    except ValueError as e:
        raise OmbrasilError("InvalidReply", f"The library's reply is not JSON: {e}") from None
    if not isinstance(value, dict) or not isinstance(value.get("ok"), bool):
        raise OmbrasilError("InvalidReply", "The library's reply is not a reply envelope.")
    return value


class Library:
    """The loaded shared library with every export declared."""

    def __init__(self, cdll: ctypes.CDLL, source: str) -> None:
        self.source = source
        for name, (argtypes, restype) in _SIGNATURES.items():
            try:
                fn = getattr(cdll, name)
            except AttributeError:
                raise OmbrasilLoadError(
                    f"{source} was loaded but has no function {name}; "
                    "it is not the ombrasil library.", [(source, f"no {name}")]) from None
            fn.argtypes = argtypes
            fn.restype = restype
            setattr(self, name, fn)
        self._cdll = cdll  # keeps the library mapped while this object lives

    def take_reply(self, address: Optional[int]) -> Dict[str, Any]:
        """Copies the reply, frees it exactly once, then reads the copy."""
        if not address:
            raise OmbrasilError("NoReply", "The library could not make a reply "
                                "(it may have run out of memory).")
        try:
            raw = ctypes.string_at(address)
        finally:
            self.lp_free(address)
        return parse_reply(raw)

    def call(self, name: str, *args: Any) -> Dict[str, Any]:
        """Calls one export (the interpreter lock is released meanwhile) and
        returns its "ok" true envelope, or raises its error."""
        reply = self.take_reply(getattr(self, name)(*args))
        if reply["ok"] is not True:
            error = reply.get("error")
            code = message = None
            if isinstance(error, dict):
                if isinstance(error.get("code"), str):
                    code = error["code"]
                if isinstance(error.get("message"), str):
                    message = error["message"]
            raise error_for(code, message)
        return reply


def candidates() -> List[Tuple[str, str]]:
    """Where the library is looked for, in order, as (place, path or name)."""
    configured = os.environ.get(LIBRARY_VARIABLE)
    if configured:
        # A library named by the caller is the only one tried: falling back
        # to another copy would hide which library is really in use.
        return [(LIBRARY_VARIABLE, configured)]
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    return [("beside the package", beside), ("system library path", LIBRARY_NAME)]


def load() -> Library:
    tried: List[Tuple[str, str]] = []
    for place, target in candidates():
        if place == "beside the package" and not os.path.exists(target):
            tried.append((target, "not found"))
            continue
        try:
            cdll = ctypes.CDLL(target)
        except OSError as e:
            tried.append((target, str(e)))
            continue
        return Library(cdll, target)
    listing = "; ".join(f"{target} ({reason})" for target, reason in tried)
    raise OmbrasilLoadError(
        f"Could not load the ombrasil library. Looked at: {listing}. Set "
        f"{LIBRARY_VARIABLE} to the path of {LIBRARY_NAME}, or install it.", tried)


_lock = threading.Lock()
_library: Optional[Library] = None


def library() -> Library:
    """The process's library, loaded on first use. A failed load is tried
    again on the next call."""
    global _library
    lib = _library
    if lib is None:
        with _lock:
            if _library is None:
                _library = load()
            lib = _library
    return lib
