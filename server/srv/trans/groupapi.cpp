// Remote administration of global groups. The accounts layer does the work; here the argument
// cells are checked and the records turned into the LAN Manager forms. No access check is made
// here: the accounts library grants or refuses every handle the layer opens.
#include "srvtrans/groupapi.h"

#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "codeset/qvulang.h"
#include "core/names.h"
#include "srvsmb/smbsrv.h"
#include "srvtrans/accounts.h"
#include "srvtrans/rapdesc.h"
#include "srvtrans/transreq.h"
#include "rapvalues.h"

namespace {

using namespace rapvalues;

constexpr size_t kCommentMax = 256;

uint32_t le32(const unsigned char *p) {
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}
// The string an entry word of the layer's buffer points at.
const char *entry_str(const UserInfoBuffer &buf, const unsigned char *e, int word) {
    uint32_t off = le32(e + 4 * word);
    return off < buf.size ? reinterpret_cast<const char *>(buf.base + off) : "";
}
bool group_name(const char *name) {
    return WI_NetNameValidate(nullptr, name, NAMETYPE_GROUP, 0) == 0;
}
bool user_name(const char *name) {
    return WI_NetNameValidate(nullptr, name, NAMETYPE_USER, 0) == 0;
}
// A text sent in a record, converted from the client's code set (which may double it).
std::string from_client(const char *s) {
    std::string n(s ? s : "");
    std::vector<char> t(2 * n.size() + 1, '\0');
    memcpy(t.data(), n.data(), n.size());
    char work[4];
    ClientToServerCodeSetConv(t.data(), work);
    return std::string(t.data());
}
int finish(int rc) {
    return rc < 0 ? rc : rap_downlevelerror(rc);
}

} // namespace

int group_enum(SmbRequest *req) {
    uint32_t b = base(req);
    int level = int16_t(rap_arg(req, b));
    uint16_t buflen = rap_arg(req, b + 1);
    if (level != 0 && level != 1)
        return status_only(req, 124);
    UserInfoBuffer buf{};
    uint32_t count = 0, total = 0;
    int st = acc_groupenum(level, buflen, &buf, &count, &total);
    if (st != 0 && st != 234 && st != 2123)
        return status_only(req, rap_downlevelerror(st));
    Values v;
    uint32_t entries = buflen ? count : 0;
    const size_t entry = level == 0 ? 4 : 8;
    for (uint32_t i = 0; i < entries; i++) {
        const unsigned char *e = buf.base + i * entry;
        v.b(client_name(entry_str(buf, e, 0)), 21);
        if (level == 1) {
            v.w(0);
            v.t(client_name(entry_str(buf, e, 1)));
        }
    }
    int rc = reply(req, {uint16_t(total)}, v, entries);
    acc_buffree(&buf);
    if (rc == 0 && st != 0)
        rc = st;
    return finish(rc);
}

int group_add(SmbRequest *req) {
    uint32_t b = base(req);
    int level = int16_t(rap_arg(req, b));
    if (level != 0 && level != 1)
        return status_only(req, 124);
    std::string name, comment;
    if (!sent_name(req, b + 1, &name))
        return status_only(req, 87);
    if (level == 1) {
        comment = from_client(text(req, b + 4));
        if (comment.size() > kCommentMax)
            return status_only(req, 87);
    }
    if (!name_ok(name.c_str()) || !group_name(name.c_str()))
        return status_only(req, 2202);
    GroupRecord r{name.c_str(), level == 1 ? comment.c_str() : nullptr};
    return status_only(req, rap_downlevelerror(acc_groupadd(level, &r)));
}

int group_del(SmbRequest *req) {
    const char *name = text(req, base(req));
    if (!name_ok(name))
        return status_only(req, 87);
    if (!group_name(name))
        return status_only(req, 2220);
    return status_only(req, rap_downlevelerror(acc_groupsetusers(name, 0, nullptr, nullptr, 0, 1)));
}

int group_adduser(SmbRequest *req) {
    uint32_t b = base(req);
    const char *group = text(req, b), *user = text(req, b + 2);
    if (!name_ok(group))
        return status_only(req, 87);
    if (!group_name(group))
        return status_only(req, 2220);
    if (!name_ok(user))
        return status_only(req, 87);
    if (!user_name(user))
        return status_only(req, 2221);
    return status_only(req, rap_downlevelerror(acc_groupmember(group, user, 1)));
}

