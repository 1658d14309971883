// Print jobs for spooler clients: the print model's jobs shown as JOB_INFO levels 1 and 2, and
// SetJob's commands and changes. A printer handle reaches only the jobs of its own queue.
#include "srvspool/spjob.h"
#include "srvspool/spool.h"

#include "core/alloc.h"
#include "core/messages.h"
#include "core/nttime.h"
#include "core/util.h"
#include "ledger/ledger.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>
#include <string>
#include <vector>

// Turns the print model's jobs into packed JOB_INFO records and applies SetJob requests, reaching
// the model through the SpoolerJobs table. For reading, build_entry collects one job into a
// JobEntry, entry_size measures it and pack_entry writes it: fixed records grow up from the start
// of the buffer, while strings and DEVMODE data grow down from its end. SpoolerSetJob runs the
// command first and then lets apply_change edit and store the view. Views obtained from the table
// are freed here, after the last use of their strings.
SpoolerJobModel SpoolerJobs = {SpoolerListJobViews,   SpoolerGetJobView,     SpoolerSetJobView,
                               SpoolerControlJob,     SpoolerRestartJobDest, SpoolerOpenSpoolFile,
                               SpoolerWriteSpoolFile, SpoolerCloseSpoolFile};

namespace {

void le16(unsigned char *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void le32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

// Bytes of the fixed part, indexed by level; the 0 only fills the place of level 0.
const uint32_t kFixed[3] = {0, 64, 104};
// Positions of the string fields in the fixed record, in the order of the s arrays in pack_entry,
// ended by -1.
const int kOffsets1[] = {4, 8, 12, 16, 20, 24, -1};
// Position 40 is left out because pack_entry stores the DEVMODE offset there itself.
const int kOffsets2[] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 44, -1};

// The working record of one job (null strings are absent ones).
struct JobEntry {
    uint32_t id = 0, status = 0, priority = 0, position = 0, size = 0, total_pages = 0;
    std::string document;
    // Borrowed from the job view, the handle or literals, so entries must be packed before the
    // views are freed.
    const char *printer = nullptr, *machine = nullptr, *user = nullptr, *notify = nullptr;
    const char *driver = nullptr;
    const std::vector<unsigned char> *devmode = nullptr;
    SYSTEMTIME submitted{};
};

// Adds the size and driver-extra words of the DEVMODE's own header, or gives 0 when the vector is
// too short to hold that much. With 220 and 36 in a 256-byte vector the result is 256; in a
// 200-byte one it is 0, and the job is packed without a DEVMODE.
uint32_t devmode_bytes(const std::vector<unsigned char> *dm) {
    if (!dm || dm->size() < 72)
        return 0;
    uint32_t n = uint32_t((*dm)[68] | (*dm)[69] << 8) + uint32_t((*dm)[70] | (*dm)[71] << 8);
    return n <= dm->size() ? n : 0;
}

uint64_t text_size(const char *s) {
    return s ? SpoolerStringSize(s) : 0;
}

bool has_driver(const SpoolerHandle *h) {
    return h->printer && h->printer->driver_flag == 2;
}

// Fills e from one view. Of the texts only the document is copied, since it may have to be made up
// here; the others point into v and h. Returns false with 14 when memory runs out.
bool build_entry(const SpoolerHandle *h, const SpoolerJobView *v, JobEntry *e) {
    const PrintJobInfo &i = v->info;
    e->id = i.jobid;
    e->status = SpoolerJobStatus(i.status);
    e->priority = i.priority;
    e->position = i.position;
    e->size = i.size;
    e->total_pages = v->pages > 0 ? uint32_t(v->pages) : 0;
    e->printer = i.queue;
    e->machine = v->client.c_str();
    e->user = i.user;
    e->notify = i.notify;
    e->driver = has_driver(h) ? i.driver
                : h->globals  ? h->globals->default_driver_text.c_str()
                              : SPOOLER_DEFAULT_DRIVER_TEXT;
    e->devmode = &h->devmode;
    try {
        if (i.document && *i.document) {
            e->document = i.document;
        } else {
            char text[48];
            // Job 17 without a document name shows as "Unix job number  17".
            snprintf(text, sizeof text, "%s%u", "Unix job number  ", uint32_t(i.jobid));
            e->document = text;
        }
    } catch (...) {
        SetLastError(14);
        return false;
    }
    RtlUnixTimeToSYSTEMTIME(convert_time(0, time_t(i.submitted)), &e->submitted);
    return true;
}

// Must count what pack_entry writes: a string added to one has to be added to the other, or
// packing runs into floor.
uint64_t entry_size(const JobEntry &e, uint32_t level) {
    uint64_t n = kFixed[level] + text_size(e.printer) + text_size(e.machine) + text_size(e.user) +
                 text_size(e.document.c_str()) + text_size("RAW");
    if (level == 2) {
        n += text_size(e.notify) + text_size("winprint") + text_size(e.driver) +
             devmode_bytes(e.devmode);
        // Leaves room for pack_entry to align the DEVMODE downwards: 301 bytes count as 304, which
        // covers the up to 3 bytes lost.
        n = (n + 3) & ~uint64_t(3);
    }
    return n;
}

void put_time(unsigned char *p, const SYSTEMTIME &t) {
    const uint16_t w[8] = {t.wYear, t.wMonth,  t.wDayOfWeek, t.wDay,
                           t.wHour, t.wMinute, t.wSecond,    t.wMilliseconds};
    for (int k = 0; k < 8; k++)
        le16(p + 2 * k, w[k]);
}

// Packs one entry at at, its data below end and never below floor: the new end, or null.
unsigned char *pack_entry(const JobEntry &e, uint32_t level, unsigned char *at, unsigned char *end,
                          const unsigned char *floor) {
    memset(at, 0, kFixed[level]);
    le32(at, e.id);
    if (level == 1) {
        const char *s[] = {e.printer, e.machine, e.user, e.document.c_str(), "RAW", nullptr};
        if (!(end = SpoolerPackStrings(s, at, kOffsets1, end, floor)))
            return nullptr;
        le32(at + 28, e.status);
        le32(at + 32, e.priority);
        le32(at + 36, e.position);
        le32(at + 40, e.total_pages);
        put_time(at + 48, e.submitted);
        return end;
    }
    const char *s[] = {e.printer, e.machine,  e.user,  e.document.c_str(), e.notify,
                       "RAW",     "winprint", nullptr, e.driver,           nullptr};
    if (!(end = SpoolerPackStrings(s, at, kOffsets2, end, floor)))
        return nullptr;
    if (uint32_t n = devmode_bytes(e.devmode)) {
        // Rounded down to 4 bytes: an end of 1003 with 100 bytes gives 903, then 900. The first
        // test catches a subtraction that wrapped below zero, the second a place inside the fixed
        // records.
        uintptr_t p = (reinterpret_cast<uintptr_t>(end) - n) & ~uintptr_t(3);
        if (reinterpret_cast<uintptr_t>(end) < n || p < reinterpret_cast<uintptr_t>(floor)) {
            SetLastError(122);
            return nullptr;
        }
        end = reinterpret_cast<unsigned char *>(p);
        memcpy(end, e.devmode->data(), n);
        // Stored as a distance from the start of the entry, not an address, so it stays valid when
        // the packed bytes are copied elsewhere.
        le32(at + 40, uint32_t(end - at));
    }
    le32(at + 52, e.status);
    le32(at + 56, e.priority);
    le32(at + 60, e.position);
    le32(at + 72, e.total_pages);
    le32(at + 76, e.size);
    put_time(at + 80, e.submitted);
    return end;
}

// The handle's DEVMODE before entries are built: the printer's default when it has a driver
// (load), and the 188-byte form for an old client at level 2.
void adjust_devmode(SpoolerHandle *h, uint32_t level, bool load) {
    // Loaded only while the handle has none; a failed load leaves it empty and the job shows
    // without a DEVMODE.
    if (load && has_driver(h) && h->devmode.empty() &&
        !SpoolerLoadDevMode(h->printer->name.c_str(), &h->devmode))
        h->devmode.clear();
    if ((h->kind & SPH_OLDDEVMODE) && level == 2 && devmode_bytes(&h->devmode) &&
        (h->devmode[68] | h->devmode[69] << 8) != 188) {
        std::vector<unsigned char> old = SpoolerConvertDevMode(h->devmode, true);
        if (!old.empty())
            h->devmode.swap(old);
    }
}

// The job's view as this handle may see it: through a printer handle only the jobs of its
// printer's queue (null with the last error 0 for any other).
SpoolerJobView *handle_job(const SpoolerHandle *h, uint32_t job) {
    SpoolerJobView *v = SpoolerJobs.get(job);
    if (v && (h->kind & SPH_PRINTER) && h->printer &&
        (!v->info.queue || strcasecmp(v->info.queue, h->printer->name.c_str()) != 0)) {
        SpoolerFreeJobViews(v);
        SetLastError(0);
        return nullptr;
    }
    return v;
}

// 1 changed, 10 unchanged, 0 out of memory (14).
int replace_string(char **owned, const char *s) {
    // Null and empty both mean clear: "memo" is cut to "" in place and counts as changed, while an
    // absent or already empty string counts as unchanged.
    if (!s || !*s) {
        if (!*owned || !**owned)
            return 10;
        **owned = 0;
        return 1;
    }
    if (*owned && strcmp(*owned, s) == 0)
        return 10;
    // Duplicated before the old string is released, so running out of memory leaves the old one in
    // place.
    char *c = lmstrdup(s);
    if (!c) {
        SetLastError(14);
        return 0;
    }
    lmfree(*owned);
    *owned = c;
    return 1;
}

// The fields SetJob may change, from either level.
struct JobChange {
    const char *notify = nullptr, *document = nullptr, *user = nullptr;
    uint32_t position = 0, priority = 0;
};

// Level 1 has no notify field and leaves c.notify null; apply_change looks at notify only at level
// 2, so a level 1 call does not clear it.
JobChange change_from_info(uint32_t level, const void *info) {
    JobChange c;
    if (level == 1) {
        auto *i = static_cast<const SpoolerJobInfo1 *>(info);
        c.document = i->document;
        c.user = i->user;
        c.position = i->position;
        c.priority = i->priority;
    } else {
        auto *i = static_cast<const SpoolerJobInfo2 *>(info);
        c.notify = i->notify;
        c.document = i->document;
        c.user = i->user;
        c.position = i->position;
        c.priority = i->priority;
    }
    return c;
}

// Edits the view in memory and calls SpoolerJobs.set once at the end, only when something differs;
// a refusal on the way returns 0 before the change is stored. With owner set the caller lacks the
// administer right and may move the job back or lower its priority, but not the reverse.
int apply_change(const JobChange &c, uint32_t level, bool owner, uint32_t job, SpoolerJobView *v) {
    bool changed = false;
    int r;
    if (level == 2) {
        if (!(r = replace_string(&v->info.notify, c.notify)))
            return 0;
        changed |= r == 1;
    }
    // Position and priority 0 are "unspecified": they leave the job's as they are.
    if (c.position) {
        // For an owner whose job is at position 3, asking for 5 passes and asking for 2 is refused
        // as access denied.
        if (owner && c.position < v->info.position) {
            SetLastError(5);
            return 0;
        }
        changed |= c.position != v->info.position;
        v->info.position = uint16_t(c.position);
    }
    // Priorities run from 1 to 99; 100 and above are refused for owners and administrators alike.
    if (c.priority >= 100) {
        SetLastError(1800);
        return 0;
    }
    if (c.priority) {
        if (owner && c.priority > v->info.priority) {
            SetLastError(5);
            return 0;
        }
        changed |= c.priority != v->info.priority;
        v->info.priority = uint16_t(c.priority);
    }
    if (!(r = replace_string(&v->info.document, c.document)))
        return 0;
    changed |= r == 1;
    if (!(r = replace_string(&v->info.user, c.user)))
        return 0;
    changed |= r == 1;
    return changed ? SpoolerJobs.set(job, v) : 1;
}

void mark_aborted(SpoolerHandle *h) {
    h->doc_state = SPD_ABORTED;
    h->job_id = 0;
}

} // namespace

