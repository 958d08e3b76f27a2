// SPDX-License-Identifier: GPL-3.0-or-later
// --verbose: each step the programmer takes, a line on stderr as it goes:
// the open, the set-up calls, each frame written and the echo read back.
// Polls of the receive queue are not steps: a wait makes hundreds.
#pragma once

#include "platform/d2xx/ForwardingBackend.h"

#include <ostream>
#include <string>

class VerboseBackend : public ForwardingBackend {
public:
    VerboseBackend(FtBackend& inner, std::ostream& err, std::string prefix)
        : ForwardingBackend(inner), err_(err), prefix_(std::move(prefix))
    {
    }

    FT_STATUS OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle) override;
    FT_STATUS Close(FT_HANDLE handle) override;
    FT_STATUS ResetDevice(FT_HANDLE handle) override;
    FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) override;
    FT_STATUS Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                    std::uint32_t* bytesWritten) override;
    FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                   std::uint32_t* bytesRead) override;
    FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) override;
    FT_STATUS SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) override;
    FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize) override;

private:
    FT_STATUS Step(const std::string& text, FT_STATUS status);

    std::ostream& err_;
    std::string prefix_;
};
