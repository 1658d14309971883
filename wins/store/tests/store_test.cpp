// The table store: database files and their recovery, table definitions, records, loading the
// indexes, backup and restore with interrupted copies, and gdbm's own tools as the outside view.
#include "storefix.h"

#include "wins/winscnf.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

using namespace winsfix;

namespace {

// Returns what the command wrote to its standard output. A failed popen gives an empty string, and
// the command's exit status is not passed on.
std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Collects six bits per letter and emits a byte once eight are there. "QQ==" gives 16 << 6 | 16 =
// 1040 with 12 bits, and 1040 >> 4 = 65 is 'A'; the last 4 bits are padding and are dropped.
// Characters outside the alphabet, '=' and line ends among them, are skipped.
std::string unbase64(const std::string &in) {
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : in) {
        size_t v = abc.find(ch);
        if (v == std::string::npos)
            continue;
        acc = acc << 6 | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back((char)(acc >> bits & 0xFF));
        }
    }
    return out;
}

// The key/value pairs of gdbm_dump's ASCII form.
std::map<std::string, std::string> dump(const std::string &file) {
    std::map<std::string, std::string> out;
    std::string text = run("gdbm_dump '" + file + "' - 2>/dev/null");
    std::vector<std::string> items;
    size_t pos = 0;
    std::string cur;
    bool in_item = false;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        // A '#' line ends the item being collected, and only "#:len=" starts another, so header
        // and trailer lines add nothing. The last item is stored only because gdbm_dump closes its
        // output with such a line.
        if (line.rfind("#", 0) == 0) {
            if (in_item)
                items.push_back(unbase64(cur));
            in_item = line.rfind("#:len=", 0) == 0;
            cur.clear();
        } else if (in_item) {
            // The encoded text is wrapped over several lines, so it is joined first and decoded as
            // a whole.
            cur += line;
        }
    }
    // Items alternate between key and value; an odd one at the end, as from a cut-off dump, is
    // left out.
    for (size_t i = 0; i + 1 < items.size(); i += 2)
        out[items[i]] = items[i + 1];
    return out;
}

// Copies four bytes in host order, so it reads little-endian fields on a little-endian machine.
// The caller must ensure that at + 4 lies within the string.
int32_t le32(const std::string &s, size_t at) {
    int32_t v;
    memcpy(&v, s.data() + at, 4);
    return v;
}

bool have_gdbm_tools() {
    return access("/usr/bin/gdbm_dump", X_OK) == 0 && access("/usr/bin/gdbmtool", X_OK) == 0;
}

// Walks from the leftmost node to each successor, so the names come out in index order. The
// explicit length keeps names that contain NULs whole.
std::vector<std::string> index_names(const IndexNode *root) {
    std::vector<std::string> out;
    for (IndexNode *n = TreeLeftmost(const_cast<IndexNode *>(root)); n; n = TreeStep(n, 1))
        out.emplace_back((char *)n->value, n->value_len);
    return out;
}

// Reopens the database files as a new process would and loads the indexes.
JET_ERR reopen(JET_TABLEID *nam, JET_TABLEID *own) {
    // Drops the state held in this process, so that what follows has to come from the files.
    StoreReset();
    JetInit(nullptr);
    JET_ERR e = JetCreateDatabase(0, rows_path().c_str(), nullptr, nullptr, 0);
    // With both files present the expected answer is JET_errDatabaseDuplicate. A 0 would mean a
    // new, empty database was made, so it becomes -9999 and no caller can take it for success.
    if (e != JET_errDatabaseDuplicate)
        return e == 0 ? -9999 : e;
    if ((e = JetOpenTable(0, 0, "NamAddTbl", nullptr, 0, 0, nam)) != 0 ||
        (e = JetOpenTable(0, 0, "OwnAddTbl", nullptr, 0, 0, own)) != 0)
        return e;
    // By now both table handles are set, so a caller can still look at the tables when loading
    // reports an error.
    return StoreLoadIndexes(0);
}

} // namespace

