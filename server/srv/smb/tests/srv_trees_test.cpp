// Tree connect and disconnect through the worker: the reply forms by dialect, the refusals and
// their codes, share uses reported to ozk.ctrl (limited shares wait for its answer), the
// disconnect flag, the core form and the closing of a tree's opens.
#include "smbroad_bed.h"

#include <limits.h>
#include <stdlib.h>

#include <algorithm>

#include "core/fsi.h"
#include "core/ini.h"
#include "core/inikeys.h"
#include "core/ntlm.h"
#include "secstore/acl.h"
#include "secstore/share.h"
#define SEC_MSG_DLL_DIR LEDGER_MSG_DLL_DIR
#include "sectest.h"
#include "srvsmb/access.h"
#include "core/filedata.h"
#include "srvsmb/fileobj.h"
#include "srvsmb/openreg.h"
#include "srvsmb/sesssetup.h"
#include "testsupport/support.h"
#include "core/scnts.h"

// These two stand outside the unnamed namespace to have external linkage, so that code in other
// translation units can refer to them.
SrvTaskRec srv_tasks;
TaskQueue *srv_ipcq;

namespace {

using namespace bed;

constexpr const char *kPassword = "Secret-1";

// One row of the share table. The types used here are 0 for a disk, 1 for a print queue and 3 for
// IPC.
struct Share {
    const char *name;
    uint16_t type;
    // 0xFFFF means no limit; any use of such a share is just reported. With a real limit such as
    // 1, the connect waits for ozk.ctrl's verdict.
    uint16_t maxusers;
};
// The names are stored in lower case while most requests below ask for them in upper case, so the
// tests also depend on a lookup that ignores case.
const Share kShares[] = {
    {"disk", 0, 0xFFFF}, {"IPC$", 3, 0xFFFF},   {"limited", 0, 1},
    {"lp", 1, 0xFFFF},   {"locked", 0, 0xFFFF},
};

// A control message with the header fields a reply needs.
struct Sent {
    CtrlMessage h;
    // What followed the header in the same pipe message; empty when there was nothing.
    Bytes payload;
};

// The directory behind all the shares. The first Trees::SetUp sets it, and TreeFiles later needs
// it to put access lists on the real files.
inline std::string &sharedir() {
    static std::string d;
    return d;
}

// Adds an account, five shares and their access lists to the bench. These stores are filled once
// per process and outlive a test, so what one test stores, such as the grant on "/$SHARE/connect",
// is still there for later ones. Sessions and hashes belong to the single test.
struct Trees : Bench {
    // Set as the last step of the one-time setup: an assertion that fails earlier leaves it false.
    static inline bool added;
    // Computed for every test, even when the account already exists, because the logon responses
    // are made from them.
    unsigned char ntowf[16], lmowf[16];
    static inline IpcContext *ctx;

    void SetUp() override {
        Bench::SetUp();
        bool has_lm = false;
        fixture::owfs(kPassword, ntowf, lmowf, &has_lm);
        if (!added) {
            ASSERT_EQ(LedgerAddUser("tuser", "lmworld", nullptr), 0u);
            // A password need not have an LM hash; without one a null pointer is passed instead of
            // unset bytes.
            ASSERT_EQ(LedgerSetPassword("tuser", ntowf, has_lm ? lmowf : nullptr), 0u);
            ASSERT_EQ(Share_open(SHARE_OPEN_CREATE_ON_FAIL), 1);
            std::string dir = ozktest::fresh_dir("disk");
            sharedir() = dir;
            for (const Share &sh : kShares) {
                SHAREENTRY e;
                // Clears the fields that are not filled in below, so that no stack contents end up
                // in the share record.
                memset(&e, 0, sizeof e);
                strcpy(e.sharename, sh.name);
                strcpy(e.physname, dir.c_str());
                e.type = sh.type;
                e.maxusers = sh.maxusers;
                ASSERT_EQ(Share_write_new(&e, 0), 1) << sh.name;
            }
            // The access-control store must be open before the first store() call.
            ASSERT_EQ(AclOpen(2), 0u);
            store("/$SHARE/file/disk", sectest::acl({{0, 0, 0x001F01FF, SeWorldSid}}));
            store("/$SHARE/file/IPC$", sectest::acl({{0, 0, 0x001F01FF, SeWorldSid}}));
            // An empty access list grants nobody anything, whereas a missing one would grant
            // everybody full access. ShareAclGrant relies on this difference.
            store("/$SHARE/file/locked", sectest::acl({}));
            added = true;
        }
        // NativeFileSystemName switches this setting off, so it is put back for every test. The
        // name is reset after the setting is written, not before.
        shm_put32(Scnts + SC_REPORTNTFS, 1);
        tree_resetfsname();
        if (!ctx)
            ctx = ipc_newcontext();
        ASSERT_NE(ctx, nullptr);
    }

