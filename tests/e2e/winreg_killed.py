# The registry under an ozk.srv that ends itself at its k-th store-file change (OZK_BLOB_FAULT_AT
# of a test build), for a sample of k over a winreg change made with impacket as the
# Administrator: a key created and a value set under it. After each kill the server starts
# again, a client reads back what was acknowledged (the key, and the value whole or not at all
# until it was acknowledged), and with the server idle `regcheck -C` finds no damage. Every k
# is swept against the library in the registry's unit tests.
import os

import bed
from impacket.dcerpc.v5 import rrp

ck = bed.Checks()
REGCHECK = os.environ["BED_REGCHECK"]
STEP = 5
LIMIT = 200
CLEAN = "No registry corruption was detected.\n"


def hklm():
    d = bed.rpc("winreg", rrp.MSRPC_UUID_RRP, admin=True)
    return d, rrp.hOpenLocalMachine(d, rrp.MAXIMUM_ALLOWED)["phKey"]


def create_op(k, acked):
    d, root = hklm()
    key = rrp.hBaseRegCreateKey(d, root, "SOFTWARE\\Killed%d" % k)["phkResult"]
    acked.append("created")
    rrp.hBaseRegSetValue(d, key, "Acked", rrp.REG_SZ, "value %d" % k)
    acked[-1] = "done"


def value_of(d, key):
    try:
        t, v = rrp.hBaseRegQueryValue(d, key, "Acked")
    except rrp.DCERPCSessionError as e:
        if e.get_error_code() == 2:  # ERROR_FILE_NOT_FOUND: no such value
            return None
        raise
    return v.rstrip("\0") if isinstance(v, str) else v


def create_check(k, acked):
    d, root = hklm()
    try:
        key = rrp.hBaseRegOpenKey(d, root, "SOFTWARE\\Killed%d" % k)["phkResult"]
    except rrp.DCERPCSessionError as e:
        if e.get_error_code() != 2:
            return "open: %d" % e.get_error_code()
        return "the acknowledged key is missing" if acked else None
    v = value_of(d, key)
    if v is None:
        return "the acknowledged value is missing" if acked == ["done"] else None
    if v != "value %d" % k:
        return "value %r" % (v,)
    return None


def sweep():
    """Runs the change under a server armed to end at change k, for k = 1, 1 + STEP, ... until
    it is acknowledged whole; after each run checks the state and the registry file."""
    for k in range(1, LIMIT, STEP):
        bed.bedtool("ctrl", "stop")
        acked = []
        if bed.start_ctrl_faulted(k):
            try:
                create_op(k, acked)
            except Exception:  # the server ended under the client
                pass
        bed.bedtool("ctrl", "stop")
        bed.start_ctrl_faulted()
        fault = create_check(k, acked)
        ck.check(fault is None, "create and set killed at change %d: %s" % (k, fault))
        # With the server idle: every process has let go of the registry.
        bed.bedtool("ctrl", "stop")
        rc, out, err = bed.run([REGCHECK, "-C"])
        ck.check(rc == 0 and err == CLEAN,
                 "killed at change %d: regcheck -C: %d %r %r" % (k, rc, out, err))
        bed.start_ctrl_faulted()
        if fault is not None or rc != 0 or acked == ["done"]:
            return k
    ck.check(False, "create and set never ran to its end")
    return LIMIT


k = sweep()
# The server was killed at least once before the change ran whole.
ck.check(k > 1, "changes to kill: %d" % k)
print("the sweep ran whole at change %d" % k)
ck.done()
