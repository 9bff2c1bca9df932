// SPDX-License-Identifier: GPL-3.0-or-later
// Card type names as the service's users write them, and as readers name their slots.
#include "server/CardSlot.h"

#include <cctype>
#include <string>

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

std::uint8_t CardTypeFromModel(const std::string& model)
{
    std::string text;
    for (char ch : model) text += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A whole word of the model name, so that "MSD" (mass storage) does not read as MS: no letter
    // right before or after it. By hand for the reason IsName is: every scan reads every slot's model.
    auto has = [&](const char* word) {
        const std::size_t length = std::char_traits<char>::length(word);
        auto isLetter = [](char ch) { return ch >= 'A' && ch <= 'Z'; };
        for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
            const bool startsWord = at == 0 || !isLetter(text[at - 1]);
            const bool endsWord = at + length == text.size() || !isLetter(text[at + length]);
            if (startsWord && endsWord) return true;
        }
        return false;
    };
    if (has("CF") || has("CFC") || has("COMPACTFLASH")) return kTypeCF;
    if (has("XD") || has("XD-PICTURE")) return kTypeXD;
    if (has("SM") || has("SMC") || has("SMARTMEDIA")) return kTypeSM;
    if (has("MSPRO") || has("MS-PRO") || has("MS PRO")) return kTypeMSPRO;
    if (has("MS") || has("MEMORYSTICK")) return kTypeMS;
    if (has("SD") || has("SDHC") || has("SDXC") || has("MICROSD")) return kTypeSD;
    if (has("MMC")) return kTypeMMC;
    return kTypeMulti;
}

}  // namespace pellor
