// The registry parameter loader: copies the service parameters the server processes read from
// the control block Scnts out of lanman.ini and the registry. Every DWORD parameter has a
// minimum, a maximum and a default and lands in one 32-bit word of Scnts.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/scnts.h"
#include "secstore/registry.h"

// The Scnts words the loader writes: X(name, offset). Words other units already name in
// core/scnts.h keep their offsets there.
#define OZK_REGPARM_WORDS(X)                                                                       \
    X(RP_RESTRICTANONYMOUS, 4464)                                                                  \
    X(RP_LMCOMPATIBILITYLEVEL, 4468)                                                               \
    X(RP_REPLICATE, 4472)                                                                          \
    X(RP_APPLOG_MAXSIZE, SC_APPLOG_MAXSIZE)                                                        \
    X(RP_APPLOG_RETENTION, SC_APPLOG_RETENTION)                                                    \
    X(RP_SYSLOG_MAXSIZE, SC_SYSLOG_MAXSIZE)                                                        \
    X(RP_SYSLOG_RETENTION, SC_SYSLOG_RETENTION)                                                    \
    X(RP_SECLOG_MAXSIZE, SC_SECLOG_MAXSIZE)                                                        \
    X(RP_SECLOG_RETENTION, SC_SECLOG_RETENTION)                                                    \
    X(RP_MAJORVERSION, 4448)                                                                       \
    X(RP_MINORVERSION, 4452)                                                                       \
    X(RP_COUNTNOTONNETWORKCACHE, 4476)                                                             \
    X(RP_NOTONNETWORKCACHETIMEOUT, 4480)                                                           \
    X(RP_INCLUDEMESSAGEHEADER, 4488)                                                               \
    X(RP_MASTERUPDATE, 4492)                                                                       \
    X(RP_BACKUPUPDATE, 4496)                                                                       \
    X(RP_BACKUPRECOVERY, 4500)                                                                     \
    X(RP_MORELOG, 4504)                                                                            \
    X(RP_PULSE, 4508)                                                                              \
    X(RP_RANDOMIZE, 4512)                                                                          \
    X(RP_RELOGONDELAY, 4516)                                                                       \
    X(RP_LOGONQUERY, 4520)                                                                         \
    X(RP_QUERYDELAY, 4524)                                                                         \
    X(RP_REFUSEPASSWORDCHANGE, 4536)                                                               \
    X(RP_DISABLEPASSWORDCHANGE, 4540)                                                              \
    X(RP_SSIPASSWDAGE, 4544)                                                                       \
    X(RP_MAXIMUMPASSWORDAGE, 4552)                                                                 \
    X(RP_COREOK, 4764)                                                                             \
    X(RP_STOPONCORE, 4628)                                                                         \
    X(RP_KEEPSPARESERVER, 4576)                                                                    \
    X(RP_SPARESERVERTIME, 4580)                                                                    \
    X(RP_MINSMBWORKERTASKS, 4556)                                                                  \
    X(RP_FORCEUNIQUEUNIXUSERACCOUNT, 4584)                                                         \
    X(RP_CREATEUNIXUSER, 4588)                                                                     \
    X(RP_CREATEHOMEDIR, 4600)                                                                      \
    X(RP_SYNCUNIXHOMEDIRECTORY, 4604)                                                              \
    X(RP_MINUNIXUID, 4608)                                                                         \
    X(RP_MAXUNIXUID, 4612)                                                                         \
    X(RP_GROUPUPDATETIME, 4572)                                                                    \
    X(RP_KEEPADMINISTRATIVESHARES, 4616)                                                           \
    X(RP_SHAREREADCOUNT, 4620)                                                                     \
    X(RP_MAKEUNIXDIRECTORIESONSHARE, 4624)                                                         \
    X(RP_TESTBITS, 4636)                                                                           \
    X(RP_MAXDIRECTORYBUFFERSIZE, 4640)                                                             \
    X(RP_MAXIPCREADCOUNT, 4568)                                                                    \
    X(RP_MAXMAILSLOTREADTIME, 4688)                                                                \
    X(RP_MAXMESSAGESIZE, 4692)                                                                     \
    X(RP_MAXPRINTQUEUENAMELENGTH, 4696)                                                            \
    X(RP_MAXRAWSIZE, 4700)                                                                         \
    X(RP_MAXSERVICEWAITTIME, 4632)                                                                 \
    X(RP_SENDBYEMESSAGE, 4596)                                                                     \
    X(RP_SIZEGCBUFFERPOOLINKB, 4704)                                                               \
    X(RP_CHECKPRINTQUEUESINMINUTES, 4756)                                                          \
    X(RP_DISABLEUPLEVELPRINTING, 4708)                                                             \
    X(RP_BIGENDIANLUIDCOMPATIBILITYMODE, 4712)                                                     \
    X(RP_LMANNOUNCE, 4684)                                                                         \
    X(RP_ACCESSALERT, 4716)                                                                        \
    X(RP_LOGONALERT, 4720)                                                                         \
    X(RP_ERRORALERT, SC_ERRORALERT)                                                                \
    X(RP_AUTODISCONNECT, 4456)                                                                     \
    X(RP_SRVANNOUNCE, 4460)                                                                        \
    X(RP_HIDDEN, 4548)                                                                             \
    X(RP_ENABLESECURITYSIGNATURE, 4724)                                                            \
    X(RP_REQUIRESECURITYSIGNATURE, 4728)                                                           \
    X(RP_MAXMPXCT, 4732)                                                                           \
    X(RP_ENABLESOFTCOMPAT, 4736)                                                                   \
    X(RP_MAXEASIZE, 4740)                                                                          \
    X(RP_MAXFILESIZEINKB, 4744)                                                                    \
    X(RP_MAXZEROFILLINKB, SC_MAXZEROFILLKB)                                                        \
    X(RP_USEOPLOCKS, SC_USEOPLOCKS)                                                                \
    X(RP_OPLOCKTIMEOUT, 4748)                                                                      \
    X(RP_UNIXDIRECTORYPERMS, 4752)                                                                 \
    X(RP_UNIXFILEPERMS, 4760)                                                                      \
    X(RP_MEMORYMAPFILES, 4772)                                                                     \
    X(RP_SYNCACLFILEONWRITE, 4564)                                                                 \
    X(RP_FORCEFILEACL, 4528)                                                                       \
    X(RP_FORCEDIRECTORYACL, 4532)                                                                  \
    X(RP_FORCEFILEFLUSH, 4776)                                                                     \
    X(RP_REPORTNTFS, 4784)                                                                         \
    X(RP_USEUNIXLOCKS, SC_USEUNIXLOCKS)                                                            \
    X(RP_UNIXCLOSECOUNT, SC_UNIXCLOSECOUNT)                                                        \
    X(RP_USENFSLOCKS, SC_USENFSLOCKS)                                                              \
    X(RP_NFSMOUNTASROOTUSER, SC_NFSMOUNTASROOTUSER)                                                \
    X(RP_UNIXDIRECTORYCHECK, SC_UNIXDIRECTORYCHECK)                                                \
    X(RP_UNIXGROUPS, SC_UNIXGROUPS)                                                                \
    X(RP_UNIQUESUFFIXLENGTH, SC_UNIQUESUFFIXLENGTH)                                                \
    X(RP_NAMESPACEMAPPING, SC_NAMESPACEMAPPING)                                                    \
    X(RP_MIXEDCASESUPPORT, SC_MIXEDCASESUPPORT)                                                    \
    X(RP_TRUNCATEDEXTENSIONS, SC_TRUNCATEDEXTENSIONS)                                              \
    X(RP_READAHEADCOUNT, 4792)                                                                     \
    X(RP_WRITEBEHIND, 4796)                                                                        \
    X(RP_UNIXQUOTAS, SC_UNIXQUOTAS)                                                                \
    X(RP_IGNOREUNIXPERMISSIONS, 4800)                                                              \
    X(RP_USEEAS, SC_USEEAS)                                                                        \
    X(RP_ACLCACHESIZE, 4804)                                                                       \
    X(RP_COUNTRY, 4808)                                                                            \
    X(RP_TIMEX, 4768)                                                                              \
    X(RP_ADMINUID, 4812)                                                                           \
    X(RP_ADMINGID, 4816)

