"""The package over a stand-in library: every reply freed exactly once, the
arguments it sends, the values it reads, errors, client life and threads."""

import asyncio
import gc
import threading
from datetime import date, datetime, timedelta, timezone
from decimal import Decimal

import pytest

import ombrasil
from ombrasil import (
    AsyncClient,
    Client,
    InvalidArgumentError,
    InvalidHandleError,
    OmbrasilError,
    UsageEvent,
)

EVENT = UsageEvent(event_id="e-1", model="m1", input_tokens=5)

# Every call the package makes, as (name, function).
CALLS = [
    ("version", lambda c: ombrasil.version()),
    ("hardware_id", lambda c: ombrasil.hardware_id()),
    ("create", lambda c: Client("KEY").close()),
    ("consume", lambda c: c.consume("ocr", "op-1")),
    ("balance", lambda c: c.balance()),
    ("report_usage", lambda c: c.report_usage([EVENT])),
    ("usage", lambda c: c.usage()),
    ("close", lambda c: c.close()),
]
CALL_IDS = [name for name, _ in CALLS]


@pytest.fixture
def client(fake):
    c = Client("KEY")
    yield c
    c.close()


def assert_all_freed_once(fake):
    assert fake.bad_frees == 0
    assert fake.freed == fake.made


@pytest.mark.parametrize("call", [c for _, c in CALLS], ids=CALL_IDS)
def test_every_reply_is_freed_once(fake, client, call):
    call(client)
    assert fake.made >= 1
    assert_all_freed_once(fake)


# Replies the package cannot use: each still goes back to lp_free, once.
BAD_REPLIES = [
    (b"not json", "InvalidReply"),
    (b"\xff\xfe{}", "InvalidReply"),
    (b"[1,2]", "InvalidReply"),
    (b'{"ok":"yes"}', "InvalidReply"),
    (b'{"ok":true,"version":1e400,"x":NaN}', "InvalidReply"),
    (b'{"ok":true,"result":5,"balance":[],"usage":null}', "InvalidReply"),
    (b'{"ok":false,"error":{"code":"Exception","message":"boom"}}', "Exception"),
    (b'{"ok":false,"error":null}', None),
]


@pytest.mark.parametrize("reply,code", BAD_REPLIES)
@pytest.mark.parametrize("call", [c for n, c in CALLS if n not in ("version", "hardware_id",
                                                                    "close")],
                         ids=[n for n in CALL_IDS if n not in ("version", "hardware_id",
                                                               "close")])
def test_unusable_replies_raise_and_are_freed_once(fake, client, call, reply, code):
    fake.set_reply(reply)
    with pytest.raises(OmbrasilError) as raised:
        call(client)
    assert raised.value.code == code
    assert_all_freed_once(fake)


def test_a_null_reply_raises_and_frees_nothing(fake, client):
    before = (fake.made, fake.freed)
    fake.set_null_replies(True)
    with pytest.raises(OmbrasilError) as raised:
        client.consume("ocr", "op-1")
    assert raised.value.code == "NoReply"
    assert (fake.made, fake.freed) == before and fake.bad_frees == 0


# ------------------------------------------------------------ arguments sent

def test_client_options_hold_only_what_was_given(fake):
    c = Client("KEY ", server_endpoint="http://127.0.0.1:1/api", api_key="ak",
               enable_logging=False)
    assert fake.last_argument() == {"licenseKey": "KEY ",
                                    "serverEndpoint": "http://127.0.0.1:1/api",
                                    "apiKey": "ak"}
    c.close()
    c = Client("K", enable_logging=True)
    assert fake.last_argument() == {"licenseKey": "K", "enableLogging": True}
    c.close()


def test_consume_sends_feature_operation_id_and_quantity(fake, client):
    client.consume("ocr", "  op-7 ", quantity=3)
    assert fake.last_handle == 7
    assert fake.last_argument() == {"feature": "ocr", "operationId": "  op-7 ", "quantity": 3}