    // Stores a security descriptor with the administrators as owner and group. It is first turned
    // into self-relative form, a single block with offsets in place of pointers, which can be
    // stored as plain bytes. A failed assertion here ends only this function; the calling test
    // carries on.
    static void store(const char *path, const std::vector<uint8_t> &dacl) {
        sectest::AbsSD abs(SeAliasAdminsSid, SeAliasAdminsSid, &dacl);
        auto rel = sectest::self_relative(abs.get());
        ASSERT_EQ(VapfStoreSD(path, rel.data(), uint32_t(rel.size()), 0), 0u) << path;
    }
    // The 16-byte hash is padded to 21 bytes and split into three DES keys, each of which encrypts
    // the 8-byte challenge: 3 * 8 = 24 bytes. The result fits one session's challenge only, so it
    // has to be computed again for every session.
    static Bytes response(const unsigned char *challenge, const unsigned char owf[16]) {
        Bytes r(24);
        SystemFunction008(challenge, owf, r.data());
        return r;
    }
    // The terminator is added even for an empty string, which thus takes one byte.
    static void append(Bytes &b, const std::string &s) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    // A session of the dialect with tuser logged on (or the null session); its UID.
    // caps: the client's capabilities (0x40: NT status codes).
    SmbSession *logon(const char *dialect, uint16_t *uid, bool anonymous = false,
                      uint16_t caps = 0x40) {
        SmbSession *s = connect();
        Reply n = negotiate(s, {dialect});
        // Word 0 is the index of the chosen dialect. With a single dialect offered, 0 means it was
        // accepted.
        EXPECT_EQ(n.word(0), 0);
        Bytes b;
        Smb m{0x73};
        // From level 5 the request has 13 words, with two response lengths and the capabilities.
        // Below that it has 10 words and one password length, and the anonymous and caps arguments
        // have no effect.
        if (s->dialect->level >= 5) {
            // The NT response is sent in both the LM and the NT field. For the null session both
            // are empty, their lengths are 0 and the account name is just a terminator.
            Bytes lm = anonymous ? Bytes{} : response(s->challenge, ntowf);
            b = lm;
            b.insert(b.end(), lm.begin(), lm.end());
            append(b, anonymous ? "" : "tuser");
            append(b, "TESTDOM");
            append(b, "Unix");
            append(b, "x");
            m.words = {0xFF, 0, 4356, 2, 1, 0, 0, uint16_t(lm.size()), uint16_t(lm.size()),
                       0,    0, caps, 0};
        } else {
            // The older form has a single password field, and it is answered from the LM hash.
            Bytes pw = response(s->challenge, lmowf);
            b = pw;
            append(b, "tuser");
            append(b, "TESTDOM");
            append(b, "OS/2");
            append(b, "LM");
            m.words = {0xFF, 0, 4356, 2, 1, 0, 0, uint16_t(pw.size()), 0, 0};
        }
        m.bytes = b;
        Reply r = one(s, m);
        EXPECT_EQ(r.status(), 0u);
        *uid = r.uid();
        ctrl();
        return s;
    }
    // TREE_CONNECT_ANDX bytes: password, path (UTF-16 after a pad to an even offset when
    // asked), device.
    static Bytes connect_bytes(const std::string &path, const std::string &device,
                               bool unicode = false, const Bytes &password = {0}) {
        Bytes b = password;
        if (unicode) {
            // Header 32, WordCount 1, 4 words, ByteCount 2: the byte area starts at 43.
            if ((43 + b.size()) & 1)
                b.push_back(0);
            // Widening each character with a zero byte gives valid UTF-16 for ASCII paths only.
            for (char c : path) {
                b.push_back(uint8_t(c));
                b.push_back(0);
            }
            b.push_back(0);
            b.push_back(0);
        } else
            append(b, path);
        // The device stays a single-byte string even when the path is UTF-16.
        append(b, device);
        return b;
    }
    static Smb connectx(uint16_t uid, const Bytes &bytes, uint16_t flags2 = 0x4000,
                        uint16_t flags = 0, uint16_t tid = 0, int pwlen = -1) {
        // A negative pwlen stands for 1, the length of the default password of connect_bytes. A
        // caller with a password of its own must pass its size; a test may also pass a false one,
        // such as 500 for a one-byte password.
        uint16_t pl = pwlen < 0 ? 1 : uint16_t(pwlen);
        return Smb{0x75, {0xFF, 0, flags, pl}, bytes, flags2, tid, uid};
    }
    // Messages to ozk.ctrl with their headers.
    std::vector<Sent> sent() {
        // Takes what is in the pipe now and never waits for more, since poll has a zero timeout.
        // Messages are consumed, so tests also call it just to discard those of an earlier step
        // before they count new ones.
        std::vector<Sent> v;
        // Static because more than 64 KB is a lot for the stack. Each message is copied out before
        // the next one overwrites it.
        static unsigned char h[CTRLMSG_SIZE + 65536];
        int err = 0;
        for (;;) {
            struct pollfd p = {ctl[1], POLLIN, 0};
            if (poll(&p, 1, 0) != 1)
                break;
            int n = pipe_recvmax(ctl[1], h, int(sizeof h), &err);
            if (n < CTRLMSG_SIZE)
                break;
            Sent s;
            s.h.kind = int32_t(smb_get32(h));
            s.h.taskid = int32_t(smb_get32(h + 4));
            s.h.seq = int32_t(smb_get32(h + 8));
            s.h.type = int32_t(smb_get32(h + 12));
            s.h.length = int32_t(smb_get32(h + 16));
            s.h.param = int32_t(smb_get32(h + 20));
            s.h.replyslot = int32_t(smb_get32(h + 24));
            s.payload = Bytes(h + CTRLMSG_SIZE, h + n);
            v.push_back(s);
        }
        return v;
    }
    // ozk.ctrl's answer to a waiting request; the worker then runs on.
    void answer(const Sent &m, const Bytes &data) {
        // Task, sequence number, type and reply slot are copied from the request, so that the
        // reply matches the one that is waiting. The length counts the data without the header.
        CtrlMessage r = {CTRLMSG_REPLY,        m.h.taskid, m.h.seq,       m.h.type,
                         int32_t(data.size()), 0,          m.h.replyslot, 0};
        Bytes buf(CTRLMSG_SIZE);
        CtrlMessage_pack(&r, buf.data());
        buf.insert(buf.end(), data.begin(), data.end());
        int err = 0;
        ASSERT_EQ(pipe_send(ctl[1], buf.data(), int(buf.size()), nullptr, 0, 0, &err), 0);
        ipc_take(ctx);
        run();
    }
    // A connect to the limited share, answered with the reply bytes given.
    Reply limited(SmbSession *s, uint16_t uid, const Bytes &answer_bytes,
                  std::vector<Sent> *seen = nullptr) {
        // Old replies are dropped first, so that the check after wake() sees this request's reply
        // alone. The request is queued by hand because it cannot be completed in one step: its
        // reply may only come after answer() has supplied the verdict.
        w.out.clear();
        w.in.push_back(
            Piece{connectx(uid, connect_bytes("\\\\TESTSRV\\LIMITED", "?????")).build(), false});
        wake(s);
        EXPECT_TRUE(w.out.empty()) << "replied before ozk.ctrl answered";
        std::vector<Sent> v = sent();
        EXPECT_EQ(v.size(), 1u);
        // The 40 zero bytes let the caller read reply fields without running off the end. Their
        // status reads as 0, so the failure shows through the expectation above, not through the
        // caller's status check.
        if (v.empty())
            return Reply{Bytes(40)};
        if (seen)
            *seen = v;
        answer(v[0], answer_bytes);
        EXPECT_EQ(w.out.size(), 1u);
        return w.out.empty() ? Reply{Bytes(40)} : Reply{w.out[0]};
    }
    // Keeps the order of arrival, so a test can check which message came first as well as which
    // ones came.
    static std::vector<int> types(const std::vector<Sent> &v) {
        std::vector<int> t;
        for (const Sent &s : v)
            t.push_back(s.h.type);
        return t;
    }
    static int ntrees(SmbSession *s) { return PtrMap.countptr(s->treemap); }
    static TreeConnect *tree(SmbSession *s, uint16_t tid) {
        // The map reports an unknown TID as MAP_NONE, not as null; callers of this helper can
        // simply compare with nullptr.
        void *o = PtrMap.getptr(s->treemap, tid);
        return o == MAP_NONE ? nullptr : static_cast<TreeConnect *>(o);
    }
};

// The reply by dialect: two words below level 4, three (OptionalSupport 0) from level 4 with the
// file-system name after the device, in UTF-16 at an even offset for Unicode clients.
TEST_F(Trees, ReplyFormByDialect) {
    struct Row {
        const char *dialect;
        bool unicode;
        int words;
    };
    const Row rows[] = {
        {"LM1.2X002", false, 2},
        {"LANMAN2.1", false, 3},
        {"NT LM 0.12", false, 3},
        {"NT LM 0.12", true, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.dialect) + (row.unicode ? " unicode" : ""));
        uint16_t uid = 0;
        SmbSession *s = logon(row.dialect, &uid);
        // Bit 0x8000 marks Unicode strings and 0x4000 asks for NT status codes, which is set here
        // only from level 5.
        uint16_t flags2 =
            uint16_t((row.unicode ? 0x8000 : 0) | (s->dialect->level >= 5 ? 0x4000 : 0));
        Reply r =
            one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????", row.unicode), flags2));
        ASSERT_EQ(r.status(), 0u);
        ASSERT_EQ(r.wc(), row.words);
        EXPECT_EQ(r.word(0) & 0xFF, 0xFF) << "no further command";
        if (row.words == 3) {
            EXPECT_EQ(r.word(2), 0);
        }
        EXPECT_NE(r.tid(), 0);
        ASSERT_NE(tree(s, r.tid()), nullptr);
        const unsigned char *b = r.bytes();
        size_t bc = r.bc();
        // Makes sure that the byte area lies within the message before its bytes are read.
        ASSERT_LE(size_t(b - r.m.data()) + bc, r.m.size());
        ASSERT_GE(bc, 3u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(b), 3), std::string("A:\0", 3));
        Bytes fs(b + 3, b + bc);
        Bytes want;
        if (row.words == 2)
            want = {};
        else if (!row.unicode)
            want = {'N', 'T', 'F', 'S', 0};
        else {
            // The device ends at an odd offset or not; the name starts at an even one.
            if ((b + 3 - r.m.data()) & 1)
                want.push_back(0);
            // With three words the byte area starts at 32 + 1 + 6 + 2 = 41 of the SMB message, so
            // the name after the three device bytes starts at 44 and needs no pad.
            for (char c : std::string("NTFS")) {
                want.push_back(uint8_t(c));
                want.push_back(0);
            }
            want.push_back(0);
            want.push_back(0);
            EXPECT_TRUE(r.flags2() & 0x8000);
        }
        EXPECT_EQ(fs, want) << "ByteCount covers the device and the name";
        ctrl();
    }
}

