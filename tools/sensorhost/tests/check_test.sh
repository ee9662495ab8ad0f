#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# `sensorhost check` on scratch 32-bit ARM libraries: one built as a vendor library must
# pass every rule, and each case below, made by one changed build flag or a patched copy,
# fails its rule (and exits 1). Then `info` on the same files: the file part needs no runner, and
# a search path baked into a library draws a warning.
# usage: check_test.sh SENSORHOST
set -euo pipefail
sensorhost=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
complain() { echo "FAIL check: $*"; fail=1; }
cc=${ARM_CC:-arm-linux-gnueabi-gcc}
name=com.quorlen.sensor.brisca.so

cat >"$work/plugin.c" <<'C'
struct SensorLibraryApiTable;
static double scale = 2.0;
__attribute__((visibility("default"))) struct SensorLibraryApiTable*
GetSensorLibraryAPIs(struct SensorLibraryApiTable* table) {
    scale = scale * 1.5;
    return table;
}
__attribute__((visibility("default"))) int Extra(void) { return 1; }
C
printf '{\n  global: GetSensorLibraryAPIs;\n  local: *;\n};\n' >"$work/exports.map"
printf '{\n  global: GetSensorLibraryAPIs; Extra;\n  local: *;\n};\n' >"$work/extra.map"

# build DIR CFLAGS... -- LDFLAGS...: the plug-in as a vendor library is linked, with changes.
build() {
    local dir=$work/$1
    shift
    local cflags=() ldflags=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do cflags+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    ldflags=("$@")
    mkdir -p "$dir"
    "$cc" -g -O1 -fPIC -fvisibility=hidden -march=armv7-a -mthumb -mfloat-abi=softfp \
        -mfpu=vfpv3-d16 "${cflags[@]}" -c "$work/plugin.c" -o "$dir/plugin.o"
    "$cc" -shared -nostdlib -Wl,-soname,$name -Wl,-z,now -Wl,-z,noexecstack \
        -Wl,--version-script,"${map:-$work/exports.map}" "$dir/plugin.o" "${ldflags[@]}" \
        -o "$dir/$name"
}

build good
mkdir -p "$work/abi"
abidw --no-corpus-path --out-file "$work/abi/brisca.abi" "$work/good/$name"

# rule|how the case is made
cases=(
    "arm32|copy of the host's own C library"
    "float-abi|-mfpu=neon"
    "soname|copy under another file name"
    "needed|patchelf --add-needed libstdc++.so.6"
    "runpath|patchelf --set-rpath /opt/vendor/lib"
    "textrel|non-PIC code linked with -z notext"
    "bind-now|linked without -z now"
    "exports|an extra export"
    "stack|linked with -z execstack"
    "abi|GetSensorLibraryAPIs removed from the exports"
)
make_case() {
    local rule=$1 dir=$work/$1
    case $rule in
        arm32) mkdir -p "$dir" && cp "$(ldd /bin/sh | awk '/libc.so/ { print $3 }')" "$dir/$name" ;;
        float-abi) build "$rule" -mfpu=neon ;;
        soname) mkdir -p "$dir" && cp "$work/good/$name" "$dir/com.quorlen.sensor.other.so" ;;
        needed) mkdir -p "$dir" && cp "$work/good/$name" "$dir/" &&
            patchelf --add-needed libstdc++.so.6 "$dir/$name" ;;
        runpath) mkdir -p "$dir" && cp "$work/good/$name" "$dir/" &&
            patchelf --set-rpath /opt/vendor/lib "$dir/$name" ;;
        textrel) build "$rule" -marm -fno-PIC -mword-relocations -- -Wl,-z,notext ;;
        bind-now) mkdir -p "$dir" &&
            "$cc" -g -fPIC -fvisibility=hidden -march=armv7-a -mthumb -mfloat-abi=softfp \
                -mfpu=vfpv3-d16 -c "$work/plugin.c" -o "$dir/plugin.o" &&
            "$cc" -shared -nostdlib -Wl,-soname,$name -Wl,-z,lazy \
                -Wl,--version-script,"$work/exports.map" "$dir/plugin.o" -o "$dir/$name" ;;
        exports) map=$work/extra.map build "$rule" ;;
        stack) build "$rule" -- -Wl,-z,execstack ;;
        abi) mkdir -p "$dir" &&
            printf '{\n  global: Extra;\n  local: *;\n};\n' >"$work/abi.map" &&
            map=$work/abi.map build "$rule" ;;
    esac >/dev/null
    if [ "$rule" = soname ]; then
        echo "$dir/com.quorlen.sensor.other.so"
    else
        echo "$dir/$name"
    fi
}

# rule_line OUTPUT RULE: the "ok"/"FAIL" word of RULE's line.
rule_word() { awk -v r="$2" '$2 == r { print $1 }' <<<"$1"; }

out=$("$sensorhost" check --platform glibc --abi-dir "$work/abi" "$work/good/$name") ||
    complain "the vendor-shaped library: exit $?"
