// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/d2xx/FtBackend.h"

namespace {
FtBackend* current = nullptr;
}

FtBackend* SetFtBackend(FtBackend* backend)
{
    FtBackend* previous = current;
    current = backend;
    return previous;
}

FtBackend* InstalledFtBackend() { return current; }

// With no backend installed there is no device to talk to.
#define FORWARD(call) return current ? current->call : FT_DEVICE_NOT_FOUND

FT_STATUS FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags)
{
    FORWARD(ListDevices(arg1, arg2, flags));
}
FT_STATUS FT_OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle)
{
    FORWARD(OpenEx(arg1, flags, handle));
}
FT_STATUS FT_Close(FT_HANDLE handle) { FORWARD(Close(handle)); }
FT_STATUS FT_ResetDevice(FT_HANDLE handle) { FORWARD(ResetDevice(handle)); }
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) { FORWARD(SetBaudRate(handle, baudRate)); }
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes)
{
    FORWARD(GetQueueStatus(handle, rxBytes));
}
FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite, std::uint32_t* bytesWritten)
{
    FORWARD(Write(handle, buffer, bytesToWrite, bytesWritten));
}
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead, std::uint32_t* bytesReturned)
{
    FORWARD(Read(handle, buffer, bytesToRead, bytesReturned));
}
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds)
{
    FORWARD(SetLatencyTimer(handle, milliseconds));
}
FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    FORWARD(SetBitMode(handle, mask, mode));
}
FT_STATUS FT_GetBitMode(FT_HANDLE handle, std::uint8_t* pins) { FORWARD(GetBitMode(handle, pins)); }
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize)
{
    FORWARD(SetUSBParameters(handle, inSize, outSize));
}
