// SPDX-License-Identifier: GPL-3.0-or-later
// A whole chip's words as its image file and the virtual chip's state file
// hold them: 16-bit words low byte first, 8-bit words one byte each, in
// address order, so a file is exactly chip.ImageBytes() long.
#pragma once

#include "chip/ChipGeometry.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <span>
#include <vector>

namespace files {

// `bytes` holds chip.ImageBytes() bytes; a shorter tail reads as 0xFF.
std::vector<std::uint16_t> WordsFromImage(const ChipGeometry& chip, std::span<const std::uint8_t> bytes);
// Each word's low chip.WordBits() bits.
std::vector<std::uint8_t> ImageFromWords(const ChipGeometry& chip, std::span<const std::uint16_t> words);
// Stores `bytes` as file bytes `offset` on into `words`, changing only the
// byte of each word that a file byte stands for; bytes past the image are
// ignored. A short file read in pieces changes just what it holds.
void StoreImageBytes(const ChipGeometry& chip, std::size_t offset, std::span<const std::uint8_t> bytes,
                     std::span<std::uint16_t> words);

// Reads `in` to its end into `bytes`, but at most `limit` + 1 bytes: enough
// to tell a longer file, and a device or a pipe that never ends stops there.
// False on a read error (a folder read as a file fails so, with EISDIR).
bool ReadUpTo(std::istream& in, std::size_t limit, std::vector<std::uint8_t>& bytes);
// The same from a file descriptor: 0, or the errno of the read that failed.
// A read a signal cuts short ends it (EINTR): the command line's signals
// ask it to stop, and a pipe or a FIFO may never bring more.
int ReadUpTo(int fd, std::size_t limit, std::vector<std::uint8_t>& bytes);

}  // namespace files
