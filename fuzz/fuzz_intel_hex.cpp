// SPDX-License-Identifier: GPL-3.0-or-later
// The Intel HEX reader fed any text, for an image of 128 to 2048 bytes (the
// first input byte picks the size). An image it takes has exactly that many
// bytes and survives the writer and the reader again unchanged; a refusal
// names a line the text has (0: the file as a whole).
#include "FuzzInput.h"

#include "files/IntelHex.h"

#include <algorithm>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const std::size_t imageSize = std::size_t{128} << (input.Byte() % 5);
    const std::string_view text(reinterpret_cast<const char*>(data) + (size - input.Left()), input.Left());

    const auto result = files::ParseIntelHex(text, imageSize);
    if (const auto* error = std::get_if<files::HexError>(&result)) {
        const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        FUZZ_CHECK(error->line <= lines);
        FUZZ_CHECK(!error->message.empty());
        return 0;
    }
    const auto& image = std::get<std::vector<std::uint8_t>>(result);
    FUZZ_CHECK(image.size() == imageSize);
    const auto again = files::ParseIntelHex(files::FormatIntelHex(image), imageSize);
    FUZZ_CHECK(std::holds_alternative<std::vector<std::uint8_t>>(again));
    FUZZ_CHECK(std::get<std::vector<std::uint8_t>>(again) == image);
    return 0;
}
