// The end-to-end tests' maker of old accounts files: reads lines of a small description on
// standard input and writes the file named by its argument with oldacct_gen.h's generator.
//   role primary|backup|member|standalone
//   group NAME [COMMENT]
//   user NAME UNIX|- PASSWORD|-|"" PRIV UID OPERATORS FLAGS GROUP,...|-
//        (PASSWORD "-": the field holds the enciphered form of the empty password)
//   access PATH ENTRY,...   with ENTRY g:GROUP:PERMS or u:UID:PERMS (PERMS as letters RWCXDAP)
//   badhash NAME            the user hash slot of NAME points at another user's record
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "oldacct_gen.h"

using namespace oldacct;
using oldacct_gen::Spec;

namespace {

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep))
        if (!part.empty())
            out.push_back(part);
    return out;
}

uint16_t perms(const std::string &letters) {
    static const char kLetters[] = "RWCXDAP";
    uint16_t p = 0;
    for (char c : letters)
        if (const char *at = strchr(kLetters, c))
            p |= (uint16_t)(1u << (at - kLetters));
    return p;
}

struct PendingAccess {
    std::string path;
    std::vector<std::string> entries;
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: mkoldacct FILE < description\n");
        return 2;
    }
    Spec s;
    s.groups.clear();
    s.user_slots = 64;
    s.access_slots = 64;
    std::vector<PendingAccess> pending;
    std::vector<std::string> null_password, bad_hash;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string kind;
        if (!(in >> kind) || kind[0] == '#')
            continue;
        if (kind == "role") {
            std::string r;
            in >> r;
            s.role = r == "primary"  ? kPrimary
                     : r == "backup" ? kBackup
                     : r == "member" ? kMember
                                     : kStandalone;
        } else if (kind == "group") {
            std::string name;
            in >> name;
            s.groups.push_back(name);
        } else if (kind == "user") {
            oldacct_gen::User u;
            std::string unix_name, password, groups;
            unsigned priv = 1, uid = 0, ops = 0, flags = 0;
            in >> u.name >> unix_name >> password >> priv >> uid >> ops >> flags >> groups;
            if (unix_name != "-")
                u.unix_name = unix_name;
            if (password == "-")
                null_password.push_back(u.name);
            else
                u.password = password;
            u.priv = (uint8_t)priv;
            u.uid = (uint16_t)uid;
            u.operators = ops;
            u.flags = (uint16_t)flags;
            if (groups != "-")
                u.groups = split(groups, ',');
            s.users.push_back(u);
        } else if (kind == "access") {
            PendingAccess a;
            std::string entries;
            in >> a.path >> entries;
            a.entries = split(entries, ',');
            pending.push_back(a);
        } else if (kind == "badhash") {
            std::string name;
            in >> name;
            bad_hash.push_back(name);
        } else {
            fprintf(stderr, "mkoldacct: unknown line: %s\n", line.c_str());
            return 2;
        }
    }
    // Hash tables at least twice the records they hold (64 at the least), so that every record
    // finds a slot.
    auto slots = [](size_t n) { return (uint16_t)std::max<size_t>(64, 2 * n + 1); };
    if (s.users.size() > 30000 || pending.size() > 30000) {
        fprintf(stderr, "mkoldacct: too many users or access lists\n");
        return 2;
    }
    s.user_slots = slots(s.users.size());
    s.access_slots = slots(pending.size());
    // The group ids are the slots the generator hashes the names to: build once to learn them.
    std::vector<uint8_t> first = oldacct_gen::build(s);
    auto group_id = [&first](const std::string &name) {
        for (uint32_t i = 0; i < kGroupCount; i++)
            if (text(first.data() + kGroupTable + i * kGroupEntry, 0, 21) == name)
                return (int)i;
        return -1;
    };
    for (const PendingAccess &p : pending) {
        oldacct_gen::Access a;
        a.path = p.path;
        // A path that is no UNIX path (\PRINT\Q1, D:\X) is kept as it stands.
        a.drive = !p.path.empty() && p.path[0] != '/';
        for (const std::string &e : p.entries) {
            std::vector<std::string> f = split(e, ':');
            if (f.size() != 3)
                continue;
            uint16_t id =
                f[0] == "g" ? (uint16_t)(0x8000 | group_id(f[1])) : (uint16_t)std::stoi(f[1]);
            a.entries.push_back({id, perms(f[2])});
        }
        s.access.push_back(a);
    }
    std::vector<uint8_t> file = oldacct_gen::build(s);
    off_t base = (off_t)kUserTable + (off_t)kHashEntry * (s.user_slots + s.access_slots);
    for (size_t n = 0; n < s.users.size(); n++) {
        const std::string &name = s.users[n].name;
        uint8_t *rec = file.data() + base + (off_t)n * kSlotSize;
        memset(rec + kUserHours, 0xFF, 21); // may log on at any hour
        for (const std::string &np : null_password) {
            if (np != name)
                continue;
            uint8_t owf[16];
            SystemFunction006("", owf);
            encipher_password(name, owf, rec + kUserPassword);
        }
    }
    for (const std::string &name : bad_hash) {
        for (uint32_t i = 0; i < s.user_slots; i++) {
            uint8_t *e = file.data() + kUserTable + i * kHashEntry;
            if (text(e, kUhName, kUhNameSize) == name)
                put16(e, kUhRecord, (uint16_t)(get16(e, kUhRecord) == 0 ? 1 : 0));
        }
    }
    std::ofstream out(argv[1], std::ios::binary);
    out.write((const char *)file.data(), (std::streamsize)file.size());
    return out ? 0 : 1;
}
