// Start-up step of the tools and daemons that write large files.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Raises the file-size limit, soft and hard, to unlimited: 0, or -1 when refused (a process
// without the privilege keeps a lower hard limit).
int set_fsize_limit(void);

#ifdef __cplusplus
}
#endif
