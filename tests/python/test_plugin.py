# SPDX-License-Identifier: MIT
"""The pytest plugin as a user meets it: in a fresh folder where only the
installed package is importable, plain `pytest` runs tests that use
tav_sim, tav_board and models written in Python; pytest-xdist workers get
boards of their own; --tav-hardware skips what needs the virtual board."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path
from typing import Dict, List

import pytest

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[1] / "python"
EXAMPLE = HERE.parents[1] / "examples" / "sensor"


def _user_env(site: Path, with_sim: bool = True) -> Dict[str, str]:
    """A user's shell: no board emulation of the test run around this one."""
    env = {k: v for k, v in os.environ.items() if k not in ("UMOCKDEV_DIR", "TAV_SIM_CONTROL", "PYTHONPATH")}
    kept = [p for p in env.get("LD_PRELOAD", "").replace(" ", ":").split(":") if p and "umockdev" not in p]
    env["LD_PRELOAD"] = ":".join(kept)
    env["PYTHONPATH"] = str(site)
    sim_dir = str(Path(os.environ["TAV_BUILD_DIR"]) / "sim" / "hidraw")
    path = [p for p in env.get("PATH", "").split(":") if p and not os.access(os.path.join(p, "tav-sim"), os.X_OK)]
    env["PATH"] = ":".join(([sim_dir] if with_sim else []) + path)
    env.pop("TAV_SIM", None)
    return env


def _pytest(folder: Path, env: Dict[str, str], *args: str) -> subprocess.CompletedProcess:
    # `pytest` as a user types it, when Debian's is there.
    command: List[str] = ["/usr/bin/pytest"] if os.access("/usr/bin/pytest", os.X_OK) else [sys.executable, "-m", "pytest"]
    return subprocess.run(
        command + ["-p", "no:cacheprovider", "-rs", *args], cwd=folder, env=env, capture_output=True, text=True,
        timeout=300,
    )


@pytest.fixture(scope="module")
def pip_site(tmp_path_factory: pytest.TempPathFactory) -> Path:
    work = tmp_path_factory.mktemp("pip")
    source = work / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    result = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
         "--target", str(work / "site"), str(source)],
        capture_output=True, text=True)
    if result.returncode != 0 and "No module named pip" in result.stderr:
        pytest.skip("pip is not installed for this interpreter (Debian package python3-pip)")
    assert result.returncode == 0, result.stderr
    return work / "site"


