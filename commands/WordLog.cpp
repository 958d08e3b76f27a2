// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/WordLog.h"

namespace {

// Only "0" to "~" are shown as themselves; the blank and "!" to "/" are not.
char Shown(std::uint8_t byte) { return (byte >= 0x30 && byte <= 0x7E) ? static_cast<char>(byte) : '.'; }

}  // namespace

std::string WordToHex(std::uint16_t word)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex(4, '0');
    for (int i = 0; i < 4; ++i)
        hex[i] = Digits[(word >> (12 - 4 * i)) & 0xF];
    return hex;
}

std::string WordLine(std::uint16_t word)
{
    return WordToHex(word) + ' ' + Shown(static_cast<std::uint8_t>(word >> 8)) +
           Shown(static_cast<std::uint8_t>(word & 0xFF));
}
