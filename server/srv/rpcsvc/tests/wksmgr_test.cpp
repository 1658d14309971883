// The wkssvc transport list read from the lanman.ini network value: each entry separated by
// blanks or tabs gives a record; one with two commas and a switch number that is not negative
// names its session device, any other keeps null strings.
#include <gtest/gtest.h>

#include "wkssvc/wkssvc.h"

namespace {

TEST(WksNetwork, EntriesOfTheNetworkValue) {
    struct Row {
        const char *value;
        std::vector<std::pair<bool, std::string>> entries;
    } rows[] = {
        {"/dev/nb,/dev/nb-dg,0,/dev/nb", {{true, "/dev/nb"}}},
        {"/dev/nb,/dev/nb-dg,0", {{true, "/dev/nb"}}},
        {"/dev/nb,/dev/nb-dg", {{false, ""}}},
        {"/dev/nb", {{false, ""}}},
        {"/dev/nb,/dev/nb-dg,-1,/dev/nb", {{false, ""}}},
        {"/dev/nb,/dev/nb-dg,x,/dev/nb", {{false, ""}}},
        {"/dev/nb,/dev/nb-dg,,/dev/nb", {{false, ""}}},
        {"  /dev/a,/dev/b,1\t/dev/c,/dev/d,2,N  bad ",
         {{true, "/dev/a"}, {true, "/dev/c"}, {false, ""}}},
        {"", {}},
        {" \t ", {}},
    };
    for (const Row &r : rows) {
        std::vector<wksmgr::NetworkEntry> got = wksmgr::network_entries(r.value);
        ASSERT_EQ(got.size(), r.entries.size()) << r.value;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].named, r.entries[i].first) << r.value << " #" << i;
            EXPECT_EQ(got[i].device, r.entries[i].second) << r.value << " #" << i;
        }
    }
    EXPECT_TRUE(wksmgr::network_entries(nullptr).empty());
}

} // namespace
