#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that every place that states the package's version states the one
# of project(VERSION): the library's tav_version(), the Python package, the
# Debian changelog, the man pages' footers and `tav --version`.
set -eu
version=$1
lib=$2
root=$3
tool=$4
status=0

check() {
    if [ "$2" != "$version" ]; then
        echo "$1 says '$2', the project is $version"
        status=1
    fi
}

check "tav_version()" "$(/usr/bin/python3 -c 'import ctypes, sys
f = ctypes.CDLL(sys.argv[1]).tav_version
f.restype = ctypes.c_char_p
print(f().decode())' "$lib")"
check "tav --version" "$("$tool" --version | sed -n '1s/^tav //p')"
check "tav --version (library)" "$("$tool" --version | sed -n '2s/^libtav \([^ ]*\) .*/\1/p')"
check python/pyproject.toml "$(sed -n 's/^version = "\(.*\)"$/\1/p' "$root/python/pyproject.toml")"
check python/tav/__init__.py "$(sed -n 's/^__version__ = "\(.*\)"$/\1/p' "$root/python/tav/__init__.py")"
check debian/changelog "$(sed -n '1s/^libtav (\([^)-]*\).*/\1/p' "$root/debian/changelog")"
for page in "$root"/docs/man/*.1; do
    check "docs/man/${page##*/}" "$(sed -n '1s/^\.TH .* "libtav \([^"]*\)".*/\1/p' "$page")"
done
[ "$status" -ne 0 ] || echo "every place says $version"
exit "$status"
