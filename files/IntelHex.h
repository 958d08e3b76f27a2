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
    std::size_t line;    // 1-based; 0: the file as a whole
    std::size_t column;  // 1-based byte in the line, the ':' is 1; 0: the line as a whole
    std::string message;
};

// "line 3, column 12: why", "line 1: why" or, for the whole file, "why".
// Characters in the message are printable ASCII, the file's own bytes escaped.
std::string HexErrorText(const HexError& error);

// Record types 00 and 01; 02 and 04 accepted only with the value 0 (the
// images lie in the first 64 KiB); 03 and 05, the start addresses objcopy
// writes, accepted and ignored; checksums checked. LF, CRLF and a lone CR
// each end a line; blanks at a line's end and empty lines after the
// end-of-file record are tolerated. `size` is the image's byte count (128
// for a 93C46, up to 65536).
std::variant<std::vector<std::uint8_t>, HexError> ParseIntelHex(std::string_view text, std::size_t size);

// 16 data bytes a record, upper-case digits, "\n" line ends, then the EOF record.
std::string FormatIntelHex(std::span<const std::uint8_t> bytes);

}  // namespace files
