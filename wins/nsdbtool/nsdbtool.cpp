// nsdbtool: the administrator's command for the name server's database files. It asks a running
// ozk.wins for a backup through its control mailslot, or backs up, restores, compacts and dumps
// the files itself while the server is stopped.
#include "core/debug.h"
#include "core/ini.h"
#include "core/mailslot.h"
#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "secstore/reghelper.h"
#include "wins/jet.h"
#include "wins/ux.h"
#include "wins/winsglob.h"

#include <fcntl.h>
#include <gdbm.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

const char *prog = "nsdbtool";
// Empty until find_backup_dir has resolved the directory; a non-empty first byte is what marks it
// as done. Do_backup and do_restore read it only after that call.
char backup_dir[1024];
// Options can be combined in one run, so this keeps JetInit to a single call when, for example, -b
// is followed by -d.
bool store_started = false;

const char kWinsKey[] = "SYSTEM\\CurrentControlSet\\Services\\Wins\\Parameters";

// The parts are joined without a separator, so the tail has to bring its own leading slash.
std::string root(const char *tail) {
    return std::string(getozkpath()) + tail;
}

[[noreturn]] void usage() {
    fprintf(stderr, "Usage: %s [ -b | -r | -c | -d ]\n", prog);
    fprintf(stderr, "\t-b\tBackup WINS local database\n");
    fprintf(stderr, "\t-r\tRestore WINS local database\n");
    fprintf(stderr, "\t-c\tCompact WINS local database\n");
    fprintf(stderr, "\t-d\tDump WINS local database\n\n");
    fprintf(stderr, "      WINS server must be stopped if -r, -c or -d is specified.\n");
    exit(1);
}

// The server runs while it holds its instance lock or reads its control mailslot. A FIFO left
// behind by a killed server has no reader and does not count.
bool server_running(bool *reader) {
    *reader = false;
    bool held = false;
    int fd = open(root("/wins/.LCK.wins").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // F_GETLK only tests: it asks whether a write lock from offset 0x7FFFFFFF to the end of
        // the file (length 0) could be placed, and takes none. The kernel sets l_type to F_UNLCK
        // when nothing conflicts; any other value means another process holds a lock there.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0x7FFFFFFF;
        fl.l_len = 0;
        held = fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
        close(fd);
    }
    // With O_NONBLOCK, opening a FIFO for writing fails at once when no process has it open for
    // reading, instead of waiting for one. A successful open is therefore the proof of a reader,
    // and nothing is written.
    int fifo = open(root("/mailslot/ozkwins").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fifo >= 0) {
        *reader = true;
        close(fifo);
    }
    return held || *reader;
}

bool server_running() {
    bool reader;
    return server_running(&reader);
}

// BackupDirPath of the name server's parameters (default and empty: <root>/wins) and
// "/wins_bak", made a UNIX path and created when missing. Read once per run.
void find_backup_dir(uint32_t failure) {
    if (backup_dir[0])
        return;
    REGISTRY_HANDLE *hklm = nullptr, *key = nullptr;
    if (RegInit(1) != 0 || T_RegConnectRegistry(nullptr, HKEY_LOCAL_MACHINE, &hklm) != 0)
        DisplayLMerror(1, 6500, nullptr);
    std::string def = root("/wins");
    char value[4096] = "";
    if (T_RegOpenKeyEx(hklm, kWinsKey, 0, 0x20019, &key) != 0)
        key = nullptr;
    QvuRegQueryString(key, kWinsKey, "BackupDirPath", def.c_str(), value, sizeof value);
    if (key)
        T_RegCloseKey(key);
    T_RegCloseKey(hklm);
    // The last byte is forced to zero so that the string operations below stop inside the buffer,
    // whatever the length of the registry value.
    value[sizeof value - 1] = 0;
    if (!value[0])
        snprintf(value, sizeof value, "%s", def.c_str());
    std::string dir = std::string(value) + "/wins_bak";
    // The registry value may be up to 4095 characters long but backup_dir holds 1023 and a
    // terminator, so the joined path is measured before it is converted.
    if (dir.size() > sizeof backup_dir - 1 ||
        UxMakeDirectoryPath(dir.c_str(), backup_dir, sizeof backup_dir) != 0) {
        // Clearing the first byte keeps a partly written path from passing for a resolved one.
        backup_dir[0] = 0;
        DisplayLMerror(1, failure, value, nullptr);
    }
}

