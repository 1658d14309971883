// The name-service API against the in-memory name server through the loopback: the status
// table with its bound and MapException, the default entry and syntax (unset here; set in a
// fresh process), export, lookup, import, select and done round trips, hostile string bindings
// from the server, entry names on bindings, the management calls, and automatic binding
// (I_RpcNsGetBuffer's two rounds, I_RpcNsSendReceive, I_RpcReBindBuffer).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>

#include "core/alloc.h"
#include "nsiloop.h"
#include "rpc/rpcnsi.h"

using namespace nsiloop;

namespace {

// The defaults are read once: the environment is cleared before any test runs.
const bool Cleared = [] {
    // This runs in a static initializer, before main starts any test. A value inherited from the
    // shell would otherwise be cached at the first call and break DefaultEntryUnset, which expects
    // a null entry and syntax 3.
    unsetenv("RPC_DEFAULT_ENTRY");
    unsetenv("RPC_DEFAULT_ENTRY_SYNTAX");
    return true;
}();

// The interface most tests export and look up, version 2.1 with no endpoints and no dispatch
// table. It is not const because message_for takes a mutable pointer to the record. The tests
// compare 20 bytes of interface_id: 16 of UUID and two 16-bit version halves.
RpcInterfaceRecord IfRec = {
    sizeof(RpcInterfaceRecord),
    {{0x6f7a6b44, 0x7270, 0x4374, 0x80, 0x01, {0, 0, 0, 0, 0, 4}}, 2, 1},
    {{0x8a885d04, 0x1ceb, 0x11c9, 0x9f, 0xe8, {0x08, 0x00, 0x2b, 0x10, 0x48, 0x60}}, 2, 0},
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    nullptr,
    "nsitest"};

// The port numbers differ so that a binding that comes back from the server can be told apart by
// its text alone.
const char *const Texts[] = {"ncacn_ip_tcp:127.0.0.1[2001]", "ncacn_ip_tcp:127.0.0.1[2002]",
                             "ncacn_ip_tcp:127.0.0.1[2003]"};

// A vector of n client bindings from Texts.
RPC_BINDING_VECTOR *vector_of(uint32_t n) {
    // The handles sit in the same block as the count, so one lmfree releases the vector once its
    // handles are gone.
    auto *v = static_cast<RPC_BINDING_VECTOR *>(
        lmcalloc(1, sizeof(RPC_BINDING_VECTOR) + n * sizeof(RPC_BINDING_HANDLE)));
    v->count = n;
    // n must be at most 3, the length of Texts; a larger count would read past the array.
    for (uint32_t i = 0; i < n; i++)
        EXPECT_EQ(RpcBindingFromStringBinding(Texts[i], &v->binding[i]), RPC_S_OK);
    // The caller owns the vector and its handles. RpcBindingVectorFree releases both; lmfree alone
    // is right only after each handle has been taken out and freed.
    return v;
}

// Exports the first n of Texts for IfRec with no object UUIDs. A null entry stands for the default
// entry, which is what the automatic binding test needs.
void export_bindings(uint32_t n, const char *entry = "/.:/svc") {
    RPC_BINDING_VECTOR *v = vector_of(n);
    EXPECT_EQ(RpcNsBindingExportA(3, entry, &IfRec, v, nullptr), RPC_S_OK);
    // The export leaves the vector with the caller. The fake keeps the bindings as strings, so
    // freeing the handles here does not disturb later lookups.
    RpcBindingVectorFree(&v);
}

// Copies the text into a std::string so that the RPC string can be freed before returning. The
// binding stays with the caller.
std::string text_of(RPC_BINDING_HANDLE b) {
    char *t = nullptr;
    EXPECT_EQ(RpcBindingToStringBinding(b, &t), RPC_S_OK);
    // If the conversion fails, t can still be null, and building a std::string from a null pointer
    // is undefined; the failure is then reported by the EXPECT and the text is empty.
    std::string r = t ? t : "";
    RpcStringFree(&t);
    return r;
}

// Checks the two mappings on their own, then chained through a real call: a raise in the server
// becomes an NSI status through MapException, and the table turns that into the RPC status the
// caller gets.
TEST(NsiApi, StatusTableBoundAndMapException) {
    // The index is the NSI status and the value the RPC status. Index 3 gives 1761, the
    // entry-not-found status that the forced row with status 3 expects below.
    const RPC_STATUS table[24] = {0,    1806, 1759, 1761, 1762, 5,    1737, 1758,
                                  1736, 1765, 1721, 1758, 1700, 1766, 1754, 1764,
                                  1754, 1755, 1756, 1757, 1760, 14,   1898, 1722};
    for (uint32_t i = 0; i < 24; i++)
        EXPECT_EQ(rpc__ns_status(i), table[i]) << i;
    // 24 is the first index past the table. 0xFFFFFFFF would also slip under a bound that was
    // compared as a signed number, where it is -1.
    for (uint32_t beyond : {24u, 25u, 0xFFFFu, 0xFFFFFFFFu})
        EXPECT_EQ(rpc__ns_status(beyond), RPC_S_INTERNAL_ERROR) << beyond;
    // Several exceptions share one NSI status: 6 and 1775 both give 9, and 1726 and 1783 both give
    // 4. The table then makes 1765 of 9 and 1762 of 4.
    const std::pair<RPC_STATUS, uint16_t> raises[] = {{14, 21},  {1781, 15}, {6, 9},
                                                      {1775, 9}, {1726, 4},  {1783, 4}};
    for (auto [raised, nsi] : raises)
        EXPECT_EQ(MapException(raised), nsi) << raised;

    // The same through a call: a raise in the server, a status, a status past the table.
    nsifake::reset();
    in_task([] {
        // Each row either raises or forces a status, never both. Traced for 1783: MapException
        // gives 4, and entry 4 of the table is 1762, the name service being unavailable.
        const struct {
            RPC_STATUS raise;
            uint16_t status;
            RPC_STATUS want;
        } rows[] = {
            {RPC_S_OUT_OF_MEMORY, 0, RPC_S_OUT_OF_MEMORY}, // NSI 21
            {1781, 0, RPC_S_CANNOT_SUPPORT},               // NSI 15
            {1783, 0, RPC_S_NAME_SERVICE_UNAVAILABLE},     // NSI 4
            {0, 3, RPC_S_ENTRY_NOT_FOUND},
            {0, 23, RPC_S_SERVER_UNAVAILABLE},
            {0, 24, RPC_S_INTERNAL_ERROR},
            {0, 0xFFFF, RPC_S_INTERNAL_ERROR},
        };
        for (auto &r : rows) {
            nsifake::RaiseNext = r.raise;
            // Force is on exactly when the row has no raise, so a forced status cannot hide the
            // mapping of an exception.
            nsifake::Force = !r.raise;
            nsifake::ForceStatus = r.status;
            EXPECT_EQ(RpcNsMgmtSetExpAge(10), r.want) << r.raise << " " << r.status;
        }
        // Each call asked for an age of 10. The 7200 present after the reset must still stand, or
        // a failed call would have changed the server's state.
        EXPECT_EQ(nsifake::ExpAge, 7200u) << "no row did the work";
    });
}

// Depends on the Cleared initializer above, since the defaults are cached for the whole process
// and other tests may already have read them.
TEST(NsiApi, DefaultEntryUnset) {
    nsifake::reset();
    EXPECT_EQ(rpc__ns_default_entry(), nullptr);
    EXPECT_EQ(rpc__ns_default_syntax(), 3u);
    in_task([] {
        RPC_NS_HANDLE lookup = nullptr;
        // Entry syntax 0 with a null name: the default syntax 3 must be filled in while the name
        // stays null all the way to the server.
        EXPECT_EQ(RpcNsBindingLookupBeginA(0, nullptr, &IfRec, nullptr, 5, &lookup), RPC_S_OK);
        // Guards the calls to back() that follow, which are undefined on an empty vector.
        ASSERT_FALSE(nsifake::Calls.empty());
        EXPECT_TRUE(nsifake::Calls.back().null_name);
        EXPECT_EQ(nsifake::Calls.back().syntax, 3u);
        // Bytes 0 to 3 of the request hold the syntax and bytes 4 to 7 the referent id of the
        // name. Zero there is how a null pointer travels, with no string after it.
        EXPECT_EQ(le32(Request, 4), 0u) << "a 0 referent id";
        EXPECT_EQ(RpcNsBindingLookupDone(&lookup), RPC_S_OK);
        EXPECT_EQ(lookup, nullptr);
        // An empty name is the default too; a given name with syntax 0 gets syntax 3.
        EXPECT_EQ(RpcNsMgmtEntryCreateA(7, ""), RPC_S_OK);
        // The caller passed syntax 7, yet 3 arrives: an empty name selects the default entry
        // together with the default syntax, and the given syntax is dropped.
        EXPECT_TRUE(nsifake::Calls.back().null_name);
        EXPECT_EQ(nsifake::Calls.back().syntax, 3u);
        EXPECT_EQ(RpcNsMgmtEntryCreateA(0, "/.:/x"), RPC_S_OK);
        EXPECT_EQ(nsifake::Calls.back().name, "/.:/x");
        EXPECT_EQ(nsifake::Calls.back().syntax, 3u);
    });
    // Read after in_task has returned, when the task's rundown has also had its turn at contexts
    // left open.
    EXPECT_EQ(nsifake::LiveContexts, 0);
}

// In a fresh process: the environment read once, at the first call.
void default_entry_child() {
    // Both variables must be set before the first name-service call of the process, because that
    // call fixes the defaults for good.
    setenv("RPC_DEFAULT_ENTRY", "/.:/dflt", 1);
    setenv("RPC_DEFAULT_ENTRY_SYNTAX", "7", 1);
    nsifake::reset();
    // Starts false, so a body that never runs also ends with exit code 1.
    bool ok = false;
    in_task([&] {
        // A null name with syntax 0 must arrive as the configured entry with syntax 7, not as a
        // null pointer as in the unset case.
        ok = RpcNsMgmtEntryCreateA(0, nullptr) == RPC_S_OK && !nsifake::Calls.back().null_name &&
             nsifake::Calls.back().name == "/.:/dflt" && nsifake::Calls.back().syntax == 7;
        // Changed after the first read on purpose: the entry checked below must still be /.:/dflt.
        setenv("RPC_DEFAULT_ENTRY", "/.:/later", 1);
        // A given name with syntax 0 takes the configured syntax 7, not the built-in 3.
        ok = ok && RpcNsMgmtEntryCreateA(0, "/.:/given") == RPC_S_OK &&
             nsifake::Calls.back().syntax == 7 && strcmp(rpc__ns_default_entry(), "/.:/dflt") == 0;
    });
    // The exit code is the one result the parent test sees. Leaving here also keeps the child from
    // going on with the rest of the test program.
    exit(ok ? 0 : 1);
}

TEST(NsiApi, DefaultEntryFromTheEnvironment) {
    // The threadsafe style starts the test binary afresh for the child. A plain fork would copy
    // this process's memory, with the defaults already cached by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(default_entry_child(), ::testing::ExitedWithCode(0), "");
}

// Follows one export through its whole life: stored on the server, read back by lookup and by
// import, then removed. Contexts are closed by their own done calls, and the count at the end
// proves none is left.
TEST(NsiApi, ExportLookupImportAndDone) {
    nsifake::reset();
    in_task([] {
        export_bindings(3);
        ASSERT_EQ(nsifake::Exports.size(), 1u);
        EXPECT_EQ(nsifake::Exports[0].bindings,
                  (std::vector<std::string>{Texts[0], Texts[1], Texts[2]}));
        // The 20 bytes are the UUID and the version. The two sides use different types for them
        // with the same layout, so a byte comparison works.
        EXPECT_EQ(memcmp(&nsifake::Exports[0].iface.interface, &IfRec.interface_id, 20), 0);

        // Lookup, two at a time: each binding carries the entry name.
        RPC_NS_HANDLE lookup = nullptr;
        // With at most two bindings a vector, three exports must come back as vectors of 2 and 1,
        // and the third call reports the end.
        ASSERT_EQ(RpcNsBindingLookupBeginA(3, "/.:/svc", &IfRec, nullptr, 2, &lookup), RPC_S_OK);
        RPC_BINDING_VECTOR *v = nullptr;
        ASSERT_EQ(RpcNsBindingLookupNext(lookup, &v), RPC_S_OK);
        ASSERT_EQ(v->count, 2u);
        EXPECT_EQ(text_of(v->binding[0]), Texts[0]);
        EXPECT_EQ(text_of(v->binding[1]), Texts[1]);
        char *name = nullptr;
        // The name comes from the binding itself: the lookup stored it there when it built the
        // handle from the server's reply.
        EXPECT_EQ(RpcNsBindingInqEntryName(v->binding[0], 3, &name), RPC_S_OK);
        EXPECT_STREQ(name, "/.:/svc");
        // The call hands out a string of the caller's own, separate from the binding, so it is
        // freed apart from the vector.
        RpcStringFree(&name);
        RpcBindingVectorFree(&v);
        ASSERT_EQ(RpcNsBindingLookupNext(lookup, &v), RPC_S_OK);
        EXPECT_EQ(v->count, 1u);
        RpcBindingVectorFree(&v);
        EXPECT_EQ(RpcNsBindingLookupNext(lookup, &v), RPC_S_NO_MORE_BINDINGS);
        // The vector pointer must be null at the end of the list, so that a caller who frees it
        // without looking at the status does no harm.
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(RpcNsBindingLookupDone(&lookup), RPC_S_OK);
        EXPECT_EQ(lookup, nullptr);

        // Import: every binding once, in some order, then 1806.
        RPC_NS_HANDLE import = nullptr;
        ASSERT_EQ(RpcNsBindingImportBeginA(0, "/.:/svc", &IfRec, nullptr, &import), RPC_S_OK);
        // The import is built on a lookup, and the caller has no say in its vector size; the value
        // recorded for the begin call is that size.
        EXPECT_EQ(nsifake::Calls.back().value, 10u) << "a binding maximum of 10";
        std::set<std::string> got;
        // A set is compared because the order is not fixed. Three successful calls that leave
        // three members also prove that no binding came back twice.
        for (int i = 0; i < 3; i++) {
            RPC_BINDING_HANDLE b = nullptr;
            ASSERT_EQ(RpcNsBindingImportNext(import, &b), RPC_S_OK) << i;
            got.insert(text_of(b));
            RpcBindingFree(&b);
        }
        EXPECT_EQ(got, (std::set<std::string>{Texts[0], Texts[1], Texts[2]}));
        RPC_BINDING_HANDLE b = nullptr;
        EXPECT_EQ(RpcNsBindingImportNext(import, &b), RPC_S_NO_MORE_BINDINGS);
        EXPECT_EQ(b, nullptr);
        // The import handle still accepts an expiration age after its bindings have run out. The
        // request reaches operation 3 of the lookup interface with the age as its value.
        EXPECT_EQ(RpcNsMgmtHandleSetExpAge(import, 30), RPC_S_OK);
        EXPECT_EQ(nsifake::Calls.back().opnum, 3u);
        EXPECT_EQ(nsifake::Calls.back().value, 30u);
        EXPECT_EQ(RpcNsBindingImportDone(&import), RPC_S_OK);
        EXPECT_EQ(import, nullptr);
        // The first done call set the handle to null. An import accepts being ended again, whereas
        // RpcNsBindingLookupDone refuses a null handle, as NullContexts shows.
        EXPECT_EQ(RpcNsBindingImportDone(&import), RPC_S_OK) << "null: nothing to end";

        // Unexport: the lookup then finds nothing.
        EXPECT_EQ(RpcNsBindingUnexportA(3, "/.:/svc", &IfRec, nullptr), RPC_S_OK);
        EXPECT_TRUE(nsifake::Exports.empty());
        // A second unexport finds no such interface under the entry; 1759 is entry 2 of the status
        // table.
        EXPECT_EQ(RpcNsBindingUnexportA(3, "/.:/svc", &IfRec, nullptr), 1759);
    });
    EXPECT_EQ(nsifake::LiveContexts, 0);
}

// Malformed texts from the server must be skipped one by one without failing the lookup or
// spoiling the good binding behind them.
TEST(NsiApi, HostileStringBindingsAreLeftOut) {
    nsifake::reset();
    NSI_INTERFACE_ID_T pair = {};
    memcpy(&pair.interface, &IfRec.interface_id, 20);
    memcpy(&pair.transfer_syntax, &IfRec.transfer_syntax, 20);
    // Written straight into the fake's store, because the export call takes binding handles and
    // could not carry these texts. They are plain junk, an unknown protocol, an unclosed endpoint
    // and an overlong object part, followed by one good binding.
    nsifake::Exports.push_back({"/.:/bad",
                                pair,
                                {"garbage", "ncacn_nosuch:1.2.3.4[1]", "ncacn_ip_tcp:1.2.3.4[x",
                                 std::string(300, 'a') + "@ncacn_ip_tcp:1.2.3.4", Texts[2]},
                                {}});
    in_task([] {
        RPC_NS_HANDLE lookup = nullptr;
        // A maximum of 4 puts exactly the four bad texts into the first reply and leaves the good
        // one for the second.
        ASSERT_EQ(RpcNsBindingLookupBeginA(3, "/.:/bad", &IfRec, nullptr, 4, &lookup), RPC_S_OK);
        RPC_BINDING_VECTOR *v = nullptr;
        EXPECT_EQ(RpcNsBindingLookupNext(lookup, &v), RPC_S_NO_MORE_BINDINGS)
            << "four bad ones: none kept";
        EXPECT_EQ(v, nullptr);
        // The previous status did not mean that the lookup was over: its vector had merely come
        // out empty. The context is still usable and the next reply holds the fifth string.
        ASSERT_EQ(RpcNsBindingLookupNext(lookup, &v), RPC_S_OK);
        ASSERT_EQ(v->count, 1u);
        EXPECT_EQ(text_of(v->binding[0]), Texts[2]);
        RpcBindingVectorFree(&v);
        EXPECT_EQ(RpcNsBindingLookupDone(&lookup), RPC_S_OK);
    });
    EXPECT_EQ(nsifake::LiveContexts, 0);
}

TEST(NsiApi, SelectReturnsEachOnceThen1806) {
    for (unsigned seed : {1u, 2u, 3u, 12345u}) {
        // Several seeds, so that the result has to hold for more than one order of picking.
        srand(seed);
        RPC_BINDING_VECTOR *v = vector_of(3);
        std::set<RPC_BINDING_HANDLE> seen;
        for (int i = 0; i < 3; i++) {
            RPC_BINDING_HANDLE b = nullptr;
            ASSERT_EQ(RpcNsBindingSelect(v, &b), RPC_S_OK);
            // Comparing handles by address is sound here even though each is freed in the loop:
            // all three were made beforehand, so a freed address cannot return as a new binding.
            EXPECT_TRUE(seen.insert(b).second) << "returned twice";
            RpcBindingFree(&b);
        }
        // Starts as a non-null junk value, so the null check below shows that the call really
        // wrote to it.
        RPC_BINDING_HANDLE b = reinterpret_cast<RPC_BINDING_HANDLE>(1);
        EXPECT_EQ(RpcNsBindingSelect(v, &b), RPC_S_NO_MORE_BINDINGS);
        EXPECT_EQ(b, nullptr);
        // Just the block is freed: its three handles were selected out of the vector and freed one
        // at a time above.
        lmfree(v);
    }
    // A vector some of whose bindings were selected frees the rest.
    RPC_BINDING_VECTOR *v = vector_of(3);
    RPC_BINDING_HANDLE taken = nullptr;
    ASSERT_EQ(RpcNsBindingSelect(v, &taken), RPC_S_OK);
    EXPECT_EQ(RpcBindingVectorFree(&v), RPC_S_OK);
    EXPECT_EQ(v, nullptr);
    RpcBindingFree(&taken);
    RPC_BINDING_VECTOR empty = {0};
    RPC_BINDING_HANDLE b = nullptr;
    EXPECT_EQ(RpcNsBindingSelect(&empty, &b), RPC_S_NO_MORE_BINDINGS) << "no division by zero";
    // A null vector is treated like an empty one, with the same status instead of a crash.
    EXPECT_EQ(RpcNsBindingSelect(nullptr, &b), RPC_S_NO_MORE_BINDINGS);
}

TEST(NsiApi, EntryNamesOnBindings) {
    RPC_BINDING_HANDLE b = nullptr;
    ASSERT_EQ(RpcBindingFromStringBinding(Texts[0], &b), RPC_S_OK);
    // A junk start value again, so that the checks prove the call stores a pointer even when it
    // reports an error.
    char *name = reinterpret_cast<char *>(1);
    // This error still hands out an allocated empty string, which the caller has to free. The
    // syntax error further down gives null instead.
    EXPECT_EQ(RpcNsBindingInqEntryName(b, 3, &name), RPC_S_NO_ENTRY_NAME);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "") << "an empty copy";
    RpcStringFree(&name);
    EXPECT_EQ(I_RpcNsBindingSetEntryName(b, 3, "/.:/e"), RPC_S_OK);
    // A syntax other than 3 is refused even though the binding now has a name.
    EXPECT_EQ(RpcNsBindingInqEntryName(b, 4, &name), RPC_S_INVALID_NAME_SYNTAX);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(RpcNsBindingInqEntryName(b, 0, &name), RPC_S_OK) << "0: the default syntax, 3";
    EXPECT_STREQ(name, "/.:/e");
    RpcStringFree(&name);
    // Setting a second name replaces the first, and syntax 0 is accepted here as well.
    EXPECT_EQ(I_RpcNsBindingSetEntryName(b, 0, "/.:/f"), RPC_S_OK);
    EXPECT_EQ(RpcNsBindingInqEntryName(b, 3, &name), RPC_S_OK);
    EXPECT_STREQ(name, "/.:/f");
    RpcStringFree(&name);
    RpcBindingFree(&b);
    EXPECT_EQ(RpcNsBindingInqEntryName(nullptr, 3, &name), RPC_S_INVALID_BINDING);
    EXPECT_EQ(I_RpcNsBindingSetEntryName(nullptr, 3, "x"), RPC_S_INVALID_BINDING);
}

