// The name server's two tables as its database layer defines them through the Jet calls, and a
// few helpers to write and read their rows.
#pragma once

#include "storeint.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace winsfix {

// The sum of the widths given to create_nam: 239 + 504 + 4 + 1 + 8 + 4 = 760. kOwnRow is the same
// sum for create_own: 1 + 504 + 1 + 8 + 4 = 518. A changed column width has to change these too.
inline constexpr int kNamRow = 760;
inline constexpr int kOwnRow = 518;

struct Columns {
    JET_COLUMNID name, address, flags, ownerid, versionno, timestamp;
    JET_COLUMNID o_id, o_address, o_state, o_version, o_uid;
};

// The width travels in through *id, which is therefore set before the call; def carries just the
// type. After a successful call *id holds the column's id.
inline JET_ERR add_column(JET_TABLEID t, const char *name, uint32_t type, uint32_t width,
                          JET_COLUMNID *id) {
    JET_COLUMNDEF def{};
    def.cbStruct = sizeof def;
    def.coltyp = type;
    *id = width;
    return JetAddColumn(0, t, name, &def, nullptr, 0, id);
}

// "+a\0+b\0\0" as the database layer formats it.
inline std::string key_string(std::initializer_list<const char *> names) {
    std::string k;
    for (const char *n : names) {
        char buf[64];
        int len = snprintf(buf, sizeof buf, "+%s", n);
        k.append(buf, (size_t)len);
        k.push_back('\0');
    }
    k.push_back('\0');
    return k;
}

inline JET_ERR create_index(JET_TABLEID t, const char *name,
                            std::initializer_list<const char *> cols) {
    std::string k = key_string(cols);
    // The size includes the closing NULs, since the list ends at its empty string.
    return JetCreateIndex(0, t, name, 0, k.data(), (uint32_t)k.size(), 100);
}

// The chain stops at the first call that fails. Column order fixes the ids 0 to 5 that insert_name
// writes by number, and index order makes NETBIOSNAME idx[0] and OWNERVERSION idx[1].
inline bool create_nam(JET_TABLEID *t, Columns *c) {
    return JetCreateTable(0, 0, "NamAddTbl", 10, 100, t) == 0 &&
           add_column(*t, "name", JET_coltypBinary, 239, &c->name) == 0 &&
           add_column(*t, "address", JET_coltypLongBinary, 504, &c->address) == 0 &&
           add_column(*t, "flags", JET_coltypLong, 4, &c->flags) == 0 &&
           add_column(*t, "ownerid", JET_coltypUnsignedByte, 1, &c->ownerid) == 0 &&
           add_column(*t, "versionno", JET_coltypCurrency, 8, &c->versionno) == 0 &&
           add_column(*t, "timestamp", JET_coltypLong, 4, &c->timestamp) == 0 &&
           create_index(*t, "NETBIOSNAME", {"name"}) == 0 &&
           create_index(*t, "OWNERVERSION", {"ownerid", "versionno"}) == 0;
}

// Ids start again at 0 for this table, and insert_owner relies on this order.
inline bool create_own(JET_TABLEID *t, Columns *c) {
    return JetCreateTable(0, 0, "OwnAddTbl", 10, 100, t) == 0 &&
           add_column(*t, "OwnerId", JET_coltypUnsignedByte, 1, &c->o_id) == 0 &&
           add_column(*t, "address", JET_coltypBinary, 504, &c->o_address) == 0 &&
           add_column(*t, "state", JET_coltypUnsignedByte, 1, &c->o_state) == 0 &&
           add_column(*t, "versionno", JET_coltypCurrency, 8, &c->o_version) == 0 &&
           add_column(*t, "uid", JET_coltypLong, 4, &c->o_uid) == 0 &&
           create_index(*t, "OWNERID", {"OwnerId"}) == 0;
}

// Tests fill this by position, as in {name, flags, owner, version, timestamp, address}, so the
// member order matters.
struct NameRow {
    std::string name;
    uint32_t flags = 0;
    uint8_t owner = 0;
    uint64_t version = 0;
    uint32_t timestamp = 0;
    std::vector<uint8_t> address; // up to 504 bytes
};

// The result is that of JetPrepareUpdate or JetUpdate; a name already stored gives
// JET_errKeyDuplicate.
inline JET_ERR insert_name(JET_TABLEID t, const NameRow &r) {
    JET_ERR e = JetPrepareUpdate(0, t, JET_prepInsert);
    if (e)
        return e;
    JetSetColumn(0, t, 0, r.name.data(), (uint32_t)r.name.size(), 0, nullptr);
    // An empty address makes no call at all. Otherwise the bytes are written from offset 0 of the
    // long value.
    if (!r.address.empty()) {
        JET_SETINFO si{sizeof si, 0, 1};
        JetSetColumn(0, t, 1, r.address.data(), (uint32_t)r.address.size(), JET_bitSetAppendLV,
                     &si);
    }
    JetSetColumn(0, t, 2, &r.flags, 4, 0, nullptr);
    JetSetColumn(0, t, 3, &r.owner, 1, 0, nullptr);
    JetSetColumn(0, t, 4, &r.version, 8, 0, nullptr);
    JetSetColumn(0, t, 5, &r.timestamp, 4, 0, nullptr);
    return JetUpdate(0, t, nullptr, 0, nullptr);
}

inline JET_ERR insert_owner(JET_TABLEID t, uint8_t id, uint32_t ip, uint8_t state, uint64_t version,
                            uint32_t uid) {
    JET_ERR e = JetPrepareUpdate(0, t, JET_prepInsert);
    if (e)
        return e;
    uint8_t addr[12] = {4, 0, 0, 0};
    // The ip goes in as host-order bytes at 4 to 7 and bytes 8 to 11 stay zero, so 12 of the
    // column's 504 bytes are supplied.
    memcpy(addr + 4, &ip, 4);
    JetSetColumn(0, t, 0, &id, 1, 0, nullptr);
    JetSetColumn(0, t, 1, addr, sizeof addr, 0, nullptr);
    JetSetColumn(0, t, 2, &state, 1, 0, nullptr);
    JetSetColumn(0, t, 3, &version, 8, 0, nullptr);
    JetSetColumn(0, t, 4, &uid, 4, 0, nullptr);
    return JetUpdate(0, t, nullptr, 0, nullptr);
}

inline std::string current_name(JET_TABLEID t) {
    char buf[239];
    uint32_t n = 0;
    if (JetRetrieveColumn(0, t, 0, buf, sizeof buf, &n, 0, nullptr) != 0)
        return "<none>";
    // Built from the returned length, so embedded NULs and trailing blanks are kept.
    return std::string(buf, n);
}

// T must have the column's width, such as uint32_t for flags. The call's result is dropped, so a
// zero can also mean that nothing was read.
template <typename T> T current_value(JET_TABLEID t, JET_COLUMNID c) {
    T v{};
    uint32_t n = 0;
    JetRetrieveColumn(0, t, c, &v, sizeof v, &n, 0, nullptr);
    return v;
}

} // namespace winsfix
