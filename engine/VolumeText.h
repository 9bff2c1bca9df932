// SPDX-License-Identifier: GPL-3.0-or-later
// Texts the volume builders put into boot sectors: the OEM name and the space-filled label field.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr char kOemName[9] = "QUARVEN ";

// The label's bytes up to its first zero byte, at most 11, unchanged; spaces after them. A null
// label counts as empty.
inline void CopyLabelField(std::uint8_t* field, const char* label)
{
    std::size_t i = 0;
    if (label != nullptr) {
        for (; i < 11 && label[i] != '\0'; ++i)
            field[i] = static_cast<std::uint8_t>(label[i]);
    }
    for (; i < 11; ++i)
        field[i] = ' ';
}
