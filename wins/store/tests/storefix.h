// A fresh store over a fresh wins directory under the test's root, with both name server tables.
#pragma once

#include "namtables.h"
#include "testsupport/support.h"

#include <gtest/gtest.h>

namespace winsfix {

inline std::string wins_dir() {
    return ozktest::root_path("wins");
}

inline std::string rows_path() {
    return wins_dir() + "/wins.gdb";
}

inline std::string schema_file() {
    return wins_dir() + "/schema.gdb";
}

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        StoreReset();
        ozktest::remove_tree(wins_dir());
        ozktest::fresh_dir("wins");
        ASSERT_EQ(JetInit(nullptr), 0);
        ASSERT_EQ(JetCreateDatabase(0, rows_path().c_str(), nullptr, nullptr, 0), 0);
        ASSERT_TRUE(create_nam(&nam, &c));
        ASSERT_TRUE(create_own(&own, &c));
    }
    void TearDown() override { StoreReset(); }

    JET_TABLEID nam = nullptr;
    JET_TABLEID own = nullptr;
    Columns c{};
};

// Checks parent links, heights, balance and order of a tree (and its second-level trees);
// returns the number of nodes, or -1 after a failed check.
inline int check_tree(const IndexNode *n, const IndexNode *parent, int type, int subtype,
                      int depth = 0) {
    if (!n)
        return 0;
    if (n->parent != parent || depth > STORE_MAX_DEPTH)
        return -1;
    int l = check_tree(n->left, n, type, subtype, depth + 1);
    int r = check_tree(n->right, n, type, subtype, depth + 1);
    if (l < 0 || r < 0)
        return -1;
    int hl = n->left ? n->left->height : 0, hr = n->right ? n->right->height : 0;
    if (n->height != (hl > hr ? hl : hr) + 1 || hl > hr + 1 || hr > hl + 1)
        return -1;
    if (n->left &&
        IndexCompare(type, n->left->value, n->left->value_len, n->value, n->value_len) != 1)
        return -1;
    if (n->right &&
        IndexCompare(type, n->right->value, n->right->value_len, n->value, n->value_len) != 2)
        return -1;
    if (subtype >= 0) {
        if (!n->sub || check_tree(n->sub, nullptr, subtype, -1) < 0)
            return -1;
    }
    return l + r + 1;
}

} // namespace winsfix
