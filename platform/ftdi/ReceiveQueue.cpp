// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ftdi/ReceiveQueue.h"

#include <algorithm>
#include <cstring>

namespace ftdi_backend {

void ReceiveQueue::AppendTransfer(const std::uint8_t* data, std::size_t length, std::size_t packetSize)
{
    if (packetSize <= kPacketStatusBytes)
        return;  // no room for data in such a packet; never seen on a real chip
    for (std::size_t start = 0; start < length; start += packetSize) {
        const std::size_t packet = std::min(packetSize, length - start);
        if (packet > kPacketStatusBytes)
            bytes_.insert(bytes_.end(), data + start + kPacketStatusBytes, data + start + packet);
    }
}

std::size_t ReceiveQueue::Take(std::uint8_t* out, std::size_t count)
{
    const std::size_t n = std::min(count, Size());
    if (n > 0)
        std::memcpy(out, bytes_.data() + head_, n);
    head_ += n;
    if (head_ == bytes_.size()) {
        bytes_.clear();
        head_ = 0;
    } else if (head_ >= 65536 && head_ * 2 >= bytes_.size()) {
        // Keep a reader that lags behind from letting the front grow without end.
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    return n;
}

void ReceiveQueue::Clear()
{
    bytes_.clear();
    head_ = 0;
}

}  // namespace ftdi_backend
