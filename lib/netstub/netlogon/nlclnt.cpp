// The netlogon client's calls over the netlogon stubs: the logon identity goes out with UTF-16
// strings, validation records and replication deltas come back converted in place to the server
// code set and UNIX seconds (only after a success status).
#include <string.h>

#include <initializer_list>

#include "core/alloc.h"
#include "core/ntstring.h"
#include "netstub/netlogon.h"
#include "netstub/netstub.h"
#include "netstub/samcvt.h"
#include "rpc/exception.h"

namespace {

bool failed(NTSTATUS s) {
    return (int32_t)s < 0;
}

template <class F> NTSTATUS guarded(F &&f) {
    uint32_t st = 0;
    RPC_STATUS raised = rpc_guarded([&] { st = f(); });
    return raised ? I_RpcMapWin32Status(raised) : st;
}

char *name(const char *text) {
    return const_cast<char *>(text);
}

void text(MBSCHAR_STRING *s) {
    _ConvertCountedUnicodeToMbsInPlace(reinterpret_cast<UNICODE_STRING *>(s));
}

void texts(std::initializer_list<MBSCHAR_STRING *> list) {
    for (MBSCHAR_STRING *s : list)
        text(s);
}

template <class R> void spares(R *r) {
    texts({&r->DummyString1, &r->DummyString2, &r->DummyString3, &r->DummyString4});
}

void times(std::initializer_list<OLD_LARGE_INTEGER *> list) {
    for (OLD_LARGE_INTEGER *t : list)
        NtImportVorOldLargeIntegerToTime_tInPlace(t);
}

void convert(NETLOGON_DELTA_ENUM &e) {
    NETLOGON_DELTA_UNION &u = e.DeltaUnion;
    if (!u.Record)
        return;
    switch (e.DeltaType) {
    case AddOrChangeDomain: {
        NETLOGON_DELTA_DOMAIN *d = u.DeltaDomain;
        texts({&d->DomainName, &d->OemInformation, &d->DummyString2, &d->DummyString3,
               &d->DummyString4});
        times({&d->ForceLogoff, &d->MaxPasswordAge, &d->MinPasswordAge, &d->DomainCreationTime});
        // The first spare string carries the domain's lockout record; its header stays.
        if (d->DummyString1.Buffer &&
            d->DummyString1.Length >= sizeof(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION))
            Import_VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION(
                reinterpret_cast<VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION *>(d->DummyString1.Buffer));
        break;
    }
    case AddOrChangeGroup:
        texts({&u.DeltaGroup->Name, &u.DeltaGroup->AdminComment});
        spares(u.DeltaGroup);
        break;
    case RenameGroup:
    case RenameUser:
    case RenameAlias:
        texts({&u.DeltaRenameGroup->OldName, &u.DeltaRenameGroup->NewName});
        spares(u.DeltaRenameGroup);
        break;
    case AddOrChangeUser: {
        NETLOGON_DELTA_USER *d = u.DeltaUser;
        texts({&d->UserName, &d->FullName, &d->HomeDirectory, &d->HomeDirectoryDrive,
               &d->ScriptPath, &d->Description, &d->WorkStations, &d->UserComment, &d->Parameters});
        spares(d);
        times({&d->LastLogon, &d->LastLogoff, &d->PasswordLastSet, &d->AccountExpires});
        // DummyLong1 (high) and DummyLong2 (low) are one NT time; its seconds go to DummyLong1.
        uint32_t t[2] = {d->DummyLong2, d->DummyLong1};
        d->DummyLong1 = (uint32_t)NtImportVorLargeIntegerToTime_tInPlace(t);
        break;
    }
    case AddOrChangeAlias:
        text(&u.DeltaAlias->Name);
        spares(u.DeltaAlias);
        break;
    case AddOrChangeLsaPolicy:
        text(&u.DeltaPolicy->PrimaryDomainName);
        spares(u.DeltaPolicy);
        times({&u.DeltaPolicy->AuditRetentionPeriod, &u.DeltaPolicy->DatabaseCreationTime});
        break;
    case AddOrChangeLsaTDomain: {
        NETLOGON_DELTA_TRUSTED_DOMAINS *t = u.DeltaTDomains;
        text(&t->DomainName);
        for (uint32_t i = 0; t->ControllerNames && i < t->NumControllerEntries; i++)
            text(&t->ControllerNames[i]);
        spares(t);
        break;
    }
    case AddOrChangeLsaAccount: {
        NETLOGON_DELTA_ACCOUNTS *a = u.DeltaAccounts;
        for (uint32_t i = 0; a->PrivilegeNames && i < a->PrivilegeEntries; i++)
            text(&a->PrivilegeNames[i]);
        spares(a);
        break;
    }
    case AddOrChangeLsaSecret:
        spares(u.DeltaSecret);
        times({&u.DeltaSecret->CurrentValueSetTime, &u.DeltaSecret->OldValueSetTime});
        break;
    default:
        break;
    }
}

void convert_deltas(NETLOGON_DELTA_ENUM_ARRAY *a) {
    if (!a || (a->CountReturned && !a->Deltas))
        return;
    for (uint32_t i = 0; i < a->CountReturned; i++)
        convert(a->Deltas[i]);
}

// The caller's logon record copied for the call, its identity strings as UTF-16 copies.
struct LogonCopy {
    NETLOGON_INTERACTIVE_INFO interactive{};
    NETLOGON_NETWORK_INFO network{};
    NETLOGON_LEVEL level{};
    UNICODE_STRING wide[3]{};
    NTSTATUS status = 0;

