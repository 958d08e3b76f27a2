// SPDX-License-Identifier: GPL-3.0-or-later
// The seven-character word line.
#include "commands/WordLog.h"

#include <gtest/gtest.h>

TEST(WordLog, LinesShowDigitsThenHighAndLowByte)
{
    // The pairs sit on the edges of what is shown as a character: 0x2F gives a dot and 0x30 a "0",
    // 0x7E gives "~" and 0x7F a dot.
    const std::pair<std::uint16_t, const char*> cases[] = {
        {0x4142, "4142 AB"}, {0xFFFF, "FFFF .."}, {0x0000, "0000 .."}, {0x0041, "0041 .A"},
        {0x4100, "4100 A."}, {0x2F30, "2F30 .0"}, {0x7E7F, "7E7F ~."}, {0x2020, "2020 .."},
        {0x3F30, "3F30 ?0"}, {0xABCD, "ABCD .."}, {0x8041, "8041 .A"}, {0x1234, "1234 .4"},
    };
    for (auto [word, line] : cases)
        EXPECT_EQ(WordLine(word), line) << std::hex << word;
}

TEST(WordLog, EveryWordGivesSevenCharactersWithABlankFifth)
{
    // The counter is wider than a word, because a 16-bit one would wrap from 0xFFFF to 0 and never
    // end the loop.
    for (std::uint32_t w = 0; w <= 0xFFFF; ++w) {
        const std::string line = WordLine(static_cast<std::uint16_t>(w));
        ASSERT_EQ(line.size(), 7u);
        ASSERT_EQ(line[4], ' ');
        ASSERT_EQ(std::stoul(line.substr(0, 4), nullptr, 16), w);
    }
}
