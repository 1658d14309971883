// The name server's table store: loading the indexes of 100,000 name rows, an equal seek on the
// name, a full walk of the owner/version index, inserts with both indexes, and nsdbtool's dump.
// Raw gdbm fetches and a raw gdbm traversal of the same file are the baselines.
#include "storeint.h"

#include "core/ini.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Both tables together hold kRows + 1 rows: ensure_big adds one owner row to the kRows name rows.
const int kRows = 100000;

// The one global instance is constructed before main, so OZK_ROOT points at the fresh directory
// before a benchmark touches the store, and child processes started by system() inherit it. Its
// destructor deletes the directory at exit, with every database left in it.
struct Root {
    std::string dir;
    Root() {
        char tmpl[] = "/tmp/wins_store_bench.XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array, not a
        // pointer to a literal.
        dir = mkdtemp(tmpl);
        setenv("OZK_ROOT", dir.c_str(), 1);
        mkdir((dir + "/wins").c_str(), 0755);
    }
    ~Root() { system(("rm -rf '" + dir + "'").c_str()); }
} root;

std::string rows_path(const char *name = "wins.gdb") {
    return root.dir + "/wins/" + name;
}

struct Tables {
    JET_TABLEID nam = nullptr, own = nullptr;
};

// The width travels in through the column id argument: id is loaded with it before the call, and
// whatever comes back in it is dropped. insert addresses columns by the numbers 0, 1, 2 and so on,
// in the order of the add calls in create, so reordering those calls means renumbering there too.
JET_ERR add(JET_TABLEID t, const char *name, uint32_t type, uint32_t width) {
    JET_COLUMNDEF def{};
    def.coltyp = type;
    JET_COLUMNID id = width;
    return JetAddColumn(0, t, name, &def, nullptr, 0, &id);
}

// len counts the key list with both closing NULs, the written one and the literal's own: "+name\0"
// is 5 + 1 + 1 = 7, and "+ownerid\0+versionno\0" is 8 + 1 + 10 + 1 + 1 = 21.
void index(JET_TABLEID t, const char *name, const char *key, uint32_t len) {
    JetCreateIndex(0, t, name, 0, key, len, 100);
}

// Starts from nothing: the store is reset, then the row file and schema.gdb are both removed
// before the new database is made. schema.gdb is one file for every database in the root, so
// creating ins.gdb also removes the schema that belonged to wins.gdb; ensure_big tests for that.
Tables create(const std::string &path) {
    StoreReset();
    unlink(path.c_str());
    unlink(rows_path("schema.gdb").c_str());
    JetInit(nullptr);
    JetCreateDatabase(0, path.c_str(), nullptr, nullptr, 0);
    Tables t;
    JetCreateTable(0, 0, "NamAddTbl", 0, 0, &t.nam);
    add(t.nam, "name", 9, 239);
    add(t.nam, "address", 11, 504);
    add(t.nam, "flags", 4, 4);
    add(t.nam, "ownerid", 2, 1);
    add(t.nam, "versionno", 5, 8);
    add(t.nam, "timestamp", 4, 4);
    index(t.nam, "NETBIOSNAME", "+name\0", 7);
    index(t.nam, "OWNERVERSION", "+ownerid\0+versionno\0", 21);
    JetCreateTable(0, 0, "OwnAddTbl", 0, 0, &t.own);
    add(t.own, "OwnerId", 2, 1);
    add(t.own, "address", 9, 504);
    add(t.own, "state", 2, 1);
    add(t.own, "versionno", 5, 8);
    add(t.own, "uid", 4, 4);
    index(t.own, "OWNERID", "+OwnerId\0", 10);
    return t;
}

// "HOST" and 11 digits make 15 characters; the space then overwrites the terminating NUL at index
// 15, and the explicit length of 16 keeps it. For i = 42 the result is "HOST00000000042" followed
// by a space. The digits are zero-padded, so byte order equals numeric order.
std::string name_of(int i) {
    char buf[17];
    snprintf(buf, sizeof buf, "HOST%011d", i);
    buf[15] = 0x20;
    return std::string(buf, 16);
}