    LogonCopy(uint16_t logon_level, const NETLOGON_LEVEL *logon) {
        NETLOGON_LOGON_IDENTITY_INFO *id = nullptr;
        if (logon && logon_level == 2 && logon->LogonNetwork) {
            network = *logon->LogonNetwork;
            level.LogonNetwork = &network;
            id = &network.Identity;
        } else if (logon && (logon_level == 1 || logon_level == 3) && logon->LogonInteractive) {
            interactive = *logon->LogonInteractive;
            level.LogonInteractive = &interactive;
            id = &interactive.Identity;
        } else if (logon) {
            level = *logon;
        }
        if (!id)
            return;
        MBSCHAR_STRING *strings[3] = {&id->LogonDomainName, &id->UserName, &id->Workstation};
        for (int i = 0; i < 3 && status == 0; i++) {
            if (!strings[i]->Buffer)
                continue;
            status = _ConvertCountedMbsToUnicode(&wide[i], strings[i]);
            *strings[i] = _UnicodeAsWireString(wide[i]);
        }
    }
    ~LogonCopy() {
        for (UNICODE_STRING &w : wide)
            lmfree(w.Buffer);
        explicit_bzero(&interactive, sizeof interactive);
    }
    LogonCopy(const LogonCopy &) = delete;
    LogonCopy &operator=(const LogonCopy &) = delete;
};

} // namespace

