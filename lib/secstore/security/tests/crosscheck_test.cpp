// Outside cross-check: descriptors built here, parsed by impacket (Debian's python3), must show
// the same owner, group and ACEs as our own reading; SID texts must match DisplaySid.
#include "sectest.h"

#include <memory>

namespace {

using sectest::acl;
using sectest::sid;

std::string sid_text(PSID s) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    DisplaySid(f, s);
    fclose(f);
    std::string out(buf, len);
    free(buf);
    return out;
}

std::string aces_text(PSECURITY_DESCRIPTOR sd, bool dacl) {
    BOOLEAN present = 0, d;
    PACL a = nullptr;
    if (dacl)
        RtlGetDaclSecurityDescriptor(sd, &present, &a, &d);
    else
        RtlGetSaclSecurityDescriptor(sd, &present, &a, &d);
    if (!present || !a)
        return "-";
    if (!a->AceCount)
        return "empty";
    std::string out;
    const uint8_t *p = (const uint8_t *)a + 8;
    for (int i = 0; i < a->AceCount; i++) {
        uint32_t mask;
        memcpy(&mask, p + 4, 4);
        char head[64];
        snprintf(head, sizeof head, "%d,%d,0x%08x,", p[0], p[1], mask);
        out += (i ? ";" : "") + std::string(head) + sid_text((PSID)(p + 8));
        p += p[2] | p[3] << 8;
    }
    return out;
}

std::string expected(const std::string &name, PSECURITY_DESCRIPTOR sd) {
    PSID owner = nullptr, group = nullptr;
    BOOLEAN d;
    RtlGetOwnerSecurityDescriptor(sd, &owner, &d);
    RtlGetGroupSecurityDescriptor(sd, &group, &d);
    return name + " owner=" + (owner ? sid_text(owner) : "-") +
           " group=" + (group ? sid_text(group) : "-") + " dacl=" + aces_text(sd, true) +
           " sacl=" + aces_text(sd, false);
}

std::string hex(PSECURITY_DESCRIPTOR sd) {
    uint32_t len = RtlLengthSecurityDescriptor(sd);
    std::string out;
    char b[3];
    for (uint32_t i = 0; i < len; i++) {
        snprintf(b, sizeof b, "%02x", ((uint8_t *)sd)[i]);
        out += b;
    }
    return out;
}

TEST(CrossCheck, ImpacketReadsOurDescriptors) {
    if (system("/usr/bin/python3 -c 'import impacket.ldap.ldaptypes' 2>/dev/null") != 0)
        GTEST_SKIP() << "needs Debian's python3-impacket";
    sectest::init_security();
    auto U = sid(5, {21, 3001, 3002, 3003, 1000});
    auto G = sid(5, {21, 3001, 3002, 3003, 513});
    sectest::User user(U, {{G, 0x7}, {sid(5, {32, 544}), 0xF}}, 65534, SeSystemDefaultDacl);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> sds;

    const ACE_TEMPLATE table[] = {
        {0, 0x3, 0, 0x001F01FF, &SeAliasAdminsSid},
        {1, 0, 0, 0x00040000, &SeAnonymousSid},
        {0, 0x2, 0, 0x001200A9, &SeWorldSid},
        {2, 0, 0xC0, 0x00010000, &SeWorldSid},
    };
    PSECURITY_DESCRIPTOR abs = nullptr;
    ASSERT_EQ(NetpCreateSecurityDescriptor(table, 4, SeLocalSystemSid, SeAliasAdminsSid, &abs),
              STATUS_SUCCESS);
    sds.push_back({"netp", sectest::self_relative(abs)});
    lmfree(abs);

    auto pdacl = acl({{0, CONTAINER_INHERIT_ACE, GENERIC_ALL, SeCreatorOwnerSid},
                      {0, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_READ, SeWorldSid},
                      {1, OBJECT_INHERIT_ACE, 0x2, G.data()}});
    auto psacl = acl({{2, 0x80 | OBJECT_INHERIT_ACE, GENERIC_WRITE, SeWorldSid}});
    sectest::AbsSD parent(SeAliasAdminsSid, SeAliasAdminsSid, &pdacl, true, &psacl);
    for (int dir = 0; dir < 2; dir++) {
        PSECURITY_DESCRIPTOR out = nullptr;
        ASSERT_EQ(SeAssignSecurity(nullptr, parent.get(), nullptr, &out, dir, &user.subject,
                                   &SepFileMapping, 1, 0),
                  STATUS_SUCCESS);
        uint32_t len = RtlLengthSecurityDescriptor(out);
        sds.push_back({dir ? "assign-dir" : "assign-file",
                       std::vector<uint8_t>((uint8_t *)out, (uint8_t *)out + len)});
        if (dir) {
            auto mdacl = acl({{0, 0, GENERIC_ALL, U.data()}, {1, 0, 0x1, SeNetworkSid}});
            sectest::AbsSD mod(SeAliasAdminsSid, G.data(), &mdacl);
            ASSERT_EQ(SeSetSecurityDescriptorInfo(nullptr, &user.subject, 0x7, mod.get(), &out,
                                                  &SepFileMapping),
                      STATUS_SUCCESS);
            len = RtlLengthSecurityDescriptor(out);
            sds.push_back({"set", std::vector<uint8_t>((uint8_t *)out, (uint8_t *)out + len)});
        }
        lmfree(out);
    }

    std::string input = ozktest::root_path("sds.txt"), output = ozktest::root_path("out.txt");
    std::string text, want;
    for (auto &[name, bytes] : sds) {
        text += name + " " + hex(bytes.data()) + "\n";
        want += expected(name, bytes.data()) + "\n";
    }
    ASSERT_TRUE(ozktest::write_file(input, text));
    std::string cmd =
        "/usr/bin/python3 " SEC_SRC_DIR "/sddump.py '" + input + "' > '" + output + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(ozktest::read_file(output), want);
    if (getenv("SEC_SHOW_DUMP"))
        printf("%s", want.c_str());
    EXPECT_NE(want.find("assign-dir owner=S-1-5-21-3001-3002-3003-1000"), std::string::npos);
}

} // namespace
