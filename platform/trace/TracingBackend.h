// SPDX-License-Identifier: GPL-3.0-or-later
// What the pins did during a command, for a Value Change Dump that PulseView
// and sigrok open. A TracingBackend sits between the program and the real
// backend and keeps every byte written in bit-bang mode with the samples
// read back after it; WriteVcd draws CS, SK and DI from the written bytes,
// one byte per pin period, and DO from the samples.
#pragma once

#include "platform/d2xx/BaudDivisor.h"
#include "platform/d2xx/ForwardingBackend.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

class TracingBackend : public ForwardingBackend {
public:
    // One write made while bit-bang was on, and what the reads returned
    // after it while bit-bang stayed on, up to the next write. Samples read
    // with bit-bang off (the drain before each instruction) are not kept:
    // the ready wait's bursts get none.
    struct Transfer {
        std::vector<std::uint8_t> written;
        std::vector<std::uint8_t> samples;
    };

    // Forwards every call to `inner`, which must outlive this.
    explicit TracingBackend(FtBackend& inner);

    const std::vector<Transfer>& Transfers() const { return transfers_; }
    // Pin bytes a second at the baud rate last set (57600 until one is), as
    // the FT245BM's divisor makes it.
    double PinBytesPerSecond() const { return pinBytesPerSecond_; }
    void Clear() { transfers_.clear(); }

    FT_STATUS Close(FT_HANDLE handle) override;
    FT_STATUS Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                    std::uint32_t* bytesWritten) override;
    FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                   std::uint32_t* bytesReturned) override;
    FT_STATUS SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) override;
    FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) override;

private:
    bool bitBang_ = false;
    double pinBytesPerSecond_ = BitBangPinBytesPerSecond(57600).value();
    std::vector<Transfer> transfers_;
};

// For each written byte, the sample that shows it, or none. The frame's own
// echo is found as the bus finds it for a READ (FindFrameEcho, its end anchored): the samples
// end with the whole echo, matched run by run on CS, SK and DI, and what
// comes before it (an earlier frame's tail, idle pins of a device that
// samples continuously) is skipped; samples that do not end with the whole
// echo place nothing, as the bus reads nothing from them. A run of k bytes
// echoed by m samples gives each byte the last sample of its share (several
// samples per byte), or, with fewer samples than bytes (a device that
// sampled while the FIFO was full), the first m bytes one sample each.
std::vector<std::optional<std::uint8_t>> PlaceSamples(const std::vector<std::uint8_t>& written,
                                                      const std::vector<std::uint8_t>& samples);

// The Value Change Dump: signals CS, SK, DI and DO, the bytes of every write
// back to back, one pin period each at the baud rate the program set (the
// time between writes is left out).
// DO is `x` where no sample shows the byte. Where a byte lets CS and SK fall
// together (the end of every WRITE), SK falls one tick earlier, so that a
// Microwire decoder sees the clock's fall and keeps the packet's last bit.
void WriteVcd(std::ostream& out, const TracingBackend& trace);
