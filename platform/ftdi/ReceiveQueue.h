// SPDX-License-Identifier: GPL-3.0-or-later
// The receive side of the libftdi backend: the samples that bulk-IN
// transfers brought back, in the order the chip sent them, waiting to be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ftdi_backend {

// Bytes at the start of every bulk-IN packet of an FTDI chip: the modem and
// line status, not data.
constexpr std::size_t kPacketStatusBytes = 2;

class ReceiveQueue {
public:
    // Appends the data of one completed bulk-IN transfer of `length` bytes.
    // The chip sends packets of `packetSize` bytes (the last one may be
    // shorter), each beginning with the two status bytes, which are dropped.
    void AppendTransfer(const std::uint8_t* data, std::size_t length, std::size_t packetSize);

    std::size_t Size() const { return bytes_.size() - head_; }
    // Moves up to `count` of the oldest bytes to `out` and returns how many.
    std::size_t Take(std::uint8_t* out, std::size_t count);
    void Clear();

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t head_ = 0;  // first byte not yet read
};

}  // namespace ftdi_backend
