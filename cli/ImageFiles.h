// SPDX-License-Identifier: GPL-3.0-or-later
// FILE of read, verify and write: the chip's words from it and into it, raw
// or Intel HEX, "-" as stdin or stdout; and the other files a run writes.
// Problems are told in the system's own words, with the path.
#pragma once

#include "cli/Options.h"
#include "files/AtomicFile.h"

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The chip's words with FILE's bytes at --offset (the others erased): raw
// exactly the part's size, Intel HEX every byte of it exactly once.
std::optional<Failure> LoadWords(const Options& options, std::istream& in, std::vector<std::uint16_t>& words);

// The bytes of the part of the chip that --offset and --length name, raw.
std::vector<std::uint8_t> PartBytes(const Options& options, const std::vector<std::uint16_t>& words);

// Replaces FILE by the part of `words` that --offset and --length name
// (atomically), or writes it to `out` for "-".
std::optional<Failure> SaveWords(const Options& options, const std::vector<std::uint16_t>& words,
                                 std::ostream& out);

// A count with thousands separators: 104,857,600.
std::string Grouped(std::size_t n);

// Runs `save`; its ImageFileError as a file problem of `path`.
template <typename Save> std::optional<Failure> Saved(const std::string& path, Save&& save)
{
    try {
        save();
    } catch (const ImageFileError& error) {
        return Failure{StatusFile, SystemFileErrorText(error, path)};
    }
    return std::nullopt;
}
