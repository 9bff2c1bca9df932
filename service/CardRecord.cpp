// SPDX-License-Identifier: GPL-3.0-or-later
// The card type names indexed by CardRecord::bCardType.
#include "service/CardRecord.h"

const WCHAR* const CardTypeNames[CARD_TYPE_COUNT] = {
    u"CF", u"SM", u"SD", u"MS", u"xD", u"Nand", u"Multi", u"Multi", u"MMC", u"MSPRO",
};

const WCHAR* CardTypeName(BYTE bCardType) { return bCardType < CARD_TYPE_COUNT ? CardTypeNames[bCardType] : u"?"; }
