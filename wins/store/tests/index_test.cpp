// The index trees and the cursor: balance and ordering rules, moves and seeks at the ends, and a
// random walk of inserts, replaces, deletes, seeks and moves checked against an ordered model.
#include "storefix.h"

#include <map>
#include <optional>
#include <random>
#include <set>

using namespace winsfix;

namespace {

// Values are copied with their stored length, so zero bytes inside one survive. The casts are
// there because the tree functions take non-const nodes. An empty tree gives an empty list, which
// relies on TreeLeftmost taking a null root.
std::vector<std::string> in_order(const IndexNode *n) {
    std::vector<std::string> out;
    for (const IndexNode *x = TreeLeftmost(const_cast<IndexNode *>(n)); x;
         x = TreeStep(const_cast<IndexNode *>(x), 1))
        out.emplace_back((const char *)x->value, x->value_len);
    return out;
}

// Builds a node as the store lays one out, in one block with the value byte and then the key byte
// behind the struct, so a single free releases it. calloc leaves the links null and the height 0
// for TreeInsert to set.
IndexNode *node_of(uint8_t v) {
    IndexNode *n = (IndexNode *)calloc(1, sizeof(IndexNode) + 2);
    n->value = (uint8_t *)(n + 1);
    n->value[0] = v;
    n->value_len = 1;
    n->key = n->value + 1;
    n->key[0] = v;
    n->key_len = 1;
    return n;
}

} // namespace

