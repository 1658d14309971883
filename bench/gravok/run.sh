#!/bin/bash
# gravok -C and -U over a store of N descriptors (100,000 by default) in a private installation
# root, beside gravok -E over the same store as the baseline of the run. Half the descriptors
# grant Power Users, which a controller has no alias for: the first -U removes those ACEs (one
# write each), the second finds nothing to remove. Needs root and a tree built with the tools
# (build/rel by default: scripts/bench, or cmake --build build/rel --target gravok permset
# ledgerctl ozk_msglibs).
#   bench/gravok/run.sh [N [BUILD_DIR]]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
n=${1:-100000}
build=${2:-$top/build/rel}
root=$(mktemp -d /tmp/gravokbench.XXXXXX)
trap 'rm -rf "$root"' EXIT
export OZK_ROOT=$root
mkdir -p "$root"/datafiles "$root"/logs "$root"/addon/fsaddon "$root"/shares/qvu/system32
cp "$build"/msgdata/shares/qvu/system32/*.dll "$root"/shares/qvu/system32/
printf '[ozkserver]\ndll_dir = %s\n[workstation]\ndomain = OZKDOM\n' \
    "$root/shares/qvu/system32" >"$root/lanman.ini"
head -c 12 /dev/urandom | base64 >"$root/pw"
chmod 600 "$root/pw"
"$build/lib/ledger/tools/ledgerctl" provision -d --password-file "$root/pw" >"$root/log" 2>&1
"$build/tools/gravok/gravok" -N >>"$root/log" 2>&1
# N names in 1000 directories, one descriptor each.
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i += 2) printf "/bench/d%03d/f%06d\n", i % 1000, i }' \
    >"$root/even"
awk -v n="$n" 'BEGIN { for (i = 1; i < n; i += 2) printf "/bench/d%03d/f%06d\n", i % 1000, i }' \
    >"$root/odd"
"$build/tools/permset/permset" -G r:Everyone - <"$root/even"
"$build/tools/permset/permset" -G r:Everyone -G r:AliasPowerUsers - <"$root/odd"

# Milliseconds a command takes.
millis() {
    local start end
    start=$(date +%s%N)
    "$@" >"$root/out" 2>>"$root/log"
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
# The time as a ratio to the baseline, to one decimal.
ratio() {
    local r=$(($1 * 10 / (base > 0 ? base : 1)))
    echo "$((r / 10)).$((r % 10))"
}
base=$(millis "$build/tools/gravok/gravok" -E)
check=$(millis "$build/tools/gravok/gravok" -C)
tail -3 "$root/out"
unknown=$(millis "$build/tools/gravok/gravok" -U)
cat "$root/out"
again=$(millis "$build/tools/gravok/gravok" -U)
echo "gravok -E (baseline): $base ms"
echo "gravok -C: $check ms ($(ratio "$check") x the baseline)"
echo "gravok -U, $((n / 2)) ACEs removed: $unknown ms ($(ratio "$unknown") x the baseline)"
echo "gravok -U, nothing to remove: $again ms ($(ratio "$again") x the baseline)"
