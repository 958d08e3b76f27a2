// SPDX-License-Identifier: GPL-3.0-or-later
// Files replaced whole or not at all: image files, traces and the virtual
// chip's state. Errors carry the operating system's error number and the
// text a user sees for it.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

// A failed file operation: what() is the user's text without its full stop
// ("File not found", "I/O error 5"), errorNumber the operating system's errno.
class ImageFileError : public std::runtime_error {
public:
    ImageFileError(int errorNumber, const std::string& text);
    int errorNumber;
};

// The text a user sees for errno `error` from an operation on `path`.
std::string ImageFileErrorText(int error, const std::string& path);
// "PATH: " and the system's own words for `error` (strerror), as the command
// line tells a file problem; 0 reads as an I/O error.
std::string SystemFileErrorText(int error, const std::string& path);

// Throws ImageFileError for errno `error` on `path`.
[[noreturn]] void ThrowFileError(int error, const std::string& path);

// close() that reports a real failure as its errno, 0 otherwise.
int CloseChecked(int fd);

// Replaces the file by `bytes`: through a temporary file in the same folder,
// flushed and renamed over it, so a failed save leaves the old file whole;
// in place where no temporary file can be made there or the file has other
// hard links. Symbolic links are followed. Throws ImageFileError.
void SaveFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);
