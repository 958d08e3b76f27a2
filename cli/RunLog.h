// SPDX-License-Identifier: GPL-3.0-or-later
// The production log: one JSON object a line (JSON Lines) for every command
// run, only ever appended to, and the last serial number it records.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

struct LogEntry {
    std::chrono::system_clock::time_point time;  // "time": UTC, ISO 8601 with milliseconds
    std::string command;                         // "command": "write", ...
    std::string chip;                            // "chip": "93C46"
    int org = 16;                                // "org": 16 or 8
    std::string programmer;                      // "programmer": its serial, or "sim"
    std::string sha256;                          // "sha256": the image's; left out when empty
    std::optional<std::uint64_t> serialNumber;   // "serialNumber": left out when none
    std::vector<std::size_t> differences;        // "differences": the addresses
    int status = 0;                              // "status": the exit status
    std::int64_t elapsedMs = 0;                  // "elapsedMs"
};

// The entry as one line of compact JSON, keys in the order above, "\n" at the end.
std::string LogLine(const LogEntry& entry);

// Appends `line` to the log at `path` (made 0644 if missing) in one write and
// flushes it to the disk. Nothing of the log is ever replaced or truncated.
// The error text "PATH: reason" or nullopt.
std::optional<std::string> AppendLogLine(const std::string& path, const std::string& line);

// The highest serialNumber in the log; nullopt when the file is missing or
// records none. Lines that are not JSON objects, as a line torn by a crash,
// are skipped. A log that cannot be read is an error text "PATH: reason".
std::variant<std::optional<std::uint64_t>, std::string> LastLoggedSerial(const std::string& path);

// SHA-256 of `bytes` in lower-case hex.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
