// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/Programmer.h"

#include "link/D2XXUnit.h"
#include "platform/d2xx/BaudDivisor.h"
#include "platform/toolkit/Dialogs.h"

#include <string>

bool DeviceOpen = false;
const std::uint32_t UsbTransferSize = 2048;
const char ProgrammerDescription[] = "USB <-> Serial";

namespace {
const std::string ExpectedDescription = ProgrammerDescription;
constexpr std::uint32_t ExaminedIndex = 0;
std::uint32_t bitBangBaud = WordByWordBaud;
constexpr std::uint8_t LatencyMs = 10;
}  // namespace

bool OpenProgrammer()
{
    DeviceOpen = false;
    GetFTDeviceCount();
    GetFTDeviceSerialNo(ExaminedIndex);
    GetFTDeviceDescription(ExaminedIndex);
    // The buffer is not cleared before listing: after failed listings this is
    // whatever an earlier listing or open left there.
    const std::string description = DeviceNameFromBuffer();
    if (description != ExpectedDescription) {
        ShowErrorDialog("Could Not Open " + description);
        return false;
    }
    if (Open_USB_Device_By_Device_Description(description) != FT_OK)
        return false;
    DeviceOpen = true;
    PumpMessages();
    return true;
}

namespace {
template <typename Open> bool OpenChosen(Open open)
{
    DeviceOpen = false;
    if (open() != FT_OK)
        return false;
    DeviceOpen = true;
    PumpMessages();
    return true;
}
}  // namespace

bool OpenProgrammerBySerialNumber(const std::string& serial)
{
    return OpenChosen([&] { return Open_USB_Device_By_Serial_Number(serial); });
}

bool OpenProgrammerByDescription(const std::string& description)
{
    return OpenChosen([&] { return Open_USB_Device_By_Device_Description(description); });
}

void PrepareTransfers()
{
    ResetFTDevice();
    ResetFTDevice();
    SetFTTransferSizes(UsbTransferSize, 0);
}

void FlushProgrammer()
{
    for (int i = 0; i < 6; ++i)
        ResetFTDevice();
}

void ConfigureProgrammer()
{
    PrepareTransfers();
    FlushProgrammer();
    BaudRate = bitBangBaud;
    ApplyFTBaudRate();
    SetFTLatency(LatencyMs);
    IdleBus();
}

const LinkSettings WordByWordLink{LatencyMs, UsbTransferSize, 0};

void ConfigureProgrammerLean(const LinkSettings& settings)
{
    SetFTTransferSizes(settings.inTransferSize, settings.outTransferSize);
    BaudRate = bitBangBaud;
    ApplyFTBaudRate();
    SetFTLatency(settings.latencyMs);
}

void SetBitBangBaud(std::uint32_t baud) { bitBangBaud = baud; }
std::uint32_t BitBangBaud() { return bitBangBaud; }
double PinBytesPerMs()
{
    // A rate the driver refuses leaves the chip at one this side does not
    // know: pads at the fastest pace last long enough at any.
    constexpr double Fastest = BitBangPinBytesPerSecond(3'000'000).value();
    return BitBangPinBytesPerSecond(bitBangBaud).value_or(Fastest) / 1000.0;
}

BaudHeld::BaudHeld(std::uint32_t baud) : before_(bitBangBaud)
{
    bitBangBaud = BaudRate = baud;
    ApplyFTBaudRate();
}

BaudHeld::~BaudHeld()
{
    bitBangBaud = BaudRate = before_;
    ApplyFTBaudRate();
}

void IdleBus()
{
    OutBuffer[0] = 0x00;
    WriteFTOutBuffer(1);
}

void CloseProgrammer()
{
    if (DeviceOpen)
        CloseFTDevice();
    DeviceOpen = false;
}

void PumpMessages() { PumpPendingMessages(); }
