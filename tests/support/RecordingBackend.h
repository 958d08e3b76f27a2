// SPDX-License-Identifier: GPL-3.0-or-later
// A backend for tests that records every driver call with its arguments and
// answers with scripted statuses, queue counts, samples and pin readings.
#pragma once

#include "platform/d2xx/FtBackend.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

class RecordingBackend : public FtBackend {
public:
    struct Call {
        std::string name;                 // the call without its FT_ prefix, e.g. "Write"
        std::vector<std::uint64_t> args;  // its plain arguments, handle excluded
        std::vector<std::uint8_t> bytes;  // what a Write sent
    };

    RecordingBackend();
    ~RecordingBackend() override;

    // Answers: a status queued for a call is used once, then `failAll` or 0.
    void FailNext(const std::string& name, FT_STATUS status, int times = 1);
    FT_STATUS failAll = FT_OK;  // status of every call without a queued one

    std::string serial = "FT000001";
    std::string description = "USB <-> Serial";
    std::uint32_t deviceCount = 1;

    // Samples waiting in the receive queue. With `echo`, every byte written
    // while bit-bang is on is appended, one sample per byte.
    std::vector<std::uint8_t> rx;
    bool echo = false;
    // Queue counts to report instead of rx.size(), one per poll.
    std::deque<std::uint32_t> queueCounts;
    // Count to report from reads instead of what was moved (once each).
    std::deque<std::uint32_t> readCounts;
    // Pin readings for GetBitMode; when empty, `pinsWhenEmpty`.
    std::deque<std::uint8_t> pinReadings;
    std::uint8_t pinsWhenEmpty = 0x09;

    std::vector<Call> calls;
    std::vector<std::string> Names() const;
    // Bytes of every Write, in order.
    std::vector<std::vector<std::uint8_t>> Writes() const;
    int Count(const std::string& name) const;

    FT_HANDLE const handleValue;
    bool bitBang = false;
    bool open = false;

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
    FT_STATUS Answer(const std::string& name);
    std::map<std::string, std::deque<FT_STATUS>> queued_;
    FtBackend* previous_;
};
