/*
 * Checks how a status or a system error becomes the error in a reply, either an NT status or a DOS
 * class and code, depending on the client's dialect. The functions under test take no request:
 * they write to the current one, which a new FakeRequest becomes, and the tests read the result
 * back from it. The tables give the expected result for each dialect, and the status and error
 * tests build a fresh request for each case because an error already set is not replaced.
 */
#include <gtest/gtest.h>

#include "srvfake.h"

namespace {

// Expected outcome per dialect row 0 (NT status), 1 (OS/2), 6 (MS NET 3.0, DOS codes to 88), 8.
struct Out {
    // Selects the form to compare: true looks at status alone, false at cls and code. The helpers
    // NT and DOS fill the other part with 0.
    bool nt;
    uint32_t status; // NT form
    int cls, code;   // DOS form
};
struct Row {
    uint32_t status;
    int cls, code;
    Out out[4];
};
// The order matters: the outcome at index i of a table row belongs to kRows[i], so out[2] is the
// answer for dialect row 6.
constexpr int kRows[4] = {0, 1, 6, 8};

Out NT(uint32_t s) {
    return {true, s, 0, 0};
}
Out DOS(int c, int k) {
    return {false, 0, c, k};
}

void check(FakeRequest &f, const Out &o, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(f.nt(), o.nt);
    if (o.nt)
        EXPECT_EQ(f.status(), o.status);
    else {
        EXPECT_EQ(f.errclass(), o.cls);
        EXPECT_EQ(f.errcode(), o.code);
    }
}

TEST(SetError, TableAgainstDialectRows) {
    // Class and code are the caller's DOS form, which newer DOS dialects may get changed. For
    // 0xC000007F with 1/112, row 0 gets the status, row 1 gets 1/112 unchanged, and rows 6 and 8
    // get 3/39, the pair dos_downmap gives for 112.
    const Row rows[] = {
        {0xC0000022, 1, 5, {NT(0xC0000022), DOS(1, 5), DOS(1, 5), DOS(1, 5)}},
        {0xC0982005, 2, 5, {DOS(2, 5), DOS(2, 5), DOS(2, 5), DOS(2, 5)}},
        {0xC09820FF, 2, 255, {DOS(2, 0xFFFF), DOS(2, 255), DOS(2, 255), DOS(2, 255)}},
        {0xC098E070, 1, 112, {DOS(1, 112), DOS(1, 112), DOS(3, 39), DOS(3, 39)}},
        {0xC0985001, 1, 1, {DOS(3, 31), DOS(1, 1), DOS(1, 1), DOS(1, 1)}},
        {0xC000009A, 1, 8, {NT(0xC0000205), DOS(1, 8), DOS(1, 8), DOS(1, 8)}},
        {0xC000007F, 1, 112, {NT(0xC000007F), DOS(1, 112), DOS(3, 39), DOS(3, 39)}},
        {0xC0000001, 1, 183, {NT(0xC0000001), DOS(1, 183), DOS(1, 80), DOS(1, 80)}},
    };
    for (const Row &r : rows)
        for (int i = 0; i < 4; i++) {
            FakeRequest f(kRows[i]);
            seterror(r.status, r.cls, r.code);
            char what[64];
            snprintf(what, sizeof what, "status %#x row %d", r.status, kRows[i]);
            check(f, r.out[i], what);
        }
}

TEST(SetError, FirstErrorWinsAndZeroClears) {
    for (int row : kRows) {
        FakeRequest f(row);
        seterror(0xC0000022, 1, 5);
        seterror(0xC0000034, 1, 2);
        // Row 0 keeps the status and the other rows the DOS code, so each is compared in its own
        // form. The second call must leave the first error, 0xC0000022 or code 5, in place.
        EXPECT_EQ(row == 0 ? f.status() : uint32_t(f.errcode()), row == 0 ? 0xC0000022u : 5u);
        seterror(0, 0, 0);
        EXPECT_EQ(f.status(), 0u);
        EXPECT_FALSE(f.nt());
        // After the clearing call with three zeros the request takes a new error again.
        seterror(0xC0000034, 1, 2);
        EXPECT_EQ(row == 0 ? f.status() : uint32_t(f.errcode()), row == 0 ? 0xC0000034u : 2u);
    }
}

TEST(SetError, NoRequestContextDoesNothing) {
    // Without a current request there is nowhere to store an error. The test passes if both calls
    // return.
    task_SetSStructPtr(nullptr);
    seterror(0xC0000022, 1, 5);
    setntstatus(0xC0000022);
    SUCCEED();
}

TEST(SetNtStatus, TableAgainstDialectRows) {
    struct NtRow {
        uint32_t status;
        Out out[4];
    } rows[] = {
        {0x102, {NT(0x102), DOS(2, 88), DOS(2, 88), DOS(2, 88)}},
        {0xC000001C, {NT(0xC000001C), DOS(1, 2142), DOS(1, 2142), DOS(1, 2142)}},
        {0xC0000022, {NT(0xC0000022), DOS(1, 5), DOS(1, 5), DOS(1, 5)}},
        {0xC000009A, {NT(0xC0000205), DOS(1, 8), DOS(1, 8), DOS(1, 8)}},
        {0xC0982005, {DOS(2, 5), DOS(2, 5), DOS(2, 5), DOS(2, 5)}},
        {0xC098F070, {DOS(3, 31), DOS(3, 31), DOS(3, 31), DOS(1, 112)}},
        {0xC098E070, {DOS(3, 39), DOS(3, 39), DOS(1, 112), DOS(1, 112)}},
        {0xC098E07A, {DOS(1, 111), DOS(1, 111), DOS(1, 111), DOS(1, 111)}},
        {0xC098E532, {DOS(2, 2242), DOS(2, 2242), DOS(2, 2242), DOS(2, 2242)}},
        {0xC098E91F, {DOS(3, 31), DOS(3, 31), DOS(1, 2335), DOS(1, 2335)}},
        {0xC0000034, {NT(0xC0000034), DOS(1, 2), DOS(1, 2), DOS(1, 2)}},
    };
    // Here no DOS pair is passed in, so it comes from the status. In 0xC098E91F the low twelve
    // bits 0x91F are 2335, which rows 6 and 8 receive as 1/2335, while rows 0 and 1 receive 3/31.
    for (const NtRow &r : rows)
        for (int i = 0; i < 4; i++) {
            FakeRequest f(kRows[i]);
            setntstatus(r.status);
            char what[64];
            snprintf(what, sizeof what, "status %#x row %d", r.status, kRows[i]);
            check(f, r.out[i], what);
        }
}

TEST(DosDownmap, Table) {
    struct {
        int in, cls, code;
    } rows[] = {{5, 1, 5},    {2238, 1, 5},  {107, 3, 34}, {108, 3, 21}, {109, 1, 109},
                {110, 1, 2},  {111, 1, 111}, {112, 3, 39}, {113, 1, 4},  {114, 1, 6},
                {131, 1, 1},  {183, 1, 80},  {188, 1, 11}, {202, 1, 11}, {214, 1, 11},
                {203, 3, 31}, {2142, 3, 31}};
    for (int row : kRows) {
        FakeRequest f(row);
        for (auto &r : rows) {
            int c = 1, k = r.in;
            // Class and code are replaced through the pointers: 1/2238 becomes 1/5. The result is
            // the same for each dialect row, so one request serves the whole table.
            dos_downmap(&f.req, &c, &k);
            EXPECT_EQ(c, r.cls) << r.in;
            EXPECT_EQ(k, r.code) << r.in;
        }
    }
}

TEST(ErrnoStatus, Table) {
    struct {
        int err;
        uint32_t st;
        int cls, code;
    } rows[] = {{1, 0xC0000022, 1, 5},   {13, 0xC0000022, 1, 5},   {30, 0xC0000022, 1, 5},
                {2, 0xC0000034, 1, 2},   {9, 0xC0000008, 1, 6},    {81, 0xC0000008, 1, 6},
                {12, 0xC0000205, 2, 89}, {132, 0xC0000205, 2, 89}, {17, 0x40000000, 2, 1},
                {20, 0xC0000103, 1, 2},  {21, 0xC00000BA, 2, 1},   {99, 0xC0000001, 2, 1}};
    for (int i = 0; i < 4; i++)
        for (auto &r : rows) {
            FakeRequest f(kRows[i]);
            // The returned status does not depend on the dialect; only the form stored in the
            // request does. Errors 1, 13 and 30 all become access denied.
            EXPECT_EQ(errno_status(r.err), r.st);
            if (kRows[i] == 0)
                EXPECT_EQ(f.status(), r.st) << r.err;
            else {
                EXPECT_EQ(f.errclass(), r.cls) << r.err;
                EXPECT_EQ(f.errcode(), r.code) << r.err;
            }
        }
}

TEST(FsiErrStatus, Table) {
    struct {
        int err;
        uint32_t st;
        int cls, code;
    } rows[] = {{1, 0xC0000001, 2, 1},      {10005, 0xC0000001, 2, 1},   {-5007, 0xC0000001, 2, 1},
                {8, 0xC0000205, 2, 89},     {29, 0xC000007F, 1, 112},    {33, 0xC0000054, 1, 33},
                {80, 0xC0000035, 1, 80},    {10001, 0xC000000D, 1, 87},  {-5019, 0xC000000D, 1, 87},
                {10002, 0xC0000023, 2, 89}, {10006, 0xC00000BB, 1, 282}, {5, 0xC0000022, 1, 5},
                {-5000, 0xC0000022, 1, 5},  {-1, 0xC0000022, 1, 5},      {4, 0xC0000001, 2, 1}};
    for (int i = 0; i < 4; i++)
        for (auto &r : rows) {
            FakeRequest f(kRows[i]);
            EXPECT_EQ(fsierr_status(r.err), r.st);
            if (kRows[i] == 0) {
                EXPECT_EQ(f.status(), r.st) << r.err;
            } else if (kRows[i] >= 6 && r.cls == 1 && r.code > 88) {
                // Rows 6 and 8 get class 1 codes above 88 through dos_downmap, so 112 is expected
                // as 3/39. Code 87 is below the limit and 89 comes with class 2, so both arrive
                // unchanged. The mapping itself is checked in the DosDownmap test.
                int c = 1, k = r.code;
                dos_downmap(&f.req, &c, &k);
                EXPECT_EQ(f.errclass(), c) << r.err;
                EXPECT_EQ(f.errcode(), k) << r.err;
            } else {
                EXPECT_EQ(f.errclass(), r.cls) << r.err;
                EXPECT_EQ(f.errcode(), r.code) << r.err;
            }
        }
}

} // namespace
