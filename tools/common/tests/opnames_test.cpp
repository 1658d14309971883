// The operation name tables against the golden list beside this file (every place of every
// group: a name where the list gives one, none elsewhere), the groups' counter arrays in Scnts,
// and the small tables of the task display with their "Unknown" edges.
#include "core/scnts.h"
#include "toolscommon/opnames.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

namespace {

// Group key of the golden list -> its place in display order.
const std::map<std::string, int> kGroup = {
    {"smb", 0},      {"rap", 1},     {"nttrans", 2},  {"spoolss", 3}, {"browser", 4},
    {"eventlog", 5}, {"lsa", 6},     {"netlogon", 7}, {"sam", 8},     {"srvsvc", 9},
    {"svcctl", 10},  {"winreg", 11}, {"wkssvc", 12},  {"mcp", 13}};

std::map<int, std::map<long, std::string>> golden() {
    std::map<int, std::map<long, std::string>> g;
    std::ifstream in(OPNAMES_GOLDEN);
    std::string line;
    int group = -1;
    while (std::getline(in, line)) {
        if (line.rfind("# ", 0) == 0) {
            group = kGroup.at(line.substr(2));
            continue;
        }
        size_t tab = line.find('\t');
        g[group][std::stol(line.substr(0, tab))] = line.substr(tab + 1);
    }
    return g;
}

TEST(Opnames, EveryPlaceOfEveryGroupMatchesTheGoldenList) {
    auto g = golden();
    ASSERT_EQ(g.size(), size_t(OPGROUPS));
    size_t named = 0;
    for (int k = 0; k < OPGROUPS; k++) {
        const OpGroup &grp = opgroups[k];
        SCOPED_TRACE(grp.title);
        ASSERT_GE(grp.places, grp.shown);
        for (long i = -1; i <= grp.places; i++) {
            const char *n = opname(grp, i);
            auto it = g[k].find(i);
            if (it == g[k].end()) {
                EXPECT_EQ(n, nullptr) << i;
            } else {
                ASSERT_NE(n, nullptr) << i;
                EXPECT_EQ(std::string(n), it->second) << i;
                named++;
            }
        }
    }
    EXPECT_EQ(named, size_t(78 + 152 + 6 + 74 + 12 + 19 + 46 + 20 + 54 + 41 + 34 + 30 + 16 + 37));
}

TEST(Opnames, GroupsTitlesSizesAndCounterArrays) {
    struct Row {
        const char *title;
        int shown, places;
        uint32_t offset;
    };
    const Row rows[OPGROUPS] = {
        {"SMBs Received", 255, 256, 0xF8},
        {"Transactions Processed", 213, 215, 0x4F4},
        {"NT Transactions Processed", 7, 7, 0x858},
        {"Spoolss Rpcs", 74, 74, 0xD48},
        {"Browser Rpcs", 12, 12, 0x908},
        {"Event Log Rpcs", 19, 19, 0x938},
        {"LSA Rpcs", 46, 46, 0x984},
        {"NetLogon Rpcs", 20, 20, 0xA3C},
        {"SAM Rpcs", 54, 54, 0xA8C},
        {"Srvsvc Rpcs", 41, 41, 0xB64},
        {"Svcctl Rpcs", 34, 34, 0xC08},
        {"Registry Rpcs", 30, 30, 0xCD0},
        {"Workstation Rpcs", 16, 16, 0xC90},
        {"Messages Received by MCP", 37, 37, 0x874},
    };
    for (int k = 0; k < OPGROUPS; k++) {
        SCOPED_TRACE(rows[k].title);
        EXPECT_STREQ(opgroups[k].title, rows[k].title);
        EXPECT_EQ(opgroups[k].shown, rows[k].shown);
        EXPECT_EQ(opgroups[k].places, rows[k].places);
        EXPECT_EQ(opgroups[k].offset, rows[k].offset);
    }
    // The four transaction counters sit in the gap between the first two arrays.
    EXPECT_EQ(SC_TUNNELTRANS, 0x4F4u + 213 * 4);
    EXPECT_EQ(SC_NONRAPTRANS + 4, 0x858u);
}

TEST(Opnames, NamesTheTablesSingleOut) {
    EXPECT_STREQ(opname(opgroups[8], 45), "SamrRemoveMemberFromForeignDomain");
    EXPECT_STREQ(opname(opgroups[8], 46), "SamrQueryInformationDomain2");
    EXPECT_STREQ(opname(opgroups[8], 53), "SamrRemoveMultipleMembersFromAlias");
    EXPECT_STREQ(smb_name(0x84), "find close");
    EXPECT_STREQ(smb_name(0x34), "find close");
    EXPECT_STREQ(smb_name(0xFF), "extended smb");
    EXPECT_EQ(smb_name(0xE0), nullptr);
    EXPECT_EQ(smb_name(256), nullptr);
    EXPECT_STREQ(rap_name(105), "AccessGetUserPerms ");
    EXPECT_STREQ(rap_name(107), "GroupSetInfo ");
    EXPECT_STREQ(rap_name(146), "UserValidate2 ");
    EXPECT_STREQ(rap_name(214), "SamOEMChgPasswordUser2");
    EXPECT_EQ(rap_name(213), nullptr);
    EXPECT_EQ(rap_name(215), nullptr);
    EXPECT_EQ(rap_name(95), nullptr);
    EXPECT_EQ(opname(opgroups[2], 0), nullptr);
    EXPECT_STREQ(opname(opgroups[13], 0), "_mcp_UNUSED");
}

TEST(Opnames, TaskTablesAndTheirUnknownEdges) {
    struct Case {
        const char *(*fn)(unsigned);
        unsigned v;
        const char *want;
    };
    const Case cases[] = {
        {task_kind_name, 0, "Undefined(?)"},
        {task_kind_name, 3, "Smbwork"},
        {task_kind_name, 10, "RPC Call"},
        {task_kind_name, 11, "Unknown"},
        {wait_reason_name, 16, "in Queue.get"},
        {wait_reason_name, 0x3F, "doing DosWriteMailslot"},
        {wait_reason_name, 143, "waiting for opportunistic lock to clear"},
        {wait_reason_name, 144, "Unknown"},
        {wait_reason_name, 15, "Unknown"},
        {sched_state_name, 0x00, "running"},
        {sched_state_name, 0x21, "paused"},
        {sched_state_name, 0x5F, "ignored in scheduling"},
        {sched_state_name, 0x60, "Unknown"},
        {syscall_name, 1, "in poll()"},
        {syscall_name, 8, "setting or clearing a record lock"},
        {syscall_name, 11, "in t_close()"},
        {syscall_name, 12, "Unknown"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.fn(c.v), c.want) << c.v;
    EXPECT_STREQ(shortage_names[0], "maxclients exceeded");
    EXPECT_STREQ(shortage_names[8], "ustructs exceeded");
    EXPECT_STREQ(repl_db_names[1], "BUILTIN");
    EXPECT_STREQ(ssi_flag_names[6], "Undefined(?)");
}

} // namespace
