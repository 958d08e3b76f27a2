// SPDX-License-Identifier: GPL-3.0-or-later
// The seam behind the FT_* calls. A backend answers like the vendor's driver:
// a handle that is not open gives FT_INVALID_HANDLE, a listing index past the
// end FT_DEVICE_NOT_FOUND, opening a device that is already open
// FT_DEVICE_NOT_OPENED, and a call that fails has no effect.
#pragma once

#include "platform/d2xx/d2xx.h"

// Bulk-IN transfers a backend keeps queued while a device is open: the FIFO drains while one turns round.
constexpr unsigned InTransfersQueued = 4;

class FtBackend {
public:
    virtual ~FtBackend() = default;

    virtual FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) = 0;
    virtual FT_STATUS OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle) = 0;
    virtual FT_STATUS Close(FT_HANDLE handle) = 0;
    virtual FT_STATUS ResetDevice(FT_HANDLE handle) = 0;
    virtual FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) = 0;
    virtual FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) = 0;
    virtual FT_STATUS Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                            std::uint32_t* bytesWritten) = 0;
    virtual FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                           std::uint32_t* bytesReturned) = 0;
    virtual FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) = 0;
    virtual FT_STATUS SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) = 0;
    virtual FT_STATUS GetBitMode(FT_HANDLE handle, std::uint8_t* pins) = 0;
    virtual FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize) = 0;
};

// Makes `backend` the one every FT_* call forwards to (nullptr: none, every
// call then returns FT_DEVICE_NOT_FOUND) and returns the previous one. The
// caller keeps ownership.
FtBackend* SetFtBackend(FtBackend* backend);