// The stubs raise 1775 for a null context. MapException makes NSI status 9 of it, and the table
// turns 9 into 1765, the status expected here.
TEST(NsiApi, NullContexts) {
    nsifake::reset();
    in_task([] {
        RPC_BINDING_VECTOR *v = nullptr;
        RPC_BINDING_HANDLE b = nullptr;
        RPC_NS_HANDLE none = nullptr;
        char *text = nullptr;
        UUID u;
        EXPECT_EQ(RpcNsBindingLookupNext(nullptr, &v), RPC_S_NO_CONTEXT_AVAILABLE) << "1775";
        // The pointer itself is valid and the handle it points to is null; that counts as a
        // missing context.
        EXPECT_EQ(RpcNsBindingLookupDone(&none), RPC_S_NO_CONTEXT_AVAILABLE);
        EXPECT_EQ(RpcNsMgmtHandleSetExpAge(nullptr, 0), RPC_S_NO_CONTEXT_AVAILABLE);
        EXPECT_EQ(RpcNsBindingImportNext(nullptr, &b), RPC_S_NO_CONTEXT_AVAILABLE);
        // Ending an import tolerates even a null pointer in place of the handle's address.
        EXPECT_EQ(RpcNsBindingImportDone(nullptr), RPC_S_OK);
        EXPECT_EQ(RpcNsGroupMbrInqNextA(nullptr, &text), RPC_S_NO_CONTEXT_AVAILABLE);
        EXPECT_EQ(RpcNsEntryObjectInqNext(nullptr, &u), RPC_S_NO_CONTEXT_AVAILABLE);
        EXPECT_TRUE(nsifake::Calls.empty()) << "nothing sent";
    });
}

