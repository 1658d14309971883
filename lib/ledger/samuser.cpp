// Users of the account domain: open, delete, the information classes read and written, and the
// groups of a user. A set of any class becomes one list of field changes (the all-information
// record's WhichFields) with the access each field needs; password forms come in clear from
// in-process callers and encrypted with the call's session key from remote ones.
#include <string.h>
#include <time.h>

#include <algorithm>

#include "core/crypto.h"
#include "samp.h"

using namespace ledger;

namespace {

constexpr uint32_t kReadGeneral = 0x3Fu; // names, ids, comments
constexpr uint32_t kReadPreferences = 0xC00020u;
constexpr uint32_t kReadLogon = 0x3FFC0u;
constexpr uint32_t kReadAccount = 0x83C0000u; // ... and PasswordExpired

constexpr uint32_t kPasswordBits = USER_ALL_NTPASSWORDPRESENT | USER_ALL_LMPASSWORDPRESENT;

void slot(OLD_LARGE_INTEGER &t, uint32_t v) {
    t.LowPart = v;
    t.HighPart = (int32_t)v < 0 ? -1 : 0;
}

// The readable view of a user record.
struct View {
    const Obj &u;
    const Obj &dom;
    bool ok = true;
    View(const Obj &user, const Obj &d) : u(user), dom(d) {}
    void str(MBSCHAR_STRING &s, uint32_t attr) {
        if (!dup_string(s, u.text(attr)))
            ok = false;
    }
    void hours(SAMPR_LOGON_HOURS &h) {
        const Bytes &v = u.vals[SAMP_USER_ATTR_LOGON_HOURS];
        h.UnitsPerWeek = (uint16_t)(u.quals[SAMP_USER_ATTR_LOGON_HOURS] & 0xFFFF);
        h.LogonHours = nullptr;
        if (v.empty())
            return;
        h.LogonHours = static_cast<uint8_t *>(lmmalloc(v.size()));
        if (!h.LogonHours) {
            ok = false;
            return;
        }
        memcpy(h.LogonHours, v.data(), v.size());
    }
    uint32_t can_change() const {
        int32_t last = (int32_t)u.u32(SAMP_USER_PASSWORD_LAST_SET);
        int32_t age = (int32_t)dom.u32(SAMP_DOMAIN_MIN_PASSWORD_AGE);
        int64_t t = (int64_t)last - (age < 0 ? (int64_t)age : 0);
        return t > 0x7FFFFFFE ? LEDGER_TIME_NEVER : (uint32_t)t;
    }
    uint32_t must_change() const {
        int32_t last = (int32_t)u.u32(SAMP_USER_PASSWORD_LAST_SET);
        int32_t age = (int32_t)dom.u32(SAMP_DOMAIN_MAX_PASSWORD_AGE);
        if (last == 0)
            return 0;
        if ((u.u32(SAMP_USER_ACCOUNT_CONTROL) & USER_DONT_EXPIRE_PASSWORD) || age == INT32_MIN ||
            age >= 0)
            return LEDGER_TIME_NEVER;
        int64_t t = (int64_t)last - age;
        return t > 0x7FFFFFFE ? LEDGER_TIME_NEVER : (uint32_t)t;
    }
};

void free_all(VOR_SAMPR_USER_ALL_INFORMATION &a) {
    MBSCHAR_STRING *s[] = {&a.UserName,    &a.FullName,    &a.HomeDirectory, &a.HomeDirectoryDrive,
                           &a.ScriptPath,  &a.ProfilePath, &a.AdminComment,  &a.WorkStations,
                           &a.UserComment, &a.Parameters,  &a.LmOwfPassword, &a.NtOwfPassword,
                           &a.PrivateData};
    for (MBSCHAR_STRING *x : s)
        lmfree(x->Buffer);
    lmfree(a.SecurityDescriptor.SecurityDescriptor);
    lmfree(a.LogonHours.LogonHours);
}

void fill_all(View &v, uint32_t fields, VOR_SAMPR_USER_ALL_INFORMATION &a) {
    const Obj &u = v.u;
    a.WhichFields = fields;
    a.UserId = u.id;
    if (fields & USER_ALL_USERNAME)
        v.str(a.UserName, SAMP_USER_ATTR_ACCOUNT_NAME);
    if (fields & USER_ALL_FULLNAME)
        v.str(a.FullName, SAMP_USER_ATTR_FULL_NAME);
    if (fields & USER_ALL_PRIMARYGROUPID)
        a.PrimaryGroupId = u.u32(SAMP_USER_PRIMARY_GROUP);
    if (fields & USER_ALL_ADMINCOMMENT)
        v.str(a.AdminComment, SAMP_USER_ATTR_ADMIN_COMMENT);
    if (fields & USER_ALL_USERCOMMENT)
        v.str(a.UserComment, SAMP_USER_ATTR_USER_COMMENT);
    if (fields & USER_ALL_HOMEDIRECTORY)
        v.str(a.HomeDirectory, SAMP_USER_ATTR_HOME_DIRECTORY);
    if (fields & USER_ALL_HOMEDIRECTORYDRIVE)
        v.str(a.HomeDirectoryDrive, SAMP_USER_ATTR_HOME_DRIVE);
    if (fields & USER_ALL_SCRIPTPATH)
        v.str(a.ScriptPath, SAMP_USER_ATTR_SCRIPT_PATH);
    if (fields & USER_ALL_PROFILEPATH)
        v.str(a.ProfilePath, SAMP_USER_ATTR_PROFILE_PATH);
    if (fields & USER_ALL_WORKSTATIONS)
        v.str(a.WorkStations, SAMP_USER_ATTR_WORKSTATIONS);
    if (fields & USER_ALL_LASTLOGON)
        slot(a.LastLogon, u.u32(SAMP_USER_LAST_LOGON));
    if (fields & USER_ALL_LASTLOGOFF)
        slot(a.LastLogoff, u.u32(SAMP_USER_LAST_LOGOFF));
    if (fields & USER_ALL_LOGONHOURS)
        v.hours(a.LogonHours);
    if (fields & USER_ALL_BADPASSWORDCOUNT)
        a.BadPasswordCount = u.u16(SAMP_USER_BAD_PASSWORD_COUNT);
    if (fields & USER_ALL_LOGONCOUNT)
        a.LogonCount = u.u16(SAMP_USER_LOGON_COUNT);
    if (fields & USER_ALL_PASSWORDCANCHANGE)
        slot(a.PasswordCanChange, v.can_change());
    if (fields & USER_ALL_PASSWORDMUSTCHANGE)
        slot(a.PasswordMustChange, v.must_change());
    if (fields & USER_ALL_PASSWORDLASTSET)
        slot(a.PasswordLastSet, u.u32(SAMP_USER_PASSWORD_LAST_SET));
    if (fields & USER_ALL_ACCOUNTEXPIRES)
        slot(a.AccountExpires, u.u32(SAMP_USER_ACCOUNT_EXPIRES));
    if (fields & USER_ALL_USERACCOUNTCONTROL)
        a.UserAccountControl = u.u32(SAMP_USER_ACCOUNT_CONTROL);
    if (fields & USER_ALL_PARAMETERS)
        v.str(a.Parameters, SAMP_USER_ATTR_PARAMETERS);
    if (fields & USER_ALL_COUNTRYCODE)
        a.CountryCode = u.u16(SAMP_USER_COUNTRY_CODE);
    if (fields & USER_ALL_CODEPAGE)
        a.CodePage = u.u16(SAMP_USER_CODE_PAGE);
    if (fields & USER_ALL_PASSWORDEXPIRED)
        a.PasswordExpired = u.u32(SAMP_USER_PASSWORD_LAST_SET) == 0;
}

// Fields of the all-information record that the granted access lets a query fill. Password
// forms are never among them.
uint32_t readable(uint32_t granted) {
    uint32_t f = USER_ALL_USERID;
    if (granted & USER_READ_GENERAL)
        f |= kReadGeneral;
    if (granted & USER_READ_PREFERENCES)
        f |= kReadPreferences;
    if (granted & USER_READ_LOGON)
        f |= kReadLogon;
    if (granted & USER_READ_ACCOUNT)
        f |= kReadAccount;
    return f;
}

uint32_t query_need(uint32_t c) {
    switch (c) {
    case 1:
    case 6:
    case 7:
    case 8:
    case 9:
    case 13:
        return USER_READ_GENERAL;
    case 2:
        return USER_READ_GENERAL | USER_READ_PREFERENCES;
    case 3:
    case 5:
        return USER_READ_GENERAL | USER_READ_PREFERENCES | USER_READ_LOGON | USER_READ_ACCOUNT;
    case 4:
    case 10:
    case 11:
    case 12:
    case 14:
    case 19:
        return USER_READ_LOGON;
    case 16:
    case 17:
    case 20:
        return USER_READ_ACCOUNT;
    }
    return 0;
}

NTSTATUS query_user(SAMPR_HANDLE h, uint32_t c, VOR_SAMPR_USER_INFO_BUFFER **out) {
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    HandleInfo hi;
    bool known = (c >= 1 && c <= 14) || c == 16 || c == 17 || (c >= 19 && c <= 22);
    NTSTATUS s = begin(h, HANDLE_USER, known ? query_need(c) : 0, hi);
    if (s)
        return s;
    if (!known)
        return kInvalidInfoClass;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj dom, u;
    if ((s = load(hi.domain, 0, SampDomainObjectType, dom)) != 0 ||
        (s = load_handle_object(hi, u)) != 0)
        return s;
    VOR_SAMPR_USER_INFO_BUFFER *b =
        static_cast<VOR_SAMPR_USER_INFO_BUFFER *>(lmcalloc(1, sizeof *b));
    if (!b)
        return kNoMemory;
    View v(u, dom);
    switch (c) {
    case 1:
        v.str(b->General.UserName, SAMP_USER_ATTR_ACCOUNT_NAME);
        v.str(b->General.FullName, SAMP_USER_ATTR_FULL_NAME);
        b->General.PrimaryGroupId = u.u32(SAMP_USER_PRIMARY_GROUP);
        v.str(b->General.AdminComment, SAMP_USER_ATTR_ADMIN_COMMENT);
        v.str(b->General.UserComment, SAMP_USER_ATTR_USER_COMMENT);
        break;
    case 2:
        v.str(b->Preferences.UserComment, SAMP_USER_ATTR_USER_COMMENT);
        dup_string(b->Preferences.Reserved1, "");
        b->Preferences.CountryCode = u.u16(SAMP_USER_COUNTRY_CODE);
        b->Preferences.CodePage = u.u16(SAMP_USER_CODE_PAGE);
        break;
    case 3: {
        SAMPR_USER_LOGON_INFORMATION &l = b->Logon;
        v.str(l.UserName, SAMP_USER_ATTR_ACCOUNT_NAME);
        v.str(l.FullName, SAMP_USER_ATTR_FULL_NAME);
        l.UserId = u.id;
        l.PrimaryGroupId = u.u32(SAMP_USER_PRIMARY_GROUP);
        v.str(l.HomeDirectory, SAMP_USER_ATTR_HOME_DIRECTORY);
        v.str(l.HomeDirectoryDrive, SAMP_USER_ATTR_HOME_DRIVE);
        v.str(l.ScriptPath, SAMP_USER_ATTR_SCRIPT_PATH);
        v.str(l.ProfilePath, SAMP_USER_ATTR_PROFILE_PATH);
        v.str(l.WorkStations, SAMP_USER_ATTR_WORKSTATIONS);
        slot(l.LastLogon, u.u32(SAMP_USER_LAST_LOGON));
        slot(l.LastLogoff, u.u32(SAMP_USER_LAST_LOGOFF));
        slot(l.PasswordLastSet, u.u32(SAMP_USER_PASSWORD_LAST_SET));
        slot(l.PasswordCanChange, v.can_change());
        slot(l.PasswordMustChange, v.must_change());
        v.hours(l.LogonHours);
        l.BadPasswordCount = u.u16(SAMP_USER_BAD_PASSWORD_COUNT);
        l.LogonCount = u.u16(SAMP_USER_LOGON_COUNT);
        l.UserAccountControl = u.u32(SAMP_USER_ACCOUNT_CONTROL);
        break;
    }
    case 4:
        v.hours(b->LogonHours);
        break;
    case 5: {
        SAMPR_USER_ACCOUNT_INFORMATION &a = b->Account;
        v.str(a.UserName, SAMP_USER_ATTR_ACCOUNT_NAME);
        v.str(a.FullName, SAMP_USER_ATTR_FULL_NAME);
        a.UserId = u.id;
        a.PrimaryGroupId = u.u32(SAMP_USER_PRIMARY_GROUP);
        v.str(a.HomeDirectory, SAMP_USER_ATTR_HOME_DIRECTORY);
        v.str(a.HomeDirectoryDrive, SAMP_USER_ATTR_HOME_DRIVE);
        v.str(a.ScriptPath, SAMP_USER_ATTR_SCRIPT_PATH);
        v.str(a.ProfilePath, SAMP_USER_ATTR_PROFILE_PATH);
        v.str(a.AdminComment, SAMP_USER_ATTR_ADMIN_COMMENT);
        v.str(a.WorkStations, SAMP_USER_ATTR_WORKSTATIONS);
        slot(a.LastLogon, u.u32(SAMP_USER_LAST_LOGON));
        slot(a.LastLogoff, u.u32(SAMP_USER_LAST_LOGOFF));
        v.hours(a.LogonHours);
        a.BadPasswordCount = u.u16(SAMP_USER_BAD_PASSWORD_COUNT);
        a.LogonCount = u.u16(SAMP_USER_LOGON_COUNT);
        slot(a.PasswordLastSet, u.u32(SAMP_USER_PASSWORD_LAST_SET));
        slot(a.AccountExpires, u.u32(SAMP_USER_ACCOUNT_EXPIRES));
        a.UserAccountControl = u.u32(SAMP_USER_ACCOUNT_CONTROL);
        break;
    }
    case 6:
        v.str(b->Name.UserName, SAMP_USER_ATTR_ACCOUNT_NAME);
        v.str(b->Name.FullName, SAMP_USER_ATTR_FULL_NAME);
        break;
    case 7:
        v.str(b->AccountName, SAMP_USER_ATTR_ACCOUNT_NAME);
        break;
    case 8:
        v.str(b->FullName, SAMP_USER_ATTR_FULL_NAME);
        break;
    case 9:
        b->PrimaryGroupId = u.u32(SAMP_USER_PRIMARY_GROUP);
        break;
    case 10:
        v.str(b->Home.HomeDirectory, SAMP_USER_ATTR_HOME_DIRECTORY);
        v.str(b->Home.HomeDirectoryDrive, SAMP_USER_ATTR_HOME_DRIVE);
        break;
    case 11:
        v.str(b->Script, SAMP_USER_ATTR_SCRIPT_PATH);
        break;
    case 12:
        v.str(b->Profile, SAMP_USER_ATTR_PROFILE_PATH);
        break;
    case 13:
        v.str(b->AdminComment, SAMP_USER_ATTR_ADMIN_COMMENT);
        break;
    case 14:
        v.str(b->WorkStations, SAMP_USER_ATTR_WORKSTATIONS);
        break;
    case 16:
        b->Control = u.u32(SAMP_USER_ACCOUNT_CONTROL);
        break;
    case 17:
        slot(b->Expires, u.u32(SAMP_USER_ACCOUNT_EXPIRES));
        break;
    case 19:
        b->Internal2.StatisticsToApply = 0;
        slot(b->Internal2.LastLogon, u.u32(SAMP_USER_LAST_LOGON));
        slot(b->Internal2.LastLogoff, u.u32(SAMP_USER_LAST_LOGOFF));
        b->Internal2.BadPasswordCount = u.u16(SAMP_USER_BAD_PASSWORD_COUNT);
        b->Internal2.LogonCount = u.u16(SAMP_USER_LOGON_COUNT);
        break;
    case 20:
        v.str(b->Parameters, SAMP_USER_ATTR_PARAMETERS);
        break;
    case 21:
    case 22:
        fill_all(v, readable(hi.granted), b->All);
        if (c == 22)
            slot(b->Internal3.LastBadPasswordTime, u.u32(SAMP_USER_LAST_BAD_PASSWORD));
        break;
    }
    if (!v.ok) {
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, c);
        return kNoMemory;
    }
    *out = b;
    return 0;
}