// With ReportNTFS 0 the type name of the root's file system, never "NTFS".
TEST_F(Trees, NativeFileSystemName) {
    // An empty add-on directory and a library path that does not exist keep file-system modules of
    // the host out of the test. Both settings must be in place before FSI_init.
    std::string none = ozktest::fresh_dir("fsaddon");
    Ini_kadd(INI_FSADDONPATH, none.c_str());
    Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
    FSI_init();
    shm_put32(Scnts + SC_REPORTNTFS, 0);
    tree_resetfsname();
    uint16_t uid = 0;
    SmbSession *s = logon("LANMAN2.1", &uid);
    Reply r = one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????"), 0));
    ASSERT_EQ(r.errclass(), 0);
    ASSERT_GT(r.bc(), 3u);
    std::string name(reinterpret_cast<const char *>(r.bytes()) + 3);
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name, "NTFS");
    // Three bytes of device, the name and its terminator, with nothing after them.
    EXPECT_EQ(r.bc(), 3u + name.size() + 1);
}

// Refusals, each with its NT status and its DOS error, and no tree or share use left behind.
TEST_F(Trees, Refusals) {
    struct Row {
        const char *name;
        Bytes bytes;
        // The password length to claim in the request; -1 gives the true length of the one-byte
        // default.
        int pwlen;
        // The same refusal in two encodings: 0xC00000CB (bad device type) goes with class 2, code
        // 7; 0xC00000CC (bad network name) with 2, 6; 0xC000000D (invalid parameter) with 2, 1.
        uint32_t status;
        int cls, code;
    };
    const Row rows[] = {
        {"printer device on a disk share", connect_bytes("\\\\TESTSRV\\DISK", "LPT1:"), -1,
         0xC00000CB, 2, 7},
        {"comm device on a disk share", connect_bytes("\\\\TESTSRV\\DISK", "COMM"), -1, 0xC00000CB,
         2, 7},
        {"disk device on IPC$", connect_bytes("\\\\TESTSRV\\IPC$", "A:"), -1, 0xC00000CB, 2, 7},
        {"unknown share", connect_bytes("\\\\TESTSRV\\NOSUCH", "?????"), -1, 0xC00000CC, 2, 6},
        {"empty share name", connect_bytes("\\\\TESTSRV\\", "?????"), -1, 0xC00000CC, 2, 6},
        {"empty path", connect_bytes("", "?????"), -1, 0xC00000CC, 2, 6},
        {"share name longer than a share record holds",
         connect_bytes("\\\\TESTSRV\\ABCDEFGHIJKLMNOP", "?????"), -1, 0xC00000CC, 2, 6},
        {"print queue that cannot be opened", connect_bytes("\\\\TESTSRV\\LP", "LPT1:"), -1,
         0xC00000CC, 2, 6},
        {"password longer than the byte area", connect_bytes("\\\\TESTSRV\\DISK", "?????"), 500,
         0xC000000D, 2, 1},
        {"path not terminated", Bytes{0, '\\', '\\', 'S', '\\', 'D'}, -1, 0xC000000D, 2, 1},
        {"device not terminated", Bytes{0, 'x', 0, 'A', ':'}, -1, 0xC000000D, 2, 1},
        {"no device", Bytes{0, 'x', 0}, -1, 0xC000000D, 2, 1},
    };
    // Two sessions of the same dialect, one of which did not announce NT status codes. Each row
    // runs on both, and flags2 selects the session as well as the encoding to check.
    uint16_t ntuid = 0, dosuid = 0;
    SmbSession *nt = logon("NT LM 0.12", &ntuid);
    SmbSession *dos = logon("NT LM 0.12", &dosuid, false, 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (uint16_t flags2 : {uint16_t(0x4000), uint16_t(0)}) {
            SmbSession *s = flags2 ? nt : dos;
            uint16_t uid = flags2 ? ntuid : dosuid;
            // Read again before every request, so that a count left behind is blamed on the row
            // that caused it.
            uint32_t disk = scword(SC_DISKCONNS), print = scword(SC_PRINTCONNS);
            Reply r = one(s, connectx(uid, row.bytes, flags2, 0, 0, row.pwlen));
            if (flags2) {
                EXPECT_EQ(r.status(), row.status);
            } else {
                EXPECT_EQ(r.errclass(), row.cls);
                EXPECT_EQ(r.errcode(), row.code);
            }
            EXPECT_EQ(r.wc(), 0);
            EXPECT_EQ(ntrees(s), 0);
            EXPECT_EQ(scword(SC_DISKCONNS), disk);
            EXPECT_EQ(scword(SC_PRINTCONNS), print);
            // A use admitted before the failure is ended exactly once.
            std::vector<int> t = types(sent());
            // The counts also agree, at 0 and 0, for a request refused before any use was
            // admitted. Since sent() empties the pipe each time, they cover this request alone.
            int linked = int(std::count(t.begin(), t.end(), int(_mcp_LINKED)));
            int unlinked = int(std::count(t.begin(), t.end(), int(_mcp_UNLINKED)));
            EXPECT_EQ(linked, unlinked);
        }
    }
}

