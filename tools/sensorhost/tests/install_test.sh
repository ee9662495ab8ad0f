#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# cmake --install of a build into a scratch prefix: the tool runs from there on the plug-ins
# installed beside it, the man page renders without a warning, and the bash and zsh completions
# complete subcommands and options as the command line defines them.
# usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
complain() { echo "FAIL install: $*"; fail=1; }
prefix=$work/prefix
plugins=lib/sensorhost/$(basename "$build")
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/sensorhost "$plugins/sensorhost-runner" \
    "$plugins/com.quorlen.sensor.varnik.so" share/man/man1/sensorhost.1 \
    share/bash-completion/completions/sensorhost share/zsh/site-functions/_sensorhost \
    share/sensorhost/abi/varnik.abi; do
    [ -f "$prefix/$f" ] || complain "$f not installed"
done

# The installed tool finds the plug-ins installed beside it, not the build's.
path=$("$prefix/bin/sensorhost" --json info varnik |
    /usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["path"])') ||
    complain "installed sensorhost info varnik failed"
case "$path" in
    "$prefix/$plugins/"*) ;;
    *) complain "installed sensorhost loads $path" ;;
esac

# The man page: rendered, no warning, every subcommand has its section.
page=$prefix/share/man/man1/sensorhost.1
warnings=$(MANWIDTH=100 man --warnings -l "$page" 2>&1 >/dev/null) || complain "man -l failed"
[ -z "$warnings" ] || complain "man --warnings: $warnings"
text=$(MANWIDTH=100 man -l "$page" 2>/dev/null)
for section in "sensorhost exposure SENSOR" "sensorhost footer decode INPUT" \
    "sensorhost check LIB" "EXIT STATUS" "--strict"; do
    grep -qF -- "$section" <<<"$text" || complain "the man page lacks \"$section\""
done

# bash: what compgen offers at the cursor, as the shell's completion would.
completion=$prefix/share/bash-completion/completions/sensorhost
cases=(
    "sensorhost comp|compare"
    "sensorhost footer d|decode"
    "sensorhost --lib-dir /tmp exp|exposure"
    "sensorhost exposure varnik --gain-|--gain-b --gain-c"
    "sensorhost check --pl|--platform"
    "sensorhost help ch|check"
    "sensorhost --jso|--json"
    "sensorhost exposure varnik --gain |"
)
for c in "${cases[@]}"; do
    line=${c%%|*}
    expected=${c#*|}
    got=$(bash -c '
        source "$1"
        read -ra COMP_WORDS <<<"$2"
        [ "${2: -1}" = " " ] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        _sensorhost
        echo "${COMPREPLY[*]}"' _ "$completion" "$line")
    [ "$got" = "$expected" ] || complain "bash completes \"$line\" to \"$got\", expected \"$expected\""
done
# Every subcommand of the top-level help is offered.
for sub in $("$prefix/bin/sensorhost" --help | awk '/^Subcommands:/ { on = 1; next } on && !NF { exit } on { print $1 }'); do
    got=$(bash -c 'source "$1"; COMP_WORDS=(sensorhost "$2"); COMP_CWORD=1; _sensorhost;
        echo "${COMPREPLY[*]}"' _ "$completion" "$sub")
    grep -qw -- "$sub" <<<"$got" || complain "bash does not complete \"$sub\""
done

# zsh: the function parses, and offers what bash offers for a subcommand's options.
if command -v zsh >/dev/null; then
    zsh -n "$prefix/share/zsh/site-functions/_sensorhost" || complain "_sensorhost does not parse"
    got=$(zsh -c '
        compadd() { shift; print -r -- "$@"; }
        _files() { :; }
        words=(sensorhost exposure varnik --gain-b); CURRENT=4
        source "$1"' _ "$prefix/share/zsh/site-functions/_sensorhost")
    grep -qw -- "--gain-c" <<<"$got" || complain "zsh offers \"$got\" after exposure"
fi

[ $fail -eq 0 ] && echo "ok install: tool, plug-ins, man page and completions under a prefix"
exit $fail