// ---- Sets -----------------------------------------------------------------------------------

enum Source { FROM_LOCAL, FROM_REMOTE };

// One set request as field changes.
struct Change {
    uint32_t which = 0;
    const VOR_SAMPR_USER_ALL_INFORMATION *all = nullptr; // field values for the which bits
    VOR_SAMPR_USER_ALL_INFORMATION own{};                // values of the narrower classes
    const MBSCHAR_STRING *clear = nullptr;               // clear new password
    bool check_length = true;
    const uint8_t *nt = nullptr, *lm = nullptr; // one-way forms (clear or encrypted)
    bool nt_present = false, lm_present = false, encrypted = false;
    const SAMPR_ENCRYPTED_USER_PASSWORD *buffer = nullptr;
    bool expired_given = false;
    uint8_t expired = 0;
    const SAMPR_USER_INTERNAL2_INFORMATION *stats = nullptr;
};

struct FieldAccess {
    uint32_t bit, access;
};
const FieldAccess kFieldAccess[] = {
    {USER_ALL_USERNAME, USER_WRITE_ACCOUNT},
    {USER_ALL_FULLNAME, USER_WRITE_ACCOUNT},
    {USER_ALL_PRIMARYGROUPID, USER_WRITE_ACCOUNT},
    {USER_ALL_ADMINCOMMENT, USER_WRITE_ACCOUNT},
    {USER_ALL_USERCOMMENT, USER_WRITE_PREFERENCES},
    {USER_ALL_HOMEDIRECTORY, USER_WRITE_ACCOUNT},
    {USER_ALL_HOMEDIRECTORYDRIVE, USER_WRITE_ACCOUNT},
    {USER_ALL_SCRIPTPATH, USER_WRITE_ACCOUNT},
    {USER_ALL_PROFILEPATH, USER_WRITE_ACCOUNT},
    {USER_ALL_WORKSTATIONS, USER_WRITE_ACCOUNT},
    {USER_ALL_LOGONHOURS, USER_WRITE_ACCOUNT},
    {USER_ALL_ACCOUNTEXPIRES, USER_WRITE_ACCOUNT},
    {USER_ALL_USERACCOUNTCONTROL, 0x60030u},
    {USER_ALL_PARAMETERS, USER_WRITE_ACCOUNT},
    {USER_ALL_COUNTRYCODE, USER_WRITE_PREFERENCES},
    {USER_ALL_CODEPAGE, USER_WRITE_PREFERENCES},
    {USER_ALL_NTPASSWORDPRESENT, USER_FORCE_PASSWORD_CHANGE},
    {USER_ALL_LMPASSWORDPRESENT, USER_FORCE_PASSWORD_CHANGE},
    {USER_ALL_PASSWORDEXPIRED, USER_FORCE_PASSWORD_CHANGE},
    {USER_ALL_SECURITYDESCRIPTOR, SAM_WRITE_DAC},
};
constexpr uint32_t kSettable = 0x1BF827FBu;

