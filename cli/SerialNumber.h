// SPDX-License-Identifier: GPL-3.0-or-later
// Serial numbers for a production run: the bytes a number takes in the
// chip, and the file that holds the next number to give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// --serial-format le|be|ascii|bcd
enum class SerialFormat { LittleEndian, BigEndian, Ascii, Bcd };

// "le", "be", "ascii", "bcd"; nullopt for any other name.
std::optional<SerialFormat> SerialFormatNamed(std::string_view name);

// Decimal digits only, at least one, the value within 64 bits; else nullopt.
std::optional<std::uint64_t> ParseSerialNumber(std::string_view digits);

// The `bytes` bytes that `number` takes in `format`, or why it does not fit
// in a user's words. le, be: binary, 1 to 8 bytes. ascii: decimal digits,
// zero-padded on the left. bcd: two decimal digits a byte, high nibble and
// most significant byte first, zero-padded.
std::variant<std::vector<std::uint8_t>, std::string> SerialBytes(std::uint64_t number, std::size_t bytes,
                                                                 SerialFormat format);

// The next number from the serial file: decimal digits and an optional line
// end ("\n" or "\r\n"), nothing else. Errors read "PATH: reason".
std::variant<std::uint64_t, std::string> ReadSerialFile(const std::string& path);

// Replaces the serial file by "N\n" (ReplaceFileBytes: whole, or refused
// and left as it was); the error text "PATH: reason" or nullopt.
std::optional<std::string> WriteSerialFile(const std::string& path, std::uint64_t number);