rules=$(awk 'NR > 1 { print $2 }' <<<"$out")
[ "$(wc -l <<<"$rules")" -eq ${#cases[@]} ] ||
    complain "expected ${#cases[@]} rule lines, got: $out"
for c in "${cases[@]}"; do
    rule=${c%%|*}
    [ "$(rule_word "$out" "$rule")" = ok ] || complain "the vendor-shaped library fails $rule: $out"
done

for c in "${cases[@]}"; do
    rule=${c%%|*}
    lib=$(make_case "$rule")
    status=0
    out=$("$sensorhost" check --platform glibc --abi-dir "$work/abi" "$lib") || status=$?
    [ $status -eq 1 ] || complain "$rule ($c): exit $status, expected 1"
    [ "$(rule_word "$out" "$rule")" = FAIL ] || complain "$rule ($c) does not fail its rule: $out"
done

# The android list holds bionic's names only.
status=0
out=$("$sensorhost" check --platform android --abi-dir "$work/abi" "$work/needed/$name") || status=$?
[ "$(rule_word "$out" needed)" = FAIL ] || complain "android allows libstdc++.so.6: $out"
status=0
"$sensorhost" check --platform bionic "$work/good/$name" >/dev/null 2>&1 || status=$?
[ $status -eq 2 ] || complain "an unknown --platform: exit $status, expected 2"
status=0
json=$("$sensorhost" --json check --platform glibc --abi-dir "$work/abi" "$work/runpath/$name") ||
    status=$?
/usr/bin/python3 -c '
import json, sys
out = json.loads(sys.argv[1])
assert out["platform"] == "glibc" and out["passed"] is False, out
[lib] = out["libraries"]
rules = {r["rule"]: r for r in lib["rules"]}
assert lib["passed"] is False and rules["runpath"]["passed"] is False, lib
assert "/opt/vendor/lib" in rules["runpath"]["detail"], lib
' "$json" || complain "JSON of a library with a RUNPATH: $json"

# The host's property stand-in is checked against its own exports and has no ABI baseline; a
# plug-in's entry point in it fails the exports rule.
cat >"$work/properties.c" <<'C'
#define EXPORT __attribute__((visibility("default")))
EXPORT int property_get(const char* k, char* v, const char* d) { return k && v && d ? 0 : -1; }
EXPORT int property_set(const char* k, const char* v) { return k && v ? 0 : -1; }
EXPORT void quorlen_properties_reset(void) {}
EXPORT unsigned quorlen_property_read_count(void) { return 0; }
C
for variant in good extra; do
    if [ $variant = extra ]; then  # the second build also carries a plug-in's entry point
        printf 'EXPORT void* GetSensorLibraryAPIs(void* t) { return t; }\n' >>"$work/properties.c"
    fi
    mkdir -p "$work/props-$variant"
    "$cc" -O1 -fPIC -fvisibility=hidden -march=armv7-a -mthumb -mfloat-abi=softfp -mfpu=vfpv3-d16 \
        -shared -nostdlib -Wl,-soname,libquorlen_properties.so -Wl,-z,now -Wl,-z,noexecstack \
        "$work/properties.c" -o "$work/props-$variant/libquorlen_properties.so"
done
out=$("$sensorhost" check --platform glibc --abi-dir "$work/abi" \
    "$work/props-good/libquorlen_properties.so") || complain "the property stand-in: exit $?: $out"
grep -q "(glibc, the host's property stand-in)$" <<<"$out" ||
    complain "the property stand-in is not named as such: $out"
[ "$(rule_word "$out" abi)" = ok ] || complain "the property stand-in needs an ABI baseline: $out"
status=0
out=$("$sensorhost" --json check --platform glibc --abi-dir "$work/abi" \
    "$work/props-extra/libquorlen_properties.so") || status=$?
[ $status -eq 1 ] || complain "a property stand-in with an entry point: exit $status, expected 1"
/usr/bin/python3 -c '
import json, sys
[lib] = json.loads(sys.argv[1])["libraries"]
rules = {r["rule"]: r for r in lib["rules"]}
assert lib["role"] == "property-stand-in" and lib["passed"] is False, lib
assert "GetSensorLibraryAPIs" in rules["exports"]["detail"], rules["exports"]
' "$out" || complain "JSON of a property stand-in with an entry point: $out"

# info without a runner beside the library: the file part, then the missing runner named.
status=0
out=$("$sensorhost" info "$work/good/$name" 2>"$work/err") || status=$?
[ $status -eq 2 ] || complain "info without a runner: exit $status, expected 2"
grep -q '^  ELF       32-bit ARM$' <<<"$out" || complain "info without a runner lacks the ELF part: $out"
grep -q 'FLAGS 0x[0-9a-f]* (.*BIND_NOW.*FLAGS_1 0x[0-9a-f]* (NOW)' <<<"$out" ||
    complain "info shows FLAGS without bit names: $out"
grep -q '^  table     not read: .*--runner PATH' <<<"$out" ||
    complain "info does not say the runner is missing: $out"
grep -q 'runner' "$work/err" || complain "info without a runner: stderr $(cat "$work/err")"
json=$("$sensorhost" --json info "$work/runpath/$name" 2>/dev/null) || true
/usr/bin/python3 -c '
import json, sys
info = json.loads(sys.argv[1])
assert info["table"] is None and "runner" in info["tableError"], info
assert "BIND_NOW" in info["flagNames"] and "NOW" in info["flags1Names"], info
assert [w["code"] for w in info["warnings"]] == ["search-path"], info["warnings"]
assert "/opt/vendor/lib" in info["warnings"][0]["message"], info["warnings"]
' "$json" || complain "info --json of a library with a RUNPATH: $json"

[ $fail -eq 0 ] && echo "ok check: a vendor-shaped library passes, ${#cases[@]} broken ones fail their rule"
exit $fail