// The null session reaches IPC$ and no disk share.
TEST_F(Trees, NullSession) {
    uint16_t uid = 0;
    SmbSession *s = logon("NT LM 0.12", &uid, true);
    ASSERT_TRUE(s->curuser->flags & SES_USER_ANON);
    Reply ipc = one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\ipc$", "?????")));
    EXPECT_EQ(ipc.status(), 0u);
    // A connect with the wildcard device is told the kind of share it reached.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(ipc.bytes())), "IPC");
    Reply disk = one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????")));
    EXPECT_EQ(disk.status(), 0xC0000022u);
    uint16_t dosuid = 0;
    SmbSession *d = logon("NT LM 0.12", &dosuid, true, 0);
    Reply dos = one(d, connectx(dosuid, connect_bytes("\\\\TESTSRV\\DISK", "?????"), 0));
    EXPECT_EQ(dos.errclass(), 1);
    EXPECT_EQ(dos.errcode(), 5);
    // Only the IPC$ tree is left; the refused disk connect added none.
    EXPECT_EQ(ntrees(s), 1);
    EXPECT_EQ(ntrees(d), 0);
}

// While the server is paused only a user granted 2 on "/$SHARE/connect" connects.
TEST_F(Trees, PausedServer) {
    uint16_t uid = 0, dosuid = 0;
    SmbSession *s = logon("NT LM 0.12", &uid);
    SmbSession *ds = logon("LANMAN2.1", &dosuid);
    // Bit 0x01 of the flags byte pauses the server. Both sessions logged on before it was set, so
    // just their tree connects are put to the test.
    sc[SC_FLAGS] |= 0x01;
    Reply r = one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????")));
    EXPECT_EQ(r.status(), 0xC00000CFu);
    Reply d = one(ds, connectx(dosuid, connect_bytes("\\\\TESTSRV\\DISK", "?????"), 0));
    EXPECT_EQ(d.errclass(), 1);
    EXPECT_EQ(d.errcode(), 70);
    EXPECT_EQ(ntrees(s), 0);
    EXPECT_EQ(ntrees(ds), 0);
    store("/$SHARE/connect", sectest::acl({{0, 0, 0x2, SeWorldSid}}));
    // The earlier refusal may still be held in the session's cache, so it is cleared after the new
    // grant is stored; otherwise the old answer could be used again.
    aclcache_clear(s);
    EXPECT_EQ(one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????"))).status(), 0u);
    sc[SC_FLAGS] &= uint8_t(~0x01);
    EXPECT_EQ(ntrees(s), 1);
}

// The share ACL's grant is the tree's: one that grants nothing is no connect error, but the tree
// then refuses every access.
TEST_F(Trees, ShareAclGrant) {
    uint16_t uid = 0;
    SmbSession *s = logon("NT LM 0.12", &uid);
    struct Row {
        const char *share;
        bool granted;
    };
    for (const Row &row : {Row{"DISK", true}, Row{"LOCKED", false}}) {
        SCOPED_TRACE(row.share);
        Reply r =
            one(s, connectx(uid, connect_bytes(std::string("\\\\TESTSRV\\") + row.share, "?????")));
        ASSERT_EQ(r.status(), 0u);
        TreeConnect *tp = tree(s, r.tid());
        ASSERT_NE(tp, nullptr);
        // The access check is called directly with a request in which nothing but the tree is
        // filled in.
        SmbRequest req{};
        req.tree = tp;
        EXPECT_EQ(tree_granted(tp) != 0, row.granted);
        // 0x00120089 is the generic read mask for files, so even plain reading must fail on the
        // tree that was granted nothing.
        EXPECT_EQ(treeaccess(&req, 0x00120089), row.granted ? 1 : 0);
    }
}

// Unlimited shares are reported; limited ones wait for ozk.ctrl's verdict, and every admitted use
// ends with one _mcp_UNLINKED.
TEST_F(Trees, ShareUses) {
    uint16_t uid = 0;
    SmbSession *s = logon("NT LM 0.12", &uid);
    Reply r = one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????")));
    ASSERT_EQ(r.status(), 0u);
    std::vector<Sent> v = sent();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].h.type, _mcp_LINKED);
    // The report carries the stored name "disk", not the client's "DISK".
    EXPECT_EQ(v[0].payload, (Bytes{'d', 'i', 's', 'k', 0}));
    EXPECT_EQ(scword(SC_DISKCONNS), 1u);

    struct Row {
        const char *name;
        // What ozk.ctrl sends back: one byte, where 0 admits the use and another value is the
        // error. An answer without any byte is treated like 8, out of memory, so a missing verdict
        // never admits.
        Bytes answer;
        uint32_t status;
        int cls, code;
    };
    const Row rows[] = {
        {"admitted", {0}, 0, 0, 0},
        {"too many uses", {71}, 0xC00000D0, 1, 71},
        {"out of memory", {8}, 0xC0000205, 1, 8},
        {"empty answer", {}, 0xC0000205, 1, 8},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Sent> asked;
        int before = ntrees(s);
        Reply l = limited(s, uid, row.answer, &asked);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].h.type, _mcp_CANILINK);
        // The question is 16 bytes: the name padded with zeros up to offset 14, then the share's
        // limit in two bytes, low byte first. A limit of 1 gives 1, 0.
        Bytes want(16, 0);
        memcpy(want.data(), "limited", 7);
        want[14] = 1;
        EXPECT_EQ(asked[0].payload, want);
        EXPECT_EQ(l.status(), row.status);
        EXPECT_EQ(ntrees(s), before + (row.status == 0 ? 1 : 0));
        EXPECT_TRUE(sent().empty()) << "a refused use is never reported as ended";
        if (row.status == 0) {
            // The tree on DISK from the start of the test plus the new one. After the disconnect
            // below, the count is back at 1 for the next row.
            EXPECT_EQ(scword(SC_DISKCONNS), 2u);
            Reply d = one(s, Smb{0x71, {}, {}, 0x4000, l.tid(), uid});
            EXPECT_EQ(d.status(), 0u);
            std::vector<Sent> end = sent();
            ASSERT_EQ(end.size(), 1u);
            EXPECT_EQ(end[0].h.type, _mcp_UNLINKED);
            EXPECT_EQ(end[0].payload, (Bytes{'l', 'i', 'm', 'i', 't', 'e', 'd', 0}));
            EXPECT_EQ(scword(SC_DISKCONNS), 1u);
        }
    }
}

