"""Python interface to ombrasil, the licensing and usage client library.

Draw metered credit under idempotent operation ids, read the balance, report
usage events and read usage totals, through the shared library
``libombrasil.so.1``. It is found through the ``OMBRASIL_LIBRARY`` variable,
then beside this package, then on the system's library path.
"""

from ._async import AsyncClient
from ._client import Client, hardware_id, library_path, new_operation_id, version
from ._errors import (
    InvalidArgumentError,
    InvalidHandleError,
    OmbrasilError,
    OmbrasilLoadError,
)
from ._types import (
    BalanceResult,
    ConsumeResult,
    UsageEvent,
    UsageEventResult,
    UsageReportResult,
    UsageSummary,
    UsageTotals,
)

__all__ = [
    "AsyncClient",
    "BalanceResult",
    "Client",
    "ConsumeResult",
    "InvalidArgumentError",
    "InvalidHandleError",
    "OmbrasilError",
    "OmbrasilLoadError",
    "UsageEvent",
    "UsageEventResult",
    "UsageReportResult",
    "UsageSummary",
    "UsageTotals",
    "hardware_id",
    "library_path",
    "new_operation_id",
    "version",
]
