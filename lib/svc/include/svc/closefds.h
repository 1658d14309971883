// Descriptor housekeeping of ozk.ctrl's children.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Closes every descriptor from first up.
void closefds(int first);

#ifdef __cplusplus
}
#endif