class Store : public StoreFixture {
protected:
    // Writes n names with owners 0, 1, 2 in turn and versions 1 to n, then a single owner row, so
    // the rows file gains n + 1 records. A second call on the same store would meet duplicate
    // keys.
    void fill(int n) {
        for (int i = 0; i < n; i++) {
            std::string name = "NAME" + std::to_string(i);
            // Pads with blanks to 16 characters: "NAME0" gets 11 of them.
            name.resize(16, ' ');
            ASSERT_EQ(insert_name(nam, {name, 0x10, (uint8_t)(i % 3), (uint64_t)i + 1, 99, {}}), 0);
        }
        ASSERT_EQ(insert_owner(own, 0, 0x0a010203, 0, 1, 0), 0);
    }
};

TEST_F(Store, ColumnsLieInTheOrderAdded) {
    // Each offset is the sum of the widths before it: 239, then 239 + 504 = 743, + 4 = 747, + 1 =
    // 748, + 8 = 756. The last column's 4 bytes end the row at 760.
    const int want_off[] = {0, 239, 743, 747, 748, 756};
    EXPECT_EQ(nam->rowlen, 760);
    EXPECT_EQ(own->rowlen, 518);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(nam->col[i].offset, want_off[i]) << i;
    JET_COLUMNDEF info{};
    ASSERT_EQ(JetGetTableColumnInfo(0, nam, "versionno", &info, sizeof info, 0), 0);
    EXPECT_EQ(info.columnid, 4u);
    EXPECT_EQ(JetGetTableColumnInfo(0, nam, "versionno", &info, sizeof info, 1), -1);
    EXPECT_EQ(JetGetTableColumnInfo(0, nam, "nosuch", &info, sizeof info, 0),
              JET_errColumnNotFound);
    // The third index takes its columns; a fourth changes nothing. An unknown column name still
    // counts as a key column and leaves the id as it was.
    ASSERT_EQ(create_index(nam, "THIRD", {"nosuch", "timestamp", "flags"}), 0);
    EXPECT_EQ(nam->nidx, 3);
    // An index holds two key columns. "nosuch" takes the first place and leaves its id at 0,
    // "timestamp" takes the second with id 5, and "flags" finds no room.
    EXPECT_EQ(nam->idx[2].ncols, 2);
    EXPECT_EQ(nam->idx[2].cols[0], 0);
    EXPECT_EQ(nam->idx[2].cols[1], 5);
    // The call still answers 0, so a caller can't tell from the result that the index was not
    // added.
    ASSERT_EQ(create_index(nam, "FOURTH", {"name"}), 0);
    EXPECT_EQ(nam->nidx, 3);
    EXPECT_STREQ(nam->idx[2].name, "THIRD");
}

TEST_F(Store, OpenTableHandsOutOneDefinition) {
    JET_TABLEID a, b, t;
    // The failure comes from loading the indexes, after both tables were opened, so a is valid
    // below.
    ASSERT_EQ(reopen(&a, &b), JET_errFailure); // no rows yet
    EXPECT_EQ(JetOpenTable(0, 0, "NamAddTbl", nullptr, 0, 0, &t), 0);
    // The handles are compared as pointers: a second open must return the very definition that the
    // first one did.
    EXPECT_EQ(t, a);
    EXPECT_EQ(t->rowlen, 760);
    // OWNERVERSION read back from the schema file: key columns 3 (ownerid) and 4 (versionno).
    EXPECT_EQ(t->idx[1].ncols, 2);
    EXPECT_EQ(t->idx[1].cols[0], 3);
    EXPECT_EQ(t->idx[1].cols[1], 4);
    EXPECT_EQ(JetOpenTable(0, 0, "NoSuchTbl", nullptr, 0, 0, &t), JET_errObjectNotFound);
}

