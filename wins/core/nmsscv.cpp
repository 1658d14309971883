// The scavenger: ages this server's records (active, released, tombstone, deleted) on their
// timestamps, removes replicated tombstones once they have expired, verifies old replicas with
// the WINS that owns them, and backs the database up on request and once a day. A pass runs
// between NameDbOpenTables and NameDbCloseTables, so other threads reach the database between
// passes only.
#include "wins/nmsscv.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "core/ini.h"
#include "wins/nms.h"
#include "wins/rplpull.h"
#include "core/debug.h"
#include "wins/winsevt.h"

ScvParameters ScvParams;
ScvState ScvStatus;

namespace {

int64_t default_clock() {
    return int64_t(time(nullptr));
}

int32_t default_wait(uint32_t count, UxEventObject *const *objects, int32_t timeout) {
    return UxWaitForObjects(count, objects, 0, timeout);
}

void error_event(uint32_t status, uint32_t id, int line) {
    EvtLog(status, EVT_TYPE_ERROR, id, __FILE_NAME__, line, nullptr);
}

// Due when now has reached the timestamp, compared as signed 32-bit times.
bool due(int64_t now, uint32_t timestamp) {
    return int32_t(uint32_t(now)) >= int32_t(timestamp);
}

// Ran long enough ago: the clock going back stops every step until it has passed the last run.
bool elapsed(int64_t now, int64_t last, int64_t interval, bool at_least) {
    return now > last && (at_least ? now - last >= interval : now - last > interval);
}

void copy_dir(const char *from) {
    snprintf(ScvParams.BackupDir, sizeof ScvParams.BackupDir, "%s", from ? from : "");
}

// Writes the marked records; those a client refreshed since the read are left alone.
void update_records(ReadRecord *records, uint32_t count, uint32_t marked) {
    NameDbSetIndex(0, NmsDbNamIndexes[0].name);
    uint32_t done = 0;
    for (uint32_t i = 0; i < count && done < marked; i++) {
        if (!records[i].update_mark)
            continue;
        if (NameDbUpdateOrDelete(&records[i], ScvParams.Priority, true, NMSDB_KIND_SCAVENGER))
            error_event(WINS_EXC_FAILURE, SCV_EVT_UPDATE, __LINE__);
        else
            done++;
    }
}

void mark(ReadRecord *r, uint32_t state, uint32_t timestamp) {
    r->flags = (r->flags & ~NMSDB_STATE_MASK) | (state << NMSDB_STATE_SHIFT);
    r->new_timestamp = timestamp;
    r->update_mark = 1;
}

void destroy_read() {
    NameDbSession *s = NameDbCurrentSession();
    if (s && s->heap) {
        UxHeapDestroy(s->heap);
        s->heap = 0;
    }
}

bool backup(const char *dir) {
    return NameDbBackup(dir, NMSDB_BACKUP_FULL) == 0;
}

// The owner's records compared with the local replicas of the versions asked for.
void compare_with_owner(bool short_form, uint32_t owner, const WinsAddress *owner_address,
                        ReadRecord *local, uint32_t count, const uint8_t *reply, uint32_t length,
                        int64_t now) {
    NameDbSetIndex(0, NmsDbNamIndexes[0].name);
    const uint8_t *p = reply + 4, *end = reply + length;
    uint32_t r_count = 0;
    RplRecord rec;
    uint32_t st = length >= 4 && ParseReplicationOpcode(reply) == RPL_OP_SEND_ENTRIES_RESPONSE
                      ? ParseSendEntriesRecord(short_form, &p, end, &r_count, &rec, 1)
                      : WINS_EXC_COMM_FAIL;
    if (st)
        ExcRaise(WINS_EXC_COMM_FAIL);
    if (r_count == 0) {
        for (uint32_t i = 0; i < count; i++) {
            mark(&local[i], NMSDB_DELETED, local[i].timestamp);
            NameDbUpdateOrDelete(&local[i], 0, false, NMSDB_KIND_SCAVENGER);
        }
        return;
    }
    uint32_t next = uint32_t(now + ScvParams.VerifyInterval);
    for (uint32_t i = 0; i < count; i++)
        local[i].new_timestamp = next;
    uint32_t at = 0;
    for (uint32_t k = 0; k < r_count && at < count; k++) {
        if (k > 0 && ParseSendEntriesRecord(short_form, &p, end, &r_count, &rec, 0))
            break;
        bool mismatch = false;
        while (at < count && local[at].version <= rec.version) {
            ReadRecord &l = local[at++];
            if (l.version < rec.version) {
                mark(&l, NMSDB_DELETED, l.timestamp);
            } else {
                uint32_t n = rec.name_length < l.name_length ? rec.name_length : l.name_length;
                if (rec.name_length != l.name_length || memcmp(rec.name, l.name, n) != 0) {
                    EvtLog(0, EVT_TYPE_INFORMATION, SCV_EVT_MISMATCH, __FILE_NAME__, __LINE__,
                           nullptr);
                    mark(&l, NMSDB_DELETED, l.timestamp);
                    mismatch = true;
                } else {
                    l.update_mark = 1; // kept: the timestamp is renewed
                }
            }
            NameDbUpdateOrDelete(&l, 0, false, NMSDB_KIND_SCAVENGER);
        }
        if (mismatch)
            RegisterReplica(&rec, owner, owner_address);
    }
}

} // namespace

