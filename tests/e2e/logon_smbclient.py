# smbclient's logon in each of its forms passes session setup and connects IPC$, and a wrong
# password fails it.
import bed

ck = bed.Checks()

rows = [
    # variant, password ok, what must be printed
    (None, True, None),      # NTLMv2
    ("ntlmv1", True, None),  # NTLMv1, LM field a copy
    ("lm", True, None),      # NTLMv1 and a real LM response
    (None, False, "session setup failed: NT_STATUS_LOGON_FAILURE"),
    ("ntlmv1", False, "session setup failed: NT_STATUS_LOGON_FAILURE"),
    ("lm", False, "session setup failed: NT_STATUS_LOGON_FAILURE"),
]
for variant, good, want in rows:
    pw = bed.PASSWORD if good else bed.WRONG
    rc, out = bed.smbclient(variant=variant, password=pw)
    row = "%s/%s" % (variant or "ntlmv2", "good" if good else "wrong")
    if good:
        ck.check(bed.served(rc, out), "%s: %d %r" % (row, rc, out))
    else:
        ck.check(want in out, "%s: %r not in %r" % (row, want, out))

# Parallel clients, each with its own calling name, all get through.
import subprocess
procs = [subprocess.Popen(["smbclient", "-s", bed.conf(), "-p", "139", "-I", "127.0.0.1",
                           "-n", "PAR%02d" % i, "-W", "TESTDOM",
                           "-U", "tuser%" + bed.PASSWORD, "//TESTSRV/IPC$", "-c", "exit"],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
         for i in range(8)]
for i, p in enumerate(procs):
    out = p.communicate(timeout=60)[0]
    ck.check(bed.served(p.returncode, out),
             "parallel client %d: %r" % (i, out))
ck.check(bed.wait_for(lambda: bed.scnts(bed.SC_TOTALVCS, bed.SC_CLIENTS) == [0, 0], 10),
         "VCs/clients not back at 0: %s" % bed.scnts(bed.SC_TOTALVCS, bed.SC_CLIENTS))
ck.done()
