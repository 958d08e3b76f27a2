// SPDX-License-Identifier: GPL-3.0-or-later
// Which FTDI devices there are, and which one the command line uses: like
// the window, device 0 when it reads "USB <-> Serial"; with --serial or
// --index the one the user names, whatever its description (a production
// line has several programmers on one machine, and another FTDI cable may be
// listed first).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DeviceInfo {
    std::uint32_t index;
    std::string description;
    std::string serial;
    bool listed = true;  // false: a listing by index failed (its dialog was shown), a string may be empty
};

// At most one of the two; the serial number wins if both are given.
struct DeviceChoice {
    std::optional<std::string> serial;
    std::optional<std::uint32_t> index;
};

// Every device: the count, then for each index its serial number and its
// description, through the link (a failed listing shows its dialog).
std::vector<DeviceInfo> ListDevices();

// Opens the chosen programmer. No choice: exactly OpenProgrammer(). --serial:
// opened by that serial number. --index: the serial number and description
// listed at that index, opened by the serial number (devices of one kind share
// a description, and an open by description takes the first of them), or by
// the description where the device has no serial number.
bool OpenChosenProgrammer(const DeviceChoice& choice);

// The index of the device the choice names in `devices`, if one does (for no
// choice: device 0 when it reads "USB <-> Serial").
std::optional<std::uint32_t> ChosenIndex(const DeviceChoice& choice, const std::vector<DeviceInfo>& devices);

// Why that device is the one used, or why there is none, in a few words.
std::string ChoiceReason(const DeviceChoice& choice, const std::vector<DeviceInfo>& devices);