int64_t (*ScvClock)(void) = default_clock;
int32_t (*ScvWait)(uint32_t count, UxEventObject *const *objects, int32_t timeout) = default_wait;

void RefreshScavengerParams(void) {
    UxLockHolder hold(&CnfConfigurationLock);
    ScvParams.RefreshInterval = WinsCnf.RefreshInterval;
    ScvParams.TombstoneInterval = WinsCnf.TombstoneInterval;
    ScvParams.TombstoneTimeout = WinsCnf.TombstoneTimeout;
    ScvParams.ChunkSize = SCV_CHUNK;
    ScvParams.Priority = SCV_PRIORITY;
    copy_dir(WinsCnf.BackupDirPath);
}

void ScavengerInit(void) {
    RefreshScavengerParams();
    ScvParams.VerifyInterval = WinsCnf.VerifyInterval;
    int64_t now = ScvClock();
    ScvStatus = ScvState{};
    ScvStatus.LastScavenge = ScvStatus.LastTombstoneRemoval = ScvStatus.LastVerify = now;
}

void ScavengePass(int64_t now) {
    uint64_t highest, scan;
    {
        UxLockHolder reg(NmsDbRegistrationLock());
        highest = NmsDbGetVersionCounter() - 1;
        scan = NmsDbGetLocalScanStart();
    }
    uint32_t self = UxGetCurrentThreadId();
    MscSetThreadPriority(self, ScvParams.Priority);
    bool found_local = false, highest_deleted = false, deleted_any = false;
    uint32_t chunk = ScvParams.ChunkSize ? ScvParams.ChunkSize : SCV_CHUNK;
    NmsDbAddress local_address{4, WinsLocalAddress.IpAddress, 0};
    ExcEnter {
        while (scan <= highest) {
            bool limited = highest > scan + chunk;
            ReadRecord *records = nullptr;
            uint32_t size = 0, count = 0;
            NameDbGetRecords(NMSDB_KIND_SCAVENGER, ScvParams.Priority, scan, highest,
                             limited ? chunk : 0, false, false, nullptr, &local_address, true,
                             &records, &size, &count);
            if (count == 0) {
                destroy_read();
                break;
            }
            found_local = true;
            uint32_t marked = 0;
            for (uint32_t i = 0; i < count; i++) {
                ReadRecord &r = records[i];
                if (!due(now, r.timestamp) && NmsDbState(r.flags) != NMSDB_DELETED)
                    continue;
                switch (NmsDbState(r.flags)) {
                case NMSDB_ACTIVE:
                    mark(&r, NMSDB_RELEASED, r.timestamp + ScvParams.TombstoneInterval);
                    break;
                case NMSDB_RELEASED:
                    mark(&r, NMSDB_TOMBSTONE, r.timestamp + ScvParams.TombstoneTimeout);
                    break;
                case NMSDB_TOMBSTONE:
                    mark(&r, NMSDB_DELETED, r.timestamp + ScvParams.TombstoneTimeout);
                    deleted_any = true;
                    break;
                default:
                    error_event(WINS_EXC_FAILURE, NMSDB_EVT_UNEXPECTED, __LINE__);
                    ExcRaise(WINS_EXC_FAILURE);
                }
                marked++;
            }
            if (marked) {
                highest_deleted =
                    deleted_any && NmsDbState(records[count - 1].flags) == NMSDB_DELETED;
                update_records(records, count, marked);
            }
            uint64_t last = records[count - 1].version;
            destroy_read();
            if (!limited || count < chunk)
                break;
            scan = scan + chunk > last ? scan + chunk : last;
        }
        if (highest_deleted) {
            MscSetThreadPriority(self, 0);
            NameDbWriteMarker(nullptr, highest, true);
            MscSetThreadPriority(self, ScvParams.Priority);
        }
        uint32_t removal = ScvParams.TombstoneInterval < ScvParams.TombstoneTimeout
                               ? ScvParams.TombstoneInterval
                               : ScvParams.TombstoneTimeout;
        if (ScvStatus.Forced || elapsed(now, ScvStatus.LastTombstoneRemoval, removal, false)) {
            intf_record_time(nullptr, WINS_TIME_SCV_TOMBSTONE);
            NmsDbVerifyData v{ScvParams.TombstoneTimeout, uint32_t(now)};
            ReadRecord *records = nullptr;
            uint32_t size = 0, count = 0;
            NameDbGetRecords(NMSDB_KIND_SCAVENGER, ScvParams.Priority, 0, 0, 0, true, true, &v,
                             nullptr, true, &records, &size, &count);
            for (uint32_t i = 0; i < count; i++)
                mark(&records[i], NMSDB_DELETED, records[i].timestamp);
            if (count)
                update_records(records, count, count);
            destroy_read();
            ScvStatus.LastTombstoneRemoval = now;
        }
        if (ScvStatus.Forced ||
            elapsed(now, ScvStatus.LastVerify, ScvParams.VerifyInterval, false)) {
            intf_record_time(nullptr, WINS_TIME_SCV_VERIFY);
            VerifyReplicas(now);
            ScvStatus.LastVerify = now;
        }
    }
    ExcLeave {
        destroy_read();
        MscSetThreadPriority(self, 0);
        if (ExcGetCode() != WINS_EXC_COMM_FAIL)
            ExcRaise(ExcGetCode());
        return;
    }
    MscSetThreadPriority(self, 0);
    if (!found_local) {
        UxLockHolder reg(NmsDbRegistrationLock());
        if (highest > NmsDbGetLocalScanStart())
            NmsDbSetLocalScanStart(highest + 1);
    }
}

