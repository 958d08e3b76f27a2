// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ImageFiles.h"

#include "cli/TextOutput.h"
#include "files/ChipImage.h"
#include "files/IntelHex.h"

#include <cerrno>
#include <fstream>
#include <variant>

namespace {

using Bytes = std::vector<std::uint8_t>;

// No image file comes near this; a device or a pipe that never ends stops here.
constexpr std::size_t MaxFileBytes = 1 << 20;

}  // namespace

std::optional<Failure> LoadWords(const Options& options, std::istream& in, std::vector<std::uint16_t>& words)
{
    const auto size = static_cast<std::size_t>(options.chip.ImageBytes());
    const std::string name = options.file == "-" ? "stdin" : options.file;
    Bytes bytes;
    if (options.file == "-") {
        if (!files::ReadUpTo(in, MaxFileBytes, bytes))
            return Failure{StatusFile, "stdin: read failed"};
    } else {
        std::ifstream file(options.file, std::ios::binary);
        if (!file || !files::ReadUpTo(file, MaxFileBytes, bytes))
            return Failure{StatusFile, options.file + ": " + ImageFileErrorText(errno, options.file)};
    }
    if (bytes.size() > MaxFileBytes)
        return Failure{StatusFile, name + ": more than " + std::to_string(MaxFileBytes) + " bytes"};
    if (options.format == Format::IntelHex) {
        const std::string text(bytes.begin(), bytes.end());
        auto parsed = files::ParseIntelHex(text, size);
        if (auto* error = std::get_if<files::HexError>(&parsed)) {
            std::string where = options.file;
            if (error->line != 0)
                where += ":" + std::to_string(error->line);
            return Failure{StatusFile, where + ": " + error->message};
        }
        bytes = std::get<Bytes>(parsed);
    } else if (bytes.size() != size) {
        return Failure{StatusFile, name + ": " + std::to_string(bytes.size()) + " bytes, not " +
                                       std::to_string(size) + " (" + ChipName(options.chip) + ")"};
    }
    words = files::WordsFromImage(options.chip, bytes);
    return std::nullopt;
}

std::optional<Failure> SaveWords(const Options& options, const std::vector<std::uint16_t>& words,
                                 std::ostream& out)
{
    const Bytes raw = files::ImageFromWords(options.chip, words);
    if (options.file == "-") {
        out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
        out.flush();
        return out ? std::nullopt : std::optional<Failure>(Failure{StatusFile, "stdout: write failed"});
    }
    Bytes bytes(raw.begin(), raw.end());
    if (options.format == Format::IntelHex) {
        const std::string text = files::FormatIntelHex(raw);
        bytes.assign(text.begin(), text.end());
    }
    return Saved(options.file, [&] { SaveFileBytes(options.file, bytes); });
}
