// The SMB command loop under a fuzzer: real worker tasks over a fake NetBIOS transport, a session
// that is (as the input's first byte asks) fresh, negotiated, logged on, or connected to a
// scratch disk share on a real open-file table, and then the input's messages run through the
// parser and the whole command table.
//
// Input: one mode byte, then records of {flags, u16 length, message}. Flags bit 0: the header's
// TID and UID are replaced by the session's (the latest a reply gave); bit 1: the message arrives
// in pieces with pauses; bit 2: 64 KiB of zeros follow the message (a frame past the limit).
#include "smbroad_bed.h"

#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/filedata.h"
#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntlm.h"
#include "secstore/acl.h"
#include "secstore/share.h"
#define SEC_MSG_DLL_DIR LEDGER_MSG_DLL_DIR
#include "sectest.h"
#include "srvsmb/access.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/sesssetup.h"
#include "testsupport/support.h"
#include "core/scnts.h"

SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using namespace bed;

constexpr const char *kPassword = "Secret-1";
constexpr size_t kMaxRecords = 64;

struct FuzzBed : Bench {
    unsigned char ntowf[16], lmowf[16];
    std::string share;
    // OZK_FUZZ_SHOW: each reply's command, status and first words on standard error.
    bool show = getenv("OZK_FUZZ_SHOW") != nullptr;

    void TestBody() override {}

    static void store(const char *path, const std::vector<uint8_t> &dacl) {
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        auto rel = sectest::self_relative(abs.get());
        VapfStoreSD(path, rel.data(), uint32_t(rel.size()), 0);
    }

