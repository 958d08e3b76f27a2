// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/CountingBackend.h"

const char* DriverCallName(DriverCall call)
{
    static const char* const names[DriverCallKinds] = {
        "FT_ListDevices",     "FT_OpenEx",         "FT_Close",      "FT_ResetDevice",
        "FT_SetBaudRate",     "FT_GetQueueStatus", "FT_Write",      "FT_Read",
        "FT_SetLatencyTimer", "FT_SetBitMode",     "FT_GetBitMode", "FT_SetUSBParameters",
    };
    return names[static_cast<int>(call)];
}

bool ReachesDevice(DriverCall call)
{
    switch (call) {
    case DriverCall::OpenEx:  // the open sends the chip's reset
    case DriverCall::ResetDevice:
    case DriverCall::SetBaudRate:
    case DriverCall::SetLatencyTimer:
    case DriverCall::SetBitMode:
    case DriverCall::GetBitMode:
    case DriverCall::Write:
        return true;
    default:
        return false;
    }
}

std::uint64_t CallTally::DeviceRequests() const
{
    std::uint64_t n = 0;
    for (int i = 0; i < DriverCallKinds; ++i)
        if (ReachesDevice(static_cast<DriverCall>(i)))
            n += calls[i];
    return n;
}

CallTally CallTally::operator-(const CallTally& b) const
{
    CallTally d;
    for (int i = 0; i < DriverCallKinds; ++i)
        d.calls[i] = calls[i] - b.calls[i];
    for (const auto& [size, n] : writeSizes) {
        auto it = b.writeSizes.find(size);
        const std::uint64_t m = n - (it == b.writeSizes.end() ? 0 : it->second);
        if (m)
            d.writeSizes[size] = m;
    }
    d.readsWithData = readsWithData - b.readsWithData;
    return d;
}

FT_STATUS CountingBackend::ListDevices(void* arg1, void* arg2, std::uint32_t flags)
{
    return Count(DriverCall::ListDevices, [&] { return inner_.ListDevices(arg1, arg2, flags); });
}

FT_STATUS CountingBackend::OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle)
{
    return Count(DriverCall::OpenEx, [&] { return inner_.OpenEx(arg1, flags, handle); });
}

FT_STATUS CountingBackend::Close(FT_HANDLE handle)
{
    return Count(DriverCall::Close, [&] { return inner_.Close(handle); });
}

FT_STATUS CountingBackend::ResetDevice(FT_HANDLE handle)
{
    return Count(DriverCall::ResetDevice, [&] { return inner_.ResetDevice(handle); });
}

FT_STATUS CountingBackend::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate)
{
    return Count(DriverCall::SetBaudRate, [&] { return inner_.SetBaudRate(handle, baudRate); });
}

FT_STATUS CountingBackend::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes)
{
    return Count(DriverCall::GetQueueStatus, [&] { return inner_.GetQueueStatus(handle, rxBytes); });
}

FT_STATUS CountingBackend::Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                                 std::uint32_t* bytesWritten)
{
    ++tally_.writeSizes[bytesToWrite];
    return Count(DriverCall::Write, [&] { return inner_.Write(handle, buffer, bytesToWrite, bytesWritten); });
}

FT_STATUS CountingBackend::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                                std::uint32_t* bytesReturned)
{
    const FT_STATUS status =
        Count(DriverCall::Read, [&] { return inner_.Read(handle, buffer, bytesToRead, bytesReturned); });
    if (status == FT_OK && bytesReturned && *bytesReturned > 0)
        ++tally_.readsWithData;
    return status;
}

FT_STATUS CountingBackend::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds)
{
    return Count(DriverCall::SetLatencyTimer, [&] { return inner_.SetLatencyTimer(handle, milliseconds); });
}

FT_STATUS CountingBackend::SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    return Count(DriverCall::SetBitMode, [&] { return inner_.SetBitMode(handle, mask, mode); });
}

FT_STATUS CountingBackend::GetBitMode(FT_HANDLE handle, std::uint8_t* pins)
{
    return Count(DriverCall::GetBitMode, [&] { return inner_.GetBitMode(handle, pins); });
}

FT_STATUS CountingBackend::SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize)
{
    return Count(DriverCall::SetUSBParameters,
                 [&] { return inner_.SetUSBParameters(handle, inSize, outSize); });
}
