// The name database over a rows file of arbitrary rows: the input becomes OwnAddTbl and NamAddTbl
// rows written straight into the gdbm file (any key length, member count, owner id and flag
// word, keys that are not the row's own bytes, rows of neither table's length); then NameDbInit
// opens the database, and every bulk read and a query of each name read it.
//
// Input: byte 0 the number of owner rows (low 3 bits), two bytes each (owner id, state); then
// name rows until the input ends: key length (one byte, the key bytes follow), owner id, two
// bytes of flags, two of version, two of timestamp, a member count and three bytes per member
// (owner id, timestamp, address), and a byte of damage (bit 0: the key is not the row's name,
// bit 1: the row is one byte short).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "storeint.h"
#include "wins/nmsdb.h"

// The replication layer's and the configuration unit's routines, as far as the reads need them.
void cnf_reset_push_baseline(CnfBlock *) {}
uint32_t cnf_write_next_version(int) {
    return 0;
}
void rpl_notify_push_partners(int, uint32_t, const WinsAddress *, const WinsAddress *) {}
uint32_t rpl_find_or_add_owner(const NmsDbAddress *address, int *, uint32_t *owner, int, uint32_t,
                               const uint64_t *, uint64_t *, const uint32_t *, uint32_t *) {
    for (uint32_t id = 0; id < NmsDbGetOwnerCount() && id < NMSDB_MAX_OWNERS; id++) {
        NmsDbOwnerEntry e{};
        if (NmsDbGetOwnerEntry(id, &e) && e.state == NMSDB_OWNER_ACTIVE &&
            e.address.ip == address->ip) {
            *owner = id;
            return 0;
        }
    }
    return WINS_EXC_FAILURE;
}

