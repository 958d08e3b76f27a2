// SPDX-License-Identifier: GPL-3.0-or-later
// A production run's serial numbers and its log: the bytes a number takes,
// the serial file, the log's lines, appending to it and reading back the
// last number it gave.
#include "cli/RunLog.h"
#include "cli/SerialNumber.h"
#include "tests/image/ImageTestSupport.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using std::chrono::sys_days;
using std::chrono::year;

// 2^64 - 1, the highest serial number that the type holds.
constexpr std::uint64_t Max64 = 18446744073709551615u;
// A double has 53 bits for the digits, so around 2^60 it cannot hold this number and would round
// it to 2^60. A path that goes through a double somewhere shows up as a lost 1.
constexpr std::uint64_t TwoTo60Plus1 = 1152921504606846977u;

// The text is written as bytes, with no line end added, so a test can leave one out or use "\r\n".
void WriteText(const std::string& path, const std::string& text)
{
    WriteBytes(path, Bytes(text.begin(), text.end()));
}

// Gives the bytes back as they are, line ends included, so a comparison covers the exact content
// of the file.
std::string ReadText(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    return {bytes.begin(), bytes.end()};
}

using BytesOrText = std::variant<std::vector<std::uint8_t>, std::string>;

// "{0x34, 0x12}" or the error's text, so a failure shows both sides readably.
std::string Shown(const BytesOrText& result)
{
    // The error case is taken first. Past this point the variant must hold the bytes, as std::get
    // would throw otherwise.
    if (const auto* text = std::get_if<std::string>(&result))
        return *text;
    std::string shown = "{";
    for (const std::uint8_t b : std::get<std::vector<std::uint8_t>>(result)) {
        char hex[8];
        // `shown` starts as "{", so a size above 1 means that a byte is there already and a comma
        // is due. The longest piece, ", 0x12", is 6 characters and fits in 8 with its end.
        std::snprintf(hex, sizeof hex, "%s0x%02x", shown.size() > 1 ? ", " : "", b);
        shown += hex;
    }
    return shown + "}";
}

TEST(SerialFormat, IsNamedByItsOptionValue)
{
    // The names are matched exactly: "LE" in capitals and the empty name are unknown, and an
    // unknown name gives nullopt rather than some default format.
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
    // Most lengths come as a pair, a number that fits and one that is refused, with the refusal's
    // full text. In le and be, n bytes hold numbers below 256^n, so 256 is too much for 1 byte and
    // 4294967296, or 2^32, for 4. With 8 bytes every 64-bit number fits. Ascii puts one digit in a
    // byte and bcd two, both filled up with zeros on the left, so 12345 needs 5 bytes in ascii and
    // 3 in bcd.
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
    // Both sides go through Shown, so bytes where a reason was expected, or the reverse, still
    // compare as two readable texts.
    for (const auto& row : rows)
        EXPECT_EQ(Shown(SerialBytes(row.number, row.bytes, row.format)), Shown(row.expected))
            << row.number << " in " << row.bytes << " bytes, format " << static_cast<int>(row.format);
}

// Gives each test a scratch folder and a path in it. The file itself is not made, so a test starts
// with a missing serial file unless it writes one.
class SerialFile : public ::testing::Test {
protected:
    ScratchFolder folder;
    // Uses `folder` in its initialiser, so it must stay declared after it.
    std::string path = folder.Path("serial.txt");
};

// "" for a number the file should give, else the reason after "PATH: ".
TEST_F(SerialFile, HoldsDigitsAndALineEndOnly)
{
    const std::string notANumber = "not a serial number: decimal digits and a line end only";
    // One line end is allowed, "\n" or "\r\n", or none. A lone "\r", a second line end, a blank or
    // a sign makes the content no number. The limits are 2^64 - 1, where one more is refused, and
    // 64 bytes: 65 zeros would be the number 0, but are refused for their length. In the rows with
    // an error, `number` is not used.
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
    // Each row overwrites the same file, so the content before it plays no part.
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
    // std::get throws if a number comes back, so a missing file that was read as 0 would fail here
    // too.
    EXPECT_EQ(std::get<std::string>(ReadSerialFile(path)), path + ": No such file or directory");
}

