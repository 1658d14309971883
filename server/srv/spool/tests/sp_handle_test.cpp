// Printer handles: the check, close and rundown of the handle records, and opens by name over
// the print model: the name grammar, the defaults, the caller's identity and client information.
#include <gtest/gtest.h>

#include "core/messages.h"
#include "secstore/security.h"
#include "sp_bed.h"
#include "srvfake.h"
#include "srvspool/spmgr.h"
#include "srvspool/spool.h"

namespace {

// Builds a printer handle by hand, with no access check and no print model, so the tests below
// need no bed. The printer record is handed over to the handle and the tests never delete it. Null
// comes back when no handle record can be made.
SpoolerContextHandle *open_printer(const char *name) {
    SpoolerHandle *h = SpoolerNewHandleRecord();
    if (!h)
        return nullptr;
    h->kind = SPH_PRINTER;
    h->name = name;
    h->printer = new SpoolerPrinter{};
    h->printer->name = name;
    h->printer->datatype = "RAW";
    return SpoolerWrapHandle(h);
}

TEST(SpHandle, CheckRefusesBadHandles) {
    SpoolerContextHandle *ctx = open_printer("Q1");
    ASSERT_NE(ctx, nullptr);
    SpoolerHandle *h = ctx->handle;
    // The second argument is a mask of refused kinds, so a printer handle passes when only servers
    // are excluded.
    EXPECT_EQ(SpoolerCheckHandle(h, SPH_SERVER), 1);
    // Each row breaks one rule. The row with the wrong tag has a printer record, for instance, so
    // nothing but the tag can make it fail.
    struct Case {
        const char *what;
        uint32_t kind, excluded, tag;
        bool printer;
    } cases[] = {
        {"server handle excluded", SPH_SERVER, SPH_SERVER, SPOOLER_HANDLE_TAG, false},
        {"printer without its record", SPH_PRINTER, 0, SPOOLER_HANDLE_TAG, false},
        {"wrong tag", SPH_PRINTER, 0, 0x1234, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpoolerHandle fake{};
        fake.tag = c.tag;
        fake.kind = c.kind;
        // The printer record is borrowed from the real handle, so ctx must stay open until the
        // loop is done.
        fake.printer = c.printer ? h->printer : nullptr;
        SetLastError(0);
        EXPECT_EQ(SpoolerCheckHandle(&fake, c.excluded), 0);
        EXPECT_EQ(GetLastError(), 6u);
    }
    // This record was filled in on the stack, never made by SpoolerNewHandleRecord, and still
    // passes: the check goes by the fields. A server needs no printer record.
    SpoolerHandle server{};
    server.tag = SPOOLER_HANDLE_TAG;
    server.kind = SPH_SERVER;
    EXPECT_EQ(SpoolerCheckHandle(&server, 0), 1);
    EXPECT_EQ(SpoolerCheckHandle(nullptr, 0), 0);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// A closed, foreign or null context gives 6 and leaves the caller's pointer as it was.
TEST(SpHandle, CloseOfAClosedOrForeignHandle) {
    // The count covers the whole process, so the tests compare it with its earlier value and not
    // with zero.
    uint32_t before = SpoolerHandleCount();
    SpoolerContextHandle *ctx = open_printer("Q1");
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(SpoolerHandleCount(), before + 1);
    // The copy keeps the old address whatever the first close does to ctx, so the second close is
    // given a context that is already gone.
    SpoolerContextHandle *copy = ctx;
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    EXPECT_EQ(SpoolerHandleCount(), before);
    SetLastError(0);
    EXPECT_EQ(SpoolerClosePrinter(&copy), 0);
    EXPECT_EQ(GetLastError(), 6u);
    // The tag is the right one, but SpoolerWrapHandle never gave this context out, so a matching
    // tag alone does not get it closed.
    SpoolerContextHandle foreign{SPOOLER_CONTEXT_TAG, 0, nullptr};
    SpoolerContextHandle *fp = &foreign;
    EXPECT_EQ(SpoolerClosePrinter(&fp), 0);
    EXPECT_EQ(fp, &foreign);
    EXPECT_EQ(SpoolerClosePrinter(nullptr), 0);
    SpoolerContextHandle *none = nullptr;
    EXPECT_EQ(SpoolerClosePrinter(&none), 0);
    EXPECT_EQ(GetLastError(), 6u);
}

// The rundown releases like a close; a discarded handle is freed and cleared.
TEST(SpHandle, RundownAndDiscard) {
    uint32_t before = SpoolerHandleCount();
    SpoolerContextHandle *a = open_printer("Q1");
    SpoolerContextHandle *b = open_printer("Q2");
    ASSERT_TRUE(a && b);
    // The rundown takes the context itself and not its address, so b still holds the old address
    // afterwards and must not be used again.
    EXPECT_EQ(SpoolerReleaseHandle(b), 1);
    EXPECT_EQ(SpoolerClosePrinter(&a), 1);
    // Two opens, one rundown and one close bring the count back to where it began, so both ways
    // out lower it once.
    EXPECT_EQ(SpoolerHandleCount(), before);
    // This record is never wrapped in a context. It is given a started document and a job number,
    // so the discard also has to cope with a record that is in the middle of a job.
    SpoolerHandle *h = SpoolerNewHandleRecord();
    ASSERT_NE(h, nullptr);
    h->doc_state = SPD_STARTED;
    h->job_id = 7;
    SpoolerDiscardHandle(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(SpoolerHandleCount(), before);
    // The first discard cleared h, so this one gets a null record and must do nothing.
    SpoolerDiscardHandle(&h);
}

} // namespace

// ---- Opens by name, over the print model ------------------------------------------------------

namespace {

struct SpOpen : spbed::Bed {
    void SetUp() override {
        spbed::Bed::SetUp();
        spbed::add_queue({"Q1", {"P1"}});
        spbed::Queue q2{"Q2", {"P2"}};
        // Q2 differs from Q1 in being unshared. That matters for names with a server prefix, where
        // a caller without administer gets 5, while the bare name opens for the same caller.
        q2.unshared = true;
        spbed::add_queue(q2);
    }
    static std::string lower(std::string s) {
        for (char &c : s)
            c = char(tolower(static_cast<unsigned char>(c)));
        // tolower is defined only for unsigned char values and EOF, hence the cast for characters
        // that may be negative.
        return s;
    }
};

// Every form of the name grammar, opened by a network caller with default access.
TEST_F(SpOpen, NameGrammar) {
    const std::string srv = server();
    // The last four fields count only when want is 0. A foreign server gives 123, a queue not
    // found gives 1801, and so does a suffix other than LocalOnly, since "Q1,Port" is then looked
    // up whole. An unshared queue opened through the server name asks for 0xC, that is use (0x8)
    // plus administer (0x4), in place of plain 0x8.
    struct Case {
        std::string name;
        bool administer; // the caller holds administer
        uint32_t want;   // last error, 0 for an open
        uint32_t kind, desired;
        // The handle keeps the caller's spelling without the server prefix and the LocalOnly
        // suffix: "q1" stays "q1" in the name and in the path, even though the queue was added as
        // "Q1".
        std::string handle_name, path;
    } cases[] = {
        {lower(srv), true, 0, SPH_SERVER, 0x20002, srv, "/print"},
        {srv, true, 0, SPH_SERVER, 0x20002, srv, "/print"},
        {"\\\\spoolhost", true, 0, SPH_SERVER, 0x20002, srv, "/print"},
        {"\\\\SPOOLHOST.example.org", true, 0, SPH_SERVER, 0x20002, srv, "/print"},
        {"\\\\10.9.8.7", true, 0, SPH_SERVER, 0x20002, srv, "/print"},
        {"\\\\127.0.0.1", true, 0, SPH_SERVER, 0x20002, srv, "/print"},
        {"\\\\OTHER", true, 123, 0, 0, "", ""},
        {"\\\\OTHER\\Q1", true, 123, 0, 0, "", ""},
        {"\\\\OTHER\\Q1, LocalOnly", true, 123, 0, 0, "", ""},
        {"Q1", false, 0, SPH_PRINTER, 0x8, "Q1", "/print/Q1"},
        {"q1", false, 0, SPH_PRINTER, 0x8, "q1", "/print/q1"},
        {"Q2", false, 0, SPH_PRINTER, 0x8, "Q2", "/print/Q2"},
        {srv + "\\Q1", false, 0, SPH_PRINTER | SPH_REMOTE, 0x8, "Q1", "/print/Q1"},
        {lower(srv) + "\\Q2", true, 0, SPH_PRINTER | SPH_REMOTE, 0xC, "Q2", "/print/Q2"},
        {srv + "\\Q2", false, 5, 0, 0, "", ""},
        {srv + "\\NOPE", true, 1801, 0, 0, "", ""},
        {"Q1, LocalOnly", false, 0, SPH_PRINTER, 0x8, "Q1", "/print/Q1"},
        {"Q1,LocalOnly", false, 0, SPH_PRINTER, 0x8, "Q1", "/print/Q1"},
        {"NOPE, LocalOnly", true, 1801, 0, 0, "", ""},
        {"Q1,Port", true, 1801, 0, 0, "", ""},
        {"Q1, Job 5", true, 1801, 0, 0, "", ""},
        {"NOPE", true, 1801, 0, 0, "", ""},
        {"", true, 123, 0, 0, "", ""},
        {std::string(300, 'Q'), true, 1801, 0, 0, "", ""},
    };
    uint32_t before = SpoolerHandleCount();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bed records what the last access check was asked. Starting from a new record keeps
        // one row's path or rights from satisfying the next.
        spbed::access = spbed::Access{};
        spbed::access.administer = c.administer;
        SetLastError(0);
        // A bogus address that is not null, never followed: a failed open has to clear it for the
        // null check below to pass.
        SpoolerContextHandle *ctx = reinterpret_cast<SpoolerContextHandle *>(1);
        int ok = SpoolerOpenPrinter(c.name.c_str(), nullptr, nullptr, 0, &ctx);
        if (c.want) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(GetLastError(), c.want);
            EXPECT_EQ(ctx, nullptr);
            // A refused open may already have made its record, so the count shows that nothing was
            // left behind.
            EXPECT_EQ(SpoolerHandleCount(), before);
            continue;
        }
        ASSERT_EQ(ok, 1);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->tag, SPOOLER_CONTEXT_TAG);
        SpoolerHandle *h = ctx->handle;
        EXPECT_EQ(h->kind, c.kind);
        EXPECT_EQ(h->name, c.handle_name);
        EXPECT_EQ(spbed::access.kind, c.kind & SPH_SERVER ? 0 : 1);
        EXPECT_EQ(spbed::access.desired, c.desired);
        EXPECT_EQ(spbed::access.path, c.path);
        // When specific rights are asked for, the handle is granted just those. MaximumAllowed
        // covers the case where the two differ.
        EXPECT_EQ(h->granted, c.desired);
        if (c.kind & SPH_PRINTER) {
            ASSERT_NE(h->printer, nullptr);
            EXPECT_EQ(h->datatype, "RAW");
            EXPECT_EQ(h->printer->jobs, 9u);
            // The values differ by 0x8, the shared attribute, which Q2 lacks. The name is lowered
            // because one row opens the queue as "q1".
            EXPECT_EQ(h->printer->attributes, lower(c.handle_name) == "q1" ? 0x249u : 0x241u);
        } else {
            EXPECT_EQ(h->printer, nullptr);
        }
        EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    }
    EXPECT_EQ(SpoolerHandleCount(), before);
}

// The defaults' datatype must begin with "RAW"; their DEVMODE and access are the handle's.
TEST_F(SpOpen, Defaults) {
    // A DEVMODE gives its own size at byte 68 and the driver's extra bytes at 70: 156 + 64 = 220,
    // the length of the buffer. The mark at byte 100 shows that the body is kept as well as the
    // header.
    std::vector<unsigned char> dm(220, 0);
    dm[68] = 156;
    dm[70] = 64;
    dm[100] = 0x5A;
    // The prefix is compared with regard to case, so "raw" is refused with 1804 just as "EMF" is,
    // while "RAWX" passes and is kept in full.
    struct Case {
        const char *datatype;
        uint32_t access;
        uint32_t want;
    } cases[] = {{"RAWX", 0, 0}, {"RAW", 0x4, 0}, {"EMF", 0, 1804}, {"raw", 0, 1804}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.datatype);
        SpoolerDefaults d = {c.datatype, dm.data(), uint32_t(dm.size()), c.access};
        SpoolerContextHandle *ctx = nullptr;
        SetLastError(0);
        int ok = SpoolerOpenPrinter("Q1", &d, nullptr, 0, &ctx);
        if (c.want) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(GetLastError(), c.want);
            continue;
        }
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(ctx->handle->datatype, c.datatype);
        EXPECT_EQ(ctx->handle->devmode, dm);
        // Access 0 means the default of 0x8; a value such as 0x4 is asked for as it stands,
        // without 0x8 added.
        EXPECT_EQ(spbed::access.desired, c.access ? c.access : 8u);
        EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    }
    // A server handle takes the defaults' access when it has one.
    SpoolerDefaults d = {nullptr, nullptr, 0, 0x1};
    SpoolerContextHandle *ctx = nullptr;
    // A null name opens the server. The access of 0x1 replaces the 0x20002 that a server open
    // without defaults asks for.
    ASSERT_EQ(SpoolerOpenPrinter(nullptr, &d, nullptr, 0, &ctx), 1);
    EXPECT_EQ(ctx->handle->kind, uint32_t(SPH_SERVER));
    EXPECT_EQ(spbed::access.desired, 1u);
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
}