// Flags bit 0x0001 frees the request's tree first; TREE_DISCONNECT ends a tree and its TID.
TEST_F(Trees, DisconnectFlagAndDisconnect) {
    uint16_t uid = 0;
    SmbSession *s = logon("NT LM 0.12", &uid);
    Reply a = one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????")));
    ASSERT_EQ(a.status(), 0u);
    // Discards the report of the first connect, so that the comparison below starts with the
    // messages of the second.
    sent();
    Reply b =
        one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\IPC$", "IPC"), 0x4000, 0x0001, a.tid()));
    ASSERT_EQ(b.status(), 0u);
    EXPECT_EQ(tree(s, a.tid()), nullptr);
    EXPECT_EQ(ntrees(s), 1);
    // The old tree's use ends before the new one is reported, which the order of the two messages
    // shows.
    EXPECT_EQ(types(sent()), (std::vector<int>{_mcp_UNLINKED, _mcp_LINKED}));
    // The disk tree is gone and a connect to IPC$ does not count as a disk connection.
    EXPECT_EQ(scword(SC_DISKCONNS), 0u);
    // With an unknown TID the flag frees nothing.
    Reply c =
        one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????"), 0x4000, 0x0001, 0x7777));
    ASSERT_EQ(c.status(), 0u);
    EXPECT_EQ(ntrees(s), 2);
    EXPECT_EQ(types(sent()), (std::vector<int>{_mcp_LINKED}));

    Reply d = one(s, Smb{0x71, {}, {}, 0x4000, c.tid(), uid});
    EXPECT_EQ(d.status(), 0u);
    EXPECT_EQ(d.wc(), 0);
    EXPECT_EQ(d.bc(), 0);
    EXPECT_EQ(tree(s, c.tid()), nullptr);
    EXPECT_EQ(types(sent()), (std::vector<int>{_mcp_UNLINKED}));
    // The TID names nothing now.
    Reply again = one(s, Smb{0x04, {1, 0, 0}, {}, 0x4000, c.tid(), uid});
    // Read as one 32-bit status this is 0x00050002: the class is in the low byte and the code in
    // the high word. It means an invalid TID.
    EXPECT_EQ(again.errclass(), 2);
    EXPECT_EQ(again.errcode(), 5);
}

