#!/bin/bash
# gravok -C and -U over a store of N descriptors (100,000 by default) in a private installation
# root, beside gravok -E over the same store as the baseline of the run. Half the descriptors
# grant Power Users, which a controller has no alias for: the first -U removes those ACEs (one
# write each), the second finds nothing to remove. The removing -U runs ROUNDS times (3 by
# default), each on a fresh copy of the store and right after an -E on another fresh copy, so
# that the pairs are interleaved; the figures are the medians and the median of the pairs'
# ratios. Needs root and a tree built with the tools (build/rel by default: scripts/bench, or
# cmake --build build/rel --target gravok permset ledgerctl ozk_msglibs).
#   bench/gravok/run.sh [N [BUILD_DIR [ROUNDS]]]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
n=${1:-100000}
build=${2:-$top/build/rel}
rounds=${3:-3}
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
# The store as permset left it, put back before each timed run.
mkdir "$root/saved"
cp -a "$root"/datafiles/acl* "$root/saved/"
restore() {
    rm -f "$root"/datafiles/acl*
    cp -a "$root"/saved/acl* "$root/datafiles/"
}
# The middle value of its arguments.
median() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
bases=() unknowns=() ratios=()
for ((r = 0; r < rounds; r++)); do
    restore
    b=$(millis "$build/tools/gravok/gravok" -E)
    restore
    u=$(millis "$build/tools/gravok/gravok" -U)
    bases+=("$b")
    unknowns+=("$u")
    ratios+=($((u * 100 / (b > 0 ? b : 1))))
    echo "round $((r + 1)): -E $b ms, -U $u ms"
done
base=$(median "${bases[@]}")
unknown=$(median "${unknowns[@]}")
pair=$(median "${ratios[@]}")
check=$(millis "$build/tools/gravok/gravok" -C)
tail -3 "$root/out"
again=$(millis "$build/tools/gravok/gravok" -U)
echo "gravok -E (baseline, median of $rounds): $base ms"
echo "gravok -C: $check ms ($(ratio "$check") x the baseline)"
echo "gravok -U, $((n / 2)) ACEs removed (median of $rounds): $unknown ms" \
    "($(ratio "$unknown") x the baseline; median pair ratio $((pair / 100)).$((pair % 100 / 10)))"
echo "gravok -U, nothing to remove: $again ms ($(ratio "$again") x the baseline)"
