#!/usr/bin/env bash
# First-call cost of a binding resolved through the endpoint mapper, against the first call of a
# binding whose endpoint is known (the baseline, measured in the same run) and the second call
# (no mapper contact). rpctestsrv -E is the mapper on 135 and rpctestsrv -e the server, in a
# private network namespace (run as root). Usage: bench/rpc/epmap_resolve.sh BUILD-TREE [ROUNDS]
set -euo pipefail
tree=${1:?build tree}
rounds=${2:-500}
bin="$tree/lib/rpc/tests"
exec unshare -n bash -s "$bin" "$rounds" <<'INNER'
set -euo pipefail
bin=$1 rounds=$2
ip link set lo up
out=$(mktemp -d)
"$bin/rpctestsrv" -E -t 135 >"$out/mapper" 2>&1 &
mapper=$!
for _ in $(seq 100); do grep -q "^listening" "$out/mapper" 2>/dev/null && break; sleep 0.1; done
"$bin/rpctestsrv" -t 0 -e >"$out/server" 2>&1 &
server=$!
for _ in $(seq 100); do grep -q "registered 6f7a6b02" "$out/server" 2>/dev/null && break; sleep 0.1; done
port=$(awk '/^listening/ {print $2}' "$out/server")
line=$(echo "time $rounds ncacn_ip_tcp:127.0.0.1 ncacn_ip_tcp:127.0.0.1[$port]" | "$bin/epmcli")
kill "$server" "$mapper"
wait 2>/dev/null || true
if [ "$(echo "$line" | wc -w)" -ne 7 ]; then
    echo "$line; logs in $out" >&2
    exit 1
fi
rm -rf "$out"
echo "$line"
set -- $line
awk -v r="$3" -v s="$5" -v k="$7" 'BEGIN {
    printf "first call with resolution %.2fx the first call to a known endpoint, second call %.2fx\n",
        r / k, s / k }'
INNER
