// SPDX-License-Identifier: GPL-3.0-or-later
// The Intel HEX reader fed any text, for an image of 128 to 2048 bytes (the
// first input byte picks the size). An image it takes has exactly that many
// bytes and survives the writer and the reader again unchanged; a refusal
// names a line the text has (0: the file as a whole) and a column inside
// that line, and its text is printable ASCII whatever bytes the file holds.
#include "FuzzInput.h"

#include "files/IntelHex.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

// The text's lines by their own definition here: LF, CRLF and CR each end one.
std::vector<std::size_t> LineLengths(std::string_view text)
{
    std::vector<std::size_t> lengths(1, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            lengths.push_back(0);
        } else {
            ++lengths.back();
        }
    }
    return lengths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::size_t imageSize = std::size_t{128} << (input.Byte() % 5);
    const std::string_view text(reinterpret_cast<const char*>(data) + (size - input.Left()), input.Left());

    const auto result = files::ParseIntelHex(text, imageSize);
    if (const auto* error = std::get_if<files::HexError>(&result)) {
        const auto lengths = LineLengths(text);
        FUZZ_CHECK(error->line <= lengths.size());
        FUZZ_CHECK(error->line != 0 || error->column == 0);
        FUZZ_CHECK(error->line == 0 || error->column <= lengths[error->line - 1]);
        FUZZ_CHECK(!error->message.empty());
        const std::string shown = files::HexErrorText(*error);
        FUZZ_CHECK(std::all_of(shown.begin(), shown.end(), [](char c) { return c >= 0x20 && c < 0x7F; }));
        return 0;
    }
    const auto& image = std::get<std::vector<std::uint8_t>>(result);
    FUZZ_CHECK(image.size() == imageSize);
    const auto again = files::ParseIntelHex(files::FormatIntelHex(image), imageSize);
    FUZZ_CHECK(std::holds_alternative<std::vector<std::uint8_t>>(again));
    FUZZ_CHECK(std::get<std::vector<std::uint8_t>>(again) == image);
    return 0;
}
