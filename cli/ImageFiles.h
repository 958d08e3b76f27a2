// SPDX-License-Identifier: GPL-3.0-or-later
// FILE of read, verify and write: the chip's words from it and into it, raw
// or Intel HEX, "-" as stdin or stdout; and the other files a run writes.
#pragma once

#include "cli/Options.h"
#include "files/AtomicFile.h"

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// The words of FILE: raw exactly the chip's size, Intel HEX every byte of
// the chip exactly once.
std::optional<Failure> LoadWords(const Options& options, std::istream& in, std::vector<std::uint16_t>& words);

// Replaces FILE by `words` (atomically), or writes them to `out` for "-".
std::optional<Failure> SaveWords(const Options& options, const std::vector<std::uint16_t>& words,
                                 std::ostream& out);

// Runs `save`; its ImageFileError as a file problem of `path`.
template <typename Save> std::optional<Failure> Saved(const std::string& path, Save&& save)
{
    try {
        save();
    } catch (const ImageFileError& error) {
        return Failure{StatusFile, path + ": " + error.what()};
    }
    return std::nullopt;
}
