"""The package against the local service emulator, end to end."""

import asyncio
import os
import subprocess
import sys
import threading
from datetime import datetime, timedelta, timezone
from decimal import Decimal

import pytest

import ombrasil
from conftest import SOURCE_DIR
from ombrasil import AsyncClient, Client, UsageEvent

LICENSE = "PY-LICENSE-1"
API_KEY = "py-api-key"
SEED = """{
  "products": [{"id": "py-app", "name": "Python App", "appReportingAllowed": true,
                "prices": {"export": 2.50, "ocr": 0.10}}],
  "apiKeys": [{"key": "py-api-key", "product": "py-app"}],
  "licenses": [{"key": "PY-LICENSE-1", "id": "5d8f2a1c-3b4e-4f6a-9c7d-8e9f0a1b2c3d",
                "product": "py-app",
                "wallet": {"balance": 10.00, "lowBalanceThreshold": 2.00,
                           "unitLabel": "credits", "planName": "Test"}}]
}"""


@pytest.fixture
def emulator(start_emulator):
    return start_emulator(SEED)


@pytest.fixture
def client(emulator):
    with Client(LICENSE, server_endpoint=emulator.endpoint, api_key=API_KEY) as c:
        yield c


def test_consume_replay_and_insufficient_balance(client):
    op = ombrasil.new_operation_id()
    first = client.consume("export", op)
    assert first.success and not first.idempotent_replay
    assert (first.cost_applied, first.balance) == (Decimal("2.50"), Decimal("7.50"))
    assert isinstance(first.balance, Decimal)

    replay = client.consume("export", op)
    assert replay.success and replay.idempotent_replay
    assert replay.balance == Decimal("7.50")  # charged once

    short = client.consume("export", ombrasil.new_operation_id(), quantity=4)
    assert not short.success
    assert (short.error_code, short.is_insufficient_balance, short.is_retryable) == \
        ("InsufficientBalance", True, False)

    balance = client.balance()
    assert balance.success and balance.balance == Decimal("7.50")
    assert (balance.low_balance_threshold, balance.unit_label, balance.plan_name,
            balance.is_low_balance) == (Decimal("2.00"), "credits", "Test", False)


def test_usage_report_with_a_duplicate_and_the_totals(client):
    now = datetime.now(timezone.utc)
    first = client.report_usage([
        UsageEvent(event_id="e-1", model="m1", input_tokens=100, output_tokens=40,
                   occurred_at=now),
        {"eventId": "e-2", "model": "m2", "inputTokens": 10, "reasoningTokens": 5,
         "occurredAt": now},
    ])
    assert first.success and (first.accepted, first.duplicates) == (2, 0)
    again = client.report_usage([
        UsageEvent(event_id="e-2", model="m2", input_tokens=10, reasoning_tokens=5,
                   occurred_at=now),
        UsageEvent(event_id="e-3", model="m1", input_tokens=1, occurred_at=now),
    ])
    assert [(r.event_id, r.status) for r in again.results] == \
        [("e-2", "duplicate"), ("e-3", "accepted")]
    assert (again.accepted, again.duplicates) == (1, 1)

    usage = client.usage(start=now - timedelta(hours=1), end=now + timedelta(hours=1))
    assert usage.app_reporting_allowed
    total = usage.total
    assert (total.event_count, total.input_tokens, total.output_tokens,
            total.reasoning_tokens, total.total_tokens) == (3, 111, 40, 5, 156)
    by_model = {t.model: t for t in usage.by_model}
    assert (by_model["m1"].event_count, by_model["m2"].event_count) == (2, 1)
    assert usage.last_event_at is not None and usage.last_event_at.tzinfo is not None


def test_eight_threads_at_once(client):
    # One client shared by eight threads: every charge lands exactly once.
    results = []
    lock = threading.Lock()
    start = threading.Barrier(8)

    def work():
        start.wait()
        mine = [client.consume("ocr", ombrasil.new_operation_id()) for _ in range(5)]
        mine.append(client.balance())
        with lock:
            results.extend(mine)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 48
    assert [r.error_code for r in results if not r.success] == []
    assert client.balance().balance == Decimal("10.00") - 40 * Decimal("0.10")


def test_async_client(emulator):
    async def main():
        async with AsyncClient(LICENSE, server_endpoint=emulator.endpoint,
                               api_key=API_KEY) as c:
            charges = await asyncio.gather(
                *(c.consume("ocr", ombrasil.new_operation_id()) for _ in range(4)))
            return charges, await c.balance()

    charges, balance = asyncio.run(main())
    assert all(r.success for r in charges)
    assert balance.balance == Decimal("9.60")


def test_quickstart_example_runs(start_emulator):
    emulator = start_emulator(None)  # the built-in seed the example is written for
    env = dict(os.environ)
    out = subprocess.run(
        [sys.executable, os.path.join(SOURCE_DIR, "examples", "python", "quickstart.py"),
         emulator.endpoint], capture_output=True, text=True, timeout=120, env=env)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == f"library {ombrasil.version()}"
    assert lines[1:] == ["charged 2.50 balance 7.50", "balance 7.50",
                         "accepted 1 duplicates 0"]