// Runs the management calls in dependent order: the export with an object made midway feeds the
// object inquiry, the object lookup, the interface id list and the unexport after it.
TEST(NsiApi, GroupsProfilesObjectsAndAges) {
    nsifake::reset();
    in_task([] {
        EXPECT_EQ(RpcNsGroupMbrAddA(3, "/.:/g", 0, "/.:/a"), RPC_S_OK);
        EXPECT_EQ(RpcNsGroupMbrAddA(3, "/.:/g", 0, "/.:/b"), RPC_S_OK);
        RPC_NS_HANDLE inq = nullptr;
        ASSERT_EQ(RpcNsGroupMbrInqBeginA(3, "/.:/g", 0, &inq), RPC_S_OK);
        char *member = nullptr;
        std::vector<std::string> members;
        RPC_STATUS st;
        // Each member is a string the caller owns and frees before the next call overwrites the
        // pointer. The status outlives the loop to show that the list ended and did not fail.
        while ((st = RpcNsGroupMbrInqNextA(inq, &member)) == RPC_S_OK) {
            members.push_back(member);
            RpcStringFree(&member);
        }
        EXPECT_EQ(st, RPC_S_NO_MORE_MEMBERS);
        EXPECT_EQ(members, (std::vector<std::string>{"/.:/a", "/.:/b"}));
        EXPECT_EQ(RpcNsGroupMbrInqDone(&inq), RPC_S_OK);
        EXPECT_EQ(inq, nullptr);
        // A failed begin must leave the handle null, which the check below proves, so there is
        // nothing to close.
        EXPECT_EQ(RpcNsGroupMbrInqBeginA(3, "/.:/nogroup", 0, &inq), RPC_S_ENTRY_NOT_FOUND);
        EXPECT_EQ(inq, nullptr);
        EXPECT_EQ(RpcNsGroupMbrRemoveA(3, "/.:/g", 0, "/.:/a"), RPC_S_OK);
        EXPECT_EQ(RpcNsGroupDeleteA(3, "/.:/g"), RPC_S_OK);
        EXPECT_EQ(RpcNsGroupDeleteA(3, "/.:/g"), RPC_S_ENTRY_NOT_FOUND);

        // A copy, since the calls take a mutable pointer and several of them use it further down.
        RPC_IF_ID id = IfRec.interface_id;
        EXPECT_EQ(RpcNsProfileEltAddA(3, "/.:/p", &id, 0, "/.:/svc", 5, "note"), RPC_S_OK);
        ASSERT_EQ(RpcNsProfileEltInqBeginA(3, "/.:/p", 0, nullptr, 1, 0, nullptr, &inq), RPC_S_OK);
        RPC_IF_ID got = {};
        uint32_t priority = 0;
        char *annotation = nullptr;
        ASSERT_EQ(RpcNsProfileEltInqNextA(inq, &got, &member, &priority, &annotation), RPC_S_OK);
        EXPECT_EQ(memcmp(&got, &id, sizeof id), 0);
        EXPECT_STREQ(member, "/.:/svc");
        EXPECT_EQ(priority, 5u);
        EXPECT_STREQ(annotation, "note");
        RpcStringFree(&member);
        RpcStringFree(&annotation);
        EXPECT_EQ(RpcNsProfileEltInqNextA(inq, &got, &member, &priority, &annotation),
                  RPC_S_NO_MORE_MEMBERS);
        EXPECT_EQ(RpcNsProfileEltInqDone(&inq), RPC_S_OK);
        EXPECT_EQ(RpcNsProfileEltRemoveA(3, "/.:/p", &id, 0, "/.:/svc"), RPC_S_OK);
        EXPECT_EQ(RpcNsProfileDeleteA(3, "/.:/p"), RPC_S_OK);

        UUID obj = {0x01020304, 5, 6, 7, 8, {9, 10, 11, 12, 13, 14}};
        // One pointer slot past the header. The slot points at the local obj, so later just the
        // vector is freed and not the UUID.
        auto *objs = static_cast<UUID_VECTOR *>(lmcalloc(1, sizeof(UUID_VECTOR) + sizeof(UUID *)));
        objs->count = 1;
        objs->uuid[0] = &obj;
        RPC_BINDING_VECTOR *v = vector_of(1);
        EXPECT_EQ(RpcNsBindingExportA(3, "/.:/svc", &IfRec, v, objs), RPC_S_OK);
        lmfree(objs);
        RpcBindingVectorFree(&v);
        ASSERT_EQ(RpcNsEntryObjectInqBeginA(3, "/.:/svc", &inq), RPC_S_OK);
        UUID u = {};
        EXPECT_EQ(RpcNsEntryObjectInqNext(inq, &u), RPC_S_OK);
        EXPECT_EQ(memcmp(&u, &obj, sizeof u), 0);
        EXPECT_EQ(RpcNsEntryObjectInqNext(inq, &u), RPC_S_NO_MORE_MEMBERS);
        EXPECT_EQ(RpcNsEntryObjectInqDone(&inq), RPC_S_OK);
        // A lookup for the object finds the export.
        RPC_NS_HANDLE lookup = nullptr;
        ASSERT_EQ(RpcNsBindingLookupBeginA(3, "/.:/svc", &IfRec, &obj, 5, &lookup), RPC_S_OK);
        EXPECT_EQ(RpcNsBindingLookupNext(lookup, &v), RPC_S_OK);
        RpcBindingVectorFree(&v);
        EXPECT_EQ(RpcNsBindingLookupDone(&lookup), RPC_S_OK);

        RPC_IF_ID_VECTOR *ids = nullptr;
        // The vector and each id in it are separate allocations, so they are freed in two steps,
        // ids first.
        ASSERT_EQ(RpcNsMgmtEntryInqIfIdsA(3, "/.:/svc", &ids), RPC_S_OK);
        ASSERT_EQ(ids->count, 1u);
        EXPECT_EQ(memcmp(ids->if_id[0], &IfRec.interface_id, sizeof(RPC_IF_ID)), 0);
        lmfree(ids->if_id[0]);
        lmfree(ids);
        char *expanded = nullptr;
        EXPECT_EQ(RpcNsEntryExpandNameA(3, "/.:/svc", &expanded), RPC_S_OK);
        EXPECT_STREQ(expanded, "/.../ozk.test/svc");
        RpcStringFree(&expanded);
        EXPECT_EQ(RpcNsMgmtBindingUnexportA(3, "/.:/svc", &id, 1, nullptr), RPC_S_OK);
        // The entry's one interface is gone, so the inquiry fails with 1759 instead of returning
        // an empty vector, and the pointer is null.
        EXPECT_EQ(RpcNsMgmtEntryInqIfIdsA(3, "/.:/svc", &ids), 1759);
        EXPECT_EQ(ids, nullptr);
        EXPECT_EQ(RpcNsMgmtEntryCreateA(3, "/.:/e"), RPC_S_OK);
        // Creating the same entry twice gives 1760, entry 20 of the status table.
        EXPECT_EQ(RpcNsMgmtEntryCreateA(3, "/.:/e"), 1760);
        EXPECT_EQ(RpcNsMgmtEntryDeleteA(3, "/.:/e"), RPC_S_OK);

        uint32_t age = 0;
        EXPECT_EQ(RpcNsMgmtSetExpAge(99), RPC_S_OK);
        EXPECT_EQ(RpcNsMgmtInqExpAge(&age), RPC_S_OK);
        EXPECT_EQ(age, 99u);
    });
    EXPECT_EQ(nsifake::LiveContexts, 0);
}

