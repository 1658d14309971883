// The SID to UNIX name map of the lsa file: a SID maps to one name, a name to any number of
// SIDs. Only SidUName records map; a removal writes the tables before the record goes.
#include <string.h>

#include <string>
#include <vector>

#include "samp.h"

using namespace ledger;

namespace {

struct Pair {
    int32_t key;
    std::string name;
    std::string sid;
};

bool read_pair(int32_t key, Pair &p) {
    Record rec;
    char name[21];
    PSID sid;
    if (fetch(SampRootBlobHandle, key, SampSidUNameObjectType, rec) != 0 ||
        SampDecodeSidUName(rec.data, rec.length, name, &sid) != 0)
        return false;
    p.key = key;
    p.name = name;
    p.sid.assign(static_cast<const char *>(sid), rec.length - SAMP_SIDUNAME_SID);
    return true;
}

// UName-to-SID slots naming this UNIX name (exact), with their records.
void pairs_of_name(const std::string &name, std::vector<std::pair<uint32_t, Pair>> &out) {
    const SAMP_HASH_TABLE *t = &SampUNameToSidHashTable;
    if (t->EntryCount == 0)
        return;
    uint32_t h = SampHashName(name.data(), (uint32_t)name.size());
    for (uint32_t n = 0, i = h & (t->EntryCount - 1); n < t->EntryCount;
         n++, i = (i + 1) % t->EntryCount) {
        const uint8_t *e = SampEntry(t, i);
        uint32_t ty = SampGet32(e, SAMP_UNAME_ENTRY_TYPE);
        if (ty == HASH_ENTRY_NEVER_USED)
            break;
        if (ty != SampSidUNameObjectType ||
            strncmp((const char *)e + SAMP_UNAME_ENTRY_NAME, name.c_str(), 21) != 0)
            continue;
        Pair p;
        if (read_pair((int32_t)SampGet32(e, SAMP_UNAME_ENTRY_KEY), p) && p.name == name)
            out.push_back({i, p});
    }
}

bool name_arg(const MBSCHAR_STRING *name, std::string &out) {
    if (!name || !name->Buffer)
        return false;
    out.assign(name->Buffer, strnlen(name->Buffer, name->Length));
    return !out.empty() && out.size() <= SAMP_UNIX_NAME_MAX;
}

NTSTATUS check_server(SAMPR_HANDLE server) {
    NTSTATUS s = ensure_initialized();
    return s ? s : handle_check(server, HANDLE_SERVER, nullptr);
}

// Removes both table entries of a pair (the UName slot given), writes the tables, then deletes
// the record.
NTSTATUS remove_pairs(const std::vector<std::pair<uint32_t, Pair>> &pairs) {
    for (const auto &[slot, p] : pairs) {
        table_free_slot(&SampUNameToSidHashTable, slot);
        uint32_t si;
        if (SampLookupSidUName((PSID)p.sid.data(), &si) == p.key)
            table_free_slot(&SampSidToUNameHashTable, si);
    }
    SampRootHashesDirty |= 6u;
    NTSTATUS s = store_flush_tables();
    if (s)
        return s;
    for (const auto &pr : pairs)
        jdelete(SampRootBlobHandle, pr.second.key);
    return 0;
}

} // namespace

NTSTATUS ledger::unmap_sid(PSID sid) {
    int32_t key = SampLookupSidUName(sid, nullptr);
    Pair p;
    if (key == BLOB_INVALID_KEY || !read_pair(key, p))
        return 0;
    std::vector<std::pair<uint32_t, Pair>> pairs, mine;
    pairs_of_name(p.name, pairs);
    for (auto &pr : pairs)
        if (pr.second.key == key)
            mine.push_back(pr);
    return mine.empty() ? 0 : remove_pairs(mine);
}