uint32_t need_of(uint32_t which) {
    uint32_t need = 0;
    for (const FieldAccess &f : kFieldAccess)
        if (which & f.bit)
            need |= f.access;
    return need;
}

bool text_ok(const MBSCHAR_STRING &s) {
    return s.MaximumLength >= s.Length && (s.Length == 0 || s.Buffer);
}

// The class's record as a change; 0xC0000003 for a class that is not set.
NTSTATUS to_change(uint32_t c, VOR_SAMPR_USER_INFO_BUFFER *b, Source src, Change &ch) {
    VOR_SAMPR_USER_ALL_INFORMATION &o = ch.own;
    ch.all = &o;
    switch (c) {
    case 1:
        o.UserName = b->General.UserName;
        o.FullName = b->General.FullName;
        o.PrimaryGroupId = b->General.PrimaryGroupId;
        o.AdminComment = b->General.AdminComment;
        o.UserComment = b->General.UserComment;
        ch.which = USER_ALL_USERNAME | USER_ALL_FULLNAME | USER_ALL_PRIMARYGROUPID |
                   USER_ALL_ADMINCOMMENT | USER_ALL_USERCOMMENT;
        return 0;
    case 2:
        o.UserComment = b->Preferences.UserComment;
        o.CountryCode = b->Preferences.CountryCode;
        o.CodePage = b->Preferences.CodePage;
        ch.which = USER_ALL_USERCOMMENT | USER_ALL_COUNTRYCODE | USER_ALL_CODEPAGE;
        return 0;
    case 3: {
        const SAMPR_USER_LOGON_INFORMATION &l = b->Logon;
        o.UserName = l.UserName;
        o.FullName = l.FullName;
        o.PrimaryGroupId = l.PrimaryGroupId;
        o.HomeDirectory = l.HomeDirectory;
        o.HomeDirectoryDrive = l.HomeDirectoryDrive;
        o.ScriptPath = l.ScriptPath;
        o.ProfilePath = l.ProfilePath;
        o.WorkStations = l.WorkStations;
        o.LogonHours = l.LogonHours;
        o.UserAccountControl = l.UserAccountControl;
        ch.which = USER_ALL_USERNAME | USER_ALL_FULLNAME | USER_ALL_PRIMARYGROUPID |
                   USER_ALL_HOMEDIRECTORY | USER_ALL_HOMEDIRECTORYDRIVE | USER_ALL_SCRIPTPATH |
                   USER_ALL_PROFILEPATH | USER_ALL_WORKSTATIONS | USER_ALL_LOGONHOURS |
                   USER_ALL_USERACCOUNTCONTROL;
        return 0;
    }
    case 4:
        o.LogonHours = b->LogonHours;
        ch.which = USER_ALL_LOGONHOURS;
        return 0;
    case 5: {
        const SAMPR_USER_ACCOUNT_INFORMATION &a = b->Account;
        o.UserName = a.UserName;
        o.FullName = a.FullName;
        o.PrimaryGroupId = a.PrimaryGroupId;
        o.HomeDirectory = a.HomeDirectory;
        o.HomeDirectoryDrive = a.HomeDirectoryDrive;
        o.ScriptPath = a.ScriptPath;
        o.ProfilePath = a.ProfilePath;
        o.AdminComment = a.AdminComment;
        o.WorkStations = a.WorkStations;
        o.LogonHours = a.LogonHours;
        o.AccountExpires = a.AccountExpires;
        o.UserAccountControl = a.UserAccountControl;
        ch.which = USER_ALL_USERNAME | USER_ALL_FULLNAME | USER_ALL_PRIMARYGROUPID |
                   USER_ALL_HOMEDIRECTORY | USER_ALL_HOMEDIRECTORYDRIVE | USER_ALL_SCRIPTPATH |
                   USER_ALL_PROFILEPATH | USER_ALL_ADMINCOMMENT | USER_ALL_WORKSTATIONS |
                   USER_ALL_LOGONHOURS | USER_ALL_ACCOUNTEXPIRES | USER_ALL_USERACCOUNTCONTROL;
        return 0;
    }
    case 6:
        o.UserName = b->Name.UserName;
        o.FullName = b->Name.FullName;
        ch.which = USER_ALL_USERNAME | USER_ALL_FULLNAME;
        return 0;
    case 7:
        o.UserName = b->AccountName;
        ch.which = USER_ALL_USERNAME;
        return 0;
    case 8:
        o.FullName = b->FullName;
        ch.which = USER_ALL_FULLNAME;
        return 0;
    case 9:
        o.PrimaryGroupId = b->PrimaryGroupId;
        ch.which = USER_ALL_PRIMARYGROUPID;
        return 0;
    case 10:
        o.HomeDirectory = b->Home.HomeDirectory;
        o.HomeDirectoryDrive = b->Home.HomeDirectoryDrive;
        ch.which = USER_ALL_HOMEDIRECTORY | USER_ALL_HOMEDIRECTORYDRIVE;
        return 0;
    case 11:
        o.ScriptPath = b->Script;
        ch.which = USER_ALL_SCRIPTPATH;
        return 0;
    case 12:
        o.ProfilePath = b->Profile;
        ch.which = USER_ALL_PROFILEPATH;
        return 0;
    case 13:
        o.AdminComment = b->AdminComment;
        ch.which = USER_ALL_ADMINCOMMENT;
        return 0;
    case 14:
        o.WorkStations = b->WorkStations;
        ch.which = USER_ALL_WORKSTATIONS;
        return 0;
    case 15:
    case 25:
        if (src == FROM_REMOTE)
            return kInvalidInfoClass; // these never travel: clients send class 18 instead
        ch.clear = &b->SetPassword.Password;
        ch.check_length = c == 15;
        ch.expired_given = true;
        ch.expired = b->SetPassword.PasswordExpired;
        ch.which = kPasswordBits;
        return 0;
    case 16:
        o.UserAccountControl = b->Control;
        ch.which = USER_ALL_USERACCOUNTCONTROL;
        return 0;
    case 17:
        o.AccountExpires = b->Expires;
        ch.which = USER_ALL_ACCOUNTEXPIRES;
        return 0;
    case 18:
        ch.nt_present = b->Internal1.NtPasswordPresent != 0;
        ch.lm_present = b->Internal1.LmPasswordPresent != 0;
        ch.nt = b->Internal1.EncryptedNtOwfPassword;
        ch.lm = b->Internal1.EncryptedLmOwfPassword;
        ch.encrypted = src == FROM_REMOTE;
        ch.expired_given = true;
        ch.expired = b->Internal1.PasswordExpired;
        ch.which = kPasswordBits;
        return 0;
    case 19:
        ch.stats = &b->Internal2;
        ch.which = 0;
        return 0;
    case 20:
        o.Parameters = b->Parameters;
        ch.which = USER_ALL_PARAMETERS;
        return 0;
    case 21:
    case 22:
    case 23: {
        const VOR_SAMPR_USER_ALL_INFORMATION &a = b->All;
        ch.all = &a;
        ch.which = a.WhichFields & kSettable;
        if (a.WhichFields & USER_ALL_PASSWORDEXPIRED) {
            ch.expired_given = true;
            ch.expired = a.PasswordExpired;
        }
        if (!(a.WhichFields & kPasswordBits))
            return 0;
        if (c == 23 && src == FROM_REMOTE) {
            ch.buffer = &b->Internal4.UserPassword;
            return 0;
        }
        if (src == FROM_LOCAL && !(a.WhichFields & USER_ALL_OWFPASSWORD)) {
            if (a.WhichFields & USER_ALL_LMPASSWORDPRESENT)
                return kInvalidParameter;
            ch.clear = &a.NtOwfPassword;
            ch.check_length = !((a.WhichFields & USER_ALL_USERACCOUNTCONTROL) &&
                                (a.UserAccountControl &
                                 (USER_WORKSTATION_TRUST_ACCOUNT | USER_SERVER_TRUST_ACCOUNT)));
            return 0;
        }
        ch.encrypted = src == FROM_REMOTE;
        if (a.WhichFields & USER_ALL_NTPASSWORDPRESENT) {
            ch.nt_present = a.NtPasswordPresent != 0;
            if (ch.nt_present && (a.NtOwfPassword.Length != 16 || !a.NtOwfPassword.Buffer))
                return kInvalidParameter;
            ch.nt = (const uint8_t *)a.NtOwfPassword.Buffer;
        }
        if (a.WhichFields & USER_ALL_LMPASSWORDPRESENT) {
            ch.lm_present = a.LmPasswordPresent != 0;
            if (ch.lm_present && (a.LmOwfPassword.Length != 16 || !a.LmOwfPassword.Buffer))
                return kInvalidParameter;
            ch.lm = (const uint8_t *)a.LmOwfPassword.Buffer;
        }
        return 0;
    }
    case 24:
        ch.buffer = &b->Internal5.UserPassword;
        ch.expired_given = true;
        ch.expired = b->Internal5.PasswordExpired;
        ch.which = kPasswordBits;
        return 0;
    }
    return kInvalidInfoClass;
}

