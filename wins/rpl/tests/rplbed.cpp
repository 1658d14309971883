// rplbed: the replicators and the transport of ozk.wins over a scratch database, serving the
// name-server TCP port, for the end-to-end scripts. The replication message unit, the version
// renewal and the pull replicator are stand-ins: the formatters write tagged bytes, and the pull
// replicator prints every request it takes and hands a taken-over connection back to the TCP
// thread. Events and pull requests go to standard output, one line each.
//
//   rplbed [--port N] [--only-configured 0|1] [--push IPV4]... [--pull IPV4]...
//
// It prints "ready" once it serves and ends when its standard input closes.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "wins/comm.h"
#include "wins/msgbuf.h"
#include "wins/nmsdb.h"
#include "wins/winsevt.h"
#include "wins/winsprs.h"
#include "wins/winsrpl.h"

namespace {

// Held by say() for one whole line, because events and pull requests are printed from different
// threads and their text must not mix.
std::mutex out_lock;

// Flushes after each line: standard output to a pipe is block-buffered, so a script waiting for a
// line would otherwise not see it in time.
void say(const std::string &line) {
    std::lock_guard<std::mutex> g(out_lock);
    fprintf(stdout, "%s\n", line.c_str());
    fflush(stdout);
}

// Takes the place of the system event log through UxReportEventHook. The strings follow the id,
// each after one space; a null string still leaves its space.
void print_event(uint16_t, uint32_t id, uint16_t count, const char *const *strings, uint32_t,
                 const void *) {
    char b[32];
    snprintf(b, sizeof b, "event 0x%08X", id);
    std::string line = b;
    for (uint16_t i = 0; i < count; i++)
        line += std::string(" ") + (strings[i] ? strings[i] : "");
    say(line);
}

// Reads a big-endian word at any alignment: the bytes 00 00 00 04 give 4.
uint32_t get32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Builds a partner list in the form the configuration holds: the entries, then one whose address
// is CNF_END_MARKER. No addresses still gives one element, so data() then points at a valid end
// marker.
std::vector<PartnerRecord> list_of(const std::vector<uint32_t> &ips) {
    std::vector<PartnerRecord> v;
    for (uint32_t ip : ips) {
        PartnerRecord p{};
        p.Generation = 1;
        p.Address = WinsAddress{4, ip, 0};
        p.TimeInterval = CNF_NOT_GIVEN;
        p.UpdateCount = CNF_NOT_GIVEN;
        v.push_back(p);
    }
    PartnerRecord end{};
    end.Address.IpAddress = CNF_END_MARKER;
    v.push_back(end);
    return v;
}

uint32_t ip_of(const char *text) {
    in_addr a{};
    if (inet_pton(AF_INET, text, &a) != 1) {
        fprintf(stderr, "rplbed: not an IPv4 address: %s\n", text);
        exit(2);
    }
    return ntohl(a.s_addr);
}

} // namespace

// ---- Stand-ins ----------------------------------------------------------------------------------

uint32_t ParseReplicationOpcode(const uint8_t *message) {
    return get32(message);
}

// The letter case shows a script which form was chosen: "map" for a partner of major version 1,
// "MAP" otherwise. Three owners give M A P 03, 4 bytes; the entries themselves are not written.
uint32_t FormatVersionMap(int short_form, uint32_t, uint8_t *buffer, uint32_t, const RplMapEntry *,
                          uint32_t count, const WinsAddress *) {
    memcpy(buffer, short_form ? "map" : "MAP", 3);
    buffer[3] = uint8_t(count);
    return 4;
}

void ParseSendEntriesRequest(int, const uint8_t *position, uint32_t, WinsAddress *owner,
                             uint64_t *max_version, uint64_t *min_version) {
    *owner = WinsAddress{4, get32(position), 0};
    *max_version = uint64_t(get32(position + 4)) << 32 | get32(position + 8);
    *min_version = uint64_t(get32(position + 12)) << 32 | get32(position + 16);
}

// Returns the position after what it wrote, which push_send_records passes back in for the next
// record and finally uses for the reply length. The first call also writes the 4-byte head, so
// three records make 4 + 3 * 4 = 16 bytes. Version 0x010203 is written as R 01 02 03.
uint8_t *FormatSendEntriesRecord(int, uint8_t *position, uint32_t count, const uint8_t *, uint32_t,
                                 uint32_t, uint32_t, const NmsDbAddress *, const NmsDbPair *,
                                 uint32_t, uint64_t version, int first) {
    if (first) {
        memcpy(position, "REC", 3);
        position[3] = uint8_t(count);
        position += 4;
    }
    position[0] = 'R';
    position[1] = uint8_t(version >> 16);
    position[2] = uint8_t(version >> 8);
    position[3] = uint8_t(version);
    return position + 4;
}

void ParseVersionUpdateRequest(const uint8_t *position, uint8_t *name, uint32_t *name_length) {
    *name_length = get32(position);
    // Copies without a check of its own: push_renew_version has already made sure that the length
    // is below RPL_NAME_BUFFER and lies inside the message.
    memcpy(name, position + 4, *name_length);
}

// Writes the word 7 in big-endian order and then the status byte, 5 bytes of the 8 the caller sets
// aside.
uint32_t FormatVersionUpdateResponse(uint8_t *buffer, uint8_t status) {
    memset(buffer, 0, 3);
    buffer[3] = 7;
    buffer[4] = status;
    return 5;
}