extern "C" {

NTSTATUS VorSamrMapSidToUnixName(SAMPR_HANDLE server, PSID sid, MBSCHAR_STRING *name) {
    if (!sid || !name || !RtlValidSid(sid))
        return kInvalidParameter;
    NTSTATUS s = check_server(server);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    int32_t key = SampLookupSidUName(sid, nullptr);
    Pair p;
    if (key == BLOB_INVALID_KEY || !read_pair(key, p))
        return kNoneMapped;
    name->Buffer = lmstrdup(p.name.c_str());
    if (!name->Buffer)
        return kNoMemory;
    name->Length = (uint16_t)p.name.size();
    name->MaximumLength = (uint16_t)(p.name.size() + 1);
    return 0;
}

NTSTATUS VorSamrEnumerateSidsByUnixName(SAMPR_HANDLE server, const MBSCHAR_STRING *name,
                                        LEDGER_SID_LIST **list) {
    std::string n;
    if (!list)
        return kInvalidParameter;
    *list = nullptr;
    NTSTATUS s = check_server(server);
    if (s)
        return s;
    if (!name_arg(name, n))
        return kNoneMapped;
    std::vector<std::pair<uint32_t, Pair>> pairs;
    {
        StoreLock lk(false);
        if ((s = lk.status()) != 0)
            return s;
        pairs_of_name(n, pairs);
    }
    if (pairs.empty())
        return kNoneMapped;
    size_t size = sizeof(LEDGER_SID_LIST) + pairs.size() * sizeof(PSID);
    for (const auto &pr : pairs)
        size += pr.second.sid.size();
    uint8_t *b = static_cast<uint8_t *>(lmmalloc(size));
    if (!b)
        return kNoMemory;
    LEDGER_SID_LIST *l = reinterpret_cast<LEDGER_SID_LIST *>(b);
    l->Count = (uint32_t)pairs.size();
    l->Sids = reinterpret_cast<PSID *>(b + sizeof(LEDGER_SID_LIST));
    uint8_t *tail = b + sizeof(LEDGER_SID_LIST) + pairs.size() * sizeof(PSID);
    for (size_t i = 0; i < pairs.size(); i++) {
        memcpy(tail, pairs[i].second.sid.data(), pairs[i].second.sid.size());
        l->Sids[i] = tail;
        tail += pairs[i].second.sid.size();
    }
    *list = l;
    return 0;
}

NTSTATUS VorSamrAddSidUnixNamePair(SAMPR_HANDLE server, const MBSCHAR_STRING *name, PSID sid) {
    std::string n;
    if (!sid || !RtlValidSid(sid) || !name_arg(name, n))
        return kInvalidParameter;
    NTSTATUS s = check_server(server);
    if (s)
        return s;
    BackupWriteAllowed local; // the UNIX name map is never replicated
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    MBSCHAR_STRING text{(uint16_t)n.size(), (uint16_t)(n.size() + 1), n.data()};
    if ((s = SampAddSidUnixNamePair(&text, sid)) != 0)
        return s;
    return store_flush_tables();
}

NTSTATUS VorSamrDeleteSidToUnixNameMappingBySid(SAMPR_HANDLE server, PSID sid) {
    if (!sid || !RtlValidSid(sid))
        return kInvalidParameter;
    NTSTATUS s = check_server(server);
    if (s)
        return s;
    BackupWriteAllowed local; // the UNIX name map is never replicated
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    int32_t key = SampLookupSidUName(sid, nullptr);
    Pair p;
    if (key == BLOB_INVALID_KEY || !read_pair(key, p))
        return kNoneMapped;
    std::vector<std::pair<uint32_t, Pair>> pairs, mine;
    pairs_of_name(p.name, pairs);
    for (auto &pr : pairs)
        if (pr.second.key == key)
            mine.push_back(pr);
    if (mine.empty())
        return kNoneMapped;
    return remove_pairs(mine);
}

NTSTATUS VorSamrDeleteSidToUnixNameMappingByUnixName(SAMPR_HANDLE server,
                                                     const MBSCHAR_STRING *name) {
    std::string n;
    NTSTATUS s = check_server(server);
    if (s)
        return s;
    if (!name_arg(name, n))
        return kNoneMapped;
    BackupWriteAllowed local; // the UNIX name map is never replicated
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    std::vector<std::pair<uint32_t, Pair>> pairs;
    pairs_of_name(n, pairs);
    if (pairs.empty())
        return kNoneMapped;
    return remove_pairs(pairs);
}

NTSTATUS VorSamrEnumerateAllSidToUnixNameMappings(SAMPR_HANDLE server, uint32_t *count,
                                                  LEDGER_SID_UNAME **mappings) {
    if (!count || !mappings)
        return kInvalidParameter;
    *count = 0;
    *mappings = nullptr;
    NTSTATUS s = check_server(server);
    if (s)
        return s;
    std::vector<Pair> all;
    {
        StoreLock lk(false);
        if ((s = lk.status()) != 0)
            return s;
        const SAMP_HASH_TABLE *t = &SampUNameToSidHashTable;
        for (uint32_t i = 0; i < t->EntryCount; i++) {
            const uint8_t *e = SampEntry(t, i);
            if (SampGet32(e, SAMP_UNAME_ENTRY_TYPE) != SampSidUNameObjectType)
                continue;
            Pair p;
            if (read_pair((int32_t)SampGet32(e, SAMP_UNAME_ENTRY_KEY), p))
                all.push_back(p);
        }
    }
    size_t size = all.size() * sizeof(LEDGER_SID_UNAME) + 1;
    for (const Pair &p : all)
        size += p.sid.size() + p.name.size() + 1;
    uint8_t *b = static_cast<uint8_t *>(lmcalloc(1, size));
    if (!b)
        return kNoMemory;
    LEDGER_SID_UNAME *m = reinterpret_cast<LEDGER_SID_UNAME *>(b);
    uint8_t *tail = b + all.size() * sizeof(LEDGER_SID_UNAME);
    for (size_t i = 0; i < all.size(); i++) {
        memcpy(tail, all[i].sid.data(), all[i].sid.size());
        m[i].Sid = tail;
        tail += all[i].sid.size();
        memcpy(tail, all[i].name.c_str(), all[i].name.size() + 1);
        m[i].UnixName.Buffer = reinterpret_cast<char *>(tail);
        m[i].UnixName.Length = (uint16_t)all[i].name.size();
        m[i].UnixName.MaximumLength = (uint16_t)(all[i].name.size() + 1);
        tail += all[i].name.size() + 1;
    }
    *count = (uint32_t)all.size();
    *mappings = m;
    return 0;
}

} // extern "C"
