// SPDX-License-Identifier: GPL-3.0-or-later
// The window's instructions that change the chip or its write protection:
// the family's, for a 93C46 with 16-bit words.
#pragma once

#include <cstdint>

void SendEWEN();
void SendERAL();
void SendEWDS();
// Writes `data` at bits 5..0 of `address`; not verified here.
void WriteWord(std::uint8_t address, std::uint16_t data);
