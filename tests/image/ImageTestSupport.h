// SPDX-License-Identifier: GPL-3.0-or-later
// Scratch folders, file contents and unprivileged runs for the image file tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A fresh folder under /tmp, removed with everything in it at the end. When
// the tests run as root it belongs to the unprivileged user, who may then
// work in it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    std::vector<std::string> Names() const;  // what the folder holds, sorted

private:
    std::string path_;
};

using Bytes = std::vector<std::uint8_t>;

void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
Bytes CountingBytes(std::size_t count, std::uint8_t first = 1);

// Fills the word image with words that differ in both bytes.
void FillImage(std::uint16_t seed);
std::vector<std::uint16_t> ImageWords();

// "ok" when `operation` returns, else the text of its ImageFileError.
std::string Outcome(const std::function<void()>& operation);

// Runs `body` in a child process and returns what it returned. As root the
// child first becomes the unprivileged user `nobody` (65534), for whom file
// permissions apply; otherwise it keeps the caller's user, for whom they
// apply already.
std::string InChild(bool unprivileged, const std::function<std::string()>& body);
constexpr unsigned UnprivilegedId = 65534;