// The first Currency case reads as little-endian 2^32 against 2^32 - 1, so the higher byte decides
// and the result is 2. In the second, 0x80 in the top byte makes the most negative 64-bit number,
// which sorts before 1. Long and LongBinary have no order here and give 0.
TEST(IndexTree, ComparisonRules) {
    struct Case {
        int type;
        std::vector<uint8_t> a, b;
        int want;
    } cases[] = {
        {JET_coltypUnsignedByte, {0x01, 0xFF}, {0x80, 0x00}, 1},
        {JET_coltypUnsignedByte, {0xFF}, {0x7F}, 2},
        {JET_coltypUnsignedByte, {5, 1}, {5, 2}, 3}, // the first byte only
        {JET_coltypCurrency, {0, 0, 0, 0, 1, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 2},
        {JET_coltypCurrency, {0, 0, 0, 0, 0, 0, 0, 0x80}, {1, 0, 0, 0, 0, 0, 0, 0}, 1}, // signed
        {JET_coltypBinary, {'A', 'B'}, {'A', 'B', 'C'}, 1}, // a prefix sorts first
        {JET_coltypBinary, {0xE0}, {'z'}, 2},               // bytes unsigned
        {JET_coltypBinary, {'x', 'y'}, {'x', 'y'}, 3},
        {JET_coltypLong, {1}, {2}, 0},
        {JET_coltypLongBinary, {1}, {2}, 0},
    };
    for (const auto &k : cases)
        EXPECT_EQ(IndexCompare(k.type, k.a.data(), (uint32_t)k.a.size(), k.b.data(),
                               (uint32_t)k.b.size()),
                  k.want)
            << "type " << k.type;
}

// 1, 2, 3 would form a chain to the right. The third insert makes node 1 too heavy on that side,
// and a single left rotation lifts 2 to the root. Height counts levels, so a leaf has 1 and this
// root 2.
TEST(IndexTree, ThreeAscendingValuesRotateOnce) {
    IndexNode *root = nullptr, *eq;
    for (uint8_t v : {1, 2, 3})
        ASSERT_EQ(TreeInsert(node_of(v), &root, JET_coltypUnsignedByte, &eq), 1);
    ASSERT_EQ(root->value[0], 2);
    EXPECT_EQ(root->left->value[0], 1);
    EXPECT_EQ(root->right->value[0], 3);
    EXPECT_EQ(root->left->height, 1);
    EXPECT_EQ(root->height, 2);
    EXPECT_EQ(root->right->height, 1);
    EXPECT_EQ(root->parent, nullptr);
    EXPECT_EQ(root->left->parent, root);
    // A refused insert returns 0, hands back the node already in the tree through eq and leaves
    // the new node with the caller, who has to free it.
    IndexNode *dup = node_of(2);
    EXPECT_EQ(TreeInsert(dup, &root, JET_coltypUnsignedByte, &eq), 0);
    EXPECT_EQ(eq, root);
    free(dup);
    // The first Long node goes in because an empty tree needs no comparison. The second meets a
    // type without order, which the insert treats as equal, so such a tree never grows past one
    // node.
    IndexNode *unordered = nullptr;
    ASSERT_EQ(TreeInsert(node_of(1), &unordered, JET_coltypLong, &eq), 1);
    IndexNode *second = node_of(9);
    EXPECT_EQ(TreeInsert(second, &unordered, JET_coltypLong, &eq), 0); // no order: equal
    free(second);
    free(unordered);
    // TreeDelete unlinks the node and returns it without freeing it. Deleting the last value must
    // also set root to null.
    for (uint8_t v : {1, 2, 3})
        free(TreeDelete(&v, 1, &root, JET_coltypUnsignedByte));
    EXPECT_EQ(root, nullptr);
}

// Values span 0 to 255 and two of three steps insert, so the tree becomes crowded and both refused
// inserts and deletes of absent values occur. The fixed seed makes a failure repeatable.
TEST(IndexTree, ManyInsertsAndDeletesStayBalanced) {
    std::mt19937 rng(7);
    IndexNode *root = nullptr, *eq;
    std::set<uint8_t> model;
    for (int i = 0; i < 4000; i++) {
        uint8_t v = (uint8_t)rng();
        if (rng() % 3) {
            IndexNode *n = node_of(v);
            int in = TreeInsert(n, &root, JET_coltypUnsignedByte, &eq);
            EXPECT_EQ(in, model.insert(v).second ? 1 : 0);
            if (!in)
                free(n);
        } else {
            // A value that is not in the tree gives null, and free accepts that.
            IndexNode *n = TreeDelete(&v, 1, &root, JET_coltypUnsignedByte);
            EXPECT_EQ(n != nullptr, model.erase(v) == 1);
            free(n);
        }
        // check_tree returns the number of nodes it counted, so this also catches nodes lost in a
        // rotation. The -1 stands for no second level. Checking after each step pins a failure to
        // the operation that caused it.
        ASSERT_EQ(check_tree(root, nullptr, JET_coltypUnsignedByte, -1), (int)model.size());
    }
    std::vector<std::string> want;
    for (uint8_t v : model)
        want.emplace_back(1, (char)v);
    EXPECT_EQ(in_order(root), want);
    for (uint8_t v : model)
        free(TreeDelete(&v, 1, &root, JET_coltypUnsignedByte));
}

class IndexCursor : public StoreFixture {
protected:
    // Each name gets owner 1 and its own version counted from 1, so no two rows of one call
    // collide in the OWNERVERSION index.
    void names(std::initializer_list<const char *> list) {
        uint64_t v = 1;
        for (const char *n : list)
            ASSERT_EQ(insert_name(nam, {n, 0, 1, v++, 0, {}}), 0);
    }
};

// Index order is A, B, C whatever the insert order, and selecting the index already loads A. Past
// an end the cursor stands beside the end row, so one step back from after C gives C again and not
// B.
TEST_F(IndexCursor, MovesPastTheEnds) {
    names({"B", "A", "C"});
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "NETBIOSNAME"), 0);
    EXPECT_EQ(current_name(nam), "A");
    ASSERT_EQ(JetMove(0, nam, JET_MoveLast, 0), 0);
    EXPECT_EQ(JetMove(0, nam, JET_MoveNext, 0), JET_errNoCurrentRecord);
    EXPECT_TRUE(StoreCursor.after_last);
    ASSERT_EQ(JetMove(0, nam, JET_MovePrevious, 0), 0);
    EXPECT_EQ(current_name(nam), "C");
    EXPECT_EQ(JetMove(0, nam, JET_MoveNext, 0), JET_errNoCurrentRecord);
    // A second step beyond the end fails the same way and does not wrap around or lose the
    // position.
    EXPECT_EQ(JetMove(0, nam, JET_MoveNext, 0), JET_errNoCurrentRecord);
    ASSERT_EQ(JetMove(0, nam, JET_MoveFirst, 0), 0);
    EXPECT_EQ(JetMove(0, nam, JET_MovePrevious, 0), JET_errNoCurrentRecord);
    ASSERT_EQ(JetMove(0, nam, JET_MoveNext, 0), 0);
    EXPECT_EQ(current_name(nam), "A");
    // Offsets 2 and 0 are refused with a different error from running off an end; they are not
    // taken as a count of rows.
    EXPECT_EQ(JetMove(0, nam, 2, 0), JET_errRecordNotFound);
    EXPECT_EQ(JetMove(0, nam, 0, 0), JET_errRecordNotFound);
}

