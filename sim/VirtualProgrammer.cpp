// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/VirtualProgrammer.h"

#include "sim/VirtualFt245.h"

std::unique_ptr<VirtualFt245> MakeVirtualFt245Programmer(ChipGeometry geometry,
                                                         const VirtualBehaviour& behaviour)
{
    const VirtualSampling sampling = behaviour.sampling;
    // Nothing in the program reads the pin log or the instruction records,
    // and kept without end they would grow with every command; violations
    // stay recorded (a correct program makes none) up to their limit.
    VirtualFt245::DeviceSpec spec;
    spec.device.pinLogLimit = 0;
    spec.device.instructionLimit = 0;
    spec.device.chipGeometry = geometry;
    VirtualFt245::Options options;
    // Continuous samples only end where the packets and the latency timer
    // cut them, as on the FT245BM itself; the bus and the FIFO only matter
    // with packets.
    if (behaviour.UsesPackets())
        options.delivery = VirtualFt245::Delivery::UsbPackets;
    if (sampling == VirtualSampling::Continuous)
        spec.device.sampling = Ft245Device::Sampling::Continuous;
    if (sampling == VirtualSampling::Twice)
        spec.device.samplesPerByte = 2;
    if (behaviour.sharedUsb)
        spec.device.usb = Ft245Device::Usb::Shared;
    spec.device.sharedSlots = behaviour.sharedSlots;
    spec.device.foreignSlots = behaviour.foreignSlots;
    options.inFlight = behaviour.inFlight.value_or(InTransfersQueued);
    options.turnaround = behaviour.turnaround;
    if (behaviour.dropWhenFifoFull)
        spec.device.fifoFull = Ft245Device::FifoFull::Drop;
    auto programmer = std::make_unique<VirtualFt245>(options, std::vector<VirtualFt245::DeviceSpec>{spec});
    Chip93C46& chip = programmer->Chip();
    chip.SetOutputDelay(behaviour.doDelay);
    chip.SetBusyRestart(behaviour.busyRestart);
    chip.SetNoSequentialRead(behaviour.noSequentialRead);
    if (behaviour.slowCell) {
        const auto longest = Chip93C46::DatasheetTiming();
        chip.SetSlowCell(*behaviour.slowCell, longest.wordCycle, longest.chipCycle);
    }
    return programmer;
}

std::unique_ptr<FtBackend> MakeVirtualProgrammer() { return MakeVirtualFt245Programmer(); }

std::unique_ptr<FtBackend> MakeVirtualProgrammer(ChipGeometry geometry)
{
    return MakeVirtualFt245Programmer(geometry);
}
