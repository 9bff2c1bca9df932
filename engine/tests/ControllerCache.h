// SPDX-License-Identifier: GPL-3.0-or-later
// CControllerCache: the RAM of a card's controller that answers reads of the last sectors written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <unordered_map>

// Keeps the last Size() sectors written, by the address the host gave, whether or not the medium
// kept them: the test cards answer a read from here first, as a fake card's controller does.
class CControllerCache {
public:
    void SetSize(std::size_t sectors) { m_nSize = sectors; }
    std::size_t Size() const { return m_nSize; }

    void Remember(std::uint64_t lba, const std::uint8_t* sector)
    {
        if (m_nSize == 0) return;
        if (m_cells.count(lba) == 0) m_order.push_back(lba);
        std::memcpy(m_cells[lba].data(), sector, 512);
        // Oldest first out; a sector written again keeps its first place, as a plain ring of slots does.
        while (m_order.size() > m_nSize) {
            m_cells.erase(m_order.front());
            m_order.pop_front();
        }
    }
    // Copies the cached sector to out; false when lba is not cached.
    bool Answer(std::uint64_t lba, std::uint8_t* out) const
    {
        const auto it = m_cells.find(lba);
        if (it == m_cells.end()) return false;
        std::memcpy(out, it->second.data(), 512);
        return true;
    }

private:
    std::size_t m_nSize = 0;
    std::unordered_map<std::uint64_t, std::array<std::uint8_t, 512>> m_cells;
    std::deque<std::uint64_t> m_order;
};