// MAXIMUM_ALLOWED asks the access check for everything and the handle keeps what it granted:
// a caller with use only still gets a handle that reads the printer, not one that administers.
TEST_F(SpOpen, MaximumAllowed) {
    const uint32_t kMax = 0x02000000;
    // For a printer, the full grant 0xF000C is the standard rights 0xF0000 with administer 0x4 and
    // use 0x8; without administer it is 0x20008, read control and use. Naming 0x8 beside
    // MAXIMUM_ALLOWED changes nothing in the result.
    struct Case {
        const char *name; // null for the server
        bool administer;
        uint32_t access, granted;
    } cases[] = {
        {"Q1", true, kMax, 0xF000C},        {"Q1", false, kMax, 0x20008},
        {"Q1", false, kMax | 0x8, 0x20008}, {"Q2", true, kMax, 0xF000C},
        {nullptr, true, kMax, 0xF0003},     {nullptr, false, kMax, 0x20002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name ? c.name : "server") + (c.administer ? " admin" : ""));
        spbed::access = spbed::Access{};
        spbed::access.administer = c.administer;
        SpoolerDefaults d = {nullptr, nullptr, 0, c.access};
        SpoolerContextHandle *ctx = nullptr;
        ASSERT_EQ(SpoolerOpenPrinter(c.name, &d, nullptr, 0, &ctx), 1);
        // Only this bit is tested, because one row asks for 0x8 along with it.
        EXPECT_EQ(spbed::access.desired & kMax, kMax);
        EXPECT_EQ(ctx->handle->granted, c.granted);
        // The bits 0x8 and 0x4 are printer rights, so the server rows skip these checks.
        // Administer has to follow the grant: a handle that kept the request would have no 0x4 for
        // the administrator.
        if (c.name) {
            EXPECT_TRUE(SpoolerHasAccess(0x8, ctx->handle));
            EXPECT_EQ(bool(SpoolerHasAccess(0x4, ctx->handle)), c.administer);
        }
        EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    }
}

