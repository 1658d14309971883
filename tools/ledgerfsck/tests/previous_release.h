// A previous-release database made from a provisioned one: each file's objects are read by the
// checker's reader and written back in the previous release's layouts, without hash tables.
#pragma once

#include <string.h>

#include <gtest/gtest.h>

#include <vector>

#include "fsck.h"

namespace fsck {

struct Val {
    Bytes bytes;
    uint32_t qual = 0;
};

// A record: the fixed part, one descriptor per value, the values back to back padded to 4.
inline Bytes record(const Bytes &fixed, const std::vector<Val> &vals) {
    Bytes r = fixed, area;
    for (const Val &v : vals) {
        Bytes d(12);
        SampPut32(d.data(), 0, (uint32_t)area.size());
        SampPut32(d.data(), 4, (uint32_t)v.bytes.size());
        SampPut32(d.data(), 8, v.qual);
        r.insert(r.end(), d.begin(), d.end());
        area.insert(area.end(), v.bytes.begin(), v.bytes.end());
        area.resize((area.size() + 3) & ~size_t(3), 0);
    }
    r.insert(r.end(), area.begin(), area.end());
    return r;
}

// The previous release's record of a decoded object: the old fixed layouts (76-byte domain,
// 12-byte group, 40-byte user), 4 policy values, descriptor Qualifiers 0x10001 and the 21-byte
// SidUName header.
inline Bytes previous_record(const Object &o) {
    if (o.type == SampSidUNameObjectType) {
        Bytes r(21, 0);
        memcpy(r.data(), o.unix_name.data(), o.unix_name.size());
        r.insert(r.end(), o.sid.begin(), o.sid.end());
        return r;
    }
    Bytes f;
    auto put = [&](uint32_t from, uint32_t width, uint32_t to) {
        memcpy(f.data() + to, o.fixed.data() + from, width);
    };
    switch (o.type) {
    case SampDomainObjectType:
        f.assign(76, 0);
        put(SAMP_DOMAIN_MODIFIED_COUNT, 8, 0);
        put(SAMP_DOMAIN_CREATION_TIME, 4, 8);
        for (uint32_t i = 0; i < 3; i++)
            put(SAMP_DOMAIN_MAX_PASSWORD_AGE + 4 * i, 4, 12 + 4 * i);
        for (uint32_t i = 0; i < 10; i++)
            put(SAMP_DOMAIN_USER_COUNT + 4 * i, 4, 24 + 4 * i);
        put(SAMP_DOMAIN_MIN_PASSWORD_LENGTH, 8, 64);
        put(SAMP_DOMAIN_UAS_COMPATIBILITY, 1, 72);
        break;
    case SampGroupObjectType:
        f.assign(12, 0);
        put(SAMP_GROUP_RID, 8, 0);
        f[8] = o.fixed[SAMP_GROUP_ADMIN_COUNT] != 0;
        break;
    case SampUserObjectType:
        f.assign(40, 0);
        put(SAMP_USER_LAST_LOGON, 16, 0);
        put(SAMP_USER_RID, 12, 16);
        put(SAMP_USER_COUNTRY_CODE, 10, 28);
        break;
    default:
        f = o.fixed;
    }
    std::vector<Val> vals;
    uint32_t n = o.type == SampPolicyObjectType ? 4 : (uint32_t)o.val.size();
    for (uint32_t i = 0; i < n; i++)
        vals.push_back({o.val[i], o.qual[i]});
    if (o.type != SampMembershipObjectType)
        vals[0].qual = SAMP_REVISION_PREVIOUS;
    return record(f, vals);
}

// Rewrites the three files of the provisioned database of the role in the previous format.
inline void write_previous_release(bool controller) {
    SampDefinedDomainsCount = 2;
    SampAccountDomainIndex = 1;
    SampBuiltinDomainIndex = 0;
    for (int f = 0; f < 3; f++) {
        FileContext fc;
        fc.kind = f == kLsaFile ? kRootFile : kDomainFile;
        std::string path = live_path((FileId)f, controller);
        ASSERT_EQ(BlobFileOpen(path.c_str(), &fc.handle), 0u) << path;
        read_file(fc, false, nullptr);
        BlobFileClose(fc.handle);
        fc.handle = nullptr;
        BlobFileDelete(path.c_str());
        BLOB_HANDLE h = nullptr;
        ASSERT_EQ(BlobFileCreate(path.c_str(), f == kLsaFile ? 2 : 1, &h), 0u);
        for (auto &list : fc.lists)
            for (ObjectPtr &o : list) {
                Bytes r = previous_record(*o);
                if (o->type == SampServerObjectType)
                    SampPut32(r.data(), 0, SAMP_REVISION_PREVIOUS);
                uint32_t key;
                ASSERT_EQ(BlobStore(h, o->type, (uint32_t)r.size(), r.data(), 0, &key), 0u);
            }
        BlobFileClose(h);
    }
}

} // namespace fsck
