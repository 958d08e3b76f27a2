// SPDX-License-Identifier: GPL-3.0-or-later
// The baud-rate divisor of an FTDI chip, computed the way the vendor's driver
// does it, so that a rate gives the same pin pace in bit-bang mode whichever
// library drives the chip.
//
// libftdi's ftdi_set_baudrate multiplies the rate by 4 when bit-bang is on at
// the time of the call; the vendor's driver never does. The FT245BM clocks
// 16 x the baud rate bytes a second onto its pins in bit-bang mode, so at
// 57600 it must get the divisor 52 1/8 of its 3 MHz baud clock: wValue
// 0xC034, wIndex 0, an actual rate of 57554 baud and 920,863 pin bytes a
// second (1.086 us a byte). The backend sends SIO_SET_BAUD_RATE with this
// divisor itself, whatever the order of its calls.
#pragma once

#include <cstdint>
#include <optional>

namespace ftdi_backend {

enum class BaudClock {
    Am,    // FT8U232AM/FT8U245AM: 3 MHz, divisor fractions 1/8, 1/4, 1/2 only
    Bm,    // FT232BM/FT245BM, FT2232C, FT232R/FT245R, FT-X: 3 MHz, every 1/8
    High,  // FT2232H, FT4232H, FT232H: 12 MHz above 1200 baud, 3 MHz below
};

struct BaudDivisor {
    std::uint16_t value;  // wValue of SIO_SET_BAUD_RATE
    std::uint16_t index;  // wIndex, before the interface number of a dual chip is merged in
    std::uint32_t rate;   // the rate the chip then runs at
};

// The nearest divisor the chip supports, or nothing when none comes within
// 3 % of `baud` (the vendor's driver's limit; 0 never does).
std::optional<BaudDivisor> ComputeBaudDivisor(std::uint32_t baud, BaudClock clock);

}  // namespace ftdi_backend
