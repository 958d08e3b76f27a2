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
    ImageFileError(int errorNumber, const std::string& text, std::string reason = {});
    int errorNumber;
    // Why a file was refused, in the command line's words and without the
    // path; empty where the system's words for errorNumber say it.
    std::string reason;
};

// The text a user sees for errno `error` from an operation on `path`.
std::string ImageFileErrorText(int error, const std::string& path);
// "PATH: " and the system's own words for `error` (strerror), as the command
// line tells a file problem; 0 reads as an I/O error.
std::string SystemFileErrorText(int error, const std::string& path);

// "PATH: " and the error's reason, or the system's words for its number.
std::string SystemFileErrorText(const ImageFileError& error, const std::string& path);

// Throws ImageFileError for errno `error` on `path`.
[[noreturn]] void ThrowFileError(int error, const std::string& path);

// close() that reports a real failure as its errno, 0 otherwise.
int CloseChecked(int fd);

// Replaces the file by `bytes`: through a temporary file in the same folder,
// flushed and renamed over it, so a failed save leaves the old file whole;
// in place where no temporary file can be made there, the file has other
// hard links or its owner cannot be kept. Devices and FIFOs are written, a
// FIFO only where it has a reader. Symbolic links are followed as the
// kernel's protected_symlinks rule allows: a link in a sticky,
// world-writable folder only where the caller or the folder's owner owns
// it. Throws ImageFileError.
void SaveFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

// SaveFileBytes that never writes a regular file in place: where the file
// cannot be replaced whole it is refused and left as it was.
void ReplaceFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

// The file `path` names once its symbolic links are followed (under the
// rule of SaveFileBytes); `path` itself where it is no link or names no
// file. Throws ImageFileError.
std::string ResolvedFilePath(const std::string& path);
