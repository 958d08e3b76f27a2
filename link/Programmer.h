// SPDX-License-Identifier: GPL-3.0-or-later
// The programmer connection: finds the programmer as the first listed device
// with the description "USB <-> Serial", opens and configures it, and closes
// it again. Every chip command opens one connection and closes it at its end.
#pragma once

#include <cstdint>
#include <string>

extern bool DeviceOpen;
extern const std::uint32_t UsbTransferSize;

// What OpenProgrammer looks for at device 0.
extern const char ProgrammerDescription[];

bool OpenProgrammer();
// Open the device a user picked, whatever its description: by its serial
// number, or by its description. Both set DeviceOpen and pump messages as
// OpenProgrammer does.
bool OpenProgrammerBySerialNumber(const std::string& serial);
bool OpenProgrammerByDescription(const std::string& description);
// The window's configuration: two resets, the transfer sizes, six more
// resets, the baud rate, the latency timer and the idle byte.
void ConfigureProgrammer();
// The link settings a command runs with.
struct LinkSettings {
    std::uint8_t latencyMs;
    std::uint32_t inTransferSize;
    std::uint32_t outTransferSize;  // 0: the driver's own
};
// ConfigureProgrammer's: the latency timer at 10 ms, in-transfers of 2048 bytes.
extern const LinkSettings WordByWordLink;
// The family's commands ask only what the adapter needs: `settings` and the
// baud rate. The open has sent the one reset, which empties both of the
// chip's FIFOs (both backends' opens send it), and the first instruction's
// drain empties the driver's queue; a second reset, and six more, would
// cost a 1 ms frame each. No idle byte: outside bit-bang it moves no pin.
void ConfigureProgrammerLean(const LinkSettings& settings);
// The baud rate ConfigureProgrammer sets: the pins run at 16 x its rate.
// Word by word the family and the window run at 57600; the whole-chip
// transfers at a pace whose samples and pin bytes together fit a shared
// full-speed bus with room to spare (307,200 bytes a second each way, about
// 10 of its 19 packets a frame).
constexpr std::uint32_t WordByWordBaud = 57600;
constexpr std::uint32_t WholeChipBaud = 19200;
void SetBitBangBaud(std::uint32_t baud);
std::uint32_t BitBangBaud();
// Pin bytes a millisecond at that rate, as the FT245BM's divisor makes it
// (platform/d2xx/BaudDivisor.h): 920.863 at 57600, 307.2 at 19200, 48,000
// at 3 MBd.
double PinBytesPerMs();

// The address-width READ's pace: a pin byte of 3.3 us, longer than the
// slowest DO of the family's datasheets (2 us), so the dummy 0 is seen at
// the clock that caused it and never one bit late, which would name a
// wider chip.
constexpr std::uint32_t WidthReadBaud = 19200;
// The open programmer's pins at `baud` while it lives; at the rate set
// before afterwards.
class BaudHeld {
public:
    explicit BaudHeld(std::uint32_t baud);
    ~BaudHeld();
    BaudHeld(const BaudHeld&) = delete;
    BaudHeld& operator=(const BaudHeld&) = delete;

private:
    std::uint32_t before_;
};
// Sends the single pin byte 0x00 (all outputs low), bit-bang mode untouched:
// the last step of ConfigureProgrammer.
void IdleBus();
void CloseProgrammer();
void PrepareTransfers();
void FlushProgrammer();
void PumpMessages();
