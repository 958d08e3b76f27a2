// SPDX-License-Identifier: GPL-3.0-or-later
// A backend that hands every call on to another one unchanged. Backends that
// only watch the calls (the pin trace, a call log, a call counter) derive
// from it and override just the calls they look at.
#pragma once

#include "platform/d2xx/FtBackend.h"

class ForwardingBackend : public FtBackend {
public:
    // `inner` must outlive this.
    explicit ForwardingBackend(FtBackend& inner) : inner_(inner) {}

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

protected:
    // Where every call goes on to.
    FtBackend& inner_;
};
