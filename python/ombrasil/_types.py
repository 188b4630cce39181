"""Result records and the conversions between them and the reply JSON."""

from __future__ import annotations

import re
from dataclasses import dataclass, field, fields
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal
from typing import Any, Dict, Mapping, Optional, Tuple, Union

from ._errors import OmbrasilError

__all__ = [
    "ConsumeResult",
    "BalanceResult",
    "UsageEvent",
    "UsageEventResult",
    "UsageReportResult",
    "UsageTotals",
    "UsageSummary",
    "DateLike",
]

DateLike = Union[datetime, date, str]

# Codes for which the service may accept the same operation id later. The
# library compares them ignoring case.
_METER_RETRYABLE = frozenset(c.casefold() for c in (
    "NetworkError", "ConcurrencyConflict", "ServerError", "InternalError"))
# Codes for which the same events may be reported again; compared exactly.
_USAGE_RETRYABLE = frozenset({"NetworkError", "ServerError", "RateLimited"})


def _meter_retryable(success: bool, code: Optional[str]) -> bool:
    return not success and code is not None and code.casefold() in _METER_RETRYABLE


# ---------------------------------------------------------------- reading

def _invalid(what: str) -> OmbrasilError:
    return OmbrasilError("InvalidReply", f"The library's reply has {what}.")


def _obj(value: Any, key: str) -> Dict[str, Any]:
    if not isinstance(value, dict):
        raise _invalid(f'no object "{key}"')
    return value


def _bool(o: Mapping[str, Any], key: str) -> bool:
    v = o.get(key)
    if not isinstance(v, bool):
        raise _invalid(f'no boolean "{key}"')
    return v


def _int(o: Mapping[str, Any], key: str) -> int:
    v = o.get(key)
    if isinstance(v, bool) or not isinstance(v, int):
        raise _invalid(f'no integer "{key}"')
    return v


def _text(o: Mapping[str, Any], key: str) -> Optional[str]:
    v = o.get(key)
    if v is not None and not isinstance(v, str):
        raise _invalid(f'no text "{key}"')
    return v


def _amount(o: Mapping[str, Any], key: str) -> Decimal:
    v = _optional_amount(o, key)
    if v is None:
        raise _invalid(f'no amount "{key}"')
    return v


def _optional_amount(o: Mapping[str, Any], key: str) -> Optional[Decimal]:
    v = o.get(key)
    if v is None:
        return None
    # Integers arrive as int (exact), fractions as Decimal parsed from the
    # reply's own digits; both keep the value and scale the reply wrote.
    if isinstance(v, Decimal):
        return v
    if isinstance(v, int) and not isinstance(v, bool):
        return Decimal(v)
    raise _invalid(f'no amount "{key}"')


_DATE_TIME = re.compile(
    r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?"
    r"(Z|[+-]\d{2}:\d{2})?")


def parse_date_time(text: str) -> datetime:
    """A reply date: "Z" gives UTC, an offset gives that fixed offset, no
    zone gives a naive datetime. Digits beyond microseconds are dropped."""
    m = _DATE_TIME.fullmatch(text)
    if not m:
        raise _invalid(f'a date that cannot be read: "{text}"')
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    micro = int((m.group(7) or "").ljust(6, "0")[:6])
    zone = m.group(8)
    tz: Optional[timezone] = None
    if zone == "Z":
        tz = timezone.utc
    elif zone:
        sign = -1 if zone[0] == "-" else 1
        tz = timezone(sign * timedelta(hours=int(zone[1:3]), minutes=int(zone[4:6])))
    try:
        return datetime(year, month, day, hour, minute, second, micro, tzinfo=tz)
    except ValueError:
        raise _invalid(f'a date that cannot be read: "{text}"') from None


def _date(o: Mapping[str, Any], key: str) -> datetime:
    v = _optional_date(o, key)
    if v is None:
        raise _invalid(f'no date "{key}"')
    return v


def _optional_date(o: Mapping[str, Any], key: str) -> Optional[datetime]:
    v = o.get(key)
    if v is None:
        return None
    if not isinstance(v, str):
        raise _invalid(f'no date "{key}"')
    return parse_date_time(v)


# ---------------------------------------------------------------- writing

