// The datagram and mailslot service: the "mslot" task reads the server's datagram descriptors and
// the service mailslot from MSLOTQ and routes remote mailslot writes into local mailslots; the
// timer announces the server and ticks the print-queue schedule and the idle disconnection.
//
// Every datagram is checked against what arrived before a byte of it is used: the receive buffer
// is terminated after the received bytes, the mailslot name must end inside the datagram, and
// the LANMAN sub-headers and their names must lie inside the data. Only local mailslot names are
// written: a datagram never makes this server send datagrams of its own. The one frame that does
// (the browser's 103 relay) is taken only from the relay mailslot, which only root can reach.
#include "mslot.h"

#include "core/alloc.h"
#include "core/annc.h"
#include "core/debug.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/mailslot.h"
#include "core/messages.h"
#include "core/shmem.h"
#include "core/names.h"
#include "core/netbios.h"
#include "core/ozkintel.h"
#include "core/scnts.h"
#include "core/util.h"
#include "core/wksta.h"
#include "ctrlmain.h"
#include "mcpservice.h"
#include "mcpwork.h"
#include "secstore/eventlog.h"
#include "slist.h"
#include "svc/ctrlmsg.h"
#include "tasks/fpoll.h"
#include "tasks/queue.h"
#include "tasks/task.h"

#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

void default_fatal(int msgno, const char *insertion) {
    LMerror(1, (uint32_t)msgno, insertion, (const char *)nullptr);
}

time_t default_now() {
    return time(nullptr);
}

} // namespace

void (*mslot_fatal)(int, const char *) = default_fatal;
int (*mslot_browse_announce)(const char *, const char *, int, uint32_t, uint32_t, int,
                             int) = BrowseAnnounce;
void (*mslot_lm_announce)(const char *, const char *, int, int, uint32_t, int, int) = OZKannounce;
time_t (*mslot_now)(void) = default_now;

namespace {

// The network is chosen for this one write and set back to -1 whatever the result, so that the
// choice does not stick to later datagrams.
int default_remote_write(int net, const char *name, const unsigned char *data, int len) {
    Datagram_set_network(net);
    int rc = DosWriteMailslot(name, (const char *)data, (uint16_t)len, 0, 2, 0);
    Datagram_set_network(-1);
    return rc;
}

} // namespace

int (*mslot_remote_write)(int, const char *, const unsigned char *, int) = default_remote_write;