// The index order is B, BB, DD, FF. LT and LE take the nearest row below the key, GT and GE the
// nearest above. On this one-column index an inexact match still returns 0, as "CC" with GE does
// when it lands on DD.
TEST_F(IndexCursor, SeekFlagsOnNames) {
    names({"BB", "DD", "FF", "B"});
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "NETBIOSNAME"), 0);
    struct Case {
        const char *key;
        uint32_t flags;
        JET_ERR want;
        const char *row;
    } cases[] = {
        {"CC", JET_bitSeekGE, 0, "DD"},
        {"DD", JET_bitSeekGT, 0, "FF"},
        {"A", JET_bitSeekLT, JET_errRecordNotFound, nullptr},
        {"DD", JET_bitSeekLT, 0, "BB"},
        {"DD", JET_bitSeekLE, 0, "DD"},
        {"BA", JET_bitSeekLE, 0, "B"}, // the prefix "B" sorts before "BA"
        {"FF", JET_bitSeekEQ, 0, "FF"},
        {"F", JET_bitSeekEQ, JET_errRecordNotFound, nullptr},
        {"G", JET_bitSeekGT, JET_errRecordNotFound, nullptr},
    };
    for (const auto &k : cases) {
        // JET_bitNewKey starts the key afresh; without it the value would be added to the key of
        // the case before.
        ASSERT_EQ(JetMakeKey(0, nam, k.key, (uint32_t)strlen(k.key), JET_bitNewKey), 0);
        EXPECT_EQ(JetSeek(0, nam, k.flags), k.want) << k.key << " " << k.flags;
        if (k.row) {
            EXPECT_EQ(current_name(nam), k.row) << k.key << " " << k.flags;
        }
    }
}

// On the name index an equal seek fetches the row by its key without walking the tree. Current row
// and cursor can therefore differ: the row is C while the cursor node is still the one for A, and
// a later move starts from A.
TEST_F(IndexCursor, EqualSeekFetchesDirectlyAndLeavesTheCursor) {
    names({"A", "B", "C"});
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "NETBIOSNAME"), 0);
    IndexNode *at = StoreCursor.node;
    ASSERT_EQ(JetMakeKey(0, nam, "C", 1, JET_bitNewKey), 0);
    ASSERT_EQ(JetSeek(0, nam, JET_bitSeekEQ), 0);
    EXPECT_EQ(current_name(nam), "C");
    EXPECT_EQ(StoreCursor.node, at);
    // A row of another table's length under the same key is no row of this table.
    ASSERT_EQ(insert_owner(own, 'Z', 0x0a000001, 0, 1, 0), 0);
    ASSERT_EQ(JetMakeKey(0, nam, "Z", 1, JET_bitNewKey), 0);
    EXPECT_EQ(JetSeek(0, nam, JET_bitSeekEQ), JET_errRecordNotFound);
}

// The index holds (2,5) N1, (2,9) N2 and (4,1) N3, ordered by owner and then by version. Each seek
// picks the owner first and then a version within it.
TEST_F(IndexCursor, OwnerVersionSeeks) {
    ASSERT_EQ(insert_name(nam, {"N1", 0, 2, 5, 0, {}}), 0);
    ASSERT_EQ(insert_name(nam, {"N2", 0, 2, 9, 0, {}}), 0);
    ASSERT_EQ(insert_name(nam, {"N3", 0, 4, 1, 0, {}}), 0);
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "OWNERVERSION"), 0);
    EXPECT_EQ(current_name(nam), "N1");
    uint8_t o = 2;
    uint64_t v = 6;
    // With only the owner in the key, GE finds owner 2 and takes its lowest version, 5. The
    // warning is returned although the owner matches exactly, because the version was not given.
    ASSERT_EQ(JetMakeKey(0, nam, &o, 1, JET_bitNewKey), 0);
    EXPECT_EQ(JetSeek(0, nam, JET_bitSeekGE), JET_wrnSeekNotEqual); // one segment of two
    EXPECT_EQ(current_name(nam), "N1");
    // Without JET_bitNewKey this adds a second segment, making the key (2,6). The key outlasts a
    // seek, so the three seeks that follow all use it: GE gives version 9, LE gives 5, and EQ
    // finds none.
    ASSERT_EQ(JetMakeKey(0, nam, &v, 8, 0), 0);
    EXPECT_EQ(JetSeek(0, nam, JET_bitSeekGE), 0);
    EXPECT_EQ(current_name(nam), "N2");
    EXPECT_EQ(JetSeek(0, nam, JET_bitSeekLE), 0);
    EXPECT_EQ(current_name(nam), "N1");
    // A failed equal seek on the two-column index reports no current record, where the name index
    // reports record not found.
    EXPECT_EQ(JetSeek(0, nam, JET_bitSeekEQ), JET_errNoCurrentRecord);
    o = 3;
    ASSERT_EQ(JetMakeKey(0, nam, &o, 1, JET_bitNewKey), 0);
    // No row has owner 3, so GT goes up to owner 4 and takes its lowest version. The LT seek with
    // the same key goes down to owner 2.
    EXPECT_EQ(JetSeek(0, nam, JET_bitSeekGT), JET_wrnSeekNotEqual);
    EXPECT_EQ(current_name(nam), "N3");
    EXPECT_EQ(JetSeek(0, nam, JET_bitSeekLT), JET_wrnSeekNotEqual);
    EXPECT_EQ(current_name(nam), "N2"); // the last version of the owner below
    o = 1;
    ASSERT_EQ(JetMakeKey(0, nam, &o, 1, JET_bitNewKey), 0);
    EXPECT_EQ(JetSeek(0, nam, JET_bitSeekLT), JET_errRecordNotFound);
}

