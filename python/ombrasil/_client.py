"""Module functions and the Client."""

from __future__ import annotations

import threading
import uuid
import weakref
from typing import Any, Dict, Iterable, Mapping, Optional, Union

from ._errors import InvalidHandleError, OmbrasilError
from ._native import Library, encode_argument, library
from ._types import (
    BalanceResult,
    ConsumeResult,
    DateLike,
    UsageEvent,
    UsageReportResult,
    UsageSummary,
    event_to_json,
    format_date,
)

__all__ = ["version", "hardware_id", "new_operation_id", "library_path", "Client"]


def version() -> str:
    """The library's version, such as "1.19.1"."""
    reply = library().call("lp_version")
    value = reply.get("version")
    return value if isinstance(value, str) else "0.0.0"


def hardware_id() -> Optional[str]:
    """The stable identifier of this device (64 lower-case hexadecimal
    characters when the library made it). Reads a protected per-user store."""
    value = library().call("lp_hardware_id").get("hardwareId")
    return value if isinstance(value, str) else None


def new_operation_id() -> str:
    """A new operation id for one logical consume. Keep it and pass the same
    id again when retrying that consume: the service charges it once."""
    return str(uuid.uuid4())


def library_path() -> str:
    """The path (or name) of the shared library in use, loading it if needed."""
    return library().source


def _require_text(value: Any, name: str, optional: bool = False) -> None:
    if value is None and optional:
        return
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")


def _dispose(lib: Library, handle: int) -> None:
    # Runs at most once per handle: from close() or from the collector.
    try:
        lib.call("lp_client_dispose", handle)
    except Exception:
        pass


class Client:
    """A client of the licensing and usage service.

    Create it with the licence key; ``server_endpoint`` and ``api_key`` are
    optional (settings files next to the program may supply them). Use it as
    a context manager, or call :meth:`close`; a client that is garbage
    collected is disposed then. Every method may be called from any thread;
    service calls block the calling thread, not the interpreter.
    """

    def __init__(self, license_key: str, server_endpoint: Optional[str] = None,
                 api_key: Optional[str] = None, enable_logging: bool = False) -> None:
        _require_text(license_key, "license_key")
        _require_text(server_endpoint, "server_endpoint", optional=True)
        _require_text(api_key, "api_key", optional=True)
        if not isinstance(enable_logging, bool):
            raise TypeError("enable_logging must be a bool")
        options: Dict[str, Any] = {"licenseKey": license_key}
        if server_endpoint is not None:
            options["serverEndpoint"] = server_endpoint
        if api_key is not None:
            options["apiKey"] = api_key
        if enable_logging:
            options["enableLogging"] = True
        lib = library()
        handle = lib.call("lp_client_create", encode_argument(options)).get("handle")
        if isinstance(handle, bool) or not isinstance(handle, int):
            raise OmbrasilError("InvalidReply", "The library's reply has no handle.")
        self._lib = lib
        self._handle: Optional[int] = handle
        self._lock = threading.Lock()
        self._finalizer = weakref.finalize(self, _dispose, lib, handle)
        self._finalizer.atexit = False

    # -- life

    @property
    def handle(self) -> Optional[int]:
        """The library's handle, or None once the client is closed."""
        return self._handle

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Disposes the client. Calls still running on it finish normally;
        later calls raise InvalidHandleError. Closing again does nothing."""
        with self._lock:
            if self._handle is None:
                return
            self._handle = None
        self._finalizer()

    dispose = close

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._handle is None else f"handle={self._handle}"
        return f"<ombrasil.Client {state}>"

    def _live_handle(self) -> int:
        handle = self._handle
        if handle is None:
            raise InvalidHandleError("InvalidHandle", "The client has been closed.")
        return handle

    # -- metering

    def consume(self, feature: str, operation_id: str, quantity: int = 1) -> ConsumeResult:
        """Draws ``quantity`` units of credit for ``feature``.

        Reuse ``operation_id`` (see :func:`new_operation_id`) when retrying
        the same logical operation. Transient failures are re-sent by the
        library (at most three requests). A refused charge, such as
        "InsufficientBalance", is a result with ``success`` false.
        """
        _require_text(feature, "feature")
        _require_text(operation_id, "operation_id")
        if isinstance(quantity, bool) or not isinstance(quantity, int):
            raise TypeError(f"quantity must be an int, not {type(quantity).__name__}")
        request = encode_argument(
            {"feature": feature, "operationId": operation_id, "quantity": quantity})
        reply = self._lib.call("lp_client_meter_consume", self._live_handle(), request)
        return ConsumeResult.from_reply(reply.get("result"))

    def balance(self) -> BalanceResult:
        """Reads the balance of the client's credit meter (one request)."""
        reply = self._lib.call("lp_client_meter_balance", self._live_handle())
        return BalanceResult.from_reply(reply.get("balance"))

    # -- usage

    def report_usage(self, events: Iterable[Union[UsageEvent, Mapping[str, Any]]]
                     ) -> UsageReportResult:
        """Reports usage events, in batches of 100, with retries.

        Raises OmbrasilError when the report failed as a whole (its code,
        for example "NetworkError", tells why; report the same events again
        when ``is_retryable``).
        """
        if isinstance(events, (UsageEvent, Mapping, str, bytes)):
            raise TypeError("events must be an iterable of events")
        body = encode_argument({"events": [event_to_json(e) for e in events]})
        reply = self._lib.call("lp_client_report_usage", self._live_handle(), body)
        return UsageReportResult.from_reply(reply.get("result"))

    def usage(self, start: Optional[DateLike] = None,
              end: Optional[DateLike] = None) -> UsageSummary:
        """Reads the usage totals recorded for the period (one request).
        Without bounds the service chooses the period."""
        query: Dict[str, Any] = {}
        if start is not None:
            query["from"] = format_date(start, "start")
        if end is not None:
            query["to"] = format_date(end, "end")
        reply = self._lib.call("lp_client_usage", self._live_handle(), encode_argument(query))
        return UsageSummary.from_reply(reply.get("usage"))