namespace {

constexpr int kMinDatagram = 69;
constexpr int kNameMax = 255;
constexpr int kHostBodyWire = 73;
// Bit of the SC_FLAGS byte that stops the browser announcement only; the LAN Manager one depends
// on SC_LMANNOUNCE.
constexpr unsigned kNoAnnounce = 0x04;
// Bit of SC_SERVERTYPE that decides whether a type 102 message adds or drops the domain's 0x1B
// name.
constexpr uint32_t kPdcBit = 0x8;

const char kLanman[] = "\\MAILSLOT\\LANMAN";
const char kBrowse[] = "\\MAILSLOT\\BROWSE";
const char kNetlogon[] = "\\MAILSLOT\\NET\\NETLOGON";
const char kNtlogon[] = "\\MAILSLOT\\NET\\NTLOGON";

// A polled datagram descriptor; group is the domain-list name (empty when not on the list).
struct DgFd {
    int fd;
    int net;
    char group[NB_NAMELEN + 1];
    // Marks descriptors of the domain's 0x1B name, so that pdc_remove finds just these.
    bool pdc;
};
std::vector<DgFd> dgfds;

TaskQueue *mslotq = nullptr;
char compname[NB_NAMELEN + 1];
char domain[NB_NAMELEN + 1];
DgHandle *pdc_handle = nullptr;

// Timer state.
time_t last_announce = 0, next_announce = 0, last_tick = 0, last_relay = 0;
// Timer runs since the last autodisconnect relay; the sixth one relays even if the time is not up.
int tick_count = 0;
int next_wait = 0;
// The one pending timer callout, or null; it is cleared as soon as it fires, so a callout that has
// run is not deleted.
Callout *timer_callout = nullptr;

// Low byte first: the bytes 0x66 0x00 give 102.
uint16_t get16(const unsigned char *p) {
    return (uint16_t)(p[0] | p[1] << 8);
}

// Reads 0 while Scnts is not attached, so callers see every setting as unset.
int32_t word(uint32_t off) {
    return Scnts != nullptr ? scnts_get(off) : 0;
}

// Exactly one leading backslash is accepted: in \\NAME\MAILSLOT\X the second character is a
// backslash too, so the comparison fails and the name counts as remote.
bool local_mailslot(const char *name) {
    return name[0] == '\\' && strncasecmp(name + 1, "mailslot\\", 9) == 0;
}

int write_local(const char *name, const unsigned char *data, int len, int prio, int cls,
                long timeout) {
    if (!local_mailslot(name)) {
        OZK_TRACE("mslot: \"%s\" is no local mailslot -- dropped\n", name);
        return -1;
    }
    int rc = DosWriteMailslot(name, (const char *)data, (uint16_t)len, (uint16_t)prio,
                              (uint16_t)cls, timeout);
    if (rc != 0)
        OZK_TRACE("mslot: write to %s (%d bytes): %d\n", name, len, rc);
    return rc == 0 ? 0 : -1;
}

// Polling of the descriptor is switched off before it is queued, or it would be queued again and
// again until the task had read it. mslot_main switches it on again after reading; if the entry
// cannot be queued, that is done here, since nobody else would.
int ready(void *, intptr_t fd, intptr_t events) {
    fpoll_event((int)fd, 0);
    if (mslotq == nullptr || queue_put(mslotq, fd, events) != 1)
        fpoll_event((int)fd, POLLIN);
    return 0;
}

bool poll_fd(int fd) {
    return fpoll_add(fd, ready, nullptr, fd, POLLIN) == 0;
}

// The pointer goes into dgfds and is good only until an entry is added or erased.
DgFd *find_fd(int fd) {
    for (DgFd &d : dgfds)
        if (d.fd == fd)
            return &d;
    return nullptr;
}

void drop_fd(int fd) {
    // Polling ends before the descriptor is closed, so a new descriptor with the same number does
    // not inherit the old registration.
    fpoll_delete(fd);
    Datagram_closeit(fd);
    for (size_t i = 0; i < dgfds.size(); i++)
        if (dgfds[i].fd == fd) {
            dgfds.erase(dgfds.begin() + (long)i);
            // add_fds admits a descriptor only once, so there is no second entry to look for.
            break;
        }
}

// Polls every descriptor of a datagram name; the count added.
int add_fds(DgHandle *h, const char *group, bool pdc) {
    int n = 0, pos = 0;
    while (DgPair *p = Datagram_nfd(h, &pos)) {
        // A descriptor already on the list is neither polled twice nor counted, so a name may be
        // gone through again.
        if (find_fd(p->fd) != nullptr)
            continue;
        DgFd d = {};
        d.fd = p->fd;
        d.net = p->network;
        d.pdc = pdc;
        if (group != nullptr)
            snprintf(d.group, sizeof d.group, "%s", group);
        // Only descriptors that are really polled get into dgfds, and callers take a count of 0 to
        // mean that the name cannot be heard.
        if (!poll_fd(d.fd)) {
            OZK_TRACE("mslot: fpoll_add of fd %d failed\n", d.fd);
            continue;
        }
        dgfds.push_back(d);
        n++;
    }
    return n;
}

void pdc_register() {
    int have = 0;
    for (const DgFd &d : dgfds)
        have += d.pdc ? 1 : 0;
    // With MSLOT_MAXDOMAINPDC descriptors held nothing is done. Below that the handle is opened
    // once and reused, and add_fds passes over what is already polled, so repeated type 102
    // messages add only new descriptors.
    if (have >= MSLOT_MAXDOMAINPDC)
        return;
    if (pdc_handle == nullptr)
        pdc_handle = Datagram_open_unique(domain, 0x1B, 1);
    if (pdc_handle == nullptr) {
        OZK_TRACE("mslot: %s<1B> not opened\n", domain);
        return;
    }
    add_fds(pdc_handle, nullptr, true);
    PostName(1, domain, 0x1B, 1);
}

void pdc_remove() {
    // The numbers are collected first because drop_fd erases from dgfds, which would invalidate a
    // loop running over it.
    std::vector<int> fds;
    for (const DgFd &d : dgfds)
        if (d.pdc)
            fds.push_back(d.fd);
    for (int fd : fds)
        drop_fd(fd);
    PostName(2, domain, 0x1B, 1);
}

// The host announcement of a LANMAN datagram as the browser's record, with the network number
// and the sender's name behind it.
void host_to_browser(const unsigned char *data, int count, int net, const char *from, int prio,
                     int cls) {
    unsigned char wire[kHostBodyWire];
    // A short announcement leaves the rest of the body zero: with 20 data bytes, 18 are copied
    // behind the type word and the other 55 read as zero. Longer ones are cut to kHostBodyWire.
    memset(wire, 0, sizeof wire);
    int body = count - 2;
    if (body > kHostBodyWire)
        body = kHostBodyWire;
    if (body > 0)
        memcpy(wire, data + 2, (size_t)body);
    HostAnnounceBody h;
    memset(&h, 0, sizeof h);
    OZKintel_unpack(wire, 8, &h);
    // The text comes from the network and may lack a terminator; this one bounds the string
    // searches below.
    h.text[sizeof h.text - 1] = '\0';
    BrowseAnnounceRecord b;
    memset(&b, 0, sizeof b);
    b.opcode = 1;
    // Seconds become milliseconds: 60 gives 60000.
    b.periodicity = (uint32_t)h.periodicity * 1000u;
    size_t nlen = strnlen(h.text, sizeof b.servername - 1);
    memcpy(b.servername, h.text, nlen);
    b.osmajor = h.major;
    b.osminor = h.minor;
    b.type = h.type;
    // The comment stands behind the name's terminator, so its place follows from the full name
    // length and not from the length cut to fit servername. For "SRV", full is 3 and the comment
    // starts at index 4.
    size_t full = strnlen(h.text, sizeof h.text);
    if (full + 1 < sizeof h.text) {
        const char *comment = h.text + full + 1;
        size_t clen = strnlen(comment, sizeof h.text - full - 1);
        if (clen > BROWSE_COMMENT_MAX)
            clen = BROWSE_COMMENT_MAX;
        memcpy(b.comment, comment, clen);
    }
    unsigned char rec[MSLOT_BROWSEREC];
    memset(rec, 0, sizeof rec);
    OZKintel_pack(&b, 36, rec);
    // Behind the fixed-size record come one byte of network number and NB_NAMELEN bytes of sender
    // name without a terminator, the same trailer mslot_route adds to browser datagrams.
    rec[BROWSE_ANNOUNCE_MAX] = (unsigned char)net;
    memcpy(rec + BROWSE_ANNOUNCE_MAX + 1, from, NB_NAMELEN);
    write_local(kBrowse, rec, MSLOT_BROWSEREC, prio, cls, 1000);
}

// A sub-header at the start of data of hdr bytes whose name begins at nameoff: the name, or
// null when the header or the name's end is not inside the data.
const char *subheader_name(const unsigned char *data, int count, int hdr, int nameoff) {
    if (count < hdr) {
        OZK_TRACE("mslot: %d data bytes, header needs %d -- rejected\n", count, hdr);
        return nullptr;
    }
    const char *name = (const char *)data + nameoff;
    // The search stops at the header's end, so a name cannot run on into the payload and still
    // count as terminated.
    if (memchr(name, 0, (size_t)(hdr - nameoff)) == nullptr) {
        OZK_TRACE("mslot: mailslot name runs past its header -- rejected\n");
        return nullptr;
    }
    return name;
}

// Picks the target by the 16-bit type at the start of the data. 0 when the message was handled or
// written, -1 when it was dropped or the mailslot write failed.
int route_lanman(const unsigned char *data, int count, int net, const char *from, int prio,
                 int cls) {
    if (count < 2) {
        OZK_TRACE("Unknown type %d\n", -1);
        return -1;
    }
    int type = get16(data);
    switch (type) {
    case 1:
        host_to_browser(data, count, net, from, prio, cls);
        return 0;
    case 2:
        // Runs the timer at once, which announces this server unless it is hidden and starts a new
        // wait.
        mslot_timer(1);
        return 0;
    case 3:
    case 4:
    case 13:
    case 14:
    case 22:
        // Passed on whole, type word included, as the reader of that mailslot needs it to tell the
        // messages apart.
        return write_local(kNetlogon, data, count, prio, cls, 1000);
    case 100: {
        const char *name = subheader_name(data, count, MSLOT_HDR100, 2);
        if (name == nullptr)
            return -1;
        // The wrapper is taken off: the mailslot gets just the bytes behind the header, so
        // MSLOT_HDR100 + 10 data bytes become a message of 10. write_local still refuses a name
        // that is not local.
        return write_local(name, data + MSLOT_HDR100, count - MSLOT_HDR100, prio, cls, 0);
    }
    case 102:
        if ((uint32_t)word(SC_SERVERTYPE) & kPdcBit)
            pdc_register();
        else
            pdc_remove();
        return 0;
    case 103:
        // Only this host's browser relays, through the relay mailslot.
        OZK_TRACE("mslot: relay frame from the network -- dropped\n");
        return -1;
    default:
        OZK_TRACE("Unknown type %d\n", type);
        return -1;
    }
}

} // namespace

