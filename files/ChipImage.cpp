// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/ChipImage.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace files {

// Converts between a chip's words in memory and the flat byte order of its image file, and reads
// such files under a size cap. WordsFromImage fills the words with chip.WordMask() first and lets
// StoreImageBytes lay the file bytes over them, so words past a short input keep that value;
// ImageFromWords goes the other way. Both ReadUpTo forms empty `bytes` first and may leave limit +
// 1 bytes in it, so the caller has to compare its size with the limit.
std::vector<std::uint16_t> WordsFromImage(const ChipGeometry& chip, std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint16_t> words(static_cast<std::size_t>(chip.Words()), chip.WordMask());
    StoreImageBytes(chip, 0, bytes, words);
    return words;
}

std::vector<std::uint8_t> ImageFromWords(const ChipGeometry& chip, std::span<const std::uint16_t> words)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(chip.ImageBytes()));
    for (const std::uint16_t word : words) {
        bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
        if (chip.WordBits() == 16)
            bytes.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return bytes;
}

void StoreImageBytes(const ChipGeometry& chip, std::size_t offset, std::span<const std::uint8_t> bytes,
                     std::span<std::uint16_t> words)
{
    const std::size_t perWord = chip.WordBits() / 8;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // With 16-bit words, file byte 5 falls in word 2 (5 / 2) and, being odd, replaces its high
        // half.
        const std::size_t at = offset + i;
        if (at / perWord >= words.size())
            return;
        std::uint16_t& word = words[at / perWord];
        if (perWord == 1)
            word = bytes[i];
        else if (at % 2 == 0)
            word = static_cast<std::uint16_t>((word & 0xFF00) | bytes[i]);
        else
            word = static_cast<std::uint16_t>((word & 0x00FF) | (bytes[i] << 8));
    }
}

namespace {

// A chunk's room: no read goes past the byte that tells a longer file.
std::size_t Room(std::size_t chunk, std::size_t limit, const std::vector<std::uint8_t>& bytes)
{
    // Needs bytes.size() <= limit, or the unsigned subtraction wraps; both loops test that first.
    // With limit 128 and 100 bytes held, 29 remain.
    return std::min(chunk, limit + 1 - bytes.size());
}

}  // namespace

bool ReadUpTo(std::istream& in, std::size_t limit, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    char chunk[4096];
    while (bytes.size() <= limit &&
           in.read(chunk, static_cast<std::streamsize>(Room(sizeof chunk, limit, bytes))).gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    // Reaching the end sets failbit too, so only badbit tells a real read error.
    return !in.bad();
}

int ReadUpTo(int fd, std::size_t limit, std::vector<std::uint8_t>& bytes)
{
    bytes.clear();
    std::uint8_t chunk[4096];
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd, chunk, Room(sizeof chunk, limit, bytes));
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return 0;
}

}  // namespace files
