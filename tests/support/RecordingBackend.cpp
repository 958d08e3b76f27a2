// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/RecordingBackend.h"

#include <algorithm>
#include <cstring>

RecordingBackend::RecordingBackend()
    : handleValue(reinterpret_cast<FT_HANDLE>(std::uintptr_t{0x5EED})), previous_(SetFtBackend(this))
{
}

RecordingBackend::~RecordingBackend() { SetFtBackend(previous_); }

void RecordingBackend::FailNext(const std::string& name, FT_STATUS status, int times)
{
    for (int i = 0; i < times; ++i)
        queued_[name].push_back(status);
}

FT_STATUS RecordingBackend::Answer(const std::string& name)
{
    auto it = queued_.find(name);
    if (it != queued_.end() && !it->second.empty()) {
        FT_STATUS s = it->second.front();
        it->second.pop_front();
        return s;
    }
    return failAll;
}

std::vector<std::string> RecordingBackend::Names() const
{
    std::vector<std::string> names;
    for (const auto& c : calls)
        names.push_back(c.name);
    return names;
}

std::vector<std::vector<std::uint8_t>> RecordingBackend::Writes() const
{
    std::vector<std::vector<std::uint8_t>> writes;
    for (const auto& c : calls)
        if (c.name == "Write")
            writes.push_back(c.bytes);
    return writes;
}

int RecordingBackend::Count(const std::string& name) const
{
    return static_cast<int>(
        std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; }));
}

FT_STATUS RecordingBackend::ListDevices(void* arg1, void* arg2, std::uint32_t flags)
{
    calls.push_back({"ListDevices", {reinterpret_cast<std::uintptr_t>(arg1), flags}, {}});
    FT_STATUS s = Answer("ListDevices");
    if (s != FT_OK)
        return s;
    if (flags & FT_LIST_NUMBER_ONLY) {
        *static_cast<std::uint32_t*>(arg1) = deviceCount;
        return FT_OK;
    }
    auto index = reinterpret_cast<std::uintptr_t>(arg1);
    if (index >= deviceCount)
        return FT_DEVICE_NOT_FOUND;
    const std::string& text = (flags & FT_OPEN_BY_DESCRIPTION) ? description : serial;
    std::size_t n = std::min<std::size_t>(text.size(), FT_LIST_STRING_ROOM - 1);
    std::memcpy(arg2, text.data(), n);
    static_cast<char*>(arg2)[n] = '\0';
    return FT_OK;
}

FT_STATUS RecordingBackend::OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle)
{
    calls.push_back({"OpenEx", {flags}, {}});
    calls.back().bytes.assign(static_cast<const char*>(arg1),
                              static_cast<const char*>(arg1) + std::strlen(static_cast<const char*>(arg1)));
    FT_STATUS s = Answer("OpenEx");
    if (s != FT_OK)
        return s;
    if (open)
        return FT_DEVICE_NOT_OPENED;
    if (description != static_cast<const char*>(arg1))
        return FT_DEVICE_NOT_FOUND;
    open = true;
    *handle = handleValue;
    return FT_OK;
}

#define RECORD(name, ...)                                                                                    \
    calls.push_back({name, {__VA_ARGS__}, {}});                                                              \
    if (FT_STATUS s = Answer(name); s != FT_OK)                                                              \
        return s;                                                                                            \
    if (handle != handleValue || !open)                                                                      \
    return FT_INVALID_HANDLE

FT_STATUS RecordingBackend::Close(FT_HANDLE handle)
{
    RECORD("Close");
    open = false;
    bitBang = false;
    return FT_OK;
}

FT_STATUS RecordingBackend::ResetDevice(FT_HANDLE handle)
{
    RECORD("ResetDevice");
    return FT_OK;
}

FT_STATUS RecordingBackend::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate)
{
    RECORD("SetBaudRate", baudRate);
    return FT_OK;
}

FT_STATUS RecordingBackend::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes)
{
    RECORD("GetQueueStatus");
    if (!queueCounts.empty()) {
        *rxBytes = queueCounts.front();
        queueCounts.pop_front();
    } else {
        *rxBytes = static_cast<std::uint32_t>(rx.size());
    }
    return FT_OK;
}

FT_STATUS RecordingBackend::Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                                  std::uint32_t* bytesWritten)
{
    calls.push_back({"Write", {bytesToWrite}, {}});
    auto* bytes = static_cast<const std::uint8_t*>(buffer);
    calls.back().bytes.assign(bytes, bytes + bytesToWrite);
    if (FT_STATUS s = Answer("Write"); s != FT_OK)
        return s;
    if (handle != handleValue || !open)
        return FT_INVALID_HANDLE;
    if (echo && bitBang)
        rx.insert(rx.end(), bytes, bytes + bytesToWrite);
    *bytesWritten = bytesToWrite;
    return FT_OK;
}

FT_STATUS RecordingBackend::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                                 std::uint32_t* bytesReturned)
{
    RECORD("Read", bytesToRead);
    std::uint32_t n = std::min<std::uint32_t>(bytesToRead, static_cast<std::uint32_t>(rx.size()));
    if (n > 0)
        std::memcpy(buffer, rx.data(), n);  // rx.data() may be null when empty
    rx.erase(rx.begin(), rx.begin() + n);
    if (!readCounts.empty()) {
        n = readCounts.front();
        readCounts.pop_front();
    }
    *bytesReturned = n;
    return FT_OK;
}

FT_STATUS RecordingBackend::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds)
{
    RECORD("SetLatencyTimer", milliseconds);
    return FT_OK;
}

FT_STATUS RecordingBackend::SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    RECORD("SetBitMode", mask, mode);
    bitBang = (mode == 1);
    return FT_OK;
}

FT_STATUS RecordingBackend::GetBitMode(FT_HANDLE handle, std::uint8_t* pins)
{
    RECORD("GetBitMode");
    if (!pinReadings.empty()) {
        *pins = pinReadings.front();
        pinReadings.pop_front();
    } else {
        *pins = pinsWhenEmpty;
    }
    return FT_OK;
}

FT_STATUS RecordingBackend::SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize)
{
    RECORD("SetUSBParameters", inSize, outSize);
    return FT_OK;
}