// Null gives the empty name and a long one is cut to NB_NAMELEN characters. The logon check in
// mslot_route and the 0x1B registration both use the stored name.
extern "C" void mslot_set_domain(const char *d) {
    snprintf(domain, sizeof domain, "%s", d != nullptr ? d : "");
}

// buf must have room behind the n received bytes: one for the terminator, and for browser
// datagrams 1 + NB_NAMELEN for the network number and sender name. from must point to NB_NAMELEN
// bytes and needs no terminator. 0 when the datagram was handled, -1 when it was dropped or not
// written.
extern "C" int mslot_route(unsigned char *buf, int n, int net, const char *from,
                           const char *group) {
    if (n < kMinDatagram || n > MSLOT_RECV) {
        OZK_TRACE("Received %d bytes -- rejected\n", n);
        return -1;
    }
    buf[n] = '\0';
    if (memcmp(buf, "\xFFSMB", 4) != 0) {
        OZK_TRACE("not an SMB -- rejected!\n");
        return -1;
    }
    if (buf[MSSMB_COMMAND] != MSSMB_CMD_TRANSACTION) {
        OZK_TRACE("Command code = %d\n", buf[MSSMB_COMMAND]);
        return -1;
    }
    SmbTransWords w;
    memset(&w, 0, sizeof w);
    OZKintel_unpack(buf + MSSMB_WORDS, 9, &w);
    // The data must end within what was received: with n 200, offset 150 and count 50 pass, while
    // count 51 is rejected. The lengths handed on below all rest on this check.
    if ((int)w.dsoff + (int)w.dscnt > n) {
        OZK_TRACE("smb_dsoff + smb_dscnt too big!\n");
        return -1;
    }
    if (w.setup[0] != MSSMB_OP_WRITE) {
        OZK_TRACE("Unrecognized opcode -- rejected\n");
        return -1;
    }
    // The name must end inside the datagram (a datagram of 69 bytes has the empty name).
    const char *name = (const char *)buf + MSSMB_NAME;
    // The search may reach the terminator put at buf[n], so a name without its own end shows as
    // nlen equal to the bytes left. With 10 bytes behind MSSMB_NAME, 10 means unterminated, and 9
    // means that the last byte was the zero.
    size_t nlen = strnlen(name, (size_t)(n - MSSMB_NAME) + 1);
    if (n > MSSMB_NAME && nlen == (size_t)(n - MSSMB_NAME)) {
        OZK_TRACE("mailslot name not terminated -- rejected\n");
        return -1;
    }
    if (nlen > (size_t)kNameMax) {
        OZK_TRACE("mailslot name of %d bytes -- rejected\n", (int)nlen);
        return -1;
    }
    char slot[kNameMax + 1];
    // The name is copied out because the bytes appended behind the data further down are written
    // into the same buffer and may land on it.
    memcpy(slot, name, nlen + 1);
    int prio = w.setup[1], cls = w.setup[2];
    unsigned char *data = buf + w.dsoff;
    int count = w.dscnt;
    if (strcmp(slot, kLanman) == 0)
        return route_lanman(data, count, net, from, prio, cls);
    if (strcmp(slot, kNetlogon) == 0 || strcmp(slot, kNtlogon) == 0) {
        // Only descriptors opened for a domain on the list carry a group. A logon datagram that
        // came in for another domain is dropped here, while one from a descriptor without a group
        // passes.
        if (group != nullptr && group[0] != '\0' && strcasecmp(group, domain) != 0) {
            OZK_TRACE("mslot: logon datagram for domain %s -- dropped\n", group);
            return -1;
        }
        // These two message types get the network number as one extra byte at the end, so 40 data
        // bytes are written as 41. At most this takes the place of the terminator at buf[n].
        if (count >= 2 && (get16(data) == 0 || get16(data) == 18))
            data[count++] = (unsigned char)net;
    } else if (strcmp(slot, kBrowse) == 0) {
        // The browser's reader finds network and sender behind the data, so the message grows by 1
        // + NB_NAMELEN bytes.
        data[count] = (unsigned char)net;
        memcpy(data + count + 1, from, NB_NAMELEN);
        count += 1 + NB_NAMELEN;
    }
    return write_local(slot, data, count, prio, cls, 1000);
}

