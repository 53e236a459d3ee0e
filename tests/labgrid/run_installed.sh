#!/bin/sh
# SPDX-License-Identifier: MIT
# A lab's project (lab/) in a fresh folder: the build installed into a
# prefix of its own, the environment and tests copied there, run with plain
# `tav-sim -- pytest --lg-env env.yaml` and nothing of the source tree.
# Usage: run_installed.sh BUILD_DIR SOURCE_DIR WORK_DIR PYTHON
set -eu
build=$1 source=$2 work=$3 python=$4
rm -rf "$work"
mkdir -p "$work/prefix" "$work/project"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
cp "$source"/lab/*.py "$source"/lab/env.yaml "$work/project/"

library=$(find "$work/prefix" -name libtav.so.1 | head -n 1)
package=$(dirname "$(find "$work/prefix" -path '*/tav/labgrid/__init__.py' | head -n 1)")
unset PYTHONPATH TAV_LIBRARY
export LD_LIBRARY_PATH="$(dirname "$library")"
export PYTHONPATH="$(dirname "$(dirname "$package")")"
export PATH="$work/prefix/bin:/usr/bin:$PATH"
export PYTHONDONTWRITEBYTECODE=1
cd "$work/project"
# Plain `pytest` where /usr/bin's is PYTHON's (Debian's), as a lab runs it.
pytest="$python -m pytest"
if [ -x /usr/bin/pytest ] && [ "$(head -n 1 /usr/bin/pytest)" = "#!$python" ]; then pytest=pytest; fi
# shellcheck disable=SC2086
exec tav-sim -- $pytest -p no:cacheprovider -q -W ignore::DeprecationWarning --lg-env env.yaml