// The clear text of a 516-byte buffer, RC4 under the session key: UTF-16, at most 512 bytes.
NTSTATUS open_buffer(const SAMPR_ENCRYPTED_USER_PASSWORD &in, const uint8_t key[16],
                     std::string &text) {
    uint8_t buf[516];
    memcpy(buf, in.Buffer, sizeof buf);
    RC4_KEYSTRUCT rc4;
    SystemFunction033(&rc4, 16, key);
    SystemFunction032(&rc4, sizeof buf, buf);
    explicit_bzero(&rc4, sizeof rc4);
    uint32_t len = SampGet32(buf, 512);
    NTSTATUS s = 0;
    if (len > 512 || (len & 1))
        s = kInvalidParameter;
    std::vector<uint16_t> u;
    for (uint32_t i = 0; s == 0 && i < len; i += 2) {
        uint16_t ch = SampGet16(buf, 512 - len + i);
        u.push_back(ch);
    }
    for (size_t i = 0; s == 0 && i < u.size(); i++) {
        if (u[i] >= 0xD800 && u[i] <= 0xDBFF) {
            if (i + 1 >= u.size() || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF)
                s = kInvalidParameter;
            else
                i++;
        } else if (u[i] >= 0xDC00 && u[i] <= 0xDFFF) {
            s = kInvalidParameter;
        } else if (u[i] == 0) {
            s = kInvalidParameter;
        }
    }
    explicit_bzero(buf, sizeof buf);
    if (s == 0 && !u.empty()) {
        u.push_back(0);
        UNICODE_STRING us{(uint16_t)len, (uint16_t)(len + 2), u.data()};
        MBSCHAR_STRING m{};
        s = MbsCharString_From_UnicodeString(&m, &us);
        if (s == 0) {
            text.assign(m.Buffer, m.Length);
            explicit_bzero(m.Buffer, m.Length);
            MbsCharString_Free(&m);
        } else {
            s = kInvalidParameter;
        }
    }
    if (!u.empty())
        explicit_bzero(u.data(), u.size() * 2);
    return s;
}