// ---- the relay of this host's browser ------------------------------------------------------

namespace {

// Handle of the relay mailslot, -1 while the relay is off.
int relay_slot = -1;

// \\NAME\MAILSLOT\BROWSE with a name of 1 to 15 characters, no wildcard: the only target of a
// relay.
bool browse_target(const char *name) {
    static const char tail[] = "\\MAILSLOT\\BROWSE";
    if (name[0] != '\\' || name[1] != '\\')
        return false;
    const char *end = strchr(name + 2, '\\');
    // Without a third backslash n stays 0, and the test n >= 1 keeps the null end from reaching
    // strcasecmp. For \\SRV1\MAILSLOT\BROWSE, n is 4 and end points at \MAILSLOT\BROWSE.
    size_t n = end != nullptr ? (size_t)(end - name - 2) : 0;
    return n >= 1 && n <= NB_NAMELEN - 1 && memchr(name + 2, '*', n) == nullptr &&
           strcasecmp(end, tail) == 0;
}

} // namespace

extern "C" int mslot_relay(const unsigned char *msg, int count) {
    // The header is the type word, one byte of network number and the name from offset 3 on. A
    // message with nothing behind the header is dropped too, and the length is tested before the
    // type is read.
    if (count <= MSLOT_HDR103 || get16(msg) != 103) {
        OZK_TRACE("mslot: relay message of %d bytes, type %d -- dropped\n", count,
                  count >= 2 ? get16(msg) : -1);
        return -1;
    }
    const char *name = subheader_name(msg, count, MSLOT_HDR103, 3);
    if (name == nullptr)
        return -1;
    int net = msg[2];
    // The network number indexes this host's networks, so it must lie below maxnws before the
    // write selects it.
    if (!browse_target(name) || net >= maxnws) {
        OZK_TRACE("mslot: relay to \"%s\" on network %d -- dropped\n", name, net);
        return -1;
    }
    int rc = mslot_remote_write(net, name, msg + MSLOT_HDR103, count - MSLOT_HDR103);
    if (rc != 0)
        OZK_TRACE("mslot: relay to %s: %d\n", name, rc);
    return rc == 0 ? 0 : -1;
}

