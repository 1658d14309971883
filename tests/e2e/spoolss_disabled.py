# ozkbed-args: --lp --reg SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters:DisableUpLevelPrinting=dword:1
# With DisableUpLevelPrinting set, \PIPE\spoolss is not found and its counters never move, while
# the other nine in-process interfaces answer on their pipes.
import bed
import rpcifs
from impacket.smbconnection import SessionError

ck = bed.Checks()

try:
    bed.rpc("spoolss", rpcifs.BINDINGS["spoolss"], admin=True).disconnect()
    ck.check(False, "\\PIPE\\spoolss opened")
except SessionError as e:
    ck.check(e.getErrorCode() == 0xC0000034, "spoolss: 0x%08x" % e.getErrorCode())
for i, (pipe, _, _) in enumerate(rpcifs.COUNTER_ORDER[:-1]):
    before = rpcifs.counter_sums()[i]
    try:
        rpcifs.call(pipe, admin=True)
        ck.check(rpcifs.counter_sums()[i] == before + 1, "%s not counted" % pipe)
    except Exception as e:
        ck.check(False, "%s: %s" % (pipe, e))
ck.check(rpcifs.counter_sums()[-1] == 0, "spoolss counted")
ck.done()
