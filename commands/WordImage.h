// SPDX-License-Identifier: GPL-3.0-or-later
// The 64-word image of a chip and its 128-byte file (low byte first).
#pragma once

#include "files/AtomicFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

constexpr std::size_t WordCount = 64;
constexpr std::size_t ImageFileSize = 2 * WordCount;

extern std::uint16_t WordImage[WordCount];
extern std::string ImageFileName;

// The image as its file's bytes, each word low byte first, and back (bytes
// past the image's end are ignored).
std::array<std::uint8_t, ImageFileSize> ImageFileBytes();
void StoreImageBytes(std::span<const std::uint8_t> bytes);

// Reads up to 128 bytes of the file into WordImage from byte 0 on; a shorter
// file leaves the rest of the image as it was. Throws ImageFileError.
void LoadImageFile(const std::string& path);

// Replaces the file by the 128 bytes of WordImage. Throws ImageFileError.
void SaveImageFile(const std::string& path);