extern "C" {

NTSTATUS I_NetServerReqChallenge(const char *primary, const char *computer,
                                 NETLOGON_CREDENTIAL *client, NETLOGON_CREDENTIAL *server) {
    return guarded(
        [&] { return CNetrServerReqChallenge(name(primary), name(computer), client, server); });
}

NTSTATUS I_NetServerAuthenticate(const char *primary, const char *account, uint16_t channel,
                                 const char *computer, NETLOGON_CREDENTIAL *client,
                                 NETLOGON_CREDENTIAL *server) {
    return guarded([&] {
        return CNetrServerAuthenticate(name(primary), name(account), channel, name(computer),
                                       client, server);
    });
}

NTSTATUS I_NetServerAuthenticate2(const char *primary, const char *account, uint16_t channel,
                                  const char *computer, NETLOGON_CREDENTIAL *client,
                                  NETLOGON_CREDENTIAL *server, uint32_t *flags) {
    return guarded([&] {
        return CNetrServerAuthenticate2(name(primary), name(account), channel, name(computer),
                                        client, server, flags);
    });
}

NTSTATUS I_NetServerPasswordSet(const char *primary, const char *account, uint16_t channel,
                                const char *computer, NETLOGON_AUTHENTICATOR *auth,
                                NETLOGON_AUTHENTICATOR *return_auth, uint8_t *new_password) {
    return guarded([&] {
        return CNetrServerPasswordSet(name(primary), name(account), channel, name(computer), auth,
                                      return_auth, new_password);
    });
}

NTSTATUS I_NetDatabaseDeltas(const char *primary, const char *computer,
                             NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *return_auth,
                             uint32_t database, NLPR_MODIFIED_COUNT *serial,
                             NETLOGON_DELTA_ENUM_ARRAY **deltas, uint32_t preferred) {
    *deltas = nullptr;
    NTSTATUS st = guarded([&] {
        return CNetrDatabaseDeltas(name(primary), name(computer), auth, return_auth, database,
                                   serial, deltas, preferred);
    });
    if (!failed(st))
        convert_deltas(*deltas);
    return st;
}

NTSTATUS I_NetDatabaseSync(const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                           NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                           uint32_t *context, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                           uint32_t preferred) {
    *deltas = nullptr;
    NTSTATUS st = guarded([&] {
        return CNetrDatabaseSync(name(primary), name(computer), auth, return_auth, database,
                                 context, deltas, preferred);
    });
    if (!failed(st))
        convert_deltas(*deltas);
    return st;
}

NTSTATUS I_NetAccountDeltas(const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                            NETLOGON_AUTHENTICATOR *return_auth, netlogon::UAS_INFO_0 *record_id,
                            uint32_t count, uint32_t level, uint8_t *buffer, uint32_t size,
                            uint32_t *returned, uint32_t *total, netlogon::UAS_INFO_0 *next) {
    return guarded([&] {
        return CNetrAccountDeltas(name(primary), name(computer), auth, return_auth, record_id,
                                  count, level, buffer, size, returned, total, next);
    });
}

NTSTATUS I_NetAccountSync(const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                          NETLOGON_AUTHENTICATOR *return_auth, uint32_t reference, uint32_t level,
                          uint8_t *buffer, uint32_t size, uint32_t *returned, uint32_t *total,
                          uint32_t *next_reference, netlogon::UAS_INFO_0 *last) {
    return guarded([&] {
        return CNetrAccountSync(name(primary), name(computer), auth, return_auth, reference, level,
                                buffer, size, returned, total, next_reference, last);
    });
}

NTSTATUS I_NetLogonSamLogon(const char *logon_server, const char *computer,
                            NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *return_auth,
                            uint16_t logon_level, NETLOGON_LEVEL *logon, uint16_t validation_level,
                            NETLOGON_VALIDATION *validation, uint8_t *authoritative) {
    validation->ValidationSam = nullptr;
    LogonCopy copy(logon_level, logon);
    if (copy.status)
        return copy.status;
    NTSTATUS st = guarded([&] {
        return CNetrLogonSamLogon(name(logon_server), name(computer), auth, return_auth,
                                  logon_level, &copy.level, validation_level, validation,
                                  authoritative);
    });
    NETLOGON_VALIDATION_SAM_INFO *v = validation->ValidationSam;
    if (failed(st) || validation_level != 2 || !v)
        return st;
    times({&v->LogoffTime, &v->KickOffTime});
    if (logon_level == 1)
        times({&v->LogonTime, &v->PasswordLastSet, &v->PasswordCanChange, &v->PasswordMustChange});
    texts({&v->EffectiveName, &v->FullName, &v->LogonScript, &v->ProfilePath, &v->HomeDirectory,
           &v->HomeDirectoryDrive, &v->LogonServer, &v->LogonDomainName});
    return st;
}

NTSTATUS I_NetLogonSamLogoff(const char *logon_server, const char *computer,
                             NETLOGON_AUTHENTICATOR *auth, NETLOGON_AUTHENTICATOR *return_auth,
                             uint16_t logon_level, NETLOGON_LEVEL *logon) {
    LogonCopy copy(logon_level, logon);
    if (copy.status)
        return copy.status;
    return guarded([&] {
        return CNetrLogonSamLogoff(name(logon_server), name(computer), auth, return_auth,
                                   logon_level, &copy.level);
    });
}

uint32_t I_NetLogonControl(const char *server, uint32_t function, uint32_t level,
                           NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    info->NetlogonInfo1 = nullptr;
    uint32_t st = 0;
    RPC_STATUS raised =
        rpc_guarded([&] { st = CNetrLogonControl(name(server), function, level, info); });
    return raised ? raised : st;
}

NTSTATUS I_NetLogonControl2(const char *server, uint32_t function, uint32_t level,
                            NETLOGON_CONTROL_DATA_INFORMATION *data,
                            NETLOGON_CONTROL_QUERY_INFORMATION *info) {
    NETLOGON_CONTROL_QUERY_INFORMATION out{};
    NTSTATUS st =
        guarded([&] { return CNetrLogonControl2(name(server), function, level, data, &out); });
    // Only levels 1 and 2 are handed over; anything else leaves the caller none.
    if (level == 1 || level == 2) {
        *info = out;
    } else {
        if (level == 4 && out.NetlogonInfo4) {
            lmfree(out.NetlogonInfo4->netlog4_trusted_dc_name);
            lmfree(out.NetlogonInfo4->netlog4_trusted_domain_name);
        }
        lmfree(out.NetlogonInfo1);
        info->NetlogonInfo1 = nullptr;
    }
    return st;
}

} // extern "C"
