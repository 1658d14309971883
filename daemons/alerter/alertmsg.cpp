// Alerter messages: header, per-class texts and recipients, and the unreachable-recipient table.
#include "alertmsg.h"

#include "core/ntbytes.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/netapi.h"

namespace {

int default_sender(const char *server, const char *name, const char *text, int len) {
    return int(NetMessageBufferSend(server, name, text, unsigned(len)));
}

struct Unreachable {
    char name[21];
    time_t failed; // 0: free
};
std::vector<Unreachable> unreachable;

const char CRLF[] = "\r\n";

// A NUL-terminated field of at most n bytes at off inside the record; "" when it is not there.
std::string field(const unsigned char *rec, int len, int off, int n) {
    if (off >= len)
        return "";
    int room = len - off < n ? len - off : n;
    const void *nul = memchr(rec + off, 0, (size_t)room);
    if (nul == nullptr)
        return "";
    return std::string((const char *)rec + off, (size_t)((const unsigned char *)nul - rec - off));
}

// Reads count strings packed from *off; false when one does not end inside the record.
bool strings(const unsigned char *rec, int len, int *off, int count,
             std::vector<std::string> *out) {
    for (int i = 0; i < count; i++) {
        if (*off >= len)
            return false;
        const void *nul = memchr(rec + *off, 0, (size_t)(len - *off));
        if (nul == nullptr)
            return false;
        size_t n = (size_t)((const unsigned char *)nul - rec - *off);
        out->emplace_back((const char *)rec + *off, n);
        *off += (int)n + 1;
    }
    return true;
}

bool listed(const std::vector<std::string> &names, const std::string &name) {
    for (const std::string &n : names)
        if (strcasecmp(n.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

// ctime's text without its line feed: the message's own line ends are CR LF.
std::string ctime_text(time_t t) {
    char buf[32];
    if (ctime_r(&t, buf) == nullptr)
        return "";
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::string strip_unc(const std::string &s) {
    return s.compare(0, 2, "\\\\") == 0 ? s.substr(2) : s;
}

// The header lines: From, To (F first, then with list the AlertNames), subject, date, a blank.
std::string header(const AlertMsgConfig &cfg, const std::string &service, const std::string &first,
                   bool list, const char *subject, time_t when) {
    std::string h = "From:   " + service + " at \\\\" + cfg.server + CRLF + "To:     ";
    if (!list) {
        h += first;
    } else {
        size_t column = 8;
        if (!first.empty() && !listed(cfg.alert_names, first)) {
            h += first + " ";
            column += first.size() + 1;
        }
        h += alertmsg_wrap(cfg.alert_names, column);
    }
    h += CRLF;
    h += subject;
    h += CRLF;
    h += "Date:   " + ctime_text(when) + CRLF + CRLF;
    return h;
}

std::string lines(const std::vector<std::string> &texts, size_t count) {
    std::string s;
    for (size_t i = 0; i < count && i < texts.size(); i++)
        s += texts[i] + CRLF;
    return s;
}

// The text of a PRINTING alert after "Print job N".
std::string print_text(unsigned status, const std::string &printer, const std::string &queue,
                       const std::string &status_text, uint32_t submitted, uint32_t size) {
    std::string s;
    unsigned state = status & AJ_STATE;
    if (status & AJ_DELETED) {
        s += state == 3 ? " has been canceled while printing on " + printer + "." + CRLF
                        : std::string(" has been deleted and will not print.") + CRLF;
    } else if (state == 1) {
        s += std::string(" is being held from printing.") + CRLF;
    } else if (state == 0) {
        s += std::string(" is queued for printing.") + CRLF;
    } else if (state == 2) {
        s += std::string(" is being spooled.") + CRLF;
    } else {
        if (status & AJ_COMPLETE)
            s += " has finished printing on ";
        else if (status & AJ_PAUSED)
            s += " has paused printing on ";
        else if (status & (AJ_INTERV | AJ_ERROR | AJ_OFFLINE | AJ_NOPAPER))
            s += " has not completed printing on ";
        else
            s += " is now printing on ";
        s += printer + "." + CRLF;
        if (status & AJ_NOPAPER)
            s += std::string("The printer is out of paper.") + CRLF;
        else if (status & AJ_OFFLINE)
            s += std::string("The printer is offline.") + CRLF;
        else if (status & AJ_ERROR)
            s += std::string("There have been printing errors.") + CRLF;
        else if (status & AJ_INTERV)
            s += std::string("The printer needs human intervention.") + CRLF;
        if (!(status & AJ_COMPLETE) && !status_text.empty())
            s += status_text + CRLF;
    }
    s += "Job was queued to " + queue + " on " + ctime_text((time_t)submitted) + CRLF;
    if (size != 0xFFFFFFFFu)
        s += "Size of job is " + std::to_string(size) + " bytes." + CRLF;
    return s;
}

} // namespace

int (*alertmsg_sender)(const char *, const char *, const char *, int) = default_sender;

std::vector<std::string> alertmsg_split_names(const char *value) {
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = value != nullptr ? value : "";; p++) {
        if (*p == '\0' || *p == ' ' || *p == ',' || *p == '\t') {
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
            if (*p == '\0')
                break;
        } else {
            cur += *p;
        }
    }
    return out;
}

std::string alertmsg_wrap(const std::vector<std::string> &names, size_t column) {
    std::string rest;
    for (const std::string &n : names)
        rest += (rest.empty() ? "" : " ") + n;
    std::string out;
    size_t c = column;
    while (c + rest.size() > 55) {
        size_t room = c < 56 ? 56 - c : 0;
        size_t blank = room > 0 ? rest.rfind(' ', room - 1) : std::string::npos;
        if (blank != std::string::npos) {
            out += rest.substr(0, blank);
            rest.erase(0, blank + 1);
        } else if (c == 8) {
            // An entry longer than a whole line is written whole on a line of its own.
            size_t end = rest.find(' ');
            if (end == std::string::npos)
                break;
            out += rest.substr(0, end);
            rest.erase(0, end + 1);
        }
        // Otherwise the first entry does not fit the room left: it starts the next line.
        out += std::string(CRLF) + "        ";
        c = 8;
    }
    return out + rest;
}

bool alertmsg_compose(const unsigned char *rec, int len, const AlertMsgConfig &cfg, AlertMsg *out) {
    out->text.clear();
    out->to.clear();
    if (rec == nullptr || len < AR_STRINGS)
        return false;
    std::string cls = field(rec, len, AR_CLASS, AR_NAMELEN);
    std::string service = field(rec, len, AR_SERVICE, AR_NAMELEN);
    time_t when = (time_t)ozkbytes::ld32(rec + AR_TIME);
    if (strcasecmp(cls.c_str(), "ADMIN") == 0 || strcasecmp(cls.c_str(), "USER") == 0) {
        bool user = strcasecmp(cls.c_str(), "USER") == 0;
        int count = ozkbytes::ld16(rec + AR_COUNT);
        int off = AR_STRINGS;
        std::vector<std::string> s;
        if (!strings(rec, len, &off, count + (user ? 2 : 0), &s))
            return false;
        if (cfg.header)
            out->text = user ? header(cfg, service, s[(size_t)count], false,
                                      "Subj:   ** USER NOTIFICATION **", when)
                             : header(cfg, service, "", true, "Subj:   ** ADMIN ALERT **", when);
        out->text += lines(s, (size_t)count);
        if (user) {
            std::string computer = strip_unc(s[(size_t)count + 1]);
            if (!computer.empty())
                out->to.push_back(computer);
        } else {
            out->to = cfg.alert_names;
        }
        return true;
    }
    if (strcasecmp(cls.c_str(), "PRINTING") == 0) {
        if (len < AR_PRINTSTRINGS)
            return false;
        unsigned job = ozkbytes::ld16(rec + AR_CODE);
        unsigned status = ozkbytes::ld16(rec + AR_COUNT);
        uint32_t submitted = ozkbytes::ld32(rec + AR_SUBMIT);
        uint32_t size = ozkbytes::ld32(rec + AR_SIZE);
        int off = AR_PRINTSTRINGS;
        std::vector<std::string> s;
        if (!strings(rec, len, &off, 5, &s))
            return false;
        std::string computer = strip_unc(s[0]);
        bool trouble = (status & (AJ_INTERV | AJ_ERROR | AJ_OFFLINE)) != 0;
        if (cfg.header) {
            out->text = header(cfg, service, computer, trouble,
                               "Subj:   ** PRINTING NOTIFICATION **", when);
            out->text += "Print job " + std::to_string(job) +
                         print_text(status, s[3], s[2], s[4], submitted, size);
        } else {
            out->text = s[4] + CRLF;
        }
        if (!trouble || !(listed(cfg.alert_names, computer) || listed(cfg.alert_names, s[1])))
            if (!computer.empty())
                out->to.push_back(computer);
        if (trouble)
            out->to.insert(out->to.end(), cfg.alert_names.begin(), cfg.alert_names.end());
        return true;
    }
    return false;
}

void alertmsg_send(const AlertMsg &msg, uint32_t count, uint32_t timeout, time_t now) {
    if (unreachable.size() != count)
        unreachable.assign(count, Unreachable{});
    for (const std::string &name : msg.to) {
        for (Unreachable &u : unreachable)
            if (u.failed != 0 && now - u.failed >= (time_t)timeout)
                u.failed = 0;
        std::string key = name.substr(0, 20);
        bool skip = false;
        for (const Unreachable &u : unreachable)
            if (u.failed != 0 && strcasecmp(u.name, key.c_str()) == 0)
                skip = true;
        if (skip)
            continue;
        std::string upper = name;
        for (char &ch : upper)
            ch = (char)toupper((unsigned char)ch);
        if (alertmsg_sender(nullptr, upper.c_str(), msg.text.c_str(), (int)msg.text.size() + 1) ==
            0)
            continue;
        if (unreachable.empty())
            continue;
        Unreachable *slot = nullptr;
        for (Unreachable &u : unreachable)
            if (u.failed == 0) {
                slot = &u;
                break;
            }
        if (slot == nullptr) {
            slot = &unreachable[0];
            for (Unreachable &u : unreachable)
                if (u.failed < slot->failed)
                    slot = &u;
        }
        snprintf(slot->name, sizeof slot->name, "%s", key.c_str());
        slot->failed = now != 0 ? now : 1;
    }
}

void alertmsg_reset(void) {
    unreachable.clear();
}
