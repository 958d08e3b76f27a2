// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ImageFiles.h"

#include "cli/TextOutput.h"
#include "files/ChipImage.h"
#include "files/IntelHex.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Intel HEX takes about 2.8 characters a byte; no image of the family's
// comes near this, and a device or a pipe that never ends stops here.
constexpr std::size_t MaxHexBytes = 1 << 20;

// FILE's bytes, at most `limit` + 1 of them; its size where the system
// knows it (a regular file), for the message on one that is too large.
std::optional<Failure> ReadBytes(const Options& options, std::istream& in, std::size_t limit, Bytes& bytes,
                                 std::optional<std::size_t>& size)
{
    if (options.file == "-") {
        if (!files::ReadUpTo(in, limit, bytes))
            return Failure{StatusFile, "stdin: read failed"};
        return std::nullopt;
    }
    const int fd = ::open(options.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return Failure{StatusFile, SystemFileErrorText(errno, options.file)};
    struct stat info {};
    int error = ::fstat(fd, &info) != 0 ? errno : 0;
    if (error == 0 && S_ISDIR(info.st_mode))
        error = EISDIR;
    if (error == 0 && S_ISREG(info.st_mode))
        size = static_cast<std::size_t>(info.st_size);
    // A FIFO is opened without waiting for a writer, and one with none is
    // refused at once: where a writer has not written yet the first read
    // finds nothing (EAGAIN), where there is none it finds the end.
    std::optional<Failure> noWriter;
    if (error == 0 && S_ISFIFO(info.st_mode)) {
        std::uint8_t first = 0;
        const ssize_t n = ::read(fd, &first, 1);
        if (n == 0)
            noWriter = Failure{StatusFile, options.file + ": a FIFO with no writer"};
        else if (n < 0 && errno != EAGAIN)
            error = errno;
        else if (n == 1)
            bytes.push_back(first);
    }
    if (error == 0 && !noWriter) {
        // From here on the reads wait, as for any file.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        Bytes rest;
        error = files::ReadUpTo(fd, limit - bytes.size(), rest);
        bytes.insert(bytes.end(), rest.begin(), rest.end());
    }
    ::close(fd);
    if (noWriter)
        return noWriter;
    if (error != 0)
        return Failure{StatusFile, SystemFileErrorText(error, options.file)};
    return std::nullopt;
}

std::string SizeText(std::size_t bytes, const std::optional<std::size_t>& size, std::size_t limit)
{
    if (size && *size > limit)
        return "is " + Grouped(*size) + " bytes";
    if (bytes > limit)
        return "is more than " + Grouped(limit) + " bytes";
    return "is " + Grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// What the file should hold: the chip, or the part of it asked for.
std::string WantedText(const Options& options)
{
    const std::string chip = options.chip.Name();
    const std::size_t part = options.RangeBytes();
    if (part == static_cast<std::size_t>(options.chip.ImageBytes()) && options.offset == 0)
        return "a " + chip + " holds " + Grouped(part);
    return "--offset and --length ask for " + Grouped(part);
}

}  // namespace

std::string Grouped(std::size_t n)
{
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::optional<Failure> LoadWords(const Options& options, std::istream& in, std::vector<std::uint16_t>& words)
{
    const std::size_t part = options.RangeBytes();
    const bool hex = options.format == Format::IntelHex;
    const std::size_t limit = hex ? MaxHexBytes : part;
    const std::string name = FileShown(options);
    Bytes bytes;
    std::optional<std::size_t> size;
    if (auto failure = ReadBytes(options, in, limit, bytes, size))
        return failure;
    if (hex) {
        if (bytes.size() > limit)
            return Failure{StatusFile, name + ": " + SizeText(bytes.size(), size, limit) +
                                           ", more than an Intel HEX image of " + Grouped(part) +
                                           " bytes takes"};
        auto parsed = files::ParseIntelHex(std::string(bytes.begin(), bytes.end()), part);
        if (auto* error = std::get_if<files::HexError>(&parsed))
            return Failure{StatusFile, name + ": " + files::HexErrorText(*error)};
        bytes = std::get<Bytes>(std::move(parsed));
    } else if (bytes.size() != part) {
        return Failure{StatusFile,
                       name + ": " + SizeText(bytes.size(), size, limit) + "; " + WantedText(options)};
    }
    words.assign(static_cast<std::size_t>(options.chip.Words()), options.chip.WordMask());
    files::StoreImageBytes(options.chip, options.offset, bytes, words);
    return std::nullopt;
}

Bytes PartBytes(const Options& options, const std::vector<std::uint16_t>& words)
{
    const Bytes whole = files::ImageFromWords(options.chip, words);
    const auto first = whole.begin() + static_cast<std::ptrdiff_t>(options.offset);
    return {first, first + static_cast<std::ptrdiff_t>(options.RangeBytes())};
}

std::optional<Failure> SaveWords(const Options& options, const std::vector<std::uint16_t>& words,
                                 std::ostream& out)
{
    Bytes bytes = PartBytes(options, words);
    if (options.format == Format::IntelHex) {
        const std::string text = files::FormatIntelHex(bytes);
        bytes.assign(text.begin(), text.end());
    }
    if (options.file == "-") {
        // Whether it reached stdout is told when stdout is finished.
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return std::nullopt;
    }
    return Saved(options.file, [&] { ReplaceFileBytes(options.file, bytes); });
}