// Account-control rules: one account type (none keeps the current), the lock-out bit only
// cleared.
NTSTATUS new_control(uint32_t cur, uint32_t given, uint32_t *out, bool *unlocked) {
    uint32_t type = given & USER_ACCOUNT_TYPE_MASK;
    if (type & (type - 1))
        return kInvalidParameter;
    if (!type)
        type = cur & USER_ACCOUNT_TYPE_MASK;
    uint32_t v = (given & ~USER_ACCOUNT_TYPE_MASK & 0x7FFu) | type;
    if (!(cur & USER_ACCOUNT_AUTO_LOCKED))
        v &= ~USER_ACCOUNT_AUTO_LOCKED;
    *unlocked = (cur & USER_ACCOUNT_AUTO_LOCKED) && !(v & USER_ACCOUNT_AUTO_LOCKED);
    *out = v;
    return 0;
}

NTSTATUS set_user(SAMPR_HANDLE h, uint32_t c, VOR_SAMPR_USER_INFO_BUFFER *b, Source src) {
    HandleInfo hi;
    NTSTATUS s = begin(h, HANDLE_USER, 0, hi);
    if (s)
        return s;
    if (!b)
        return kInvalidParameter;
    Change ch;
    if ((s = to_change(c, b, src, ch)) != 0)
        return s;
    uint32_t need = need_of(ch.which);
    if (ch.stats)
        need |= USER_WRITE_ACCOUNT;
    if (ch.expired_given)
        need |= USER_FORCE_PASSWORD_CHANGE;
    if ((hi.granted & need) != need)
        return kAccessDenied;
    const VOR_SAMPR_USER_ALL_INFORMATION &a = *ch.all;
    uint32_t w = ch.which;
    // Everything a client gave is checked before anything is written.
    const MBSCHAR_STRING *texts[] = {&a.FullName,      &a.AdminComment,       &a.UserComment,
                                     &a.HomeDirectory, &a.HomeDirectoryDrive, &a.ScriptPath,
                                     &a.ProfilePath,   &a.WorkStations,       &a.Parameters};
    const uint32_t bits[] = {
        USER_ALL_FULLNAME,      USER_ALL_ADMINCOMMENT,       USER_ALL_USERCOMMENT,
        USER_ALL_HOMEDIRECTORY, USER_ALL_HOMEDIRECTORYDRIVE, USER_ALL_SCRIPTPATH,
        USER_ALL_PROFILEPATH,   USER_ALL_WORKSTATIONS,       USER_ALL_PARAMETERS};
    for (size_t i = 0; i < 9; i++)
        if ((w & bits[i]) && !text_ok(*texts[i]))
            return kInvalidParameter;
    if ((w & USER_ALL_USERNAME) && (s = check_name(&a.UserName)) != 0)
        return s;
    if ((w & USER_ALL_LOGONHOURS) && (a.LogonHours.UnitsPerWeek > 10080 ||
                                      (a.LogonHours.UnitsPerWeek && !a.LogonHours.LogonHours)))
        return kInvalidParameter;
    if ((w & USER_ALL_SECURITYDESCRIPTOR) &&
        (!a.SecurityDescriptor.SecurityDescriptor ||
         a.SecurityDescriptor.Length < SECURITY_DESCRIPTOR_MIN_LENGTH ||
         !(SampGet16(a.SecurityDescriptor.SecurityDescriptor, 2) & SE_SELF_RELATIVE) ||
         !RtlValidSecurityDescriptor(
             (PSECURITY_DESCRIPTOR)a.SecurityDescriptor.SecurityDescriptor)))
        return kInvalidSecurityDescr;

    // Password forms in clear.
    PasswordForms f;
    std::string clear;
    bool password = false;
    uint8_t key[16] = {};
    struct KeyWipe {
        uint8_t *k;
        ~KeyWipe() { explicit_bzero(k, 16); }
    } kw{key};
    if (ch.buffer || ch.encrypted) {
        if (SystemFunction029(key) != 0)
            return kUnsuccessful;
    }
    if (ch.buffer) {
        if ((s = open_buffer(*ch.buffer, key, clear)) != 0)
            return s;
        password = true;
    } else if (ch.clear) {
        if (!text_ok(*ch.clear) || ch.clear->Length > 256)
            return kInvalidParameter;
        clear.assign(ch.clear->Buffer ? ch.clear->Buffer : "", ch.clear->Length);
        password = true;
    } else if (ch.nt_present || ch.lm_present) {
        if (ch.nt_present) {
            f.nt = true;
            if (ch.encrypted)
                SystemFunction023(ch.nt, key, f.ntowf);
            else
                memcpy(f.ntowf, ch.nt, 16);
        }
        if (ch.lm_present) {
            f.lm = true;
            if (ch.encrypted)
                SystemFunction021(ch.lm, key, f.lmowf);
            else
                memcpy(f.lmowf, ch.lm, 16);
        }
    } else if (w & kPasswordBits) {
        // Both forms given as absent: the account has no password.
        password = false;
        f.nt = f.lm = false;
    }
    bool forms = password || f.nt || f.lm || (w & kPasswordBits);
    MBSCHAR_STRING pw{(uint16_t)clear.size(), (uint16_t)clear.size(), clear.data()};
    if (password && (s = forms_of_clear(pw, f)) != 0) {
        explicit_bzero(clear.data(), clear.size());
        return s;
    }

    StoreLock lk(true);
    if ((s = lk.status()) != 0) {
        explicit_bzero(clear.data(), clear.size());
        return s;
    }
    Obj dom, u;
    if ((s = load(hi.domain, 0, SampDomainObjectType, dom)) != 0 ||
        (s = load_handle_object(hi, u)) != 0) {
        explicit_bzero(clear.data(), clear.size());
        return s;
    }
    if (password)
        s = check_clear_rules(dom, u, pw, ch.check_length);
    explicit_bzero(clear.data(), clear.size());
    if (s)
        return s;

    std::string old_name = u.text(SAMP_USER_ATTR_ACCOUNT_NAME);
    bool renamed = false, unlocked = false, reenter_needed = false;
    if (w & USER_ALL_USERNAME) {
        if ((s = name_free(hi.domain, a.UserName, u.id)) != 0)
            return s;
        u.set_text(SAMP_USER_ATTR_ACCOUNT_NAME, a.UserName);
        renamed = u.text(SAMP_USER_ATTR_ACCOUNT_NAME) != old_name;
        reenter_needed = true;
    }
    const uint32_t attrs[] = {
        SAMP_USER_ATTR_FULL_NAME,      SAMP_USER_ATTR_ADMIN_COMMENT, SAMP_USER_ATTR_USER_COMMENT,
        SAMP_USER_ATTR_HOME_DIRECTORY, SAMP_USER_ATTR_HOME_DRIVE,    SAMP_USER_ATTR_SCRIPT_PATH,
        SAMP_USER_ATTR_PROFILE_PATH,   SAMP_USER_ATTR_WORKSTATIONS,  SAMP_USER_ATTR_PARAMETERS};
    for (size_t i = 0; i < 9; i++) {
        if (!(w & bits[i]))
            continue;
        u.set_text(attrs[i], texts[i]->Buffer, texts[i]->Length);
        if (i < 2)
            reenter_needed = true;
    }
    if (w & USER_ALL_PRIMARYGROUPID) {
        bool member = false;
        for (const RidAttr &g : groups_of(u))
            member |= g.rid == a.PrimaryGroupId;
        if (!member)
            return kMemberNotInGroup;
        u.put32(SAMP_USER_PRIMARY_GROUP, a.PrimaryGroupId);
    }
    if (w & USER_ALL_LOGONHOURS) {
        uint32_t n = (a.LogonHours.UnitsPerWeek + 7u) / 8u;
        u.vals[SAMP_USER_ATTR_LOGON_HOURS].assign(a.LogonHours.LogonHours,
                                                  a.LogonHours.LogonHours + n);
        u.quals[SAMP_USER_ATTR_LOGON_HOURS] = a.LogonHours.UnitsPerWeek;
    }
    if (w & USER_ALL_ACCOUNTEXPIRES)
        u.put32(SAMP_USER_ACCOUNT_EXPIRES, a.AccountExpires.LowPart);
    if (w & USER_ALL_USERACCOUNTCONTROL) {
        uint32_t v;
        if ((s = new_control(u.u32(SAMP_USER_ACCOUNT_CONTROL), a.UserAccountControl, &v,
                             &unlocked)) != 0)
            return s;
        if (unlocked)
            u.put16(SAMP_USER_BAD_PASSWORD_COUNT, 0);
        u.put32(SAMP_USER_ACCOUNT_CONTROL, v);
        reenter_needed = true;
    }
    if (w & USER_ALL_COUNTRYCODE)
        u.put16(SAMP_USER_COUNTRY_CODE, a.CountryCode);
    if (w & USER_ALL_CODEPAGE)
        u.put16(SAMP_USER_CODE_PAGE, a.CodePage);
    if (w & USER_ALL_SECURITYDESCRIPTOR) {
        const uint8_t *p = a.SecurityDescriptor.SecurityDescriptor;
        u.vals[SAMP_USER_ATTR_SD].assign(
            p, p + RtlLengthSecurityDescriptor(
                       (PSECURITY_DESCRIPTOR)a.SecurityDescriptor.SecurityDescriptor));
    }
    if (ch.stats) {
        uint32_t st = ch.stats->StatisticsToApply;
        if (st & USER_LOGON_STAT_LAST_LOGON)
            u.put32(SAMP_USER_LAST_LOGON, ch.stats->LastLogon.LowPart);
        if (st & USER_LOGON_STAT_LAST_LOGOFF)
            u.put32(SAMP_USER_LAST_LOGOFF, ch.stats->LastLogoff.LowPart);
        if (st & USER_LOGON_STAT_BAD_PWD_COUNT)
            u.put16(SAMP_USER_BAD_PASSWORD_COUNT, ch.stats->BadPasswordCount);
        if (st & USER_LOGON_STAT_LOGON_COUNT)
            u.put16(SAMP_USER_LOGON_COUNT, ch.stats->LogonCount);
    }
    if (forms) {
        if ((s = store_password(dom, u, f, ch.expired_given && ch.expired)) != 0)
            return s;
    } else if (ch.expired_given && ch.expired) {
        u.put32(SAMP_USER_PASSWORD_LAST_SET, 0);
    }
    if ((s = u.save()) != 0)
        return s;
    if (renamed) {
        MBSCHAR_STRING on{(uint16_t)old_name.size(), (uint16_t)old_name.size(), old_name.data()};
        SampDeleteRidOrIidByNameOrSid(hi.domain, &on, nullptr, SampUserObjectType);
        std::string nn = u.text(SAMP_USER_ATTR_ACCOUNT_NAME);
        MBSCHAR_STRING n{(uint16_t)nn.size(), (uint16_t)nn.size(), nn.data()};
        if ((s = SampAddRidOrIidByNameOrSid(hi.domain, &n, nullptr, SampUserObjectType, u.id)) != 0)
            return s;
    }
    if (reenter_needed && (s = reenter(u)) != 0)
        return s;
    // Logon statistics alone are no change to replicate.
    if (c == 19)
        return store_flush_tables();
    Delta d;
    d.type = renamed ? DELTA_RENAME_USER : DELTA_USER;
    d.rid = u.id;
    d.name = u.text(SAMP_USER_ATTR_ACCOUNT_NAME);
    d.immediate = forms || unlocked;
    return commit(hi.domain, d);
}

} // namespace