// Overwrites the 2 that push_renew_version starts with, so a well-formed renewal is answered with
// status 0.
uint32_t UpdateLocalVersion(const uint8_t *, uint32_t, uint8_t *status, const WinsAddress *) {
    *status = 0;
    return 0;
}

// Waits for the start event before touching the queue. Each wake empties the queue, since several
// inserts may set the event before this thread runs and then count as one wake.
uint32_t PullThread(void *) {
    ExcThreadInit();
    MscWaitForever(RplPullStartEvt);
    QueueHead *q = &QueueTable[QUE_PULL];
    for (;;) {
        MscWaitForever(q->event);
        void *e = nullptr;
        while (QueRemove(QUE_PULL, &e) == 0) {
            auto *r = static_cast<ReplicationRequest *>(e);
            auto *m = static_cast<uint8_t *>(r->Message);
            char b[96];
            uint32_t ip = 0;
            rpl_dialogue_peer(&r->Dialogue, &ip, nullptr);
            // A request with no message, or one shorter than 4 bytes, prints its opcode as
            // 4294967295.
            snprintf(b, sizeof b, "pull kind=%u length=%u opcode=%u peer=%08x", r->Kind, r->Length,
                     m && r->Length >= 4 ? get32(m) : ~0u, ip);
            say(b);
            // Only a notification brings a connection and a message that now belong to this
            // thread. The watch undoes the COMM_STOP_WATCHING of push_handle_notification, so
            // later messages on the connection are read again. The message must be freed after the
            // print above, which reads its opcode.
            if (r->Kind == RPL_KIND_NOTIFICATION) {
                comm_set_connection_watch(&r->Dialogue, COMM_WATCH);
                comm_free_message(m - COMM_ASSOC_HEADER);
            }
            QueFree(RplRequestHeap, r);
        }
    }
}

void name_dispatch_message(const DialogueHandle *, void *datagram, uint32_t) {
    comm_free_message(datagram);
}
uint32_t name_register_unique(DialogueHandle *, const uint8_t *, uint32_t, const WinsAddress *,
                              uint32_t, int, int) {
    return 0;
}
uint32_t name_register_group(DialogueHandle *, const uint8_t *, uint32_t, const WinsMemberList *,
                             int, int, int) {
    return 0;
}

// ---- The program --------------------------------------------------------------------------------

int main(int argc, char **argv) {
    uint32_t port = 42, only = 0;
    std::vector<uint32_t> push, pull;
    // Options come in pairs, so a last argument without a value, even a known option, ends in the
    // usage text.
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i + 1 >= argc) {
            fprintf(stderr, "usage: rplbed [--port N] [--only-configured 0|1] [--push IPV4]... "
                            "[--pull IPV4]...\n");
            return 2;
        }
        const char *v = argv[++i];
        if (a == "--port")
            port = uint32_t(atoi(v));
        else if (a == "--only-configured")
            only = uint32_t(atoi(v));
        else if (a == "--push")
            push.push_back(ip_of(v));
        else if (a == "--pull")
            pull.push_back(ip_of(v));
        else {
            fprintf(stderr, "rplbed: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // The table store keeps its files in the installation root's wins directory.
    const char *root = getenv("OZK_ROOT");
    // An empty OZK_ROOT counts as unset.
    std::string dir = std::string(root && *root ? root : "/var/opt/lanman") + "/wins";
    // Makes only the last directory level; one that is already there is kept.
    mkdir(dir.c_str(), 0755);

    ExcProcessInit();
    ExcThreadInit();
    // Set before anything starts, so start-up events reach standard output too.
    UxReportEventHook = print_event;
    // Static because WinsCnf keeps bare pointers into both vectors while the threads run. The
    // partner counts set below come from the option lists and so leave out the end marker.
    static std::vector<PartnerRecord> push_list = list_of(push), pull_list = list_of(pull);
    uint32_t rc = 0;
    // The defaults go in before the options, which they would otherwise overwrite. Configuration,
    // events and database are set up before the threads and the transport that use them. With the
    // version counter at 1, push_send_version_map leaves the local owner out of the map.
    ExcEnter {
        MscGeneralHeap = MscHeapCreate(0, 1000);
        cnf_set_defaults(&WinsCnf);
        WinsCnf.LogDetailedEvents = 1;
        WinsCnf.RplOnlyWCnfPnrs = only;
        WinsCnf.PushPartners = push_list.data();
        WinsCnf.PullPartners = pull_list.data();
        WinsCnf.PushPartnerCount = uint32_t(push.size());
        WinsCnf.PullPartnerCount = uint32_t(pull.size());
        CnfPortNo = port;
        WinsLocalAddress = WinsAddress{4, 0x7F000001, 0};
        MscCreateEvent(nullptr, 1, &WinsTermEvt);
        MscCreateEvent(nullptr, 0, &WinsMainTermEvt);
        NmsDbSetVersionCounter(1);
        if (NameDbInit())
            ExcRaise(WINS_EXC_FAILURE);
        tmm_init();
        rpl_start_threads();
        comm_init();
        NameDbEndSession();
    }
    ExcLeave {
        rc = ExcGetCode();
    }
    if (rc) {
        fprintf(stderr, "rplbed: start-up failed: 0x%08X\n", rc);
        return 1;
    }
    say("ready");
    char b[256];
    // Input is thrown away; end of file or a read error ends the loop.
    while (read(0, b, sizeof b) > 0) {
    }
    fflush(stdout);
    // Skips static destructors, which would destroy the partner lists and out_lock under threads
    // still running. It does not flush stdio either, hence the flush before it.
    _exit(0);
}