int group_deluser(SmbRequest *req) {
    uint32_t b = base(req);
    const char *group = text(req, b), *user = text(req, b + 2);
    if (!name_ok(group) || !group_name(group))
        return status_only(req, 2220);
    if (!name_ok(user) || !user_name(user))
        return status_only(req, 2221);
    return status_only(req, rap_downlevelerror(acc_groupmember(group, user, 0)));
}

int group_getusers(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    uint16_t buflen = rap_arg(req, b + 3);
    if (!name_ok(name))
        return status_only(req, 2220);
    if (level != 0)
        return status_only(req, 124);
    UserInfoBuffer buf{};
    uint32_t count = 0, total = 0;
    int st = acc_groupmembers(name, 0, &buf, &count, &total);
    if (st)
        return status_only(req, rap_downlevelerror(st));
    Values v;
    uint32_t entries = buflen ? count : 0;
    for (uint32_t i = 0; i < entries; i++)
        v.b(client_name(entry_str(buf, buf.base + 4 * i, 0)), 21);
    int rc = reply(req, {uint16_t(total)}, v, entries);
    acc_buffree(&buf);
    rc = finish(rc);
    return rc == 2123 ? 234 : rc;
}

int group_getinfo(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    uint16_t buflen = rap_arg(req, b + 3);
    if (!name_ok(name) || !group_name(name))
        return status_only(req, 2220);
    if (level != 0 && level != 1)
        return status_only(req, 124);
    UserInfoBuffer buf{};
    int st = acc_groupgetinfo(name, level, &buf);
    if (st)
        return status_only(req, rap_downlevelerror(st));
    Values v;
    v.b(client_name(entry_str(buf, buf.base, 0)), 21);
    uint32_t size = 21;
    if (level == 1) {
        std::string c = client_name(entry_str(buf, buf.base, 1));
        v.w(0);
        v.t(c);
        size = 26 + uint32_t(c.size()) + 1;
    }
    int rc = reply(req, {uint16_t(size)}, buflen ? v : Values{}, buflen ? 1 : 0);
    acc_buffree(&buf);
    return finish(rc);
}

int group_setinfo(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    int field = rap_arg(req, b + 3);
    if (!name_ok(name))
        return status_only(req, 87);
    if (!group_name(name))
        return status_only(req, 2202);
    if (level != 1)
        return status_only(req, 124);
    std::string comment;
    if (field == 0) {
        std::string sent;
        if (!sent_name(req, b + 4, &sent) || !name_ok(sent.c_str()) ||
            strcasecmp(sent.c_str(), name) != 0)
            return status_only(req, 87);
        comment = from_client(text(req, b + 7));
    } else if (field == 2) {
        comment = from_client(text(req, b + 4));
    } else {
        return status_only(req, 87);
    }
    if (comment.size() > kCommentMax)
        return status_only(req, 87);
    GroupRecord r{nullptr, comment.c_str()};
    return status_only(req, rap_downlevelerror(acc_groupsetinfo(name, 1, &r)));
}

int group_setusers(SmbRequest *req) {
    uint32_t b = base(req);
    const char *name = text(req, b);
    int level = int16_t(rap_arg(req, b + 2));
    uint32_t entries = rap_arg(req, b + 3);
    if (level != 0)
        return status_only(req, 124);
    uint32_t n = rap_arg(req, b + 7);
    if (n != entries || b + 8 + 2 * n > req->tr_argcount)
        return status_only(req, 87);
    std::vector<std::string> names(n);
    std::vector<const char *> ptrs(n);
    for (uint32_t i = 0; i < n; i++) {
        if (!sent_name(req, b + 8 + 2 * i, &names[i]) || !name_ok(names[i].c_str()))
            return status_only(req, 87);
        ptrs[i] = names[i].c_str();
    }
    return status_only(req, rap_downlevelerror(acc_groupsetusers(name ? name : "", 0, ptrs.data(),
                                                                 nullptr, n, 0)));
}