// The low two bits are one state, not two flags: 0 queued, 1 paused, 2 spooling, 3 printing. Bits
// 0x4 and 0x10 count only while printing. So 0x17 gives 0x10 | 0x80 | 0x2 = 0x92 (printing,
// printed, error), and 0x8001 gives 0x5 (deleting, paused).
uint32_t SpoolerJobStatus(uint16_t s) {
    uint32_t r = 0;
    if ((s & 3) == 3) {
        r = 0x10;
        if (s & 0x4)
            r |= 0x80;
        if (s & 0x10)
            r |= 0x2;
    } else {
        if (s & 0x1)
            r |= 0x1;
        if (s & 0x2)
            r |= 0x8;
    }
    if (s & 0x8000)
        r |= 0x4;
    return r;
}

int SpoolerEnumJobs(SpoolerHandle *h, uint32_t first, uint32_t count, uint32_t level,
                    unsigned char *buffer, uint32_t size, uint32_t *needed, uint32_t *returned) {
    *needed = *returned = 0;
    if (!SpoolerCheckHandle(h, SPH_SERVER))
        return 0;
    if (level != 1 && level != 2) {
        SetLastError(124);
        return 0;
    }
    SpoolerCacheKey key = {level, h->printer->name.c_str(), first, count};
    if (size) {
        uint32_t saved = GetLastError();
        // Preset so that a 122 left by an earlier call is not mistaken for the cache's own "buffer
        // too small". With another error the list is built afresh and the former last error put
        // back.
        SetLastError(123);
        if (SpoolerCacheFetch(nullptr, SPOOLER_CACHE_JOBS, &key, size, buffer, needed, returned))
            return 1;
        if (GetLastError() == 122)
            return 0;
        SetLastError(saved);
    }
    SpoolerJobView *views = nullptr;
    if (!SpoolerJobs.list(h->printer->name.c_str(), &views) || !views)
        return 1; // an empty queue or one whose jobs cannot be listed: no jobs
    // Done before the sizes are taken: each entry points at the handle's DEVMODE, which must not
    // change between entry_size and pack_entry.
    adjust_devmode(h, level, level == 2);
    std::vector<JobEntry> entries;
    try {
        for (SpoolerJobView *v = views; v; v = v->next) {
            entries.emplace_back();
            if (!build_entry(h, v, &entries.back())) {
                SpoolerFreeJobViews(views);
                return 0;
            }
        }
    } catch (...) {
        SpoolerFreeJobViews(views);
        SetLastError(14);
        return 0;
    }
    int ok = 1;
    if (first < entries.size()) {
        // Compared by subtraction because first + count could wrap: first 1 and count 2 of 4 jobs
        // give last 3, and a count of 0xFFFFFFFF gives 4.
        size_t last = count < entries.size() - first ? first + count : entries.size();
        uint64_t need = 0;
        uint32_t packs = 0;
        for (size_t i = first; i < last; i++) {
            // Jobs being deleted add to need but not to packs, so their share stays as a gap
            // between the fixed records and the data.
            need += entry_size(entries[i], level);
            packs += !(entries[i].status & 0x4);
        }
        if (need > 0xFFFFFFFFu) {
            SetLastError(14);
            ok = 0;
        } else {
            *needed = uint32_t(need);
            unsigned char *out = buffer;
            bool fits = buffer && size >= need;
            // When the caller's buffer is too small, the answer is packed into cache memory and
            // the call fails with 122 and *needed, so that a second call with the same key can be
            // served by SpoolerCacheFetch. Without cache memory only the size is reported.
            if (!fits &&
                !SpoolerCacheStore(nullptr, SPOOLER_CACHE_JOBS, &key, uint32_t(need), &out))
                out = nullptr;
            uint32_t packed = 0;
            if (out) {
                unsigned char *end = out + need;
                const unsigned char *floor = out + uint64_t(packs) * kFixed[level];
                for (size_t i = first; i < last && ok; i++) {
                    if (entries[i].status & 0x4)
                        continue; // being deleted: its place in the count is used up
                    // The place in the whole queue counted from 1, so the entry at index 4 shows 5
                    // even when it is the first one returned.
                    entries[i].position = uint32_t(i + 1);
                    end = pack_entry(entries[i], level, out + packed * kFixed[level], end, floor);
                    if (!end)
                        ok = 0;
                    else
                        packed++;
                }
            }
            if (!fits) {
                if (ok && out)
                    SpoolerCacheSetCount(nullptr, SPOOLER_CACHE_JOBS, &key, packed);
                SetLastError(122);
                ok = 0;
            } else if (ok) {
                *returned = packed;
            }
        }
    }
    SpoolerFreeJobViews(views);
    return ok;
}