PLUS_TWO = timezone(timedelta(hours=2))


@pytest.mark.parametrize("value,sent", [
    (datetime(2025, 3, 1, 12, 0, tzinfo=PLUS_TWO), "2025-03-01T10:00:00Z"),
    (datetime(2025, 3, 1, 12, 0, 0, 250000, tzinfo=timezone.utc), "2025-03-01T12:00:00.250000Z"),
    # A naive datetime is taken as UTC, as the library takes a text without zone.
    (datetime(2025, 3, 1, 12, 0), "2025-03-01T12:00:00Z"),
    (datetime(1, 1, 1), "0001-01-01T00:00:00Z"),
    (date(2025, 3, 1), "2025-03-01T00:00:00Z"),
    ("2025-03-01T12:00:00+02:00", "2025-03-01T12:00:00+02:00"),
])
def test_dates_are_sent_in_utc(fake, client, value, sent):
    client.report_usage([UsageEvent(event_id="e", occurred_at=value)])
    assert fake.last_argument()["events"][0]["occurredAt"] == sent
    client.usage(start=value, end=value)
    assert fake.last_argument() == {"from": sent, "to": sent}


def test_events_from_dataclasses_and_mappings(fake, client):
    when = datetime(2025, 3, 1, 9, 15, tzinfo=timezone.utc)
    client.report_usage(iter([
        UsageEvent(event_id="e-1", model="m1", input_tokens=1200, output_tokens=310,
                   occurred_at=when),
        {"eventId": "e-2", "meter": "pages", "quantity": 4, "extra": [1]},
        {"event_id": "e-3", "reasoning_tokens": 9, "occurred_at": when},
    ]))
    events = fake.last_argument()["events"]
    assert events[0] == {"eventId": "e-1", "meter": "llm", "model": "m1", "inputTokens": 1200,
                         "outputTokens": 310, "cachedInputTokens": 0, "cacheWriteTokens": 0,
                         "reasoningTokens": 0, "quantity": 0,
                         "occurredAt": "2025-03-01T09:15:00Z"}
    # Mappings pass through as the library reads them (it ignores "extra").
    assert events[1] == {"eventId": "e-2", "meter": "pages", "quantity": 4, "extra": [1]}
    assert events[2] == {"eventId": "e-3", "reasoningTokens": 9,
                         "occurredAt": "2025-03-01T09:15:00Z"}


def test_usage_without_bounds_sends_an_empty_query(fake, client):
    client.usage()
    assert fake.last_argument() == {}


@pytest.mark.parametrize("call,error", [
    (lambda c: c.consume("ocr", "op", quantity="5"), TypeError),
    (lambda c: c.consume("ocr", "op", quantity=True), TypeError),
    (lambda c: c.consume(None, "op"), TypeError),
    (lambda c: c.report_usage(UsageEvent()), TypeError),
    (lambda c: c.report_usage([42]), TypeError),
    (lambda c: c.report_usage([{"eventId": "a", "event_id": "b"}]), ValueError),
    (lambda c: c.usage(start=20250301), TypeError),
    (lambda c: Client(None), TypeError),
])
def test_wrong_python_types_are_refused_before_the_library(fake, client, call, error):
    made = fake.made
    with pytest.raises(error):
        call(client)
    assert fake.made == made


# ------------------------------------------------------------ values read

