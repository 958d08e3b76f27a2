// The 64-word image of a chip and its 128-byte file (low byte first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr std::size_t WordCount = 64;
constexpr std::size_t ImageFileSize = 2 * WordCount;

extern std::uint16_t WordImage[WordCount];
extern std::string ImageFileName;