void VerifyReplicas(int64_t now) {
    uint32_t self = UxGetCurrentThreadId();
    MscSetThreadPriority(self, 0);
    uint32_t top = 0;
    NameDbCleanupOwners(&top);
    for (uint32_t id = 1; id <= top && id < NMSDB_MAX_OWNERS; id++) {
        NmsDbVerifyData v{id, uint32_t(now)};
        ReadRecord *records = nullptr;
        uint32_t size = 0, count = 0;
        NameDbGetRecords(NMSDB_KIND_SCAVENGER, 0, 0, 0, 0, true, false, &v, nullptr, false,
                         &records, &size, &count);
        MscCheckTermination(0);
        if (count == 0) {
            destroy_read();
            continue;
        }
        NmsDbOwnerEntry e{};
        {
            UxLockHolder map(NmsDbOwnerMapLock());
            NmsDbGetOwnerEntry(id, &e);
        }
        if (e.state != NMSDB_OWNER_ACTIVE) {
            destroy_read();
            continue;
        }
        WinsAddress owner{4, e.address.ip, 0};
        DialogueHandle d{};
        bool opened = false;
        uint8_t *reply = nullptr;
        ExcEnter {
            RplPull.open(&owner, COMM_TYPE_VERIFY, &d);
            opened = true;
            bool short_form = RplPull.short_form(&d);
            uint32_t length = 0;
            PullEntries(&d, short_form, id, records[count - 1].version, records[0].version,
                        RPL_PULL_VERIFY, &reply, &length, false);
            compare_with_owner(short_form, id, &owner, records, count, reply, length, now);
        }
        ExcLeave {
            if (ExcGetCode() != WINS_EXC_COMM_FAIL)
                error_event(ExcGetCode(), NMSDB_EVT_UNEXPECTED, __LINE__);
        }
        if (reply)
            RplPull.free_reply(reply);
        if (opened)
            RplPull.close(&d);
        destroy_read();
    }
    MscSetThreadPriority(self, ScvParams.Priority);
}