// Both rows carry owner 1 and version 7. The second is stored and can be reached by name, but it
// gets no node in OWNERVERSION, so a walk of that index sees one row.
TEST_F(IndexCursor, DuplicateValueKeepsTheFirstRow) {
    ASSERT_EQ(insert_name(nam, {"FIRST", 0, 1, 7, 0, {}}), 0);
    ASSERT_EQ(insert_name(nam, {"SECOND", 0, 1, 7, 0, {}}), 0);
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "OWNERVERSION"), 0);
    EXPECT_EQ(current_name(nam), "FIRST");
    EXPECT_EQ(JetMove(0, nam, JET_MoveNext, 0), JET_errNoCurrentRecord);
    // Deleting the first row removes the node; the second is then out of this index.
    ASSERT_EQ(JetMove(0, nam, JET_MoveFirst, 0), 0);
    ASSERT_EQ(JetDelete(0, nam), 0);
    EXPECT_EQ(nam->idx[1].root, nullptr);
    EXPECT_EQ(JetMove(0, nam, JET_MoveFirst, 0), JET_errNoCurrentRecord);
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "NETBIOSNAME"), 0);
    EXPECT_EQ(current_name(nam), "SECOND");
}

// A is the only row of owner 1. Deleting it empties that owner's second-level tree, and the
// first-level node has to go too, or moves would land on an owner without versions. One
// first-level node, owner 2, remains.
TEST_F(IndexCursor, LastRowOfAnOwnerTakesItsFirstLevelNode) {
    ASSERT_EQ(insert_name(nam, {"A", 0, 1, 1, 0, {}}), 0);
    ASSERT_EQ(insert_name(nam, {"B", 0, 2, 1, 0, {}}), 0);
    ASSERT_EQ(insert_name(nam, {"C", 0, 2, 2, 0, {}}), 0);
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "NETBIOSNAME"), 0);
    ASSERT_EQ(JetDelete(0, nam), 0);
    IndexNode *root = nam->idx[1].root;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->value[0], 2);
    EXPECT_EQ(root->left, nullptr);
    EXPECT_EQ(root->right, nullptr);
    EXPECT_EQ(check_tree(root, nullptr, JET_coltypUnsignedByte, JET_coltypCurrency), 1);
}

// A delete must leave the cursor so that the following move to the next row neither skips nor
// repeats one. A row seen twice would show in the multiset.
TEST_F(IndexCursor, DeletingWhileWalkingVisitsEveryRowOnce) {
    for (const char *index : {"NETBIOSNAME", "OWNERVERSION"}) {
        std::set<std::string> want;
        for (int i = 0; i < 50; i++) {
            // 37 and 50 share no factor, so the 50 names are distinct but arrive out of order. The
            // versions are distinct as well, so every row has a node in both indexes.
            std::string n = "ROW" + std::to_string(i * 37 % 50);
            ASSERT_EQ(insert_name(nam, {n, 0, (uint8_t)(i % 4), (uint64_t)i, 0, {}}), 0);
            want.insert(n);
        }
        ASSERT_EQ(JetSetCurrentIndex(0, nam, index), 0);
        std::multiset<std::string> seen;
        for (JET_ERR e = JetMove(0, nam, JET_MoveFirst, 0); e == 0;
             e = JetMove(0, nam, JET_MoveNext, 0)) {
            seen.insert(current_name(nam));
            ASSERT_EQ(JetDelete(0, nam), 0);
        }
        EXPECT_EQ(seen, std::multiset<std::string>(want.begin(), want.end())) << index;
        // Both trees must be empty, whichever index was walked. The second pass also depends on
        // this, since it inserts the same names again.
        EXPECT_EQ(nam->idx[0].root, nullptr);
        EXPECT_EQ(nam->idx[1].root, nullptr);
    }
}

// Selecting an index succeeds on an empty table and just leaves no current row; only an unknown
// index name is an error.
TEST_F(IndexCursor, EmptyTableHasNoCurrentRow) {
    ASSERT_EQ(JetSetCurrentIndex(0, own, "OWNERID"), 0);
    uint8_t id = 0xAA;
    uint32_t n = 9;
    EXPECT_EQ(JetRetrieveColumn(0, own, 0, &id, 1, &n, 0, nullptr), JET_errNoCurrentRecord);
    EXPECT_EQ(JetMove(0, own, JET_MoveNext, 0), JET_errNoCurrentRecord);
    EXPECT_EQ(JetSetCurrentIndex(0, own, "NOSUCH"), JET_errFailure);
}

