// Prints each frame ozk.dmn sends, one "name hex" line, for the dissector check.
#include "nlframe.h"

#include <stdio.h>

namespace {

void put(const char *name, const std::vector<uint8_t> &f) {
    printf("%s ", name);
    for (uint8_t b : f)
        printf("%02x", b);
    printf("\n");
}

} // namespace

int main() {
    nlf::ChangeAnnounce a;
    a.serial_low = 0x105;
    a.date = 0x1234;
    a.pulse = 60;
    a.random = 30;
    a.primary = "TESTSRV";
    a.domain = "TESTDOM";
    a.dbs = {
        {0, 0x105, nlf::nt_time(1000)}, {1, 7, nlf::nt_time(2000)}, {2, 9, nlf::nt_time(3000)}};
    std::vector<uint8_t> sid = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0,
                                1, 0, 0, 0, 2, 0, 0, 0, 3,  0, 0, 0};
    put("sam_ok", nlf::sam_logon_response(19, "TESTSRV", "alice", "TESTDOM"));
    put("sam_unknown", nlf::sam_logon_response(21, "TESTSRV", "bob", "TESTDOM"));
    put("lm_ok", nlf::lm_logon_response(6, "TESTSRV"));
    put("primary_query", nlf::primary_query("TESTSRV", "\\MAILSLOT\\NET\\NETLOGON"));
    put("primary_response", nlf::primary_response_nt("TESTSRV", "TESTDOM"));
    put("primary_start", nlf::primary_start("TESTSRV", "TESTDOM"));
    put("change", nlf::change_announce(a, sid));
    return 0;
}
