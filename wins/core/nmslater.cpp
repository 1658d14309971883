// Hooks of ozk.wins whose units come later; each says which issue replaces it.
#include "wins/nms.h"

// S72 (scavenger): no scavenger thread yet.
void StartScavenger(void) {}
