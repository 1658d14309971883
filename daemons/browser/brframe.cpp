// The browser's frames: the check of an SMB mailslot datagram, the opcode table and its minimum
// lengths, the local control messages and relayed datagrams of \MAILSLOT\BROWSE, and the byte
// layout of every frame the browser sends.
#include "browser.h"

#include "core/ntbytes.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace {

const struct {
    int opcode;
    int minlen;
} kOpcodes[] = {{1, 33}, {2, 3},   {8, 15}, {9, 6},  {10, 7},
                {11, 2}, {12, 33}, {13, 2}, {14, 2}, {15, 33}};

// Offsets of an SMB Transaction carrying a mailslot write.
constexpr int kDscnt = 55, kDsoff = 57, kSetup0 = 61, kName = 69;
constexpr char kSlot[] = BR_MAILSLOT; // 16 characters and the NUL

int put_name(unsigned char *out, const char *name, size_t max) {
    size_t n = strnlen(name, max);
    memcpy(out, name, n);
    out[n] = 0;
    return (int)n + 1;
}

} // namespace

int br_minlen(int opcode) {
    for (const auto &o : kOpcodes)
        if (o.opcode == opcode)
            return o.minlen;
    return 0;
}

bool br_field(const unsigned char *frame, int len, int off, int max, std::string *out) {
    if (off < 0 || off >= len)
        return false;
    int room = len - off < max + 1 ? len - off : max + 1;
    const void *nul = memchr(frame + off, 0, (size_t)room);
    if (nul == nullptr)
        return false;
    out->assign((const char *)frame + off, (size_t)((const unsigned char *)nul - frame - off));
    return true;
}

std::string br_name16(const char *name) {
    size_t n = strnlen(name, 16);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == 0))
        n--;
    return std::string(name, n);
}

int br_dgcheck(const unsigned char *dg, int len, int *off, int *count, std::string *trace) {
    char line[80];
    trace->clear();
    if (len <= 68) {
        snprintf(line, sizeof line, "wrong size <%d> -- rejected\n", len);
        *trace = line;
        return 1;
    }
    if (memcmp(dg, "\xFFSMB", 4) != 0) {
        *trace = "not an SMB -- rejected!\n";
        return 2;
    }
    if (dg[4] != 0x25) {
        snprintf(line, sizeof line, "Command code = %d\n", dg[4]);
        *trace = line;
        return 3;
    }
    int dscnt = ozkbytes::ld16(dg + kDscnt), dsoff = ozkbytes::ld16(dg + kDsoff);
    if (dsoff + dscnt > len) {
        *trace = "smb_dsoff + smb_dscnt too big!\n";
        return 4;
    }
    if (ozkbytes::ld16(dg + kSetup0) != 1) {
        *trace = "Unrecognized opcode -- rejected\n";
        return 5;
    }
    if (len < kName + (int)sizeof kSlot ||
        strncasecmp((const char *)dg + kName, kSlot, sizeof kSlot) != 0)
        return 6;
    *off = dsoff;
    *count = dscnt;
    return 0;
}

// ---- Frames sent ------------------------------------------------------------------------------

int br_build_annreq(const char *self, unsigned char *out) {
    out[0] = 2;
    out[1] = 0;
    return 2 + put_name(out + 2, self, 15);
}

int br_build_election(int version, uint32_t criteria, uint32_t uptime, const char *self,
                      unsigned char *out) {
    out[0] = 8;
    out[1] = (unsigned char)version;
    ozkbytes::st32(out + 2, criteria);
    ozkbytes::st32(out + 6, uptime);
    ozkbytes::st32(out + 10, 0);
    return 14 + put_name(out + 14, self, 15);
}

int br_build_election_zero(unsigned char *out) {
    memset(out, 0, 21);
    out[0] = 8;
    return 21;
}

int br_build_backuplist(uint32_t token, const std::vector<std::string> &names, unsigned char *out,
                        int room) {
    if (room < 6)
        return 0;
    out[0] = 10;
    ozkbytes::st32(out + 2, token);
    int at = 6, n = 0;
    for (const std::string &name : names) {
        size_t len = strnlen(name.c_str(), 15);
        if (at + (int)len + 1 > room || n == 255)
            break;
        at += put_name(out + at, name.c_str(), 15);
        n++;
    }
    out[1] = (unsigned char)n;
    return at;
}

int br_build_relay(int net, const char *requester, const unsigned char *frame, int len,
                   unsigned char *out, int room) {
    if (room < 38 + len)
        return 0;
    memset(out, 0, 38);
    ozkbytes::st16(out, 103);
    out[2] = (unsigned char)net;
    std::string path = std::string("\\\\") + requester + BR_MAILSLOT;
    memcpy(out + 3, path.data(), path.size() < 34 ? path.size() : 34);
    memcpy(out + 38, frame, (size_t)len);
    return 38 + len;
}

int br_build_becomebackup(const char *name, unsigned char *out) {
    out[0] = 11;
    return 1 + put_name(out + 1, name, 15);
}

int br_build_masterannounce(const char *self, unsigned char *out) {
    out[0] = 13;
    return 1 + put_name(out + 1, self, 15);
}

int br_build_reset(uint8_t flags, unsigned char *out) {
    out[0] = 14;
    out[1] = flags;
    return 2;
}