TEST_F(SerialFile, IsReplacedByTheNumberWrittenAndReadsBackTheSame)
{
    WriteText(path, "1000\n");
    // nullopt stands for success; a failure would return its reason as text.
    EXPECT_EQ(WriteSerialFile(path, TwoTo60Plus1), std::nullopt);
    // The 1 at the end of 2^60 + 1 is still there, so the number was not written through a double,
    // and it ends with one '\n'.
    EXPECT_EQ(ReadText(path), "1152921504606846977\n");
    EXPECT_EQ(std::get<std::uint64_t>(ReadSerialFile(path)), TwoTo60Plus1);
    // The folder holds the serial file alone, so a temporary file used for the replacement must be
    // gone by now.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"serial.txt"});

    const std::string fresh = folder.Path("fresh.txt");
    // There need not be a file to replace: writing to a new path makes it.
    EXPECT_EQ(WriteSerialFile(fresh, 7), std::nullopt);
    EXPECT_EQ(ReadText(fresh), "7\n");
}

TEST_F(SerialFile, AFailedWriteSaysWhereAndWhy)
{
    // The folder "missing" does not exist, and the write must not make it. The reason names the
    // path as given.
    const std::string inMissing = folder.Path("missing/serial.txt");
    EXPECT_EQ(WriteSerialFile(inMissing, 1), inMissing + ": No such file or directory");
}

// In a folder the user may not write, a serial file is refused and kept
// whole: read-only, it may not be written; writable, it could only be
// written in place, and a stop halfway would leave half a number. Run as the
// unprivileged user, for whom permissions count.
TEST_F(SerialFile, InAReadOnlyFolderItIsKeptWhole)
{
    const std::string locked = folder.Path("locked");
    const std::string inLocked = locked + "/serial.txt";
    // The folder refuses new files in both rows, and `fileMode` decides the reason given: 0444
    // bars writing the file, 0644 would allow it but only in place.
    const struct {
        mode_t fileMode;
        std::string outcome;
        std::string content;
    } rows[] = {
        {0444, inLocked + ": Permission denied", "1000\n"},
        {0644,
         inLocked + ": no temporary file can be made in " + locked +
             " (Permission denied); it is left as it was, since writing it in place could leave it half "
             "written",
         "1000\n"},
    };
    for (const auto& row : rows) {
        // The lambda runs in a child process and its text comes back as the result. "ok" would
        // mean that the write went through, which neither row allows.
        EXPECT_EQ(InChild(true,
                          [&] {
                              ::mkdir(locked.c_str(), 0755);
                              // The file has to be made while the folder still has mode 0755;
                              // after the chmod to 0555 nothing new could be created in it.
                              WriteText(inLocked, "1000\n");
                              ::chmod(inLocked.c_str(), row.fileMode);
                              ::chmod(locked.c_str(), 0555);
                              // 1001 differs from the 1000 in the file, so the check of the
                              // content below would notice a write that went through, in whole or
                              // in part.
                              return WriteSerialFile(inLocked, 1001).value_or("ok");
                          }),
                  row.outcome);
        EXPECT_EQ(ReadText(inLocked), row.content);
        std::vector<std::string> names;
        // Lists the folder itself, as a temporary file left behind would not show in the serial
        // file's content.
        for (const auto& entry : std::filesystem::directory_iterator(locked))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"serial.txt"});
        ::chmod(locked.c_str(), 0755);
        // The folder must be writable again first, since removing its entries needs that. The next
        // row then makes it anew with its own file mode.
        std::filesystem::remove_all(locked);
    }
}

TEST(LogLine, IsCompactJsonWithTheKeysInOrder)
{
    // The seconds are 0 and must still be written, as 19:34:00.123.
    const auto christmas = sys_days{year{2026} / 12 / 25} + 19h + 34min + 123ms;
    // Month, day, hour, minute and second have one digit and the milliseconds are 6, so each field
    // has to be filled up with zeros: 01-02T03:04:05.006.
    const auto early = sys_days{year{1999} / 1 / 2} + 3h + 4min + 5s + 6ms;
    const struct {
        LogEntry entry;
        std::string line;
    } rows[] = {
        {{christmas,
          "write",
          "93C46",
          16,
          "A1B2C3D4",
          "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
          TwoTo60Plus1,
          {3, 17, 63},
          4,
          1234},
         R"({"time":"2026-12-25T19:34:00.123Z","command":"write","chip":"93C46","org":16,"programmer":"A1B2C3D4",)"
         R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
         R"("serialNumber":1152921504606846977,"differences":[3,17,63],"status":4,"elapsedMs":1234})"
         "\n"},
        {{early, "read", "93C66", 8, "sim", "", std::nullopt, {}, 0, 0},
         R"({"time":"1999-01-02T03:04:05.006Z","command":"read","chip":"93C66","org":8,"programmer":"sim",)"
         R"("differences":[],"status":0,"elapsedMs":0})"
         "\n"},
        {{early, "verify", "93C46", 16, "q\"b\\n\nt\t\x01\x7f", "", 0, {0}, 1, 5},
         R"({"time":"1999-01-02T03:04:05.006Z","command":"verify","chip":"93C46","org":16,)"
         R"("programmer":"q\"b\\n\nt\t\u0001)"
         "\x7f"
         R"(","serialNumber":0,"differences":[0],"status":1,"elapsedMs":5})"
         "\n"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LogLine(row.entry), row.line);
}