bool GetRequestedBackupDir(char *out, size_t room) {
    std::string tmp = std::string(getozkpath()) + "/wins/tmp";
    std::string file = tmp + "/" + SCV_REQUEST_FILE;
    struct stat ds {};
    if (lstat(tmp.c_str(), &ds) != 0) {
        mkdir(tmp.c_str(), 0700);
        chmod(tmp.c_str(), 0700);
    }
    bool trusted_dir = lstat(tmp.c_str(), &ds) == 0 && S_ISDIR(ds.st_mode) && ds.st_uid == 0 &&
                       (ds.st_mode & 0777) == 0700;
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        struct stat fs {};
        char line[260] = {};
        bool trusted = trusted_dir && fstat(fd, &fs) == 0 && S_ISREG(fs.st_mode) &&
                       fs.st_uid == 0 && (fs.st_mode & 022) == 0;
        ssize_t n = trusted ? read(fd, line, sizeof line - 1) : -1;
        close(fd);
        if (!trusted) {
            // Anyone else's request is not followed: the configured directory serves.
            OZK_TRACE("scavenger: backup request file %s not trusted, removed\n", file.c_str());
            unlink(file.c_str());
        } else if (n > 0) {
            line[n] = 0;
            if (char *nl = strchr(line, '\n'))
                *nl = 0;
            unlink(file.c_str());
            struct stat d {};
            if (!line[0] || stat(line, &d) != 0 || !S_ISDIR(d.st_mode))
                return false;
            snprintf(out, room, "%s/wins_bak", line);
            mkdir(out, 0700);
            return true;
        }
    }
    if (!ScvParams.BackupDir[0])
        return false;
    snprintf(out, room, "%s", ScvParams.BackupDir);
    return true;
}

void PeriodicBackupCheck(int64_t now) {
    if (!WinsCnf.LoggingOn)
        return;
    if (now - ScvStatus.LastBackupCheck < SCV_BACKUP_CHECK)
        return;
    if (ScvParams.BackupDir[0] && now - ScvStatus.LastBackup > SCV_BACKUP_PERIOD &&
        backup(ScvParams.BackupDir))
        ScvStatus.LastBackup = now;
    ScvStatus.LastBackupCheck = now;
}

bool ScavengerRound(void) {
    ScvStatus.Forced = false;
    UxEventObject *objects[4] = {WinsTermEvt, WinsCnf.ReReadDoneEvt, WinsDoBackupEvt, WinsDoScvEvt};
    uint32_t wait =
        ScvParams.RefreshInterval < SCV_MAX_WAIT ? ScvParams.RefreshInterval : SCV_MAX_WAIT;
    int32_t r = ScvWait(4, objects, int32_t(wait) * 1000);
    if (r == 0)
        return false;
    if (r == 1) {
        RefreshScavengerParams();
        return true;
    }
    if (r == 2) {
        char dir[PATH_MAX];
        if (GetRequestedBackupDir(dir, sizeof dir) && !backup(dir))
            printf("Backup not successful\n");
        return true;
    }
    if (r == 3)
        ScvStatus.Forced = true;
    else if (r != UX_WAIT_TIMEOUT)
        ExcRaise(WINS_EXC_BAD_HANDLE);
    int64_t t = ScvClock();
    if (ScvStatus.Forced || elapsed(t, ScvStatus.LastScavenge, ScvParams.RefreshInterval, true)) {
        intf_record_time(nullptr, ScvStatus.Forced ? WINS_TIME_SCV_ADMIN : WINS_TIME_SCV_PERIODIC);
        NameDbOpenTables(NMSDB_KIND_SCAVENGER);
        ExcEnter {
            ScavengePass(t);
            ScvStatus.Passes++;
        }
        ExcLeave {
            NameDbCloseTables();
            ExcRaise(ExcGetCode());
        }
        NameDbCloseTables();
        ScvStatus.LastScavenge = t;
        if (ScvStatus.Forced)
            return true;
    }
    PeriodicBackupCheck(t);
    return true;
}

uint32_t ScavengerThread(void *) {
    ExcThreadInit();
    ExcEnter {
        NameDbStartSession(NMSDB_KIND_SCAVENGER);
        for (;;) {
            bool go_on = true;
            ExcEnter {
                go_on = ScavengerRound();
            }
            ExcLeave {
                error_event(ExcGetCode(), SCV_EVT_ROUND, __LINE__);
            }
            if (!go_on)
                MscTerminateThread(0, 0);
        }
    }
    ExcLeave {
        error_event(ExcGetCode(), SCV_EVT_ROUND, __LINE__);
        MscTerminateThread(WINS_EXC_FAILURE, 0);
    }
    return 0;
}

void StartScavenger(void) {
    if (!WinsDoScvEvt)
        MscCreateEvent(nullptr, 0, &WinsDoScvEvt);
    if (!WinsDoBackupEvt)
        MscCreateEvent(nullptr, 0, &WinsDoBackupEvt);
    if (!WinsDoRestoreEvt)
        MscCreateEvent(nullptr, 0, &WinsDoRestoreEvt);
    ScavengerInit();
    uint32_t id = 0;
    MscCreateThread(ScavengerThread, nullptr, &id); // its database session counts it
}
