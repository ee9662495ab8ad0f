#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Proves that scripts/check-soong catches what bpfmt lets through: the tree as it stands loads,
# and each case below makes one fault in a copy of Android.bp and expects the check to fail with
# the message that names it (Soong's own, or the check's about build.ninja). soong_build is the
# one make check-soong keeps in SOURCE_DIR/build/soong/tool (built here first if need be).
# usage: check_soong_test.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/tree_mutations.sh"
mutation_setup "$1"
tool_dir="$source_dir/build/soong/tool"

varnik_map=sensors/varnik/exports.map
# Three words per case: name, change (run in the copy), text the check must print.
cases=(
    # What Soong refuses, in its own words.
    "misspelled_property"
    "sed -i 's/^    shared_libs: \[/    shard_libs: [/' Android.bp"
    'unrecognized property "shard_libs"'
    "string_for_bool"
    "sed -i '0,/vendor: true/s//vendor: \"true\"/' Android.bp"
    "can't assign string value to bool property \"vendor\""
    "unknown_module_type"
    "sed -i '0,/^cc_library_shared {/s//cc_library_shard {/' Android.bp"
    'unrecognized module type "cc_library_shard"'
    "symbol_file_outside_abi_checker"
    "sed -i '0,\|^        symbol_file: \"$varnik_map\",|{//d}; s|^    version_script: \"$varnik_map\",|&\n    symbol_file: \"$varnik_map\",|' Android.bp"
    'unrecognized property "symbol_file"'
    "missing_source"
    "sed -i 's|\"sensors/teloma/exposure.cpp\"|\"sensors/teloma/exposur.cpp\"|' Android.bp"
    'module source path "sensors/teloma/exposur.cpp" does not exist'
    "missing_version_script"
    "sed -i 's|version_script: \"sensors/brisca/exports.map\"|version_script: \"sensors/brisca/export.map\"|' Android.bp"
    'module source path "sensors/brisca/export.map" does not exist'
    "undefined_defaults"
    "sed -i '0,/defaults: \[\"quorlen_sensor_plugin_defaults\"\]/s//defaults: [\"quorlen_sensor_plugin_default\"]/' Android.bp"
    '"com.quorlen.sensor.varnik" depends on undefined module "quorlen_sensor_plugin_default"'
    "misspelled_library"
    "sed -i 's/\"libcutils\",/\"libcutil\",/' Android.bp"
    '"com.quorlen.sensor.varnik" depends on undefined module "libcutil"'
    # What Soong accepts but the vendor tree would not get: the check reads build.ninja.
    "plugin_not_vendor"
    "sed -i '0,/^    vendor: true,/{//d}' Android.bp"
    "com.quorlen.sensor.varnik: no vendor variant of the shared library (variants: android_arm_"
    "version_script_dropped"
    "sed -i '\|^    version_script: \"$varnik_map\",|d' Android.bp"
    "com.quorlen.sensor.varnik (android_vendor.30_arm_armv7-a_shared): the link does not use the version script $varnik_map"
    "abi_checker_disabled"
    "sed -i '0,/^        enabled: true,/s//        enabled: false,/' Android.bp"
    "com.quorlen.sensor.varnik (android_vendor.30_arm_armv7-a_shared): header_abi_checker's dumps do not cover the sources"
    "fuzzer_not_vendor"
    "sed -i '/^    name: \"quorlen_sensor_fuzz_defaults\",/{n;/^    vendor: true,/d}' Android.bp"
    "quorlen_sensor_footer_fuzz: no vendor fuzzer variant (variants: android_arm_"
)

run_case() {  # NAME CHANGE EXPECTED: one line "ok NAME" or "FAIL NAME: ..." and the output
    local name=$1 change=$2 expected=$3 copy="$work/$1" output status
    mutated_copy "$name" "$change"
    if cmp -s "$copy/Android.bp" "$work/pristine/Android.bp"; then
        echo "FAIL $name: the change left Android.bp as it was"
        return
    fi
    run_check "$copy/scripts/check-soong" --tree "$copy" --out "$work/out-$name" \
        --tool-dir "$tool_dir"
    if [ $status -ne 1 ]; then
        echo "FAIL $name: the check exited with $status, not 1"
        sed 's/^/    /' <<<"$output"
    elif check_said "$name" "$expected"; then
        echo "ok $name: $(grep -F -m1 -- "$expected" <<<"$output")"
    fi
    rm -rf "$copy" "$work/out-$name"
}

# The unchanged tree loads (and builds soong_build once, before the cases share it).
if ! output=$("$work/pristine/scripts/check-soong" --tree "$work/pristine" \
    --out "$work/out-pristine" --tool-dir "$tool_dir" 2>&1); then
    echo "FAIL pristine: the unchanged tree does not load"; echo "$output"; fail=1
fi

run_cases
