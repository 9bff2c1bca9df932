// SPDX-License-Identifier: GPL-3.0-or-later
// Scoped changes to a replaceable table of calls: one entry, or the whole table, put back at the end of a scope.
//
// Each table a test may change (the system calls, FileApi, UDisks, what a card holds) says beside its
// declaration which function gives the table in use, by specialising TableInUse. A test then writes
//   platform::ScopedTableEntry ioctl(&platform::FileApiCalls::DeviceIoControl, &RecordingIoControl);
// or keeps a whole table with platform::ScopedTable<platform::UDisksCalls>, and restores nothing by hand.
#pragma once

#include <type_traits>

namespace platform {

// static Table& Get(): the table in use.
template <typename Table>
struct TableInUse;

// Replaces one entry until the end of the scope, then puts back what it found.
template <typename Table, typename Function>
class ScopedTableEntry {
public:
    ScopedTableEntry(Function Table::*entry, std::type_identity_t<Function> replacement)
        : m_entry(entry), m_previous(TableInUse<Table>::Get().*entry)
    {
        TableInUse<Table>::Get().*entry = replacement;
    }
    ~ScopedTableEntry() { TableInUse<Table>::Get().*m_entry = m_previous; }
    // What the entry held before: a replacement that passes most calls on calls this.
    Function Previous() const { return m_previous; }

    ScopedTableEntry(const ScopedTableEntry&) = delete;
    ScopedTableEntry& operator=(const ScopedTableEntry&) = delete;

private:
    Function Table::*m_entry;
    Function m_previous;
};

// Keeps the whole table as it was and puts it back at the end of the scope, for a test that changes
// several entries as it goes.
template <typename Table>
class ScopedTable {
public:
    ScopedTable() : m_saved(TableInUse<Table>::Get()) {}
    ~ScopedTable() { TableInUse<Table>::Get() = m_saved; }
    const Table& Saved() const { return m_saved; }

    ScopedTable(const ScopedTable&) = delete;
    ScopedTable& operator=(const ScopedTable&) = delete;

private:
    Table m_saved;
};

}  // namespace platform