    // Everything that outlives one input: tasks, accounts, shares, ACLs, the open-file table.
    void init() {
        Bench::SetUp();
        bool has_lm = false;
        fixture::owfs(kPassword, ntowf, lmowf, &has_lm);
        LedgerAddUser("tuser", "lmworld", nullptr);
        LedgerSetPassword("tuser", ntowf, has_lm ? lmowf : nullptr);
        Share_open(SHARE_OPEN_CREATE_ON_FAIL);
        share = ozktest::fresh_dir("disk");
        char real[PATH_MAX];
        if (!realpath(share.c_str(), real))
            abort();
        share = real;
        for (auto [name, type] : {std::pair<const char *, uint16_t>{"disk", 0}, {"IPC$", 3}}) {
            SHAREENTRY e;
            memset(&e, 0, sizeof e);
            strcpy(e.sharename, name);
            strcpy(e.physname, share.c_str());
            e.type = type;
            e.maxusers = 0xFFFF;
            Share_write_new(&e, 0);
        }
        AclOpen(2);
        store("/$SHARE/file/disk", sectest::acl({{0, 0, 0x001F01FF, SeWorldSid}}));
        store("/$SHARE/file/IPC$", sectest::acl({{0, 0, 0x001F01FF, SeWorldSid}}));
        store(share.c_str(), sectest::acl({{0, 0x3, 0x001F01FF, SeWorldSid}}));
        if (Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 1, 1, 10) != 0 || Shmem_attach() != 0)
            abort();
        shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
        shm_put32(Scnts + SC_REPORTNTFS, 1);
        shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
        // A break would leave a worker waiting for the client past the end of the input.
        shm_put32(Scnts + SC_USEOPLOCKS, 0);
        Filedata_init();
        std::string none = ozktest::fresh_dir("fsaddon");
        Ini_kadd(INI_FSADDONPATH, none.c_str());
        Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
        FSI_init();
        tree_resetfsname();
    }

    static void print(const Reply &r) {
        if (!r.ok())
            return;
        fprintf(stderr, "reply %02x status %08x wc %d words", r.cmd(), r.status(), r.wc());
        for (int i = 0; i < r.wc() && i < 3; i++)
            fprintf(stderr, " %04x", r.word(i));
        fprintf(stderr, "\n");
    }
    static void append(Bytes &b, const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }

    // Brings a fresh session to the mode's state; false when a step was refused.
    bool prepare(SmbSession *s, int mode, uint16_t *uid, uint16_t *tid) {
        *uid = *tid = 0;
        if (mode == 0)
            return true;
        Reply n = negotiate(s, {"PC NETWORK PROGRAM 1.0", "LANMAN2.1", "NT LM 0.12"});
        if (!n.ok() || n.word(0) != 2 || !s->dialect)
            return false;
        if (mode == 1)
            return true;
        Bytes b(24);
        SystemFunction008(s->challenge, ntowf, b.data());
        b.insert(b.end(), b.begin(), b.end());
        append(b, "tuser");
        append(b, "TESTDOM");
        append(b, "Unix");
        append(b, "fuzz");
        Reply r = one(s, Smb{0x73, {0xFF, 0, 4356, 2, 1, 0, 0, 24, 24, 0, 0, 0x40, 0}, b, 0x4000});
        if (r.status() != 0)
            return false;
        *uid = r.uid();
        if (mode == 2)
            return true;
        Bytes c{0};
        append(c, "\\\\TESTSRV\\DISK");
        append(c, "?????");
        Reply t = one(s, Smb{0x75, {0xFF, 0, 0, 1}, c, 0x4000, 0, *uid});
        if (t.status() != 0)
            return false;
        *tid = t.tid();
        return true;
    }

    void clear_share() {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(share, ec))
            std::filesystem::remove_all(e.path(), ec);
    }

    void one_input(const uint8_t *data, size_t size) {
        if (size < 1)
            return;
        int mode = data[0] & 3;
        data++;
        size--;
        // Each input gets a pipe of its own: the worker may close the session's descriptor.
        close(fds[0]);
        close(fds[1]);
        if (pipe(fds) != 0)
            abort();
        ses_reset_uids();
        SmbSession *s = connect("FUZZCLI");
        if (!s)
            return;
        uint16_t uid, tid;
        if (prepare(s, mode, &uid, &tid)) {
            for (size_t n = 0; n < kMaxRecords && size >= 3 && alive(s); n++) {
                uint8_t flags = data[0];
                size_t len = std::min<size_t>(smb_get16(data + 1), size - 3);
                Bytes m(data + 3, data + 3 + len);
                data += 3 + len;
                size -= 3 + len;
                if ((flags & 1) && m.size() >= 32) {
                    smb_put16(&m[24], tid);
                    smb_put16(&m[28], uid);
                }
                if (flags & 4)
                    m.resize(m.size() + 0x10000);
                w.out.clear();
                if ((flags & 2) && m.size() > 2) {
                    // A keepalive, the first part, then the rest.
                    size_t cut = m.size() / 2;
                    w.in.push_back(Piece{Bytes(), true});
                    w.in.push_back(Piece{Bytes(m.begin(), m.begin() + cut), true});
                    wake(s);
                    w.in.push_back(Piece{Bytes(m.begin() + cut, m.end()), false});
                } else
                    w.in.push_back(Piece{m, false});
                wake(s);
                w.in.clear();
                // Later messages use the tree or logon a message of the input made.
                for (const Bytes &b : w.out) {
                    Reply r{b};
                    if (show)
                        print(r);
                    if (r.ok() && r.status() == 0 && r.cmd() == 0x73)
                        uid = r.uid();
                    if (r.ok() && r.status() == 0 && r.tid() != 0 && r.cmd() == 0x75)
                        tid = r.tid();
                }
            }
        }
        if (alive(s))
            ses_drop(nullptr, s);
        sessions.clear();
        run();
        ctrl();
        w.out.clear();
        w.in.clear();
        clear_share();
    }
};

FuzzBed *the_bed;
std::string fuzz_root;

void remove_root() {
    if (!fuzz_root.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(fuzz_root, ec);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!the_bed) {
        // Every file the server touches lives under a private root.
        char tmpl[] = "/tmp/ozkfuzz.XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        fuzz_root = tmpl;
        setenv("OZK_ROOT", tmpl, 1);
        setenv("TZ", "UTC", 1);
        atexit(remove_root);
        the_bed = new FuzzBed();
        the_bed->init();
    }
    the_bed->one_input(data, size);
    return 0;
}