namespace ledger {

NTSTATUS set_user_local(SAMPR_HANDLE h, uint32_t c, void *b) {
    return set_user(h, c, static_cast<VOR_SAMPR_USER_INFO_BUFFER *>(b), FROM_LOCAL);
}

} // namespace ledger

extern "C" {

NTSTATUS VorSamrOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *user) {
    return open_account(domain, SampUserObjectType, access, rid, user);
}

NTSTATUS VorSamrQueryInformationUser(SAMPR_HANDLE user, uint32_t c,
                                     VOR_SAMPR_USER_INFO_BUFFER **buffer) {
    return query_user(user, c, buffer);
}
NTSTATUS VorSamrQueryInformationUser2(SAMPR_HANDLE user, uint32_t c,
                                      VOR_SAMPR_USER_INFO_BUFFER **buffer) {
    return query_user(user, c, buffer);
}

NTSTATUS VorSamrSetInformationUser(SAMPR_HANDLE user, uint32_t c,
                                   VOR_SAMPR_USER_INFO_BUFFER *buffer) {
    return set_user(user, c, buffer, FROM_REMOTE);
}

NTSTATUS VorSamrGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GET_GROUPS_BUFFER **out) {
    HandleInfo hi;
    NTSTATUS s = begin(user, HANDLE_USER, USER_LIST_GROUPS, hi);
    if (s)
        return s;
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj u;
    if ((s = load_handle_object(hi, u)) != 0)
        return s;
    std::vector<RidAttr> g = groups_of(u);
    SAMPR_GET_GROUPS_BUFFER *b = static_cast<SAMPR_GET_GROUPS_BUFFER *>(lmcalloc(1, sizeof *b));
    SAMPR_GROUP_MEMBERSHIP *arr =
        static_cast<SAMPR_GROUP_MEMBERSHIP *>(lmcalloc(g.size() + 1, sizeof *arr));
    if (!b || !arr) {
        lmfree(b);
        lmfree(arr);
        return kNoMemory;
    }
    for (size_t i = 0; i < g.size(); i++)
        arr[i] = {g[i].rid, g[i].attributes};
    b->MembershipCount = (uint32_t)g.size();
    b->Groups = arr;
    *out = b;
    return 0;
}