TEST(LogLine, KeepsAnyProgrammerNameJson)
{
    // Non-ASCII names pass as they are; bytes that are not UTF-8 become U+FFFD.
    const struct {
        std::string programmer;
        // What a JSON parser must give back, not the bytes in the line: the quotes are escaped on
        // the way out and return here. In the second row the single byte 0xFF becomes U+FFFD, and
        // the control byte after it survives.
        QString parsed;
    } rows[] = {
        {"Grüße \"€\"", QString::fromUtf8("Grüße \"€\"")},
        {"A\xff\x1f", QString::fromUtf8("A\xef\xbf\xbd\x1f")},
    };
    for (const auto& row : rows) {
        LogEntry entry;
        entry.programmer = row.programmer;
        const std::string line = LogLine(entry);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        // Asserted, because a line that does not parse gives an empty object, and the name
        // compared below would then say little about the cause.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        EXPECT_EQ(document.object().value("programmer").toString(), row.parsed) << line;
    }
}

// The same arrangement for the log: a scratch folder and a path in it with no file yet.
class Log : public ::testing::Test {
protected:
    ScratchFolder folder;
    // Built from `folder`, which therefore has to be declared before it.
    std::string path = folder.Path("production.jsonl");
};

TEST_F(Log, LinesAreAppendedAfterWhatIsThere)
{
    WriteText(path, "earlier\n");
    // The line is passed with its own '\n', and the content compared below shows that none is
    // added.
    EXPECT_EQ(AppendLogLine(path, "{\"a\":1}\n"), std::nullopt);
    EXPECT_EQ(AppendLogLine(path, "{\"b\":2}\n"), std::nullopt);
    EXPECT_EQ(ReadText(path), "earlier\n{\"a\":1}\n{\"b\":2}\n");

    const std::string fresh = folder.Path("fresh.jsonl");
    EXPECT_EQ(AppendLogLine(fresh, "{}\n"), std::nullopt);
    EXPECT_EQ(ReadText(fresh), "{}\n");
    // umask() can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    // A new log is readable by others as far as the user's mask allows: with a mask of 027, 0644
    // becomes 0640.
    EXPECT_EQ(info.st_mode & 0777, 0644 & ~mask);
}

TEST_F(Log, ALineTornByACrashDoesNotTakeTheNextAlong)
{
    // The second line has neither its brace nor its line end, as a stop in the middle of a write
    // leaves it.
    WriteText(path, "{\"serialNumber\":5}\n{\"serialNumber\":6");
    EXPECT_EQ(AppendLogLine(path, "{\"serialNumber\":7}\n"), std::nullopt);
    // The append finds no '\n' at the end of the file and puts one first. Without it, 7 would be
    // joined to the torn line and lost with it.
    EXPECT_EQ(ReadText(path), "{\"serialNumber\":5}\n{\"serialNumber\":6\n{\"serialNumber\":7}\n");
    // The torn line is not valid JSON and is passed over, and the whole line after it still
    // counts.
    EXPECT_EQ(std::get<std::optional<std::uint64_t>>(LastLoggedSerial(path)), 7u);
}

TEST_F(Log, AFailedAppendSaysWhereAndWhy)
{
    const std::string inMissing = folder.Path("missing/production.jsonl");
    EXPECT_EQ(AppendLogLine(inMissing, "{}\n"), inMissing + ": No such file or directory");
    // The folder itself is given as the log, so the open fails on what is there rather than on
    // something missing.
    EXPECT_EQ(AppendLogLine(folder.path(), "{}\n"), folder.path() + ": Is a directory");
}

