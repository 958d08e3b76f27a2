// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/WriteSide.h"

#include "bus/Instructions93Cx6.h"

// Each call goes to its family counterpart with a default ChipGeometry, so 6 address bits and
// 16-bit words are clocked.
void SendEWEN() { family::SendEWEN(ChipGeometry{}); }
void SendERAL() { family::SendERAL(ChipGeometry{}); }
void SendEWDS() { family::SendEWDS(ChipGeometry{}); }
void WriteWord(std::uint8_t address, std::uint16_t data)
{
    family::WriteWord(ChipGeometry{}, address, data, family::CsFall::WithClock);
}
