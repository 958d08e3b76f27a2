// SPDX-License-Identifier: GPL-3.0-or-later
// The instructions that change the chip or its write protection.
#pragma once

#include <cstdint>

void SendEWEN();
void SendERAL();
void SendEWDS();
// Writes `data` at bits 5..0 of `address`; not verified here.
void WriteWord(std::uint8_t address, std::uint16_t data);
// Runs the WRITE or ERASE frame queued in OutBuffer: the capture starts
// before its start bit, and the ready wait follows the programming.
void RunProgrammingFrame();