TEST_F(Log, AFifoTakesTheLineWhenSomeoneReadsAndIsRefusedAtOnceWhenNobodyDoes)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Opening a FIFO to write without waiting fails with this error when nobody has it open for
    // reading. A waiting open would hang the test here.
    EXPECT_EQ(AppendLogLine(path, "{}\n"), path + ": No such device or address");

    // O_NONBLOCK lets the reader open at once although there is no writer yet. It must stay open
    // during the append, which would be refused otherwise.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(AppendLogLine(path, "{\"a\":1}\n"), std::nullopt);
    char buffer[64] = {};
    // The line is 8 bytes with its '\n' and arrives whole. The zeros in `buffer` end the text for
    // the comparison that follows.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 8);
    EXPECT_EQ(std::string(buffer), "{\"a\":1}\n");
    ::close(reader);
    // A FIFO keeps no earlier lines, so it gives no serial number. The call must also return
    // without waiting for a writer.
    EXPECT_EQ(std::get<std::optional<std::uint64_t>>(LastLoggedSerial(path)), std::nullopt);
}

TEST_F(Log, TheLastSerialIsTheHighestWholeTopLevelOne)
{
    const struct {
        std::string content;
        std::optional<std::uint64_t> last;
    } rows[] = {
        {"", std::nullopt},
        {"{\"command\":\"read\",\"status\":0}\n{\"command\":\"erase\"}\n", std::nullopt},
        // Through a double both would be 2^60.
        {"{\"serialNumber\":1152921504606846977}\n{\"serialNumber\":1152921504606846976}\n", TwoTo60Plus1},
        {"{\"serialNumber\":18446744073709551614}\n{\"serialNumber\":18446744073709551615}\n", Max64},
        {"{\"command\":\"write\",\"serialNumber\":12,\"status\":0}\n"
         "not json\n"
         "{\"command\":\"read\",\"status\":0}\n"
         "{\"serialNumber\":11}\n"
         "{\"time\":\"2026-12-25T19:34:00.123Z\",\"serialNumber\":99999",
         12u},
        {"{\"serialNumber\":3}\r\n"
         "{\"x\":{\"serialNumber\":500},\"y\":[{\"serialNumber\":600}],\"serialNumber\":4}\n"
         "{\"serialNumber\":\"700\"}\n"
         "{\"serialNumber\":-800}\n"
         "{\"serialNumber\":900.5}\n"
         "{\"serialNumber\":1e3}\n"
         "[{\"serialNumber\":1000}]\n"
         "{\"note\":\"\\\"serialNumber\\\":2000\",\"serialNumber\":2}\n",
         4u},
        {"{\"serial\\u004eumber\" : 42 }\n", 42u},
    };
    for (const auto& row : rows) {
        WriteText(path, row.content);
        // The expected value is wrapped in the full variant, so an error text in place of a number
        // fails the comparison and is printed, instead of throwing.
        EXPECT_EQ(LastLoggedSerial(path), (std::variant<std::optional<std::uint64_t>, std::string>(row.last)))
            << row.content;
    }
}

TEST_F(Log, AMissingLogHoldsNoSerialAndOneThatCannotBeReadIsAnError)
{
    // No file yet is the normal state before the first run, so it counts as a log without numbers.
    EXPECT_EQ(std::get<std::optional<std::uint64_t>>(LastLoggedSerial(path)), std::nullopt);
    EXPECT_EQ(std::get<std::string>(LastLoggedSerial(folder.path())), folder.path() + ": Is a directory");
    // A log that exists but cannot be read must not pass for an empty one, as the numbers in it
    // would then be overlooked. This runs in the child because root may read a file whatever its
    // mode.
    EXPECT_EQ(InChild(true,
                      [&] {
                          WriteText(path, "{\"serialNumber\":4}\n");
                          ::chmod(path.c_str(), 0200);
                          const auto last = LastLoggedSerial(path);
                          // "read" stands for the case where no error came back, so a failure
                          // shows that text instead of an exception in the child.
                          return std::holds_alternative<std::string>(last) ? std::get<std::string>(last)
                                                                           : "read";
                      }),
              path + ": Permission denied");
}

TEST(Sha256Hex, IsLowerCaseHex)
{
    // No bytes at all is valid input and has a digest of its own. The second row shows that the
    // letters a to f come out in lower case.
    const struct {
        std::vector<std::uint8_t> bytes;
        std::string hex;
    } rows[] = {
        {{}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {{'a', 'b', 'c'}, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Sha256Hex(row.bytes), row.hex);
}

}  // namespace