void store_start() {
    if (!store_started)
        JetInit(nullptr);
    store_started = true;
}

// Tests that both files exist, not that they can be read or hold valid data. Backup and dump ask
// this before they start the store.
bool files_present() {
    return access(root("/wins/wins.gdb").c_str(), F_OK) == 0 &&
           access(root("/wins/schema.gdb").c_str(), F_OK) == 0;
}

void do_backup() {
    // The directory is resolved and created before the server is looked for, so a bad setting is
    // reported in both cases. The message to a running server carries only the letter b, not this
    // path.
    find_backup_dir(6510);
    bool reader;
    if (server_running(&reader)) {
        // A server that holds its lock but has no mailslot reader cannot take the request. That is
        // an error, not a reason to copy the files directly while the server may be using them.
        if (!reader || DosWriteMailslot("\\mailslot\\ozkwins", "b", 1, 0, 2, 1000) != 0)
            DisplayLMerror(1, 6510, "", nullptr);
        fprintf(stderr, "Backup request has been submitted to WINS server for further "
                        "processing.\n\n");
        return;
    }
    // Nothing is created here: missing files are for the server's recovery at its next start.
    if (!files_present())
        DisplayLMerror(1, 6510, backup_dir, nullptr);
    store_start();
    std::string rows = root("/wins/wins.gdb");
    // The duplicate error is the wanted answer here: it says the database already exists. Even a
    // plain success counts as failure, since it would mean a new database had been made and there
    // was nothing to back up.
    if (JetCreateDatabase(0, rows.c_str(), nullptr, nullptr, 0) != JET_errDatabaseDuplicate ||
        JetBackup(backup_dir, 0, nullptr) != 0)
        DisplayLMerror(1, 6510, backup_dir, nullptr);
    fprintf(stderr, "Successfully backup WINS database to directory %s.\n\n", backup_dir);
}

void do_restore() {
    // Nothing below tests for the server again, so the files stay untouched only because this
    // error call ends the run.
    if (server_running())
        DisplayLMerror(1, 6508, nullptr);
    find_backup_dir(6511);
    store_start();
    if (JetRestore(backup_dir, nullptr) != 0)
        DisplayLMerror(1, 6511, backup_dir, nullptr);
    fprintf(stderr, "Successfully restore WINS database from directory %s.\n\n", backup_dir);
}

void do_compact() {
    if (server_running())
        DisplayLMerror(1, 6509, nullptr);
    std::string rows = root("/wins/wins.gdb");
    // GDBM_WRITER opens an existing file and never creates one, so a missing database ends in the
    // message below. The block size and mode matter only when a file is created.
    GDBM_FILE db = gdbm_open(rows.c_str(), 1024, GDBM_WRITER, 0644, nullptr);
    if (!db) {
        fprintf(
            stderr,
            "Can not open WINS database. Please verify WINS database exists and try again.\n\n");
        exit(1);
    }
    // The reorganization writes the live records to a new file that takes the place of the old
    // one. That is why lmstrperm is applied to the path again afterwards.
    if (gdbm_reorganize(db) != 0) {
        gdbm_close(db);
        fprintf(stderr, "Compact WINS database failed.\n\n");
        exit(1);
    }
    gdbm_close(db);
    {
        // The inner block limits the lock to the lmstrperm call.
        UxLockHolder hold(&OwnershipLock);
        lmstrperm(rows.c_str(), "lanman", "DOS----");
    }
    fprintf(stderr, "Successfully compact WINS database.\n\n");
}

// ---- Dump ---------------------------------------------------------------------------------------

uint32_t word(const uint8_t *p) {
    // Builds the value from little-endian bytes one at a time, so neither host byte order nor
    // alignment matters: 04 03 02 01 gives 0x01020304.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void print_address(uint32_t a) {
    printf("%u.%u.%u.%u 0x%x\n", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF, a);
}

// The low word is stored first. With high 1 and low 2 the output is 100000002, the low word padded
// to eight digits; with high 0 and low 0x1F it is 01F, unpadded after the zero.
void print_version(const uint8_t *v) {
    uint32_t low = word(v), high = word(v + 4);
    if (high)
        printf("VersionNo: %X%08X\n", high, low);
    else
        printf("VersionNo: %X%X\n", high, low);
}

