// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/IntelHex.h"

#include <cstdio>
#include <optional>

namespace files {

namespace {

constexpr std::uint8_t DataRecord = 0x00;
constexpr std::uint8_t EndRecord = 0x01;
constexpr std::uint8_t SegmentRecord = 0x02;
constexpr std::uint8_t LinearRecord = 0x04;
constexpr std::size_t MaxImage = 0x10000;  // what 16-bit record addresses reach

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

int Digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The record's bytes after the colon, or why there are none.
std::variant<std::vector<std::uint8_t>, std::string> RecordBytes(std::string_view line)
{
    if (line.empty() || line[0] != ':')
        return std::string("a record starts with ':'");
    line.remove_prefix(1);
    if (line.size() % 2 != 0)
        return std::string("odd number of hex digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(line.size() / 2);
    for (std::size_t i = 0; i < line.size(); i += 2) {
        const int high = Digit(line[i]);
        const int low = Digit(line[i + 1]);
        if (high < 0 || low < 0)
            return std::string("not a hex digit: '") + (high < 0 ? line[i] : line[i + 1]) + "'";
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    if (bytes.size() < 5)
        return std::string("record too short");
    if (bytes.size() != 5u + bytes[0])
        return "the record says " + std::to_string(bytes[0]) + " data bytes but holds " +
               std::to_string(bytes.size() - 5);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    const auto expected = static_cast<std::uint8_t>(-sum);
    if (bytes.back() != expected)
        return "checksum " + Hex(bytes.back(), 2) + ", the record needs " + Hex(expected, 2);
    return bytes;
}

std::string MissingText(const std::vector<bool>& given)
{
    std::size_t first = 0;
    while (given[first])
        ++first;
    std::size_t last = first;
    while (last + 1 < given.size() && !given[last + 1])
        ++last;
    const int digits = given.size() > 0x100 ? 4 : 2;
    if (first == last)
        return "byte " + Hex(static_cast<unsigned>(first), digits) + " is missing";
    return "bytes " + Hex(static_cast<unsigned>(first), digits) + " to " +
           Hex(static_cast<unsigned>(last), digits) + " are missing";
}

}  // namespace

std::variant<std::vector<std::uint8_t>, HexError> ParseIntelHex(std::string_view text, std::size_t size)
{
    if (size == 0 || size > MaxImage)
        return HexError{0, "an image of " + std::to_string(size) + " bytes cannot be read"};
    std::vector<std::uint8_t> image(size, 0xFF);
    std::vector<bool> given(size, false);
    std::optional<std::size_t> endLine;
    const int digits = size > 0x100 ? 4 : 2;

    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (endLine) {
            if (!line.empty())
                return HexError{number, "text after the end-of-file record"};
            continue;
        }
        if (line.empty())
            return HexError{number, "empty line"};
        auto parsed = RecordBytes(line);
        if (auto* why = std::get_if<std::string>(&parsed))
            return HexError{number, *why};
        const auto& record = std::get<std::vector<std::uint8_t>>(parsed);
        const std::size_t length = record[0];
        const std::size_t address = static_cast<std::size_t>(record[1]) << 8 | record[2];
        const std::uint8_t type = record[3];

        switch (type) {
        case DataRecord:
            for (std::size_t i = 0; i < length; ++i) {
                const std::size_t at = address + i;
                if (at >= size)
                    return HexError{number, "address " + Hex(static_cast<unsigned>(at), 4) +
                                                " is past the image's " + std::to_string(size) + " bytes"};
                if (given[at])
                    return HexError{number,
                                    "byte " + Hex(static_cast<unsigned>(at), digits) + " is given twice"};
                given[at] = true;
                image[at] = record[4 + i];
            }
            break;
        case EndRecord:
            if (length != 0)
                return HexError{number, "the end-of-file record carries data"};
            endLine = number;
            break;
        case SegmentRecord:
        case LinearRecord:
            if (length != 2)
                return HexError{number, "an address record holds two bytes"};
            if (record[4] != 0 || record[5] != 0)
                return HexError{number, (type == SegmentRecord ? "segment address " : "upper address ") +
                                            Hex(static_cast<unsigned>(record[4] << 8 | record[5]), 4) +
                                            " lies outside the image"};
            break;
        default:
            return HexError{number, "record type " + Hex(type, 2) + " is not supported"};
        }
    }
    if (!endLine)
        return HexError{0, "no end-of-file record"};
    for (bool b : given)
        if (!b)
            return HexError{0, MissingText(given)};
    return image;
}

std::string FormatIntelHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    auto put = [&](std::uint8_t b, std::uint8_t& sum) {
        out += Digits[b >> 4];
        out += Digits[b & 0x0F];
        sum = static_cast<std::uint8_t>(sum + b);
    };
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        std::uint8_t sum = 0;
        out += ':';
        put(static_cast<std::uint8_t>(n), sum);
        put(static_cast<std::uint8_t>(at >> 8), sum);
        put(static_cast<std::uint8_t>(at), sum);
        put(DataRecord, sum);
        for (std::size_t i = 0; i < n; ++i)
            put(bytes[at + i], sum);
        std::uint8_t ignored = 0;
        put(static_cast<std::uint8_t>(-sum), ignored);
        out += '\n';
    }
    out += ":00000001FF\n";
    return out;
}

}  // namespace files
