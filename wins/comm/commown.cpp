// Entry 0 of the owner map is always this server: the transport's start-up records it (and its
// OwnAddTbl row) when it does not hold this server's address yet.
#include "wins/comm.h"

#include "wins/nmsdb.h"

void comm_record_local_owner(void) {
    NmsDbOwnerEntry e{};
    NmsDbGetOwnerEntry(0, &e);
    if (e.address.ip == WinsLocalAddress.IpAddress && e.address.ip != 0)
        return;
    bool held = e.address.ip != 0;
    NmsDbAddress self;
    self.ip = WinsLocalAddress.IpAddress;
    uint64_t version = NmsDbGetVersionCounter();
    uint32_t start = NmsDbGetStartTime();
    NameDbWriteOwnerRow(held ? NMSDB_OWNER_MODIFY : NMSDB_OWNER_INSERT, 0, &self, 0, &version,
                        &start);
    NmsDbOwnerEntry mine{};
    mine.address = self;
    mine.state = 0;
    mine.member_precedence = 1;
    mine.start_version = version;
    mine.uid = start;
    NmsDbPutOwnerEntry(0, &mine);
}
