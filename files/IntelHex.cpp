// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/IntelHex.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

namespace files {

namespace {

// Reads and writes a chip's image as Intel HEX text. ParseIntelHex takes the text line by line:
// TakeLine cuts a line off, RecordBytes turns it into checked bytes or a Fault, and the record
// type then decides what happens to them. A parallel map of the bytes already given catches
// duplicates on the spot and gaps at the end. The first problem ends the parse with a HexError, so
// a partly filled image is never returned. FormatIntelHex produces the reverse, in records that
// the parser accepts.
constexpr std::uint8_t DataRecord = 0x00;
constexpr std::uint8_t EndRecord = 0x01;
constexpr std::uint8_t SegmentRecord = 0x02;
constexpr std::uint8_t StartSegmentRecord = 0x03;
constexpr std::uint8_t LinearRecord = 0x04;
constexpr std::uint8_t StartLinearRecord = 0x05;
constexpr std::size_t MaxImage = 0x10000;  // what 16-bit record addresses reach
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// `digits` is a minimum width, padded with zeros: Hex(5, 2) gives "0x05", while a larger value
// simply grows longer.
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// A byte of the file in quotes, escaped unless it is printable ASCII, so a
// message never puts a control character or half a UTF-8 sequence on the
// user's terminal.
std::string Shown(char c)
{
    // Where char is signed, a byte such as 0xC3 would be negative and print as ffffffc3; the cast
    // keeps it at two digits.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F)
        return std::string{'\'', c, '\''};
    if (c == '\t')
        return "'\\t'";
    if (c == '\r')
        return "'\\r'";
    if (c == '\n')
        return "'\\n'";
    char text[8];
    std::snprintf(text, sizeof text, "'\\x%02x'", byte);
    return text;
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Returns 0 to 15 for either letter case, and -1 for anything else, which RecordBytes relies on to
// reject a character.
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

// The next line of `text`, taken off it with its end: LF, CRLF, or a CR
// alone as old Macintosh tools wrote.
std::string_view TakeLine(std::string_view& text)
{
    // Without a line end, `end` is npos and substr takes all that is left. CRLF has to go as one
    // end: a leftover LF would read as an empty line, which the parser refuses before the
    // end-of-file record.
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos)
        text = {};
    else
        text.remove_prefix(end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1));
    return line;
}

// Carries no line number, as RecordBytes sees a single line; ParseIntelHex adds it when it builds
// the HexError.
struct Fault {
    std::size_t column;  // 0: the line as a whole
    std::string message;
};

// The record's bytes after the colon, or why there are none. `line` has no
// trailing blanks, so a column counts from the line's first byte.
std::variant<std::vector<std::uint8_t>, Fault> RecordBytes(std::string_view line)
{
    // The caller must pass a non-empty line. Since trailing blanks are gone, a non-blank character
    // exists and `blanks` below is a valid index.
    if (line[0] != ':') {
        const std::size_t blanks = line.find_first_not_of(" \t");
        if (blanks != 0 && line[blanks] == ':')
            return Fault{1, "a blank before the record's ':'"};
        return Fault{0, "a record must start with ':'"};
    }
    // Runs before any decoding, so the -1 from Digit never gets into the shifts below. The column
    // is i + 1 because columns count from 1.
    for (std::size_t i = 1; i < line.size(); ++i)
        if (Digit(line[i]) < 0)
            return Fault{i + 1, Shown(line[i]) + " is not a hex digit"};
    const std::size_t digits = line.size() - 1;
    if (digits % 2 != 0)
        return Fault{0, "odd number of hex digits: " + std::to_string(digits) + " after the ':'"};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits / 2);
    for (std::size_t i = 1; i < line.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(Digit(line[i]) << 4 | Digit(line[i + 1])));
    // Five is the record without data: count, two address bytes, type and checksum. This test must
    // come before bytes[0] is read, since a lone ':' leaves the vector empty.
    if (bytes.size() < 5)
        return Fault{0,
                     "record too short: " + std::to_string(bytes.size()) + " bytes, a record has at least 5"};
    // Once this holds, record[4] up to record[3 + length] are the data, and the caller indexes
    // them without further checks.
    if (bytes.size() != 5u + bytes[0])
        return Fault{0, "the record says " + std::to_string(bytes[0]) + " data bytes but holds " +
                            std::to_string(bytes.size() - 5)};
    // The checksum is the two's complement of the sum modulo 256 of the bytes before it: 00 00 00
    // 01 sums to 0x01, so the record must end in 0xFF.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    const auto expected = static_cast<std::uint8_t>(-sum);
    if (bytes.back() != expected)
        return Fault{0, "checksum " + Hex(bytes.back(), 2) + ", the record needs " + Hex(expected, 2)};
    return bytes;
}

// Describes the first gap only. At least one entry of `given` must be false, or the first loop
// runs past the end. If 0x10 to 0x1F are absent from 128 bytes, the text is "bytes 0x10 to 0x1F
// are missing".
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

