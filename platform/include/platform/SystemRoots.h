// SPDX-License-Identifier: GPL-3.0-or-later
// Where the kernel's views of devices, mounts and swap areas are read from. Tests point these at
// fixture trees; the real roots are /sys and /proc.
#pragma once

#include <string>

namespace platform {

struct SystemRoots {
    std::string sys = "/sys";
    std::string proc = "/proc";
};
SystemRoots& Roots();

// Keeps the roots as they were and puts them back at the end of the scope.
class ScopedSystemRoots {
public:
    ScopedSystemRoots() : m_saved(Roots()) {}
    ~ScopedSystemRoots() { Roots() = m_saved; }
    ScopedSystemRoots(const ScopedSystemRoots&) = delete;
    ScopedSystemRoots& operator=(const ScopedSystemRoots&) = delete;

private:
    SystemRoots m_saved;
};

}  // namespace platform
