// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ftdi/BaudDivisor.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace ftdi_backend {

namespace {

// The chip encodes the eighths of its divisor in three bits that are not in
// numeric order (FTDI application note AN232B-05).
constexpr std::array<std::uint32_t, 8> kFractionCode = {0, 3, 2, 4, 1, 5, 6, 7};

bool Supported(std::uint64_t eighths, BaudClock clock)
{
    if (eighths == 8 || eighths == 12)
        return true;  // divisors 1 and 1.5 are special cases
    if (eighths < 16)
        return false;  // nothing else below 2
    if (clock == BaudClock::Am) {
        const std::uint64_t f = eighths & 7;
        return eighths <= 0x1FFF8 && (f == 0 || f == 1 || f == 2 || f == 4);
    }
    return eighths <= 0x1FFFF;  // 16383 7/8
}

std::uint64_t Distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

std::optional<BaudDivisor> ComputeBaudDivisor(std::uint32_t baud, BaudClock clock)
{
    if (baud == 0)
        return std::nullopt;
    const bool fastClock = clock == BaudClock::High && baud >= 1200;
    // Eighths of the divisor work on 8 x the baud clock.
    const std::uint64_t clock8 = fastClock ? 96000000ull : 24000000ull;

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
    const std::uint64_t below = std::min(exact, largest);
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
        encoded = static_cast<std::uint32_t>(*best >> 3) | (kFractionCode[*best & 7] << 14);
    if (fastClock)
        encoded |= 0x20000;  // selects the 12 MHz clock
    return BaudDivisor{static_cast<std::uint16_t>(encoded & 0xFFFF),
                       static_cast<std::uint16_t>(encoded >> 16), static_cast<std::uint32_t>(bestRate)};
}

}  // namespace ftdi_backend