// A server-prefixed open by an INTERACTIVE caller is a plain printer handle.
TEST_F(SpOpen, InteractiveCaller) {
    FakeRequest fr;
    unsigned char user_sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    unsigned char interactive[12] = {1, 1, 0, 0, 0, 0, 0, 5, 4, 0, 0, 0};
    // The token points at this array, so clearing the second entry's attributes further down
    // changes the caller without building a new token.
    SID_AND_ATTRIBUTES sids[2] = {{user_sid, 0}, {interactive, SE_GROUP_ENABLED}};
    SECURITY_TOKEN token{};
    token.SidCount = 2;
    token.Sids = sids;
    char name[] = "tuser";
    // The length is 5 without the terminator and the size 6 with it.
    token.AccountName = {5, 6, name};
    SesUser u{};
    u.ctx.Token = &token;
    fr.ses.curuser = &u;
    char caller[64];
    // The name comes back in capitals, though the token has it in small letters.
    EXPECT_STREQ(SpoolerCallerName(caller, sizeof caller), "TUSER");
    SpoolerContextHandle *ctx = nullptr;
    ASSERT_EQ(SpoolerOpenPrinter((server() + "\\Q1").c_str(), nullptr, nullptr, 0, &ctx), 1);
    EXPECT_EQ(ctx->handle->kind, uint32_t(SPH_PRINTER));
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    // The same caller from the network: the group is not enabled.
    sids[1].Attributes = 0;
    ASSERT_EQ(SpoolerOpenPrinter((server() + "\\Q1").c_str(), nullptr, nullptr, 0, &ctx), 1);
    EXPECT_EQ(ctx->handle->kind, uint32_t(SPH_PRINTER | SPH_REMOTE));
    EXPECT_EQ(SpoolerClosePrinter(&ctx), 1);
    // The user record is a local that is destroyed before fr, so the pointer is cleared first.
    // With no user the name is the text "NULL", not a null pointer.
    fr.ses.curuser = nullptr;
    EXPECT_STREQ(SpoolerCallerName(caller, sizeof caller), "NULL");
}

