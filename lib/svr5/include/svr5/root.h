// The installation root: $OZK_ROOT when set and not empty, else "/var/opt/lanman". Every path the
// platform layer forms under the root (lock files, provider sockets, the LP tree, the debug
// directory) starts from it; libozk's getozkpath returns the same text.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

const char *svr5_root(void);

#ifdef __cplusplus
}
#endif
