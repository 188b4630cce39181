"""Shared fixtures of the Python package's tests."""

import atexit
import ctypes
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile

import pytest

# The library keeps its device identifier in a per-user store: the tests'
# store lives in a folder of their own, never the user's.
_data_home = tempfile.mkdtemp(prefix="ombrasil-python-test-")
os.environ["XDG_DATA_HOME"] = _data_home
atexit.register(shutil.rmtree, _data_home, True)

SOURCE_DIR = os.environ.get("OMBRASIL_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))


def run_python(code, env=None, cwd=None):
    """Runs code in a fresh interpreter (this one), returning the process."""
    return subprocess.run([sys.executable, "-c", code], env=env, cwd=cwd,
                          capture_output=True, text=True, timeout=120)


class Fake:
    """The controls of the stand-in library (the one OMBRASIL_LIBRARY names)."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        for name in ("fake_made", "fake_freed", "fake_bad_frees", "fake_disposes"):
            getattr(self.lib, name).restype = ctypes.c_long
        self.lib.fake_last_handle.restype = ctypes.c_int64
        self.lib.fake_set_reply.argtypes = [ctypes.c_char_p]
        self.lib.fake_last_argument.argtypes = [ctypes.c_char_p, ctypes.c_size_t]

    def reset(self):
        self.lib.fake_reset()

    def set_reply(self, text):
        self.lib.fake_set_reply(None if text is None else
                                text if isinstance(text, bytes) else text.encode())

    def set_null_replies(self, on):
        self.lib.fake_set_null_replies(1 if on else 0)

    def set_barrier(self, size):
        self.lib.fake_set_barrier(size)

    @property
    def made(self):
        return self.lib.fake_made()

    @property
    def freed(self):
        return self.lib.fake_freed()

    @property
    def bad_frees(self):
        return self.lib.fake_bad_frees()

    @property
    def disposes(self):
        return self.lib.fake_disposes()

    @property
    def last_handle(self):
        return self.lib.fake_last_handle()

    def last_argument(self):
        buf = ctypes.create_string_buffer(65536)
        self.lib.fake_last_argument(buf, len(buf))
        text = buf.value.decode()
        return None if text == "(null)" else json.loads(text)


@pytest.fixture
def fake():
    f = Fake(os.environ["OMBRASIL_LIBRARY"])
    f.reset()
    yield f
    f.reset()


class Emulator:
    """A running ombrasil-emulator on a free loopback port."""

    def __init__(self, binary, log_path, seed_path=None):
        args = [binary, "--host", "127.0.0.1", "--port", "0"]
        if seed_path:
            args += ["--seed", seed_path]
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=log)
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        line = self.process.stdout.readline().decode().strip() if ready else ""
        if not line.startswith("http://"):
            self.stop()
            with open(log_path, encoding="utf-8", errors="replace") as log:
                raise RuntimeError(f"emulator did not print its endpoint (got {line!r}): "
                                   f"{log.read()[-2000:]}")
        self.endpoint = line

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


@pytest.fixture
def start_emulator(tmp_path):
    binary = os.environ.get("OMBRASIL_EMULATOR")
    if not binary:
        pytest.skip("ombrasil-emulator is not built")
    running = []

    def start(seed):
        """Starts an emulator with the seed (JSON text), or its built-in one."""
        path = None
        if seed is not None:
            path = tmp_path / f"seed-{len(running)}.json"
            path.write_text(seed)
        log = tmp_path / f"emulator-{len(running)}.log"
        emulator = Emulator(binary, str(log), path and str(path))
        running.append(emulator)
        return emulator

    yield start
    for emulator in running:
        emulator.stop()