// The core form: three ASCII strings; the reply words are the buffer size and the TID.
TEST_F(Trees, CoreTreeConnect) {
    uint16_t uid = 0;
    SmbSession *s = logon("LM1.2X002", &uid);
    // Each field is a format byte followed by a terminated string; format 4 marks an ASCII string.
    auto strings = [](std::vector<std::pair<uint8_t, std::string>> items) {
        Bytes b;
        for (auto &[fmt, text] : items) {
            b.push_back(fmt);
            append(b, text);
        }
        return b;
    };
    Reply r = one(
        s, Smb{0x70, {}, strings({{4, "\\\\TESTSRV\\DISK"}, {4, ""}, {4, "?????"}}), 0, 0, uid});
    ASSERT_EQ(r.errclass(), 0);
    ASSERT_EQ(r.wc(), 2);
    EXPECT_EQ(r.word(0), uint16_t(s->maxbuf));
    EXPECT_NE(r.word(1), 0);
    EXPECT_NE(tree(s, r.word(1)), nullptr);
    // In turn: the device is missing, the password has the wrong format byte, the path has the
    // wrong format byte. All three are answered with class 2, code 1.
    const std::vector<std::vector<std::pair<uint8_t, std::string>>> bad = {
        {{4, "\\\\TESTSRV\\DISK"}, {4, ""}},
        {{4, "\\\\TESTSRV\\DISK"}, {1, ""}, {4, "?????"}},
        {{3, "\\\\TESTSRV\\DISK"}, {4, ""}, {4, "?????"}},
    };
    for (const auto &items : bad) {
        Reply e = one(s, Smb{0x70, {}, strings(items), 0, 0, uid});
        EXPECT_EQ(e.errclass(), 2);
        EXPECT_EQ(e.errcode(), 1);
    }
    EXPECT_EQ(ntrees(s), 1);
}

