// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/WordImage.h"

#include "files/ChipImage.h"

#include <cerrno>
#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

// Holds the chip's words in one global array and converts them to and from the bytes of an image
// file. Loading, storing and saving all go through this array, with the default ChipGeometry.
std::uint16_t WordImage[WordCount] = {};
std::string ImageFileName;

std::array<std::uint8_t, ImageFileSize> ImageFileBytes()
{
    const auto file = files::ImageFromWords(ChipGeometry{}, WordImage);
    std::array<std::uint8_t, ImageFileSize> bytes{};
    // The copy is unchecked: file must not exceed ImageFileSize; a shorter one leaves zeros at the
    // end.
    std::copy(file.begin(), file.end(), bytes.begin());
    return bytes;
}

void StoreImageBytes(std::span<const std::uint8_t> bytes)
{
    files::StoreImageBytes(ChipGeometry{}, 0, bytes, WordImage);
}

void LoadImageFile(const std::string& path)
{
    // Read access only, so a read-only image loads. O_NONBLOCK keeps a FIFO
    // without a writer from hanging the window.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        ThrowFileError(errno, path);
    std::uint8_t buffer[ImageFileSize];
    std::size_t offset = 0;
    // A read may return less than asked: after 100 bytes the next chunk is stored at offset 100.
    // Bytes beyond ImageFileSize are never read.
    while (offset < ImageFileSize) {
        const ssize_t n = ::read(fd, buffer, ImageFileSize - offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd);
            ThrowFileError(error, path);
        }
        if (n == 0)
            break;
        files::StoreImageBytes(ChipGeometry{}, offset, std::span(buffer, static_cast<std::size_t>(n)),
                               WordImage);
        offset += static_cast<std::size_t>(n);
    }
    if (const int error = CloseChecked(fd))
        ThrowFileError(error, path);
}

void SaveImageFile(const std::string& path)
{
    const auto bytes = ImageFileBytes();
    SaveFileBytes(path, bytes);
}
