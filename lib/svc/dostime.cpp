// DOS dates and times of clients as UNIX times in the server's time base, for ozk.srv and the
// service daemons alike.
#include "svc/dostime.h"

#include "core/util.h"
#include "ledger/ledger.h"

#include <time.h>

long dos2unixtime(uint16_t date, uint16_t time_word) {
    long t = d_time_ux(date, time_word);
    // An impossible date or time stays a failure instead of turning into some other time.
    return t == -1 ? -1 : long(convert_time(0, time_t(t)));
}