enum RegparmWord : uint32_t {
#define OZK_REGPARM_ENUM(name, off) name = (off),
    OZK_REGPARM_WORDS(OZK_REGPARM_ENUM)
#undef OZK_REGPARM_ENUM
};

// The text fields.
#define RP_SRVCOMMENT 4828 // 49 bytes
#define RP_SRVCOMMENT_SIZE 49
#define RP_COMPUTERNAME 4877 // 16 bytes
#define RP_DOMAINNAME 4893   // 16 bytes
#define RP_NAME_SIZE 16
#define RP_MAPPINGSEPARATOR SC_MAPPINGSEPARATOR // 8 bytes
#define RP_EAFILEPREFIX SC_EAFILEPREFIX         // 8 bytes
#define RP_SHORTTEXT_SIZE 8
#define RP_ACCOUNTNAME_SIZE 30

#ifdef __cplusplus
extern "C" {
#endif

// One DWORD parameter. A maximum of 4294967295 means no upper limit; comparisons are unsigned
// and inclusive at both ends.
typedef struct REGPARM_ENTRY {
    const char *name;
    uint32_t minimum;
    uint32_t maximum;
    uint32_t def;
    uint32_t offset; // its Scnts word
} REGPARM_ENTRY;

typedef struct REGPARM_TABLE {
    const char *key; // under HKEY_LOCAL_MACHINE
    const REGPARM_ENTRY *rows;
    uint32_t count;
} REGPARM_TABLE;

// The caller's open handle of HKEY_LOCAL_MACHINE (T_RegConnectRegistry); with none every value
// takes its default.
extern REGISTRY_HANDLE *regparm_hklm;

// Fills the current Scnts block from lanman.ini and the registry and writes LMCompatibilityLevel
// back into lanman.ini. Returns 0 (also when Scnts is null: nothing is done). regparams_load is
// the same function.
int regparm_load(void);
int regparams_load(void);

// Opens key, loads each row into its Scnts word (the default when the key or the value is
// missing or bad) and closes the key.
void regparm_load_table(const char *key, const REGPARM_ENTRY *rows, uint32_t count);

// For a tool without shared memory: a zeroed private Scnts block (start time set) filled by the
// loader over its own HKEY_LOCAL_MACHINE handle. 0, or -1 when Scnts is already set, the
// registry cannot be opened or memory runs out (Scnts is then unchanged).
int regparm_private_init(void);
// Frees the private block and sets Scnts to null.
void regparm_private_free(void);

// The tables, in load order, for the tools that list them.
extern const REGPARM_TABLE regparm_tables[];
extern const uint32_t regparm_table_count;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace ozk_regparm {
constexpr uint32_t words[] = {
#define OZK_REGPARM_ROW(name, off) (off),
    OZK_REGPARM_WORDS(OZK_REGPARM_ROW)
#undef OZK_REGPARM_ROW
};
// Every word is inside the header, is named once, and either lies clear of the entries of
// core/scnts.h or is exactly one of their 4-byte words.
constexpr bool consistent() {
    for (uint32_t i = 0; i < sizeof words / sizeof words[0]; i++) {
        uint32_t w = words[i];
        if (w % 4 != 0 || w + 4 > SCNTS_SIZE)
            return false;
        for (uint32_t j = 0; j < i; j++)
            if (words[j] == w)
                return false;
        for (const ozk_scnts::Entry &e : ozk_scnts::entries) {
            bool overlap = w < e.off + e.len && e.off < w + 4;
            if (overlap && !(e.off == w && e.len == 4))
                return false;
        }
        if (w < RP_SRVCOMMENT + RP_SRVCOMMENT_SIZE && RP_SRVCOMMENT < w + 4)
            return false;
    }
    return true;
}
static_assert(consistent(), "registry parameter words clash");
static_assert(RP_COMPUTERNAME == RP_SRVCOMMENT + RP_SRVCOMMENT_SIZE &&
              RP_DOMAINNAME == RP_COMPUTERNAME + RP_NAME_SIZE &&
              RP_MAPPINGSEPARATOR == RP_DOMAINNAME + RP_NAME_SIZE);
} // namespace ozk_regparm
#endif
