// SPDX-License-Identifier: GPL-3.0-or-later
// Intel HEX images: the chip's bytes, low byte of each word first, as 00
// records of up to 16 bytes and an end-of-file record. The reader takes a
// whole image only: every byte given exactly once, nothing outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace files {

struct HexError {
    std::size_t line;  // 1-based; 0: the file as a whole
    std::string message;
};

// Record types 00 and 01; 02 and 04 accepted only with the value 0 (the
// images lie in the first 64 KiB); checksums checked; CRLF line ends and
// blank lines after the end-of-file record tolerated. `size` is the image's
// byte count (128 for a 93C46, up to 65536).
std::variant<std::vector<std::uint8_t>, HexError> ParseIntelHex(std::string_view text, std::size_t size);

// 16 data bytes a record, upper-case digits, "\n" line ends, then the EOF record.
std::string FormatIntelHex(std::span<const std::uint8_t> bytes);

}  // namespace files
