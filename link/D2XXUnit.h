// SPDX-License-Identifier: GPL-3.0-or-later
// The USB device link: the only caller of the FT_* driver calls. One device,
// one handle, one fixed pair of buffers for the whole run. Each operation calls
// the driver once and shows a modal error dialog when it reports a failure
// (SetFTLatency, SetFTPinMode and ReadFTPins excepted); none retries or undoes.
#pragma once

#include "platform/d2xx/d2xx.h"

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t OutBufferSize = 32768;
constexpr std::size_t InBufferSize = 1048576;
// The driver may write up to 64 bytes when it lists a string; a name kept here
// has at most DeviceNameMax characters.
constexpr std::size_t DeviceNameBufferSize = FT_LIST_STRING_ROOM;
constexpr std::size_t DeviceNameMax = 49;

extern FT_HANDLE DeviceHandle;
extern std::uint32_t BaudRate;
extern std::uint32_t RxQueueCount;
extern std::uint32_t DeviceCount;
extern std::uint8_t InBuffer[InBufferSize];
extern std::uint8_t OutBuffer[OutBufferSize];
extern char DeviceNameBuffer[DeviceNameBufferSize];

FT_STATUS GetFTDeviceCount();
FT_STATUS GetFTDeviceSerialNo(std::uint32_t index);
FT_STATUS GetFTDeviceDescription(std::uint32_t index);
FT_STATUS Open_USB_Device_By_Device_Description(const std::string& description);
FT_STATUS Open_USB_Device_By_Serial_Number(const std::string& serial);
FT_STATUS CloseFTDevice();
FT_STATUS ResetFTDevice();
FT_STATUS ApplyFTBaudRate();
// `showFailure` false: a failure is returned without its dialog.
FT_STATUS PollFTQueue(bool showFailure = true);
std::uint32_t WriteFTOutBuffer(std::uint32_t count);
std::uint32_t ReadFTInBuffer(std::uint32_t count);
FT_STATUS SetFTLatency(std::uint8_t milliseconds);
FT_STATUS SetFTPinMode(std::uint8_t mask, std::uint8_t mode);
FT_STATUS ReadFTPins(std::uint8_t* pins);
FT_STATUS SetFTTransferSizes(std::uint32_t inSize, std::uint32_t outSize);

void DeviceNameToBuffer(const std::string& name);
// The name kept in DeviceNameBuffer: up to the first zero, at most 49 characters.
std::string DeviceNameFromBuffer();

// The text a failure shows: the label directly followed by the status's
// message; empty for a status above 17. Empty for status 0 too (nothing shown).
std::string FTErrorText(const std::string& label, FT_STATUS status);
void ReportFTError(const std::string& label, FT_STATUS status);
