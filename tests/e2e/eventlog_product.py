# ozkbed-args: --initial-reg
# The event log's start-up event (6009) on an installation laid down from scripts/initial.reg:
# ozk.ctrl reads the product's version, build, service pack and type from the Windows NT
# CurrentVersion key and writes them into the System log as the event's four strings, which come
# back over \PIPE\eventlog with impacket's even.
import bed

ck = bed.Checks()

PRODUCT_EVENT = 6009


def system_log():
    return bed.event_records("System", name="IMPELF09")


product = [t for evid, t in system_log() if evid == PRODUCT_EVENT]
ck.check(product, "no start-up product event in the System log")
for strings in product:
    ck.check(strings == ["4.0", "1381", "Service Pack 6", "Uniprocessor Free"],
             "the product event's strings: %r" % (strings,))
ck.done()
