// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/D2XXUnit.h"

#include "platform/toolkit/Dialogs.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

FT_HANDLE DeviceHandle = nullptr;
std::uint32_t BaudRate = 0;
std::uint32_t RxQueueCount = 0;
std::uint32_t DeviceCount = 0;
std::uint8_t InBuffer[InBufferSize] = {};
std::uint8_t OutBuffer[OutBufferSize] = {};
char DeviceNameBuffer[DeviceNameBufferSize] = {};

namespace {

// Each message brings its own leading blank; 8 and 9 have no dash.
constexpr std::array<const char*, 18> Messages = {
    "",
    " - Invalid Handle...",
    " - Device Not Found....",
    " - Device Not Opened...",
    " - General IO Error...",
    " - Insufficient Resources...",
    " - Invalid Parameter ...",
    " - Invalid baud rate ...",
    " Device not opened for erase  ...",
    " Device not opened for write ...",
    " - Failed to write ...",
    " - EEPROM read Failed ...",
    " - EEPROM write failed ...",
    " - EEPROM erase failed ...",
    " - EEPROM not present ...",
    " - EEPROM not programmed ...",
    " - invalid Arguments ...",
    " - other error  ...",
};

FT_STATUS Reported(const char* label, FT_STATUS status)
{
    ReportFTError(label, status);
    return status;
}

FT_STATUS ListByIndex(std::uint32_t index, std::uint32_t how, const char* label)
{
    // The driver's calling convention: a listing by index takes the index as arg1.
    FT_STATUS status = FT_ListDevices(
        reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)),  // NOLINT(performance-no-int-to-ptr)
        DeviceNameBuffer, FT_LIST_BY_INDEX | how);
    if (status == FT_OK)
        DeviceNameBuffer[DeviceNameMax] = '\0';
    return Reported(label, status);
}

}  // namespace

std::string FTErrorText(const std::string& label, FT_STATUS status)
{
    if (status == FT_OK || status >= Messages.size())
        return {};
    return label + Messages[status];
}

void ReportFTError(const std::string& label, FT_STATUS status)
{
    if (status != FT_OK)
        ShowErrorDialog(FTErrorText(label, status));
}

void DeviceNameToBuffer(const std::string& name)
{
    DeviceNameBuffer[0] = '\0';
    std::size_t n = std::min(name.size(), DeviceNameMax);
    if (n == 0)
        return;
    std::memcpy(DeviceNameBuffer, name.data(), n);
    DeviceNameBuffer[n] = '\0';
}

std::string DeviceNameFromBuffer()
{
    const char* end = std::find(DeviceNameBuffer, DeviceNameBuffer + DeviceNameMax, '\0');
    return std::string(static_cast<const char*>(DeviceNameBuffer), end);
}

FT_STATUS GetFTDeviceCount()
{
    return Reported("GetFTDeviceCount", FT_ListDevices(&DeviceCount, nullptr, FT_LIST_NUMBER_ONLY));
}

FT_STATUS GetFTDeviceSerialNo(std::uint32_t index)
{
    return ListByIndex(index, FT_OPEN_BY_SERIAL_NUMBER, "GetFTDeviceSerialNo");
}

FT_STATUS GetFTDeviceDescription(std::uint32_t index)
{
    return ListByIndex(index, FT_OPEN_BY_DESCRIPTION, "GetFTDeviceDescription");
}

FT_STATUS Open_USB_Device_By_Device_Description(const std::string& description)
{
    DeviceNameToBuffer(description);
    return Reported("Open_USB_Device_By_Device_Description",
                    FT_OpenEx(DeviceNameBuffer, FT_OPEN_BY_DESCRIPTION, &DeviceHandle));
}

FT_STATUS Open_USB_Device_By_Serial_Number(const std::string& serial)
{
    DeviceNameToBuffer(serial);
    return Reported("Open_USB_Device_By_Serial_Number",
                    FT_OpenEx(DeviceNameBuffer, FT_OPEN_BY_SERIAL_NUMBER, &DeviceHandle));
}

FT_STATUS CloseFTDevice() { return Reported("FT_Close", FT_Close(DeviceHandle)); }

FT_STATUS ResetFTDevice() { return Reported("FT_ResetDevice", FT_ResetDevice(DeviceHandle)); }

FT_STATUS ApplyFTBaudRate() { return Reported("FT_SetBaudRate", FT_SetBaudRate(DeviceHandle, BaudRate)); }

FT_STATUS PollFTQueue(bool showFailure)
{
    const FT_STATUS status = FT_GetQueueStatus(DeviceHandle, &RxQueueCount);
    if (showFailure)
        ReportFTError("FT_GetQueueStatus", status);
    return status;
}

std::uint32_t WriteFTOutBuffer(std::uint32_t count)
{
    count = std::min<std::uint32_t>(count, OutBufferSize);
    // A driver that fails may leave the count alone: 0 is then the answer.
    std::uint32_t written = 0;
    ReportFTError("FT_Write", FT_Write(DeviceHandle, OutBuffer, count, &written));
    return std::min(written, count);
}

std::uint32_t ReadFTInBuffer(std::uint32_t count)
{
    // The count comes from the device's queue report and can be anything:
    // never ask for more than InBuffer holds, never trust more than was asked.
    count = std::min<std::uint32_t>(count, InBufferSize);
    std::uint32_t read = 0;
    ReportFTError("FT_Read", FT_Read(DeviceHandle, InBuffer, count, &read));
    return std::min(read, count);
}

FT_STATUS SetFTLatency(std::uint8_t milliseconds) { return FT_SetLatencyTimer(DeviceHandle, milliseconds); }

FT_STATUS SetFTPinMode(std::uint8_t mask, std::uint8_t mode)
{
    return FT_SetBitMode(DeviceHandle, mask, mode);
}

FT_STATUS ReadFTPins(std::uint8_t* pins) { return FT_GetBitMode(DeviceHandle, pins); }

FT_STATUS SetFTTransferSizes(std::uint32_t inSize, std::uint32_t outSize)
{
    return Reported("FT_SetUSBParameters ", FT_SetUSBParameters(DeviceHandle, inSize, outSize));
}
