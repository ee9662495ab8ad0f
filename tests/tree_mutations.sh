# SPDX-License-Identifier: Apache-2.0
# Sourced by the checks' own tests (check_android_bp_test.sh, check_soong_test.sh): a copy of the
# source tree, one fault made in a fresh copy of it per case, the check run on that copy and
# expected to fail saying so; the cases run $jobs at a time and report in their own order.
#
# A test sets `cases` (three words a case: name, change run in the copy, text the check must
# print), defines run_case NAME CHANGE EXPECTED (one line "ok NAME" or "FAIL NAME: ...") and
# ends with `run_cases`.

# mutation_setup SOURCE_DIR: $source_dir, $work (removed on exit), $jobs, and in $work/pristine
# the tree as it stands, without build output.
mutation_setup() {
    source_dir=$(cd "$1" && pwd)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    jobs=4
    mkdir "$work/pristine"
    tar -C "$source_dir" --exclude=./build --exclude=./.git --exclude=./demo-out -cf - . |
        tar -C "$work/pristine" -xf -
    fail=0
}

# mutated_copy NAME CHANGE: $work/NAME, a fresh copy of the pristine tree with CHANGE run in it.
mutated_copy() {
    cp -a "$work/pristine" "$work/$1"
    (cd "$work/$1" && eval "$2")
}

# run_check COMMAND...: the command's output (stdout and stderr) in $output, its status in
# $status, whatever the status.
run_check() {
    set +e
    output=$("$@" 2>&1)
    status=$?
    set -e
}

# check_said NAME EXPECTED: whether $output has EXPECTED; when not, says so with the output.
check_said() {
    if grep -qF -- "$2" <<<"$output"; then
        return 0
    fi
    echo "FAIL $1: the check did not say: $2"
    sed 's/^/    /' <<<"$output"
    return 1
}

# run_cases: every case of $cases through run_case, $jobs at a time, the results in the order of
# the cases; exits 1 when one of them (or the pristine tree, $fail) failed.
run_cases() {
    local i
    for ((i = 0; i < ${#cases[@]}; i += 3)); do
        run_case "${cases[i]}" "${cases[i + 1]}" "${cases[i + 2]}" >"$work/result-$((i / 3))" &
        if (((i / 3 + 1) % jobs == 0)); then wait; fi
    done
    wait
    for ((i = 0; i < ${#cases[@]} / 3; i++)); do
        cat "$work/result-$i"
        grep -q '^ok ' "$work/result-$i" || fail=1
    done
    exit $fail
}
