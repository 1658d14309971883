// net browser: the domains the browse masters know, or the servers of one domain, merged over
// every transport of the domain's controller.
#pragma once

#include "rpcifs/browser.h"

#include <stdint.h>

extern "C" {

// The merged list of one run: the entries, how many there are and how many fit.
struct MergedList {
    browser::SERVER_INFO_101 *entries;
    uint32_t count;
    uint32_t size;
};

// Appends the entries whose names (compared exactly) are not yet among the entries the list held
// before the call; grows the list to the entries kept plus count when it lacks room (8 without
// memory ends the command). The number appended.
uint32_t mergeList(MergedList *list, const browser::SERVER_INFO_101 *entries, uint32_t count);
// Frees the list's array.
void mergeList_free(MergedList *list);

} // extern "C"
