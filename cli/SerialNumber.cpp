// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/SerialNumber.h"

#include "files/AtomicFile.h"
#include "files/ChipImage.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <span>
#include <unistd.h>

namespace {

// A number of 64 bits has at most 20 digits; this leaves room for leading
// zeros and a line end, and keeps a device or an endless FIFO from being read on.
constexpr std::size_t MaxSerialFileBytes = 64;

const char* FormatName(SerialFormat format)
{
    switch (format) {
    case SerialFormat::LittleEndian:
        return "le";
    case SerialFormat::BigEndian:
        return "be";
    case SerialFormat::Ascii:
        return "ascii";
    case SerialFormat::Bcd:
        return "bcd";
    }
    return "";
}

}  // namespace

// Compares with the names FormatName gives, so the option and the error texts of SerialBytes share
// one spelling. The match is exact: "LE" gives nullopt.
std::optional<SerialFormat> SerialFormatNamed(std::string_view name)
{
    for (const SerialFormat format :
         {SerialFormat::LittleEndian, SerialFormat::BigEndian, SerialFormat::Ascii, SerialFormat::Bcd})
        if (name == FormatName(format))
            return format;
    return std::nullopt;
}

std::optional<std::uint64_t> ParseSerialNumber(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, as an unsigned overflow would wrap to a wrong number
        // unnoticed. After 1844674407370955161 a final 5 still passes and gives the 64-bit
        // maximum; a final 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (Max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::variant<std::vector<std::uint8_t>, std::string> SerialBytes(std::uint64_t number, std::size_t bytes,
                                                                 SerialFormat format)
{
    const std::string decimal = std::to_string(number);
    const std::string bytesIs = "--serial-bytes is " + std::to_string(bytes);
    switch (format) {
    case SerialFormat::LittleEndian:
    case SerialFormat::BigEndian: {
        if (bytes == 0 || bytes > 8)
            return bytesIs + "; " + FormatName(format) + " takes 1 to 8";
        // With 8 bytes each number fits, and shifting a 64-bit value by 64 would be undefined, so
        // that width skips the test. For 1 byte, 256 >> 8 leaves 1 and is refused; 255 leaves 0
        // and fits.
        if (bytes < 8 && (number >> (8 * bytes)) != 0)
            return "serial number " + decimal + " does not fit " + std::to_string(bytes) +
                   (bytes == 1 ? " byte" : " bytes");
        std::vector<std::uint8_t> out(bytes);
        for (std::size_t i = 0; i < bytes; ++i) {
            const auto byte = static_cast<std::uint8_t>(number >> (8 * i));
            // Bytes come out lowest first, and the format only picks the end they fill from:
            // 0x1234 in 3 bytes is 34 12 00 for le and 00 12 34 for be.
            out[format == SerialFormat::LittleEndian ? i : bytes - 1 - i] = byte;
        }
        return out;
    }
    case SerialFormat::Ascii: {
        if (bytes == 0)
            return bytesIs + "; ascii takes 1 or more";
        if (decimal.size() > bytes)
            return "serial number " + decimal + " needs " + std::to_string(decimal.size()) + " digits; " +
                   bytesIs;
        std::vector<std::uint8_t> out(bytes, static_cast<std::uint8_t>('0'));
        // Copied against the right end, over the zeros already there: 42 in 5 bytes becomes
        // "00042". The size check above keeps the start of the copy within `out`.
        std::copy(decimal.begin(), decimal.end(), out.end() - static_cast<std::ptrdiff_t>(decimal.size()));
        return out;
    }
    case SerialFormat::Bcd: {
        if (bytes == 0)
            return bytesIs + "; bcd takes 1 or more";
        // Rounded up, since an odd digit count still takes a whole byte for its first digit: 12345
        // needs (5 + 1) / 2 = 3 bytes.
        const std::size_t needed = (decimal.size() + 1) / 2;
        if (needed > bytes)
            return "serial number " + decimal + " needs " + std::to_string(needed) +
                   (needed == 1 ? " byte" : " bytes") + " in bcd; " + bytesIs;
        std::vector<std::uint8_t> out(bytes, 0);
        // Digit i from the right goes into byte bytes-1-i/2, the low nibble for even i.
        for (std::size_t i = 0; i < decimal.size(); ++i) {
            const auto digit = static_cast<std::uint8_t>(decimal[decimal.size() - 1 - i] - '0');
            // OR joins the two nibbles, which works because `out` starts at zero. For 123 in 2
            // bytes, 3 and then 2 << 4 make the last byte 0x23, and 1 goes into the byte before:
            // 01 23.
            out[bytes - 1 - i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? digit : digit << 4);
        }
        return out;
    }
    }
    return std::string("unknown serial format");
}

std::variant<std::uint64_t, std::string> ReadSerialFile(const std::string& path)
{
    // O_NONBLOCK: a FIFO nobody writes to reads as empty instead of hanging the run.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return SystemFileErrorText(errno, path);
    std::vector<std::uint8_t> bytes;
    const int error = files::ReadUpTo(fd, MaxSerialFileBytes, bytes);
    ::close(fd);
    if (error != 0)
        return SystemFileErrorText(error, path);
    const std::string text(bytes.begin(), bytes.end());

    if (text.size() > MaxSerialFileBytes)
        return path + ": more than " + std::to_string(MaxSerialFileBytes) + " bytes, not a serial number";
    std::string_view digits = text;
    // "\r\n" is tried first; taking off only "\n" would leave a "\r" that the digit check refuses.
    // Just one line end is removed, so "7\n\n" is not a number.
    if (digits.ends_with("\r\n"))
        digits.remove_suffix(2);
    else if (digits.ends_with('\n'))
        digits.remove_suffix(1);
    if (digits.empty())
        return path + ": empty, no serial number in it";
    if (digits.find_first_not_of("0123456789") != std::string_view::npos)
        return path + ": not a serial number: decimal digits and a line end only";
    const std::optional<std::uint64_t> number = ParseSerialNumber(digits);
    // Empty text and other characters were turned away above, so the one reason left for nullopt
    // is a value beyond 64 bits.
    if (!number)
        return path + ": serial number above " + std::to_string(std::numeric_limits<std::uint64_t>::max());
    return *number;
}

std::optional<std::string> WriteSerialFile(const std::string& path, std::uint64_t number)
{
    // Ends in a line end that ReadSerialFile takes off again, so the number reads back as it was
    // written. `text` has to live through the call below, which gets only a view of its bytes.
    const std::string text = std::to_string(number) + "\n";
    try {
        ReplaceFileBytes(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const ImageFileError& error) {
        return SystemFileErrorText(error, path);
    }
    return std::nullopt;
}
