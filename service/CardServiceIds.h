// SPDX-License-Identifier: GPL-3.0-or-later
// The fixed ids of the card-reader service: its class and its ICardService interface.
#pragma once

#include "platform/WinTypes.h"

// {5E0C6A3B-8D41-4F27-9B1E-3C7A2D90F468}: the service's class.
inline constexpr CLSID CLSID_PellorServer = {0x5E0C6A3B, 0x8D41, 0x4F27, {0x9B, 0x1E, 0x3C, 0x7A, 0x2D, 0x90, 0xF4, 0x68}};
// {A7D2E915-3B6C-4E08-8F4A-61C0B9E2D3F7}: its interface.
inline constexpr IID IID_ICardService = {0xA7D2E915, 0x3B6C, 0x4E08, {0x8F, 0x4A, 0x61, 0xC0, 0xB9, 0xE2, 0xD3, 0xF7}};
