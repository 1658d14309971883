# Debian's rpcclient on \PIPE\winreg as the Administrator: winreg_enumkey (which enumerates the
# local machine key into a buffer the size of its argument), two values at once with
# querymultiplevalues, and querymultiplevalues2 refused (no such operation here). rpcclient reads a backslash as an escape, so the
# key paths carry doubled ones.
import bed

ck = bed.Checks()
PARAMS = r"SYSTEM\\CurrentControlSet\\Services\\QuorvaneServer\\Parameters"

rc, out = bed.rpcclient(r"winreg_enumkey HKLM\\SYSTEM\\CurrentControlSet\\Services", admin=True)
ck.check(rc == 0, "enumkey: %s" % out[-600:])
rc, out = bed.rpcclient("winreg_enumkey HKLM", admin=True)
ck.check(rc != 0 and "WERR_MORE_DATA" in out, "a name buffer too small: %s" % out[-600:])
rc, out = bed.rpcclient("querymultiplevalues %s MaxMessageSize MaxMessageSize" % PARAMS,
                        admin=True)
ck.check(rc == 0 and out.count("REG_DWORD: 0x0000ffff") == 2, "querymultiplevalues: %s" % out)
# querymultiplevalues2 is an operation past the 30 this server has: a range fault.
rc, out = bed.rpcclient("querymultiplevalues2 %s MaxMessageSize" % PARAMS, admin=True)
ck.check(rc != 0, "querymultiplevalues2: %s" % out[-600:])
ck.done()
