// The tests' generator of old accounts files: a header with its domain-wide settings and
// computer records, the group table, users with their groups, UNIX links and enciphered
// passwords, and access lists, laid out as the server kept them, hashed into their tables.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "core/crypto.h"
#include "oldacct/oldacct.h"

namespace oldacct_gen {

using namespace oldacct;

struct User {
    std::string name, unix_name, password; // password in clear; empty: none
    std::vector<std::string> groups;       // group names
    uint8_t priv = 1;                      // 0 guest, 1 user, 2 administrator
    uint16_t uid = 0;
    uint32_t operators = 0;
    uint16_t flags = 0;
    std::string full_name, comment;
};

struct Access {
    std::string path;
    std::vector<std::pair<uint16_t, uint16_t>> entries; // {id (0x8000: group), permissions}
    bool drive = false; // the path stands as it is (no "C:" is put before it)
};

struct Spec {
    uint32_t version = kVersion;
    uint16_t role = kStandalone;
    uint16_t user_slots = 16, access_slots = 16;
    std::string comment = "old accounts";
    uint16_t min_len = 6, history = 0, lockout = 0;
    uint32_t max_age = 3628800, min_age = 0, logoff = 0xFFFFFFFF;
    std::string local = "LOCALSRV", primary = "PDCSRV";
    uint32_t local_date = 0, primary_date = 86400, local_counter = 7, primary_counter = 9;
    uint32_t user_count = 100;
    std::vector<std::string> groups = {"ADMINS", "USERS", "GUESTS"}; // hashed into the table
    std::vector<User> users;
    std::vector<Access> access;
};

// Puts an entry at the slot a look-up reaches first for its key.
inline void place(std::vector<uint8_t> &table, uint32_t entry, uint32_t key_off, uint32_t slots,
                  const std::string &key, const std::vector<uint8_t> &bytes) {
    auto empty = [&](uint32_t i) { return table[i * entry + key_off] == 0; };
    uint32_t i = hash1(key, slots);
    if (!empty(i)) {
        i = hash2(key, slots);
        while (!empty(i))
            i = (i + 1) % slots;
    }
    memcpy(table.data() + i * entry, bytes.data(), entry);
}

inline std::vector<uint8_t> build(const Spec &s) {
    std::vector<uint8_t> h(kHeaderSize, 0), groups(kGroupEntry * kGroupCount, 0);
    std::vector<uint8_t> users((size_t)kHashEntry * s.user_slots, 0),
        access((size_t)kHashEntry * s.access_slots, 0);
    put32(h.data(), kHdrVersion, s.version);
    put32(h.data(), kHdrUserCount, s.user_count);
    set_text(h.data(), kHdrComment, kHdrCommentSize, s.comment);
    uint8_t *m = h.data() + kHdrModals;
    put16(m, kModMinLen, s.min_len);
    put32(m, kModMaxAge, s.max_age);
    put32(m, kModMinAge, s.min_age);
    put32(m, kModLogoff, s.logoff);
    put16(m, kModHistory, s.history);
    put16(m, kModLockout, s.lockout);
    for (int i = 0; i < 2; i++) {
        uint8_t *c = h.data() + (i ? kHdrPrimary : kHdrLocal);
        set_text(c, kCompName, kCompNameSize, i ? s.primary : s.local);
        put32(c, kCompDate, i ? s.primary_date : s.local_date);
        put32(c, kCompCounter, i ? s.primary_counter : s.local_counter);
    }
    put16(h.data(), kHdrRole, s.role);
    put16(h.data(), kHdrUserSlots, s.user_slots);
    put16(h.data(), kHdrAccessSlots, s.access_slots);
    put16(h.data(), kHdrUsers, (uint16_t)s.users.size());
    put16(h.data(), kHdrAccesses, (uint16_t)s.access.size());
    for (const std::string &g : s.groups) {
        std::vector<uint8_t> e(kGroupEntry, 0);
        set_text(e.data(), 0, 21, g);
        place(groups, kGroupEntry, 0, kGroupCount, g, e);
    }
    // A group's id is the slot its name hashed to.
    auto group_id = [&groups](const std::string &name) {
        for (uint32_t i = 0; i < kGroupCount; i++)
            if (text(groups.data() + i * kGroupEntry, 0, 21) == name)
                return (int)i;
        return -1;
    };

    std::vector<uint8_t> records;
    uint16_t n = 0;
    for (const User &u : s.users) {
        std::vector<uint8_t> r(kSlotSize, 0);
        set_text(r.data(), kUserName, kUserNameSize, u.name);
        set_text(r.data(), kUserUnix, kUserUnixSize, u.unix_name);
        for (const std::string &name : u.groups)
            if (int g = group_id(name); g >= 0)
                r[kUserGroups + g / 8] |= (uint8_t)(1u << (g % 8));
        if (!u.password.empty()) {
            uint8_t owf[16];
            SystemFunction006(u.password.c_str(), owf);
            encipher_password(u.name, owf, r.data() + kUserPassword);
        }
        r[kUserPriv] = u.priv;
        put16(r.data(), kUserId, u.uid);
        put32(r.data(), kUserOperators, u.operators);
        put16(r.data(), kUserFlags, u.flags);
        set_text(r.data(), kUserFullName, 49, u.full_name);
        set_text(r.data(), kUserComment, 50, u.comment);
        put32(r.data(), kUserExpires, 0xFFFFFFFF);
        std::vector<uint8_t> e(kHashEntry, 0);
        put16(e.data(), kUhRecord, n++);
        set_text(e.data(), kUhName, kUhNameSize, u.name);
        place(users, kHashEntry, kUhName, s.user_slots, u.name, e);
        records.insert(records.end(), r.begin(), r.end());
    }
    for (const Access &a : s.access) {
        std::vector<uint8_t> r(kSlotSize, 0);
        set_text(r.data(), kAccPath, kAccPathSize, a.path);
        r[kAccDrive] = a.drive ? 1 : 0;
        put16(r.data(), kAccCount, (uint16_t)a.entries.size());
        for (size_t i = 0; i < a.entries.size() && i < kAccMaxEntries; i++) {
            put16(r.data(), (uint32_t)(kAccEntries + 4 * i), a.entries[i].first);
            put16(r.data(), (uint32_t)(kAccEntries + 4 * i + 2), a.entries[i].second);
        }
        std::vector<uint8_t> e(kHashEntry, 0);
        put16(e.data(), kAhRecord, n++);
        put16(e.data(), kAhLength, (uint16_t)a.path.size());
        std::string key = access_key(a.path);
        set_text(e.data(), kAhKey, kAhKeySize, key);
        place(access, kHashEntry, kAhKey, s.access_slots, key, e);
        records.insert(records.end(), r.begin(), r.end());
    }
    std::vector<uint8_t> file = h;
    for (const auto *part : {&groups, &users, &access, &records})
        file.insert(file.end(), part->begin(), part->end());
    return file;
}

} // namespace oldacct_gen