def test_amounts_are_exact_decimals_with_their_scale(fake, client):
    result = client.consume("ocr", "op-1")
    assert result.success and not result.is_retryable
    assert str(result.balance) == "10.50" and str(result.cost_applied) == "2"
    fake.set_reply('{"ok":true,"balance":{"success":true,"errorCode":null,"message":"hi",'
                   '"meteringMode":"wallet","balance":0.1000000000000000000000000001,'
                   '"lowBalanceThreshold":10,"unitLabel":"credits","planName":"Pro",'
                   '"allowanceAmount":100.00,"allowancePeriod":"month","allowanceUsed":0,'
                   '"allowanceRemaining":-3.5,"periodStart":"2025-03-01T00:00:00.0000000Z",'
                   '"nextRenewalAt":"2025-03-31T12:30:00.1234567+02:00","isLowBalance":true}}')
    b = client.balance()
    assert str(b.balance) == "0.1000000000000000000000000001"
    assert isinstance(b.balance, Decimal)
    assert (str(b.low_balance_threshold), str(b.allowance_amount), str(b.allowance_used),
            str(b.allowance_remaining)) == ("10", "100.00", "0", "-3.5")
    assert b.period_start == datetime(2025, 3, 1, tzinfo=timezone.utc)
    assert b.next_renewal_at == datetime(2025, 3, 31, 12, 30, 0, 123456, tzinfo=PLUS_TWO)
    assert (b.message, b.unit_label, b.plan_name, b.allowance_period, b.is_low_balance) == \
        ("hi", "credits", "Pro", "month", True)


def test_dates_without_zone_are_naive(fake, client):
    u = client.usage()
    assert u.start == datetime(2025, 3, 1, tzinfo=timezone.utc)
    assert u.total.total_tokens == 150 and u.by_model == () and u.last_event_at is None
    fake.set_reply('{"ok":true,"usage":{"from":"0001-01-01T00:00:00.0000000",'
                   '"to":"2025-04-01T00:00:00.0000000","lastEventAt":"2025-03-02T08:00:00.5Z",'
                   '"appReportingAllowed":false,"total":{"meter":null,"model":null,'
                   '"eventCount":0,"inputTokens":0,"outputTokens":0,"cachedInputTokens":0,'
                   '"cacheWriteTokens":0,"reasoningTokens":0,"quantity":7,"totalTokens":0},'
                   '"byModel":[{"meter":"llm","model":"m1","eventCount":1,"inputTokens":1,'
                   '"outputTokens":2,"cachedInputTokens":3,"cacheWriteTokens":4,'
                   '"reasoningTokens":5,"quantity":0,"totalTokens":15}]}}')
    u = client.usage()
    assert u.start == datetime(1, 1, 1) and u.start.tzinfo is None
    assert u.last_event_at == datetime(2025, 3, 2, 8, 0, 0, 500000, tzinfo=timezone.utc)
    assert u.by_model[0].model == "m1" and u.by_model[0].total_tokens == 15
    assert u.total.quantity == 7


def test_results_are_frozen(fake, client):
    result = client.consume("ocr", "op-1")
    with pytest.raises(AttributeError):
        result.balance = Decimal(0)


CONSUME_FAILURE = ('{"ok":true,"result":{"success":false,"errorCode":"%s","message":"m",'
                   '"balance":3.25,"meteringMode":"","costApplied":0,"idempotentReplay":false,'
                   '"isInsufficientBalance":%s}}')


@pytest.mark.parametrize("code,retryable", [
    ("InsufficientBalance", False),
    ("NetworkError", True),
    ("concurrencyconflict", True),  # the library compares these ignoring case
    ("InternalError", True),
    ("RateLimited", False),
])
def test_service_outcomes_are_results_not_exceptions(fake, client, code, retryable):
    fake.set_reply(CONSUME_FAILURE % (code, "true" if code == "InsufficientBalance" else "false"))
    result = client.consume("ocr", "op-1")
    assert not result.success and result.error_code == code
    assert result.is_retryable is retryable
    assert result.is_insufficient_balance is (code == "InsufficientBalance")
    assert result.balance == Decimal("3.25")


@pytest.mark.parametrize("code,retryable", [
    ("ServerError", True), ("RateLimited", True), ("NetworkError", True),
    ("networkerror", False),  # usage codes are compared exactly
    ("InvalidBatch", False),
])
def test_partial_report_failure_is_a_result(fake, client, code, retryable):
    fake.set_reply('{"ok":true,"result":{"success":false,"errorCode":"%s","message":"x",'
                   '"accepted":1,"duplicates":0,"quarantined":0,"rejected":0,"results":'
                   '[{"eventId":"e-1","status":"accepted","code":null,"message":null}]}}' % code)
    result = client.report_usage([EVENT])
    assert not result.success and result.is_retryable is retryable
    assert [r.event_id for r in result.results] == ["e-1"]