extern "C" int mslot_relay_open(void) {
    if (relay_slot >= 0)
        return relay_slot;
    // The mailslot's directory is root's alone: a directory someone else made or opened up
    // leaves the relay off.
    std::string dir = std::string(getozkpath()) + "/mailslot/" MAILSLOT_RELAY_DIR;
    // The mode given to mkdir is reduced by the umask, so it is set again, but only on a directory
    // just made here. One that existed before is left as it is and has to pass the check below.
    if (mkdir(dir.c_str(), 0700) == 0)
        chmod(dir.c_str(), 0700);
    struct stat st;
    // lstat does not follow a symbolic link, so a link in the directory's place fails the S_ISDIR
    // test. Any permission bit for group or others also keeps the relay off.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & 077) != 0) {
        OZK_TRACE("mslot: %s is not root's own directory -- no relay\n", dir.c_str());
        return -1;
    }
    int h = -1;
    // Messages are limited to MSLOT_RECV bytes, the size of the buffer mslot_relay_read reads them
    // into; the two must change together.
    if (DosMakeMailslot(MAILSLOT_RELAY, MSLOT_RECV, 4 * MSLOT_RECV, &h) != 0) {
        OZK_TRACE("mslot: relay mailslot not made\n");
        return -1;
    }
    relay_slot = h;
    return h;
}

extern "C" void mslot_relay_read(void) {
    if (relay_slot < 0)
        return;
    // Takes everything that is waiting, since one poll event may stand for several messages. The
    // first read that fails ends the loop, and a refused message does not.
    for (;;) {
        unsigned char msg[MSLOT_RECV];
        uint16_t got = 0, next = 0, prio = 0;
        if (DosReadMailslot(relay_slot, (char *)msg, &got, &next, &prio, 0) != 0)
            return;
        mslot_relay(msg, got);
    }
}

extern "C" void mslot_relay_close(void) {
    if (relay_slot >= 0)
        DosDeleteMailslot(relay_slot);
    relay_slot = -1;
}

// ---- timer ---------------------------------------------------------------------------------

