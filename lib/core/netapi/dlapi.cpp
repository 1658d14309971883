// DlRemoteAPI: the queue and job requests of the newer levels, sent as given and, when the
// server does not know the level or the call, sent again in the level-1/2 form with the records
// converted between the two layouts. Work buffers and copies are ours; the caller's records are
// never changed except where its buffer receives an answer.
#include "spoolpriv.h"

#include "core/ozkintel.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace netapi;
using namespace spool;

namespace {

constexpr unsigned kMaxLookup = 65536; // the queue lookup's buffers grow at most to this

// A zeroed work buffer that frees itself; ok() false when it could not be had.
struct Work {
    char *p = nullptr;
    unsigned n = 0;
    explicit Work(unsigned size) : p((char *)calloc(size ? size : 1, 1)), n(size) {}
    ~Work() { free(p); }
    bool ok() const { return p != nullptr; }
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;
};

bool falls_back(unsigned rc, unsigned api) {
    if (rc == kInternal || rc == kBadLevel)
        return true;
    return api == 147 && (rc == kNoApi || rc == 0xFFFF);
}

// Copies strings into the string area that runs down from end to floor; a string that does not
// fit leaves its pointer null and marks the result.
struct StringArea {
    char *floor, *end;
    bool full = false;
    char *put(const char *s) {
        if (!s)
            return nullptr;
        size_t n = strlen(s) + 1;
        if ((size_t)(end - floor) < n) {
            full = true;
            return nullptr;
        }
        end -= n;
        memcpy(end, s, n);
        return end;
    }
};

std::string with(const char *s, char from, char to) {
    std::string t = s ? s : "";
    for (char &c : t)
        if (c == from)
            c = to;
    return t;
}

// Level-1 job record into a level-2 (or, with queue, level-3) record.
void cnvprj(const prj_info_1 &j, void *out, unsigned level, const char *queue, StringArea &sa) {
    if (level == 2) {
        prj_info_2 *o = (prj_info_2 *)out;
        memset(o, 0, sizeof *o);
        o->prj2_id = j.prj1_id;
        o->prj2_position = j.prj1_position;
        o->prj2_status = j.prj1_status;
        o->prj2_submitted = j.prj1_submitted;
        o->prj2_size = j.prj1_size;
        o->prj2_username =
            sa.put(std::string(j.prj1_username, strnlen(j.prj1_username, 21)).c_str());
        o->prj2_comment = sa.put(j.prj1_comment);
        return;
    }
    prj_info_3 *o = (prj_info_3 *)out;
    memset(o, 0, sizeof *o);
    o->prj3_id = j.prj1_id;
    o->prj3_position = j.prj1_position;
    o->prj3_status = j.prj1_status;
    o->prj3_submitted = j.prj1_submitted;
    o->prj3_size = j.prj1_size;
    o->prj3_username = sa.put(std::string(j.prj1_username, strnlen(j.prj1_username, 21)).c_str());
    o->prj3_comment = sa.put(j.prj1_comment);
    o->prj3_notifyname =
        sa.put(std::string(j.prj1_notifyname, strnlen(j.prj1_notifyname, 16)).c_str());
    o->prj3_datatype = sa.put(std::string(j.prj1_datatype, strnlen(j.prj1_datatype, 10)).c_str());
    o->prj3_parms = sa.put(j.prj1_parms);
    o->prj3_statustext = sa.put(j.prj1_statustext);
    o->prj3_queue = sa.put(queue);
}

// Level-1/2 queue records of the work buffer into level-3/4 records in the caller's buffer:
// fixed records first, strings from the end down, the last byte 0. 0 or 234; *done the queues
// converted whole.
unsigned cnvprq(const Work &w, unsigned count, unsigned level, char *buf, unsigned buflen,
                unsigned *done) {
    *done = 0;
    if (buflen == 0)
        return count ? kMoreData : 0;
    // The fixed part: the queues that fit with their jobs.
    size_t in = 0, fixed = 0;
    unsigned whole = 0;
    for (unsigned i = 0; i < count; i++) {
        if (in + sizeof(prq_info_1) > w.n)
            break;
        const prq_info_1 *q = (const prq_info_1 *)(w.p + in);
        unsigned jobs = level == 4 ? q->prq1_jobcount : 0;
        size_t win = sizeof(prq_info_1) + (size_t)jobs * sizeof(prj_info_1);
        size_t out = sizeof(prq_info_3) + (size_t)jobs * sizeof(prj_info_2);
        if (in + win > w.n || fixed + out > buflen - 1)
            break;
        in += win;
        fixed += out;
        whole++;
    }
    memset(buf, 0, buflen);
    StringArea sa{buf + fixed, buf + buflen - 1};
    in = 0;
    size_t at = 0;
    for (unsigned i = 0; i < whole; i++) {
        const prq_info_1 *q = (const prq_info_1 *)(w.p + in);
        prq_info_3 *o = (prq_info_3 *)(buf + at);
        o->prq3_priority = q->prq1_priority;
        o->prq3_starttime = q->prq1_starttime;
        o->prq3_untiltime = q->prq1_untiltime;
        o->prq3_status = q->prq1_status;
        o->prq3_jobcount = q->prq1_jobcount;
        std::string name(q->prq1_name, strnlen(q->prq1_name, 13));
        o->prq3_name = sa.put(name.c_str());
        o->prq3_sepfile = sa.put(q->prq1_sepfile);
        o->prq3_prproc = sa.put(q->prq1_prproc);
        o->prq3_parms = sa.put(q->prq1_parms);
        o->prq3_comment = sa.put(q->prq1_comment);
        if (q->prq1_destinations)
            o->prq3_printers = sa.put(with(q->prq1_destinations, ' ', ',').c_str());
        in += sizeof(prq_info_1);
        at += sizeof(prq_info_3);
        unsigned jobs = level == 4 ? q->prq1_jobcount : 0;
        for (unsigned k = 0; k < jobs; k++) {
            cnvprj(*(const prj_info_1 *)(w.p + in), buf + at, 2, nullptr, sa);
            in += sizeof(prj_info_1);
            at += sizeof(prj_info_2);
        }
    }
    *done = whole;
    return whole < count || sa.full ? kMoreData : 0;
}

// A level-3 queue record as a level-1 record; texts it needs changed are copies in keep.
unsigned cnvprq3(const prq_info_3 &r, const char *queue, prq_info_1 &o, std::string keep[2]) {
    memset(&o, 0, sizeof o);
    const char *name = r.prq3_name ? r.prq3_name : queue ? queue : "";
    // A cut name could name another queue.
    if (strlen(name) > 12)
        return kBadParameter;
    memcpy(o.prq1_name, name, strlen(name));
    o.prq1_priority = r.prq3_priority;
    o.prq1_starttime = r.prq3_starttime;
    o.prq1_untiltime = r.prq3_untiltime;
    o.prq1_sepfile = r.prq3_sepfile;
    o.prq1_parms = r.prq3_parms;
    o.prq1_comment = r.prq3_comment;
    o.prq1_status = r.prq3_status;
    o.prq1_jobcount = r.prq3_jobcount;
    o.prq1_prproc = r.prq3_prproc;
    if (r.prq3_prproc && strcmp(r.prq3_prproc, "LM10") == 0) {
        keep[0].clear();
        o.prq1_prproc = &keep[0][0];
    }
    if (r.prq3_printers) {
        keep[1] = with(r.prq3_printers, ',', ' ');
        o.prq1_destinations = &keep[1][0];
    }
    return 0;
}

// Algorithms of the job lookup: the queue that holds the job, in name (13 bytes).
unsigned find_qname(const char *server, unsigned jobid, char *name) {
    unsigned qsize = 2048;
    std::vector<char> queues;
    uint16_t nq = 0, tq = 0;
    unsigned rc;
    for (;;) {
        queues.assign(qsize, 0);
        rc = NetRemoteApi(69, "WrLeh", kQ0, nullptr, 0, 0, server, 0u, queues.data(), qsize, &nq,
                          &tq);
        if (rc != kMoreData || qsize >= kMaxLookup)
            break;
        unsigned want = qsize + 81u * (tq > nq ? tq - nq : 1);
        qsize = want > kMaxLookup ? kMaxLookup : want;
    }
    if (rc != 0 && rc != kMoreData)
        return rc;
    std::vector<char> jobs;
    for (unsigned i = 0; i < nq && (size_t)(i + 1) * sizeof(prq_info_0) <= queues.size(); i++) {
        const prq_info_0 *q = (const prq_info_0 *)queues.data() + i;
        std::string qn(q->prq0_name, strnlen(q->prq0_name, 13));
        unsigned jsize = 64;
        uint16_t nj = 0, tj = 0;
        for (;;) {
            jobs.assign(jsize, 0);
            rc = NetRemoteApi(76, "zWrLeh", kJ0, nullptr, 0, 0, server, qn.c_str(), 0u, jobs.data(),
                              jsize, &nj, &tj);
            if (rc != kMoreData || jsize >= kMaxLookup)
                break;
            unsigned want = jsize + 2u * (tj > nj ? tj - nj : 1);
            jsize = want > kMaxLookup ? kMaxLookup : want;
        }
        if (rc != 0 && rc != kMoreData)
            return rc;
        for (unsigned k = 0; k < nj && (size_t)(k + 1) * sizeof(prj_info_0) <= jobs.size(); k++) {
            if (((const prj_info_0 *)jobs.data())[k].prj0_id == jobid) {
                memcpy(name, qn.c_str(), qn.size() + 1);
                return 0;
            }
        }
    }
    return kJobNotFound;
}

// A level-3 job record as a level-1 record: the arrays from the record or, when it lacks them,
// from the server's current record; "COP=n" of the print-processor parameters becomes
// "COPIES=n" in front of the parameters.
unsigned cnvprj3(const char *server, unsigned jobid, const prj_info_3 &r, prj_info_1 &o,
                 std::string &parms) {
    memset(&o, 0, sizeof o);
    prj_info_1 cur;
    memset(&cur, 0, sizeof cur);
    if (!r.prj3_username || !r.prj3_notifyname || !r.prj3_datatype) {
        alignas(8) char b[sizeof(prj_info_1)];
        uint16_t need = 0;
        unsigned rc = NetRemoteApi(77, "WWrLh", kJ1, nullptr, sizeof(prj_info_1), 0, server, jobid,
                                   1u, b, (unsigned)sizeof b, &need);
        if (rc != 0 && rc != kMoreData)
            return rc;
        memcpy(&cur, b, sizeof cur);
    }
    auto field = [](char *dst, size_t max, const char *src, const char *dflt, size_t dmax) {
        if (src)
            memcpy(dst, src, strnlen(src, max));
        else
            memcpy(dst, dflt, strnlen(dflt, dmax));
    };
    field(o.prj1_username, 20, r.prj3_username, cur.prj1_username, 20);
    field(o.prj1_notifyname, 15, r.prj3_notifyname, cur.prj1_notifyname, 15);
    field(o.prj1_datatype, 9, r.prj3_datatype, cur.prj1_datatype, 9);
    o.prj1_parms = r.prj3_parms;
    if (r.prj3_prprocparms) {
        std::string up(r.prj3_prprocparms);
        for (char &c : up)
            c = (char)toupper((unsigned char)c);
        size_t at = up.find("COP=");
        if (at != std::string::npos) {
            size_t v = at + 4, e = up.find_first_of(" \t", v);
            std::string value = up.substr(v, e == std::string::npos ? std::string::npos : e - v);
            parms = "COPIES=" + value;
            if (r.prj3_parms)
                parms += std::string(" ") + r.prj3_parms;
            if (parms.size() > 255)
                return kBadParameter;
            o.prj1_parms = &parms[0];
        }
    }
    o.prj1_id = r.prj3_id;
    o.prj1_position = r.prj3_position;
    o.prj1_status = r.prj3_status;
    o.prj1_statustext = nullptr;
    o.prj1_submitted = r.prj3_submitted;
    o.prj1_size = r.prj3_size;
    o.prj1_comment = r.prj3_comment;
    return 0;
}

} // namespace

