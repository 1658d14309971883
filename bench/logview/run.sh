#!/bin/bash
# logview over a 16 MiB System log (about 90,000 records of four kinds) in a private installation
# root: the summary and the detailed forms, beside logview over an empty System log (the fixed
# start-up of the accounts library and the ACL store) as the baseline of the run. Needs root and a
# tree built with the tools (build/rel by default: scripts/bench, or cmake --build build/rel
# --target logview gravok ledgerctl ozk_msglibs).
#   bench/logview/run.sh [MIB [BUILD_DIR]]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
mib=${1:-16}
build=${2:-$top/build/rel}
root=$(mktemp -d /tmp/logviewbench.XXXXXX)
trap 'rm -rf "$root"' EXIT
export OZK_ROOT=$root TZ=UTC LC_TIME=C
mkdir -p "$root"/datafiles "$root"/logs "$root"/addon/fsaddon "$root"/shares/qvu/system32
cp "$build"/msgdata/shares/qvu/system32/*.dll "$root"/shares/qvu/system32/
printf '[ozkserver]\ndll_dir = %s\n[workstation]\ndomain = OZKDOM\n' \
    "$root/shares/qvu/system32" >"$root/lanman.ini"
head -c 12 /dev/urandom | base64 >"$root/pw"
chmod 600 "$root/pw"
"$build/lib/ledger/tools/ledgerctl" provision -d --password-file "$root/pw" >"$root/log" 2>&1
"$build/tools/gravok/gravok" -N >>"$root/log" 2>&1

# The log file itself: header, records with UTF-16 texts, the end-of-file record.
python3 - "$root/logs/sysevent.evt" "$mib" <<'PY'
import struct, sys
path, mib = sys.argv[1], int(sys.argv[2])
def u16(s):
    return s.encode("utf-16-le") + b"\0\0"
kinds = [("SERVER", 3000, 1, ["C:"]), ("Print", 10, 4, ["7", "report", "BOB", "lp1", "lp1",
         "2048", "3"]), ("Wins", 0x4001100A, 2, []), ("Odd", 2, 4, ["backup", "tape full"])]
body, n, t = bytearray(), 0, 1799020800
while len(body) < mib * 1024 * 1024 - 4096:
    src, eid, typ, strings = kinds[n % len(kinds)]
    tail = u16(src) + u16("TESTSRV")
    tail += b"\0" * (-(56 + len(tail)) % 4)
    stroff = 56 + len(tail)
    for s in strings:
        tail += u16(s)
    dataoff = 56 + len(tail)
    tail += b"\0" * (-(56 + len(tail) + 4) % 4)
    length = 56 + len(tail) + 4
    rec = struct.pack("<IIIIIIHHHHIIIIIII", length, 0x654C664C, n + 1, t + n, t + n, eid, typ,
                      len(strings), 0, 0, 0, stroff, 0, stroff, 0, dataoff, 0)[:56]
    body += rec + tail + struct.pack("<I", length)
    n += 1
end = 0x30 + len(body)
size = end + 40
head = struct.pack("<12I", 0x30, 0x654C664C, 1, 1, 0x30, end, n + 1, 1, size, 0, 0, 0x30)
eof = struct.pack("<10I", 0x28, 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x30, end,
                  n + 1, 1, 0x28)
with open(path, "wb") as f:
    f.write(head + body + eof)
print("%d records, %d bytes" % (n, size))
PY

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
mv "$root/logs/sysevent.evt" "$root/full.evt"
base=$(millis "$build/tools/logview/logview" system)
rm -f "$root/logs/sysevent.evt"
mv "$root/full.evt" "$root/logs/sysevent.evt"
summary=$(millis "$build/tools/logview/logview" system)
lines=$(grep -c "^[0-9][0-9]/" "$root/out")
detailed=$(millis "$build/tools/logview/logview" -d system)
echo "logview, empty System log (baseline): $base ms"
echo "logview summary, ${mib} MiB, $lines records: $summary ms ($(ratio "$summary") x the baseline)"
echo "logview -d, ${mib} MiB: $detailed ms ($(ratio "$detailed") x the baseline)"
