// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/d2xx/ForwardingBackend.h"

FT_STATUS ForwardingBackend::ListDevices(void* arg1, void* arg2, std::uint32_t flags)
{
    return inner_.ListDevices(arg1, arg2, flags);
}

FT_STATUS ForwardingBackend::OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle)
{
    return inner_.OpenEx(arg1, flags, handle);
}

FT_STATUS ForwardingBackend::Close(FT_HANDLE handle) { return inner_.Close(handle); }

FT_STATUS ForwardingBackend::ResetDevice(FT_HANDLE handle) { return inner_.ResetDevice(handle); }

FT_STATUS ForwardingBackend::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate)
{
    return inner_.SetBaudRate(handle, baudRate);
}

FT_STATUS ForwardingBackend::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes)
{
    return inner_.GetQueueStatus(handle, rxBytes);
}

FT_STATUS ForwardingBackend::Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                                   std::uint32_t* bytesWritten)
{
    return inner_.Write(handle, buffer, bytesToWrite, bytesWritten);
}

FT_STATUS ForwardingBackend::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                                  std::uint32_t* bytesReturned)
{
    return inner_.Read(handle, buffer, bytesToRead, bytesReturned);
}

FT_STATUS ForwardingBackend::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds)
{
    return inner_.SetLatencyTimer(handle, milliseconds);
}

FT_STATUS ForwardingBackend::SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    return inner_.SetBitMode(handle, mask, mode);
}

FT_STATUS ForwardingBackend::GetBitMode(FT_HANDLE handle, std::uint8_t* pins)
{
    return inner_.GetBitMode(handle, pins);
}

FT_STATUS ForwardingBackend::SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize)
{
    return inner_.SetUSBParameters(handle, inSize, outSize);
}
