#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Proves that Android.bp follows the CMake build: scripts/gen-android-bp --check passes on the
# tree as it stands and regenerates the committed file byte for byte; each case below changes
# one side in a copy of the source tree and expects the check to fail with the diff line (or the
# message) that names the change, and for a diff the command that updates the file.
# usage: check_android_bp_test.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/tree_mutations.sh"
mutation_setup "$1"

varnik=sensors/varnik/CMakeLists.txt
# Three words per case: name, change (run in the copy), text the check must print.
cases=(
    # The CMake side: what a plug-in or fuzz target compiles and links shows in the diff.
    "cmake_source"
    "echo 'target_sources(quorlen_varnik PRIVATE extra_capability.cpp)' >> $varnik && touch sensors/varnik/extra_capability.cpp"
    '+        "sensors/varnik/extra_capability.cpp",'
    "cmake_source_dropped"
    "sed -i '/^        tone_curve.cpp$/d' $varnik"
    '-        "sensors/varnik/tone_curve.cpp",'
    "common_source"
    "echo 'target_sources(quorlen_common INTERFACE \${CMAKE_CURRENT_SOURCE_DIR}/extra_common.cpp)' >> common/CMakeLists.txt && touch common/extra_common.cpp"
    '+        "common/extra_common.cpp",'
    "cmake_flag"
    "echo 'target_compile_options(quorlen_varnik PRIVATE -fno-strict-aliasing)' >> $varnik"
    '+    cflags: ["-fno-strict-aliasing"],'
    "cmake_flag_dropped"
    "sed -i '/^add_compile_options(-ffp-contract=off)$/d' CMakeLists.txt"
    '-        "-ffp-contract=off",'
    "cmake_cxx_flag_dropped"
    "sed -i 's/ -fno-rtti -fvisibility=hidden/ -fvisibility=hidden/' cmake/QuorlenPlugin.cmake"
    '-        "-fno-rtti",'
    "cmake_define"
    "echo 'target_compile_definitions(quorlen_varnik PRIVATE QUORLEN_EXTRA=1)' >> $varnik"
    '+    cflags: ["-DQUORLEN_EXTRA=1"],'
    "cmake_link_flag"
    "echo 'target_link_options(quorlen_varnik PRIVATE -Wl,-z,noexecstack)' >> $varnik"
    '+    ldflags: ["-Wl,-z,noexecstack"],'
    "cmake_link_flag_dropped"
    "sed -i '/-Wl,--gc-sections/d' cmake/QuorlenPlugin.cmake"
    '-        "-Wl,--gc-sections",'
    "cmake_library"
    "echo 'target_link_libraries(quorlen_varnik PRIVATE z)' >> $varnik"
    '+    shared_libs: ["libz"],'
    "cmake_library_dropped"
    "sed -i 's/LIBRARIES quorlen_property_service quorlen_device_files/LIBRARIES quorlen_property_service/' $varnik"
    '-        "common/platform/device_file_android.cpp",'
    "cmake_include_dir"
    "echo 'target_include_directories(quorlen_teloma PRIVATE \${PROJECT_SOURCE_DIR}/common/platform)' >> sensors/teloma/CMakeLists.txt"
    '+        "common/platform",'
    "version_script"
    "cp sensors/varnik/exports.map sensors/varnik/other.map && sed -i 's|/exports.map|/other.map|' $varnik"
    '+        symbol_file: "sensors/varnik/other.map",'
    "fuzz_source"
    "sed -i 's|^add_executable(footer_fuzz footer_fuzz.cpp|& footer_extra.cpp|' fuzz/CMakeLists.txt && touch fuzz/footer_extra.cpp"
    '+        "fuzz/footer_extra.cpp",'
    "fuzz_library_dropped"
    "sed -i 's/target_link_libraries(footer_fuzz PRIVATE quorlen_headers quorlen_property_service/target_link_libraries(footer_fuzz PRIVATE quorlen_headers/' fuzz/CMakeLists.txt"
    '-        "common/platform/host_properties.cpp",'
    "fuzz_dictionary"
    "printf 'tag=\"\\\\x0D\\\\xF0\"\\n' > fuzz/footer.dict"
    '+    dictionary: "fuzz/footer.dict",'
    "host_target"
    "echo 'add_library(stray_host_only STATIC tools/sensorhost/main.cpp)' >> CMakeLists.txt"
    "builds stray_host_only (STATIC_LIBRARY)"
    "soname"
    "sed -i 's|-Wl,-soname,com.quorlen.sensor.\${sensor}.so|-Wl,-soname,lib\${sensor}.so|' cmake/QuorlenPlugin.cmake"
    "the CMake build records the SONAME 'lib"
    # The Android.bp side: a hand edit is undone by the generated file.
    "bp_source"
    "sed -i 's|\"sensors/varnik/entry_point.cpp\",|&\n        \"sensors/varnik/stray.cpp\",|' Android.bp"
    '-        "sensors/varnik/stray.cpp",'
    "bp_flag_dropped"
    "sed -i '/\"-ffp-contract=off\",/d' Android.bp"
    '+        "-ffp-contract=off",'
    "bp_link_flag_dropped"
    "sed -i '/\"-Wl,--gc-sections\",/d' Android.bp"
    '+        "-Wl,--gc-sections",'
    "bp_version_script"
    "sed -i 's|version_script: \"sensors/varnik/exports.map\"|version_script: \"sensors/varnik/other.map\"|' Android.bp"
    '+    version_script: "sensors/varnik/exports.map",'
    "bp_multilib"
    "sed -i '0,/compile_multilib: \"32\"/s//compile_multilib: \"both\"/' Android.bp"
    '+    compile_multilib: "32",'
    "bp_abi_checker_dropped"
    "sed -i '0,/enabled: true,/{/enabled: true,/d}' Android.bp"
    '+        enabled: true,'
    "bp_test_module"
    "printf '\ncc_test {\n    name: \"stray_test\",\n}\n' >> Android.bp"
    "-cc_test {"
    "bp_format"
    "sed -i 's|^    name: \"quorlen_sensor_plugin_defaults\"|  name: \"quorlen_sensor_plugin_defaults\"|' Android.bp"
    "not as bpfmt writes it"
)

run_case() {  # NAME CHANGE EXPECTED: one line "ok NAME" or "FAIL NAME: ..." and the output
    local name=$1 change=$2 expected=$3 copy="$work/$1" output status
    mutated_copy "$name" "$change"
    run_check "$copy/scripts/gen-android-bp" --check --build-dir "$work/build-$name"
    if [ $status -eq 0 ]; then
        echo "FAIL $name: the check passed"
    elif check_said "$name" "$expected"; then
        if [[ $expected == [+-]* ]] && ! grep -qF -- '`make android-bp`' <<<"$output"; then
            echo "FAIL $name: the diff came without the update command"
            sed 's/^/    /' <<<"$output"
        else
            echo "ok $name"
        fi
    fi
    rm -rf "$copy" "$work/build-$name"
}

# The unchanged tree passes, and regenerating the committed file leaves it as it is.
if ! output=$("$work/pristine/scripts/gen-android-bp" --check --build-dir "$work/build-pristine" 2>&1); then
    echo "FAIL pristine: the unchanged tree does not pass"; echo "$output"; fail=1
fi
"$work/pristine/scripts/gen-android-bp" --build-dir "$work/build-pristine" >/dev/null
if ! cmp -s "$source_dir/Android.bp" "$work/pristine/Android.bp"; then
    echo "FAIL pristine: regenerating Android.bp changed it"; fail=1
fi

run_cases
