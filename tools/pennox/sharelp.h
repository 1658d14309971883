// What the share tool asks of the LP system: the scheduler connection and the class lookup.
#pragma once

// Opens the message connection to the LP scheduler; false when it is not there.
bool lp_connect();
void lp_disconnect();
// True when a class of that name is defined.
bool lp_is_class(const char *name);