TEST_F(Store, DamagedSchemaRecordsAreNoTables) {
    uint8_t good[STORE_TABLEDEF_SIZE];
    // Starting from a sound definition leaves the field that a case overwrites as the reason for
    // refusal.
    StorePackTableDef(nam, good);
    // size is how many bytes get stored, and value overwrites the four bytes at offset at. The row
    // length of 761 disagrees with the widths' sum of 760, offset 238 would overlap the 239-byte
    // name, and key column 6 lies past the last id, 5.
    struct Case {
        const char *what;
        size_t size;
        size_t at;
        int32_t value;
    } cases[] = {
        {"short record", 700, 0, 0},
        {"seven columns", 708, STORE_OFF_NCOLS, 7},
        {"four indexes", 708, STORE_OFF_NIDX, 4},
        {"three key columns", 708, STORE_OFF_IDX + 20, 3},
        {"row length", 708, STORE_OFF_ROWLEN, 761},
        {"column offset", 708, STORE_OFF_COL + STORE_COLUMNDEF_SIZE + 56, 238},
        {"key column id", 708, STORE_OFF_IDX + STORE_INDEXDEF_SIZE + 32, 6},
    };
    // The store must let go of the schema file first, because gdbm's lock would refuse this second
    // writer.
    StoreReset();
    GDBM_FILE s = gdbm_open(schema_file().c_str(), 1024, GDBM_WRITER, 0644, nullptr);
    ASSERT_NE(s, nullptr);
    for (const auto &k : cases) {
        uint8_t rec[STORE_TABLEDEF_SIZE];
        memcpy(rec, good, sizeof rec);
        memcpy(rec + k.at, &k.value, 4);
        // k is a reference into cases, so the pointer difference is the case's index. The second
        // loop builds the same keys, "Bad0" to "Bad6", in the same way.
        std::string key = std::string("Bad") + std::to_string(&k - cases);
        datum dk = {key.data(), (int)key.size()}, dv = {(char *)rec, (int)k.size};
        ASSERT_EQ(gdbm_store(s, dk, dv, GDBM_REPLACE), 0);
    }
    gdbm_close(s);
    JetInit(nullptr);
    // Damaged records don't stop the database from opening; they show up only when their table is
    // asked for.
    ASSERT_EQ(JetCreateDatabase(0, rows_path().c_str(), nullptr, nullptr, 0),
              JET_errDatabaseDuplicate);
    for (const auto &k : cases) {
        JET_TABLEID t;
        std::string key = std::string("Bad") + std::to_string(&k - cases);
        EXPECT_EQ(JetOpenTable(0, 0, key.c_str(), nullptr, 0, 0, &t), JET_errObjectNotFound)
            << k.what;
    }
}

TEST_F(Store, CreateDatabaseAnswers) {
    struct stat before, after;
    ASSERT_EQ(stat(rows_path().c_str(), &before), 0);
    EXPECT_EQ(JetCreateDatabase(0, rows_path().c_str(), nullptr, nullptr, 0),
              JET_errDatabaseDuplicate);
    ASSERT_EQ(stat(rows_path().c_str(), &after), 0);
    // The same inode and size show that the existing file was neither replaced nor truncated.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_size, after.st_size);
    // Ownership can be checked only on a machine that has this user and group.
    if (ozktest::have_user("lanman") && ozktest::have_group("DOS----")) {
        EXPECT_EQ(after.st_uid, getpwnam("lanman")->pw_uid);
        EXPECT_EQ(after.st_gid, getgrnam("DOS----")->gr_gid);
        EXPECT_EQ(after.st_mode & 0777, 0644u);
    }
    // A new process finds both files.
    StoreReset();
    JetInit(nullptr);
    EXPECT_EQ(JetCreateDatabase(0, rows_path().c_str(), nullptr, nullptr, 0),
              JET_errDatabaseDuplicate);
    JET_DBID id;
    EXPECT_EQ(JetOpenDatabase(0, "/no/such.gdb", nullptr, &id, 0), JET_errDatabaseNotFound);
    EXPECT_EQ(JetOpenDatabase(0, rows_path().c_str(), nullptr, &id, 0), 0);
    // Ten entries in all (each further database is new).
    for (int i = 1; i < STORE_MAX_DATABASES; i++) {
        std::string p = wins_dir() + "/db" + std::to_string(i) + ".gdb";
        EXPECT_EQ(JetCreateDatabase(0, p.c_str(), nullptr, nullptr, 0), 0);
    }
    std::string extra = wins_dir() + "/extra.gdb";
    EXPECT_EQ(JetCreateDatabase(0, extra.c_str(), nullptr, nullptr, 0), JET_errFailure);
    // A refused database must not leave a file behind.
    EXPECT_FALSE(ozktest::file_exists(extra));
}

