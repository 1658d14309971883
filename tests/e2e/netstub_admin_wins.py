# ozkbed-args: --capture
# The name server client of libnetstub (through rpccli) against rpctestsrv -E -W on 135: a
# handle with the TCP flag and a pipe name binds without an endpoint, which the mapper resolves
# to the winsif entry; the record goes out with a null pipe name and the caller's pipe pointer
# is cleared; the scripted names come back, and an empty list as no entries and no array.
import os

import bed

ck = bed.Checks()


def names_file(names):
    f = bed.path("wins_names.txt")
    with open(f, "w") as out:
        out.write("".join(n + "\n" for n in names))
    return f


for names in (["TESTDOM", "OTHERDOM"], []):
    server, port = bed.start_rpctestsrv("-E", "-W", names_file(names), "-t", "135")
    try:
        ck.check(port == 135, "rpctestsrv on 135, not %d" % port)
        out = bed.rpccli(["wins.names 1 127.0.0.1 \\pipe\\winsif"])
        ck.check(len(out) == 1 and out[0].get("rc") == "0x00000000", "names: %s" % out)
        if len(out) == 1:
            got = [out[0].get("name%d" % i) for i in range(int(out[0].get("count", "0")))]
            ck.check(got == names, "names %s, not %s" % (got, names))
            ck.check(out[0].get("pipe") == "0", "the caller's pipe pointer: %s" % out[0])
    finally:
        server.terminate()
        text = server.communicate(timeout=20)[0].decode(errors="replace")
    ck.check("wins names tcp=1 pipe=(null)" in text, "what the server received: %s" % text)
ck.done()
