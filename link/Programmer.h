// The programmer connection: finds the programmer as the first listed device
// with the description "USB <-> Serial", opens and configures it, and closes
// it again. Every chip command opens one connection and closes it at its end.
#pragma once

#include <cstdint>

extern bool DeviceOpen;
extern const std::uint32_t UsbTransferSize;

bool OpenProgrammer();
void ConfigureProgrammer();
void CloseProgrammer();
void PrepareTransfers();
void FlushProgrammer();
void PumpMessages();