namespace spool {

unsigned driverdata_copy(void **slot, void **saved, unsigned *copylen) {
    *saved = *slot;
    if (!*slot)
        return 0;
    uint32_t len;
    memcpy(&len, *slot, 4);
    if (len <= 3)
        return kBadParameter;
    // The block as the caller has it, widened to the packed form's fixed part.
    size_t src = len > 41 ? len : 41;
    std::vector<unsigned char> whole(src, 0);
    memcpy(whole.data(), *slot, len);
    unsigned char *copy = (unsigned char *)calloc((size_t)len + 100, 1);
    if (!copy) {
        *saved = nullptr;
        return kInternal;
    }
    if (len == 4)
        memcpy(copy, &len, 4);
    else
        OZKintel_pack(whole.data(), 30, copy);
    uint32_t out;
    memcpy(&out, copy, 4);
    if (copylen)
        *copylen = out;
    *slot = copy;
    return 0;
}

void driverdata_release(void **slot, void *saved) {
    if (*slot != saved)
        free(*slot);
    *slot = saved;
}

namespace {

// The pointer fields of a record that point into the variable area, and its driver data.
struct Fields {
    std::vector<char **> strings;
    void **driverdata = nullptr;
};

void queue_fields(prq_info_3 *q, Fields &f) {
    for (char **p : {&q->prq3_name, &q->prq3_sepfile, &q->prq3_prproc, &q->prq3_parms,
                     &q->prq3_comment, &q->prq3_printers, &q->prq3_drivername})
        f.strings.push_back(p);
    f.driverdata = &q->prq3_driverdata;
}

void job2_fields(prj_info_2 *j, Fields &f) {
    for (char **p : {&j->prj2_username, &j->prj2_comment, &j->prj2_document})
        f.strings.push_back(p);
}

void job3_fields(prj_info_3 *j, Fields &f) {
    for (char **p :
         {&j->prj3_username, &j->prj3_comment, &j->prj3_document, &j->prj3_notifyname,
          &j->prj3_datatype, &j->prj3_parms, &j->prj3_statustext, &j->prj3_queue, &j->prj3_prproc,
          &j->prj3_prprocparms, &j->prj3_drivername, &j->prj3_printername})
        f.strings.push_back(p);
    f.driverdata = &j->prj3_driverdata;
}

size_t round_up(size_t v, size_t m) {
    return (v + m - 1) / m * m;
}

} // namespace

unsigned driverdata_first(char *buf, unsigned buflen, unsigned level, unsigned count,
                          DriverCall call) {
    if (!buf || count == 0)
        return 0;
    std::vector<Fields> recs;
    size_t at = 0;
    for (unsigned i = 0; i < count; i++) {
        Fields f;
        if (call == DriverCall::JobInfo) {
            if (buflen < sizeof(prj_info_3))
                return 0;
            job3_fields((prj_info_3 *)buf, f);
            recs.push_back(f);
            break;
        }
        if (at + sizeof(prq_info_3) > buflen)
            break;
        prq_info_3 *q = (prq_info_3 *)(buf + at);
        queue_fields(q, f);
        recs.push_back(f);
        at += sizeof(prq_info_3);
        unsigned jobs = level == 4 ? q->prq3_jobcount : 0;
        for (unsigned k = 0; k < jobs && at + sizeof(prj_info_2) <= buflen; k++) {
            Fields jf;
            job2_fields((prj_info_2 *)(buf + at), jf);
            recs.push_back(jf);
            at += sizeof(prj_info_2);
        }
    }
    auto inside = [&](const void *p) {
        return p >= (const void *)buf && p < (const void *)(buf + buflen);
    };
    bool any = false;
    size_t lowest = buflen;
    for (Fields &f : recs) {
        for (char **p : f.strings)
            if (*p && inside(*p))
                lowest = std::min(lowest, (size_t)(*p - buf));
        if (f.driverdata && *f.driverdata && inside(*f.driverdata)) {
            any = true;
            lowest = std::min(lowest, (size_t)((char *)*f.driverdata - buf));
        }
    }
    if (!any)
        return 0;
    size_t fixed_end = call == DriverCall::JobInfo ? sizeof(prj_info_3) : at;
    lowest = std::max(lowest, fixed_end);
    unsigned fail = call == DriverCall::QueueEnum ? kMoreData : kBufTooSmall;
    char *copy = (char *)malloc(buflen);
    if (!copy) {
        memset(buf, 0, buflen);
        return kInternal;
    }
    memcpy(copy, buf, buflen);
    auto moved = [&](const void *p) { return copy + ((const char *)p - buf); };
    size_t pos = lowest;
    if (call == DriverCall::JobInfo)
        pos = round_up(pos, sizeof(prj_info_3));
    memset(buf + lowest, 0, buflen - lowest);
    unsigned rc = 0;
    for (Fields &f : recs) {
        if (!f.driverdata || !*f.driverdata)
            continue;
        if (!inside(*f.driverdata)) {
            *f.driverdata = nullptr;
            continue;
        }
        const char *block = moved(*f.driverdata);
        size_t avail = (size_t)(copy + buflen - block);
        uint32_t len = 0;
        if (avail >= 4)
            memcpy(&len, block, 4);
        *f.driverdata = nullptr;
        if (avail < 4 || len > avail || pos > buflen) {
            rc = fail;
            break;
        }
        if (len <= 4) {
            if (buflen - pos < 4) {
                rc = fail;
                break;
            }
            memcpy(buf + pos, &len, 4);
            *f.driverdata = buf + pos;
            pos += 4;
            continue;
        }
        if (OZKintel_unpack_n(block, len, 30, buf + pos, buflen - pos) != 0) {
            rc = fail;
            break;
        }
        *f.driverdata = buf + pos;
        size_t next = pos + len;
        if (call == DriverCall::QueueEnum)
            next = pos + (len <= sizeof(prq_info_3) ? round_up(len, sizeof(prq_info_3))
                                                    : round_up(len, 4));
        else if (call == DriverCall::JobInfo)
            next = len <= sizeof(prq_info_3) ? round_up(pos + len, sizeof(prq_info_3))
                                             : round_up(pos + len, 4);
        pos = next;
    }
    for (Fields &f : recs) {
        for (char **p : f.strings) {
            if (!*p || !inside(*p))
                continue;
            const char *src = moved(*p);
            size_t n = strnlen(src, (size_t)(copy + buflen - src));
            *p = nullptr;
            if (rc || pos > buflen || n + 1 > buflen - pos) {
                rc = fail;
                continue;
            }
            memcpy(buf + pos, src, n);
            buf[pos + n] = 0;
            *p = buf + pos;
            pos += n + 1;
        }
    }
    explicit_bzero(copy, buflen);
    free(copy);
    return rc;
}

unsigned dl_qenum(const Desc &d, const char *server, unsigned level, char *buf, unsigned buflen,
                  uint16_t *read, uint16_t *total) {
    unsigned rc = NetRemoteApi(69, "WrLeh", d.ddesc, d.adesc, d.dsize, d.asize, server, level, buf,
                               buflen, read, total);
    if (!falls_back(rc, 69) || (level != 3 && level != 4))
        return rc;
    uint16_t r0 = 0, count = 0;
    rc = NetRemoteApi(69, "WrLeh", kQ0, nullptr, 0, 0, server, 0u, nullptr, 0u, &r0, &count);
    if (rc != 0 && rc != kBufTooSmall && rc != kMoreData)
        return rc;
    if (read)
        *read = 0;
    if (total)
        *total = count;
    if (buflen <= kQueueReserve * count)
        return kMoreData;
    Work w(buflen - kQueueReserve * count);
    if (!w.ok())
        return kInternal;
    uint16_t got = 0, avail = 0;
    rc = level == 3 ? NetRemoteApi(69, "WrLeh", kQ1, nullptr, sizeof(prq_info_1), 0, server, 1u,
                                   w.p, w.n, &got, &avail)
                    : NetRemoteApi(69, "WrLeh", kQ2, kJ1, sizeof(prq_info_2), sizeof(prj_info_1),
                                   server, 2u, w.p, w.n, &got, &avail);
    if (total)
        *total = avail;
    if (rc != 0 && rc != kMoreData)
        return rc;
    unsigned done = 0;
    unsigned crc = cnvprq(w, got, level, buf, buflen, &done);
    if (read)
        *read = (uint16_t)done;
    return rc ? rc : crc;
}

unsigned dl_qgetinfo(const Desc &d, const char *server, const char *queue, unsigned level,
                     char *buf, unsigned buflen, uint16_t *needed) {
    unsigned rc = NetRemoteApi(70, "zWrLh", d.ddesc, d.adesc, d.dsize, d.asize, server, queue,
                               level, buf, buflen, needed);
    if (!falls_back(rc, 70) || (level != 3 && level != 4))
        return rc;
    Work w(buflen > kQueueReserve ? buflen - kQueueReserve : buflen);
    if (!w.ok())
        return kInternal;
    uint16_t need = 0;
    rc = level == 3 ? NetRemoteApi(70, "zWrLh", kQ1, nullptr, sizeof(prq_info_1), 0, server, queue,
                                   1u, w.p, w.n, &need)
                    : NetRemoteApi(70, "zWrLh", kQ2, kJ1, sizeof(prq_info_2), sizeof(prj_info_1),
                                   server, queue, 2u, w.p, w.n, &need);
    if (rc == 0 || rc == kMoreData || rc == kBufTooSmall)
        need = (uint16_t)(need + kQueueReserve);
    if (needed)
        *needed = need;
    if (rc == 0 && w.n == 0)
        return kBufTooSmall;
    if (rc != 0 && rc != kMoreData)
        return rc;
    unsigned done = 0;
    unsigned crc = cnvprq(w, 1, level, buf, buflen, &done);
    if (done == 0)
        return kBufTooSmall;
    return rc ? rc : crc;
}

unsigned dl_qsetinfo(const Desc &d, const char *server, const char *queue, unsigned level,
                     char *buf, unsigned buflen, unsigned parmnum) {
    unsigned rc = NetRemoteApi(71, "zWsTP", d.ddesc, d.adesc, d.dsize, d.asize, server, queue,
                               level, buf, buflen, parmnum);
    if (!falls_back(rc, 71) || level != 3)
        return rc;
    if (parmnum == 0) {
        prq_info_1 o;
        std::string keep[2];
        rc = cnvprq3(*(const prq_info_3 *)buf, queue, o, keep);
        if (rc)
            return rc;
        return NetRemoteApi(71, "zWsTP", kQ1, nullptr, sizeof(prq_info_1), 0, server, queue, 1u,
                            (char *)&o, (unsigned)sizeof o, 0u);
    }
    if (parmnum == PRQ_DRIVERNAME_PARMNUM || parmnum == PRQ_DRIVERDATA_PARMNUM)
        return kNotSupported;
    std::string value;
    if (parmnum == PRQ_PROCESSOR_PARMNUM && strnlen(buf, buflen) == 4 && !memcmp(buf, "LM10", 4)) {
        value.assign(1, '\0');
        buf = &value[0];
        buflen = 1;
    } else if (parmnum == PRQ_PRINTERS_PARMNUM) {
        size_t n = strnlen(buf, buflen);
        if (n == buflen)
            return kBadParameter;
        value = with(std::string(buf, n).c_str(), ',', ' ');
        buf = &value[0];
        buflen = (unsigned)value.size() + 1;
        parmnum = PRQ_DESTINATIONS_PARMNUM;
    }
    return NetRemoteApi(71, "zWsTP", kQSet1, nullptr, 0, 0, server, queue, 1u, buf, buflen,
                        parmnum);
}

unsigned dl_qadd(const Desc &d, const char *server, unsigned level, char *buf, unsigned buflen) {
    unsigned rc =
        NetRemoteApi(72, "WsT", d.ddesc, d.adesc, d.dsize, d.asize, server, level, buf, buflen);
    if (!falls_back(rc, 72) || level != 3)
        return rc;
    prq_info_1 o;
    std::string keep[2];
    rc = cnvprq3(*(const prq_info_3 *)buf, "", o, keep);
    if (rc)
        return rc;
    return NetRemoteApi(72, "WsT", kQ1, nullptr, sizeof(prq_info_1), 0, server, 1u, (char *)&o,
                        (unsigned)sizeof o);
}

unsigned dl_jenum(const Desc &d, const char *server, const char *queue, unsigned level, char *buf,
                  unsigned buflen, uint16_t *read, uint16_t *total) {
    unsigned rc = NetRemoteApi(76, "zWrLeh", d.ddesc, d.adesc, d.dsize, d.asize, server, queue,
                               level, buf, buflen, read, total);
    if (rc == kInternal || !falls_back(rc, 76) || level != 2)
        return rc;
    Work w(buflen);
    if (!w.ok())
        return kInternal;
    uint16_t got = 0, avail = 0;
    rc = NetRemoteApi(76, "zWrLeh", kJ1, nullptr, sizeof(prj_info_1), 0, server, queue, 1u, w.p,
                      w.n, &got, &avail);
    if (read)
        *read = 0;
    if (total)
        *total = avail;
    if (rc != 0 && rc != kMoreData)
        return rc;
    if (buflen < sizeof(prj_info_1))
        return kMoreData;
    unsigned n = got;
    if ((size_t)n * sizeof(prj_info_1) > w.n)
        n = w.n / (unsigned)sizeof(prj_info_1);
    memset(buf, 0, buflen);
    StringArea sa{buf + (size_t)n * sizeof(prj_info_2), buf + buflen};
    for (unsigned i = 0; i < n; i++)
        cnvprj(((const prj_info_1 *)w.p)[i], buf + i * sizeof(prj_info_2), 2, nullptr, sa);
    if (read)
        *read = (uint16_t)n;
    return rc ? rc : sa.full || n < got ? kMoreData : 0;
}

unsigned dl_jgetinfo(const Desc &d, const char *server, unsigned jobid, unsigned level, char *buf,
                     unsigned buflen, uint16_t *needed) {
    unsigned rc = NetRemoteApi(77, "WWrLh", d.ddesc, d.adesc, d.dsize, d.asize, server, jobid,
                               level, buf, buflen, needed);
    if (!falls_back(rc, 77) || (rc == kInternal && level != 3))
        return rc;
    Work w(level == 3 && buflen > kJobReserve ? buflen - kJobReserve : buflen);
    if (!w.ok())
        return kInternal;
    static const unsigned kSize[] = {sizeof(prj_info_0), sizeof(prj_info_1), sizeof(prj_info_2),
                                     sizeof(prj_info_3)};
    if (level == 1) // the older form is this level's own
        return NetRemoteApi(77, "WWrLh", kJ1, nullptr, sizeof(prj_info_1), 0, server, jobid, 1u,
                            buf, buflen, needed);
    uint16_t need = 0;
    rc = NetRemoteApi(77, "WWrLh", kJ1, nullptr, sizeof(prj_info_1), 0, server, jobid, 1u, w.p, w.n,
                      &need);
    if (level == 3 && (rc == 0 || rc == kMoreData || rc == kBufTooSmall))
        need = (uint16_t)(need + kJobReserve);
    if (needed)
        *needed = need;
    if (rc == 0 && w.n == 0)
        return kBufTooSmall;
    if (rc != 0 && rc != kMoreData)
        return rc;
    if (w.n < sizeof(prj_info_1) || buflen < kSize[level])
        return kBufTooSmall;
    char qname[13] = "";
    if (level == 3) {
        unsigned frc = find_qname(server, jobid, qname);
        if (frc) {
            if (needed)
                *needed = 0;
            return frc;
        }
    }
    const prj_info_1 &j = *(const prj_info_1 *)w.p;
    memset(buf, 0, buflen);
    if (level == 0) {
        ((prj_info_0 *)buf)->prj0_id = j.prj1_id;
        return rc;
    }
    StringArea sa{buf + kSize[level], buf + buflen};
    cnvprj(j, buf, level, qname, sa);
    return rc ? rc : sa.full ? kMoreData : 0;
}

unsigned dl_jsetinfo(const Desc &d, const char *server, unsigned jobid, unsigned level, char *buf,
                     unsigned buflen, unsigned parmnum) {
    if (level != 1 && level != 3)
        return kBadLevel;
    unsigned rc = NetRemoteApi(147, "WWsTP", d.ddesc, d.adesc, d.dsize, d.asize, server, jobid,
                               level, buf, buflen, parmnum);
    if (!falls_back(rc, 147) || level != 3)
        return rc;
    if (parmnum == PRJ_PRIORITY_PARMNUM || parmnum == PRJ_PROCPARMS_PARMNUM ||
        parmnum == PRJ_DRIVERDATA_PARMNUM)
        return kNotSupported;
    if (parmnum != 0)
        return rc;
    prj_info_1 o;
    std::string parms;
    rc = cnvprj3(server, jobid, *(const prj_info_3 *)buf, o, parms);
    if (rc)
        return rc;
    return NetRemoteApi(78, "WWsTP", kJ1, nullptr, sizeof(prj_info_1), 0, server, jobid, 1u,
                        (char *)&o, (unsigned)sizeof o, 0u);
}

} // namespace spool

