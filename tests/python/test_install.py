"""Installing the package: pip offline, cmake --install, and the README's
example kept verbatim."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR


def clean_env(**extra):
    # Nothing from the caller's pip or Python settings, and no index: the
    # install must work with what Debian's packages bring.
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PIP_") and k not in ("PYTHONPATH", "OMBRASIL_LIBRARY")}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INDEX="1",
               PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.update(extra)
    return env


def run(args, **kwargs):
    out = subprocess.run(args, capture_output=True, text=True, timeout=300, **kwargs)
    assert out.returncode == 0, f"{args} failed:\n{out.stdout}\n{out.stderr}"
    return out


CHECK = ("import ombrasil, os; d = os.path.dirname(ombrasil.__file__); "
         "print(d); print(os.path.exists(os.path.join(d, 'py.typed'))); "
         "print(ombrasil.version()); print(ombrasil.library_path())")


def test_pip_installs_offline_into_a_virtual_environment(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(os.path.join(SOURCE_DIR, "python"), source,
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], env=clean_env())
    run([str(venv / "bin" / "pip"), "install", "--no-build-isolation", str(source)],
        env=clean_env(), cwd=tmp_path)
    out = run([str(venv / "bin" / "python"), "-c", CHECK], cwd=tmp_path,
              env=clean_env(OMBRASIL_LIBRARY=os.environ["OMBRASIL_LIBRARY"]))
    where, typed, version, _ = out.stdout.split("\n")[:4]
    assert where.startswith(str(venv)) and typed == "True"
    assert re.fullmatch(r"\d+\.\d+\.\d+", version)


def test_cmake_install_puts_the_package_where_python_finds_it(tmp_path):
    build = os.environ.get("OMBRASIL_BUILD_DIR")
    cmake = os.environ.get("OMBRASIL_CMAKE")
    if not build or not cmake:
        pytest.skip("not run from the build")
    prefix = tmp_path / "prefix"
    run([cmake, "--install", build, "--prefix", str(prefix)])
    package = prefix / "lib" / "python3" / "dist-packages" / "ombrasil"
    assert (package / "__init__.py").is_file() and (package / "py.typed").is_file()
    assert not (package / "__pycache__").exists()
    link = package / "libombrasil.so.1"
    assert link.is_symlink()
    if not link.exists():
        pytest.skip("this build does not install the shared library")
    # Found beside the package, with nothing set.
    out = run([sys.executable, "-c", CHECK], cwd=tmp_path,
              env=clean_env(PYTHONPATH=str(package.parent)))
    assert out.stdout.split("\n")[3] == str(link)


def test_readme_holds_the_python_example_verbatim():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = readme.split("## Using it from Python\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    with open(os.path.join(SOURCE_DIR, "examples", "python", "quickstart.py"),
              encoding="utf-8") as f:
        assert blocks and blocks[0] == f.read()