def format_date(value: DateLike, name: str) -> str:
    """A date for the library. An aware datetime is converted to UTC; a
    naive one is taken as UTC already, as the library takes a text without
    zone; a date is its midnight in UTC; a text is passed on as it is."""
    if isinstance(value, datetime):
        if value.tzinfo is not None and value.utcoffset() is not None:
            value = value.astimezone(timezone.utc)
        text = value.strftime("%Y-%m-%dT%H:%M:%S")
        if value.microsecond:
            text += f".{value.microsecond:06d}"
        # strftime pads years below 1000 inconsistently across platforms.
        return f"{value.year:04d}{text[text.index('-'):]}Z"
    if isinstance(value, date):
        return f"{value.year:04d}-{value.month:02d}-{value.day:02d}T00:00:00Z"
    if isinstance(value, str):
        return value
    raise TypeError(f"{name} must be a datetime, a date or a text, not {type(value).__name__}")


# ---------------------------------------------------------------- metering

@dataclass(frozen=True)
class ConsumeResult:
    """The outcome of one consume. A refused or failed charge is a result
    with ``success`` false, not an exception."""

    success: bool
    error_code: Optional[str]
    message: Optional[str]
    balance: Decimal
    metering_mode: Optional[str]
    cost_applied: Decimal
    idempotent_replay: bool
    is_insufficient_balance: bool

    @property
    def is_retryable(self) -> bool:
        """True when calling again with the same operation id may succeed.
        The library has already re-sent it up to three times."""
        return _meter_retryable(self.success, self.error_code)

    @classmethod
    def from_reply(cls, o: Any) -> "ConsumeResult":
        o = _obj(o, "result")
        return cls(
            success=_bool(o, "success"),
            error_code=_text(o, "errorCode"),
            message=_text(o, "message"),
            balance=_amount(o, "balance"),
            metering_mode=_text(o, "meteringMode"),
            cost_applied=_amount(o, "costApplied"),
            idempotent_replay=_bool(o, "idempotentReplay"),
            is_insufficient_balance=_bool(o, "isInsufficientBalance"),
        )


@dataclass(frozen=True)
class BalanceResult:
    """The state of the client's credit meter. A failed read is a result
    with ``success`` false, not an exception."""

    success: bool
    error_code: Optional[str]
    message: Optional[str]
    metering_mode: Optional[str]
    balance: Decimal
    low_balance_threshold: Optional[Decimal]
    unit_label: Optional[str]
    plan_name: Optional[str]
    allowance_amount: Optional[Decimal]
    allowance_period: Optional[str]
    allowance_used: Optional[Decimal]
    allowance_remaining: Optional[Decimal]
    period_start: Optional[datetime]
    next_renewal_at: Optional[datetime]
    is_low_balance: bool

    @property
    def is_retryable(self) -> bool:
        """True when reading the balance again may succeed."""
        return _meter_retryable(self.success, self.error_code)

    @classmethod
    def from_reply(cls, o: Any) -> "BalanceResult":
        o = _obj(o, "balance")
        return cls(
            success=_bool(o, "success"),
            error_code=_text(o, "errorCode"),
            message=_text(o, "message"),
            metering_mode=_text(o, "meteringMode"),
            balance=_amount(o, "balance"),
            low_balance_threshold=_optional_amount(o, "lowBalanceThreshold"),
            unit_label=_text(o, "unitLabel"),
            plan_name=_text(o, "planName"),
            allowance_amount=_optional_amount(o, "allowanceAmount"),
            allowance_period=_text(o, "allowancePeriod"),
            allowance_used=_optional_amount(o, "allowanceUsed"),
            allowance_remaining=_optional_amount(o, "allowanceRemaining"),
            period_start=_optional_date(o, "periodStart"),
            next_renewal_at=_optional_date(o, "nextRenewalAt"),
            is_low_balance=_bool(o, "isLowBalance"),
        )


# ---------------------------------------------------------------- usage

@dataclass(frozen=True)
class UsageEvent:
    """One usage event to report. ``event_id`` lets the service recognise an
    event it has already recorded, so a report can be sent again safely."""

    event_id: str = ""
    meter: str = "llm"
    model: str = ""
    input_tokens: int = 0
    output_tokens: int = 0
    cached_input_tokens: int = 0
    cache_write_tokens: int = 0
    reasoning_tokens: int = 0
    quantity: int = 0
    occurred_at: Optional[DateLike] = None


# Python field name -> key of the events JSON.
_EVENT_KEYS = {
    "event_id": "eventId",
    "meter": "meter",
    "model": "model",
    "input_tokens": "inputTokens",
    "output_tokens": "outputTokens",
    "cached_input_tokens": "cachedInputTokens",
    "cache_write_tokens": "cacheWriteTokens",
    "reasoning_tokens": "reasoningTokens",
    "quantity": "quantity",
    "occurred_at": "occurredAt",
}


