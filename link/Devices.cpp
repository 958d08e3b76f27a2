// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Devices.h"

#include "link/D2XXUnit.h"
#include "link/Programmer.h"

#include <algorithm>

namespace {

// More than USB can attach to one machine in practice; a driver that reports
// a wild count is not listed to the end.
constexpr std::uint32_t MaxListed = 256;

struct Listed {
    FT_STATUS status;
    std::string text;
};

// A failed listing leaves the buffer as the last listing or open left it:
// that is not this device's string.
Listed ListString(FT_STATUS (*list)(std::uint32_t), std::uint32_t index)
{
    const FT_STATUS status = list(index);
    return {status, status == FT_OK ? DeviceNameFromBuffer() : std::string()};
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

std::vector<DeviceInfo> ListDevices()
{
    std::vector<DeviceInfo> devices;
    if (GetFTDeviceCount() != FT_OK)
        return devices;
    const std::uint32_t count = std::min(DeviceCount, MaxListed);
    for (std::uint32_t i = 0; i < count; ++i) {
        const Listed serial = ListString(GetFTDeviceSerialNo, i);
        const Listed description = ListString(GetFTDeviceDescription, i);
        devices.push_back(
            {i, description.text, serial.text, serial.status == FT_OK && description.status == FT_OK});
    }
    return devices;
}

bool OpenChosenProgrammer(const DeviceChoice& choice)
{
    if (choice.serial)
        return OpenProgrammerBySerialNumber(*choice.serial);
    if (!choice.index)
        return OpenProgrammer();
    DeviceOpen = false;
    GetFTDeviceCount();
    const Listed serial = ListString(GetFTDeviceSerialNo, *choice.index);
    const Listed description = ListString(GetFTDeviceDescription, *choice.index);
    if (serial.status == FT_OK && !serial.text.empty())
        return OpenProgrammerBySerialNumber(serial.text);
    if (description.status == FT_OK)
        return OpenProgrammerByDescription(description.text);
    return false;
}

std::optional<std::uint32_t> ChosenIndex(const DeviceChoice& choice, const std::vector<DeviceInfo>& devices)
{
    if (choice.serial) {
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const DeviceInfo& d) { return d.serial == *choice.serial; });
        return it == devices.end() ? std::nullopt : std::optional<std::uint32_t>(it->index);
    }
    if (choice.index)
        return *choice.index < devices.size() ? choice.index : std::nullopt;
    if (!devices.empty() && devices[0].description == ProgrammerDescription)
        return 0u;
    return std::nullopt;
}

std::string ChoiceReason(const DeviceChoice& choice, const std::vector<DeviceInfo>& devices)
{
    const std::optional<std::uint32_t> chosen = ChosenIndex(choice, devices);
    if (choice.serial) {
        if (!chosen)
            return "--serial " + *choice.serial + ": no listed device has that serial number";
        return "--serial " + *choice.serial + " is device " + std::to_string(*chosen);
    }
    if (choice.index) {
        const std::string named = "--index " + std::to_string(*choice.index);
        if (!chosen)
            return named + ": " + std::to_string(devices.size()) + " device" +
                   (devices.size() == 1 ? "" : "s") + " listed";
        const DeviceInfo& d = devices[*chosen];
        return named + " reads " + Quoted(d.description) +
               (d.serial.empty() ? ", no serial number" : ", serial number " + d.serial);
    }
    if (devices.empty())
        return "no FTDI device is listed";
    if (chosen)
        return "device 0 reads " + Quoted(ProgrammerDescription);
    return "device 0 reads " + Quoted(devices[0].description) + ", not " + Quoted(ProgrammerDescription);
}