// A session whose user logged off or was refused logs on at the tree connect: the client name is
// the account, the tree-connect password its password. A refused logon leaves no tree and no UID.
TEST_F(Trees, ImplicitLogon) {
    struct Row {
        const char *how;    // what left the session without a user
        bool good_password; // the tree connect's password
        bool via_core;      // TREE_CONNECT (0x70) instead of TREE_CONNECT_ANDX
    };
    const Row rows[] = {
        {"logoff", true, false},  {"refused", true, false}, {"refused", true, true},
        {"logoff", false, false}, {"refused", false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.how) + (row.good_password ? " good" : " bad") +
                     (row.via_core ? " core" : " andx"));
        // The client name given here becomes the account name in the implicit logon.
        SmbSession *s = connect("TUSER");
        Reply n = negotiate(s, {"NT LM 0.12"});
        ASSERT_EQ(n.word(0), 0);
        uint16_t gone = 0;
        // A session setup of tuser with the response as both its LM and its NT response.
        auto setup = [&](const Bytes &resp) {
            // Built here and not through logon(), which expects success and so could not send the
            // wrong response.
            Bytes b = resp;
            b.insert(b.end(), resp.begin(), resp.end());
            append(b, "tuser");
            append(b, "TESTDOM");
            append(b, "Unix");
            append(b, "x");
            return one(
                s, Smb{0x73, {0xFF, 0, 4356, 2, 1, 0, 0, 24, 24, 0, 0, 0x40, 0}, b, 0x4000, 0, 0});
        };
        if (std::string(row.how) == "logoff") {
            Reply r = setup(response(s->challenge, ntowf));
            ASSERT_EQ(r.status(), 0u);
            gone = r.uid();
            ASSERT_EQ(one(s, Smb{0x74, {0xFF, 0}, {}, 0x4000, 0, gone}).status(), 0u);
        } else {
            // 24 bytes of the right length that do not answer the challenge, so the logon fails on
            // the password and not on the form of the request.
            Reply r = setup(Bytes(24, 0x5A));
            ASSERT_EQ(r.status(), 0xC000006Du);
            gone = r.uid();
        }
        // Taken after the user's entry has become vacant. An unchanged count after the implicit
        // logon therefore means that the entry was used again, and after a refused one that
        // nothing was added.
        uint32_t users = s->nusers;
        // Nothing but a tree connect runs for UID 0, and the old UID names nobody.
        EXPECT_EQ(one(s, Smb{0x2B, {1}, {'x'}, 0x4000, 1, 0}).errcode(), 91);
        // A refused setup may have returned UID 0. That case is skipped, because a tree connect
        // with UID 0 is the very request that starts an implicit logon.
        if (gone) {
            EXPECT_EQ(one(s, connectx(gone, connect_bytes("\\\\TESTSRV\\DISK", "?????"))).errcode(),
                      91);
        }
        // The core form carries the password in clear, the AndX form the LM response.
        Reply t = [&] {
            if (row.via_core) {
                Bytes b{4};
                append(b, "\\\\TESTSRV\\DISK");
                b.push_back(4);
                append(b, row.good_password ? kPassword : "Wrong-1");
                b.push_back(4);
                append(b, "A:");
                return one(s, Smb{0x70, {}, b, 0x4000, 0, 0});
            }
            Bytes pw = row.good_password ? response(s->challenge, lmowf) : Bytes(24, 0x33);
            // The real length of 24 has to be passed, as connectx would otherwise claim a one-byte
            // password.
            return one(s, connectx(0, connect_bytes("\\\\TESTSRV\\DISK", "?????", false, pw),
                                   0x4000, 0, 0, int(pw.size())));
        }();
        if (!row.good_password) {
            EXPECT_EQ(t.status(), 0xC000006Du);
            EXPECT_EQ(ntrees(s), 0);
            // The session is still without a user after the refusal, so an echo with UID 0 is
            // turned away as before.
            EXPECT_EQ(one(s, Smb{0x2B, {1}, {'x'}, 0x4000, 1, 0}).errcode(), 91);
            EXPECT_EQ(s->nusers, users) << "a refused logon grew the user array";
            continue;
        }
        ASSERT_EQ(t.status(), 0u);
        // The core reply returns the TID in its second word, the AndX reply in the header.
        uint16_t tid = row.via_core ? t.word(1) : t.tid();
        ASSERT_NE(tree(s, tid), nullptr);
        ASSERT_NE(s->curuser->ctx.Token, nullptr);
        // The upper-case client name is what the token holds, which shows that the account came
        // from there and not from the "tuser" of the session setup.
        EXPECT_STREQ(s->curuser->ctx.Token->AccountName.Buffer, "TUSER");
        EXPECT_NE(t.uid(), 0);
        EXPECT_EQ(s->nusers, users) << "the vacant entry was not reused";
        // The client may go on with UID 0 or with the UID of the reply.
        for (uint16_t uid : {uint16_t(0), t.uid()})
            EXPECT_EQ(one(s, Smb{0x2B, {1}, {'x'}, 0x4000, tid, uid}).errclass(), 0) << uid;
    }
}

// Disconnecting closes every open of the tree, marking its owner word first.
TEST_F(Trees, DisconnectClosesOpens) {
    // Static, because the callback below captures nothing and could not reach local variables.
    // They outlive the test body, so the list is cleared before use.
    static std::vector<std::pair<uint32_t, uint16_t>> closed;
    static OpenFile *objs[3];
    closed.clear();
    uint16_t uid = 0;
    SmbSession *s = logon("NT LM 0.12", &uid);
    Reply r = one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????")));
    ASSERT_EQ(r.status(), 0u);
    TreeConnect *tp = tree(s, r.tid());
    ASSERT_NE(tp, nullptr);
    FSI_pathid path{};
    strcpy(path.fullpath, "/nowhere/x");
    for (int i = 0; i < 3; i++) {
        objs[i] = fo_newobj(
            &path, 0,
            [](uint32_t word, TreeConnect *) -> uint32_t {
                // Notes the owner word as it stands at the moment of the close. The callback gets
                // the index i as its word and finds the object through it.
                closed.push_back({word, fo_getflags(objs[word])});
                return 0;
            },
            uint32_t(i));
        ASSERT_NE(objs[i], nullptr);
        fo_settype(objs[i], FO_SPECIAL);
        fo_setflags(objs[i], 0x1234);
        objs[i]->tableid = uint32_t(-1);
        // Entered in the tree's file map like an ordinary open, so that the disconnect finds the
        // object there.
        ASSERT_GT(PtrMap.putptr(tree_filemap(tp), objs[i]), 0);
    }
    EXPECT_EQ(ses_diskopens(s), 0) << "special opens do not keep a session";
    Reply d = one(s, Smb{0x71, {}, {}, 0x4000, r.tid(), uid});
    EXPECT_EQ(d.status(), 0u);
    ASSERT_EQ(closed.size(), 3u);
    // 0x1234 | 0x0002 = 0x1236: the mark was already set when the callback ran, and the other bits
    // were kept.
    for (auto &[word, owner] : closed)
        EXPECT_EQ(owner, 0x1234 | 0x0002) << "object " << word;
}

} // namespace

