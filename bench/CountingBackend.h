// SPDX-License-Identifier: GPL-3.0-or-later
// A backend that forwards every driver call to another one and counts the
// calls by kind, the sizes of the writes and the reads that brought samples.
// The benchmarks compare these counts with what a command's instruction
// sequence needs.
#pragma once

#include "platform/d2xx/ForwardingBackend.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>

enum class DriverCall {
    ListDevices,
    OpenEx,
    Close,
    ResetDevice,
    SetBaudRate,
    GetQueueStatus,
    Write,
    Read,
    SetLatencyTimer,
    SetBitMode,
    GetBitMode,
    SetUSBParameters,
};
constexpr int DriverCallKinds = 12;
const char* DriverCallName(DriverCall call);

// Whether the call makes the chip do something over USB. Listing (the
// strings come from the enumeration), the queue report and FT_Read (what
// the driver's background IN request already brought), the transfer sizes
// (the driver's own buffers) and Close (the driver withdraws its own IN
// request) are answered on the host.
bool ReachesDevice(DriverCall call);

struct CallTally {
    std::array<std::uint64_t, DriverCallKinds> calls{};
    std::map<std::uint32_t, std::uint64_t> writeSizes;  // bytes per write -> writes
    std::uint64_t readsWithData = 0;

    std::uint64_t Of(DriverCall call) const { return calls[static_cast<int>(call)]; }
    // Calls that reach the device, one request each.
    std::uint64_t DeviceRequests() const;
    CallTally operator-(const CallTally& before) const;
};

class CountingBackend : public ForwardingBackend {
public:
    explicit CountingBackend(FtBackend& inner) : ForwardingBackend(inner) {}

    const CallTally& Tally() const { return tally_; }
    // Runs before and after every call (for attributing what the device saw).
    std::function<void(DriverCall)> before;
    std::function<void(DriverCall)> after;

    FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override;
    FT_STATUS OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle) override;
    FT_STATUS Close(FT_HANDLE handle) override;
    FT_STATUS ResetDevice(FT_HANDLE handle) override;
    FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) override;
    FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) override;
    FT_STATUS Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                    std::uint32_t* bytesWritten) override;
    FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                   std::uint32_t* bytesReturned) override;
    FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) override;
    FT_STATUS SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) override;
    FT_STATUS GetBitMode(FT_HANDLE handle, std::uint8_t* pins) override;
    FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize) override;

private:
    template <typename F> FT_STATUS Count(DriverCall call, F&& forward)
    {
        ++tally_.calls[static_cast<int>(call)];
        if (before)
            before(call);
        const FT_STATUS status = forward();
        if (after)
            after(call);
        return status;
    }

    CallTally tally_;
};
