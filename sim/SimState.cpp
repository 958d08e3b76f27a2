// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimState.h"

#include "files/AtomicFile.h"
#include "files/ChipImage.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// SimStateBytes writes this prefix and ReadSimState matches it exactly, trailing space included: a
// change here makes existing state files unreadable.
constexpr const char* Magic = "spi93c46 virtual chip ";
// The longest first line and the state's largest image after it.
constexpr std::size_t MaxStateBytes = 64 + 2048;

// The inverse of NameAndWordSize: it tries each member with each organisation and takes an exact
// match, so other case or extra spaces find nothing.
std::optional<ChipGeometry> ChipNamed(const std::string& text)
{
    for (const ChipMember member : AllChipMembers)
        for (const Organisation organisation : AllOrganisations)
            if (NameAndWordSize({member, organisation}) == text)
                return ChipGeometry{member, organisation};
    return std::nullopt;
}

[[noreturn]] void Refuse(int error) { throw SimStateError(std::strerror(error)); }

}  // namespace

std::optional<SimStateChip> ReadSimState(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Only a missing file counts as a new chip. Any other error must throw, or the caller
        // would take an unreadable state for none.
        if (errno == ENOENT)
            return std::nullopt;
        Refuse(errno);
    }
    // Opened without blocking, so that a FIFO is refused here instead of
    // waiting for a writer.
    struct stat info {};
    // A directory opens for reading without an error, so it is caught here. The errno is kept
    // before close() can change it.
    const int error = ::fstat(fd, &info) != 0 ? errno : S_ISDIR(info.st_mode) ? EISDIR : 0;
    if (error != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (error != 0)
            Refuse(error);
        throw SimStateError("is not a regular file");
    }
    std::vector<std::uint8_t> bytes;
    const int readError = files::ReadUpTo(fd, MaxStateBytes, bytes);
    ::close(fd);
    if (readError != 0)
        Refuse(readError);

    // Built from the range, the string keeps the image's zero bytes.
    const std::string text(bytes.begin(), bytes.end());
    // The first newline ends the header; a 0x0A further on belongs to the image.
    const std::size_t end = text.find('\n');
    const std::string magic(Magic);
    // The magic holds no newline, so once it matches, `end` is at or past its length and the
    // subtraction cannot wrap.
    const std::optional<ChipGeometry> chip = end != std::string::npos && text.starts_with(magic)
                                                 ? ChipNamed(text.substr(magic.size(), end - magic.size()))
                                                 : std::nullopt;
    if (!chip)
        throw SimStateError("does not hold a virtual chip (its first line does not name one of the family)");
    const auto image = static_cast<std::size_t>(chip->ImageBytes());
    // The size must fit exactly: "spi93c46 virtual chip 93C46 x16" puts the newline at index 31,
    // so a file of 160 bytes leaves 160 - 31 - 1 = 128 for the image.
    if (bytes.size() - end - 1 != image)
        throw SimStateError("holds " + std::to_string(bytes.size() - end - 1) + " bytes of a " +
                            NameAndWordSize(*chip) + ", not " + std::to_string(image));
    const std::span<const std::uint8_t> data(bytes.data() + end + 1, image);
    return SimStateChip{*chip, files::WordsFromImage(*chip, data)};
}

std::vector<std::uint8_t> SimStateBytes(const ChipGeometry& chip, std::span<const std::uint16_t> words)
{
    const std::string first = Magic + NameAndWordSize(chip) + "\n";
    std::vector<std::uint8_t> bytes(first.begin(), first.end());
    const std::vector<std::uint8_t> image = files::ImageFromWords(chip, words);
    bytes.insert(bytes.end(), image.begin(), image.end());
    return bytes;
}

void SaveSimState(const std::string& path, const Chip93C46& chip)
{
    ReplaceFileBytes(path, SimStateBytes(chip.Geometry(), chip.Contents()));
}

std::string DefaultSimStatePath(const ChipGeometry& chip)
{
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // A relative or empty XDG_STATE_HOME is ignored, as the XDG base directory rules ask.
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.local/state";
    }
    std::string name = chip.Name();
    // The cast to unsigned char matters: tolower() is undefined for a negative char.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return base + "/spi93c46/sim-" + name + "-x" + std::to_string(chip.WordBits()) + ".bin";
}

int MakeFoldersAbove(const std::string& path)
{
    // The search starts at 1 to skip the root's slash, and the last component is never made:
    // "/a/b/c.bin" makes "/a", then "/a/b".
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (::mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return errno;
    return 0;
}
