// Heaps, lists, the ordered table, file and directory calls, 64-bit values, system queries,
// counted strings, message buffers and the time slots.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "testsupport/support.h"
#include "wins/msgbuf.h"
#include "wins/ux.h"
#include "wins/winscnf.h"
#include "wins/winsglob.h"

// Allocation failures must come back as null for the heap tests, not end the process.
extern "C" const char *__asan_default_options() {
    return "allocator_may_return_null=1";
}

// Text that getozkname() hands to the code under test. A test that changes it must put "OZKWINS"
// back, since the variable is shared by the whole program.
static const char *fake_name = "OZKWINS";
extern "C" char *getozkname(void) {
    return const_cast<char *>(fake_name);
}

namespace {

// ---- Heaps and lists ----------------------------------------------------------------------------

TEST(UxHeaps, FlagsZeroAndRaise) {
    UxHeap h = UxHeapCreate(0, 0, 0);
    // Heap handles are consecutive numbers, so the second create must give the first handle plus
    // one.
    EXPECT_EQ(UxHeapCreate(0, 0, 0), h + 1);
    uint8_t *p = static_cast<uint8_t *>(UxHeapAlloc(h, UX_HEAP_ZERO_MEMORY, 100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(p[i], 0);
    memset(p, 0xAB, 100);
    // Growing from 100 to 200 bytes must carry the old content over. Byte 99 is the last one that
    // was filled; nothing is expected of bytes 100 to 199.
    p = static_cast<uint8_t *>(UxHeapReAlloc(h, 0, p, 200));
    EXPECT_EQ(p[99], 0xAB);
    EXPECT_EQ(UxHeapFree(h, 0, p), 1);

    // 2^62 bytes is more than an address space can supply, so each request for it fails. Without
    // the raise flag the failure shows as null, with it as an exception code.
    const size_t huge = size_t(1) << 62;
    EXPECT_EQ(UxHeapAlloc(h, 0, huge), nullptr);
    uint32_t code = 0;
    ExcEnter {
        UxHeapAlloc(h, UX_HEAP_GENERATE_EXCEPTIONS, huge);
    }
    ExcLeave {
        code = ExcGetCode();
    }
    EXPECT_EQ(code, WINS_EXC_NO_MEMORY);
    // Cleared so that the code left by the failed allocation cannot satisfy the check on the
    // failed resize.
    code = 0;
    void *q = UxHeapAlloc(h, 0, 8);
    ExcEnter {
        UxHeapReAlloc(h, UX_HEAP_GENERATE_EXCEPTIONS, q, huge);
    }
    ExcLeave {
        code = ExcGetCode();
    }
    EXPECT_EQ(code, WINS_EXC_NO_MEMORY);
    // The failed resize must have left the old 8-byte block valid and still owned by the heap,
    // because it is freed here.
    UxHeapFree(h, 0, q);
    EXPECT_EQ(UxHeapDestroy(h), 1);
}

// Destroying a heap frees every block still in it (the leak checker of the sanitizer build
// sees any that stay) and leaves the blocks of other heaps alone.
TEST(UxHeaps, DestroyFreesWhatIsLeftInTheHeapOnly) {
    UxHeap h = UxHeapCreate(0, 0, 0);
    UxHeap other = UxHeapCreate(0, 0, 0);
    void *kept = UxHeapAlloc(other, UX_HEAP_ZERO_MEMORY, 32);
    ASSERT_NE(kept, nullptr);
    std::vector<void *> blocks;
    // Ten blocks of 16 to 25 bytes. Freeing number 3 and resizing number 5 then change entries in
    // the middle of what the heap has on record, where a stale entry would later be freed twice.
    for (int i = 0; i < 10; i++)
        blocks.push_back(UxHeapAlloc(h, 0, 16 + i));
    EXPECT_EQ(UxHeapFree(h, 0, blocks[3]), 1);
    void *grown = UxHeapReAlloc(h, 0, blocks[5], 4096);
    ASSERT_NE(grown, nullptr);
    memset(grown, 1, 4096);
    void *fresh = UxHeapReAlloc(h, 0, nullptr, 8); // a null block is a new one
    ASSERT_NE(fresh, nullptr);
    // Ten blocks are left at this point: eight untouched ones, the grown one and the fresh one.
    // None of them is freed by the test, so the destroy has to do it.
    EXPECT_EQ(UxHeapDestroy(h), 1);
    EXPECT_EQ(UxHeapDestroy(h), 1); // nothing left
    // Writing to the block of the other heap makes the sanitizer report it if the destroy of h had
    // freed it too.
    memset(kept, 2, 32);
    EXPECT_EQ(UxHeapFree(other, 0, kept), 1);
    EXPECT_EQ(UxHeapDestroy(other), 1);
}

// The link has to stay the first member: the list calls return a UxListEntry pointer, and the test
// casts it straight to Item.
struct Item {
    UxListEntry link;
    int value;
};

TEST(UxLists, HeadAndTailOrder) {
    UxListEntry head;
    UxInitListHead(&head);
    EXPECT_TRUE(UxIsListEmpty(&head));
    Item items[4] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}};
    // The order of the calls builds the list 1, 2, 3, 4: item 2 goes into the empty list, 1 in
    // front of it, then 3 and 4 behind.
    UxInsertTailList(&head, &items[1].link);
    UxInsertHeadList(&head, &items[0].link);
    UxInsertTailList(&head, &items[2].link);
    UxInsertTailList(&head, &items[3].link);
    EXPECT_FALSE(UxIsListEmpty(&head));
    EXPECT_EQ(reinterpret_cast<Item *>(UxRemoveTailList(&head))->value, 4);
    // Value 4 has already been taken from the tail, so removing from the head until the list is
    // empty must give 1, 2, 3.
    std::vector<int> got;
    while (!UxIsListEmpty(&head))
        got.push_back(reinterpret_cast<Item *>(UxRemoveHeadList(&head))->value);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

// ---- Ordered table ------------------------------------------------------------------------------

struct Scripted {
    // The table reaches this struct through its context pointer. Fixed answers let a test force a
    // path through the insert that real values would not take; once they are used up, the compare
    // is an ordinary one.
    std::vector<int> answers; // compare results in call order; then by value
    size_t next = 0;
    // Counts nodes released through table_free only; free_table does not add to it.
    int frees = 0;
};

// The first argument is the element being inserted or looked up, the second a stored one.
// UX_GENERIC_LESS therefore places the new element before the stored one, which gives ascending
// order.
int scripted_compare(UxGenericTable *t, const void *a, const void *b) {
    auto *s = static_cast<Scripted *>(t->context);
    if (s->next < s->answers.size())
        return s->answers[s->next++];
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return x < y ? UX_GENERIC_LESS : x > y ? UX_GENERIC_GREATER : UX_GENERIC_EQUAL;
}
void *table_alloc(UxGenericTable *, uint32_t bytes) {
    return malloc(bytes);
}
void table_free(UxGenericTable *t, void *node) {
    static_cast<Scripted *>(t->context)->frees++;
    free(node);
}

// Releases what a test leaves in the table. It calls free directly, which matches the malloc in
// table_alloc and keeps the frees counter limited to nodes the table itself gave back.
void free_table(UxGenericTable *t) {
    while (t->first) {
        void *n = t->first;
        // The first word of a node is its next link. It must be read before the node is freed.
        t->first = *static_cast<void **>(n);
        free(n);
    }
}

// Walks the next links from the first node and reads the int behind each node header. A node is
// laid out as next link, previous link, then the copied element.
std::vector<int> table_values(UxGenericTable *t) {
    std::vector<int> v;
    for (void *n = t->first; n; n = *static_cast<void **>(n))
        v.push_back(*reinterpret_cast<int *>(static_cast<char *>(n) + UX_GENERIC_NODE_HEADER));
    return v;
}

TEST(UxGeneric, CompareOneOneThree) {
    Scripted s;
    // The first insert finds an empty table and compares nothing, so these two answers serve the
    // second and third inserts. LESS puts 20 before 10 although 20 is larger, and EQUAL makes 30
    // count as a duplicate of 20, the first element it is compared with.
    s.answers = {UX_GENERIC_LESS, UX_GENERIC_EQUAL};
    UxGenericTable t;
    UxInitGenericTable(&t, scripted_compare, table_alloc, table_free, &s);
    // The flag starts at -1 so that both results, 1 for inserted and 0 for found, must have been
    // written by the call.
    int flag = -1, a = 10, b = 20, c = 30;
    int *first = static_cast<int *>(UxInsertGenericTable(&t, &a, sizeof a, &flag));
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(*first, 10);
    // The first node's previous link is the table.
    EXPECT_EQ(*reinterpret_cast<void **>(reinterpret_cast<char *>(first) - sizeof(void *)), &t);
    // Compare 1: the second goes before the first.
    UxInsertGenericTable(&t, &b, sizeof b, &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(table_values(&t), (std::vector<int>{20, 10}));
    // Compare 3: the stored element comes back, nothing is copied.
    int *same = static_cast<int *>(UxInsertGenericTable(&t, &c, sizeof c, &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(*same, 20);
    EXPECT_EQ(table_values(&t), (std::vector<int>{20, 10}));
    free_table(&t);
}

TEST(UxGeneric, OrderedInsertAndDelete) {
    Scripted s;
    UxGenericTable t;
    UxInitGenericTable(&t, scripted_compare, table_alloc, table_free, &s);
    int flag = 0;
    // The second 3 is a duplicate and must not add a node. The address of the loop variable is
    // passed each time, so the expected list also shows that the table keeps copies and not
    // pointers.
    for (int v : {5, 1, 9, 3, 7, 3})
        UxInsertGenericTable(&t, &v, sizeof v, &flag);
    EXPECT_EQ(table_values(&t), (std::vector<int>{1, 3, 5, 7, 9}));
    // One deletion for each position: 1 is the first node, 9 the last, and 5 lies between 3 and 7.
    // Each has its own links to repair.
    for (int v : {1, 9, 5}) {
        EXPECT_EQ(UxDeleteGenericTable(&t, &v), 1) << v;
    }
    // 4 would belong between the two remaining values, so the search passes 3 and must stop
    // without a match and without freeing a node.
    int missing = 4;
    EXPECT_EQ(UxDeleteGenericTable(&t, &missing), 0);
    EXPECT_EQ(table_values(&t), (std::vector<int>{3, 7}));
    EXPECT_EQ(s.frees, 3);
    // The remaining first node points back at the table.
    EXPECT_EQ(static_cast<void **>(t.first)[1], &t);
    free_table(&t);
}

// ---- Files and directories ----------------------------------------------------------------------

TEST(UxFiles, CreateDirectoryModeAndOwner) {
    std::string dir = ozktest::root_path("made");
    ozktest::remove_tree(dir);
    // Under this mask a plain mkdir with 0755 would give 0700. The check for 0755 below requires
    // that the mode does not depend on the mask of the process.
    mode_t old = umask(077);
    EXPECT_EQ(UxCreateDirectory(dir.c_str()), 0);
    umask(old);
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Only root can give a directory to another user, and the two names need not exist on the test
    // machine, so the owner is checked only where both conditions hold.
    if (ozktest::is_root() && ozktest::have_user("lanman") && ozktest::have_group("DOS----")) {
        EXPECT_EQ(st.st_uid, getpwnam("lanman")->pw_uid);
        EXPECT_EQ(st.st_gid, getgrnam("DOS----")->gr_gid);
    }
    EXPECT_EQ(UxCreateDirectory(dir.c_str()), -1); // exists
    EXPECT_EQ(UxCreateDirectory((dir + "/no/such").c_str()), -1);
    // Two of the three calls failed, so this also covers the error paths: none may leave the lock
    // held.
    EXPECT_EQ(OwnershipLock.count, 0);
}

TEST(UxFiles, MakeDirectoryPathTable) {
    std::string root = ozktest::root();
    // The drive prefix is dropped, backslashes become slashes, and the directory is created if it
    // is not there. The output is compared in failing cases too, because the translated path is
    // stored even when the directory cannot be made.
    struct Case {
        std::string in, out;
        int rc;
    } cases[] = {
        {"C:\\WINS\\backup", "/WINS/backup", -1}, // /WINS does not exist here
        {"C:" + root + "\\wins_bak", root + "/wins_bak", 0},
        {root + "\\wins_bak", root + "/wins_bak", 0}, // exists now
        {"D:" + root, root, 0},
    };
    // The cases depend on their order: the second creates wins_bak, and the third must then accept
    // the existing directory with 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char out[PATH_MAX];
        EXPECT_EQ(UxMakeDirectoryPath(c.in.c_str(), out, sizeof out), c.rc);
        EXPECT_EQ(std::string(out), c.out);
    }
    struct stat st;
    EXPECT_EQ(stat((root + "/wins_bak").c_str(), &st), 0);
    // The translated path "/WINS/backup" has 12 characters and needs 13 bytes with its terminator,
    // so 8 bytes must be refused.
    char small[8];
    EXPECT_EQ(UxMakeDirectoryPath("C:\\WINS\\backup", small, sizeof small), -1);
}

TEST(UxFiles, FileCallsAndFind) {
    std::string dir = ozktest::fresh_dir("files");
    std::string f = dir + "/one";
    EXPECT_EQ(UxCreateFile(f.c_str(), 0, 0, nullptr, UX_OPEN_EXISTING, 0, nullptr), -1);
    // The same call with 2 in place of UX_OPEN_EXISTING creates the missing file.
    int fd = UxCreateFile(f.c_str(), 0, 0, nullptr, 2, 0, nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "hello", 5), 5);
    // Starts at 9 so that the zero seen afterwards must have been stored by the call.
    uint32_t high = 9;
    EXPECT_EQ(UxGetFileSize(fd, &high), 5u);
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(UxCloseFile(fd), 1);
    EXPECT_EQ(UxGetFileSize(fd, &high), UX_INVALID_SIZE);
    fd = UxCreateFile(f.c_str(), 0, 0, nullptr, UX_OPEN_EXISTING, 0, nullptr);
    char buf[16];
    uint32_t got = 0;
    // A short read is a success: 16 bytes are asked for, 5 come back, and got holds the real
    // count. The buffer gets no terminator, hence the string built with an explicit length.
    EXPECT_EQ(UxReadFile(fd, buf, sizeof buf, &got, nullptr), 1);
    EXPECT_EQ(std::string(buf, got), "hello");
    // The failing read must also reset got, which still holds 5 from the read before.
    EXPECT_EQ(UxReadFile(-1, buf, sizeof buf, &got, nullptr), 0);
    EXPECT_EQ(got, 0u);
    UxCloseFile(fd);

    ozktest::write_file(dir + "/two", "");
    UxFindData data;
    intptr_t h = UxFindFirstFile(dir.c_str(), &data);
    ASSERT_NE(h, -1);
    // The first entry is already in data when the find is opened. A loop that began with
    // UxFindNextFile would lose it.
    std::vector<std::string> names = {data.cFileName};
    while (UxFindNextFile(h, &data))
        names.push_back(data.cFileName);
    EXPECT_EQ(UxFindClose(h), 1);
    // Directories are read in no particular order, so the names are sorted before the comparison.
    // The expected list also shows that "." and ".." are not reported.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(UxDeleteFile(f.c_str()), 1);
    EXPECT_EQ(UxDeleteFile(f.c_str()), 0);
    // An empty directory gives the same -1 as a missing one, and no handle that would need
    // closing.
    EXPECT_EQ(UxFindFirstFile(ozktest::fresh_dir("empty").c_str(), &data), -1);
    EXPECT_EQ(UxFindFirstFile((dir + "/none").c_str(), &data), -1);
}

// ---- 64-bit values ------------------------------------------------------------------------------

LargeInt L(int64_t v) {
    // Splits a value into its words, going through unsigned types so that the shift brings in no
    // sign bits. For -2 the low word is 0xFFFFFFFE and the high word is -1.
    return LargeInt{uint32_t(uint64_t(v)), int32_t(uint32_t(uint64_t(v) >> 32))};
}
int64_t V(LargeInt a) {
    // The inverse of L: the high word moves up by 32 bits and the unsigned low word fills the
    // lower half.
    return int64_t((uint64_t(uint32_t(a.HighPart)) << 32) | a.LowPart);
}

TEST(UxLargeInt, ArithmeticTable) {
    // The values are chosen to cross the 32-bit boundary. In 0x1FFFFFFFF + 0x1FFFFFFFF the low
    // words give 0xFFFFFFFE and a carry, and the high words 1 + 1 + 1 give 3, hence 0x3FFFFFFFE.
    struct Case {
        char op;
        int64_t a, b, r;
    } cases[] = {
        {'+', 0xFFFFFFFF, 1, 0x100000000}, // carry into the high word
        {'+', 0x1FFFFFFFF, 0x1FFFFFFFF, 0x3FFFFFFFE},
        {'-', 0x100000000, 1, 0xFFFFFFFF}, // borrow from the high word
        {'-', 5, 7, -2},
        {'*', 0x10000, 0x10000, 0x100000000}, // across the words
        {'*', 0x100000001, 3, 0x300000003},
        {'/', -10, 3, 3}, // magnitudes, no sign
        {'/', 10, -3, 3},
        {'/', 0x500000000, 0x100000000, 5},
        {'/', 12345, 0, -1}, // zero divisor: all bits set
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.op << " " << c.b);
        LargeInt r = c.op == '+'   ? LargeIntAdd(L(c.a), L(c.b))
                     : c.op == '-' ? LargeIntSubtract(L(c.a), L(c.b))
                     : c.op == '*' ? LargeIntMultiply(L(c.a), L(c.b))
                                   : LargeIntDivide(L(c.a), L(c.b));
        EXPECT_EQ(V(r), c.r);
    }
}

TEST(UxLargeInt, ComparisonTable) {
    // The pairs separate the roles of the two words. 0x100000000 against 0xFFFFFFFF is decided by
    // the high word although its low word is smaller, the last pair by the low word alone, and -1
    // against 0 needs a signed high word.
    struct Case {
        int64_t a, b;
    } cases[] = {{0, 0},
                 {1, 0},
                 {0, 1},
                 {0x100000000, 0xFFFFFFFF},
                 {0xFFFFFFFF, 0x100000000},
                 {-1, 0},
                 {0x7FFFFFFF00000000, 0x7FFFFFFF00000001}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        LargeInt a = L(c.a), b = L(c.b);
        EXPECT_EQ(LargeIntEqual(a, b), c.a == c.b);
        EXPECT_EQ(LargeIntNotEqual(a, b), c.a != c.b);
        EXPECT_EQ(LargeIntGreater(a, b), c.a > c.b);
        EXPECT_EQ(LargeIntGreaterOrEqual(a, b), c.a >= c.b);
        EXPECT_EQ(LargeIntLess(a, b), c.a < c.b);
        EXPECT_EQ(LargeIntLessOrEqual(a, b), c.a <= c.b);
        // The tests against zero must look at both words: 0x100000000 has an empty low word and 1
        // an empty high word, yet both are positive and not zero.
        EXPECT_EQ(LargeIntIsZero(a), c.a == 0);
        EXPECT_EQ(LargeIntIsNonZero(a), c.a != 0);
        EXPECT_EQ(LargeIntPositive(a), c.a > 0);
        EXPECT_EQ(LargeIntNonNegative(a), c.a >= 0);
    }
}

// ---- System queries -----------------------------------------------------------------------------

TEST(UxSystem, TimesAndCounts) {
    UxSystemTime t;
    // Taken before the call under test, so the broken-down time it is compared with can only be
    // the same moment or slightly earlier.
    time_t before = time(nullptr);
    UxGetLocalTime(&t);
    struct tm tm;
    localtime_r(&before, &tm);
    EXPECT_EQ(t.Year, tm.tm_year + 1900);
    EXPECT_GE(t.Month, 1);
    EXPECT_LE(t.Month, 12);
    EXPECT_LE(t.DayOfWeek, 6);
    EXPECT_EQ(t.Milliseconds, 0);

    UxSystemInfo info;
    UxGetProcessorCount(&info);
    EXPECT_GE(info.NumberOfProcessors, 1u);
    UxMemoryStatus ms;
    UxGetMemoryStatus(&ms);
    // The total is computed as 1024 pages and is not the memory of the machine. With 4096-byte
    // pages it is 4 MiB, and all of it is reported as available.
    EXPECT_EQ(ms.TotalPhys, uint64_t(sysconf(_SC_PAGESIZE)) * 1024);
    EXPECT_EQ(ms.AvailPhys, ms.TotalPhys);

    // Whole seconds only: 1500 sleeps at least one second on the monotonic tick.
    uint32_t t0 = UxGetTickCount();
    UxSleep(999);
    UxSleep(1500);
    // The unsigned subtraction stays right when the 32-bit tick wraps: from 0xFFFFFFF0 to 0x3D8 it
    // still gives 1000.
    EXPECT_GE(uint32_t(UxGetTickCount() - t0), 1000u);
}

TEST(UxSystem, ComputerNameOnlyWithRoomForTheTerminator) {
    fake_name = "ABCDEFGHIJKLMNO"; // 15 characters
    // The name has 15 characters and needs 16 bytes with its terminator. At 14 and 15 the call
    // must return 0 and leave the whole buffer alone, with no shortened name in it.
    struct Case {
        uint32_t size;
        int rc;
    } cases[] = {{14, 0}, {15, 0}, {16, 1}};
    for (const Case &c : cases) {
        char buf[20];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(UxGetComputerName(buf, c.size), c.rc) << c.size;
        if (c.rc) {
            EXPECT_STREQ(buf, "ABCDEFGHIJKLMNO");
        } else {
            for (char ch : buf)
                ASSERT_EQ(ch, '#') << "buffer touched at size " << c.size;
        }
    }
    // With no name to be had the call must fail, even though the buffer is large enough.
    fake_name = nullptr;
    char buf[20];
    EXPECT_EQ(UxGetComputerName(buf, sizeof buf), 0);
    fake_name = "OZKWINS";
}

TEST(UxSystem, NumberToTextTable) {
    // Radix 10 is signed and radix 16 shows the 32-bit pattern, so -1 becomes "ffffffff". Radix 8
    // gives an empty string, and the "junk" in the buffer shows that the terminator really is
    // written.
    struct Case {
        int32_t v;
        int radix;
        const char *text;
    } cases[] = {{-42, 10, "-42"}, {255, 16, "ff"}, {-1, 16, "ffffffff"}, {7, 8, ""}, {0, 10, "0"}};
    for (const Case &c : cases) {
        char buf[16] = "junk";
        EXPECT_STREQ(UxNumberToText(c.v, buf, c.radix), c.text);
    }
}

// ---- Strings ------------------------------------------------------------------------------------

TEST(UxStrings, CountedConversions) {
    MBSCHAR_STRING s;
    UxInitString(&s, "Ab\x80\xff");
    ASSERT_NE(s.Buffer, nullptr);
    EXPECT_EQ(s.Length, 4);
    UNICODE_STRING u;
    EXPECT_EQ(UxAnsiToUnicode(&u, &s, 1), 0u);
    EXPECT_EQ(u.Length, 8);
    EXPECT_EQ(u.Buffer[0], 'A');
    // Characters are widened with their sign: 0x80 becomes 0xFF80 and 0xFF becomes 0xFFFF. Code
    // that compares units with plain byte values has to allow for that.
    EXPECT_EQ(u.Buffer[2], 0xFF80);
    EXPECT_EQ(u.Buffer[3], 0xFFFF);
    EXPECT_EQ(u.Buffer[4], 0);
    MBSCHAR_STRING back;
    EXPECT_EQ(UxUnicodeToOem(&back, &u, 1), 0u);
    // Length counts bytes without the terminator: 4 characters are 8 bytes as units and 4 again
    // after the way back. Narrowing restores the original bytes, 0x80 and 0xFF included.
    EXPECT_EQ(back.Length, 4);
    EXPECT_EQ(std::string(back.Buffer, 5), std::string("Ab\x80\xff", 5));
    MBSCHAR_STRING up;
    EXPECT_EQ(UxUpcaseUnicodeToOem(&up, &u, 1), 0u);
    EXPECT_EQ(std::string(up.Buffer, 2), "AB");
    // Without allocation the caller's buffer must hold the result.
    uint16_t units[3];
    UNICODE_STRING small = {0, sizeof units, units};
    EXPECT_EQ(UxOemToUnicode(&small, &s, 0), 0xC0000023u);
    // The strings made above own malloc memory, the one from UxInitString included, and the caller
    // has to free each of them.
    free(s.Buffer);
    free(u.Buffer);
    free(back.Buffer);
    free(up.Buffer);
    UxInitString(&s, nullptr);
    EXPECT_EQ(s.Length, 0);
    EXPECT_EQ(s.Buffer, nullptr);
}

TEST(UxStrings, NarrowWideLimits) {
    // The size is in bytes of the wide buffer. 8 bytes are four units, so three characters and the
    // terminator fit; 14 bytes hold all six characters; 3 bytes hold one whole unit, which goes to
    // the terminator.
    struct Case {
        const char *text;
        size_t size;
        size_t copied; // characters before the terminator
    } cases[] = {{"abcdef", 8, 3}, {"abcdef", 14, 6}, {"abcdef", 3, 0}, {"", 8, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " into " << c.size);
        uint16_t units[16];
        for (auto &x : units)
            x = 0xEEEE;
        UxNarrowToWide(c.text, units, c.size);
        for (size_t i = 0; i < c.copied; i++)
            EXPECT_EQ(units[i], uint16_t(c.text[i]));
        EXPECT_EQ(units[c.copied], 0);
        // The unit after the terminator must keep its fill value: the rest of the buffer is not
        // padded.
        EXPECT_EQ(units[c.copied + 1], 0xEEEE);
        char text[16];
        memset(text, '#', sizeof text);
        // Turns the shortened wide text back with the same limit, so the result must equal the
        // part that was copied, and again nothing may be written behind the terminator.
        UxWideToNarrow(units, text, c.size);
        EXPECT_EQ(std::string(text), std::string(c.text, c.copied));
        EXPECT_EQ(text[c.copied + 1], '#');
    }
    uint16_t guard = 0xEEEE;
    UxNarrowToWide("x", &guard, 1); // below 2 bytes nothing is written
    EXPECT_EQ(guard, 0xEEEE);
    uint16_t a[8] = {'a', 'b', 0}, b[] = {'c', 0};
    UxWideAppend(a, b);
    EXPECT_EQ(a[2], 'c');
    EXPECT_EQ(a[3], 0);
    // Copying the shorter text over "abc" must write its own terminator at index 1, or the old
    // second character would show.
    UxWideCopy(a, b);
    EXPECT_EQ(a[0], 'c');
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(UxUnicodeByteLength(7), 14u);
}

TEST(UxStrings, ExpandEnvironmentTable) {
    setenv("WINSDIR", "/var/w", 1);
    unsetenv("WINS_UNSET");
    setenv("WINS_EMPTY", "", 1);
    struct Case {
        // The result is the full expanded length with terminator, whatever the size. "0123456789"
        // into 4 bytes returns 11 and stores four characters without a terminator, so a caller
        // must compare the result with its size before using the buffer as a string.
        const char *source;
        uint32_t size;
        uint32_t result;
        std::string stored; // what lands in the buffer, terminator included when stored
    } cases[] = {
        {"0123456789", 4, 11, "0123"},
        {"0123456789", 11, 11, std::string("0123456789\0", 11)},
        {"$WINSDIR/db", 64, 10, std::string("/var/w/db\0", 10)},
        {"a$WINS_UNSET.b", 64, 4, std::string("a.b\0", 4)},
        {"a$WINS_EMPTY", 64, 2, std::string("a\0", 2)},
        {"$/x", 64, 3, std::string("/x\0", 3)},
        {"", 8, 1, std::string("\0", 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        char buf[64];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(UxExpandEnvironment(c.source, buf, c.size), c.result);
        EXPECT_EQ(std::string(buf, c.stored.size()), c.stored);
        EXPECT_EQ(buf[c.stored.size()], '#') << "stored past the limit";
    }
}

// ---- Message buffers and time slots -------------------------------------------------------------

TEST(MsgBuf, KindWordInFrontFindsTheBuffer) {
    // The two kinds have to be told apart from the data pointer alone, because comm_free_message
    // gets nothing else from which to find the start of the allocation.
    uint8_t *dg = msgbuf_alloc(MSGBUF_KIND_DATAGRAM, MSGBUF_PACKET_AREA);
    uint8_t *tcp = msgbuf_alloc(MSGBUF_KIND_TCP, 100);
    EXPECT_EQ(msgbuf_kind(dg), 5u);
    EXPECT_EQ(msgbuf_kind(tcp), 6u);
    EXPECT_EQ(msgbuf_device_header(dg), dg - 12);
    for (int i = 0; i < MSGBUF_PACKET_AREA; i++)
        ASSERT_EQ(dg[i], 0);
    // Filling the whole device header must not touch the kind word; otherwise the later free would
    // work from a wrong kind.
    memset(msgbuf_device_header(dg), 0x11, MSGBUF_DEVICE_HEADER);
    EXPECT_EQ(msgbuf_kind(dg), 5u);
    comm_free_message(dg); // the sanitizer sees a bad free if the base was wrong
    comm_free_message(tcp);
    comm_free_message(nullptr);
}

TEST(TimeSlots, KindsMapToElevenSlots) {
    // Twelve kinds, 0 to 11, share eleven slots, because 2 and 4 both go to slot 7.
    struct Case {
        int kind, slot;
    } cases[] = {{10, 0}, {5, 1}, {6, 2}, {7, 3}, {8, 4}, {0, 5},
                 {3, 6},  {2, 7}, {4, 7}, {1, 8}, {9, 9}, {11, 10}};
    for (const Case &c : cases) {
        // Cleared for each kind, so a year other than 0 marks exactly the slot this round has
        // written.
        memset(WinsTimeSlots, 0, sizeof WinsTimeSlots);
        UxSystemTime out = {};
        intf_record_time(&out, c.kind);
        for (int s = 0; s < WINS_TIME_SLOTS; s++)
            EXPECT_EQ(WinsTimeSlots[s].Year != 0, s == c.slot) << "kind " << c.kind;
        EXPECT_EQ(memcmp(&out, &WinsTimeSlots[c.slot], sizeof out), 0);
    }
    memset(WinsTimeSlots, 0, sizeof WinsTimeSlots);
    UxSystemTime out = {};
    // Kinds outside 0 to 11 must change neither the caller's time nor a slot; both are checked
    // below.
    for (int bad : {12, -1, 100})
        intf_record_time(&out, bad);
    // A null output is allowed: the time still has to land in slot 0.
    intf_record_time(nullptr, 10);
    for (int s = 1; s < WINS_TIME_SLOTS; s++)
        EXPECT_EQ(WinsTimeSlots[s].Year, 0);
    EXPECT_NE(WinsTimeSlots[0].Year, 0);
    EXPECT_EQ(out.Year, 0);
    EXPECT_EQ(WinsStatisticsLock.count, 0);
}

TEST(WinsCnf, DefaultsOfTheLiveBlock) {
    // These checks read the live global block, so they hold only as long as no earlier test in the
    // same process has changed it.
    EXPECT_EQ(WinsCnf.RefreshInterval, 518400u);
    EXPECT_EQ(WinsCnf.TombstoneInterval, 4800u);
    EXPECT_EQ(WinsCnf.TombstoneTimeout, 86400u);
    EXPECT_EQ(WinsCnf.VerifyInterval, 2073600u);
    EXPECT_EQ(WinsCnf.RplOnlyWCnfPnrs, 1u);
    EXPECT_EQ(WinsCnf.LoggingOn, 1u);
    EXPECT_EQ(WinsCnf.NoRplOnErr, 1u);
    EXPECT_EQ(WinsCnf.MaxPullInterval, 600u);
    EXPECT_EQ(WinsCnf.CommRetryCount, 3u);
    EXPECT_EQ(WinsCnf.PullInitTimeReplication, 1u);
    EXPECT_EQ(WinsCnf.PushInitTimeReplication, 0u);
    EXPECT_EQ(WinsCnf.RplOnAddressChg, 0u);
    EXPECT_EQ(WinsCnf.PropNetUpdNtf, 1u);
    EXPECT_EQ(WinsCnf.ServerState, 0u);
    EXPECT_EQ(WinsCnf.LogDetailedEvents, 0u);
    CnfBlock b;
    // Filled with a pattern so that fields expected to be 0 or null must have been set by
    // cnf_set_defaults and are not zero by chance.
    memset(&b, 0x5A, sizeof b);
    cnf_set_defaults(&b);
    EXPECT_EQ(std::string(b.DbFileName), ozktest::root() + "/wins/wins.gdb");
    EXPECT_EQ(b.NoOfWrkThds, 0u);
    EXPECT_EQ(b.PullPartners, nullptr);
    EXPECT_EQ(b.RefreshInterval, 518400u);
    // The file name is allocated by cnf_set_defaults and belongs to whoever holds the block.
    MscFree(b.DbFileName);
}

} // namespace
