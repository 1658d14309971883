// Hostile store files: the input is written as a file, which is then opened, checked and read
// through as the server and its tools do. A blob store file (the accounts databases, the ACL
// and share stores) opened plainly and read key by key, then opened with the check and repair
// and read again with its hash areas; the same for a registry file (its type); an event-log file
// registered as a backup log and read in both directions, sequentially and by record number.
//
// Input: byte 0 the kind (0 blob store, 1 registry file, 2 event log), the rest the file.
// OZK_FUZZ_SEEDS=DIR writes the seeds (sound files of each kind) into DIR.
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/alloc.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "secstore/acl.h"
#include "secstore/blob.h"
#include "secstore/eventlog.h"
#include "secstore/registry.h"
#include "sectest.h"

namespace {

constexpr uint32_t kBlobTypes[] = {1, REGISTRY_BLOB_TYPE};

bool write_file(const std::string &path, const uint8_t *data, size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, data, size) == ssize_t(size);
    close(fd);
    return ok;
}

// Every key in use, fetched; the hash areas refreshed.
void read_through(BLOB_HANDLE h) {
    uint32_t pos = 0;
    for (int i = 0; i < 4096; i++) {
        uint32_t key = BlobEnum(h, &pos);
        if (key == BLOB_NOKEY)
            break;
        uint32_t len = 0, type = 0;
        void *data = nullptr;
        if (BlobFetch(h, int32_t(key), &len, &data, &type, 0) == 0)
            BlobFree(h, data);
        if (pos == 0)
            break;
    }
    for (uint32_t area = 0; area < 3; area++) {
        uint32_t size = 0, w1 = 0, w2 = 0;
        void *buf = nullptr;
        if (BlobRefreshHash(h, area, &size, &buf, &w1, &w2) == 0)
            lmfree(buf);
    }
}

struct StoreBed {
    std::string blob, evt;
    std::vector<uint8_t> scnts = std::vector<uint8_t>(SCNTS_SIZE);

    void init() {
        std::string root = getenv("OZK_ROOT");
        blob = root + "/hostile.blob";
        mkdir((root + "/logs").c_str(), 0755);
        evt = root + "/logs/hostile.evt";
        sectest::init_security();
        Scnts = scnts.data();
        for (uint32_t off : {SC_SYSLOG_MAXSIZE, SC_SECLOG_MAXSIZE, SC_APPLOG_MAXSIZE})
            shm_put32(Scnts + off, 0x10000);
        AclOpen(1);
        // The logs' descriptors: the system and everyone may read and write them.
        auto world = sectest::sid(1, {0});
        for (const char *m : {"System", "Security", "Application"}) {
            auto dacl = sectest::acl(
                {{0, 0, 0xF001F, SeLocalSystemSid}, {0, 0, 0xF001F, (PSID)world.data()}});
            sectest::AbsSD sd(SeLocalSystemSid, SeLocalSystemSid, &dacl);
            auto rel = sectest::self_relative(sd.get());
            VapfStoreSD(GetLogFileName(m), rel.data(), uint32_t(rel.size()), 0);
        }
        InitElf();
        if (const char *dir = getenv("OZK_FUZZ_SEEDS"))
            seeds(dir);
    }

