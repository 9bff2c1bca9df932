// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX names that the portable headers and the shared Linux-half sources use and mingw-w64's C
// runtime lacks. Put in front of every file of the Windows build (-include), so that those files
// compile unchanged.
#pragma once

#ifdef __cplusplus
#include <cerrno>
#else
#include <errno.h>
#endif

// User ids appear in the signatures of the Linux call tables; Windows has no such number.
typedef unsigned int uid_t;

// "No medium found" (Linux's 123): a card reader with its slot empty.
#ifndef ENOMEDIUM
#define ENOMEDIUM 123
#endif
// "Disk quota exceeded" (Linux's 122): no Windows call reports it, but the shared mapping names it.
#ifndef EDQUOT
#define EDQUOT 122
#endif

// A handle the system opens is not inherited by child processes unless asked: every open is
// close-on-exec already.
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif

// The environment calls of POSIX over the C runtime's _putenv_s (an empty value removes a name).
#include <stdlib.h>
static inline int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && getenv(name) != NULL) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}
static inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }
