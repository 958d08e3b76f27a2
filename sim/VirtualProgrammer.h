// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual programmer that spi93c46-sim runs on: one FT245BM with the
// description "USB <-> Serial" and an erased 93C46 on its pins, one sample
// per written byte, all of a write's samples in the queue by the first poll
// after it. It keeps no pin log and no instruction records, so a long
// session stays the same size. Tests that need other options, the records
// or faults build a VirtualFt245.
#pragma once

#include "chip/ChipGeometry.h"
#include "platform/d2xx/FtBackend.h"
#include "sim/VirtualFt245.h"

#include <memory>

std::unique_ptr<FtBackend> MakeVirtualProgrammer();
// The same with another member of the family or organisation in the socket.
std::unique_ptr<FtBackend> MakeVirtualProgrammer(ChipGeometry geometry);

// How its FT245BM samples the pins: one sample per written byte, all of a
// write's samples at the first poll after it (the default); continuously from
// the switch into bit-bang on, in 64-byte USB packets with the latency timer;
// or two samples per written byte.
enum class VirtualSampling { PerByte, Continuous, Twice };

// The same programmer as the class behind it, for a front end that keeps the
// chip's words between runs.
std::unique_ptr<VirtualFt245> MakeVirtualFt245Programmer(ChipGeometry geometry = {},
                                                         VirtualSampling sampling = VirtualSampling::PerByte);
