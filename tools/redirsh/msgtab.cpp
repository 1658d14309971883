// The message table of redirsh.
#include "msgtab.h"

#include "core/messages.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>
#include <vector>

namespace redirsh {

namespace {

std::vector<std::string> *table;

// One message as the libraries hold it, inserts left as written; "" when there is none.
bool fetch(unsigned number, std::string *out) {
    char buf[2048];
    unsigned len = 0, full = 0;
    unsigned rc = lmgetmessage(nullptr, 0, buf, sizeof buf, number, -1, &len, &full, 0);
    out->clear();
    if (rc == 0 && len)
        out->assign(buf, len < sizeof buf ? len : sizeof buf - 1);
    return rc == 0;
}

std::string fill(const std::string &text, std::initializer_list<std::string> inserts) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char d = i + 1 < text.size() ? text[i + 1] : 0;
        if (text[i] == '%' && d >= '1' && d <= '9' && size_t(d - '1') < inserts.size()) {
            out += inserts.begin()[d - '1'];
            i++;
        } else
            out += text[i];
    }
    return out;
}

} // namespace

unsigned msg_number(int index) {
    if (index <= 63)
        return 6136u + (unsigned)index;
    if (index <= 68)
        return 6275u + (unsigned)(index - 64);
    return 6281;
}

const std::string &msg(int index) {
    if (!table) {
        try {
            table = new std::vector<std::string>(NMSG);
            for (int i = 0; i < NMSG; i++)
                fetch(msg_number(i), &(*table)[i]);
        } catch (const std::bad_alloc &) {
            fputs("Out of memory\n", stderr);
            exit(254);
        }
    }
    static const std::string none;
    return index >= 0 && index < NMSG ? (*table)[index] : none;
}

std::string msgf(int index, std::initializer_list<std::string> inserts) {
    return fill(msg(index), inserts);
}

std::string error_text(unsigned err) {
    std::string t;
    if (fetch(err, &t) && !t.empty())
        return t;
    return msgf(3, {std::to_string(err)});
}

} // namespace redirsh
