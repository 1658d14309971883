#!/bin/bash
# gravok -C over a store of N descriptors (100,000 by default) in a private installation root,
# beside gravok -E over the same store as the baseline of the run. Needs root and a tree built
# with the tools (build/rel by default: scripts/bench, or cmake --build build/rel --target gravok
# permset ledgerctl ozk_msglibs).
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
awk -v n="$n" 'BEGIN { for (i = 0; i < n; i++) printf "/bench/d%03d/f%06d\n", i % 1000, i }' \
    >"$root/names"
"$build/tools/permset/permset" -G r:Everyone - <"$root/names"

# Milliseconds a command takes.
millis() {
    local start end
    start=$(date +%s%N)
    "$@" >"$root/out" 2>>"$root/log"
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
base=$(millis "$build/tools/gravok/gravok" -E)
check=$(millis "$build/tools/gravok/gravok" -C)
tail -3 "$root/out"
echo "gravok -E (baseline): $base ms"
ratio=$((check * 10 / (base > 0 ? base : 1)))
echo "gravok -C: $check ms ($((ratio / 10)).$((ratio % 10)) x the baseline)"