// A message for the interface: the operation (valid mark set) and the request length.
RpcMessage message_for(RpcInterfaceRecord *record, uint32_t opnum, uint32_t length) {
    RpcMessage m = {};
    m.interface_info = record;
    m.transfer_syntax = &record->transfer_syntax;
    // The loopback clears the valid mark again before it passes the operation number to the
    // server.
    m.proc_num = opnum | RPC_PROC_VALID;
    m.buffer_length = length;
    return m;
}

size_t count_calls(char iface, uint32_t opnum) {
    // Adds up the matches as 0 or 1 each; iface is the letter the fake records for the interface
    // called.
    size_t n = 0;
    for (const nsifake::Call &c : nsifake::Calls)
        n += c.iface == iface && c.opnum == opnum;
    return n;
}

// If no imported binding yields a buffer, the search is repeated once with the lookup's expiration
// age set to 0, so that stale data cannot be the cause of failure. The test reads this order out
// of the recorded calls.
TEST(NsiApi, GetBufferTriesTwoRoundsTheSecondAfterAgeZero) {
    nsifake::reset();
    in_task([] {
        export_bindings(2, nullptr); // under the default entry, where automatic binding looks
        // Drops the export's own call, so that the counts and positions below start with the first
        // lookup.
        nsifake::Calls.clear();
        // Too long for any binding: every buffer fails with 14.
        RpcMessage m = message_for(&IfRec, 1, 0x2000000);
        EXPECT_EQ(I_RpcNsGetBuffer(&m), RPC_S_OUT_OF_MEMORY);
        EXPECT_EQ(m.binding, nullptr);
        EXPECT_EQ(m.import_context, nullptr);
        // For the lookup interface, operation 0 begins, 1 ends, 2 fetches the next vector and 3
        // sets the expiration age.
        EXPECT_EQ(count_calls('C', 0), 2u) << "two lookups";
        EXPECT_EQ(count_calls('C', 1), 2u) << "both ended";
        ASSERT_EQ(count_calls('C', 3), 1u);
        size_t at = 0;
        // The search needs no end check because the count above has asserted that such a call
        // exists.
        while (nsifake::Calls[at].opnum != 3)
            at++;
        EXPECT_EQ(nsifake::Calls[at].value, 0u) << "an expiration age of 0";
        // Begin, next and done of the first round and begin of the second fill positions 0 to 3 at
        // least, so the age call can come at 4 at the earliest.
        EXPECT_GT(at, 3u) << "after the first round's lookup, next and done";
        EXPECT_EQ(nsifake::Calls[at - 1].opnum, 0u) << "on the second round's lookup";

        // Nothing exported for the interface: 1727.
        RpcInterfaceRecord other = IfRec;
        // Flipping one bit gives an interface that nobody exported, so no binding is ever tried.
        other.interface_id.uuid.time_low ^= 1;
        m = message_for(&other, 1, 16);
        EXPECT_EQ(I_RpcNsGetBuffer(&m), RPC_S_CALL_FAILED_DNE);

        // A message with a binding of its own goes straight to I_RpcGetBuffer.
        nsifake::Calls.clear();
        m = message_for(&IfRec, 1, 16);
        m.binding = loop_binding();
        EXPECT_EQ(I_RpcNsGetBuffer(&m), RPC_S_OK);
        EXPECT_TRUE(nsifake::Calls.empty());
        // The buffer goes before the binding, because it is released through the protocol that the
        // binding carries.
        I_RpcFreeBuffer(&m);
        RpcBindingFree(&m.binding);
    });
    EXPECT_EQ(nsifake::LiveContexts, 0);
}

