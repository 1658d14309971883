// Passwords in the SAM client: the one-way forms the client computes, their encryption with the
// session key of the handle's connection, the settings that carry them and the password change.
// A password longer than 14 bytes has no LM form anywhere: the form of its first 14 bytes would
// be another password's. Every clear or one-way buffer is wiped after use.
#include <ctype.h>
#include <string.h>
#include <sys/random.h>

#include "core/crypto.h"
#include "netstub/lsa.h"
#include "netstub/samcvt.h"
#include "samcall.h"

using namespace samcall;

namespace {

constexpr NTSTATUS kNtCrossEncryptionRequired = 0xC000015D, kLmCrossEncryptionRequired = 0xC000017F,
                   kWrongPassword = 0xC0000030;
constexpr uint32_t kLmMost = 14;

// A wiped 16-byte form.
struct Owf {
    uint8_t b[16] = {};
    ~Owf() { explicit_bzero(b, sizeof b); }
};

NTSTATUS session_key(SAMPR_HANDLE handle, uint8_t key[16]) {
    return _RtlGetUserSessionKeyClient(handle, key);
}

// Fills buffer with random bytes from the kernel.
bool random_fill(uint8_t *buffer, size_t n) {
    while (n) {
        ssize_t got = getrandom(buffer, n, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        buffer += got;
        n -= (size_t)got;
    }
    return true;
}

} // namespace

extern "C" {

NTSTATUS C_SampCalculateLmPassword(const UNICODE_STRING *password, char **lm_text) {
    *lm_text = nullptr;
    size_t bytes = password ? password->Length : 0;
    auto *copy = static_cast<uint16_t *>(lmcalloc(1, bytes + 2));
    if (!copy)
        return kNoMemory;
    if (bytes)
        memcpy(copy, password->Buffer, bytes);
    UNICODE_STRING s{(uint16_t)bytes, (uint16_t)(bytes + 2), copy};
    _ConvertCountedUnicodeToMbsInPlace(&s);
    char *text = reinterpret_cast<char *>(copy);
    if (bytes == 0)
        text[0] = 0;
    if (s.Length > kLmMost) {
        explicit_bzero(copy, bytes + 2);
        lmfree(copy);
        return kNullLmPassword;
    }
    text[s.Length] = 0;
    for (uint16_t i = 0; i < s.Length; i++)
        text[i] = (char)toupper((unsigned char)text[i]);
    *lm_text = text;
    return 0;
}

NTSTATUS C_SampCheckPasswordRestrictions(SAMPR_HANDLE user, const UNICODE_STRING *password) {
    USER_DOMAIN_PASSWORD_INFORMATION info{};
    NTSTATUS st = guarded([&] { return CSamrGetUserDomainPasswordInformation(user, &info); });
    if (st)
        return C_SampMapCompletionStatus(st);
    uint32_t units = password ? password->Length / 2 : 0;
    return units < info.MinPasswordLength ? kPasswordRestriction : 0;
}

NTSTATUS C_SampOwfPassword(SAMPR_HANDLE user, const UNICODE_STRING *password, uint8_t *nt_present,
                           uint8_t nt[16], uint8_t *lm_present, uint8_t lm[16],
                           uint8_t skip_check) {
    *nt_present = 0;
    *lm_present = 0;
    memset(nt, 0, 16);
    memset(lm, 0, 16);
    NTSTATUS st = skip_check ? 0 : C_SampCheckPasswordRestrictions(user, password);
    if (st)
        return st;
    UNICODE_STRING empty{0, 0, nullptr};
    if ((st = SystemFunction007(password ? password : &empty, nt)) != 0)
        return st;
    *nt_present = 1;
    char *text = nullptr;
    st = C_SampCalculateLmPassword(password, &text);
    if (st == kNullLmPassword)
        return 0;
    if (st)
        return st;
    st = SystemFunction006(text, lm);
    explicit_bzero(text, strlen(text));
    lmfree(text);
    if (st == 0)
        *lm_present = 1;
    return st;
}

NTSTATUS C_SampEncryptOwfs(SAMPR_HANDLE user, uint8_t nt_present, const uint8_t nt[16],
                           uint8_t encrypted_nt[16], uint8_t lm_present, const uint8_t lm[16],
                           uint8_t encrypted_lm[16]) {
    Owf key;
    NTSTATUS st = session_key(user, key.b);
    if (st)
        return st;
    if (nt_present && (st = SystemFunction022(nt, key.b, encrypted_nt)) != 0)
        return st;
    if (lm_present && (st = SystemFunction020(lm, key.b, encrypted_lm)) != 0)
        return st;
    return 0;
}

NTSTATUS SampEncryptClearPassword(SAMPR_HANDLE user, const UNICODE_STRING *password,
                                  SAMPR_ENCRYPTED_USER_PASSWORD *encrypted) {
    uint32_t bytes = password ? password->Length : 0;
    if (bytes > 512)
        return kPasswordRestriction;
    Owf key;
    NTSTATUS st = session_key(user, key.b);
    if (st)
        return st;
    // The padding hides the password's length: it must not be predictable.
    if (!random_fill(encrypted->Buffer, 512 - bytes))
        return 0xC0000001;
    if (bytes)
        memcpy(encrypted->Buffer + 512 - bytes, password->Buffer, bytes);
    for (int i = 0; i < 4; i++)
        encrypted->Buffer[512 + i] = (uint8_t)(bytes >> (8 * i));
    RC4_KEYSTRUCT rc4;
    st = SystemFunction033(&rc4, 16, key.b);
    if (st == 0)
        st = SystemFunction032(&rc4, sizeof encrypted->Buffer, encrypted->Buffer);
    explicit_bzero(&rc4, sizeof rc4);
    return st;
}

NTSTATUS C_SamSetInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                 VOR_SAMPR_USER_INFO_BUFFER *buffer) {
    if (!buffer || info_class == 0 || info_class > 25)
        return kInvalidInfoClass;
    VOR_SAMPR_USER_INFO_BUFFER *dup = buffer;
    if (Duplicate_VOR_SAMPR_USER_INFO_BUFFER(info_class, &dup))
        return kNoMemory;
    if (Export_VOR_SAMPR_USER_INFO_BUFFER(info_class, dup, 0)) {
        FreeDuplicate_VOR_SAMPR_USER_INFO_BUFFER(info_class, dup);
        return kNoMemory;
    }
    NTSTATUS st = 0;
    uint32_t send_class = info_class;
    VOR_SAMPR_USER_INFO_BUFFER *send = dup;
    VOR_SAMPR_USER_INFO_BUFFER internal1{};
    Owf nt, lm, enc_nt, enc_lm;
    uint8_t nt_present = 0, lm_present = 0;
    MBSCHAR_STRING saved_nt{}, saved_lm{}, saved_reserved{};
    bool all_forms = false;
    switch (info_class) {
    case 2:
        saved_reserved = dup->Preferences.Reserved1;
        dup->Preferences.Reserved1 = {0, 0, nullptr};
        break;
    case 15:
    case 25: {
        const auto *pw = reinterpret_cast<const UNICODE_STRING *>(&dup->SetPassword.Password);
        st = C_SampOwfPassword(user, pw, &nt_present, nt.b, &lm_present, lm.b, info_class == 25);
        if (st == 0)
            st = C_SampEncryptOwfs(user, nt_present, nt.b, enc_nt.b, lm_present, lm.b, enc_lm.b);
        SAMPR_USER_INTERNAL1_INFORMATION &r = internal1.Internal1;
        memcpy(r.EncryptedNtOwfPassword, enc_nt.b, 16);
        memcpy(r.EncryptedLmOwfPassword, enc_lm.b, 16);
        r.NtPasswordPresent = nt_present;
        r.LmPasswordPresent = lm_present;
        r.PasswordExpired = buffer->SetPassword.PasswordExpired;
        send = &internal1;
        send_class = 18;
        break;
    }
    case 18: {
        SAMPR_USER_INTERNAL1_INFORMATION &r = dup->Internal1;
        st = C_SampEncryptOwfs(user, r.NtPasswordPresent, r.EncryptedNtOwfPassword, enc_nt.b,
                               r.LmPasswordPresent, r.EncryptedLmOwfPassword, enc_lm.b);
        memcpy(r.EncryptedNtOwfPassword, enc_nt.b, 16);
        memcpy(r.EncryptedLmOwfPassword, enc_lm.b, 16);
        break;
    }
    case 21:
    case 22:
    case 23: {
        VOR_SAMPR_USER_ALL_INFORMATION &a = dup->All;
        if (!(a.WhichFields & (USER_ALL_NTPASSWORDPRESENT | USER_ALL_LMPASSWORDPRESENT)))
            break;
        all_forms = true;
        saved_nt = a.NtOwfPassword;
        saved_lm = a.LmOwfPassword;
        if (a.WhichFields & USER_ALL_OWFPASSWORD) {
            // The caller gives the one-way forms: each present one must be 16 bytes.
            if (a.WhichFields & USER_ALL_NTPASSWORDPRESENT) {
                if (a.NtPasswordPresent &&
                    (a.NtOwfPassword.Length != 16 || !a.NtOwfPassword.Buffer))
                    st = kInvalidParameter;
                else if (a.NtPasswordPresent)
                    memcpy(nt.b, a.NtOwfPassword.Buffer, 16);
                nt_present = a.NtPasswordPresent;
            }
            if (st == 0 && (a.WhichFields & USER_ALL_LMPASSWORDPRESENT)) {
                if (a.LmPasswordPresent &&
                    (a.LmOwfPassword.Length != 16 || !a.LmOwfPassword.Buffer))
                    st = kInvalidParameter;
                else if (a.LmPasswordPresent)
                    memcpy(lm.b, a.LmOwfPassword.Buffer, 16);
                lm_present = a.LmPasswordPresent;
            }
            a.WhichFields &= ~USER_ALL_OWFPASSWORD;
        } else if (a.WhichFields & USER_ALL_LMPASSWORDPRESENT) {
            st = kInvalidParameter;
        } else {
            a.WhichFields |= USER_ALL_LMPASSWORDPRESENT;
            bool trust =
                (a.WhichFields & USER_ALL_USERACCOUNTCONTROL) && (a.UserAccountControl & 0x0180);
            st = C_SampOwfPassword(user, reinterpret_cast<const UNICODE_STRING *>(&a.NtOwfPassword),
                                   &nt_present, nt.b, &lm_present, lm.b, trust);
        }
        if (st == 0)
            st = C_SampEncryptOwfs(user, nt_present, nt.b, enc_nt.b, lm_present, lm.b, enc_lm.b);
        if (st == 0) {
            a.NtPasswordPresent = nt_present;
            a.LmPasswordPresent = lm_present;
            a.NtOwfPassword = {16, 16, reinterpret_cast<char *>(enc_nt.b)};
            a.LmOwfPassword = {16, 16, reinterpret_cast<char *>(enc_lm.b)};
        }
        break;
    }
    default:
        break;
    }
    if (st == 0)
        st = guarded([&] { return CSamrSetInformationUser(user, send_class, send); });
    // What the export made goes back for its release; clear passwords are wiped first.
    if (info_class == 2)
        dup->Preferences.Reserved1 = saved_reserved;
    if (all_forms) {
        dup->All.NtOwfPassword = saved_nt;
        dup->All.LmOwfPassword = saved_lm;
        if (!(buffer->All.WhichFields & USER_ALL_OWFPASSWORD) && saved_nt.Buffer &&
            saved_nt.Buffer != buffer->All.NtOwfPassword.Buffer)
            explicit_bzero(saved_nt.Buffer, saved_nt.MaximumLength);
    }
    if ((info_class == 15 || info_class == 25) && dup->SetPassword.Password.Buffer &&
        dup->SetPassword.Password.Buffer != buffer->SetPassword.Password.Buffer)
        explicit_bzero(dup->SetPassword.Password.Buffer, dup->SetPassword.Password.MaximumLength);
    explicit_bzero(&internal1, sizeof internal1);
    FreeDuplicate_VOR_SAMPR_USER_INFO_BUFFER(info_class, dup);
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamiChangePasswordUser(SAMPR_HANDLE user, uint8_t lm_present, const uint8_t old_lm[16],
                                  const uint8_t new_lm[16], uint8_t nt_present,
                                  const uint8_t old_nt[16], const uint8_t new_nt[16]) {
    if (!lm_present && !nt_present)
        return kWrongPassword;
    Owf old_lm_new, new_lm_old, old_nt_new, new_nt_old, nt_cross, lm_cross;
    NTSTATUS st = 0;
    if (lm_present) {
        st = SystemFunction012(old_lm, new_lm, old_lm_new.b);
        if (st == 0)
            st = SystemFunction012(new_lm, old_lm, new_lm_old.b);
    }
    if (st == 0 && nt_present) {
        st = SystemFunction014(old_nt, new_nt, old_nt_new.b);
        if (st == 0)
            st = SystemFunction014(new_nt, old_nt, new_nt_old.b);
    }
    if (st)
        return st;
    uint8_t nt_cross_present = 0, lm_cross_present = 0;
    auto call = [&] {
        return guarded([&] {
            return CSamrChangePasswordUser(
                user, lm_present, lm_present ? old_lm_new.b : nullptr,
                lm_present ? new_lm_old.b : nullptr, nt_present,
                nt_present ? old_nt_new.b : nullptr, nt_present ? new_nt_old.b : nullptr,
                nt_cross_present, nt_cross_present ? nt_cross.b : nullptr, lm_cross_present,
                lm_cross_present ? lm_cross.b : nullptr);
        });
    };
    st = call();
    if (st == kNtCrossEncryptionRequired && lm_present && nt_present) {
        // The new NT form encrypted with the new LM form.
        st = SystemFunction014(new_nt, new_lm, nt_cross.b);
        nt_cross_present = 1;
        if (st == 0)
            st = call();
    } else if (st == kLmCrossEncryptionRequired && lm_present && nt_present) {
        st = SystemFunction012(new_lm, new_nt, lm_cross.b);
        lm_cross_present = 1;
        if (st == 0)
            st = call();
    }
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamiLmChangePasswordUser(SAMPR_HANDLE user, const uint8_t *old_lm_with_new,
                                    const uint8_t *new_lm_with_old) {
    if (!old_lm_with_new)
        return 0xC00000EF;
    if (!new_lm_with_old)
        return 0xC00000F0;
    return C_SampMapCompletionStatus(guarded([&] {
        return CSamrChangePasswordUser(user, 1, const_cast<uint8_t *>(old_lm_with_new),
                                       const_cast<uint8_t *>(new_lm_with_old), 0, nullptr, nullptr,
                                       0, nullptr, 0, nullptr);
    }));
}

NTSTATUS C_SamChangePasswordUser(SAMPR_HANDLE user, const MBSCHAR_STRING *old_password,
                                 const MBSCHAR_STRING *new_password) {
    Wide old_w(old_password), new_w(new_password);
    if (old_w.status)
        return old_w.status;
    if (new_w.status)
        return new_w.status;
    Owf old_nt, new_nt, old_lm, new_lm;
    uint8_t nt_present = 0, old_lm_present = 0, new_lm_present = 0;
    NTSTATUS st = C_SampCheckPasswordRestrictions(user, &new_w.s);
    uint8_t dummy = 0;
    if (st == 0)
        st = C_SampOwfPassword(user, &old_w.s, &nt_present, old_nt.b, &old_lm_present, old_lm.b, 1);
    if (st == 0)
        st = C_SampOwfPassword(user, &new_w.s, &dummy, new_nt.b, &new_lm_present, new_lm.b, 1);
    explicit_bzero(old_w.s.Buffer, old_w.s.MaximumLength);
    explicit_bzero(new_w.s.Buffer, new_w.s.MaximumLength);
    if (st)
        return st;
    // LM forms go only when both passwords have one.
    uint8_t lm_present = old_lm_present && new_lm_present;
    return C_SamiChangePasswordUser(user, lm_present, old_lm.b, new_lm.b, 1, old_nt.b, new_nt.b);
}

} // extern "C"