TEST_F(Store, MissingSchemaKeepsTheRowsFileAside) {
    fill(3);
    // Closes the files before the rows are read, so that the bytes compared below are the final
    // ones.
    StoreReset();
    std::string rows = ozktest::read_file(rows_path());
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(unlink(schema_file().c_str()), 0);
    JetInit(nullptr);
    // The answer is 0 and not JET_errDatabaseDuplicate: rows without their schema can't be used,
    // so a new pair is made.
    EXPECT_EQ(JetCreateDatabase(0, rows_path().c_str(), nullptr, nullptr, 0), 0);
    std::string kept;
    intptr_t h;
    UxFindData fd;
    // The kept file's name goes on after "orphan.", so the directory is searched for it. A handle
    // of -1 means nothing was found and must not be closed.
    for (h = UxFindFirstFile(wins_dir().c_str(), &fd); h != -1;) {
        if (strstr(fd.cFileName, "wins.gdb.orphan."))
            kept = wins_dir() + "/" + fd.cFileName;
        if (!UxFindNextFile(h, &fd))
            break;
    }
    if (h != -1)
        UxFindClose(h);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(ozktest::read_file(kept), rows);
    JET_TABLEID t;
    // The new schema file starts without tables, so the old definition is gone even though the old
    // rows were kept.
    EXPECT_EQ(JetOpenTable(0, 0, "NamAddTbl", nullptr, 0, 0, &t), JET_errObjectNotFound);
}

TEST_F(Store, MissingFileComesBackFromTheBackupDirectory) {
    fill(3);
    std::string bak = ozktest::fresh_dir("bak");
    ASSERT_EQ(JetBackup(bak.c_str(), 0, nullptr), 0);
    StoreReset();
    std::string rows = ozktest::read_file(bak + "/wins.gdb");
    char *saved = WinsCnf.BackupDirPath;
    // Points into bak, which therefore has to outlive this setting. The loop below uses only
    // EXPECT checks, which don't return early, so the line that puts the old path back is reached.
    WinsCnf.BackupDirPath = bak.data();
    // The cases share one directory and run in order. The one without a schema copy comes last,
    // because it replaces the live rows with a new, empty file.
    struct Case {
        const char *remove;
        bool schema_in_backup;
        JET_ERR want;
    } cases[] = {
        {"schema.gdb", true, JET_errDatabaseDuplicate},
        {"wins.gdb", true, JET_errDatabaseDuplicate},
        {"schema.gdb", false, 0}, // the rows copy is not kept alone
    };
    for (const auto &k : cases) {
        StoreReset();
        unlink((wins_dir() + "/" + k.remove).c_str());
        // Hides the schema copy by renaming it, so that the backup directory offers only the rows.
        if (!k.schema_in_backup)
            rename((bak + "/schema.gdb").c_str(), (bak + "/schema.hold").c_str());
        JetInit(nullptr);
        EXPECT_EQ(JetCreateDatabase(0, rows_path().c_str(), nullptr, nullptr, 0), k.want)
            << k.remove;
        StoreReset();
        // A wanted error code here means that the old database was found again, with its rows as
        // backed up; 0 means a fresh one was made.
        if (k.want)
            EXPECT_EQ(ozktest::read_file(rows_path()), rows) << k.remove;
        else
            EXPECT_NE(ozktest::read_file(rows_path()), rows) << k.remove;
        if (!k.schema_in_backup)
            rename((bak + "/schema.hold").c_str(), (bak + "/schema.gdb").c_str());
    }
    WinsCnf.BackupDirPath = saved;
}