// Row i gets owner i % 8 and version i + 1, so consecutive inserts land under different owners:
// owner 0 receives versions 1, 9, 17 and so on. The composite index is therefore filled at eight
// places in turn, while the name index is filled in ascending order.
void insert(JET_TABLEID t, int i) {
    JetPrepareUpdate(0, t, JET_prepInsert);
    std::string n = name_of(i);
    JetSetColumn(0, t, 0, n.data(), 16, 0, nullptr);
    // The 4 bytes not listed are zero. Bytes 4 and 5 carry the low 16 bits of i: for i = 300 they
    // are 0x2C and 0x01.
    uint8_t addr[12] = {4, 0, 0, 0, (uint8_t)i, (uint8_t)(i >> 8), 1, 10};
    JetSetColumn(0, t, 1, addr, 12, 0, nullptr);
    uint32_t flags = 0x10;
    uint8_t owner = (uint8_t)(i % 8);
    uint64_t version = (uint64_t)i + 1;
    JetSetColumn(0, t, 2, &flags, 4, 0, nullptr);
    JetSetColumn(0, t, 3, &owner, 1, 0, nullptr);
    JetSetColumn(0, t, 4, &version, 8, 0, nullptr);
    JetSetColumn(0, t, 5, &flags, 4, 0, nullptr);
    JetUpdate(0, t, nullptr, 0, nullptr);
}

// The 100,000-row database, made once; the files are kept in the root for every benchmark.
void ensure_big() {
    static bool made = false;
    // The flag alone is not enough, because BM_Insert10000 removes schema.gdb in the same
    // directory. If either file is gone, the whole database is built again.
    if (made && access(rows_path().c_str(), F_OK) == 0 &&
        access(rows_path("schema.gdb").c_str(), F_OK) == 0)
        return;
    Tables t = create(rows_path());
    for (int i = 0; i < kRows; i++)
        insert(t.nam, i);
    uint8_t id = 0;
    JetPrepareUpdate(0, t.own, JET_prepInsert);
    JetSetColumn(0, t.own, 0, &id, 1, 0, nullptr);
    JetUpdate(0, t.own, nullptr, 0, nullptr);
    // Leaves the store reset after building, so open_big and the dump start from files and not
    // from the state of the inserts.
    StoreReset();
    made = true;
}

// Reopens the large database from its files. The indexes are not loaded here: benchmarks that seek
// or walk call StoreLoadIndexes themselves, and the raw gdbm ones go without.
Tables open_big() {
    ensure_big();
    StoreReset();
    JetInit(nullptr);
    JetCreateDatabase(0, rows_path().c_str(), nullptr, nullptr, 0);
    Tables t;
    JetOpenTable(0, 0, "NamAddTbl", nullptr, 0, 0, &t.nam);
    JetOpenTable(0, 0, "OwnAddTbl", nullptr, 0, 0, &t.own);
    return t;
}

void BM_LoadIndexes(benchmark::State &state) {
    size_t before = 0, after = 0;
    for (auto _ : state) {
        // Reopening puts the store back to its state without indexes, which each timed load needs;
        // the pause keeps that work out of the result.
        state.PauseTiming();
        open_big();
        before = mallinfo2().uordblks;
        state.ResumeTiming();
        benchmark::DoNotOptimize(StoreLoadIndexes(0));
        after = mallinfo2().uordblks;
    }
    // before and after are overwritten in each iteration, so the counter describes the last load:
    // growth of malloc's bytes in use, divided by the 100,000 name rows plus the one owner row.
    state.counters["tree_bytes_per_row"] = double(after - before) / (kRows + 1);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LoadIndexes)->Unit(benchmark::kMillisecond);

