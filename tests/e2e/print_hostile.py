# ozkbed-args: --lp
# Hostile requests to the print APIs: levels beyond the tables, null pointers, over-long names,
# every parameter number, descriptors that do not match the level and short send buffers. Each
# gets a defined answer (a status, or an SMB error for a request the engine refuses) and the
# server keeps serving.
import itertools

import bed
import rap

ck = bed.Checks()
bed.bedtool("lp", "printer", "P1", "Q1")
bed.bedtool("share", "add", "Q1", "Q1", 0xFFFF, 1)

c = bed.impacket_conn("RAPHOST1")
c.login("Administrator", bed.ADMIN_PASSWORD, "TESTDOM")
srv, tid = c.getSMBServer(), c.connectTree("IPC$")
LONG = "Q" * 300

cases = []
for level in (0, 1, 2, 3, 4, 5, 6, 52, 53, 0xFFFF):
    cases += [
        (69, "WrLeh", "B13", [level, 0x4000], b""),
        (70, "zWrLh", "B13", ["Q1", level, 0x4000], b""),
        (70, "zWrLh", "z", [None, level, 0x4000], b""),
        (70, "zWrLh", "z", [LONG, level, 0x4000], b""),
        (76, "zWrLeh", "W", ["Q1", level, 0x4000], b""),
        (76, "zWrLeh", "W", [None, level, 7], b""),
        (77, "WWrLh", "W", [1, level, 0x4000], b""),
        (84, "WrLeh", "B9", [level, 0x4000], b""),
        (85, "zWrLh", "z", ["nul", level, 0x4000], b""),
        (85, "zWrLh", "z", [LONG, level, 3], b""),
        (72, "WsT", "B13BWWWzzzzzWW", [level], b"\x01"),
        (72, "WsT", "zWWWWzzzzWWzzl", [level], b"\xff" * 7),
    ]
for parm in range(0, 21):
    cases += [
        (71, "zWsTP", "B13BWWWzzzzzWW", ["Q1", 1, parm], b"\x01"),
        (71, "zWsTP", "zWWWWzzzzWWzzl", ["Q1", 3, parm], LONG.encode() + b"\0"),
        (147, "WWsTP", "WB21BB16B10zWWzDDz", [1, 1, parm], b"\x02"),
        (78, "WWsTP", "WWzWWDDzzzzzzzzzzlz", [1, 3, parm], LONG.encode() + b"\0"),
    ]
for api in (73, 74, 75, 103):
    cases += [(api, "z", "", [None], b""), (api, "z", "", [LONG], b""), (api, "z", "", ["nosuch"], b"")]
for api in (81, 82, 83):
    cases += [(api, "W", "", [0], b""), (api, "W", "", [0xFFFF], b"")]
cases += [(86, "zW", "", [None, 1], b""), (86, "zW", "", [LONG, 1], b""), (86, "zW", "", ["P1", 9], b"")]

for api, pdesc, ddesc, values, data in cases:
    try:
        r = rap.call(srv, tid, api, pdesc, ddesc, values, data=data)
    except Exception as e:
        ck.check(False, "API %d %s %r: %r" % (api, ddesc, values[:3], e))
        continue
    ok = r.smb_status != 0 or (r.status is not None and r.status < 0x10000)
    ck.check(ok, "API %d %s %r: status %r smb %#x" % (api, ddesc, values[:3], r.status, r.smb_status))

# Still serving: a queue listing answers.
r = rap.call(srv, tid, 69, "WrLeh", "B13", [0, 0x4000])
ck.check(r.status == 0 and [x[0] for x in r.records] == ["Q1"], "after: %s %s" % (r.status, r.records))
ck.check(len(bed.pids()) >= 1, "no server process left")
ck.done()
