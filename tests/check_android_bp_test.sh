#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Proves that scripts/check-android-bp notices when Android.bp and the CMake build drift apart:
# each case changes one side in a copy of the source tree and expects the check to fail, naming
# the difference. The unchanged copy must pass.
# usage: check_android_bp_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree as it stands, without build output.
mkdir "$work/pristine"
tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude=./demo-out -cf - . |
    tar -C "$work/pristine" -xf -

# Three words per case: name, change (run in the copy), text the check must print.
cases=(
    "cmake_source"
    "echo 'target_sources(quorlen_varnik PRIVATE extra_capability.cpp)' >> sensors/varnik/CMakeLists.txt && touch sensors/varnik/extra_capability.cpp"
    "the CMake build has source 'sensors/varnik/extra_capability.cpp'"
    "common_source"
    "echo 'target_sources(quorlen_common INTERFACE \${CMAKE_CURRENT_SOURCE_DIR}/extra_common.cpp)' >> common/CMakeLists.txt && touch common/extra_common.cpp"
    "the CMake build has source 'common/extra_common.cpp'"
    "bp_source"
    "sed -i 's|\"sensors/varnik/entry_point.cpp\",|&\n        \"sensors/varnik/stray.cpp\",|' Android.bp"
    "Android.bp has source 'sensors/varnik/stray.cpp'"
    "bp_flag_dropped"
    "sed -i '/\"-ffp-contract=off\",/d' Android.bp"
    "the CMake build has compile flag '-ffp-contract=off'"
    "cmake_flag"
    "echo 'target_compile_options(quorlen_varnik PRIVATE -fno-strict-aliasing)' >> sensors/varnik/CMakeLists.txt"
    "the CMake build has compile flag '-fno-strict-aliasing'"
    "bp_link_flag_dropped"
    "sed -i '/\"-Wl,--gc-sections\",/d' Android.bp"
    "the CMake build has link flag '-Wl,--gc-sections'"
    "cmake_define"
    "echo 'target_compile_definitions(quorlen_varnik PRIVATE QUORLEN_EXTRA=1)' >> sensors/varnik/CMakeLists.txt"
    "the CMake build has define 'QUORLEN_EXTRA=1'"
    "cmake_link_flag"
    "echo 'target_link_options(quorlen_varnik PRIVATE -Wl,-z,noexecstack)' >> sensors/varnik/CMakeLists.txt"
    "the CMake build has link flag '-Wl,-z,noexecstack'"
    "cmake_library"
    "echo 'target_link_libraries(quorlen_varnik PRIVATE z)' >> sensors/varnik/CMakeLists.txt"
    "the CMake build links libz"
    "version_script"
    "sed -i 's|version_script: \"sensors/varnik/exports.map\"|version_script: \"sensors/varnik/other.map\"|' Android.bp"
    "version_script: \"sensors/varnik/exports.map\""
    "multilib"
    "sed -i 's|compile_multilib: \"32\"|compile_multilib: \"both\"|' Android.bp"
    "compile_multilib must be \"32\""
    "host_target"
    "echo 'add_library(stray_host_only STATIC tools/sensorhost/main.cpp)' >> CMakeLists.txt"
    "builds stray_host_only (STATIC_LIBRARY)"
    "bp_test_module"
    "printf '\ncc_test {\n    name: \"stray_test\",\n}\n' >> Android.bp"
    "module 'stray_test' of type cc_test"
    "bp_format"
    "sed -i 's|^    name: \"quorlen_sensor_plugin_defaults\"|  name: \"quorlen_sensor_plugin_defaults\"|' Android.bp"
    "not as bpfmt writes it"
)

run_check() {  # DIR NAME -> output in $output, status in $status
    set +e
    output=$("$1/scripts/check-android-bp" --build-dir "$work/build-$2" 2>&1)
    status=$?
    set -e
}

fail=0
run_check "$work/pristine" pristine
if [ $status -ne 0 ]; then
    echo "FAIL pristine: the unchanged tree does not pass"; echo "$output"; fail=1
fi

for ((i = 0; i < ${#cases[@]}; i += 3)); do
    name=${cases[i]} change=${cases[i + 1]} expected=${cases[i + 2]}
    copy="$work/$name"
    cp -a "$work/pristine" "$copy"
    (cd "$copy" && eval "$change")
    run_check "$copy" "$name"
    if [ $status -eq 0 ]; then
        echo "FAIL $name: the check passed"; fail=1
    elif ! grep -qF -- "$expected" <<<"$output"; then
        echo "FAIL $name: the check did not say: $expected"; echo "$output" | sed 's/^/    /'
        fail=1
    else
        echo "ok $name"
    fi
    rm -rf "$copy" "$work/build-$name"
done
exit $fail