@pytest.fixture(scope="module")
def debian_site(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The package as the Debian package lays it out (cmake --install)."""
    root = tmp_path_factory.mktemp("deb")
    env = dict(os.environ, DESTDIR=str(root))
    subprocess.run([os.environ.get("TAV_CMAKE", "cmake"), "--install", os.environ["TAV_BUILD_DIR"], "--prefix", "/usr",
                    "--component", "python"], env=env, check=True, capture_output=True)
    return root / "usr" / "lib" / "python3" / "dist-packages"


def _fresh_copy(tmp_path: Path, folder: Path) -> Path:
    target = tmp_path / "project"
    shutil.copytree(folder, target, ignore=shutil.ignore_patterns("__pycache__"))
    return target


@pytest.mark.setup("no_board")
def test_a_users_tests_pass_with_plain_pytest(tmp_path: Path, pip_site: Path) -> None:
    result = _pytest(_fresh_copy(tmp_path, HERE / "user_project"), _user_env(pip_site))
    assert result.returncode == 0, result.stdout + result.stderr
    assert " passed" in result.stdout and "skipped" not in result.stdout, result.stdout


@pytest.mark.setup("no_board")
def test_the_sensor_example_passes_from_the_debian_layout(tmp_path: Path, debian_site: Path) -> None:
    result = _pytest(_fresh_copy(tmp_path, EXAMPLE), _user_env(debian_site))
    assert result.returncode == 0, result.stdout + result.stderr
    assert "9 passed" in result.stdout, result.stdout


@pytest.mark.setup("no_board")
def test_parallel_workers_get_boards_of_their_own(tmp_path: Path, pip_site: Path) -> None:
    pytest.importorskip("xdist", reason="pytest-xdist is not installed (Debian package python3-pytest-xdist)")
    result = _pytest(_fresh_copy(tmp_path, HERE / "user_project"), _user_env(pip_site), "-n", "4")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "gw3 [" in result.stdout and " passed" in result.stdout, result.stdout


def _summary(result: subprocess.CompletedProcess) -> Dict[str, int]:
    """The counts of pytest's last line: {"passed": 7, "failed": 1, ...}."""
    last = result.stdout.strip().splitlines()[-1] if result.stdout.strip() else ""
    words = last.strip("= ").split(" in ")[0].split(", ")
    return {w.split()[1]: int(w.split()[0]) for w in words if len(w.split()) == 2 and w.split()[0].isdigit()}


def _outcomes(result: subprocess.CompletedProcess) -> Dict[str, str]:
    """Each test's outcome, from -rA's short summary: {name: "PASSED", ...}."""
    found: Dict[str, str] = {}
    for line in result.stdout.splitlines():
        word, _, rest = line.partition(" ")
        if word in ("PASSED", "FAILED", "ERROR", "SKIPPED") and "::" in rest:
            found[rest.split("::", 1)[1].split(" ")[0]] = word
    return found


@pytest.mark.setup("no_board")
def test_on_hardware_the_tests_needing_the_virtual_board_are_skipped(tmp_path: Path, pip_site: Path) -> None:
    # tav-sim's board stands for the hardware here: the plugin sees a
    # process that already has boards.
    sim = str(Path(os.environ["TAV_BUILD_DIR"]) / "sim" / "hidraw" / "tav-sim")
    command = [sim, "--serial", "HW0001", "--", sys.executable, "-m", "pytest", "-p", "no:cacheprovider", "-rs",
               "--tav-hardware=HW0001", "-k", "every_test_gets_fresh_boards"]
    result = subprocess.run(command, cwd=_fresh_copy(tmp_path, HERE / "user_project"), env=_user_env(pip_site),
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    counts = _summary(result)
    assert counts["skipped"] == 2 and "passed" not in counts and "failed" not in counts, result.stdout
    assert "needs the virtual board (tav_sim); this run is on hardware (--tav-hardware)" in result.stdout


@pytest.mark.setup("no_board")
@pytest.mark.parametrize(
    "option, words",
    [
        ("--tav-hardware", "--tav-hardware: no TAV board attached"),
        ("--tav-hardware=NO-SUCH", "--tav-hardware=NO-SUCH: no TAV board attached"),
    ],
)
def test_on_hardware_without_the_board_the_run_fails_at_once(
    tmp_path: Path, pip_site: Path, option: str, words: str
) -> None:
    result = _pytest(_fresh_copy(tmp_path, HERE / "user_project"), _user_env(pip_site), option)
    assert result.returncode == 4, result.stdout + result.stderr  # pytest's usage error
    assert words in result.stderr and "run without --tav-hardware" in result.stderr, result.stderr
    assert "passed" not in result.stdout and "skipped" not in result.stdout, result.stdout


@pytest.mark.setup("no_board")
def test_on_hardware_a_serial_not_attached_fails_naming_the_attached(tmp_path: Path, pip_site: Path) -> None:
    sim = str(Path(os.environ["TAV_BUILD_DIR"]) / "sim" / "hidraw" / "tav-sim")
    command = [sim, "--serial", "HW0001", "--", sys.executable, "-m", "pytest", "-p", "no:cacheprovider",
               "--tav-hardware=HW0002"]
    result = subprocess.run(command, cwd=_fresh_copy(tmp_path, HERE / "user_project"), env=_user_env(pip_site),
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 4, result.stdout + result.stderr
    assert "--tav-hardware=HW0002: no board with serial HW0002 attached (attached: HW0001)" in result.stderr


@pytest.mark.setup("no_board")
def test_a_tav_sim_that_dies_fails_its_test_and_the_run_goes_on(tmp_path: Path, pip_site: Path) -> None:
    project = _fresh_copy(tmp_path, HERE / "lasting_project")
    result = _pytest(project, _user_env(pip_site), "-p", "no:randomly", "-rA", "test_dying_sim.py")
    assert result.returncode == 1, result.stdout + result.stderr  # not killed by an abort
    outcomes = _outcomes(result)
    killed = {name: outcome for name, outcome in outcomes.items() if name.startswith("test_killed_")}
    assert killed == {
        "test_killed_then_called": "FAILED", "test_killed_during_a_call": "FAILED",
        "test_killed_then_opened": "FAILED", "test_killed_then_listed": "FAILED",
        "test_killed_then_controlled": "FAILED", "test_killed_and_caught": "FAILED",
        "test_killed_unused": "ERROR"}, result.stdout
    assert [name for name, outcome in outcomes.items() if outcome == "PASSED"] == [
        "test_before", "test_after_called", "test_after_during", "test_after_all[0]", "test_after_all[1]",
        "test_after_all[2]"], result.stdout
    # test_killed_unused passes, then errors at its teardown.
    assert _summary(result) == {"failed": 6, "passed": 7, "error": 1}, result.stdout
    assert result.stdout.count("their tav-sim (pid ") >= 7 and "was killed by signal 9 (SIGKILL)" in result.stdout
    # Nothing of the killed tav-sims is left behind: their testbeds are removed.
    testbeds = (project / "testbeds").read_text().split()
    assert len(testbeds) == 7 and [t for t in testbeds if os.path.exists(t)] == []


@pytest.mark.setup("no_board")
def test_each_tests_board_starts_clean(tmp_path: Path, pip_site: Path) -> None:
    result = _pytest(_fresh_copy(tmp_path, HERE / "lasting_project"), _user_env(pip_site), "-p", "no:randomly",
                     "test_clean_boards.py")
    assert result.returncode == 0, result.stdout + result.stderr
    assert _summary(result) == {"passed": 7}, result.stdout


@pytest.mark.setup("no_board")
def test_without_tav_sim_the_tests_say_why_they_are_skipped(tmp_path: Path, pip_site: Path) -> None:
    result = _pytest(_fresh_copy(tmp_path, HERE / "user_project"), _user_env(pip_site, with_sim=False),
                     "-k", "every_test_gets_fresh_boards")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "2 skipped" in result.stdout and "tav-sim not found" in result.stdout, result.stdout
