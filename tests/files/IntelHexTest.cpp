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
// The last byte of a record makes the sum of all its bytes zero modulo 256: here 02+00+02+00+33+44
// is 7B, and 7B+85 is 100. Any edit to a record below needs its last byte worked out again, or the
// checksum becomes a second fault.
const std::string B = ":02000200334485";
const std::string End = ":00000001FF";
const std::vector<std::uint8_t> Image4 = {0x11, 0x22, 0x33, 0x44};

// One spelling of the same four bytes. The text is an owned string because the cases build it by
// joining the records above.
struct Accepted {
    const char* name;
    std::string text;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its type. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class HexAccepted : public testing::TestWithParam<Accepted> {};

TEST_P(HexAccepted, GivesTheImage)
{
    // The second argument is the image size in bytes, and the records must fill exactly that many.
    const auto result = ParseIntelHex(GetParam().text, 4);
    // The streamed part is evaluated only when the assertion fails, which is when the result holds
    // a HexError, so std::get cannot throw there. ASSERT rather than EXPECT leaves the test before
    // the std::get below would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result))
        << std::get<HexError>(result).line << ": " << std::get<HexError>(result).message;
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(result), Image4);
}

// Each text must give Image4, whatever its line ends, trailing blanks, letter case or record
// order. Address records pass here because they hold zero, and start address records pass with any
// value, since neither moves a data byte. The case name becomes part of the test name, so it must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Ihex, HexAccepted,
    testing::Values(
        Accepted{"Plain", A + "\n" + B + "\n" + End + "\n"},
        Accepted{"NoFinalNewline", A + "\n" + B + "\n" + End},
        Accepted{"Crlf", A + "\r\n" + B + "\r\n" + End + "\r\n"},
        Accepted{"CrOnly", A + "\r" + B + "\r" + End + "\r"},
        Accepted{"MixedLineEnds", A + "\r" + B + "\n" + End + "\r\n"},
        Accepted{"BlankLinesAfterEnd", A + "\n" + B + "\n" + End + "\n\n\r\n\r \t\n"},
        Accepted{"TrailingSpace", A + " \n" + B + "   \r\n" + End + " "},
        Accepted{"TrailingTab", A + "\t\n" + B + " \t\n" + End + "\t\r\n"},
        Accepted{"OneRecord", ":040000001122334452\n" + End + "\n"},
        Accepted{"AnyOrder", B + "\n" + A + "\n" + End + "\n"},
        Accepted{"LowerCase", ":020000001122cb\n:02000200334485\n:00000001ff\n"},
        Accepted{"ZeroAddressRecords",
                 ":020000040000FA\n" + A + "\n:020000020000FC\n" + B + "\n" + End + "\n"},
        Accepted{"StartSegmentRecord", A + "\n" + B + "\n:0400000300000000F9\n" + End},
        Accepted{"StartSegmentRecordAnyValue", ":0400000312345678E5\n" + A + "\n" + B + "\n" + End},
        Accepted{"StartLinearRecord", ":0400000500000000F7\n" + A + "\n" + B + "\n" + End},
        Accepted{"StartLinearRecordAsObjcopyWrites", A + "\n" + B + "\n:0400000500000100F6\n" + End + "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
    const char* name;
    std::string text;
    // Counted from 1, with CR, LF and CR LF each ending one line; 0 when the fault belongs to the
    // whole text, such as a missing byte.
    std::size_t line;
    // Counted from 1 with the ':' as column 1, so in ":02000200334G85" the 'G' is at 13; 0 when no
    // single character is at fault.
    std::size_t column;
    const char* says;  // HexErrorText's whole text
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class HexRefused : public testing::TestWithParam<Refused> {};

TEST_P(HexRefused, NamesTheLineColumnAndWhy)
{
    const auto result = ParseIntelHex(GetParam().text, 4);
    // Stops here if the text was taken, since std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<HexError>(result));
    const HexError& error = std::get<HexError>(result);
    EXPECT_EQ(error.line, GetParam().line) << error.message;
    EXPECT_EQ(error.column, GetParam().column) << error.message;
    EXPECT_EQ(files::HexErrorText(error), GetParam().says);
}

using namespace std::string_literals;

// Where a text has several faults, the expected one fixes the order of the checks.
// NotHexBeforeOddCount has 15 characters after the ':', yet the ';' is reported and not the odd
// count; LengthDisagrees also has a wrong checksum, yet the length is reported. In PastTheImage
// the record at 3 holds two bytes, so address 4 is refused on its line before the gap at 2 is
// noticed. The "s" suffix in NulEscaped keeps the NUL that a plain literal would end at, and the
// split after \x01 stops the escape from swallowing the digits that follow.
INSTANTIATE_TEST_SUITE_P(
    Ihex, HexRefused,
    testing::Values(
        Refused{"Checksum", A + "\n:02000200334486\n" + End, 2, 0,
                "line 2: checksum 0x86, the record needs 0x85"},
        Refused{"ByteMissing", A + "\n:0100020033CA\n" + End, 0, 0, "byte 0x03 is missing"},
        Refused{"BytesMissing", A + "\n" + End, 0, 0, "bytes 0x02 to 0x03 are missing"},
        Refused{"Duplicate", A + "\n" + B + "\n:0100010022DC\n" + End, 3, 0,
                "line 3: byte 0x01 is given twice"},
        Refused{"PastTheImage", A + "\n:02000300445562\n" + End, 2, 0,
                "line 2: address 0x0004 is past the image's 4 bytes"},
        Refused{"NoEnd", A + "\n" + B + "\n", 0, 0, "no end-of-file record"},
        Refused{"Empty", "", 0, 0, "no end-of-file record"},
        Refused{"TextAfterEnd", A + "\n" + B + "\n" + End + "\n" + A + "\n", 4, 0,
                "line 4: text after the end-of-file record"},
        Refused{"EndWithData", A + "\n" + B + "\n:0100000100FE\n", 3, 0,
                "line 3: the end-of-file record carries data"},
        Refused{"SegmentNotZero", ":020000020001FB\n" + A + "\n" + B + "\n" + End, 1, 0,
                "line 1: segment address 0x0001 lies outside the image"},
        Refused{"UpperNotZero", A + "\n:020000040001F9\n" + B + "\n" + End, 2, 0,
                "line 2: upper address 0x0001 lies outside the image"},
        Refused{"AddressRecordLength", A + "\n:0100000400FB\n" + B + "\n" + End, 2, 0,
                "line 2: an address record holds two bytes"},
        Refused{"StartSegmentRecordLength", A + "\n" + B + "\n:020000030000FB\n" + End, 3, 0,
                "line 3: a start address record (type 0x03) holds four bytes, not 2"},
        Refused{"StartLinearRecordLength", ":050000050000000000F6\n" + A + "\n" + B + "\n" + End, 1, 0,
                "line 1: a start address record (type 0x05) holds four bytes, not 5"},
        Refused{"UnknownRecordType", A + "\n" + B + "\n:00000006FA\n" + End, 3, 0,
                "line 3: record type 0x06 is not supported"},
        Refused{"NoColon", A + "\n020002003344" + "85\n" + End, 2, 0, "line 2: a record must start with ':'"},
        Refused{"LeadingSpace", A + "\n " + B + "\n" + End, 2, 1,
                "line 2, column 1: a blank before the record's ':'"},
        Refused{"LeadingTabs", A + "\n" + B + "\n\t\t" + End, 3, 1,
                "line 3, column 1: a blank before the record's ':'"},
        Refused{"LeadingBlankNoColon", A + "\n  020002003344" + "85\n" + End, 2, 0,
                "line 2: a record must start with ':'"},
        Refused{"ByteOrderMark", "\xEF\xBB\xBF" + A + "\n" + B + "\n" + End, 1, 0,
                "line 1: the file starts with a UTF-8 byte-order mark; save it without one"},
        Refused{"OddDigits", A + "\n:0200020033448\n" + End, 2, 0,
                "line 2: odd number of hex digits: 13 after the ':'"},
        Refused{"NotHex", A + "\n:02000200334G85\n" + End, 2, 13,
                "line 2, column 13: 'G' is not a hex digit"},
        Refused{"LowerG", ":02000000112g\n", 1, 13, "line 1, column 13: 'g' is not a hex digit"},
        Refused{"NotHexBeforeOddCount", A + "\n:020002003344;85\n" + End, 2, 14,
                "line 2, column 14: ';' is not a hex digit"},
        Refused{"ControlCharEscaped", A + "\n:0200\x01" + "0200334485\n" + End, 2, 6,
                "line 2, column 6: '\\x01' is not a hex digit"},
        Refused{"NulEscaped", A + "\n:02\0"s + "000200334485\n" + End, 2, 4,
                "line 2, column 4: '\\x00' is not a hex digit"},
        Refused{"HighByteEscaped", A + "\n" + B + "\xFF\n" + End, 2, 16,
                "line 2, column 16: '\\xff' is not a hex digit"},
        Refused{"TabInsideEscaped", A + "\n:0200\t0200334485\n" + End, 2, 6,
                "line 2, column 6: '\\t' is not a hex digit"},
        Refused{"LengthDisagrees", ":030000001122CB\n" + B + "\n" + End, 1, 0,
                "line 1: the record says 3 data bytes but holds 2"},
        Refused{"TooShort", ":00000001\n", 1, 0,
                "line 1: record too short: 4 bytes, a record has at least 5"},
        Refused{"EmptyLineBeforeEnd", A + "\n\n" + B + "\n" + End, 2, 0, "line 2: empty line"},
        Refused{"BlanksOnlyBeforeEnd", A + "\n \t\n" + B + "\n" + End, 2, 0, "line 2: empty line"},
        Refused{"CrOnlyCountsLines", A + "\r" + B + "\r:00000001FE\r", 3, 0,
                "line 3: checksum 0xFE, the record needs 0xFF"},
        Refused{"CrLfIsOneLineEnd", A + "\r\n" + B + "\r\n\r\n" + End, 3, 0, "line 3: empty line"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHexFormat, WritesSixteenByteRecordsThenTheEnd)
{
    // One byte more than a full record, so a second, short record must follow at address 0x10. The
    // first checksum is 78 because 10 plus the data's sum of 78 is 88, and 88+78 is 100.
    std::vector<std::uint8_t> bytes(17);
    std::iota(bytes.begin(), bytes.end(), 0);
    EXPECT_EQ(files::FormatIntelHex(bytes), ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                            ":0100100010DF\n"
                                            ":00000001FF\n");
}

TEST(IntelHexFormat, ReadsBackWhatItWrote)
{
    // The larger size takes addresses past 0xFF, so the high address byte is also written and read
    // back.
    for (std::size_t size : {std::size_t{128}, std::size_t{2048}}) {
        std::vector<std::uint8_t> bytes(size);
        // Multiplying by 37, an odd number, gives 256 different values before repeating, and i >>
        // 8 shifts each further block by one: byte 0 is 0x00, byte 256 is 0x01. A record placed
        // 256 bytes off would therefore not compare equal.
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 37 + (i >> 8));
        const auto result = ParseIntelHex(files::FormatIntelHex(bytes), size);
        ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result)) << size;
        EXPECT_EQ(std::get<std::vector<std::uint8_t>>(result), bytes) << size;
    }
}

// A short image is not padded: the 128 bytes end at 0x7F, so the gap runs from 0x0080 to 0x07FF
// and the caller gets an error instead of a partial image.
TEST(IntelHexFormat, AnImageOfTheWrongSizeIsRefusedWhole)
{
    std::vector<std::uint8_t> bytes(128, 0xA5);
    const auto result = ParseIntelHex(files::FormatIntelHex(bytes), 2048);
    ASSERT_TRUE(std::holds_alternative<HexError>(result));
    // Each record is valid by itself, so the error names no line.
    EXPECT_EQ(std::get<HexError>(result).line, 0u);
    EXPECT_EQ(std::get<HexError>(result).message, "bytes 0x0080 to 0x07FF are missing");
}

}  // namespace
