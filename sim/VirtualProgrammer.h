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
#include <optional>

std::unique_ptr<FtBackend> MakeVirtualProgrammer();
// The same with another member of the family or organisation in the socket.
std::unique_ptr<FtBackend> MakeVirtualProgrammer(ChipGeometry geometry);

// How its FT245BM samples the pins: one sample per written byte, all of a
// write's samples at the first poll after it (the default); continuously from
// the switch into bit-bang on, in 64-byte USB packets with the latency timer;
// or two samples per written byte.
enum class VirtualSampling { PerByte, Continuous, Twice };

// Where the datasheets leave the real parts' behaviour open, each reading;
// the defaults are the kindest, which the window's programs keep.
struct VirtualBehaviour {
    VirtualSampling sampling = VirtualSampling::PerByte;
    // One full-speed bus budget (19 bulk packets a frame) for both
    // directions, instead of 16 packets a frame each way.
    bool sharedUsb = false;
    // The shared bus's bulk slots a frame (17: USB's reserve for control
    // transfers kept) and those another device on it takes.
    unsigned sharedSlots = Ft245Device::kSharedSlots;
    unsigned foreignSlots = 0;
    // A full sample FIFO loses samples while the pins go on, instead of
    // holding the pins.
    bool dropWhenFifoFull = false;
    // The host's side: the IN transfers its driver keeps queued (without a
    // number, InTransfersQueued), and how long it takes to queue one again
    // once it has ended.
    std::optional<unsigned> inFlight;
    SimTime turnaround{};
    SimTime doDelay{};         // DO valid this long after the edge that changes it
    bool busyRestart = false;  // a busy chip takes the first start bit after ready
    bool noSequentialRead = false;
    // A cell that takes the datasheets' longest programming time, 15 ms, or
    // the chip's own where that is longer (and ERAL and WRAL with it).
    std::optional<int> slowCell;
    // Any of the USB options above needs the packets modelled.
    bool UsesPackets() const
    {
        return sampling == VirtualSampling::Continuous || sharedUsb || dropWhenFifoFull ||
               sharedSlots != Ft245Device::kSharedSlots || foreignSlots > 0 || inFlight ||
               turnaround > SimTime::zero();
    }
};

// The same programmer as the class behind it, for a front end that keeps the
// chip's words between runs.
std::unique_ptr<VirtualFt245> MakeVirtualFt245Programmer(ChipGeometry geometry = {},
                                                         const VirtualBehaviour& behaviour = {});
