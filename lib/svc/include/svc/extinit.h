// The account that owns the installation: its name, user and group ids and home directory,
// looked up once per process.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Account name to look up ("lanman"), replaced by the name of the account found.
extern char *OZKowner;
extern int OZKuid;
extern int OZKgid;
// Home directory of that account, or "." when it does not exist.
extern char *OZKpath;
// 0 until a lookup has succeeded.
extern int OZKinitted;

// 0 at once after a successful lookup; otherwise runs OZKinit: 0, or -1 when no account was found
// (a later call tries again).
int extinit(void);
// The lookup: "lanman", else the real user's account, else user id 0. 0 or -1.
int OZKinit(void);

#ifdef __cplusplus
}
#endif
