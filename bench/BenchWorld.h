// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual programmer behind the driver seam for one benchmark, with the
// calls counted and every error dialog recorded instead of shown.
#pragma once

#include "bench/Bound.h"
#include "bench/CountingBackend.h"
#include "platform/toolkit/Dialogs.h"
#include "sim/VirtualFt245.h"

#include <string>
#include <vector>

inline const char* DeliveryName(VirtualFt245::Delivery delivery)
{
    return delivery == VirtualFt245::Delivery::Immediate ? "demo" : "usb-packets";
}

class VirtualWorld {
public:
    explicit VirtualWorld(VirtualFt245::Delivery delivery)
        : device(Options(delivery)), counter(device), delivery_(delivery)
    {
        previousBackend_ = SetFtBackend(&counter);
        previousHook_ = SetDialogHook([this](const std::string& text) { dialogs.push_back(text); });
    }
    ~VirtualWorld()
    {
        SetFtBackend(previousBackend_);
        SetDialogHook(previousHook_);
    }
    VirtualWorld(const VirtualWorld&) = delete;
    VirtualWorld& operator=(const VirtualWorld&) = delete;

    // The link's timing as the device has it now (after a configuration).
    LinkTiming Timing()
    {
        const Ft245Device& d = device.Device();
        return {d.PinRate(), static_cast<double>(d.LatencyMs()),
                delivery_ == VirtualFt245::Delivery::UsbPackets,
                SimSeconds(d.GetOptions().chipTiming.wordCycle) * 1e3,
                SimSeconds(d.GetOptions().chipTiming.chipCycle) * 1e3};
    }

    VirtualFt245 device;
    CountingBackend counter;
    std::vector<std::string> dialogs;

private:
    static VirtualFt245::Options Options(VirtualFt245::Delivery delivery)
    {
        VirtualFt245::Options options;
        options.delivery = delivery;
        return options;
    }

    VirtualFt245::Delivery delivery_;
    FtBackend* previousBackend_ = nullptr;
    DialogHook previousHook_;
};
