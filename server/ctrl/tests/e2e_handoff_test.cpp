// Client hand-off as a process: which names are served, what a server process receives before
// and with a client, and how the clients spread over server processes and go again.
#include "e2e_common.h"

#include "core/shmem.h"

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

using ozkbed::Bed;
using ozkbed::Config;

namespace {

struct Handed {
    int slot = -1;
    std::string record; // the 88 bytes
    int fd = -1;
    int net = -1;
};

// The client line of fakesrv's logs for a name that is still open, or slot -1.
Handed handed(Bed &bed, const std::string &name) {
    Handed h;
    for (int slot : bed.fakesrv_slots()) {
        for (auto &l : bed.fakesrv_log(slot)) {
            if (l.compare(0, 7, "client ") == 0 && e2e::field(l, "name") == name) {
                h.slot = slot;
                h.record = e2e::unhex(e2e::field(l, "record"));
                h.fd = atoi(e2e::field(l, "fd").c_str());
                h.net = atoi(e2e::field(l, "net").c_str());
            } else if (l.compare(0, 14, "client-closed ") == 0 && e2e::field(l, "name") == name &&
                       h.slot == slot) {
                h.slot = -1;
            }
        }
    }
    return h;
}

// Open clients per slot, from the logs.
std::map<int, int> open_per_slot(Bed &bed) {
    std::map<int, int> out;
    for (int slot : bed.fakesrv_slots()) {
        int n = 0;
        for (auto &l : bed.fakesrv_log(slot)) {
            if (l.compare(0, 7, "client ") == 0)
                n++;
            else if (l.compare(0, 14, "client-closed ") == 0)
                n--;
        }
        if (n)
            out[slot] = n;
    }
    return out;
}

uint32_t le32(const std::string &s, size_t at) {
    uint32_t v = 0;
    memcpy(&v, s.data() + at, 4);
    return v;
}

// The computer name, "*SMBSERVER" and an extra name are each handed to a server process that got
// every non-default lanman.ini key as a tuple (then the end), the socket and the client record.
TEST(CtrlHandoff, ServedNamesReachAProcessWithTuplesSocketAndRecord) {
    E2E_REQUIRE();
    Config cfg;
    cfg.set_ini("ozkserver", "reserved2", "EXTRANAME").set_ini("ozkserver", "netmsgwait", "7");
    cfg.set_env("FAKESRV_NEGOTIATE", "1");
    e2e::in_bed(cfg, [](Bed &bed) {
        struct Row {
            const char *calling, *called;
        };
        const Row rows[] = {
            {"CLIENTA", "TESTSRV"}, {"CLIENTB", "*SMBSERVER"}, {"CLIENTC", "EXTRANAME"}};
        std::vector<ozkbed::Client> clients;
        for (const Row &row : rows) {
            SCOPED_TRACE(row.called);
            clients.emplace_back(row.calling, row.called);
            ASSERT_EQ(clients.back().answer, 0x82);
            Handed h;
            ASSERT_TRUE(
                ozkbed::wait_for([&] { return (h = handed(bed, row.calling)).slot >= 0; }, 5000));

            // The record: cleaned name, NUL, device name, network number, 72-83 zero.
            ASSERT_EQ(h.record.size(), 88u);
            std::string name(h.record.data(), 16);
            EXPECT_EQ(std::string(name.c_str()), row.calling);
            EXPECT_EQ(name.find_first_not_of('\0', strlen(row.calling)), std::string::npos);
            EXPECT_EQ(h.record[16], '\0');
            std::string dev(h.record.data() + 17, 50);
            EXPECT_FALSE(std::string(dev.c_str()).empty());
            EXPECT_EQ(int(le32(h.record, 68)), h.net);
            EXPECT_EQ(h.record.substr(72, 12), std::string(12, '\0'));

            // The tuples came first, each non-default key once, and maxclients (default) not.
            auto log = bed.fakesrv_log(h.slot);
            std::map<unsigned, std::string> tuples;
            size_t end = 0, first_client = 0;
            for (size_t i = 0; i < log.size(); i++) {
                unsigned id;
                char value[512] = "";
                if (sscanf(log[i].c_str(), "tuple %x %511[^\n]", &id, value) >= 1)
                    tuples[id] = value;
                if (log[i] == "tuples-end" && !end)
                    end = i;
                if (log[i].compare(0, 7, "client ") == 0 && !first_client)
                    first_client = i;
            }
            ASSERT_GT(end, 0u);
            EXPECT_GT(first_client, end);
            const std::map<unsigned, std::string> want = {
                {0x2001, "TESTSRV"},   {0x2100, "TESTDOM"}, {0x2408, "yes"},
                {0x2416, "C.UTF-8"},   {0x2405, "no"},      {0x4408, "7"},
                {0x2420, "EXTRANAME"},
            };
            for (auto &w : want)
                EXPECT_EQ(tuples[w.first], w.second) << "key 0x" << std::hex << w.first;
            EXPECT_EQ(tuples.count(0x4000), 0u) << "maxclients has its default";

            // The socket itself: the process answers a negotiate on it.
            unsigned char ids[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            std::string req = ozkbed::negotiate_request(0x4000, ids);
            ASSERT_EQ(send(clients.back().fd, req.data(), req.size(), MSG_NOSIGNAL),
                      ssize_t(req.size()));
            std::string resp = ozkbed::read_message(clients.back().fd);
            ASSERT_GE(resp.size(), 4u + 35u);
            EXPECT_EQ(resp.substr(4, 5), std::string("\xFFSMBr", 5));
            EXPECT_EQ((unsigned char)resp[4 + 33] | ((unsigned char)resp[4 + 34] << 8), 0);
        }
    });
}

// Clients with distinct names spread over server processes as the defaults say (MinVCPerProc 5,
// 8 process slots); when all are gone one spare is left and the counts are back at 0.
TEST(CtrlHandoff, ProcessTableGrowsAndShrinks) {
    E2E_REQUIRE();
    e2e::in_bed(Config(), [](Bed &bed) {
        ASSERT_TRUE(bed.attach());
        const std::pair<int, size_t> table[] = {{1, 1}, {5, 2}, {6, 2}, {10, 3}, {35, 7}, {100, 7}};
        std::vector<ozkbed::Client> clients;
        for (auto &row : table) {
            SCOPED_TRACE(std::to_string(row.first) + " clients");
            while (int(clients.size()) < row.first) {
                char name[16];
                snprintf(name, sizeof name, "VC%03zu", clients.size());
                clients.emplace_back(name);
                ASSERT_EQ(clients.back().answer, 0x82) << name;
                // One at a time: the choice depends on the counts the previous one left.
                ASSERT_TRUE(ozkbed::wait_for(
                    [&] { return bed.scnts(SC_TOTALVCS) == clients.size(); }, 5000))
                    << "total VCs " << bed.scnts(SC_TOTALVCS);
            }
            EXPECT_TRUE(
                ozkbed::wait_for([&] { return bed.server_pids().size() == row.second; }, 5000))
                << bed.server_pids().size() << " server processes";
            EXPECT_EQ(bed.scnts(SC_CLIENTS), uint32_t(row.first));
            for (auto &s : open_per_slot(bed))
                EXPECT_LE(s.second, 15) << "slot " << s.first;
        }
        clients.clear();
        EXPECT_TRUE(ozkbed::wait_for(
            [&] {
                return bed.server_pids().size() == 1 && bed.scnts(SC_TOTALVCS) == 0 &&
                       bed.scnts(SC_CLIENTS) == 0;
            },
            10000))
            << bed.server_pids().size() << " processes, VCs " << bed.scnts(SC_TOTALVCS)
            << ", clients " << bed.scnts(SC_CLIENTS);
    });
}

// KeepSpareServer 0: no spare is started, a client gets a process of its own, and once the
// client has gone the idle process is ended.
TEST(CtrlHandoff, NoSpareKept) {
    E2E_REQUIRE();
    Config cfg;
    cfg.set_dword(ozkbed::kProcParams, "KeepSpareServer", 0);
    e2e::in_bed(cfg, [](Bed &bed) {
        ASSERT_TRUE(bed.attach());
        for (int round = 0; round < 3; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            EXPECT_TRUE(ozkbed::wait_for([&] { return bed.server_pids().empty(); }, 5000))
                << bed.server_pids().size() << " idle server processes";
            ozkbed::Client c("ALONE");
            ASSERT_EQ(c.answer, 0x82);
            EXPECT_TRUE(ozkbed::wait_for(
                [&] { return bed.server_pids().size() == 1 && bed.scnts(SC_TOTALVCS) == 1; },
                5000));
        }
    });
}

} // namespace