std::string HexErrorText(const HexError& error)
{
    if (error.line == 0)
        return error.message;
    std::string text = "line " + std::to_string(error.line);
    if (error.column != 0)
        text += ", column " + std::to_string(error.column);
    return text + ": " + error.message;
}

std::variant<std::vector<std::uint8_t>, HexError> ParseIntelHex(std::string_view text, std::size_t size)
{
    if (size == 0 || size > MaxImage)
        return HexError{0, 0, "an image of " + std::to_string(size) + " bytes cannot be read"};
    // Named on its own: editors hide the mark, so "a record must start with
    // ':'" would point at a line that looks right.
    if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark)
        return HexError{1, 0, "the file starts with a UTF-8 byte-order mark; save it without one"};
    std::vector<std::uint8_t> image(size, 0xFF);
    std::vector<bool> given(size, false);
    std::optional<std::size_t> endLine;
    const int digits = size > 0x100 ? 4 : 2;

    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        std::string_view line = TakeLine(text);
        // A line of blanks alone becomes empty here and is treated as such below.
        while (!line.empty() && Blank(line.back()))
            line.remove_suffix(1);

        if (endLine) {
            if (!line.empty())
                return HexError{number, 0, "text after the end-of-file record"};
            continue;
        }
        // Also keeps RecordBytes from indexing into an empty line.
        if (line.empty())
            return HexError{number, 0, "empty line"};
        auto parsed = RecordBytes(line);
        if (auto* fault = std::get_if<Fault>(&parsed))
            return HexError{number, fault->column, std::move(fault->message)};
        const auto& record = std::get<std::vector<std::uint8_t>>(parsed);
        const std::size_t length = record[0];
        // The address is high byte first, unlike the words in the image: 01 20 means 0x0120.
        const std::size_t address = static_cast<std::size_t>(record[1]) << 8 | record[2];
        const std::uint8_t type = record[3];

        switch (type) {
        case DataRecord:
            for (std::size_t i = 0; i < length; ++i) {
                // Computed in size_t, so a record starting at 0xFFFF runs on to 0x10000 and is
                // refused instead of wrapping to 0. A record without data passes and stores
                // nothing.
                const std::size_t at = address + i;
                if (at >= size)
                    return HexError{number, 0,
                                    "address " + Hex(static_cast<unsigned>(at), 4) + " is past the image's " +
                                        std::to_string(size) + " bytes"};
                if (given[at])
                    return HexError{number, 0,
                                    "byte " + Hex(static_cast<unsigned>(at), digits) + " is given twice"};
                given[at] = true;
                image[at] = record[4 + i];
            }
            break;
        case EndRecord:
            if (length != 0)
                return HexError{number, 0, "the end-of-file record carries data"};
            endLine = number;
            break;
        // Zero leaves the 16-bit record addresses unchanged, so such a record needs no further
        // handling; any other value would move the data that follows.
        case SegmentRecord:
        case LinearRecord:
            if (length != 2)
                return HexError{number, 0, "an address record holds two bytes"};
            if (record[4] != 0 || record[5] != 0)
                return HexError{number, 0,
                                (type == SegmentRecord ? "segment address " : "upper address ") +
                                    Hex(static_cast<unsigned>(record[4] << 8 | record[5]), 4) +
                                    " lies outside the image"};
            break;
        case StartSegmentRecord:
        case StartLinearRecord:
            // Where a processor would begin running: nothing for a chip's image.
            if (length != 4)
                return HexError{number, 0,
                                "a start address record (type " + Hex(type, 2) + ") holds four bytes, not " +
                                    std::to_string(length)};
            break;
        default:
            return HexError{number, 0, "record type " + Hex(type, 2) + " is not supported"};
        }
    }
    // Tested before the gaps, so a file cut off midway is reported as lacking its end record, not
    // as missing bytes.
    if (!endLine)
        return HexError{0, 0, "no end-of-file record"};
    // Entering MissingText only on a false entry meets its precondition.
    for (bool b : given)
        if (!b)
            return HexError{0, 0, MissingText(given)};
    return image;
}

// The address field keeps only the low 16 bits of `at`, so more than 65536 bytes would repeat
// addresses. An empty span yields just the end-of-file record.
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
        // The last record may be shorter: 20 bytes give one record of 16 and one of 4, at address
        // 0x0010.
        const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
        std::uint8_t sum = 0;
        out += ':';
        put(static_cast<std::uint8_t>(n), sum);
        put(static_cast<std::uint8_t>(at >> 8), sum);
        put(static_cast<std::uint8_t>(at), sum);
        put(DataRecord, sum);
        for (std::size_t i = 0; i < n; ++i)
            put(bytes[at + i], sum);
        // put always adds to a sum, but the record's own is complete by now, so the checksum's
        // digits go out with a throwaway one.
        std::uint8_t ignored = 0;
        put(static_cast<std::uint8_t>(-sum), ignored);
        out += '\n';
    }
    out += ":00000001FF\n";
    return out;
}

}  // namespace files
