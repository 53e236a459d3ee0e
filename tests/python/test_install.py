# SPDX-License-Identifier: MIT
"""The package installs with cmake --install and with pip, and the installed
copy is what Debian's interpreter imports."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2] / "python"


def _pyproject_version() -> str:
    for line in (SOURCE / "pyproject.toml").read_text().splitlines():
        if line.startswith("version = "):
            return line.split('"')[1]
    raise AssertionError("pyproject.toml names no version")


def _imported_from(site: Path) -> str:
    env = dict(os.environ, PYTHONPATH=str(site))
    script = "import tav, sys; tav.PinMode.ANALOG; print(tav.__file__)"
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    return result.stdout.strip()


@pytest.mark.setup("no_board")
@pytest.mark.parametrize("prefix, site", [("usr", "lib/python3/dist-packages"),
                                          ("usr/local", f"lib/python{sys.version_info[0]}.{sys.version_info[1]}/dist-packages")])
def test_cmake_install_puts_the_package_where_debians_python_looks(tmp_path: Path, prefix: str, site: str) -> None:
    build = os.environ["TAV_BUILD_DIR"]
    cmake = os.environ.get("TAV_CMAKE", "cmake")
    # DESTDIR keeps the prefix the real one, as a packager installs.
    env = dict(os.environ, DESTDIR=str(tmp_path))
    subprocess.run([cmake, "--install", build, "--prefix", f"/{prefix}", "--component", "python"],
                   env=env, check=True, capture_output=True)
    package = tmp_path / prefix / site / "tav"
    assert (package / "py.typed").is_file()
    # The distribution's metadata comes along: importlib.metadata and pip see it.
    env = dict(os.environ, PYTHONPATH=str(tmp_path / prefix / site))
    script = "import importlib.metadata as m, tav; print(m.version('tav'), tav.__version__)"
    versions = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, check=True)
    installed, imported = versions.stdout.split()
    assert installed == imported == _pyproject_version()
    assert sorted(p.name for p in package.glob("*.py")) == sorted(p.name for p in (SOURCE / "tav").glob("*.py"))
    assert _imported_from(tmp_path / prefix / site) == str(package / "__init__.py")


@pytest.mark.setup("no_board")
def test_pip_installs_the_package_with_debians_setuptools(tmp_path: Path) -> None:
    # pip builds in the source folder; a copy keeps the tree clean.
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    target = tmp_path / "site"
    result = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
         "--target", str(target), str(source)],
        capture_output=True, text=True)
    if result.returncode != 0 and "No module named pip" in result.stderr:
        pytest.skip("pip is not installed for this interpreter (Debian package python3-pip)")
    assert result.returncode == 0, result.stderr
    assert (target / "tav" / "py.typed").is_file()
    assert _imported_from(target) == str(target / "tav" / "__init__.py")