namespace {

using namespace bed;

// The file layer on a real open-file table and file system: opens made by OPEN_ANDX.
struct TreeFiles : Trees {
    void SetUp() override {
        Trees::SetUp();
        // From here on the server code works on a real segment, separate from the bench's own
        // block sc. That is why ReportNTFS, already set by Trees::SetUp, is written a second time
        // below.
        ASSERT_EQ(Shmem_create(20, 10, 4, 8, 200, 2, 2, 1, 1, 1, 10), 0);
        ASSERT_EQ(Shmem_attach(), 0);
        shm_put32(Scnts + SC_MAXMESSAGESIZE, 4356);
        shm_put32(Scnts + SC_REPORTNTFS, 1);
        shm_put32(Scnts + SC_IGNOREUNIXPERMISSIONS, 1);
        Filedata_init();
        static bool fsi;
        // The access lists and the file-system layer are set up once per process, while the
        // segment is made anew for every test.
        if (!fsi) {
            // Access lists are stored under the resolved path, so symbolic links in the test root
            // are followed first.
            char real[PATH_MAX];
            ASSERT_NE(realpath(sharedir().c_str(), real), nullptr);
            // The empty string stands for the directory itself. The flags 0x3 let files and
            // directories below it inherit the entry.
            for (const char *f : {"", "/one.txt", "/two.txt"})
                store((std::string(real) + f).c_str(),
                      sectest::acl({{0, 0x3, 0x001F01FF, SeWorldSid}}));
            std::string none = ozktest::fresh_dir("fsaddon2");
            Ini_kadd(INI_FSADDONPATH, none.c_str());
            Ini_kadd(INI_FSLIBPATH, (none + "/nolib").c_str());
            FSI_init();
            fsi = true;
        }
    }
    void TearDown() override {
        // The base teardown runs first, while the segment is still attached.
        Trees::TearDown();
        Shmem_detach();
        Shmem_destroy();
    }
    // Creates or opens name for reading and writing; the FID.
    uint16_t open(SmbSession *s, uint16_t uid, uint16_t tid, const std::string &name) {
        Bytes b(name.begin(), name.end());
        b.push_back(0);
        // An odd ByteCount starts with a pad byte.
        if (b.size() % 2 == 0)
            b.insert(b.begin(), 0);
        // Access 0x42 is read and write with nothing denied to others. Open function 0x11 opens an
        // existing file and creates a missing one, so the second row can use the files that the
        // first one made.
        Reply r = one(s, Smb{0x2D,
                             {0xFF, 0, 0, 0x42, 0x16, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0},
                             b,
                             0x4000,
                             tid,
                             uid});
        EXPECT_EQ(r.status(), 0u);
        // Word 2 is the FID. A failure gives 0, which the callers test for.
        return r.status() == 0 && r.wc() >= 3 ? r.word(2) : 0;
    }
};

// Every way a tree ends closes its opens: the open-file table forgets them.
TEST_F(TreeFiles, EndingATreeClosesItsOpens) {
    struct Row {
        const char *name;
        bool closefirst; // CLOSE_AND_TREE_DISC on the FID, else TREE_DISCONNECT
    };
    for (const Row &row : {Row{"tree disconnect", false}, Row{"close and tree disconnect", true}}) {
        SCOPED_TRACE(row.name);
        uint16_t uid = 0;
        SmbSession *s = logon("NT LM 0.12", &uid);
        Reply c = one(s, connectx(uid, connect_bytes("\\\\TESTSRV\\DISK", "?????")));
        ASSERT_EQ(c.status(), 0u);
        // Without a grant on the tree the opens below would be refused, so this is checked first.
        ASSERT_NE(tree_granted(tree(s, c.tid())), 0u);
        uint16_t a = open(s, uid, c.tid(), "\\one.txt");
        uint16_t b = open(s, uid, c.tid(), "\\two.txt");
        ASSERT_NE(a, 0);
        ASSERT_NE(b, 0);
        EXPECT_EQ(scword(SC_OPENFILES), 0u) << "the bench counts in its own block";
        // The segment's counter covers both opens; it has to be back at 0 before the next row
        // starts.
        EXPECT_EQ(shm_get32(Scnts + SC_OPENFILES), 2u);
        EXPECT_EQ(ses_diskopens(s), 2);
        // The close request names only the first FID. The second file must be closed because its
        // tree ends.
        Reply d = row.closefirst ? one(s, Smb{0x31, {a, 0, 0}, {}, 0x4000, c.tid(), uid})
                                 : one(s, Smb{0x71, {}, {}, 0x4000, c.tid(), uid});
        EXPECT_EQ(d.status(), 0u);
        EXPECT_EQ(tree(s, c.tid()), nullptr);
        EXPECT_EQ(shm_get32(Scnts + SC_OPENFILES), 0u);
        EXPECT_EQ(ses_diskopens(s), 0);
    }
}

} // namespace
