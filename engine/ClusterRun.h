// SPDX-License-Identifier: GPL-3.0-or-later
// ClusterRun: one run of consecutive clusters of a file being placed, as a node of a singly linked list.
#pragma once

#include <cstdint>

struct ClusterRun {
    std::uint32_t dwFirstSector;   // volume-relative sector of the first cluster
    std::uint32_t dwFirstCluster;  // number of the first cluster
    std::uint32_t dwClusterCount;  // consecutive clusters in the run, at least 1
    ClusterRun* pNext;             // the following run, or null
};

// A zeroed node, or null when memory is refused.
ClusterRun* NewClusterRun();
// previous->pNext = node and node->pNext = null. Both must be present: anything else is a broken
// caller, and the process ends with exit status 1 (the one contract check the design asks for).
void AppendClusterRun(ClusterRun* previous, ClusterRun* node);
// Releases every node of the list; null is ignored.
void FreeClusterRuns(ClusterRun* runs);

// The part of path after its last '\' or '/', the whole path without either, null for null.
const char* BaseName(const char* path);
