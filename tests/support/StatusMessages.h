// SPDX-License-Identifier: GPL-3.0-or-later
// The error dialogs' messages for the driver statuses 1 to 17, written out
// here so that a test's expected dialog text never comes from the link.
#pragma once

#include "platform/d2xx/d2xx.h"

#include <array>
#include <cstddef>
#include <string>

struct StatusMessage {
    FT_STATUS status;
    const char* text;  // leading and inner blanks count
    std::size_t length;
};

inline constexpr std::array<StatusMessage, 17> kStatusMessages{{
    {1, " - Invalid Handle...", 20},
    {2, " - Device Not Found....", 23},
    {3, " - Device Not Opened...", 23},
    {4, " - General IO Error...", 22},
    {5, " - Insufficient Resources...", 28},
    {6, " - Invalid Parameter ...", 24},
    {7, " - Invalid baud rate ...", 24},
    {8, " Device not opened for erase  ...", 33},
    {9, " Device not opened for write ...", 32},
    {10, " - Failed to write ...", 22},
    {11, " - EEPROM read Failed ...", 25},
    {12, " - EEPROM write failed ...", 26},
    {13, " - EEPROM erase failed ...", 26},
    {14, " - EEPROM not present ...", 25},
    {15, " - EEPROM not programmed ...", 28},
    {16, " - invalid Arguments ...", 24},
    {17, " - other error  ...", 19},
}};

// The dialog a failed call shows: its label directly followed by the
// status's message; a status above 17 shows an empty text, label and all.
inline std::string ExpectedDialog(const std::string& label, FT_STATUS status)
{
    if (status == 0 || status > kStatusMessages.size())
        return "";
    return label + kStatusMessages[status - 1].text;
}