int SpoolerGetJob(SpoolerHandle *h, uint32_t job, uint32_t level, unsigned char *buffer,
                  uint32_t size, uint32_t *needed) {
    *needed = 0;
    if (!SpoolerCheckHandle(h, 0))
        return 0;
    if (level != 1 && level != 2) {
        SetLastError(124);
        return 0;
    }
    adjust_devmode(h, level, true);
    SpoolerJobView *v = handle_job(h, job);
    if (!v) {
        // Replaces the 0 that handle_job leaves for another queue's job, so the caller sees an
        // invalid parameter.
        SetLastError(87);
        return 0;
    }
    JobEntry e;
    int ok = build_entry(h, v, &e);
    if (ok) {
        uint64_t need = entry_size(e, level);
        *needed = uint32_t(need);
        if (!buffer || size < need) {
            SetLastError(122);
            ok = 0;
        } else if (!pack_entry(e, level, buffer, buffer + need, buffer + kFixed[level])) {
            ok = 0;
        }
    }
    SpoolerFreeJobViews(v);
    return ok;
}

int SpoolerSetJob(SpoolerHandle *h, uint32_t job, uint32_t level, const void *info,
                  uint32_t command) {
    if (!SpoolerCheckHandle(h, 0))
        return 0;
    if (level > 2) {
        SetLastError(124);
        return 0;
    }
    SpoolerJobView *v = handle_job(h, job);
    if (!v) {
        // A job that is gone (or another printer's): cancel and delete leave the document
        // aborted; every command succeeds without effect.
        SetLastError(0);
        if (command == 3 || command == 5)
            mark_aborted(h);
        return 1;
    }
    bool owner = false;
    if (!SpoolerHasAccess(0x4, h)) {
        char caller[300];
        SpoolerCallerName(caller, sizeof caller);
        // A caller name of "NULL" falls back to the user stored in the handle, when there is one.
        const char *who = strcmp(caller, "NULL") == 0 && !h->client_user.empty()
                              ? h->client_user.c_str()
                              : caller;
        if (!v->info.user || strcasecmp(who, v->info.user) != 0) {
            SpoolerFreeJobViews(v);
            SetLastError(5);
            return 0;
        }
        owner = true;
    }
    // Used only by the commands below: apply_change may free both strings, so neither may be read
    // after it.
    const char *doc = v->info.document, *user = v->info.user;
    int ok;
    // 1 pauses, 2 resumes, 3 cancels, 4 restarts and 5 deletes; 0 is for calls that only change
    // fields.
    switch (command) {
    case 0:
        ok = 1;
        break;
    case 1:
        ok = SpoolerJobs.control(job, 3, 0x4000000B, doc, user);
        break;
    case 2:
        ok = SpoolerJobs.control(job, 5, 0x4000000C, doc, user);
        break;
    case 3:
        // The handle's own document, whatever job was named.
        ok = h->job_id ? SpoolerJobs.close(h->file_id, 1) : 0;
        if (!ok && !h->job_id)
            SetLastError(3003);
        break;
    case 4:
        ok = SpoolerJobs.restart(v);
        break;
    case 5:
        ok = SpoolerJobs.control(job, 0, 0x4000000D, doc, user);
        break;
    default:
        SetLastError(87);
        ok = 0;
        break;
    }
    // Runs only after the command has succeeded, and a refused change does not undo the command.
    if (ok && level && info)
        ok = apply_change(change_from_info(level, info), level, owner, job, v);
    SpoolerFreeJobViews(v);
    if (!ok)
        return 0;
    if (command != 1 && command != 2)
        mark_aborted(h);
    return 1;
}