NTSTATUS VorSamrDeleteUser(SAMPR_HANDLE *user) {
    HandleInfo hi;
    if (!user)
        return kInvalidHandle;
    NTSTATUS s = begin(*user, HANDLE_USER, SAM_DELETE, hi);
    if (s)
        return s;
    if (hi.rid < 1000)
        return kSpecialAccount;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj u;
    if ((s = load_handle_object(hi, u)) != 0)
        return s;
    for (const RidAttr &g : groups_of(u)) {
        Obj go;
        if (load(hi.domain, g.rid, SampGroupObjectType, go) != 0)
            continue;
        std::vector<uint32_t> m = rids_of(go.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
        m.erase(std::remove(m.begin(), m.end(), u.id), m.end());
        put_rids(go, SAMP_GROUP_ATTR_MEMBERS, m);
        if ((s = go.save()) != 0)
            return s;
    }
    Bytes sid = sid_with_rid(domain_sid(hi.domain), u.id);
    for (uint32_t d = 0; d < 2; d++)
        if ((s = remove_from_aliases(d, sid, nullptr)) != 0)
            return s;
    if ((s = unmap_sid((PSID)sid.data())) != 0)
        return s;
    std::string name = u.text(SAMP_USER_ATTR_ACCOUNT_NAME);
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), name.data()};
    SampDeleteRidOrIidByNameOrSid(hi.domain, &n, nullptr, SampUserObjectType);
    SampDeleteEntryByRid(hi.domain, u.id);
    if ((s = store_flush_tables()) != 0)
        return s;
    if ((s = blob_status(jdelete(SampDefinedDomains[hi.domain].BlobHandle, u.key))) != 0)
        return s;
    Delta d;
    d.type = DELTA_DELETE_USER;
    d.rid = u.id;
    d.name = name;
    s = commit(hi.domain, d,
               [](Obj &x) { x.put32(SAMP_DOMAIN_USER_COUNT, x.u32(SAMP_DOMAIN_USER_COUNT) - 1); });
    if (s)
        return s;
    handle_close_object(HANDLE_USER, hi.domain, hi.rid);
    *user = nullptr;
    return 0;
}