TEST_F(Store, RecordsAndColumnBounds) {
    fill(1);
    // Choosing an index also moves to its first entry, so current_name can read a row without a
    // seek.
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "NETBIOSNAME"), 0);
    std::string name = current_name(nam);
    // An insert of a present key leaves the stored row.
    EXPECT_EQ(insert_name(nam, {name, 0x77, 9, 9, 9, {}}), JET_errKeyDuplicate);
    // Seeks the row again after the refused insert: flags must still be 0x10, not 0x77.
    ASSERT_EQ(JetMakeKey(0, nam, name.data(), (uint32_t)name.size(), JET_bitNewKey), 0);
    ASSERT_EQ(JetSeek(0, nam, JET_bitSeekEQ), 0);
    EXPECT_EQ(current_value<uint32_t>(nam, c.flags), 0x10u);
    EXPECT_EQ(JetPrepareUpdate(0, nam, 1), JET_errFailure);

    ASSERT_EQ(JetPrepareUpdate(0, nam, JET_prepInsert), 0);
    // One byte more than the name column holds. Offset 239 of the row is the first address byte,
    // so it would show an overrun.
    std::vector<uint8_t> big(240, 'X');
    EXPECT_EQ(JetSetColumn(0, nam, c.name, big.data(), 240, 0, nullptr), JET_errFailure);
    EXPECT_EQ(nam->row[239], 0); // the address column is untouched
    // The refused call must not leave a key length behind either.
    EXPECT_EQ(nam->keylen, -1);
    // Offset 500 plus 4 bytes ends exactly at the column's width of 504. The call moves
    // ibLongValue on to 504, so a single further byte would reach 505 and is refused.
    JET_SETINFO si{sizeof si, 500, 1};
    uint32_t word = 0x01020304;
    EXPECT_EQ(JetSetColumn(0, nam, c.address, &word, 4, JET_bitSetAppendLV, &si), 0);
    EXPECT_EQ(si.ibLongValue, 504u);
    EXPECT_EQ(JetSetColumn(0, nam, c.address, &word, 1, JET_bitSetAppendLV, &si), JET_errFailure);
    EXPECT_EQ(nam->row[743], 0); // flags untouched
    uint8_t out[20];
    uint32_t actual = 0;
    // Reads back from the insert still in preparation. From offset 500 only 504 - 500 = 4 bytes
    // remain, so 4 is the count although the buffer takes 20, and the 0xEE filling shows that
    // nothing more was written.
    JET_RETINFO ri{sizeof ri, 500, 1, 0};
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(JetRetrieveColumn(0, nam, c.address, out, 20, &actual, 0, &ri), 0);
    EXPECT_EQ(actual, 4u);
    EXPECT_EQ(memcmp(out, &word, 4), 0);
    EXPECT_EQ(out[4], 0xEE);
    // An offset past the column's end is no error; it yields zero bytes.
    ri.ibLongValue = 600;
    EXPECT_EQ(JetRetrieveColumn(0, nam, c.address, out, 20, &actual, 0, &ri), 0);
    EXPECT_EQ(actual, 0u);
    // Closing ends the current record, but the handle can still be passed in and gets a proper
    // error.
    JetCloseTable(0, nam);
    EXPECT_EQ(JetRetrieveColumn(0, nam, c.flags, out, 4, &actual, 0, nullptr),
              JET_errNoCurrentRecord);
}

