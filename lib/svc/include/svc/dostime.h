// DOS dates and times of clients in the server's time base.
#pragma once

#include <stdint.h>

// A client's DOS date and time as UNIX time in the server's time base; -1 for an impossible one.
// The time base is the accounts library's: a program that uses this links libledger.
long dos2unixtime(uint16_t date, uint16_t time_word);
