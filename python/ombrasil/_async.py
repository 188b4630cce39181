"""The Client's methods as coroutines, each call run in a worker thread."""

from __future__ import annotations

import asyncio
import functools
from typing import Any, Callable, Iterable, Mapping, Optional, TypeVar, Union

from ._client import Client
from ._types import (
    BalanceResult,
    ConsumeResult,
    DateLike,
    UsageEvent,
    UsageReportResult,
    UsageSummary,
)

__all__ = ["AsyncClient"]

T = TypeVar("T")


async def _in_thread(fn: Callable[..., T], *args: Any) -> T:
    # The library call cannot be interrupted: a cancelled coroutine stops
    # waiting, while the call runs to its end in its thread.
    loop = asyncio.get_running_loop()
    return await loop.run_in_executor(None, functools.partial(fn, *args))


class AsyncClient:
    """Like :class:`Client`, with coroutine methods for asyncio programs.

    Each call runs in the event loop's default executor, so the loop goes on
    while the library waits for the service.
    """

    def __init__(self, license_key: str, server_endpoint: Optional[str] = None,
                 api_key: Optional[str] = None, enable_logging: bool = False) -> None:
        # Creating a client does not contact the service.
        self._client = Client(license_key, server_endpoint=server_endpoint,
                              api_key=api_key, enable_logging=enable_logging)

    @property
    def client(self) -> Client:
        """The underlying blocking client."""
        return self._client

    @property
    def handle(self) -> Optional[int]:
        return self._client.handle

    @property
    def closed(self) -> bool:
        return self._client.closed

    async def consume(self, feature: str, operation_id: str, quantity: int = 1) -> ConsumeResult:
        return await _in_thread(self._client.consume, feature, operation_id, quantity)

    async def balance(self) -> BalanceResult:
        return await _in_thread(self._client.balance)

    async def report_usage(self, events: Iterable[Union[UsageEvent, Mapping[str, Any]]]
                           ) -> UsageReportResult:
        # The events are read here, on the loop's thread, so a generator is
        # never advanced from a worker thread.
        if isinstance(events, (UsageEvent, Mapping, str, bytes)):
            raise TypeError("events must be an iterable of events")
        return await _in_thread(self._client.report_usage, list(events))

    async def usage(self, start: Optional[DateLike] = None,
                    end: Optional[DateLike] = None) -> UsageSummary:
        return await _in_thread(self._client.usage, start, end)

    async def close(self) -> None:
        """Disposes the client (does not block)."""
        self._client.close()

    dispose = close

    async def __aenter__(self) -> "AsyncClient":
        return self

    async def __aexit__(self, *exc: object) -> None:
        self._client.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"handle={self.handle}"
        return f"<ombrasil.AsyncClient {state}>"