extern "C" unsigned DlRemoteAPI(unsigned api, const char *pdesc, const char *ddesc,
                                const char *adesc, unsigned dsize, unsigned asize,
                                const char *server, ...) {
    (void)pdesc;
    Desc d{ddesc, adesc, dsize, asize};
    va_list ap;
    va_start(ap, server);
    unsigned rc = 0xFFFF;
    switch (api) {
    case 69: {
        unsigned level = va_arg(ap, unsigned);
        char *buf = va_arg(ap, char *);
        unsigned len = va_arg(ap, unsigned);
        uint16_t *read = va_arg(ap, uint16_t *), *total = va_arg(ap, uint16_t *);
        rc = dl_qenum(d, server, level, buf, len, read, total);
        break;
    }
    case 70: {
        const char *q = va_arg(ap, const char *);
        unsigned level = va_arg(ap, unsigned);
        char *buf = va_arg(ap, char *);
        unsigned len = va_arg(ap, unsigned);
        rc = dl_qgetinfo(d, server, q, level, buf, len, va_arg(ap, uint16_t *));
        break;
    }
    case 71: {
        const char *q = va_arg(ap, const char *);
        unsigned level = va_arg(ap, unsigned);
        char *buf = va_arg(ap, char *);
        unsigned len = va_arg(ap, unsigned);
        rc = dl_qsetinfo(d, server, q, level, buf, len, va_arg(ap, unsigned));
        break;
    }
    case 72: {
        unsigned level = va_arg(ap, unsigned);
        char *buf = va_arg(ap, char *);
        rc = dl_qadd(d, server, level, buf, va_arg(ap, unsigned));
        break;
    }
    case 76: {
        const char *q = va_arg(ap, const char *);
        unsigned level = va_arg(ap, unsigned);
        char *buf = va_arg(ap, char *);
        unsigned len = va_arg(ap, unsigned);
        uint16_t *read = va_arg(ap, uint16_t *), *total = va_arg(ap, uint16_t *);
        rc = dl_jenum(d, server, q, level, buf, len, read, total);
        break;
    }
    case 77: {
        unsigned id = va_arg(ap, unsigned), level = va_arg(ap, unsigned);
        char *buf = va_arg(ap, char *);
        unsigned len = va_arg(ap, unsigned);
        rc = dl_jgetinfo(d, server, id, level, buf, len, va_arg(ap, uint16_t *));
        break;
    }
    case 147: {
        unsigned id = va_arg(ap, unsigned), level = va_arg(ap, unsigned);
        char *buf = va_arg(ap, char *);
        unsigned len = va_arg(ap, unsigned);
        rc = dl_jsetinfo(d, server, id, level, buf, len, va_arg(ap, unsigned));
        break;
    }
    default:
        break;
    }
    va_end(ap);
    return rc;
}
