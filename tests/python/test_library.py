"""The package over the real library, without a service: version, device
identifier, argument errors, disposed clients, unreachable services, and
how the library is found."""

import os
import re
import shutil
import socket

import pytest

import ombrasil
from conftest import SOURCE_DIR, run_python
from ombrasil import Client, InvalidArgumentError, InvalidHandleError, OmbrasilError, UsageEvent


def closed_port_endpoint():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return f"http://127.0.0.1:{port}/api"


def test_version_and_device_identifier():
    assert re.fullmatch(r"\d+\.\d+\.\d+", ombrasil.version())
    first = ombrasil.hardware_id()
    assert re.fullmatch(r"[0-9a-f]{64}", first)
    assert ombrasil.hardware_id() == first


@pytest.mark.parametrize("call,message", [
    (lambda c: c.consume("", "op-1"), "feature and operationId are required"),
    (lambda c: c.consume("ocr", ""), "feature and operationId are required"),
    (lambda c: c.consume("ocr", "op-1", quantity=0), "feature and operationId are required"),
    (lambda c: c.consume("ocr", "op-1", quantity=2 ** 31), "Invalid consume request: "),
    (lambda c: c.report_usage([]), None),
    (lambda c: c.report_usage([{"eventId": "e", "inputTokens": 12.5}]), "Invalid usage events: "),
    (lambda c: c.report_usage([{"eventId": "e", "occurredAt": "soon"}]), "Invalid usage events: "),
    (lambda c: c.usage(start="soon"), "Invalid usage query: "),
])
def test_bad_arguments_raise_invalid_argument(call, message):
    with Client("KEY", server_endpoint=closed_port_endpoint()) as c:
        if message is None:
            # An empty report is the report's own failure, raised all the same.
            with pytest.raises(OmbrasilError) as raised:
                call(c)
            assert raised.value.code == "InvalidBatch"
            return
        with pytest.raises(InvalidArgumentError) as raised:
            call(c)
    assert raised.value.code == "InvalidArgument"
    assert raised.value.message.startswith(message)


def test_disposed_client_raises_invalid_handle():
    c = Client("KEY")
    handle = c.handle
    c.close()
    for call in (lambda: c.consume("ocr", "op"), c.balance, lambda: c.report_usage([UsageEvent()]),
                 c.usage):
        with pytest.raises(InvalidHandleError):
            call()
    # The library itself refuses the handle once it is disposed.
    from ombrasil._native import library
    with pytest.raises(InvalidHandleError) as raised:
        library().call("lp_client_meter_balance", handle)
    assert raised.value.message == f"No client with handle {handle}."


def test_unreachable_service_is_a_retryable_result():
    with Client("KEY", server_endpoint=closed_port_endpoint()) as c:
        consumed = c.consume("ocr", ombrasil.new_operation_id())
        balance = c.balance()
    assert (consumed.success, consumed.error_code, consumed.is_retryable) == \
        (False, "NetworkError", True)
    assert (balance.success, balance.error_code, balance.is_retryable) == \
        (False, "NetworkError", True)


def test_client_without_licence_key_gets_invalid_license():
    with Client("") as c:
        result = c.consume("ocr", "op-1")
    assert (result.success, result.error_code, result.is_retryable) == \
        (False, "InvalidLicense", False)


# ------------------------------------------------------------ finding the library

LOAD = """
import ombrasil
try:
    ombrasil.version()
except ombrasil.OmbrasilLoadError as e:
    print("LOADERROR", e.code, e.message)
    print("TRIED", [t for t, _ in e.tried])
else:
    print("LOADED", ombrasil.library_path())
"""


def package_copy(tmp_path, with_library=None):
    """A copy of the package in a folder of its own, optionally with a copy
    of the library beside it."""
    shutil.copytree(os.path.join(SOURCE_DIR, "python", "ombrasil"), tmp_path / "ombrasil")
    if with_library:
        shutil.copy(with_library, tmp_path / "ombrasil" / "libombrasil.so.1")
    return tmp_path


def bare_env(tmp_path, **extra):
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMBRASIL_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    env["PYTHONPATH"] = str(tmp_path)
    env.update(extra)
    return env


def test_named_library_that_does_not_load(tmp_path):
    missing = str(tmp_path / "nowhere" / "libombrasil.so.1")
    out = run_python(LOAD, env=bare_env(package_copy(tmp_path), OMBRASIL_LIBRARY=missing))
    assert "LOADERROR LoadError Could not load the ombrasil library" in out.stdout, out.stderr
    # Only the named library is tried, never another copy instead.
    assert f"TRIED [{missing!r}]" in out.stdout


def test_named_library_that_is_not_ombrasil(tmp_path):
    out = run_python(LOAD, env=bare_env(package_copy(tmp_path), OMBRASIL_LIBRARY="libm.so.6"))
    assert "has no function lp_version" in out.stdout, out.stderr


def test_copy_beside_the_package_comes_next(tmp_path):
    root = package_copy(tmp_path, with_library=os.environ["OMBRASIL_LIBRARY"])
    out = run_python(LOAD, env=bare_env(root))
    assert out.stdout.strip() == f"LOADED {root / 'ombrasil' / 'libombrasil.so.1'}", out.stderr


def test_nothing_found_says_where_it_looked(tmp_path):
    probe = run_python("import ctypes; ctypes.CDLL('libombrasil.so.1')",
                       env=bare_env(tmp_path))
    if probe.returncode == 0:
        pytest.skip("libombrasil.so.1 is installed on this system")
    root = package_copy(tmp_path)
    out = run_python(LOAD + "\nimport ombrasil\ntry:\n    ombrasil.Client('K')\n"
                     "except ombrasil.OmbrasilError as e:\n    print('CLIENT', type(e).__name__)",
                     env=bare_env(root))
    beside = str(root / "ombrasil" / "libombrasil.so.1")
    assert f"TRIED [{beside!r}, 'libombrasil.so.1']" in out.stdout, out.stderr
    assert "OMBRASIL_LIBRARY" in out.stdout
    assert "CLIENT OmbrasilLoadError" in out.stdout