// Bits 0-1 select the type, 2-3 the state, 5-6 the node; bit 4 means local and bit 7 static. The
// masks keep each index within its four entries. For example, 0x94 prints RELEASED, UNIQUE,
// B-NODE, STATIC, LOCAL.
void print_flags(uint32_t f) {
    static const char *const state[] = {"ACTIVE, ", "RELEASED, ", "TOMBSTONE, ", "DELETED, "};
    static const char *const type[] = {"UNIQUE, ", "NORMAL_GROUP, ", "SPECIAL_GROUP, ",
                                       "MULTIHOMED, "};
    static const char *const node[] = {"B-NODE, ", "P-NODE, ", "M-NODE, ", "H-NODE, "};
    printf("Flags: %x (", f);
    printf("%s%s%s", state[f >> 2 & 3], type[f & 3], node[f >> 5 & 3]);
    printf("%s, ", f & 0x80 ? "STATIC" : "DYNAMIC");
    printf("%s)\n", f & 0x10 ? "LOCAL" : "REMOTE");
}

JET_COLUMNID column(JET_TABLEID t, const char *name) {
    JET_COLUMNDEF def{};
    def.cbStruct = sizeof def;
    JetGetTableColumnInfo(0, t, name, &def, sizeof def, JET_ColInfo);
    return def.columnid;
}

// The buffer is cleared first because callers reuse theirs: a short column then reads as zeros,
// not as bytes of the previous value.
void get(JET_TABLEID t, JET_COLUMNID c, void *buf, uint32_t len, JET_RETINFO *ri = nullptr) {
    uint32_t actual = 0;
    memset(buf, 0, len);
    JetRetrieveColumn(0, t, c, buf, len, &actual, 0, ri);
}

void dump_name_row(JET_TABLEID t, const JET_COLUMNID *col) {
    uint8_t owner;
    get(t, col[3], &owner, 1);
    if (owner == 250)
        return;
    uint8_t name[239];
    get(t, col[0], name, sizeof name);
    // Names stored with 0x1B in front have bytes 0 and 15 exchanged. Swapping them back restores
    // the first letter and puts 0x1B in the last place, where it prints as the type byte.
    if (name[0] == 0x1B) {
        name[0] = name[15];
        name[15] = 0x1B;
    }
    printf("Name: ");
    for (int i = 0; i < 15; i++) {
        if (name[i] >= 0x20 && name[i] <= 0x7E)
            putchar(name[i]);
        else
            printf("<0x%02X>", name[i]);
    }
    printf("<0x%02X>\n", name[15]);
    uint8_t b[20];
    get(t, col[5], b, 4);
    printf("Timestamp: %d\n", (int32_t)word(b));
    uint8_t v[8];
    get(t, col[4], v, 8);
    print_version(v);
    get(t, col[2], b, 4);
    uint32_t flags = word(b);
    print_flags(flags);
    // Printed in hexadecimal, while the member list and the owner table use decimal: owner 10
    // shows as a here and as 10 there.
    printf("Ownerid: %x\n", owner);
    // Types 2 and 3 keep a count and a member list in the address column; types 0 and 1 keep a
    // single 12-byte record with the address at offset 4.
    if ((flags & 3) == 2 || (flags & 3) == 3) {
        JET_RETINFO ri{16, 0, 1, 0};
        get(t, col[1], b, 4, &ri);
        uint32_t count = word(b);
        // This is the stored count, which may exceed the members listed: a count of 30 prints 30
        // but lists 25.
        printf("NoOfMems: %d\n\n", (int32_t)count);
        // At most what the 504-byte column holds after its count.
        uint32_t shown = count < 25 ? count : 25;
        for (uint32_t i = 0; i < shown; i++) {
            // Members are 20 bytes each and follow the 4-byte count, so member 2 starts at offset
            // 44. Within a member the address is at offset 12.
            ri.ibLongValue = 4 + 20 * i;
            get(t, col[1], b, 20, &ri);
            printf("Ownerid: %d\n", (int32_t)word(b));
            printf("Timestamp: %d\n", (int32_t)word(b + 4));
            printf("Address: ");
            print_address(word(b + 12));
            printf("\n");
        }
    } else {
        get(t, col[1], b, 12);
        printf("Address: ");
        print_address(word(b + 4));
    }
    printf("\n");
}

void dump_owner_row(JET_TABLEID t, const JET_COLUMNID *col) {
    uint8_t id, state, v[8], u[4], addr[204];
    get(t, col[0], &id, 1);
    get(t, col[1], addr, sizeof addr);
    get(t, col[2], &state, 1);
    get(t, col[3], v, 8);
    get(t, col[4], u, 4);
    printf("The ownerid is %d\n", id);
    printf("Address:");
    print_address(word(addr + 4));
    printf("State: %d\n", state);
    print_version(v);
    printf("Uid: %d\n", (int32_t)word(u));
    printf("\n");
}

