// SPDX-License-Identifier: GPL-3.0-or-later
// The baud-rate divisor of an FTDI chip, picked the way the vendor's driver
// picks it, and the pace it gives the pins in bit-bang mode. The libftdi
// backend, the virtual FT245BM's driver, the trace's time base and the
// fast transfers' pads all take a rate from here, so they agree on where
// it lands and on which rates the driver refuses.
//
// The BM chips divide their 3 MHz baud clock by a number of eighths; the
// codes 0 and 1 are the divisors 1 and 1.5 (3 MBd and 2 MBd), and nothing
// else below 2 exists. The driver takes the supported divisor whose rate
// is nearest and refuses a rate none comes within 3 % of, so nothing
// between 2 MBd and 3 MBd but their near neighbours is taken (1,750,000
// and 2,500,000 are refused).
//
// In bit-bang mode the FT245BM clocks 16 x its baud rate bytes a second
// onto its pins: 57600 asked for is the divisor 52 1/8 (wValue 0xC034,
// wIndex 0), 57554 baud, 920,863 pin bytes a second (1.086 us a byte).
//
// libftdi's ftdi_set_baudrate multiplies the rate by 4 when bit-bang is on
// at the time of the call; the vendor's driver never does, so the libftdi
// backend sends SIO_SET_BAUD_RATE with this divisor itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

enum class BaudClock {
    Am,    // FT8U232AM/FT8U245AM: 3 MHz, divisor fractions 1/8, 1/4, 1/2 only
    Bm,    // FT232BM/FT245BM, FT2232C, FT232R/FT245R, FT-X: 3 MHz, every 1/8
    High,  // FT2232H, FT4232H, FT232H: 12 MHz above 1200 baud, 3 MHz below
};

struct BaudDivisor {
    std::uint16_t value;       // wValue of SIO_SET_BAUD_RATE
    std::uint16_t index;       // wIndex, before the interface number of a dual chip is merged in
    std::uint32_t rate;        // the rate the chip then runs at, to the nearest baud
    std::uint32_t eighths;     // the divisor, in eighths of the baud clock
    double pinBytesPerSecond;  // in bit-bang mode, as the BM chips clock them: 16 x the exact rate
};

namespace baud_divisor_detail {

// The chip encodes the eighths of its divisor in three bits that are not in
// numeric order (FTDI application note AN232B-05).
constexpr std::array<std::uint32_t, 8> FractionCode = {0, 3, 2, 4, 1, 5, 6, 7};

constexpr bool Supported(std::uint64_t eighths, BaudClock clock)
{
    if (eighths == 8 || eighths == 12)
        return true;  // divisors 1 and 1.5 have codes of their own
    if (eighths < 16)
        return false;  // nothing else below 2
    if (clock == BaudClock::Am) {
        const std::uint64_t f = eighths & 7;
        return eighths <= 0x1FFF8 && (f == 0 || f == 1 || f == 2 || f == 4);
    }
    return eighths <= 0x1FFFF;  // 16383 7/8
}

constexpr std::uint64_t Distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace baud_divisor_detail

// The nearest divisor the chip supports, or nothing when none comes within
// 3 % of `baud` (the vendor's driver's limit; 0 never does).
constexpr std::optional<BaudDivisor> ComputeBaudDivisor(std::uint32_t baud, BaudClock clock = BaudClock::Bm)
{
    using baud_divisor_detail::Distance;
    using baud_divisor_detail::Supported;
    if (baud == 0)
        return std::nullopt;
    const bool fastClock = clock == BaudClock::High && baud >= 1200;
    // Eighths of the divisor work on 8 x the baud clock.
    const std::uint64_t clock8 = fastClock ? 96'000'000ull : 24'000'000ull;

    // The supported divisors nearest below and above the exact one.
    const std::uint64_t exact = clock8 / baud;
    std::optional<std::uint64_t> best;
    std::uint64_t bestRate = 0;
    auto consider = [&](std::uint64_t eighths) {
        if (!Supported(eighths, clock))
            return;
        const std::uint64_t rate = (clock8 + eighths / 2) / eighths;
        if (!best || Distance(rate, baud) < Distance(bestRate, baud)) {
            best = eighths;
            bestRate = rate;
        }
    };
    // Slower than the largest divisor gives: that divisor, if close enough.
    const std::uint64_t largest = clock == BaudClock::Am ? 0x1FFF8 : 0x1FFFF;
    const std::uint64_t below = exact < largest ? exact : largest;
    for (std::uint64_t e = below; e + 16 > below && e >= 8; --e) {
        if (Supported(e, clock)) {
            consider(e);
            break;
        }
    }
    for (std::uint64_t e = exact + 1; e <= exact + 16; ++e) {
        if (Supported(e, clock)) {
            consider(e);
            break;
        }
    }
    if (!best && exact < 8)
        consider(8);  // faster than the chip: its top rate, if close enough
    if (!best)
        return std::nullopt;
    if (Distance(bestRate, baud) * 100 > 3ull * baud)
        return std::nullopt;

    std::uint32_t encoded;
    if (*best == 8)
        encoded = 0;
    else if (*best == 12)
        encoded = 1;
    else
        encoded =
            static_cast<std::uint32_t>(*best >> 3) | (baud_divisor_detail::FractionCode[*best & 7] << 14);
    if (fastClock)
        encoded |= 0x20000;  // selects the 12 MHz clock
    return BaudDivisor{static_cast<std::uint16_t>(encoded & 0xFFFF),
                       static_cast<std::uint16_t>(encoded >> 16), static_cast<std::uint32_t>(bestRate),
                       static_cast<std::uint32_t>(*best),
                       16.0 * static_cast<double>(clock8) / static_cast<double>(*best)};
}

// The FT245BM's pin bytes a second at `baud`, or nothing where the driver
// refuses the rate.
constexpr std::optional<double> BitBangPinBytesPerSecond(std::uint32_t baud)
{
    if (const auto divisor = ComputeBaudDivisor(baud, BaudClock::Bm))
        return divisor->pinBytesPerSecond;
    return std::nullopt;
}