namespace {

struct In {
    const uint8_t *p;
    size_t n;
    uint8_t byte() {
        if (!n)
            return 0;
        n--;
        return *p++;
    }
    uint32_t word16() { return byte() | (uint32_t)byte() << 8; }
};

std::string rows_path;

void set_up() {
    static bool done = false;
    if (done)
        return;
    done = true;
    char dir[] = "/tmp/nmsdb_fuzz.XXXXXX";
    if (!mkdtemp(dir))
        abort();
    setenv("OZK_ROOT", dir, 1);
    rows_path = std::string(dir) + "/wins";
    mkdir(rows_path.c_str(), 0755);
    rows_path += "/wins.gdb";
    ExcProcessInit();
    ExcThreadInit();
    WinsCnf.DbFileName = rows_path.data();
    WinsCnf.LoggingOn = 0;
    WinsCnf.RefreshInterval = 600;
    WinsCnf.VerifyInterval = 2400;
}

void put(GDBM_FILE f, const uint8_t *key, size_t keylen, const uint8_t *val, size_t len) {
    datum k = {(char *)key, (int)keylen}, v = {(char *)val, (int)len};
    gdbm_store(f, k, v, GDBM_REPLACE);
}

void write_rows(In in) {
    GDBM_FILE f = StoreCurrentRows();
    uint32_t owners = in.byte() & 7;
    for (uint32_t i = 0; i < owners; i++) {
        NmsDbOwnRow o{};
        o.owner = in.byte();
        o.state = in.byte() & 3;
        o.address = {4, 0x0A000000u + o.owner, 0};
        uint8_t raw[NMSDB_OWN_ROW];
        NmsDbPackOwnRow(&o, raw);
        put(f, raw, 1, raw, sizeof raw);
    }
    while (in.n) {
        uint8_t keylen = in.byte();
        uint8_t row[NMSDB_NAM_ROW] = {};
        uint8_t key[256] = {};
        for (uint32_t i = 0; i < keylen; i++)
            key[i] = in.byte();
        memcpy(row, key, keylen < NMSDB_NAME_MAX ? keylen : NMSDB_NAME_MAX);
        row[747] = in.byte();
        uint32_t flags = in.word16();
        memcpy(row + 743, &flags, 4);
        uint32_t version = in.word16(), ts = in.word16() * 40000u;
        memcpy(row + 748, &version, 4);
        memcpy(row + 756, &ts, 4);
        uint32_t count = in.byte();
        memcpy(row + 239, &count, 4);
        for (uint32_t i = 0; i < count && i < NMSDB_MAX_MEMBERS; i++) {
            uint8_t *m = row + 243 + i * NMSDB_MEMBER_SIZE;
            m[0] = in.byte();
            uint32_t mts = in.byte() * 20000000u;
            memcpy(m + 4, &mts, 4);
            m[8] = 4;
            m[12] = in.byte();
        }
        uint8_t damage = in.byte();
        if (damage & 1)
            key[0] ^= 0x55;
        put(f, key, keylen, row, (damage & 2) ? sizeof row - 1 : sizeof row);
    }
}

void read_everything() {
    ReadRecord *buf = nullptr;
    uint32_t size = 0, n = 0;
    NmsDbAddress owners[] = {{4, 0x0A000000, 0}, {4, 0x0A000001, 0}, {4, 0x0A000005, 0}};
    for (const NmsDbAddress &o : owners) {
        NameDbGetRecords(NMSDB_KIND_PUSH, 0, 0, UINT64_MAX, 0, false, false, nullptr, &o, false,
                         &buf, &size, &n);
        NameDbGetRecords(NMSDB_KIND_ADMIN, 0, 1, 0, 0, true, false, nullptr, &o, false, &buf, &size,
                         &n);
    }
    NmsDbVerifyData verify{0, 2000000000u};
    NameDbGetRecords(NMSDB_KIND_SCAVENGER, 0, 0, 0, 0, true, false, &verify, nullptr, false, &buf,
                     &size, &n);
    NameDbGetRecords(NMSDB_KIND_SCAVENGER, 0, 0, 0, 0, false, true, &verify, nullptr, false, &buf,
                     &size, &n);
    NameDbGetRecords(NMSDB_KIND_ADMIN, 0, 0, 0, 0, false, true, nullptr, nullptr, false, &buf,
                     &size, &n);
    NameDbGetRecordsByName(nullptr, 0, 1, 0, nullptr, 0, &buf, &size, &n);
    NameDbGetRecordsByName(nullptr, 0, 0, 0, nullptr, 0, &buf, &size, &n);
    // Each listed name is looked up again, as a client and as the administrator.
    std::vector<std::vector<uint8_t>> names;
    for (uint32_t i = 0; i < n; i++)
        names.emplace_back(buf[i].name, buf[i].name + buf[i].name_length);
    for (std::vector<uint8_t> &name : names) {
        for (uint32_t admin = 0; admin < 2; admin++) {
            NameRecord q{}, a{};
            q.name = name.data();
            q.name_length = (uint32_t)name.size();
            q.timestamp = 1000000;
            q.admin = admin;
            NameDbQuery(&q, &a);
        }
    }
    for (uint8_t first : {0x1B, 0x41}) {
        NmsDbNameEntry *list = nullptr;
        uint32_t count = 0;
        if (NameDbGetNamesByFirstByte(first, &list, &count) == 0) {
            for (uint32_t i = 0; i < count; i++)
                lmfree(list[i].name);
            lmfree(list);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    set_up();
    StoreReset();
    NmsDbResetState();
    unlink(rows_path.c_str());
    std::string schema = rows_path.substr(0, rows_path.rfind('/')) + "/schema.gdb";
    unlink(schema.c_str());
    NmsDbTables t;
    if (JetInit(nullptr) || JetCreateDatabase(0, rows_path.c_str(), NMSDB_CONNECT, nullptr, 0) ||
        NmsDbCreateTables(0, 0, &t))
        abort();
    write_rows(In{data, size});
    StoreReset();
    ExcEnter {
        if (NameDbInit() == 0)
            read_everything();
    }
    ExcLeave {} // a damaged owner table ends start-up
    if (NameDbCurrentSession())
        NameDbEndSession();
    StoreReset();
    return 0;
}