// RpcOpenPrinterEx: level 1 client information is recorded (bounded); level 2 or none leaves a
// remote open without usable information, served the old DEVMODE form.
TEST_F(SpOpen, ClientInformation) {
    std::string remote = server() + "\\Q1";
    std::string longuser(5000, 'u');
    SpoolerClientInfo1 info1 = {28, "\\\\CLIENT", longuser.c_str(), 1381, 4, 0, 0};
    SpoolerDevModeContainer none = {0, nullptr};
    // Level 1 with a null pointer and level 2 both set SPH_OLDDEVMODE, but level 0 does not. The
    // level 2 row passes a real level 1 structure, and its user name must still not be picked up.
    struct Case {
        uint32_t level;
        const void *info;
        uint32_t kind;
    } cases[] = {
        {1, &info1, SPH_PRINTER | SPH_REMOTE},
        {1, nullptr, SPH_PRINTER | SPH_REMOTE | SPH_OLDDEVMODE},
        {2, &info1, SPH_PRINTER | SPH_REMOTE | SPH_OLDDEVMODE},
        {0, nullptr, SPH_PRINTER | SPH_REMOTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.level);
        SpoolerClientContainer cc = {c.level, c.info};
        SpoolerContextHandle *ctx = nullptr;
        ASSERT_EQ(RpcOpenPrinterEx(remote.c_str(), &ctx, nullptr, &none, 0, &cc), 0u);
        SpoolerHandle *h = ctx->handle;
        EXPECT_EQ(h->kind, c.kind);
        if (c.level == 1 && c.info) {
            EXPECT_EQ(h->client_machine, "\\\\CLIENT");
            // The user name of 5000 characters is cut to 256 and the open still succeeds.
            EXPECT_EQ(h->client_user, std::string(256, 'u'));
        } else {
            EXPECT_TRUE(h->client_user.empty());
        }
        EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
    }
    // Local opens read no client information.
    SpoolerClientContainer cc = {1, &info1};
    SpoolerContextHandle *ctx = nullptr;
    // The container is a valid level 1 one, the same that was recorded for the remote name, so
    // only the missing server prefix keeps the user name out.
    ASSERT_EQ(RpcOpenPrinterEx("Q1", &ctx, nullptr, &none, 0, &cc), 0u);
    EXPECT_TRUE(ctx->handle->client_user.empty());
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

// The managers' argument checks come first; a failed open leaves a null handle.
TEST_F(SpOpen, Managers) {
    // The buffer is 72 bytes, just enough to hold the two size fields at 68 and 70. A length of 40
    // ends before them; 220 disagrees with the 40 the DEVMODE states and runs past the real
    // buffer, so it has to be refused before the body is copied; the last has a length but no
    // data.
    std::vector<unsigned char> dm40(72, 0);
    dm40[68] = 40;
    SpoolerDevModeContainer none = {0, nullptr}, small = {40, dm40.data()},
                            lying = {220, dm40.data()}, nullptr_dm = {72, nullptr};
    SpoolerClientContainer cc = {0, nullptr};
    SpoolerContextHandle *ctx = reinterpret_cast<SpoolerContextHandle *>(1);
    EXPECT_EQ(RpcOpenPrinter(nullptr, &ctx, nullptr, &none, 0), 87u);
    EXPECT_EQ(RpcOpenPrinter("Q1", nullptr, nullptr, &none, 0), 87u);
    EXPECT_EQ(RpcOpenPrinter("Q1", &ctx, nullptr, nullptr, 0), 87u);
    EXPECT_EQ(RpcOpenPrinter("Q1", &ctx, nullptr, &small, 0), 87u);
    EXPECT_EQ(RpcOpenPrinter("Q1", &ctx, nullptr, &lying, 0), 87u);
    EXPECT_EQ(RpcOpenPrinter("Q1", &ctx, nullptr, &nullptr_dm, 0), 87u);
    EXPECT_EQ(RpcOpenPrinterEx("Q1", &ctx, nullptr, &none, 0, nullptr), 87u);
    // This is past the argument checks: the 123 comes from the open itself, and the managers
    // return it as their result.
    EXPECT_EQ(RpcOpenPrinter("", &ctx, nullptr, &none, 0), 123u);
    EXPECT_EQ(ctx, nullptr);
    // Set again so that the null seen after the datatype failure is that call's own doing and not
    // left over from the one before.
    ctx = reinterpret_cast<SpoolerContextHandle *>(1);
    EXPECT_EQ(RpcOpenPrinterEx("Q1", &ctx, "EMF", &none, 0, &cc), 1804u);
    EXPECT_EQ(ctx, nullptr);
    ASSERT_EQ(RpcOpenPrinter("Q1", &ctx, "RAW", &none, 0), 0u);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
    // An audited open writes the close alarm when it is closed.
    spbed::access.audit = true;
    ASSERT_EQ(RpcOpenPrinter("Q1", &ctx, nullptr, &none, 0), 0u);
    // The audit result is kept on the handle from the open, since the close has to know about it
    // later.
    EXPECT_EQ(ctx->handle->generate_on_close, 1);
    EXPECT_EQ(RpcClosePrinter(&ctx), 0u);
}

// With the print system down no queue is found: the usual failure, not an unknown printer.
TEST_F(SpOpen, SpoolerDown) {
    // SetUp added Q1 while the system was up, so the classes are emptied and the model reset
    // before the open. The answer is then 1906, where an unknown name on a running system gives
    // 1801.
    fake.spooler_down = true;
    fake.classes.clear();
    PrintModelReset();
    SpoolerContextHandle *ctx = nullptr;
    SetLastError(0);
    EXPECT_EQ(SpoolerOpenPrinter("Q1", nullptr, nullptr, 0, &ctx), 0);
    EXPECT_EQ(GetLastError(), 1906u);
}

} // namespace