    static std::string slurp(const std::string &path) {
        std::string out;
        if (FILE *f = fopen(path.c_str(), "rb")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                out.append(buf, n);
            fclose(f);
        }
        return out;
    }
    static void seed(const std::string &path, char kind, const std::string &file) {
        if (FILE *f = fopen(path.c_str(), "wb")) {
            fputc(kind, f);
            fwrite(file.data(), 1, file.size(), f);
            fclose(f);
        }
    }
    // Sound files: stores of both types with records of several sizes, one record deleted,
    // and the Application log with a few events.
    void seeds(const std::string &dir) {
        for (int kind = 0; kind < 2; kind++) {
            unlink(blob.c_str());
            BLOB_HANDLE h = nullptr;
            if (BlobFileCreate(blob.c_str(), kBlobTypes[kind], &h) != 0)
                continue;
            std::string big(3000, 'b');
            uint32_t key = 0;
            BlobStore(h, 7, 5, "hello", 0, &key);
            BlobStore(h, 8, uint32_t(big.size()), big.data(), 0, &key);
            BlobStore(h, 9, 1, "x", 0, &key);
            BlobDelete(h, 0);
            BlobWriteHash(h, 0, 12, "hash-area-0!", 1, 2, 0);
            BlobFileShrink(h);
            BlobFileClose(h);
            seed(dir + (kind ? "/registry" : "/blob"), char(kind), slurp(blob));
        }
        unlink(blob.c_str());
        ELF_LOG_HANDLE *hd = nullptr;
        if (ElfRegisterEventSourceW(nullptr, "Replicator", &hd) == 0) {
            uint8_t sid[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
            MBSCHAR_STRING m[2];
            RtlInitMbsCharString(&m[0], const_cast<char *>("first"));
            RtlInitMbsCharString(&m[1], const_cast<char *>("second"));
            const MBSCHAR_STRING *list[2] = {&m[0], &m[1]};
            uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
            for (int k = 0; k < 5; k++)
                ElfReportEventW(hd, 4, 0, uint32_t(5 + k), sid, 2, 7, list, data, 0);
            AdtCloseEL(&hd);
        }
        // The log the source writes to is the biggest of the three.
        std::string best;
        for (const char *m : {"System", "Security", "Application"})
            if (const char *path = GetLogFileName(m)) {
                std::string f = slurp(path);
                if (f.size() > best.size())
                    best = f;
            }
        seed(dir + "/eventlog", 2, best);
    }

    void blob_file(uint32_t type, const uint8_t *data, size_t size) {
        if (!write_file(blob, data, size))
            return;
        BLOB_HANDLE h = nullptr;
        if (BlobFileOpen(blob.c_str(), &h) == 0) {
            read_through(h);
            BlobFileClose(h);
        }
        uint32_t result = 0;
        h = nullptr;
        if (BlobFileOpenWithCheck(blob.c_str(), type, &h, &result, nullptr) == 0) {
            read_through(h);
            BlobFileClose(h);
        }
        unlink(blob.c_str());
    }

    void event_log(const uint8_t *data, size_t size) {
        if (!write_file(evt, data, size))
            return;
        const char *module = "$BACKUP000001";
        NTSTATUS st = SetUpDataStruct(lmstrdup(evt.c_str()), 0, 0, module, 0, 0);
        ELF_LOG_FILE *lf = FindLogFileFromName(module);
        if (st == 0 && lf) {
            ELF_LOG_HANDLE *hd = nullptr;
            if (AdtOpenEL(nullptr, module, "", 1, 1, &hd, 1) == 0) {
                hd->Flags |= ELF_LOG_HANDLE_BACKUP_LOG;
                static std::vector<uint8_t> buf(0x20000);
                uint32_t got = 0, need = 0;
                for (uint32_t form : {1u, 2u})
                    for (uint32_t dir : {EVENTLOG_FORWARDS_READ, EVENTLOG_BACKWARDS_READ}) {
                        hd->SeekBytePos = 0;
                        for (int k = 0; k < 4; k++)
                            read_event_log(form, hd, EVENTLOG_SEQUENTIAL_READ | dir, 0,
                                           uint32_t(buf.size()), buf.data(), &got, &need);
                        for (uint32_t rec : {0u, 1u, 2u, 100u})
                            read_event_log(form, hd, EVENTLOG_SEEK_READ | dir, rec,
                                           uint32_t(buf.size()), buf.data(), &got, &need);
                    }
                uint32_t n = 0;
                AdtNumberOfRecords(hd, &n);
                AdtOldestRecord(hd, &n);
                AdtCloseEL(&hd);
            }
        }
        // The backup log's registration ends with the input, as the service ends it.
        if (lf && ElfUnregisterLogFile(module) != 0) {
            if (lf->Fd >= 0)
                close(lf->Fd);
            lf->Fd = -1;
            ELF_LIST *e = &lf->Links;
            e->Blink->Flink = e->Flink;
            e->Flink->Blink = e->Blink;
            lmfree((void *)lf->LogFileName);
            lmfree(lf->LogModuleName);
            lmfree(lf);
        }
        unlink(evt.c_str());
    }

    void one_input(const uint8_t *data, size_t size) {
        if (size < 1)
            return;
        switch (data[0] % 3) {
        case 0:
        case 1:
            blob_file(kBlobTypes[data[0] % 3], data + 1, size - 1);
            break;
        default:
            event_log(data + 1, size - 1);
            break;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return fuzz::entry<StoreBed>(data, size);
}
