// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz input read from the front, one answer after another, in the order
// the code under test asks. Past the end every read gives zero bytes, so a
// short input still runs to the end with the answers that zero means.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }

    std::uint16_t U16() { return static_cast<std::uint16_t>(Byte() | (Byte() << 8)); }

    std::uint32_t U32()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        return value;
    }

    std::uint64_t U64() { return U32() | (static_cast<std::uint64_t>(U32()) << 32); }

    // Up to `wanted` bytes of the input, fewer where it ends.
    std::size_t Take(std::uint8_t* to, std::size_t wanted)
    {
        const std::size_t n = std::min(wanted, Left());
        std::copy(data_ + at_, data_ + at_ + n, to);
        at_ += n;
        return n;
    }

    std::size_t Left() const { return size_ - at_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A broken invariant: report it and abort, so libFuzzer keeps the input.
[[noreturn]] inline void FuzzFail(const char* what, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            FuzzFail(#condition, __FILE__, __LINE__);                                                        \
    } while (0)