@pytest.mark.parametrize("code,cls,retryable", [
    ("InvalidArgument", InvalidArgumentError, False),
    ("InvalidHandle", InvalidHandleError, False),
    ("Exception", OmbrasilError, False),
    ("NetworkError", OmbrasilError, True),
    ("InvalidBatch", OmbrasilError, False),
])
def test_error_replies_raise_by_code(fake, client, code, cls, retryable):
    fake.set_reply('{"ok":false,"error":{"code":"%s","message":"it failed"}}' % code)
    with pytest.raises(cls) as raised:
        client.report_usage([EVENT])
    assert type(raised.value) is cls
    assert (raised.value.code, raised.value.message) == (code, "it failed")
    assert raised.value.is_retryable is retryable
    assert isinstance(raised.value, ValueError) is (code == "InvalidArgument")


# ------------------------------------------------------------ client life

def test_context_manager_disposes_once(fake):
    with Client("KEY") as c:
        assert c.handle == 7 and not c.closed
    assert c.closed and fake.disposes == 1
    c.close()
    c.dispose()
    assert fake.disposes == 1
    made = fake.made
    for call in (lambda: c.consume("ocr", "op"), c.balance, lambda: c.report_usage([EVENT]),
                 c.usage):
        with pytest.raises(InvalidHandleError) as raised:
            call()
        assert raised.value.code == "InvalidHandle"
    assert fake.made == made  # refused without calling the library


def test_collected_client_is_disposed_once(fake):
    c = Client("KEY")
    del c
    gc.collect()
    assert fake.disposes == 1
    c = Client("KEY")
    c.close()
    del c
    gc.collect()
    assert fake.disposes == 2
    assert_all_freed_once(fake)


def test_concurrent_closes_dispose_once(fake):
    c = Client("KEY")
    start = threading.Barrier(8)

    def close():
        start.wait()
        c.close()

    threads = [threading.Thread(target=close) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert fake.disposes == 1


# ------------------------------------------------------------ threads

def test_calls_run_in_parallel_threads(fake, client):
    # The stand-in only answers once eight callers are inside it at the same
    # time, which they can only be if each call lets go of the interpreter.
    fake.set_barrier(8)
    results = [None] * 8

    def consume(i):
        results[i] = client.consume("ocr", f"op-{i}")

    threads = [threading.Thread(target=consume, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert [r.error_code for r in results] == [None] * 8
    assert_all_freed_once(fake)


def test_async_client(fake):
    async def main():
        async with AsyncClient("KEY") as c:
            fake.set_barrier(4)
            consumed = await asyncio.gather(*(c.consume("ocr", f"op-{i}") for i in range(4)))
            fake.set_barrier(0)
            balance = await c.balance()
            report = await c.report_usage(e for e in [EVENT])
            usage = await c.usage(start=date(2025, 3, 1))
        with pytest.raises(InvalidHandleError):
            await c.balance()
        return consumed, balance, report, usage, c

    consumed, balance, report, usage, c = asyncio.run(main())
    assert all(r.success for r in consumed)
    assert balance.balance == Decimal("12.50")
    assert report.accepted == 1 and usage.total.event_count == 2
    assert c.closed and fake.disposes == 1
    assert_all_freed_once(fake)


def test_module_functions(fake):
    assert ombrasil.version() == "9.8.7"
    assert ombrasil.hardware_id() == "00112233445566778899aabbccddeeff" * 2
    ids = {ombrasil.new_operation_id() for _ in range(100)}
    assert len(ids) == 100 and all(isinstance(i, str) and i for i in ids)
    assert ombrasil.library_path().endswith(".so")