void BM_SeekEqual(benchmark::State &state) {
    Tables t = open_big();
    StoreLoadIndexes(0);
    JetSetCurrentIndex(0, t.nam, "NETBIOSNAME");
    int i = 0;
    for (auto _ : state) {
        // 7919 shares no factor with 100,000, so the first 100,000 seeks hit each row once in a
        // scattered order: 0, 7919, 15838, and at i = 13, 102947 % 100000 = 2947. BM_RawGdbmFetch
        // uses the same sequence, which keeps the two comparable.
        std::string n = name_of(i++ * 7919 % kRows);
        JetMakeKey(0, t.nam, n.data(), 16, JET_bitNewKey);
        benchmark::DoNotOptimize(JetSeek(0, t.nam, JET_bitSeekEQ));
    }
}
BENCHMARK(BM_SeekEqual);

void BM_RawGdbmFetch(benchmark::State &state) {
    open_big();
    // The handle comes from the store, so it is used without a gdbm_close here. open_big has to
    // run first to make wins.gdb the current file.
    GDBM_FILE f = StoreCurrentRows();
    int i = 0;
    for (auto _ : state) {
        std::string n = name_of(i++ * 7919 % kRows);
        datum k = {n.data(), 16};
        datum v = gdbm_fetch(f, k);
        benchmark::DoNotOptimize(v.dptr);
        // gdbm_fetch returns a malloc'ed copy that the caller owns; without the free each
        // iteration would leak one row.
        free(v.dptr);
    }
}
BENCHMARK(BM_RawGdbmFetch);

void BM_OwnerVersionWalk(benchmark::State &state) {
    Tables t = open_big();
    StoreLoadIndexes(0);
    int64_t rows = 0;
    for (auto _ : state) {
        JetSetCurrentIndex(0, t.nam, "OWNERVERSION");
        // The walk ends at the first non-zero result of JetMove, the end of the index or an error
        // alike. rows adds up over all iterations, so the reported rate is per row visited.
        for (JET_ERR e = JetMove(0, t.nam, JET_MoveFirst, 0); e == 0;
             e = JetMove(0, t.nam, JET_MoveNext, 0))
            rows++;
    }
    state.SetItemsProcessed(rows);
}
BENCHMARK(BM_OwnerVersionWalk)->Unit(benchmark::kMillisecond);

void BM_RawGdbmTraverse(benchmark::State &state) {
    open_big();
    GDBM_FILE f = StoreCurrentRows();
    int64_t rows = 0;
    for (auto _ : state) {
        for (datum k = gdbm_firstkey(f); k.dptr;) {
            datum v = gdbm_fetch(f, k);
            free(v.dptr);
            // The next key is looked up from the current one, so k can be freed only after this
            // call. The traversal follows gdbm's hash order, not name order, and ends when the
            // returned dptr is null.
            datum n = gdbm_nextkey(f, k);
            free(k.dptr);
            k = n;
            rows++;
        }
    }
    state.SetItemsProcessed(rows);
}
BENCHMARK(BM_RawGdbmTraverse)->Unit(benchmark::kMillisecond);

void BM_Insert10000(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration inserts into a new, empty database, built while the clock is stopped;
        // otherwise the second round would insert the same 10,000 names again.
        Tables t = create(rows_path("ins.gdb"));
        state.ResumeTiming();
        for (int i = 0; i < 10000; i++)
            insert(t.nam, i);
    }
    StoreReset();
    unlink(rows_path("ins.gdb").c_str());
    unlink(rows_path("schema.gdb").c_str());
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Insert10000)->Unit(benchmark::kMillisecond);

#ifdef NSDBTOOL
void BM_NsdbtoolDump(benchmark::State &state) {
    ensure_big();
    // ensure_big returns early when the files exist and then leaves the store as the previous
    // benchmark had it. The reset comes before the child process opens the same files, since gdbm
    // locks a file between a writer and other openers.
    StoreReset();
    for (auto _ : state)
        if (system(NSDBTOOL " -d > /dev/null") != 0)
            state.SkipWithError("nsdbtool -d failed");
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_NsdbtoolDump)->Unit(benchmark::kMillisecond);
#endif

} // namespace
