// SPDX-License-Identifier: GPL-3.0-or-later
// Card type names as the service's users write them.
#include "server/CardSlot.h"

#include <cctype>

namespace pellor {
namespace {
constexpr const char* kTypeNames[] = {"CF", "SM", "SD", "MS", "xD", "Nand", "Multi", "Multi", "MMC", "MSPRO"};
}

bool ParseCardType(const std::string& name, std::uint8_t* type)
{
    for (std::uint8_t index = 0; index < 10; ++index) {
        const char* candidate = kTypeNames[index];
        std::size_t at = 0;
        while (at < name.size() && candidate[at] &&
               std::toupper(static_cast<unsigned char>(name[at])) == std::toupper(static_cast<unsigned char>(candidate[at])))
            ++at;
        if (at == name.size() && !candidate[at]) {
            *type = index;
            return true;
        }
    }
    return false;
}

const char* CardTypeText(std::uint8_t type) { return type < 10 ? kTypeNames[type] : "?"; }

}  // namespace pellor