// Ends the whole run with status 0, also after a printed database error, so options after -d are
// not reached on these paths.
[[noreturn]] void dump_end() {
    fflush(stdout);
    exit(0);
}

void do_dump() {
    if (server_running())
        DisplayLMerror(1, 6509, nullptr);
    // A dump never creates database files that are missing.
    if (!files_present()) {
        printf("Datbase returned error %ld\n", (long)JET_errDatabaseNotFound);
        dump_end();
    }
    store_start();
    // Static, so a second -d in the same run reuses the session.
    static JET_SESID session = 0;
    if (!session)
        JetBeginSession(0, &session, "admin", "");
    std::string rows = root("/wins/wins.gdb");
    JET_DBID db = 0;
    // The result is not needed: the file is known to exist, and the open that follows reports any
    // error.
    JetCreateDatabase(session, rows.c_str(), nullptr, &db, 0);
    JET_ERR e = JetOpenDatabase(session, rows.c_str(), nullptr, &db, 0);
    if (e != 0) {
        printf("Datbase returned error %ld\n", (long)e);
        dump_end();
    }
    JET_TABLEID nam, own;
    e = JetOpenTable(session, db, "NamAddTbl", nullptr, 0, 0, &nam);
    if (e == JET_errObjectNotFound) {
        printf("No object found in the database.\n\n");
        dump_end();
    }
    if (e != 0) {
        printf("Got error %ld on JetOpenTable\n", (long)e);
        dump_end();
    }
    JET_COLUMNID ncol[6];
    // The order is fixed: dump_name_row picks its columns by position in this array, as
    // dump_owner_row does with onames.
    const char *const nnames[] = {"name", "address", "flags", "ownerid", "versionno", "timestamp"};
    for (int i = 0; i < 6; i++)
        ncol[i] = column(nam, nnames[i]);
    const char *const onames[] = {"OwnerId", "address", "state", "versionno", "uid"};
    JET_COLUMNID ocol[5];
    e = JetOpenTable(session, db, "OwnAddTbl", nullptr, 0, 0, &own);
    if (e != 0) {
        printf("Got error %ld on JetOpenTable\n", (long)e);
        dump_end();
    }
    StoreLoadIndexes(session);

    JetSetCurrentIndex(session, nam, "NETBIOSNAME");
    printf("Name_to_address_table\n");
    printf("---------------------\n");
    if (JetMove(session, nam, JET_MoveFirst, 0) != 0) {
        printf("\nEmpty Table\n\n");
    } else {
        // JET_MoveFirst already stands on a row, so each row is dumped before moving on. Any error
        // from the move ends the walk just as the end of the table does.
        do
            dump_name_row(nam, ncol);
        while (JetMove(session, nam, JET_MoveNext, 0) == 0);
    }

    JetOpenTable(session, db, "OwnAddTbl", nullptr, 0, 0, &own);
    for (int i = 0; i < 5; i++)
        ocol[i] = column(own, onames[i]);
    JetSetCurrentIndex(session, own, "OWNERID");
    printf("Owner_to_address_table\n");
    printf("-----------------------\n");
    if (JetMove(session, own, JET_MoveFirst, 0) != 0) {
        printf("\nEmpty Table\n\n");
    } else {
        do
            dump_owner_row(own, ocol);
        while (JetMove(session, own, JET_MoveNext, 0) == 0);
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0])
        prog = argv[0];
    DebugSetProgramName("NSDBTOOL");
    ExcProcessInit();
    ExcThreadInit();
    if (geteuid() != 0)
        DisplayLMerror(1, 6016, nullptr);
    if (argc < 2)
        usage();
    backup_dir[0] = 0;
    // Silences getopt's own messages; an unknown option comes back as a question mark and reaches
    // usage through the default case.
    opterr = 0;
    int opt;
    // Each option runs as soon as it is parsed, so -bc backs up first and then compacts.
    while ((opt = getopt(argc, argv, "brdc?")) != -1) {
        switch (opt) {
        case 'b':
            do_backup();
            break;
        case 'r':
            do_restore();
            break;
        case 'c':
            do_compact();
            break;
        case 'd':
            do_dump();
            break;
        default:
            usage();
        }
    }
    return 0;
}
