// SPDX-License-Identifier: GPL-3.0-or-later
// A production run's serial numbers: the bytes a number takes and the
// serial file.
#include "cli/SerialNumber.h"
#include "tests/image/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t Max64 = 18446744073709551615u;
constexpr std::uint64_t TwoTo60Plus1 = 1152921504606846977u;

void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

using BytesOrText = std::variant<std::vector<std::uint8_t>, std::string>;

// "{0x34, 0x12}" or the error's text, so a failure shows both sides readably.
std::string Shown(const BytesOrText& result)
{
    if (const auto* text = std::get_if<std::string>(&result))
        return *text;
    std::string shown = "{";
    for (const std::uint8_t b : std::get<std::vector<std::uint8_t>>(result)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s0x%02x", shown.size() > 1 ? ", " : "", b);
        shown += hex;
    }
    return shown + "}";
}

TEST(SerialFormat, IsNamedByItsOptionValue)
{
    const struct {
        const char* name;
        std::optional<SerialFormat> format;
    } rows[] = {{"le", SerialFormat::LittleEndian},
                {"be", SerialFormat::BigEndian},
                {"ascii", SerialFormat::Ascii},
                {"bcd", SerialFormat::Bcd},
                {"LE", std::nullopt},
                {"", std::nullopt},
                {"hex", std::nullopt}};
    for (const auto& row : rows)
        EXPECT_EQ(SerialFormatNamed(row.name), row.format) << row.name;
}