TEST_F(Store, LoadIndexesRefusesStrayRows) {
    EXPECT_EQ(StoreLoadIndexes(0), JET_errFailure); // empty file
    EXPECT_EQ(nam->idx[0].root, nullptr);
    // key is the record's key, size its length and first the byte that fills the start of the row.
    // 600 matches neither row length, 'L' makes the row disagree with its key, and 240 is one byte
    // more than the name column holds.
    struct Case {
        const char *what;
        std::string key;
        size_t size;
        char first;
    } cases[] = {
        {"no table of that length", "K", 600, 'K'},
        {"key differs from the row", "K", 760, 'L'},
        {"key longer than column 0", std::string(240, 'K'), 760, 'K'},
    };
    for (const auto &k : cases) {
        // Gives each case a new store. Without the wrapper, a fatal failure inside SetUp would end
        // only SetUp and the case would go on.
        ASSERT_NO_FATAL_FAILURE(SetUp());
        fill(20);
        std::string row(k.size, '\0');
        memset(row.data(), k.first, std::min<size_t>(k.size, k.key.size()));
        datum dk = {(char *)k.key.data(), (int)k.key.size()}, dv = {row.data(), (int)k.size};
        // Writes straight to the rows file, past the checks that JetSetColumn and JetUpdate would
        // make.
        ASSERT_EQ(gdbm_store(StoreCurrentRows(), dk, dv, GDBM_REPLACE), 0);
        JET_TABLEID a, b;
        EXPECT_EQ(reopen(&a, &b), JET_errFailure) << k.what;
        // The sound rows are indexed all the same, wherever the damaged one lies in the file.
        EXPECT_EQ(index_names(a->idx[0].root).size(), 20u) << k.what;
        EXPECT_EQ(index_names(b->idx[0].root).size(), 1u) << k.what;
        // gtest also makes its own SetUp call before the body and its own TearDown call after it,
        // so both have to stand being run twice in a row.
        TearDown();
    }
}

TEST_F(Store, GdbmToolsSeeTheRows) {
    if (!have_gdbm_tools())
        GTEST_SKIP() << "gdbmtool is not installed";
    fill(5);
    StoreReset(); // gdbm's lock keeps readers out while the store writes
    auto rows = dump(rows_path());
    // Five names and the owner row.
    ASSERT_EQ(rows.size(), 6u);
    for (auto &[key, value] : rows) {
        // Owner rows have a one-byte key, the id, while names have 16, so the key's length tells
        // the tables apart.
        if (key.size() == 1) {
            EXPECT_EQ(value.size(), 518u);
            EXPECT_EQ(value[0], 0);
            // The address column starts at 1, after the id, and insert_owner puts the ip 4 bytes
            // into it.
            EXPECT_EQ(le32(value, 1 + 4), 0x0a010203);
            continue;
        }
        ASSERT_EQ(value.size(), 760u) << key;
        EXPECT_EQ(value.substr(0, key.size()), key);
        EXPECT_EQ(le32(value, 743), 0x10);
        EXPECT_EQ(le32(value, 756), 99);
    }
    auto schema = dump(schema_file());
    ASSERT_EQ(schema.size(), 2u);
    const std::string &def = schema.at("NamAddTbl");
    ASSERT_EQ(def.size(), 708u);
    // The record's layout is checked by literal offsets, so a changed packing fails even if writer
    // and reader agree: row length at 100, column count at 104, indexes from 136 in steps of 36,
    // columns from 276 in steps of 72. Six columns end at 276 + 6 * 72 = 708.
    EXPECT_EQ(le32(def, 100), 760);
    EXPECT_EQ(le32(def, 104), 6);
    for (size_t at : {108, 112, 116, 120, 132, 160, 196, 232, 244, 248, 252, 256, 260})
        EXPECT_EQ(le32(def, at), 0) << at;
    EXPECT_EQ(le32(def, 124), 239);
    EXPECT_EQ(le32(def, 128), 2);
    // The length of 12 brings the closing NUL into the comparison.
    EXPECT_EQ(def.substr(136, 12), std::string("NETBIOSNAME\0", 12));
    // The second index, OWNERVERSION: two key columns, ids 3 and 4.
    EXPECT_EQ(le32(def, 136 + 36 + 20), 2);
    EXPECT_EQ(le32(def, 136 + 36 + 28), 3);
    EXPECT_EQ(le32(def, 136 + 36 + 32), 4);
    // Column 1 (address): its offset lies at 56 within the entry, its width at 64 and its type at
    // 68, where 11 is JET_coltypLongBinary.
    EXPECT_EQ(def.substr(276 + 72, 8), std::string("address\0", 8));
    EXPECT_EQ(le32(def, 276 + 72 + 56), 239);
    EXPECT_EQ(le32(def, 276 + 72 + 64), 504);
    EXPECT_EQ(le32(def, 276 + 72 + 68), 11);
    EXPECT_EQ(schema.at("OwnAddTbl").size(), 708u);
    EXPECT_NE(run("gdbmtool -r '" + rows_path() + "' count").find("There are 6 items"),
              std::string::npos);

    // Rows loaded from a dump give the same indexes.
    JET_TABLEID a, b;
    ASSERT_EQ(reopen(&a, &b), 0);
    auto want = index_names(a->idx[0].root);
    // Frees the lock again, since reopen took the files and gdbm_dump has to read them.
    StoreReset();
    std::string file = wins_dir() + "/rows.dump";
    ASSERT_EQ(system(("gdbm_dump '" + rows_path() + "' '" + file + "'").c_str()), 0);
    // gdbm_load then builds a new file, in which records may lie elsewhere; the index order must
    // not depend on that.
    ASSERT_EQ(unlink(rows_path().c_str()), 0);
    ASSERT_EQ(system(("gdbm_load '" + file + "' '" + rows_path() + "'").c_str()), 0);
    ASSERT_EQ(reopen(&a, &b), 0);
    EXPECT_EQ(index_names(a->idx[0].root), want);
    EXPECT_EQ(want.size(), 5u);
}