namespace {

void timer_callout_fn(void *) {
    // The callout has fired, so the pointer is cleared first; otherwise mslot_timer would delete a
    // callout that is no longer pending.
    timer_callout = nullptr;
    mslot_timer(0);
}

void announce(time_t now) {
    const char *comment = Scnts != nullptr ? (const char *)Scnts + SC_SRVCOMMENT : "";
    char text[SC_SRVCOMMENT_SIZE + 1];
    // The precision bounds the copy, so a comment that fills its whole field without a terminator
    // is still read correctly.
    snprintf(text, sizeof text, "%.*s", SC_SRVCOMMENT_SIZE, comment);
    int32_t interval = word(SC_SRVANNOUNCE);
    uint32_t type = (uint32_t)word(SC_SERVERTYPE);
    int major = word(SC_MAJORVERSION), minor = word(SC_MINORVERSION);
    if (Scnts == nullptr || !(Scnts[SC_FLAGS] & kNoAnnounce)) {
        OZK_TRACE("announce ourselves\n");
        mslot_browse_announce(compname, text, BROWSE_HOSTANNOUNCE, (uint32_t)interval * 1000u, type,
                              major, minor);
    }
    if (word(SC_LMANNOUNCE) != 0) {
        OZK_TRACE("do LAM Manager announcement\n");
        mslot_lm_announce(compname, text, word(SC_HIDDEN), interval, type, major, minor);
    }
    // The second announcement follows the first after 60 seconds, and later ones after the
    // configured interval, or 180 seconds when that is not positive. With an interval of 240 and
    // no direct calls they fall at 0, 60 and 300. last_announce is still 0 for the first, so it
    // must be set after this line.
    next_announce = now + (last_announce == 0 ? 60 : (interval > 0 ? interval : 180));
    last_announce = now;
}

} // namespace

extern "C" void mslot_autodisc_relay(void) {
    int *pipes = nullptr;
    int n = Slist.list_pipes(&pipes, -1);
    // CTRLMSG_NOREPLY stands in the place of the sequence number, so no task waits for the
    // processes one after another.
    CtrlMessage m = {CTRLMSG_REQUEST, 0, CTRLMSG_NOREPLY, _mcp_AUTODISC, 0, 0, 0, 0};
    for (int i = 0; i < n; i++)
        mcp_send_request(pipes[i], &m, nullptr);
    lmfree(pipes);
}

// Does whatever is due and sets the next callout. A direct call announces at once; a callout run
// announces only when the time has come. The wait starts at 120 seconds and each active schedule
// can only shorten it.
extern "C" void mslot_timer(int direct) {
    if (direct && timer_callout != nullptr) {
        callout_deleteid(timer_callout);
        timer_callout = nullptr;
    }
    time_t now = mslot_now();
    if (Scnts != nullptr) {
        struct tm tm;
        localtime_r(&now, &tm);
        scnts_set(SC_CLOCK, (int32_t)now);
        scnts_set(SC_LOCALTIME, (int32_t)lmtime(&tm));
    }
    int wait = 120;
    // A hidden server sends neither kind of announcement, even on a direct call, but the print and
    // autodisconnect schedules below go on.
    if (word(SC_HIDDEN) == 0) {
        if (direct || last_announce == 0 || now >= next_announce)
            announce(now);
        if (next_announce - now < wait)
            wait = (int)(next_announce - now);
    }
    int32_t cpq = word(SC_CHECKPRINTQUEUESINMINUTES);
    // The first run ticks at once. With a setting of 0 the comparison holds on every run, so the
    // queues are ticked each time the timer runs.
    if (last_tick == 0 || now - last_tick >= (time_t)cpq * 60) {
        OZK_TRACE("\tscheduling print queues\n");
        last_tick = now;
        mcpwork_queue_tick();
    }
    int32_t ad = word(SC_AUTODISCONNECT);
    if (ad != 0) {
        // last_relay starts at 0, so the first run relays. Later the sixth run can come before the
        // time is up: with 15 minutes set and runs 120 seconds apart, it relays after 720 seconds
        // rather than 900.
        if (now - last_relay >= (time_t)ad * 60) {
            last_relay = now;
            tick_count = 0;
            mslot_autodisc_relay();
        } else if (++tick_count >= 6) {
            last_relay = now;
            tick_count = 0;
            mslot_autodisc_relay();
        }
        if (ad * 60 < wait)
            wait = ad * 60;
    }
    if (cpq > 0 && cpq * 60 < wait)
        wait = cpq * 60;
    // At least one second, so the callout cannot bring the timer back without a pause.
    if (wait < 1)
        wait = 1;
    next_wait = wait;
    // Drops a callout still pending from an earlier call, so that there is never more than one
    // chain of timer runs.
    if (timer_callout != nullptr)
        callout_deleteid(timer_callout);
    timer_callout = callout_add(timer_callout_fn, nullptr, wait, 0);
}

