#!/usr/bin/python3
"""An NBT peer for the tests: crafts and parses NetBIOS name-service and datagram packets byte by
byte. Subcommands print one result line each (see the functions)."""
import socket
import struct
import sys
import threading
import time


def enc(name, sfx):
    raw = name.encode().ljust(15, b' ')[:15] + bytes([sfx])
    return bytes([32]) + bytes(c for b in raw for c in (0x41 + (b >> 4), 0x41 + (b & 15))) + b'\0'


def enc_raw(raw16):
    return bytes([32]) + bytes(c for b in raw16 for c in (0x41 + (b >> 4), 0x41 + (b & 15))) + b'\0'


def dec(p, off):
    if p[off] != 32:
        raise ValueError('length')
    raw = bytes(((p[off + 1 + 2 * i] - 0x41) << 4) | (p[off + 2 + 2 * i] - 0x41) for i in range(16))
    off += 33
    while p[off]:
        off += 1 + p[off]
    return raw, off + 1


def show(raw):
    return raw[:15].decode('latin1').rstrip(' \0') + '<%02x>' % raw[15]


def udp(port=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    s.bind(('0.0.0.0', port))
    return s


def query_pkt(txid, name, sfx, bcast, qtype=0x20):
    flags = 0x0100 | (0x0010 if bcast else 0)
    return struct.pack('>HHHHHH', txid, flags, 1, 0, 0, 0) + enc(name, sfx) + struct.pack('>HH', qtype, 1)


def reg_pkt(txid, name, sfx, group, addr, op=5, bcast=True):
    flags = (op << 11) | 0x0100 | (0x0010 if bcast else 0)
    rr = b'\xc0\x0c' + struct.pack('>HHIH', 0x20, 1, 300000, 6) + struct.pack('>H', 0x8000 if group else 0) + socket.inet_aton(addr)
    return struct.pack('>HHHHHH', txid, flags, 1, 0, 0, 1) + enc(name, sfx) + struct.pack('>HH', 0x20, 1) + rr


def wait_answer(s, txid, timeout=2.0):
    s.settimeout(timeout)
    end = time.time() + timeout
    while time.time() < end:
        try:
            p, a = s.recvfrom(2048)
        except socket.timeout:
            return None, None
        if len(p) >= 12 and struct.unpack('>H', p[:2])[0] == txid and p[2] & 0x80:
            return p, a
    return None, None


def do_query(name, sfx, target, bcast=False):
    s = udp()
    s.sendto(query_pkt(0x4242, name, sfx, bcast), (target, 137))
    p, a = wait_answer(s, 0x4242)
    if not p:
        return 'none'
    raw, off = dec(p, 12)
    t, c, ttl, rdlen = struct.unpack('>HHIH', p[off:off + 10])
    fl = struct.unpack('>H', p[off + 10:off + 12])[0]
    ip = socket.inet_ntoa(p[off + 12:off + 16])
    return '%s %s %d' % (show(raw), ip, 1 if fl & 0x8000 else 0)


def cmd_query(name, sfx, target, bcast='0'):
    print(do_query(name, int(sfx, 16), target, bcast == '1'))


def cmd_status(target):
    s = udp()
    s.sendto(struct.pack('>HHHHHH', 0x4343, 0, 1, 0, 0, 0) + enc_raw(b'*' + b'\0' * 15) + struct.pack('>HH', 0x21, 1), (target, 137))
    p, a = wait_answer(s, 0x4343)
    if not p:
        print('none')
        return
    raw, off = dec(p, 12)
    t, c, ttl, rdlen = struct.unpack('>HHIH', p[off:off + 10])
    d = p[off + 10:off + 10 + rdlen]
    n = d[0]
    out = []
    for i in range(n):
        e = d[1 + 18 * i:19 + 18 * i]
        fl = struct.unpack('>H', e[16:18])[0]
        out.append('%s%s' % (show(e[:16]), ' G' if fl & 0x8000 else ' U'))
    assert len(d) == 1 + 18 * n + 46
    print(';'.join(sorted(out)))


def cmd_register(name, sfx, group, target, me):
    s = udp()
    s.sendto(reg_pkt(0x4444, name, int(sfx, 16), group == '1', me), (target, 137))
    p, a = wait_answer(s, 0x4444)
    if not p:
        print('none')
        return
    print('rcode %d' % (p[3] & 15))


def cmd_serve(name, sfx, me, seconds, logfile):
    """Answers queries for name with me, defends it, accepts sessions on 139 (echo) and logs
    the datagrams that reach 138 as 'type src dst data-hex'."""
    sfx = int(sfx, 16)
    want = enc(name, sfx)
    ns = udp(137)
    dg = udp(138)
    tcp = socket.socket()
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind(('0.0.0.0', 139))
    tcp.listen(4)
    log = open(logfile, 'a', buffering=1)

    def ns_loop():
        while True:
            p, a = ns.recvfrom(2048)
            if len(p) < 12 or p[2] & 0x80:
                continue
            op = (p[2] >> 3) & 15
            if p[12:12 + len(want)] != want:
                continue
            txid = p[:2]
            if op == 0:
                ns.sendto(txid + struct.pack('>HHHHH', 0x8500, 0, 1, 0, 0) + want + struct.pack('>HHIHH', 0x20, 1, 300000, 6, 0) + socket.inet_aton(me), a)
            elif op == 5:
                ns.sendto(txid + struct.pack('>HHHHH', 0xAD86, 0, 1, 0, 0) + want + struct.pack('>HHIHH', 0x20, 1, 0, 6, 0) + socket.inet_aton(me), a)

    def dg_loop():
        while True:
            p, a = dg.recvfrom(4096)
            try:
                if p[0] == 0x13:
                    log.write('%02x code %02x\n' % (p[0], p[10]))
                    continue
                src, o = dec(p, 14)
                dst, o = dec(p, o)
                log.write('%02x %s %s %s\n' % (p[0], show(src), show(dst), p[o:].hex()))
            except Exception as e:
                log.write('bad %r\n' % e)

    def tcp_loop():
        while True:
            c, a = tcp.accept()
            h = c.recv(4)
            n = struct.unpack('>H', h[2:4])[0]
            c.recv(n, socket.MSG_WAITALL)
            c.sendall(b'\x82\0\0\0')
            try:
                while True:
                    h = c.recv(4, socket.MSG_WAITALL)
                    if len(h) < 4:
                        break
                    n = ((h[1] & 1) << 16) | struct.unpack('>H', h[2:4])[0]
                    body = c.recv(n, socket.MSG_WAITALL) if n else b''
                    c.sendall(h + body)
            except OSError:
                pass
            c.close()

    for f in (ns_loop, dg_loop, tcp_loop):
        threading.Thread(target=f, daemon=True).start()
    print('ready', flush=True)
    time.sleep(float(seconds))


def dgram(typ, src, dst, data, me, dgm_id=7, flags=0x02, offset=0, length=None):
    body = src + dst + data
    return struct.pack('>BBH4sHHH', typ, flags, dgm_id, socket.inet_aton(me), 138,
                       len(body) if length is None else length, offset) + body


def cmd_dgsend(typ, src, dst, dsfx, data, target, me):
    s = udp()
    d = b'*' + b'\0' * 15 if dst == '*' else None
    dste = enc_raw(d) if d else enc(dst, int(dsfx, 16))
    s.sendto(dgram(int(typ, 16), enc(src, 0), dste, data.encode(), me), (target, 138))
    print('sent')


def cmd_hostile(target, me, name, sfx):
    """Each bad packet, then a real query that must still be answered."""
    sfx = int(sfx, 16)
    good_q = query_pkt(1, name, sfx, False)
    q = enc(name, sfx)
    rows = [
        (137, b''),
        (137, b'\x00\x01\x01'),
        (137, struct.pack('>HHHHHH', 2, 0x0100, 1, 0, 0, 0)),  # question missing
        (137, struct.pack('>HHHHHH', 2, 0x0100, 9, 0, 0, 0) + q + b'\0\x20\0\x01'),  # QDCOUNT 9
        (137, struct.pack('>HHHHHH', 2, 0x0100, 1, 0, 0, 0) + bytes([31]) + q[1:] + b'\0\x20\0\x01'),  # length 31
        (137, struct.pack('>HHHHHH', 2, 0x0100, 1, 0, 0, 0) + bytes([32]) + b'Z' * 32 + b'\0\0\x20\0\x01'),  # not A-P
        (137, struct.pack('>HHHHHH', 2, 0x0100, 1, 0, 0, 0) + q[:-1] + b'\x40' + b'a' * 64 + b'\0\0\x20\0\x01'),  # label 64
        (137, struct.pack('>HHHHHH', 2, 0x0100, 1, 0, 0, 0) + q[:-1] + (b'\x3f' + b'a' * 63) * 4 + b'\0\0\x20\0\x01'),  # over 255
        (137, struct.pack('>HHHHHH', 2, 0x0100, 1, 0, 0, 0) + b'\xc0\x0c\0\x20\0\x01'),  # pointer in a question
        (137, reg_pkt(3, name, sfx, False, me)[:-8]),  # RR cut short
        (137, reg_pkt(3, name, sfx, False, me).replace(b'\xc0\x0c', b'\xc0\x50')),  # pointer forwards
        (137, reg_pkt(3, name, sfx, False, me).replace(b'\xc0\x0c', b'\xc0\x0b')),  # pointer into the header
        (137, reg_pkt(3, name, sfx, False, me).replace(struct.pack('>H', 6), struct.pack('>H', 600))),  # RDLENGTH past the end
        (137, struct.pack('>HHHHHH', 0x4242, 0x8500, 0, 1, 0, 0) + q + struct.pack('>HHIHH', 0x20, 1, 0, 6, 0) + socket.inet_aton(me)),  # response never asked
        (137, struct.pack('>HHHHHH', 5, 0x8500, 0, 40, 0, 0)),  # ANCOUNT without records
        (138, b'\x10\x02'),
        (138, dgram(0x10, enc('P', 0), q, b'x', me, length=4000)),  # DGM_LENGTH past the end
        (138, dgram(0x10, enc('P', 0), q, b'x', me, flags=0x03)),  # a first fragment
        (138, dgram(0x10, enc('P', 0), q, b'x', me, offset=8)),  # a later fragment
        (138, dgram(0x10, enc('P', 0)[:20], b'', b'', me)),  # source name cut
        (138, dgram(0x10, enc('P', 0), q, b'x' * 2100, me)),  # more than 2048 bytes of data
        (138, dgram(0x99, enc('P', 0), q, b'x', me)),
    ]
    s = udp()
    out = []
    for i, (port, pkt) in enumerate(rows):
        s.sendto(pkt, (target, port))
        s.sendto(good_q, (target, 137))
        p, a = wait_answer(s, 1, 2.0)
        out.append('%d:%s' % (i, 'ok' if p else 'none'))
    print(' '.join(out))


if __name__ == '__main__':
    cmd = sys.argv[1]
    globals()['cmd_' + cmd](*sys.argv[2:])
