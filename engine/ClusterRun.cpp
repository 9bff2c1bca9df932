// SPDX-License-Identifier: GPL-3.0-or-later
// The cluster-run list operations and BaseName.
#include "engine/ClusterRun.h"

#include <cstdlib>
#include <cstring>

#include "engine/Runtime.h"

// Builds and frees singly linked lists through the runtime's call table, and finds a path's last
// component.
ClusterRun* NewClusterRun()
{
    void* block = rt::Calls().pfnMalloc(sizeof(ClusterRun));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, sizeof(ClusterRun));
    return static_cast<ClusterRun*>(block);
}

void AppendClusterRun(ClusterRun* previous, ClusterRun* node)
{
    if (previous == nullptr || node == nullptr)
        std::exit(1);
    // Expects previous to be the tail; a successor it already had would be unlinked, not freed.
    previous->pNext = node;
    node->pNext = nullptr;
}

void FreeClusterRuns(ClusterRun* runs)
{
    while (runs != nullptr) {
        // Read first, because the node is invalid once freed.
        ClusterRun* next = runs->pNext;
        rt::Calls().pfnFree(runs);
        runs = next;
    }
}

const char* BaseName(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p) {
        // A trailing separator yields an empty string: "a/b/" gives path + 4.
        if (*p == '\\' || *p == '/')
            base = p + 1;
    }
    return base;
}