// The row is removed straight from the rows file, behind the index, so the node for B stays.
// Moving onto that node must report no current record and must not show an old row.
TEST_F(IndexCursor, NodeWhoseRowVanishedGivesNoCurrentRow) {
    names({"A", "B"});
    datum key = {(char *)"B", 1};
    ASSERT_EQ(gdbm_delete(StoreCurrentRows(), key), 0);
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "NETBIOSNAME"), 0);
    EXPECT_EQ(JetMove(0, nam, JET_MoveNext, 0), JET_errNoCurrentRecord);
    EXPECT_EQ(JetMove(0, nam, JET_MoveLast, 0), JET_errNoCurrentRecord);
}

// ---- The model walk -----------------------------------------------------------------------------

namespace {

// The version is signed because the Currency comparison in the index is signed.
struct ModelRow {
    uint8_t owner;
    int64_t version;
    uint32_t ts;
};

// BEFORE and AFTER stand for the two end flags of the cursor, and LOST for having no position,
// from which every step fails until a seek, an index choice or a move to an end.
enum CursorKind { AT, BEFORE, AFTER, LOST };

// An ordered copy of what the table, both indexes and the cursor should hold. Every row is in
// names, but ov keeps a single holder for each owner and version, so a row can be missing there.
// An owner without versions is removed.
struct Model {
    std::map<std::string, ModelRow> rows;
    // std::string compares bytes as unsigned and puts a prefix first, which is the order of the
    // Binary column type, also for bytes above 0x7F.
    std::set<std::string> names;                          // NETBIOSNAME
    std::map<uint8_t, std::map<int64_t, std::string>> ov; // OWNERVERSION -> holder
    int index = 0;                                        // 0 NETBIOSNAME, 1 OWNERVERSION
    CursorKind kind = LOST;
    std::string at_name;
    uint8_t at_owner = 0;
    // Empty when a seek found the owner but no fitting version: the cursor then has a first-level
    // node only.
    std::optional<int64_t> at_version;
    int enddir = 0;
    // The row last loaded, kept apart from the cursor position because an equal seek by name
    // changes this and not the position.
    std::optional<std::string> current;

    bool empty() const { return index == 0 ? names.empty() : ov.empty(); }
    // Needs a position that still exists and, on OWNERVERSION, a version; at() throws otherwise.
    std::string holder() const { return index == 0 ? at_name : ov.at(at_owner).at(*at_version); }
    // Cursor to an end without loading; false when the index is empty.
    bool to_end(bool first) {
        // The direction is recorded even when the index is empty, because a later delete uses it
        // to choose which way to step.
        enddir = first ? 1 : -1;
        if (empty()) {
            kind = LOST;
            return false;
        }
        kind = AT;
        if (index == 0) {
            at_name = first ? *names.begin() : *names.rbegin();
        } else {
            auto &o = first ? *ov.begin() : *ov.rbegin();
            at_owner = o.first;
            at_version = first ? o.second.begin()->first : o.second.rbegin()->first;
        }
        return true;
    }
    bool step(int d) {
        // From beside an end, a step inward lands on the end row, and a step outward fails and
        // changes nothing. Going through to_end also sets enddir.
        if (kind == BEFORE)
            return d == 1 && to_end(true);
        if (kind == AFTER)
            return d == -1 && to_end(false);
        if (kind == LOST)
            return false;
        if (index == 0) {
            auto it = names.find(at_name);
            if (d == 1 ? std::next(it) != names.end() : it != names.begin()) {
                at_name = d == 1 ? *std::next(it) : *std::prev(it);
                return true;
            }
        } else {
            auto &vs = ov.at(at_owner);
            // Versions of the same owner come first. If there are none left that way, or no
            // version is set, the step goes to the neighbouring owner.
            if (at_version) {
                auto it = vs.find(*at_version);
                if (d == 1 ? std::next(it) != vs.end() : it != vs.begin()) {
                    at_version = d == 1 ? std::next(it)->first : std::prev(it)->first;
                    return true;
                }
            }
            auto oit = ov.find(at_owner);
            if (d == 1 ? std::next(oit) != ov.end() : oit != ov.begin()) {
                auto n = d == 1 ? std::next(oit) : std::prev(oit);
                at_owner = n->first;
                // Forward enters the next owner at its lowest version, backward at its highest, so
                // the walk stays in order across owners.
                at_version = d == 1 ? n->second.begin()->first : n->second.rbegin()->first;
                return true;
            }
        }
        kind = d == 1 ? AFTER : BEFORE;
        return false;
    }
    // Entries go by the row's values and not by its name. If two rows share owner 1 and version 7,
    // deleting either removes the shared entry, even when the other row holds it. Call this while
    // rows still has the old values.
    void erase_entries(const std::string &name) {
        const ModelRow &r = rows.at(name);
        names.erase(name);
        auto o = ov.find(r.owner);
        if (o != ov.end()) {
            o->second.erase(r.version);
            if (o->second.empty())
                ov.erase(o);
        }
    }
    void enter_entries(const std::string &name) {
        const ModelRow &r = rows.at(name);
        names.insert(name);
        // emplace leaves an existing holder in place, so a later row with the same owner and
        // version does not enter the index.
        ov[r.owner].emplace(r.version, name);
    }
    // The cursor after entries were erased: a position that is gone leaves it without one.
    void check_lost() {
        if (kind != AT)
            return;
        if (index == 0
                ? !names.count(at_name)
                : (!ov.count(at_owner) || (at_version && !ov.at(at_owner).count(*at_version))))
            kind = LOST;
    }
};

template <typename Map, typename Key>
std::optional<Key> search(const Map &m, const Key &k, uint32_t flags) {
    // lb is the first element not below k and ub the first above it. For {1, 3} and k = 3, LT
    // gives 1, LE and GE give 3, and GT gives nothing. An empty container gives nothing for each
    // flag.
    auto lb = m.lower_bound(k), ub = m.upper_bound(k);
    auto key_of = [](auto it) { return static_cast<Key>(*it); };
    switch (flags) {
    case JET_bitSeekEQ:
        if (lb != m.end() && !(k < key_of(lb)))
            return key_of(lb);
        return {};
    case JET_bitSeekLT:
        if (lb == m.begin())
            return {};
        return key_of(std::prev(lb));
    case JET_bitSeekLE:
        if (ub == m.begin())
            return {};
        return key_of(std::prev(ub));
    case JET_bitSeekGE:
        if (lb == m.end())
            return {};
        return key_of(lb);
    default:
        if (ub == m.end())
            return {};
        return key_of(ub);
    }
}

// search needs elements that are the keys themselves, and those of a map are pairs, so the keys
// are copied into a set.
std::set<uint8_t> owner_set(const Model &m) {
    std::set<uint8_t> s;
    for (auto &o : m.ov)
        s.insert(o.first);
    return s;
}

std::set<int64_t> version_set(const Model &m, uint8_t o) {
    std::set<int64_t> s;
    for (auto &v : m.ov.at(o))
        s.insert(v.first);
    return s;
}

} // namespace

