// SPDX-License-Identifier: GPL-3.0-or-later
// Intel HEX images: what the reader takes, what it refuses and where, and
// what the writer puts out.
#include "files/IntelHex.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

using files::HexError;
using files::ParseIntelHex;

// A four-byte image 11 22 33 44 in two records, and its EOF record.
const std::string A = ":020000001122CB";
const std::string B = ":02000200334485";
const std::string End = ":00000001FF";
const std::vector<std::uint8_t> Image4 = {0x11, 0x22, 0x33, 0x44};

struct Accepted {
    const char* name;
    std::string text;
};

class HexAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(HexAccepted, GivesTheImage)
{
    const auto result = ParseIntelHex(GetParam().text, 4);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result))
        << std::get<HexError>(result).line << ": " << std::get<HexError>(result).message;
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(result), Image4);
}

INSTANTIATE_TEST_SUITE_P(
    Ihex, HexAccepted,
    testing::Values(Accepted{"Plain", A + "\n" + B + "\n" + End + "\n"},
                    Accepted{"NoFinalNewline", A + "\n" + B + "\n" + End},
                    Accepted{"Crlf", A + "\r\n" + B + "\r\n" + End + "\r\n"},
                    Accepted{"BlankLinesAfterEnd", A + "\n" + B + "\n" + End + "\n\n\r\n"},
                    Accepted{"OneRecord", ":040000001122334452\n" + End + "\n"},
                    Accepted{"AnyOrder", B + "\n" + A + "\n" + End + "\n"},
                    Accepted{"LowerCase", ":020000001122cb\n:02000200334485\n:00000001ff\n"},
                    Accepted{"ZeroAddressRecords",
                             ":020000040000FA\n" + A + "\n:020000020000FC\n" + B + "\n" + End + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    std::string text;
    std::size_t line;
    const char* says;
};

class HexRefused : public testing::TestWithParam<Refused> {};

TEST_P(HexRefused, NamesTheLineAndWhy)
{
    const auto result = ParseIntelHex(GetParam().text, 4);
    ASSERT_TRUE(std::holds_alternative<HexError>(result));
    const HexError& error = std::get<HexError>(result);
    EXPECT_EQ(error.line, GetParam().line) << error.message;
    EXPECT_NE(error.message.find(GetParam().says), std::string::npos) << error.message;
}

INSTANTIATE_TEST_SUITE_P(
    Ihex, HexRefused,
    testing::Values(
        Refused{"Checksum", A + "\n:02000200334486\n" + End, 2, "checksum 0x86, the record needs 0x85"},
        Refused{"ByteMissing", A + "\n:0100020033CA\n" + End, 0, "byte 0x03 is missing"},
        Refused{"BytesMissing", A + "\n" + End, 0, "bytes 0x02 to 0x03 are missing"},
        Refused{"Duplicate", A + "\n" + B + "\n:0100010022DC\n" + End, 3, "byte 0x01 is given twice"},
        Refused{"PastTheImage", A + "\n:02000300445562\n" + End, 2, "address 0x0004 is past"},
        Refused{"NoEnd", A + "\n" + B + "\n", 0, "no end-of-file record"},
        Refused{"Empty", "", 0, "no end-of-file record"},
        Refused{"TextAfterEnd", A + "\n" + B + "\n" + End + "\n" + A + "\n", 4, "after the end-of-file"},
        Refused{"EndWithData", A + "\n" + B + "\n:0100000100FE\n", 3, "carries data"},
        Refused{"SegmentNotZero", ":020000020001FB\n" + A + "\n" + B + "\n" + End, 1,
                "segment address 0x0001"},
        Refused{"UpperNotZero", A + "\n:020000040001F9\n" + B + "\n" + End, 2, "upper address 0x0001"},
        Refused{"StartAddressRecord", A + "\n" + B + "\n:0400000300000000F9\n" + End, 3, "record type 0x03"},
        Refused{"LinearStartRecord", ":0400000500000000F7\n" + A + "\n" + B + "\n" + End, 1,
                "record type 0x05"},
        Refused{"NoColon", A + "\n020002003344" + "85\n" + End, 2, "starts with ':'"},
        Refused{"OddDigits", A + "\n:0200020033448\n" + End, 2, "odd number"},
        Refused{"NotHex", A + "\n:02000200334G85\n" + End, 2, "not a hex digit: 'G'"},
        Refused{"LengthDisagrees", ":030000001122CB\n" + B + "\n" + End, 1, "says 3 data bytes but holds 2"},
        Refused{"TooShort", ":00000001\n", 1, "too short"},
        Refused{"EmptyLineBeforeEnd", A + "\n\n" + B + "\n" + End, 2, "empty line"},
        Refused{"TrailingBlank", A + " \n" + B + "\n" + End, 1, "odd number"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHexFormat, WritesSixteenByteRecordsThenTheEnd)
{
    std::vector<std::uint8_t> bytes(17);
    std::iota(bytes.begin(), bytes.end(), 0);
    EXPECT_EQ(files::FormatIntelHex(bytes), ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                            ":0100100010DF\n"
                                            ":00000001FF\n");
}

TEST(IntelHexFormat, ReadsBackWhatItWrote)
{
    for (std::size_t size : {std::size_t{128}, std::size_t{2048}}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
        const auto result = ParseIntelHex(files::FormatIntelHex(bytes), size);
        ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result)) << size;
        EXPECT_EQ(std::get<std::vector<std::uint8_t>>(result), bytes) << size;
    }
}

TEST(IntelHexFormat, AnImageOfTheWrongSizeIsRefusedWhole)
{
    std::vector<std::uint8_t> bytes(128, 0xA5);
    const auto result = ParseIntelHex(files::FormatIntelHex(bytes), 2048);
    ASSERT_TRUE(std::holds_alternative<HexError>(result));
    EXPECT_EQ(std::get<HexError>(result).line, 0u);
    EXPECT_EQ(std::get<HexError>(result).message, "bytes 0x0080 to 0x07FF are missing");
}

}  // namespace
