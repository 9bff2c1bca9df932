// Runs a shell command in tests that check cards with tools nobody here wrote (mtools, fsck.fat, sfdisk).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace testtools {

// Output and error output of the command go to *output; the result is its exit status, -1 when it
// could not be run or did not exit normally.
inline int Shell(const std::string& command, std::string* output)
{
    output->clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testtools