def event_to_json(event: Union[UsageEvent, Mapping[str, Any]]) -> Dict[str, Any]:
    """The events JSON object of one event. A mapping may use the JSON keys
    ("eventId") or the field names ("event_id"); other keys pass through."""
    if isinstance(event, UsageEvent):
        out = {_EVENT_KEYS[f.name]: getattr(event, f.name) for f in fields(UsageEvent)}
    elif isinstance(event, Mapping):
        out = {}
        for key, value in event.items():
            if not isinstance(key, str):
                raise TypeError(f"usage event keys must be texts, not {type(key).__name__}")
            json_key = _EVENT_KEYS.get(key, key)
            if json_key in out:
                raise ValueError(f'usage event gives "{json_key}" twice')
            out[json_key] = value
    else:
        raise TypeError(f"a usage event must be a UsageEvent or a mapping, "
                        f"not {type(event).__name__}")
    occurred = out.get("occurredAt")
    if occurred is not None:
        out["occurredAt"] = format_date(occurred, "occurred_at")
    return out


@dataclass(frozen=True)
class UsageEventResult:
    """The service's verdict on one event ("accepted", "duplicate",
    "quarantined", "rejected", or another word kept as given)."""

    event_id: Optional[str]
    status: Optional[str]
    code: Optional[str]
    message: Optional[str]

    @classmethod
    def from_reply(cls, o: Any) -> "UsageEventResult":
        o = _obj(o, "results")
        return cls(_text(o, "eventId"), _text(o, "status"), _text(o, "code"),
                   _text(o, "message"))


@dataclass(frozen=True)
class UsageReportResult:
    """The outcome of a report. ``success`` false with ``results`` means a
    later batch failed: the listed events were taken, the rest must be
    reported again (same event ids)."""

    success: bool
    error_code: Optional[str]
    message: Optional[str]
    accepted: int
    duplicates: int
    quarantined: int
    rejected: int
    results: Tuple[UsageEventResult, ...] = field(default_factory=tuple)

    @property
    def is_retryable(self) -> bool:
        """True when reporting the same events again may succeed."""
        return not self.success and self.error_code in _USAGE_RETRYABLE

    @classmethod
    def from_reply(cls, o: Any) -> "UsageReportResult":
        o = _obj(o, "result")
        results = o.get("results")
        if not isinstance(results, list):
            raise _invalid('no array "results"')
        return cls(
            success=_bool(o, "success"),
            error_code=_text(o, "errorCode"),
            message=_text(o, "message"),
            accepted=_int(o, "accepted"),
            duplicates=_int(o, "duplicates"),
            quarantined=_int(o, "quarantined"),
            rejected=_int(o, "rejected"),
            results=tuple(UsageEventResult.from_reply(r) for r in results),
        )


@dataclass(frozen=True)
class UsageTotals:
    """Usage added up over a set of events."""

    meter: Optional[str]
    model: Optional[str]
    event_count: int
    input_tokens: int
    output_tokens: int
    cached_input_tokens: int
    cache_write_tokens: int
    reasoning_tokens: int
    quantity: int
    total_tokens: int

    @classmethod
    def from_reply(cls, o: Any) -> "UsageTotals":
        o = _obj(o, "total")
        return cls(
            meter=_text(o, "meter"),
            model=_text(o, "model"),
            event_count=_int(o, "eventCount"),
            input_tokens=_int(o, "inputTokens"),
            output_tokens=_int(o, "outputTokens"),
            cached_input_tokens=_int(o, "cachedInputTokens"),
            cache_write_tokens=_int(o, "cacheWriteTokens"),
            reasoning_tokens=_int(o, "reasoningTokens"),
            quantity=_int(o, "quantity"),
            total_tokens=_int(o, "totalTokens"),
        )


@dataclass(frozen=True)
class UsageSummary:
    """Usage totals the service recorded for a period."""

    start: datetime
    end: datetime
    last_event_at: Optional[datetime]
    app_reporting_allowed: bool
    total: UsageTotals
    by_model: Tuple[UsageTotals, ...]

    @classmethod
    def from_reply(cls, o: Any) -> "UsageSummary":
        o = _obj(o, "usage")
        by_model = o.get("byModel")
        if not isinstance(by_model, list):
            raise _invalid('no array "byModel"')
        return cls(
            start=_date(o, "from"),
            end=_date(o, "to"),
            last_event_at=_optional_date(o, "lastEventAt"),
            app_reporting_allowed=_bool(o, "appReportingAllowed"),
            total=UsageTotals.from_reply(o.get("total")),
            by_model=tuple(UsageTotals.from_reply(t) for t in by_model),
        )
