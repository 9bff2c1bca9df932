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
