#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The module installed under a prefix, then the prefix moved elsewhere: imported from there it
# loads the plug-ins and runner installed with it, not the build's, and its stubs lie beside it.
# usage: install_module_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
complain() { echo "FAIL install module: $*"; fail=1; }
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
site=$work/moved/lib/python3/dist-packages
plugins=$work/moved/lib/sensorhost/$(basename "$build")
ls "$site"/quorlen_sensorhost*.so >/dev/null 2>&1 || complain "no module in $site"
[ -f "$site/quorlen_sensorhost.pyi" ] || complain "no type stubs beside the module"
out=$(cd "$work" && env -u PYTHONPATH PYTHONPATH="$site" /usr/bin/python3 -c '
import quorlen_sensorhost as q
s = q.Session("varnik")
print(s.calculate_exposure(gain=3.3)["analogGainCode"])
print(s.library)
print(q.__file__)') || complain "the installed module failed: $out"
lines=()
mapfile -t lines <<<"$out"
[ "${lines[0]:-}" = "105" ] || complain "analogGainCode ${lines[0]:-}, expected 105"
case "${lines[1]:-}" in
    "$plugins/"*) ;;
    *) complain "the installed module loads ${lines[1]:-}, not one in $plugins" ;;
esac
case "${lines[2]:-}" in
    "$site/"*) ;;
    *) complain "imported ${lines[2]:-}, not the installed module" ;;
esac
[ $fail -eq 0 ] && echo "ok install module: the moved prefix's module loads its own plug-ins"
exit $fail