TEST(SerialBytes, TakeTheFormatsLayoutOrSayWhyTheNumberDoesNotFit)
{
    using B = std::vector<std::uint8_t>;
    using T = std::string;
    const struct {
        SerialFormat format;
        std::size_t bytes;
        std::uint64_t number;
        BytesOrText expected;
    } rows[] = {
        {SerialFormat::LittleEndian, 1, 0xAB, B{0xAB}},
        {SerialFormat::LittleEndian, 1, 256, T{"serial number 256 does not fit 1 byte"}},
        {SerialFormat::LittleEndian, 2, 0x1234, B{0x34, 0x12}},
        {SerialFormat::LittleEndian, 2, 65536, T{"serial number 65536 does not fit 2 bytes"}},
        {SerialFormat::LittleEndian, 4, 0x12345678, B{0x78, 0x56, 0x34, 0x12}},
        {SerialFormat::LittleEndian, 4, 4294967296, T{"serial number 4294967296 does not fit 4 bytes"}},
        {SerialFormat::LittleEndian, 8, 0x0102030405060708,
         B{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {SerialFormat::LittleEndian, 8, Max64, B{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {SerialFormat::LittleEndian, 0, 1, T{"--serial-bytes is 0; le takes 1 to 8"}},
        {SerialFormat::BigEndian, 1, 0xAB, B{0xAB}},
        {SerialFormat::BigEndian, 2, 0x1234, B{0x12, 0x34}},
        {SerialFormat::BigEndian, 2, 65536, T{"serial number 65536 does not fit 2 bytes"}},
        {SerialFormat::BigEndian, 4, 0x12345678, B{0x12, 0x34, 0x56, 0x78}},
        {SerialFormat::BigEndian, 4, 4294967295, B{0xFF, 0xFF, 0xFF, 0xFF}},
        {SerialFormat::BigEndian, 4, 4294967296, T{"serial number 4294967296 does not fit 4 bytes"}},
        {SerialFormat::BigEndian, 8, 0x0102030405060708, B{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
        {SerialFormat::BigEndian, 9, 1, T{"--serial-bytes is 9; be takes 1 to 8"}},
        {SerialFormat::Ascii, 1, 7, B{'7'}},
        {SerialFormat::Ascii, 1, 10, T{"serial number 10 needs 2 digits; --serial-bytes is 1"}},
        {SerialFormat::Ascii, 2, 7, B{'0', '7'}},
        {SerialFormat::Ascii, 4, 42, B{'0', '0', '4', '2'}},
        {SerialFormat::Ascii, 4, 1000, B{'1', '0', '0', '0'}},
        {SerialFormat::Ascii, 4, 123456, T{"serial number 123456 needs 6 digits; --serial-bytes is 4"}},
        {SerialFormat::Ascii, 8, 12345678, B{'1', '2', '3', '4', '5', '6', '7', '8'}},
        {SerialFormat::Ascii, 8, 123456789, T{"serial number 123456789 needs 9 digits; --serial-bytes is 8"}},
        {SerialFormat::Ascii, 0, 1, T{"--serial-bytes is 0; ascii takes 1 or more"}},
        {SerialFormat::Bcd, 1, 7, B{0x07}},
        {SerialFormat::Bcd, 1, 42, B{0x42}},
        {SerialFormat::Bcd, 1, 100, T{"serial number 100 needs 2 bytes in bcd; --serial-bytes is 1"}},
        {SerialFormat::Bcd, 2, 123, B{0x01, 0x23}},
        {SerialFormat::Bcd, 2, 1234, B{0x12, 0x34}},
        {SerialFormat::Bcd, 2, 12345, T{"serial number 12345 needs 3 bytes in bcd; --serial-bytes is 2"}},
        {SerialFormat::Bcd, 4, 123456, B{0x00, 0x12, 0x34, 0x56}},
        {SerialFormat::Bcd, 4, 12345678, B{0x12, 0x34, 0x56, 0x78}},
        {SerialFormat::Bcd, 4, 123456789,
         T{"serial number 123456789 needs 5 bytes in bcd; --serial-bytes is 4"}},
        {SerialFormat::Bcd, 8, 0, B{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {SerialFormat::Bcd, 8, 9876543210123456, B{0x98, 0x76, 0x54, 0x32, 0x10, 0x12, 0x34, 0x56}},
        {SerialFormat::Bcd, 8, 12345678901234567,
         T{"serial number 12345678901234567 needs 9 bytes in bcd; --serial-bytes is 8"}},
        {SerialFormat::Bcd, 0, 1, T{"--serial-bytes is 0; bcd takes 1 or more"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Shown(SerialBytes(row.number, row.bytes, row.format)), Shown(row.expected))
            << row.number << " in " << row.bytes << " bytes, format " << static_cast<int>(row.format);
}

class SerialFile : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::string path = folder.Path("serial.txt");
};

// "" for a number the file should give, else the reason after "PATH: ".
TEST_F(SerialFile, HoldsDigitsAndALineEndOnly)
{
    const std::string notANumber = "not a serial number: decimal digits and a line end only";
    const struct {
        std::string content;
        std::uint64_t number;
        std::string error;
    } rows[] = {
        {"1000\n", 1000, ""},
        {"1000", 1000, ""},
        {"1000\r\n", 1000, ""},
        {"0\n", 0, ""},
        {"18446744073709551615\n", Max64, ""},
        {"", 0, "empty, no serial number in it"},
        {"\n", 0, "empty, no serial number in it"},
        {"abc\n", 0, notANumber},
        {"-1\n", 0, notANumber},
        {" 12\n", 0, notANumber},
        {"12 \n", 0, notANumber},
        {"12\n\n", 0, notANumber},
        {"12\r", 0, notANumber},
        {"18446744073709551616\n", 0, "serial number above 18446744073709551615"},
        {std::string(65, '0'), 0, "more than 64 bytes, not a serial number"},
    };
    for (const auto& row : rows) {
        WriteText(path, row.content);
        const auto read = ReadSerialFile(path);
        if (row.error.empty())
            EXPECT_EQ(read, (std::variant<std::uint64_t, std::string>(row.number))) << row.content;
        else
            EXPECT_EQ(read, (std::variant<std::uint64_t, std::string>(path + ": " + row.error)))
                << row.content;
    }
}

TEST_F(SerialFile, AMissingOneSaysSo)
{
    EXPECT_EQ(std::get<std::string>(ReadSerialFile(path)), path + ": No such file or directory");
}

TEST_F(SerialFile, IsReplacedByTheNumberWrittenAndReadsBackTheSame)
{
    WriteText(path, "1000\n");
    EXPECT_EQ(WriteSerialFile(path, TwoTo60Plus1), std::nullopt);
    EXPECT_EQ(ReadText(path), "1152921504606846977\n");
    EXPECT_EQ(std::get<std::uint64_t>(ReadSerialFile(path)), TwoTo60Plus1);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"serial.txt"});

    const std::string fresh = folder.Path("fresh.txt");
    EXPECT_EQ(WriteSerialFile(fresh, 7), std::nullopt);
    EXPECT_EQ(ReadText(fresh), "7\n");
}

TEST_F(SerialFile, AFailedWriteSaysWhereAndWhy)
{
    const std::string inMissing = folder.Path("missing/serial.txt");
    EXPECT_EQ(WriteSerialFile(inMissing, 1), inMissing + ": No such file or directory");
}

// In a folder the user may not write, a read-only serial file is refused and
// kept whole; a writable one is written in place, since no temporary file can
// be made beside it. Run as the unprivileged user, for whom permissions count.
TEST_F(SerialFile, InAReadOnlyFolderItIsKeptWholeOrWrittenWhole)
{
    const std::string locked = folder.Path("locked");
    const std::string inLocked = locked + "/serial.txt";
    const struct {
        mode_t fileMode;
        std::string outcome;
        std::string content;
    } rows[] = {
        {0444, inLocked + ": Permission denied", "1000\n"},
        {0644, "ok", "1001\n"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(InChild(true,
                          [&] {
                              ::mkdir(locked.c_str(), 0755);
                              WriteText(inLocked, "1000\n");
                              ::chmod(inLocked.c_str(), row.fileMode);
                              ::chmod(locked.c_str(), 0555);
                              return WriteSerialFile(inLocked, 1001).value_or("ok");
                          }),
                  row.outcome);
        EXPECT_EQ(ReadText(inLocked), row.content);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(locked))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"serial.txt"});
        ::chmod(locked.c_str(), 0755);
        std::filesystem::remove_all(locked);
    }
}

}  // namespace
