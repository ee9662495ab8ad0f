#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks a built plug-in's dynamic section and symbol table as a camera host relies on them:
# SONAME equal to the file name, exactly the expected defined exports, BIND_NOW, no TEXTREL and
# nothing NEEDED beyond the C library, its runtime and (varnik) the property service.
# usage: check_library_shape.sh LIBRARY SENSOR
set -euo pipefail
lib=$1
sensor=$2
name=$(basename "$lib")
fail=0
complain() { echo "FAIL $name: $*"; fail=1; }

[ -f "$lib" ] || { echo "FAIL: $lib does not exist"; exit 1; }
dynamic=$(readelf -d -W "$lib")

soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")
[ "$soname" = "$name" ] || complain "SONAME is '$soname', expected '$name'"

grep -q '(BIND_NOW)\|FLAGS.*BIND_NOW' <<<"$dynamic" || complain "not linked with -z now (no BIND_NOW)"
grep -q 'FLAGS_1.*NOW' <<<"$dynamic" || complain "FLAGS_1 lacks NOW"
grep -q 'SYMBOLIC' <<<"$dynamic" || complain "not linked with -Bsymbolic"
if grep -q 'TEXTREL' <<<"$dynamic"; then complain "has text relocations"; fi

# NEEDED: the C library and its runtime; varnik also the property service.
allowed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|ld-linux.*|libc\.so|libm\.so|libdl\.so)$'
[ "$sensor" = varnik ] && allowed='^(libc\.so\.6|libm\.so\.6|libdl\.so\.2|ld-linux.*|libc\.so|libm\.so|libdl\.so|libcutils\.so|libquorlen_properties\.so)$'
while read -r needed; do
    [ -z "$needed" ] && continue
    grep -Eq "$allowed" <<<"$needed" || complain "unexpected NEEDED $needed"
done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")

# Defined dynamic symbols other than the linker's own section/file markers.
exports=$(readelf --dyn-syms -W "$lib" | awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" && $4 != "FILE" { print $5, $6, $8 }' | sort)
expected="GLOBAL DEFAULT GetSensorLibraryAPIs"
if [ "$sensor" = varnik ] && [ -f "$(dirname "$0")/varnik_exports.txt" ]; then
    # '#' lines are comments; "@MACHINE BIND VIS NAME" lines hold for that ELF machine only.
    machine=$(readelf -h "$lib" | awk -F: '/Machine:/ { n = split($2, w, " "); print w[n] }')
    expected=$(awk -v m="@$machine" '/^#/ || NF == 0 { next }
        /^@/ { if ($1 == m) { print $2, $3, $4 }; next } { print }' \
        "$(dirname "$0")/varnik_exports.txt")
fi
expected=$(sort <<<"$expected")
if [ "$exports" != "$expected" ]; then
    complain "exported symbols differ"
    diff <(echo "$expected") <(echo "$exports") | sed 's/^/    /' || true
fi

[ $fail -eq 0 ] && echo "ok $name: SONAME, exports, NEEDED, BIND_NOW, no TEXTREL"
exit $fail