// ---- Backup and restore -------------------------------------------------------------------------

namespace {

// The value of the hook's count at which the copy is broken off; kill_at chooses between a
// reported failure and the end of the process.
int fail_at = 0;
bool kill_at = false;

// Returns 0 to let the copy go on and 1 to make it fail. _exit skips exit handlers and
// destructors, so the process ends in mid-copy as in a crash; with kill_at set, the copy therefore
// has to run in a child.
int copy_hook(int count) {
    if (count != fail_at)
        return 0;
    if (kill_at)
        _exit(3);
    return 1;
}

} // namespace

TEST_F(Store, BackupCopiesBothFiles) {
    // A null path is accepted and answers 0.
    EXPECT_EQ(JetBackup(nullptr, 0, nullptr), 0);
    fill(4);
    std::string bak = ozktest::fresh_dir("bak");
    // A link planted at a target is replaced, not followed.
    std::string victim = ozktest::root_path("victim");
    ASSERT_TRUE(ozktest::write_file(victim, "keep"));
    ASSERT_EQ(symlink(victim.c_str(), (bak + "/wins.gdb").c_str()), 0);
    ASSERT_EQ(JetBackup(bak.c_str(), 0, nullptr), 0);
    EXPECT_EQ(ozktest::read_file(victim), "keep");
    struct stat st;
    // lstat looks at the entry itself; stat would follow a link and report a regular file in
    // either case.
    ASSERT_EQ(lstat((bak + "/wins.gdb").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    StoreReset();
    EXPECT_EQ(ozktest::read_file(bak + "/wins.gdb"), ozktest::read_file(rows_path()));
    EXPECT_EQ(ozktest::read_file(bak + "/schema.gdb"), ozktest::read_file(schema_file()));
    JetInit(nullptr);
    // After JetInit alone no database is open, so there is nothing to copy, even into a good
    // directory.
    EXPECT_EQ(JetBackup(bak.c_str(), 0, nullptr), JET_errObjectNotFound);
    EXPECT_EQ(JetBackup((bak + "/none").c_str(), 0, nullptr), JET_errObjectNotFound);
}

TEST_F(Store, InterruptedBackupKeepsThePreviousOne) {
    fill(3);
    std::string bak = ozktest::fresh_dir("bak");
    ASSERT_EQ(JetBackup(bak.c_str(), 0, nullptr), 0);
    std::string old_rows = ozktest::read_file(bak + "/wins.gdb");
    std::string old_schema = ozktest::read_file(bak + "/schema.gdb");
    // Thirty more rows make the live file differ from the backup, so a copy that got through would
    // be noticed.
    for (int i = 10; i < 40; i++)
        ASSERT_EQ(insert_name(nam, {"MORE" + std::to_string(i), 0, 1, (uint64_t)i, 0, {}}), 0);
    StoreCopyWriteHook = copy_hook;
    for (bool kill : {false, true}) {
        for (int n : {1, 3}) {
            fail_at = n;
            kill_at = kill;
            // The child takes over the hook and its settings, while the store open in this process
            // stays as it was.
            int status = ozktest::run_in_child([&] { return JetBackup(bak.c_str(), 0, nullptr); });
            if (kill)
                EXPECT_EQ(ozktest::exit_code(status), 3);
            else
                EXPECT_EQ(ozktest::exit_code(status), 255); // -1
            EXPECT_EQ(ozktest::read_file(bak + "/wins.gdb"), old_rows) << n << kill;
            EXPECT_EQ(ozktest::read_file(bak + "/schema.gdb"), old_schema) << n << kill;
        }
    }
    StoreCopyWriteHook = nullptr;
    ASSERT_EQ(JetBackup(bak.c_str(), 0, nullptr), 0);
    EXPECT_NE(ozktest::read_file(bak + "/wins.gdb"), old_rows);
    // The live files still open and load.
    JET_TABLEID a, b;
    ASSERT_EQ(reopen(&a, &b), 0);
    EXPECT_EQ(index_names(a->idx[0].root).size(), 33u);
}

TEST_F(Store, RestoreBringsTheBackupBack) {
    fill(3);
    std::string bak = ozktest::fresh_dir("bak");
    ASSERT_EQ(JetBackup(bak.c_str(), 0, nullptr), 0);
    for (int i = 10; i < 20; i++)
        ASSERT_EQ(insert_name(nam, {"LATER" + std::to_string(i), 0, 1, (uint64_t)i, 0, {}}), 0);
    ASSERT_EQ(StoreLoadIndexes(0), 0);
    // Open: the files come back, are reopened and the indexes reloaded.
    ASSERT_EQ(JetRestore(bak.c_str(), nullptr), 0);
    EXPECT_EQ(index_names(nam->idx[0].root).size(), 3u);
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "NETBIOSNAME"), 0);
    EXPECT_EQ(current_name(nam).substr(0, 5), "NAME0");
    StoreReset();
    EXPECT_EQ(ozktest::read_file(rows_path()), ozktest::read_file(bak + "/wins.gdb"));

    // Nothing open: an interrupted copy leaves the live files, and a failed schema copy fails.
    ASSERT_EQ(unlink(rows_path().c_str()), 0);
    ASSERT_TRUE(ozktest::write_file(rows_path(), "live rows"));
    ASSERT_TRUE(ozktest::write_file(schema_file(), "live schema"));
    StoreCopyWriteHook = copy_hook;
    for (bool kill : {false, true}) {
        fail_at = 2;
        kill_at = kill;
        ozktest::run_in_child([&] {
            JetInit(nullptr);
            return JetRestore(bak.c_str(), nullptr);
        });
        EXPECT_EQ(ozktest::read_file(rows_path()), "live rows") << kill;
        EXPECT_EQ(ozktest::read_file(schema_file()), "live schema") << kill;
    }
    StoreCopyWriteHook = nullptr;
    ASSERT_EQ(unlink((bak + "/schema.gdb").c_str()), 0);
    JetInit(nullptr);
    EXPECT_EQ(JetRestore(bak.c_str(), nullptr), JET_errFailure);
    EXPECT_EQ(ozktest::read_file(schema_file()), "live schema");
    EXPECT_EQ(JetRestore((bak + "/none").c_str(), nullptr), JET_errDatabaseNotFound);
}