void SamIFree_VOR_SAMPR_USER_INFO_BUFFER(VOR_SAMPR_USER_INFO_BUFFER *b, uint32_t c) {
    if (!b)
        return;
    switch (c) {
    case 1:
        lmfree(b->General.UserName.Buffer);
        lmfree(b->General.FullName.Buffer);
        lmfree(b->General.AdminComment.Buffer);
        lmfree(b->General.UserComment.Buffer);
        break;
    case 2:
        lmfree(b->Preferences.UserComment.Buffer);
        lmfree(b->Preferences.Reserved1.Buffer);
        break;
    case 3: {
        SAMPR_USER_LOGON_INFORMATION &l = b->Logon;
        for (MBSCHAR_STRING *x : {&l.UserName, &l.FullName, &l.HomeDirectory, &l.HomeDirectoryDrive,
                                  &l.ScriptPath, &l.ProfilePath, &l.WorkStations})
            lmfree(x->Buffer);
        lmfree(l.LogonHours.LogonHours);
        break;
    }
    case 4:
        lmfree(b->LogonHours.LogonHours);
        break;
    case 5: {
        SAMPR_USER_ACCOUNT_INFORMATION &a = b->Account;
        for (MBSCHAR_STRING *x : {&a.UserName, &a.FullName, &a.HomeDirectory, &a.HomeDirectoryDrive,
                                  &a.ScriptPath, &a.ProfilePath, &a.AdminComment, &a.WorkStations})
            lmfree(x->Buffer);
        lmfree(a.LogonHours.LogonHours);
        break;
    }
    case 6:
        lmfree(b->Name.UserName.Buffer);
        lmfree(b->Name.FullName.Buffer);
        break;
    case 7:
    case 8:
    case 11:
    case 12:
    case 13:
    case 14:
    case 20:
        lmfree(b->AccountName.Buffer); // every one-string class keeps it at the start
        break;
    case 10:
        lmfree(b->Home.HomeDirectory.Buffer);
        lmfree(b->Home.HomeDirectoryDrive.Buffer);
        break;
    case 15:
    case 25:
        lmfree(b->SetPassword.Password.Buffer);
        break;
    case 21:
    case 22:
    case 23:
        free_all(b->All);
        break;
    }
    lmfree(b);
}

} // extern "C"
