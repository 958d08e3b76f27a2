// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/VerboseBackend.h"

#include "cli/Arguments.h"

#include <cstring>

// Puts a line on a stream for each forwarded call that it covers, and hands the caller the same
// status the wrapped backend gave. The overrides build a text, call inner_ and pass both to Step,
// which adds the status to the line only when it is not FT_OK. Since Step takes the status as an
// argument, the line appears after the inner call has returned: a call that blocks shows nothing
// until it ends.
FT_STATUS VerboseBackend::Step(const std::string& text, FT_STATUS status)
{
    err_ << prefix_ << text << (status == FT_OK ? "" : " (status " + std::to_string(status) + ")") << "\n";
    return status;
}

FT_STATUS VerboseBackend::OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle)
{
    // By serial number or description, both C strings; by location a number.
    const bool named = (flags & (FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION)) != 0 && arg1 != nullptr;
    // The cast is made only where a flag says arg1 is a C string: a location is a number carried
    // in the pointer, and reading it as text would dereference it.
    const std::string what = named ? "\"" + Shown(static_cast<const char*>(arg1)) + "\"" : "by location";
    return Step("open " + what, inner_.OpenEx(arg1, flags, handle));
}

FT_STATUS VerboseBackend::Close(FT_HANDLE handle) { return Step("close", inner_.Close(handle)); }

FT_STATUS VerboseBackend::ResetDevice(FT_HANDLE handle)
{
    return Step("set-up: reset", inner_.ResetDevice(handle));
}

FT_STATUS VerboseBackend::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate)
{
    return Step("set-up: baud " + std::to_string(baudRate), inner_.SetBaudRate(handle, baudRate));
}

FT_STATUS VerboseBackend::Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                                std::uint32_t* bytesWritten)
{
    // The call gets its own statement because the text needs the count it stores, and the
    // arguments of Step are evaluated in no fixed order.
    const FT_STATUS status = inner_.Write(handle, buffer, bytesToWrite, bytesWritten);
    const std::uint32_t done = bytesWritten != nullptr ? *bytesWritten : 0;
    return Step("frame: " + std::to_string(bytesToWrite) + " pin bytes, " + std::to_string(done) + " written",
                status);
}

FT_STATUS VerboseBackend::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                               std::uint32_t* bytesRead)
{
    // A read can return FT_OK with fewer bytes than asked for, so both counts are shown: "60 of
    // 64" tells of a short echo that the status would not.
    const FT_STATUS status = inner_.Read(handle, buffer, bytesToRead, bytesRead);
    const std::uint32_t done = bytesRead != nullptr ? *bytesRead : 0;
    return Step("echo: " + std::to_string(done) + " of " + std::to_string(bytesToRead) + " samples", status);
}

FT_STATUS VerboseBackend::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds)
{
    return Step("set-up: latency timer " + std::to_string(milliseconds) + " ms",
                inner_.SetLatencyTimer(handle, milliseconds));
}

FT_STATUS VerboseBackend::SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    // to_string promotes both bytes to int, so a mask of 0xFB prints as 251 and not as a
    // character.
    return Step("set-up: bit mode " + std::to_string(mode) + ", outputs mask " + std::to_string(mask),
                inner_.SetBitMode(handle, mask, mode));
}

FT_STATUS VerboseBackend::SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize)
{
    return Step("set-up: USB transfers " + std::to_string(inSize) + " in, " + std::to_string(outSize) +
                    " out",
                inner_.SetUSBParameters(handle, inSize, outSize));
}
