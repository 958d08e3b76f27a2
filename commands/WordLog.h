// SPDX-License-Identifier: GPL-3.0-or-later
// The seven-character log line that shows one word.
#pragma once

#include <cstdint>
#include <string>

std::string WordToHex(std::uint16_t word);
std::string WordLine(std::uint16_t word);