extern "C" int mslot_next_wait(void) {
    return next_wait;
}

// With the times at 0, the next mslot_timer behaves like the first after start: it announces,
// ticks the print queues and relays, as far as the settings allow.
extern "C" void mslot_timer_reset(void) {
    if (timer_callout != nullptr)
        callout_deleteid(timer_callout);
    timer_callout = nullptr;
    last_announce = next_announce = last_tick = last_relay = 0;
    tick_count = next_wait = 0;
}

// ---- the task ------------------------------------------------------------------------------

namespace {

void mslot_main() {
    task_set_name("mslot");
    // MSLOT_BUFSIZE must exceed MSLOT_RECV by the bytes mslot_route writes behind a datagram.
    unsigned char *buf = static_cast<unsigned char *>(lmmalloc(MSLOT_BUFSIZE));
    if (buf == nullptr) {
        LMerror(0, 6023, (char *)nullptr);
        LMerror(0, 6034, (char *)nullptr);
        // Without a buffer the task parks here for good and MSLOTQ is not read; the rest of the
        // server keeps running.
        for (;;)
            task_pause();
    }
    for (;;) {
        intptr_t v1 = 0, v2 = 0;
        queue_get(mslotq, &v1, &v2);
        int fd = (int)v1;
        if (fd == svc_mailslot_handle()) {
            svc_mailslot_read();
            // ready switched polling off when it queued the descriptor, so each branch that keeps
            // its descriptor has to switch it on again.
            fpoll_event(fd, POLLIN);
            continue;
        }
        if (fd == relay_slot) {
            mslot_relay_read();
            fpoll_event(fd, POLLIN);
            continue;
        }
        DgFd *d = find_fd(fd);
        // The descriptor may have been dropped while its event was still in the queue; such an
        // entry is ignored.
        if (d == nullptr)
            continue;
        if (v2 & (POLLERR | POLLHUP | POLLNVAL)) {
            OZK_TRACE("POLLERR/HUP/NVAL on fd %d, revents %x\n", fd, (unsigned)v2);
            drop_fd(fd);
            continue;
        }
        // Copied out of the entry because a type 102 message makes mslot_route add or erase
        // entries, after which d may no longer point to this one.
        int net = d->net;
        char group[NB_NAMELEN + 1];
        memcpy(group, d->group, sizeof group);
        char from[NB_NAMELEN];
        // The name has a fixed length and no terminator; blanks stand in wherever the receive does
        // not fill it.
        memset(from, ' ', sizeof from);
        int n = nb_dgrecv(net, fd, (char *)buf, MSLOT_RECV, from);
        // An error drops the descriptor for good, so a broken one cannot keep the task busy; the
        // others go on being read.
        if (n < 0) {
            OZK_TRACE("Datagram_receive error: deleting fd\n");
            drop_fd(fd);
            LMerror(0, 6033, (char *)nullptr);
            continue;
        }
        mslot_route(buf, n, net, from, group[0] != '\0' ? group : nullptr);
        fpoll_event(fd, POLLIN);
    }
}

void h_autodisc() {
    mslot_autodisc_relay();
}

void h_getdomains() {
    McpRequest *r = mcp_current();
    std::vector<const char *> names;
    for (const DgFd &d : dgfds) {
        // Only the domain's group name carries a group; descriptors of the server's own name, 0x1B
        // and 0x1C are passed over.
        if (d.group[0] == '\0')
            continue;
        // A domain has one descriptor for each network it is opened on, so its name can turn up
        // several times but is reported once.
        bool seen = false;
        for (const char *s : names)
            seen = seen || strcmp(s, d.group) == 0;
        if (!seen)
            names.push_back(d.group);
    }
    // No reply is set up, so the requester gets the length 0 that serve put there before calling
    // the handler.
    if (names.empty())
        return;
    // Two bytes of count, low byte first, two zero bytes, then NB_NAMELEN bytes for each name,
    // padded with zeros. Two names of 16 bytes each make 36 bytes.
    size_t len = 4 + names.size() * NB_NAMELEN;
    unsigned char *out = static_cast<unsigned char *>(lmcalloc(1, len));
    if (out == nullptr)
        return;
    out[0] = (unsigned char)names.size();
    out[1] = (unsigned char)(names.size() >> 8);
    for (size_t i = 0; i < names.size(); i++)
        memcpy(out + 4 + i * NB_NAMELEN, names[i], strnlen(names[i], NB_NAMELEN));
    // The block now belongs to the worker, which frees it after the reply.
    r->rpayload = out;
    r->reply.length = (int32_t)len;
}

// The local redirector's workstation name, held as a unique name on every network so that its
// sessions to this server come from a name that is ours.
void post_wksta_name() {
    char name[NB_NAMELEN + 1];
    getwkstaname(name);
    for (int net = 0; net < maxnws; net++) {
        char buf[NB_NAMELEN + 1];
        // nb_postname gets pointers to the name and the network number, so each round hands it
        // fresh copies that it may change.
        memcpy(buf, name, sizeof buf);
        int n = net;
        if (nb_postname(buf, NB_UNIQUE, &n) < 0)
            OZK_TRACE("mslot: workstation name not posted on network %d\n", net);
    }
}

} // namespace

