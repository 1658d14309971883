#!/bin/sh
# A campaign of one target: campaign.sh TARGET SECONDS WORKERS [SOURCE...]
#
# Runs build/fuzz/fuzz/TARGET with WORKERS workers (libFuzzer's fork mode: a crash is written
# to work/TARGET-found/ and the campaign goes on) for SECONDS on work/TARGET, seeded from the
# target's corpus; then prints the inputs per second per worker, what was found, and the edges
# the campaign's corpus covers in each SOURCE file (a file name, matched as a suffix; every file
# of the tree when none is given). Run from the top of the tree.
set -e
target=$1
seconds=$2
workers=$3
shift 3 || { echo "usage: campaign.sh TARGET SECONDS WORKERS [SOURCE...]" >&2; exit 2; }
prog=build/fuzz/fuzz/$target
case $target in
smb_fuzz) seeds=fuzz/corpus ;;
rpc_co_fuzz) seeds=fuzz/rpc_co_corpus ;;
*) seeds=fuzz/corpus_${target%_fuzz} ;;
esac
# Absolute paths: a target's server code may change the working directory.
seeds=$PWD/$seeds
work=$PWD/work/$target
found=$PWD/work/$target-found
mkdir -p "$work" "$found"
log=$PWD/work/$target.log
"$prog" -fork="$workers" -ignore_crashes=1 -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=3072 -max_len=8192 -artifact_prefix="$found/" "$work" "$seeds" >"$log" 2>&1 || true
# The fork mode's last line of progress: "#RUNS: cov: ... time: SECONDSs ...".
last=$(grep -E '^#[0-9]+: cov' "$log" | tail -1)
runs=$(echo "$last" | sed -E 's/^#([0-9]+):.*/\1/')
took=$(echo "$last" | sed -E 's/.* time: ([0-9]+)s.*/\1/')
echo "$target: $workers workers x ${seconds}s, $((${runs:-0} / (${took:-1} * workers))) inputs/s per worker"
echo "found: $(ls "$found" | sed 's/-.*//' | sort | uniq -c | tr '\n' ' ')(in $found)"
"$prog" -runs=0 -print_coverage=1 "$work" "$seeds" 2>&1 | grep -E '^(UN)?COVERED_FUNC' |
    awk -v want="$*" '
    {
        split($5, e, "/"); file = $NF; sub(/:[0-9]+$/, "", file); sub(/.*\.\.\/\.\.\//, "", file)
        got[file] += e[1]; all[file] += e[2]
    }
    END {
        n = split(want, w, " ")
        for (f in all) {
            keep = n == 0
            for (i = 1; i <= n; i++)
                if (substr(f, length(f) - length(w[i]) + 1) == w[i])
                    keep = 1
            if (keep && all[f] > 0)
                printf "%6.1f %%  %5d/%-5d  %s\n", 100 * got[f] / all[f], got[f], all[f], f
        }
    }' | sort -k4