TEST_F(IndexCursor, RandomWalkAgreesWithTheModel) {
    std::mt19937 rng(20261227);
    Model m;
    std::vector<std::string> pool;
    // Names of one to five characters from an alphabet of four make prefixes common, and 0xE1
    // tests the unsigned byte order. A name may occur twice in the pool, which does no harm.
    for (int i = 0; i < 30; i++) {
        std::string n(1 + rng() % 5, 'A');
        for (auto &ch : n)
            ch = (char)("ABC\xE1"[rng() % 4]);
        pool.push_back(n);
    }
    const uint32_t all_flags[] = {JET_bitSeekEQ, JET_bitSeekLT, JET_bitSeekLE, JET_bitSeekGE,
                                  JET_bitSeekGT};
    ASSERT_EQ(JetSetCurrentIndex(0, nam, "NETBIOSNAME"), 0);
    for (int step = 0; step < 6000; step++) {
        int op = (int)(rng() % 100);
        std::string what;
        if (op < 30) {
            std::string n = pool[rng() % pool.size()];
            // Four owners and six versions give only 24 pairs for up to 30 rows, so rows that
            // collide in OWNERVERSION turn up regularly.
            ModelRow r{(uint8_t)(rng() % 4), (int64_t)(rng() % 6), (uint32_t)rng()};
            what = "insert " + n;
            JET_ERR e = insert_name(nam, {n, 0, r.owner, (uint64_t)r.version, r.ts, {}});
            if (m.rows.count(n)) {
                ASSERT_EQ(e, JET_errKeyDuplicate) << what;
            } else {
                ASSERT_EQ(e, 0) << what;
                m.rows[n] = r;
                m.enter_entries(n);
            }
            // After an insert, even a refused one, the model expects no particular current row,
            // while the cursor position must stay as it was.
            m.current.reset();
        } else if (op < 40) {
            m.index = (int)(rng() % 2);
            what = "index " + std::to_string(m.index);
            ASSERT_EQ(JetSetCurrentIndex(0, nam, m.index ? "OWNERVERSION" : "NETBIOSNAME"), 0);
            m.current.reset();
            if (m.to_end(true))
                m.current = m.holder();
        } else if (op < 48) {
            bool first = rng() % 2;
            what = first ? "first" : "last";
            JET_ERR e = JetMove(0, nam, first ? JET_MoveFirst : JET_MoveLast, 0);
            m.current.reset();
            bool ok = m.to_end(first);
            ASSERT_EQ(e, ok ? 0 : JET_errNoCurrentRecord) << what;
            if (ok)
                m.current = m.holder();
        } else if (op < 68) {
            int d = rng() % 3 ? 1 : -1;
            what = d == 1 ? "next" : "previous";
            JET_ERR e = JetMove(0, nam, d, 0);
            m.current.reset();
            bool ok = m.step(d);
            ASSERT_EQ(e, ok ? 0 : JET_errNoCurrentRecord) << what << " step " << step;
            if (ok)
                m.current = m.holder();
        } else if (op < 80) {
            uint32_t flags = all_flags[rng() % 5];
            what = "seek " + std::to_string(flags);
            m.current.reset();
            if (m.index == 0) {
                std::string k = pool[rng() % pool.size()];
                ASSERT_EQ(JetMakeKey(0, nam, k.data(), (uint32_t)k.size(), JET_bitNewKey), 0);
                JET_ERR e = JetSeek(0, nam, flags);
                // The equal seek by name looks at the rows and leaves kind and at_name alone; the
                // other flags search the index and move the cursor when they find something.
                if (flags == JET_bitSeekEQ) {
                    ASSERT_EQ(e, m.rows.count(k) ? 0 : JET_errRecordNotFound) << what;
                    if (m.rows.count(k))
                        m.current = k;
                } else {
                    auto f = search(m.names, k, flags);
                    ASSERT_EQ(e, f ? 0 : JET_errRecordNotFound) << what << " " << k;
                    if (f) {
                        m.kind = AT;
                        m.at_name = *f;
                        m.current = *f;
                    }
                }
            } else {
                // Owner 4 and version 6 are never stored, so keys above every existing value are
                // tried too.
                uint8_t o = (uint8_t)(rng() % 5);
                int64_t v = (int64_t)(rng() % 7);
                bool two = rng() % 2;
                ASSERT_EQ(JetMakeKey(0, nam, &o, 1, JET_bitNewKey), 0);
                if (two) {
                    ASSERT_EQ(JetMakeKey(0, nam, &v, 8, 0), 0);
                }
                JET_ERR e = JetSeek(0, nam, flags);
                auto fo = search(owner_set(m), o, flags);
                JET_ERR fail =
                    flags == JET_bitSeekEQ ? JET_errNoCurrentRecord : JET_errRecordNotFound;
                if (!fo) {
                    ASSERT_EQ(e, fail) << what;
                } else {
                    // Once an owner is found the cursor moves there, even if the version then
                    // fails. If no owner is found it stays where it was.
                    m.kind = AT;
                    m.at_owner = *fo;
                    bool low = flags == JET_bitSeekLT || flags == JET_bitSeekLE;
                    auto vs = version_set(m, *fo);
                    m.at_version = low ? *vs.rbegin() : *vs.begin();
                    // The version counts only within the owner that was asked for. With key (2,6),
                    // GE and owner 2 holding just version 5, the seek fails even if owner 3 has
                    // rows; it does not carry on to the next owner.
                    if (two && *fo == o &&
                        (flags == JET_bitSeekEQ || flags == JET_bitSeekLE ||
                         flags == JET_bitSeekGE)) {
                        auto fv = search(vs, v, flags);
                        m.at_version = fv ? std::optional<int64_t>(*fv) : std::nullopt;
                    }
                    if (!m.at_version) {
                        ASSERT_EQ(e, fail) << what;
                    } else {
                        // The condition groups as (equal or two segments), so an equal seek on the
                        // owner alone returns 0, while the other flags warn when the version is
                        // missing.
                        ASSERT_EQ(e, flags == JET_bitSeekEQ || two ? 0 : JET_wrnSeekNotEqual)
                            << what;
                        m.current = m.holder();
                    }
                }
            }
        } else if (op < 90 && m.current) {
            std::string n = *m.current;
            bool indexed = rng() % 2;
            what = std::string(indexed ? "replace version " : "replace stamp ") + n;
            ASSERT_EQ(JetPrepareUpdate(0, nam, JET_prepReplace), 0);
            ModelRow &r = m.rows.at(n);
            if (indexed) {
                int64_t nv = (int64_t)(rng() % 6);
                ASSERT_EQ(JetSetColumn(0, nam, c.versionno, &nv, 8, 0, nullptr), 0);
                ASSERT_EQ(JetUpdate(0, nam, nullptr, 0, nullptr), 0);
                // Writing the same version back leaves the entries alone. A row that had no
                // OWNERVERSION entry because of a collision therefore stays without one.
                if (nv != r.version) {
                    // Taken before the version changes, since it compares the cursor with the old
                    // value. An unset at_version compares unequal.
                    bool cursor_here = m.kind == AT && m.index == 1 && m.at_owner == r.owner &&
                                       m.at_version == r.version;
                    // The order matters: the old entries are found through the old version, and
                    // the new ones are made from the new version.
                    m.erase_entries(n);
                    r.version = nv;
                    m.enter_entries(n);
                    if (cursor_here)
                        m.at_version = nv; // the cursor follows the row
                }
            } else {
                uint32_t ts = (uint32_t)rng();
                ASSERT_EQ(JetSetColumn(0, nam, c.timestamp, &ts, 4, 0, nullptr), 0);
                ASSERT_EQ(JetUpdate(0, nam, nullptr, 0, nullptr), 0);
                r.ts = ts;
            }
            m.current.reset();
        } else if (m.current) {
            std::string n = *m.current;
            what = "delete " + n;
            ASSERT_EQ(JetDelete(0, nam), 0);
            // The step comes before the erase because a neighbour can only be found from an entry
            // that still exists. After a move to the first row it goes back one, so the next
            // forward move reaches the row behind the deleted one.
            m.step(m.enddir == 1 ? -1 : 1);
            m.erase_entries(n);
            m.rows.erase(n);
            // The cursor may have stood elsewhere. With A, B, C, the cursor on B after a move to
            // the first row and A fetched by an equal seek, deleting A steps back from B onto A,
            // which then vanishes, so the position is lost.
            m.check_lost();
            m.current.reset();
        } else {
            // An update or delete without a current row does nothing, so there is nothing new to
            // check.
            continue;
        }
        // Every result row, the trees and the cursor against the model.
        if (m.current) {
            ASSERT_EQ(current_name(nam), *m.current) << what << " step " << step;
            const ModelRow &r = m.rows.at(*m.current);
            ASSERT_EQ(current_value<uint8_t>(nam, c.ownerid), r.owner) << what;
            ASSERT_EQ(current_value<int64_t>(nam, c.versionno), r.version) << what;
            ASSERT_EQ(current_value<uint32_t>(nam, c.timestamp), r.ts) << what;
        }
        // The name tree must have one node for each row. The count for the second tree is of
        // owners, since check_tree counts first-level nodes.
        ASSERT_EQ(check_tree(nam->idx[0].root, nullptr, JET_coltypBinary, -1), (int)m.names.size())
            << what;
        ASSERT_EQ(check_tree(nam->idx[1].root, nullptr, JET_coltypUnsignedByte, JET_coltypCurrency),
                  (int)m.ov.size())
            << what;
        ASSERT_EQ(in_order(nam->idx[0].root),
                  std::vector<std::string>(m.names.begin(), m.names.end()))
            << what;
        std::vector<std::pair<int, int64_t>> got, want;
        for (IndexNode *f = TreeLeftmost(nam->idx[1].root); f; f = TreeStep(f, 1))
            for (IndexNode *s = TreeLeftmost(f->sub); s; s = TreeStep(s, 1)) {
                int64_t v;
                // Copying the eight bytes avoids assuming that the value is aligned within the
                // node's block.
                memcpy(&v, s->value, 8);
                got.emplace_back(f->value[0], v);
                // The key bytes of a second-level node name the row that holds the entry, which
                // shows that a colliding row did not replace it.
                ASSERT_EQ(std::string((char *)s->key, s->key_len), m.ov.at(f->value[0]).at(v))
                    << what;
            }
        for (auto &o : m.ov)
            for (auto &v : o.second)
                want.emplace_back(o.first, v.first);
        ASSERT_EQ(got, want) << what;
        // The flags must be set exactly when the model is beside that end; on a row or without a
        // position both are 0.
        ASSERT_EQ(StoreCursor.before_first != 0, m.kind == BEFORE) << what << " step " << step;
        ASSERT_EQ(StoreCursor.after_last != 0, m.kind == AFTER) << what << " step " << step;
        if (m.kind == AT && m.index == 0) {
            ASSERT_NE(StoreCursor.node, nullptr) << what;
            ASSERT_EQ(std::string((char *)StoreCursor.node->value, StoreCursor.node->value_len),
                      m.at_name)
                << what << " step " << step;
        } else if (m.kind == AT) {
            ASSERT_NE(StoreCursor.node, nullptr) << what;
            ASSERT_EQ(StoreCursor.node->value[0], m.at_owner) << what;
            // Without a version just the owner node is compared, because the seek found no
            // second-level node.
            if (m.at_version) {
                ASSERT_NE(StoreCursor.sub, nullptr) << what;
                int64_t v;
                memcpy(&v, StoreCursor.sub->value, 8);
                ASSERT_EQ(v, *m.at_version) << what << " step " << step;
            }
        }
    }
}