TEST(NsiApi, SendReceiveOnAnImportedBinding) {
    nsifake::reset();
    // A value unlike the usual 7200, so the reply can be recognised as coming from the fake.
    nsifake::ExpAge = 1234;
    in_task([] {
        // The name server's own management interface, exported under the default entry: the
        // imported binding's call is answered by the fake (inq_exp_age, an empty request).
        RPC_BINDING_VECTOR *v = vector_of(1);
        auto *mgmt = const_cast<RpcInterfaceRecord *>(&NsiM___RpcClientInterface);
        ASSERT_EQ(RpcNsBindingExportA(0, nullptr, mgmt, v, nullptr), RPC_S_OK);
        RpcBindingVectorFree(&v);
        RpcMessage m = message_for(mgmt, 20, 0);
        ASSERT_EQ(I_RpcNsGetBuffer(&m), RPC_S_OK);
        ASSERT_NE(m.binding, nullptr);
        EXPECT_NE(m.import_context, nullptr);
        EXPECT_EQ(text_of(m.binding), Texts[0]);
        // The imported binding uses the real TCP protocol. Switching it to the loopback here,
        // after the buffer is obtained and before the send, keeps the call in memory.
        m.binding->proto = &Loop;
        RPC_BINDING_HANDLE used = nullptr;
        EXPECT_EQ(I_RpcNsSendReceive(&m, &used), RPC_S_OK);
        EXPECT_EQ(used, m.binding);
        // Once the send has succeeded no alternative binding is needed, so the import context is
        // closed and cleared from the message.
        EXPECT_EQ(m.import_context, nullptr) << "the import ended";
        // Four bytes of age and two of status.
        ASSERT_EQ(m.buffer_length, 6u);
        std::vector<unsigned char> reply(static_cast<unsigned char *>(m.buffer),
                                         static_cast<unsigned char *>(m.buffer) + 6);
        EXPECT_EQ(le32(reply, 0), 1234u);
        I_RpcFreeBuffer(&m);
        // used and m.binding are the same handle, so it is freed once.
        RpcBindingFree(&used);

        // A failed send with no further binding: the send's status.
        m = message_for(mgmt, 40, 0);
        ASSERT_EQ(I_RpcNsGetBuffer(&m), RPC_S_OK);
        m.binding->proto = &Loop;
        // The management interface has 22 operations, 0 to 21, so 40 is refused by the server.
        // With a single export there is nothing to move on to, and this status is returned, not
        // raised.
        EXPECT_EQ(I_RpcNsSendReceive(&m, &used), RPC_S_PROCNUM_OUT_OF_RANGE);
        EXPECT_EQ(m.import_context, nullptr);
        I_RpcFreeBuffer(&m);
        RpcBindingFree(&used);

        // With further bindings: the rebind raises 1766.
        EXPECT_EQ(RpcNsBindingUnexportA(0, nullptr, mgmt, nullptr), RPC_S_OK);
        v = vector_of(3);
        ASSERT_EQ(RpcNsBindingExportA(0, nullptr, mgmt, v, nullptr), RPC_S_OK);
        RpcBindingVectorFree(&v);
        m = message_for(mgmt, 40, 0);
        ASSERT_EQ(I_RpcNsGetBuffer(&m), RPC_S_OK);
        m.binding->proto = &Loop;
        // The raise leaves I_RpcNsSendReceive early, so it must be caught here; the import still
        // has to be closed on that path.
        RPC_STATUS st = rpc_guarded([&] { I_RpcNsSendReceive(&m, &used); });
        EXPECT_EQ(st, RPC_S_INTERNAL_ERROR);
        EXPECT_EQ(m.import_context, nullptr);
        // Taken from the message because, after a raise, used cannot be relied on.
        RPC_BINDING_HANDLE b = m.binding;
        I_RpcFreeBuffer(&m);
        RpcBindingFree(&b);
    });
    EXPECT_EQ(nsifake::LiveContexts, 0);
}

TEST(NsiApi, ReBindBufferRaises1766) {
    RpcMessage m = {};
    // The same call behaves in two ways: inside a guarded block the error is raised, outside one
    // there is nobody to catch it and it comes back as the result.
    EXPECT_EQ(rpc_guarded([&] { I_RpcReBindBuffer(&m); }), RPC_S_INTERNAL_ERROR);
    EXPECT_EQ(I_RpcReBindBuffer(&m), RPC_S_INTERNAL_ERROR) << "no guarded block: returned";
}

} // namespace
