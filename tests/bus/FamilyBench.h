// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual programmer for the family's bus suites: one member of the
// family on its pins, a delivery and sampling mode, installed behind the seam
// and connected, with the waits timed on its virtual clock.
#pragma once

#include "link/Programmer.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"
#include "tests/bus/FamilyCases.h"
#include "tests/support/TestHelpers.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

using Sampling = Ft245Device::Sampling;
using Delivery = VirtualFt245::Delivery;
using Op = Chip93C46::Op;

struct Mode {
    const char* name;
    Delivery delivery;
    Sampling sampling;
    unsigned samplesPerByte;
    std::size_t batchSize;
    int windowFailedReads;  // of 192 READs decoded with the window's sample window
    // The readings of the real parts that the datasheets leave open.
    Ft245Device::Usb usb = Ft245Device::Usb::Ample;
    Ft245Device::FifoFull fifoFull = Ft245Device::FifoFull::Wait;
    SimTime doDelay{};
    bool busyRestart = false;
    std::uint32_t baud = WordByWordBaud;  // the pins' pace
    // The host's side: its gap before it queues an IN transfer again, and a
    // shared bus's slots and those another device takes.
    SimTime turnaround{};
    unsigned sharedSlots = Ft245Device::kSharedSlots;
    unsigned foreignSlots = 0;
};
inline void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

// The window's decoding expects one sample per byte and a first batch that
// holds the whole echo; the frame-byte decoding reads in every mode.
inline const Mode Immediate{"Immediate", Delivery::Immediate, Sampling::PerWrittenByte, 1, 0, 0};
inline const Mode Modes[] = {
    Immediate,
    {"PacketsPerByte", Delivery::UsbPackets, Sampling::PerWrittenByte, 1, 0, 0},
    {"PacketsContinuous", Delivery::UsbPackets, Sampling::Continuous, 1, 0, 0},
    {"TwoSamplesPerByte", Delivery::Immediate, Sampling::PerWrittenByte, 2, 0, 192},
    // Twice as many samples as USB can carry: the pins wait for room.
    {"PacketsTwoSamplesPerByte", Delivery::UsbPackets, Sampling::PerWrittenByte, 2, 0, 192},
    // Here the first batch does not always hold a frame's whole echo.
    {"ThreeSamplesContinuous", Delivery::UsbPackets, Sampling::Continuous, 3, 0, 192},
    {"Batches40", Delivery::Immediate, Sampling::PerWrittenByte, 1, 40, 192},
    {"Batches150", Delivery::Immediate, Sampling::PerWrittenByte, 1, 150, 0},
    // One full-speed bus budget for both directions.
    {"PacketsSharedBus", Delivery::UsbPackets, Sampling::PerWrittenByte, 1, 0, 0, Ft245Device::Usb::Shared},
    {"SharedBusContinuous", Delivery::UsbPackets, Sampling::Continuous, 1, 0, 0, Ft245Device::Usb::Shared},
    // A full sample FIFO loses samples: two a byte, at a pace the bus keeps up with.
    {"TwoPerByteDropWhenFull", Delivery::UsbPackets, Sampling::PerWrittenByte, 2, 0, 192,
     Ft245Device::Usb::Ample, Ft245Device::FifoFull::Drop, SimTime{}, false, WholeChipBaud},
    // DO valid within one pin byte of its edge, the slowest of Microchip's parts.
    {"DoLate500ns", Delivery::Immediate, Sampling::PerWrittenByte, 1, 0, 0, Ft245Device::Usb::Ample,
     Ft245Device::FifoFull::Wait, std::chrono::nanoseconds(500)},
    {"BusyRestart", Delivery::Immediate, Sampling::PerWrittenByte, 1, 0, 0, Ft245Device::Usb::Ample,
     Ft245Device::FifoFull::Wait, SimTime{}, true},
    // A host that queues each IN transfer again 1 ms after it ended, a full
    // FIFO losing samples, at the fast paths' pace.
    {"HostTurnaround1ms", Delivery::UsbPackets, Sampling::PerWrittenByte, 1, 0, 0, Ft245Device::Usb::Ample,
     Ft245Device::FifoFull::Drop, SimTime{}, false, WholeChipBaud, std::chrono::microseconds(1000)},
    // USB's reserve for control transfers kept, and 8 of the 17 slots another
    // device's: the pins wait for their packets.
    {"CrowdedSharedBus", Delivery::UsbPackets, Sampling::PerWrittenByte, 1, 0, 0, Ft245Device::Usb::Shared,
     Ft245Device::FifoFull::Wait, SimTime{}, false, WholeChipBaud, SimTime{}, 17, 8},
};

inline std::uint16_t PatternOf(const FamilyCase& c, int address)
{
    return static_cast<std::uint16_t>((0x6B1D ^ (address * 0x9E37u)) & c.WordMask());
}

class FamilyBench {
public:
    // `adjust` sets further device options.
    FamilyBench(ChipGeometry geometry, const Mode& mode = Immediate,
                const std::function<void(Ft245Device::Options&)>& adjust = {})
    {
        VirtualFt245::Options options;
        options.delivery = mode.delivery;
        options.batchSize = mode.batchSize;
        options.emptyPollsBetweenBatches = mode.batchSize ? 2 : 0;
        options.turnaround = mode.turnaround;
        VirtualFt245::DeviceSpec spec;
        spec.device.sampling = mode.sampling;
        spec.device.samplesPerByte = mode.samplesPerByte;
        spec.device.chipGeometry = geometry;
        spec.device.usb = mode.usb;
        spec.device.fifoFull = mode.fifoFull;
        spec.device.sharedSlots = mode.sharedSlots;
        spec.device.foreignSlots = mode.foreignSlots;
        if (adjust)
            adjust(spec.device);
        vp = std::make_unique<VirtualFt245>(options, std::vector<VirtualFt245::DeviceSpec>{spec});
        vp->Chip().SetOutputDelay(mode.doDelay);
        vp->Chip().SetBusyRestart(mode.busyRestart);
        installed.emplace(*vp);
        ResetProgramState();
        connected = OpenProgrammer();
        SetBitBangBaud(mode.baud);
        ConfigureProgrammer();
    }
    ~FamilyBench()
    {
        CloseProgrammer();
        SetBitBangBaud(WordByWordBaud);
    }
    Chip93C46& chip() { return vp->Chip(); }

    std::unique_ptr<VirtualFt245> vp;
    DialogRecorder dialogs;
    CaptureRecorder captures;
    bool connected = false;

private:
    std::optional<VirtualProgrammerInstalled> installed;
};