// Returns 0 or the number of the message that was reported through mslot_fatal. The order matters:
// queue and task come before any descriptor is polled, and the names are set before the timer
// announces them.
extern "C" int mslot_start(const char *name) {
    mslot_install();
    snprintf(compname, sizeof compname, "%s", name != nullptr ? name : "");
    // 1.
    if (mslotq == nullptr)
        mslotq = queue_alloc("MSLOTQ");
    if (mslotq == nullptr || task_create(mslot_main, nullptr, 0, 0) == nullptr) {
        LMerror(0, 6034, (char *)nullptr);
        // Without queue or task the error is logged and start-up still succeeds; no name is opened
        // and the timer is not started.
        return 0;
    }
    // 2.
    DgHandle *own = Datagram_open_unique(compname, 0, 1);
    // The server cannot be reached by datagram without its own name, so this failure is fatal,
    // unlike those of the domain names below.
    if (own == nullptr || add_fds(own, nullptr, false) == 0) {
        mslot_fatal(6038, nullptr);
        return 6038;
    }
    PostName(1, compname, 0, 1);
    // 3.
    const char *d = Ini_str_value(INI_DOMAIN);
    mslot_set_domain(d);
    // A missing domain is fatal just like an invalid one; the stored name is empty by then.
    if (d == nullptr || I_NetNameValidate(nullptr, d, NAMETYPE_DOMAIN, 0) != 0) {
        mslot_fatal(3932, d != nullptr ? d : "");
        return 3932;
    }
    // 4.
    DgHandle *grp = Datagram_open_group(domain, 0, 1);
    // These descriptors carry the domain as their group, which puts it in the _mcp_GETDOMAINS
    // answer and lets mslot_route compare it with the current domain.
    if (grp != nullptr && add_fds(grp, domain, false) > 0)
        PostName(1, domain, 0, 2);
    else
        LMerror(0, 6039, domain, (char *)nullptr);
    if (word(SC_DOMAINROLE) != 3) {
        // Opened without a group, so logon datagrams arriving on it are not checked against the
        // domain and the name is not listed a second time.
        DgHandle *bro = Datagram_open_group(domain, 0x1C, 1);
        if (bro != nullptr && add_fds(bro, nullptr, false) > 0)
            PostName(1, domain, 0x1C, 2);
        else
            LMerror(0, 6039, domain, (char *)nullptr);
    }
    // 5.
    int ms = svc_mailslot_open();
    // The mailslot goes through the same ready callback and queue as the datagrams, so the mslot
    // task handles them all in turn. A failure is only traced.
    if (ms >= 0 && !poll_fd(ms))
        OZK_TRACE("mslot: service mailslot not polled\n");
    int relay = mslot_relay_open();
    if (relay >= 0 && !poll_fd(relay))
        OZK_TRACE("mslot: relay mailslot not polled\n");
    // 6.
    if (Ini_yes_value(INI_PREBINDUXREDIR))
        post_wksta_name();
    // 7.
    Datagram_set_nbname(compname);
    // The first direct run announces the server and starts the callout chain. Its print tick is
    // kept by mcpwork_queue_tick if MCPQ does not exist yet.
    mslot_timer(1);
    return 0;
}

// Only fills in the start hook and two handler rows, so the second call from mslot_start changes
// nothing.
extern "C" void mslot_install(void) {
    ctrl_dgram_start = mslot_start;
    mcp_handlers[_mcp_AUTODISC] = h_autodisc;
    mcp_handlers[_mcp_GETDOMAINS] = h_getdomains;
}
