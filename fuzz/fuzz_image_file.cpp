// SPDX-License-Identifier: GPL-3.0-or-later
// The image file loader fed files of any content and size: the first
// min(size, 128) bytes land in WordImage low byte first, the rest of the
// image stays as it was. Saving the image again writes exactly those 128
// bytes, and loading them back changes nothing.
#include "FuzzInput.h"

#include "commands/WordImage.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// A folder in memory where there is one: the save flushes to disk each time.
std::string MakeWorkFolder()
{
    std::string base = "/dev/shm";
    if (::access(base.c_str(), W_OK) != 0)
        base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string folder = base + "/spi93c46-fuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
    return folder;
}

const std::string& ImagePath()
{
    static const std::string path = [] {
        static const std::string folder = MakeWorkFolder();
        std::atexit([] {
            ::unlink((folder + "/image.bin").c_str());
            ::rmdir(folder.c_str());
        });
        return folder + "/image.bin";
    }();
    return path;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<std::size_t>(n);
    }
    FUZZ_CHECK(::close(fd) == 0);
}

std::size_t ReadFile(const std::string& path, std::uint8_t* to, std::size_t room)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    std::size_t done = 0;
    for (;;) {
        const ssize_t n = ::read(fd, to + done, room - done);
        FUZZ_CHECK(n >= 0);
        if (n == 0 || done + static_cast<std::size_t>(n) == room) {
            done += static_cast<std::size_t>(n);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done;
}

std::uint8_t ImageByte(std::size_t offset)
{
    const std::uint16_t word = WordImage[offset / 2];
    return static_cast<std::uint8_t>(offset % 2 == 0 ? word & 0xFF : word >> 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = ImagePath();
    WriteFile(path, data, size);

    // An image the file must partly overwrite: different from any byte
    // pattern a short file leaves alone.
    std::uint8_t before[ImageFileSize];
    for (std::size_t a = 0; a < WordCount; ++a)
        WordImage[a] = static_cast<std::uint16_t>(0xC33C ^ (a * 0x0507) ^ (size * 0x9E37));
    for (std::size_t i = 0; i < ImageFileSize; ++i)
        before[i] = ImageByte(i);

    try {
        LoadImageFile(path);
    } catch (const ImageFileError& error) {
        std::fprintf(stderr, "loading a readable file failed: %s\n", error.what());
        FUZZ_CHECK(false);
    }
    const std::size_t loaded = std::min(size, ImageFileSize);
    for (std::size_t i = 0; i < ImageFileSize; ++i)
        FUZZ_CHECK(ImageByte(i) == (i < loaded ? data[i] : before[i]));

    std::uint8_t image[ImageFileSize];
    for (std::size_t i = 0; i < ImageFileSize; ++i)
        image[i] = ImageByte(i);
    SaveImageFile(path);
    std::uint8_t saved[ImageFileSize + 1];
    FUZZ_CHECK(ReadFile(path, saved, sizeof saved) == ImageFileSize);
    FUZZ_CHECK(std::memcmp(saved, image, ImageFileSize) == 0);

    LoadImageFile(path);
    for (std::size_t i = 0; i < ImageFileSize; ++i)
        FUZZ_CHECK(ImageByte(i) == image[i]);
    return 0;
}
