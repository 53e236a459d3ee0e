#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that the C++ sources follow .clang-format. Exits 77 (skipped) where
# clang-format is not installed.
set -eu
cd "$1"
command -v clang-format >/dev/null 2>&1 || { echo "clang-format is not installed: skipped"; exit 77; }
files=$(git ls-files 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'sim/*.cpp' 'sim/*.h' \
    'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 'bench/*.cpp' 'bench/*.h' 2>/dev/null) ||
    { echo "not a git checkout: skipped"; exit 77; }
[ -n "$files" ] || { echo "no sources known to git here (a copy of the tree): skipped"; exit 77; }
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $files; then
    echo "run: clang-format -i \$(git ls-files '*.cpp' '*.h' | grep -v '^include/')"
    exit 1
fi
echo "$(printf '%s\n' $files | wc -l) files follow .clang-format"
