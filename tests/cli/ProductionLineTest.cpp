// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli from scripts and on a production line: every name and every
// output right, the chip in the socket checked before it is changed, parts
// of the chip, serial numbers, the log and one chip after another.
#include "cli/Arguments.h"
#include "cli/Cli.h"
#include "sim/VirtualFt245.h"
#include "tests/cli/CliFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A QString argument from bytes, as main makes it.
QString Arg(const std::string& bytes) { return ArgumentFromBytes(bytes); }

// Malformed text, or anything left over after the first object, makes fromJson give a null
// document, and object() then gives an empty object. A key looked up in it reads as 0 or an empty
// string, so a broken output shows as a failed expectation instead of a crash.
QJsonObject JsonOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Counts line ends, so a last line without its '\n' is not counted.
int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// The fixture's Run covers ordinary runs. The two runners here build the streams themselves, to
// set conditions a test cannot get from string streams: a stdout that fails, and a stdout that is
// a terminal. Their programmer factory hands back an empty pointer, so the tests call them with
// --sim.
class ProductionLine : public Cli {
protected:
    // Gives a std::string where Path gives a command-line argument: for texts expected in the
    // output, for system calls, and for names with bytes that are not UTF-8, which go through Arg.
    std::string P(const std::string& name) const { return (dir / name).string(); }

    // Runs with stdout's end failing with `error`.
    CliRun RunOutFailing(const QStringList& arguments, int error)
    {
        std::istringstream in;
        std::ostringstream out, err;
        // The string stream itself keeps accepting text, so the failure comes from the last member
        // alone, a callable that returns an errno value. What the run wrote is still in `out`
        // afterwards.
        CliStreams streams{in, out, err, false, false, [error] { return error; }};
        // The second member maps a chip to its state file through the fixture's StateOf, so these
        // runs use the same virtual chips as Run does.
        const CliEnvironment environment{[] { return std::shared_ptr<FtBackend>(); },
                                         [this](const ChipGeometry& chip) { return StateOf(chip); },
                                         {}};
        const int status = RunCli(arguments, streams, environment);
        return {status, out.str(), err.str()};
    }
    CliRun RunOnTerminal(const QStringList& arguments)
    {
        std::istringstream in;
        std::ostringstream out, err;
        // The second flag says that stdout is a terminal; the empty callable leaves stdout without
        // an error to report.
        CliStreams streams{in, out, err, false, true, {}};
        const CliEnvironment environment{[] { return std::shared_ptr<FtBackend>(); },
                                         [this](const ChipGeometry& chip) { return StateOf(chip); },
                                         {}};
        const int status = RunCli(arguments, streams, environment);
        return {status, out.str(), err.str()};
    }
};

// Each finding of a run from scripts, as a row: what was run, the status,
// and a text that stdout or stderr must hold.
TEST_F(ProductionLine, EachFindingFromScripts)
{
    // The reference for the whole table: the chip is loaded with it below, and each Intel HEX
    // variant encodes the same bytes, so "the chip matches" proves that the variant was decoded in
    // full.
    const Bytes image = PatternBytes();
    WriteFile(dir / "image.bin", image);
    // The hex escape ends at the '.', which is no hex digit, so the name holds the single byte
    // 0xFF. That byte cannot occur in UTF-8.
    WriteFile(dir / "img\xff.bin", image);
    fs::create_directories(dir / "folder");
    const std::string hexImage = [&] {
        // 16 bytes a record, as FormatIntelHex writes them, then the end.
        std::string text;
        // Each pass takes 16 bytes without checking for a short rest, so the image's size has to
        // be a multiple of 16.
        for (std::size_t at = 0; at < image.size(); at += 16) {
            char head[16];
            std::snprintf(head, sizeof head, ":10%04X00", static_cast<unsigned>(at));
            std::string record = head;
            // The checksum covers the length byte 0x10, both address bytes, the record type and
            // the data. The type is 00 here and adds nothing.
            unsigned sum = 0x10 + (at >> 8) + (at & 0xFF);
            for (std::size_t i = 0; i < 16; ++i) {
                char byte[4];
                std::snprintf(byte, sizeof byte, "%02X", image[at + i]);
                record += byte;
                sum += image[at + i];
            }
            char check[4];
            // The check byte brings the record's sum to 0 modulo 256. The end record shows it: its
            // bytes add up to 01, so its check byte is FF. The outer mask matters when the low
            // byte of the sum is 0: 0x100 would otherwise print as three digits.
            std::snprintf(check, sizeof check, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
            text += record + check + "\n";
        }
        return text + ":00000001FF\n";
    }();
    const auto writeText = [&](const char* name, const std::string& text) {
        WriteFile(dir / name, Bytes(text.begin(), text.end()));
    };
    writeText("upper.HEX", hexImage);
    std::string trailing = hexImage;
    // The blanks go in before the first line end, so just the first record has them.
    trailing.insert(trailing.find('\n'), "  \t");
    writeText("trailing.hex", trailing);
    writeText("leading.hex", " " + hexImage);
    // These three bytes are the UTF-8 byte-order mark. They stand before the first ':', and the
    // row expects a message that names the mark rather than a general syntax error.
    writeText("bom.hex", "\xEF\xBB\xBF" + hexImage);
    std::string crOnly = hexImage;
    // No '\n' is left in the text, so a reader that splits at '\n' alone would see the whole file
    // as one line.
    std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
    writeText("cr.hex", crOnly);
    // Types 03 and 05 give a start address for a processor and hold no data for the chip. Their
    // check bytes are right: 04+03+10 is 0x17, giving E9, and 04+05+10 is 0x19, giving E7. A
    // refusal could thus come from the type alone.
    writeText("start.hex", ":0400000300001000E9\n:0400000500001000E7\n" + hexImage);
    {
        // 100 MB without writing them.
        const int fd = ::open(P("big.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Extending an empty file leaves a hole, so it has its full size at once. The size is 100
        // * 1024 * 1024, which the row below expects to see as 104,857,600.
        ASSERT_EQ(::ftruncate(fd, 104857600), 0);
        ::close(fd);
    }
    // This loads the default chip for the rows that verify. Its contents must last through the
    // table, which they do because the rows that would write to a chip are refused first.
    ASSERT_EQ(Run({"--sim", "--quiet", "write", Path("image.bin")}).status, 0);
    // Nobody opens the other end of this FIFO, so a plain open for reading would block. If the
    // check for a regular file were lost, the test would hang rather than fail.
    ASSERT_EQ(::mkfifo(P("fifo").c_str(), 0600), 0);
    Bytes other = image;
    // Byte 6 is the low byte of word 3, so one word differs and the message is in the singular.
    other[6] ^= 0xFF;
    WriteFile(dir / "other.bin", other);

    // `shown` is a std::string because some rows build it from P(); a pointer into that temporary
    // would dangle.
    struct Row {
        const char* finding;
        QStringList arguments;
        int status;
        std::string shown;  // in stdout or stderr
    };
    // The rows also pin down the exit statuses: 0 for success, 1 for a chip that differs, 2 for
    // wrong usage, 3 for no programmer and 4 for a file that cannot be used. /dev/zero has no size
    // to report, so its message says "more than 128 bytes", while the regular file's gives the
    // exact count.
    const std::vector<Row> rows = {
        {"a file name that is not UTF-8 is opened as given",
         {"--sim", "verify", Arg(P("img\xff.bin"))},
         0,
         "verify: the chip matches " + P("img\\xff.bin")},
        {"--quiet still says what failed",
         {"--sim", "--quiet", "verify", Path("other.bin")},
         1,
         "verify: 1 word differs from"},
        {"upper-case .HEX is Intel HEX", {"--sim", "verify", Path("upper.HEX")}, 0, "the chip matches"},
        {"trailing blanks in Intel HEX", {"--sim", "verify", Path("trailing.hex")}, 0, "the chip matches"},
        {"CR-only line ends", {"--sim", "verify", Path("cr.hex")}, 0, "the chip matches"},
        {"start-address records", {"--sim", "verify", Path("start.hex")}, 0, "the chip matches"},
        {"a leading blank", {"--sim", "verify", Path("leading.hex")}, 4, "line 1"},
        {"a byte-order mark", {"--sim", "verify", Path("bom.hex")}, 4, "byte-order mark"},
        {"/dev/zero against the chip's size",
         {"--sim", "write", "/dev/zero"},
         4,
         "spi93c46-cli: /dev/zero: is more than 128 bytes; a 93C46 holds 128"},
        {"a 100 MB file against the chip's size",
         {"--sim", "write", Path("big.bin")},
         4,
         "big.bin: is 104,857,600 bytes; a 93C46 holds 128"},
        {"a directory as FILE", {"--sim", "verify", Path("folder")}, 4, "folder: Is a directory"},
        {"a state file that holds no chip",
         {"--sim", "--sim-state", "/proc/version", "dump"},
         4,
         "/proc/version: does not hold a virtual chip"},
        {"--trace on a full disk",
         {"--sim", "--trace", "/dev/full", "dump"},
         4,
         "/dev/full: No space left on device"},
        {"a FIFO as the state is refused, not waited on",
         {"--sim", "--sim-state", Path("fifo"), "dump"},
         4,
         "fifo: is not a regular file"},
        {"--sim-state makes no folder",
         {"--sim", "--sim-state", Path("no/such/state.bin"), "pattern"},
         4,
         "state.bin: No such file or directory"},
        {"--trace makes no folder",
         {"--sim", "--trace", Path("no/such/t.vcd"), "dump"},
         4,
         "t.vcd: No such file or directory"},
        {"a usage error with --json is JSON", {"--json", "--sim", "frobnicate"}, 2, "{\"elapsedMs\""},
        {"a log's name is shown escaped",
         {"--sim", "--log", Arg(P("no/l\xff.log")), "blank"},
         4,
         "no/l\\xff.log: No such file or directory\n"},
        {"no programmer: one line",
         {"dump"},
         3,
         "spi93c46-cli: no programmer found (is it plugged in? see ACCESS in spi93c46-cli(1))\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.finding);
        const CliRun run = Run(row.arguments);
        EXPECT_EQ(run.status, row.status) << run.out << run.err;
        // Both streams are searched together, so a row does not settle which one holds the text.
        // Later tests do that where it matters.
        EXPECT_NE((run.out + run.err).find(row.shown), std::string::npos) << run.out << run.err;
    }
    // Several rows name files below "no", so one check after the loop covers the state, the trace
    // and the log.
    EXPECT_FALSE(fs::exists(dir / "no")) << "no folder made";
}

TEST_F(ProductionLine, ANameThatIsNotUtf8IsTheFileWrittenAndIsShownEscaped)
{
    ASSERT_EQ(Run({"--sim", "--quiet", "pattern"}).status, 0);
    const std::string name = P("out\xfe\xff.bin");
    // --trace follows the command and its FILE here, so this also holds options to be accepted in
    // that place.
    const CliRun read = Run({"--sim", "--json", "read", Arg(name), "--trace", Arg(P("t\x80.vcd"))});
    EXPECT_EQ(read.status, 0) << read.err;
    // Opened with the raw bytes: the file on disk has the name as given, and just the displayed
    // form is escaped.
    EXPECT_EQ(ReadFile(name).size(), 128u);
    EXPECT_TRUE(fs::exists(P("t\x80.vcd")));
    // JSON text has to be valid Unicode and cannot carry the raw bytes. The value holds a
    // backslash, an 'x' and two hex digits for each of them.
    EXPECT_EQ(JsonOf(read.out)["file"].toString().toStdString(), P("out\\xfe\\xff.bin"));
}

// Whatever the run wrote to stdout must have reached it.
TEST_F(ProductionLine, AFailedStdoutIsStatus4WithTheSystemsReason)
{
    WriteFile(dir / "image.bin", PatternBytes());
    struct Row {
        QStringList arguments;
        int error;
        const char* reason;
    };
    // The rows cover the kinds of output: plain text, a JSON object and the chip's raw bytes. The
    // reason after "stdout: " is the system's text for the injected errno value.
    const Row rows[] = {
        {{"--sim", "dump"}, ENOSPC, "spi93c46-cli: stdout: No space left on device"},
        {{"--sim", "probe"}, ENOSPC, "spi93c46-cli: stdout: No space left on device"},
        {{"--sim", "--json", "verify", Path("image.bin")},
         EBADF,
         "spi93c46-cli: stdout: Bad file descriptor"},
        {{"--sim", "read", "-"}, EPIPE, "spi93c46-cli: stdout: Broken pipe"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const CliRun run = RunOutFailing(row.arguments, row.error);
        EXPECT_EQ(run.status, 4);
        EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
    }
}

TEST_F(ProductionLine, WithJsonEveryRunPrintsOneObject)
{
    // In order: no command, a read without FILE, an unknown chip and one argument too many. Each
    // must fail as usage, and the diagnostic has to arrive inside the object, so that a script can
    // parse stdout whatever happened.
    const QStringList usage[] = {{"--json", "--sim"},
                                 {"--json", "read"},
                                 {"--json", "--chip", "93c99", "dump"},
                                 {"--json", "--sim", "write", "a", "b"}};
    for (const QStringList& arguments : usage) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CliRun run = Run(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(Lines(run.out), 1);
        const QJsonObject json = JsonOf(run.out);
        EXPECT_EQ(json["status"].toInt(), 2);
        // first() of an empty array gives an undefined value, which reads as an empty string, so a
        // missing message fails here too.
        EXPECT_FALSE(json["messages"].toArray().first().toString().isEmpty());
    }
    const CliRun run = Run({"--json", "--sim", "blank"});
    EXPECT_TRUE(JsonOf(run.out).contains("elapsedMs"));
}

TEST_F(ProductionLine, IntelHexThroughStdinAndStdout)
{
    ASSERT_EQ(Run({"--sim", "--quiet", "pattern"}).status, 0);
    const CliRun read = Run({"--sim", "--format", "ihex", "read", "-"});
    ASSERT_EQ(read.status, 0) << read.err;
    // Eleven characters: ':', the length 10, the address 0000, the type 00 and the first data
    // byte, which is 00 because the pattern's word 0 is 0x0000.
    EXPECT_EQ(read.out.substr(0, 11), ":1000000000");
    EXPECT_EQ(read.out.substr(read.out.size() - 12), ":00000001FF\n");
    // The erase makes the round trip count: without it the chip would still hold the pattern, and
    // a write that did nothing would go unnoticed.
    ASSERT_EQ(Run({"--sim", "--quiet", "erase"}).status, 0);
    // The second argument is the programmer, none here since --sim brings its own; the third is
    // the text on stdin.
    const CliRun write = Run({"--sim", "--format", "ihex", "write", "-"}, nullptr, read.out);
    EXPECT_EQ(write.status, 0) << write.err;
    // No --format this time, so the name alone picks Intel HEX. The comparison below also proves
    // the write from stdin, as this text comes from the chip after it was erased and written
    // again.
    EXPECT_EQ(Run({"--sim", "--quiet", "read", Path("OUT.HEX")}).status, 0);
    const Bytes hex = ReadFile(dir / "OUT.HEX");
    EXPECT_EQ(std::string(hex.begin(), hex.end()), read.out) << "a .HEX name is written as Intel HEX";
}

TEST_F(ProductionLine, ReadToATerminalIsRefused)
{
    // The same command succeeds in the tests where stdout is not a terminal, so the refusal rests
    // on the terminal flag.
    const CliRun run = RunOnTerminal({"--sim", "read", "-"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("spi93c46-cli: stdout is a terminal; redirect it or give a FILE"),
              std::string::npos);
    // A run that opens the virtual chip leaves a state file, so its absence shows that the refusal
    // came first.
    EXPECT_FALSE(fs::exists(state)) << "the chip was not touched";
}

TEST_F(ProductionLine, MessagesCountInTheSingularAndResultsGoToStdout)
{
    Bytes image(128, 0xFF);
    // Nothing has been written to the chip in this test, so it is blank. Byte 6 is the low byte of
    // word 3, which makes the file's word 0xff12 against the chip's 0xffff.
    image[6] = 0x12;
    WriteFile(dir / "one.bin", image);
    const CliRun run = Run({"--sim", "verify", Path("one.bin")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("verify: 1 word differs from"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0x03: chip 0xffff, file 0xff12"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << "a difference is a result, not a diagnostic";
}

// One default state file for each member and word size.
TEST_F(ProductionLine, EachChipHasItsOwnDefaultState)
{
    // The order matters: the x8 erase comes last, so if it shared a state file with the 93C46 x16,
    // the pattern checked below would be gone.
    ASSERT_EQ(Run({"--sim", "--quiet", "pattern"}).status, 0);
    ASSERT_EQ(Run({"--sim", "--quiet", "--chip", "93c56", "pattern"}).status, 0);
    ASSERT_EQ(Run({"--sim", "--quiet", "--chip", "93c46", "--org", "8", "erase"}).status, 0);
    const CliRun dump = Run({"--sim", "dump"});
    // Thirty characters: six for "0x00: ", then six for each of four words with its two blanks.
    EXPECT_EQ(dump.out.substr(0, 30), "0x00: 0000  0001  0002  0003  ") << "the 93C46 x16 kept its words";

    // An explicit state of another chip is refused, unless it starts afresh.
    const QString other = QString::fromStdString(StateOf({ChipMember::C56, Organisation::Word16}));
    const CliRun refused = Run({"--sim", "--sim-state", other, "dump"});
    EXPECT_EQ(refused.status, 4);
    EXPECT_NE(refused.err.find("holds a 93C56 x16; the socket has a 93C46 x16 (--sim-new starts it afresh)"),
              std::string::npos)
        << refused.err;
    const CliRun fresh = Run({"--sim", "--sim-state", other, "--sim-new", "blank"});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    // Run without --sim-new, which shows that the fresh chip was saved over the old one and not
    // just used for a single run.
    EXPECT_EQ(Run({"--sim", "--sim-state", other, "blank"}).status, 0) << "now it holds a 93C46";
}

// The chip in the socket is checked before anything is written to it.
TEST_F(ProductionLine, AWrongChipInTheSocketIsRefusedAndLeftAsItWas)
{
    WriteFile(dir / "image.bin", PatternBytes());
    const ChipGeometry c86{ChipMember::C86, Organisation::Word16};
    Bytes held(2048);
    // The cast keeps the value modulo 256. As 13 is odd, 256 bytes in a row are all different, so
    // a stray write or an erase can hardly leave the image equal.
    for (std::size_t i = 0; i < held.size(); ++i)
        held[i] = static_cast<std::uint8_t>(i * 13 + 1);
    WriteState(held, c86);
    struct Row {
        QStringList arguments;
        const char* text;
    };
    // --sim-socket sets the chip that is really there, while --chip, left at its default, sets the
    // one the command expects. A 93C86 x16 has 2048 / 2 = 1024 words and so 10 address bits; a
    // 93C46 x16 has 64 words and 6 bits.
    const QStringList socket{"--sim", "--sim-socket", "93c86", "--sim-state",
                             QString::fromStdString(StateOf(c86))};
    // The last row names the socket again, with ":16", because --org 8 changes the expected word
    // size. The chip still answers with 10 bits, while 128 words of 8 bits need 7.
    const Row rows[] = {
        {{"write", Path("image.bin")}, "the chip answers with 10 address bits; a 93C46 x16 has 6"},
        {{"erase"}, "the chip answers with 10 address bits; a 93C46 x16 has 6"},
        {{"pattern"}, "the chip answers with 10 address bits; a 93C46 x16 has 6"},
        {{"--sim-socket", "93c86:16", "--org", "8", "erase"},
         "the chip answers with 10 address bits; a 93C46 x8 has 7"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const CliRun run = Run(socket + row.arguments);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(row.text), std::string::npos) << run.err;
        // Compared after each row, since the rows share one state file and a change made by one
        // would carry over to the next.
        EXPECT_EQ(StateImage(c86), held) << "nothing was written";
    }
    // What the socket holds reads back as it was.
    const CliRun read = Run(socket + QStringList{"--chip", "93c86", "read", Path("back.bin")});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(ReadFile(dir / "back.bin"), held);
    // --force skips the check: the instructions go, with the wrong width.
    const CliRun forced = Run(socket + QStringList{"--force", "erase"});
    EXPECT_EQ(forced.status, 1);
    EXPECT_EQ(forced.err.find("answers with"), std::string::npos) << forced.err;
    EXPECT_NE(forced.out.find("not blank"), std::string::npos) << forced.out;
}

// The check's READ holds wherever a word-by-word read does, on every
// option of the virtual programmer, and where a slow DO makes the reads at
// the default pace fail too: it runs at a pace of its own.
TEST_F(ProductionLine, TheWidthCheckHoldsOnEveryVirtualProgrammer)
{
    // `reads` tells whether plain reads work with these options. The width has to be found either
    // way.
    struct Row {
        QStringList behaviour;
        bool reads;  // word by word at the default pace
    };
    // A DO delay of 2000 fails at the default pace and passes at 19200 baud, so those rows differ
    // in pace alone. The check itself runs at 19200, as TheWidthCheckPutsThePaceBack shows, which
    // is why it finds the width even where `reads` is false.
    const Row rows[] = {
        {{}, true},
        {{"--sim-sampling", "continuous"}, true},
        {{"--sim-sampling", "twice"}, true},
        {{"--sim-usb", "shared"}, true},
        {{"--sim-fifo-full", "drop"}, true},
        {{"--sim-do-delay", "2000"}, false},
        {{"--sim-do-delay", "2000", "--baud", "19200"}, true},
        // The slowest pace there is, where the ready wait's frame is longest.
        {{"--sim-sampling", "continuous", "--baud", "2400"}, true},
        {{"--sim-busy-restart"}, true},
        {{"--sim-no-sequential"}, true},
        {{"--sim-slow-cell", "5"}, true},
        {{"--sim-usb-turnaround", "1000"}, true},
        {{"--sim-usb", "shared", "--sim-usb-slots", "17", "--sim-usb-foreign", "8"}, true},
        {{"--sim-usb-in-flight", "1", "--sim-usb-turnaround", "250"}, true},
        // Samples lost while the one transfer is out: each READ is asked again.
        {{"--sim-usb-in-flight", "1", "--sim-usb-turnaround", "2000", "--sim-fifo-full", "drop"}, true},
        {{"--sim-usb", "shared", "--sim-fifo-full", "drop", "--sim-do-delay", "2000", "--sim-sampling",
          "twice"},
         false},
    };
    struct Chip {
        QStringList arguments;
        std::size_t bytes;
        int addressBits;
    };
    // The two ends of the range of widths: 128 bytes in 16-bit words are 64 addresses, or 6 bits,
    // and 2048 bytes in 8-bit words are 2048 addresses, or 11 bits.
    const Chip chips[] = {{{}, 128, 6}, {{"--chip", "93c86", "--org", "8"}, 2048, 11}};
    for (const Chip& chip : chips) {
        WriteFile(dir / "image.bin", PatternBytes(chip.bytes));
        for (const Row& row : rows) {
            SCOPED_TRACE((chip.arguments + row.behaviour).join(' ').toStdString());
            const QStringList sim = QStringList{"--sim"} + chip.arguments + row.behaviour;
            // --sim-new keeps a row from starting with what the row before it wrote, as both use
            // the same default state file.
            const CliRun read = Run(sim + QStringList{"--sim-new", "read", Path("out.bin")});
            EXPECT_EQ(read.status, row.reads ? 0 : 1);
            const CliRun write = Run(sim + QStringList{"--json", "write", Path("image.bin")});
            // Checked for each row, whether or not reads work. It also guards the next line, where
            // a missing "outcome" would read as an empty string and pass.
            EXPECT_EQ(JsonOf(write.out)["widthFound"].toInt(), chip.addressBits) << write.out;
            EXPECT_NE(JsonOf(write.out)["outcome"].toString(), "wrong-chip");
            // With a slow DO the write may fail for reasons other than the width, so nothing is
            // asked of its status there.
            if (row.reads) {
                EXPECT_EQ(write.status, 0) << write.out;
            }
        }
    }
}

// A DO 2 us late is one pin byte late at the default pace: the width READ
// would see the dummy 0 one clock late, a wider chip. The probe names the
// chip's own width, and that its reads fail at this pace.
// The check's READ at its own pace, then the command's pace again before
// the first instruction.
TEST_F(ProductionLine, TheWidthCheckPutsThePaceBack)
{
    struct Row {
        QStringList arguments;
        std::vector<std::string> bauds;
    };
    // Three calls where the check runs: the command's pace, 19200 for the check, and the command's
    // pace again. With --force there is no check, so the pace is set once.
    const Row rows[] = {
        {{"erase"}, {"SetBaudRate 57600 -> 0", "SetBaudRate 19200 -> 0", "SetBaudRate 57600 -> 0"}},
        {{"--baud", "115200", "pattern"},
         {"SetBaudRate 115200 -> 0", "SetBaudRate 19200 -> 0", "SetBaudRate 115200 -> 0"}},
        {{"--force", "erase"}, {"SetBaudRate 57600 -> 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        // A new programmer and a new log for each row, so the calls of one row do not show up in
        // the next. The log wraps the programmer and has to be declared after it.
        VirtualFt245 programmer;
        CallLog log(programmer);
        EXPECT_EQ(Run(row.arguments, &log).status, 0);
        std::vector<std::string> bauds;
        for (const std::string& call : log.calls)
            if (call.starts_with("SetBaudRate"))
                bauds.push_back(call);
        // The whole sequence is compared, so an extra, missing or misplaced change of pace fails.
        EXPECT_EQ(bauds, row.bauds);
    }
}

TEST_F(ProductionLine, ASlowDoNamesNoWiderChip)
{
    // The same delay makes word reads fail in the table of virtual programmers. The probe must
    // still report the true size, 6 address bits and 16-bit words, and put the trouble in its
    // verdict.
    const CliRun probe = Run({"--sim", "--sim-do-delay", "2000", "--json", "probe"});
    const QJsonObject found = JsonOf(probe.out)["probe"].toObject();
    EXPECT_EQ(found["addressBits"].toInt(), 6);
    EXPECT_EQ(found["wordBits"].toInt(), 16);
    EXPECT_EQ(found["verdict"].toString(), "read-fails");
}

TEST_F(ProductionLine, NoChipInTheSocketIsRefused)
{
    VirtualFt245 programmer;
    // The programmer is there and the socket is empty, so the status is 1 and not the 3 that
    // stands for no programmer.
    programmer.Chip().SetAbsent(true);
    const CliRun run = Run({"erase"}, &programmer);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no chip answers"), std::string::npos) << run.err;
}

TEST_F(ProductionLine, BlankTellsTheFirstWordsThatAreNot)
{
    ASSERT_EQ(Run({"--sim", "--quiet", "erase"}).status, 0);
    EXPECT_EQ(Run({"--sim", "blank"}).out, "blank: every word is erased\n");
    Bytes image(128, 0xFF);
    // Byte 10 is the low byte of word 5, which becomes 0xff00. Byte 127 is the high byte of word
    // 0x3f, which becomes 0x7fff. The last word of the chip is thus covered as well.
    image[10] = 0;
    image[127] = 0x7F;
    WriteFile(dir / "two.bin", image);
    ASSERT_EQ(Run({"--sim", "--quiet", "--force", "write", Path("two.bin")}).status, 0);
    const CliRun run = Run({"--sim", "blank"});
    EXPECT_EQ(run.status, 1);
    // Two words are below the limit of eight, so the list is complete and has no "more" line.
    EXPECT_EQ(run.out, "0x05: chip 0xff00, expected 0xffff\n0x3f: chip 0x7fff, expected 0xffff\n"
                       "blank: 2 words not blank\n");
    // A chip written full: the first eight, and how many more.
    ASSERT_EQ(Run({"--sim", "--quiet", "pattern"}).status, 0);
    // Word n of the pattern holds n, so none of the 64 words is 0xffff. Eight are listed, 0x00 to
    // 0x07, and 64 - 8 leaves 56.
    const CliRun full = Run({"--sim", "blank"});
    EXPECT_EQ(full.out.substr(0, 35), "0x00: chip 0x0000, expected 0xffff\n");
    EXPECT_NE(full.out.find("\n0x07: chip 0x0007, expected 0xffff\n... and 56 more\n"), std::string::npos)
        << full.out;
    EXPECT_NE(full.out.find("blank: 64 words not blank\n"), std::string::npos);
}

// A part of the chip: FILE holds just its bytes; the rest is untouched.
TEST_F(ProductionLine, OffsetAndLengthMoveAPartOfTheChip)
{
    ASSERT_EQ(Run({"--sim", "--quiet", "pattern"}).status, 0);
    WriteFile(dir / "part.bin", Bytes{0xAA, 0xBB, 0xCC, 0xDD});
    // Offset 0x10 is byte 16, the start of word 8, and four bytes cover words 8 and 9. The reads
    // below give the same offset in decimal, so both notations are held to mean the same place.
    const CliRun write = Run({"--sim", "--offset", "0x10", "--length", "4", "write", Path("part.bin")});
    ASSERT_EQ(write.status, 0) << write.err;
    Bytes expected;
    for (int a = 0; a < 64; ++a)
        expected.insert(expected.end(), {static_cast<std::uint8_t>(a), 0});
    expected[16] = 0xAA, expected[17] = 0xBB, expected[18] = 0xCC, expected[19] = 0xDD;
    // The whole chip is compared, which shows that the words on both sides of the part kept the
    // pattern.
    EXPECT_EQ(StateImage(), expected);

    EXPECT_EQ(Run({"--sim", "--quiet", "--offset", "16", "--length", "4", "read", Path("back.bin")}).status,
              0);
    EXPECT_EQ(ReadFile(dir / "back.bin"), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(Run({"--sim", "--quiet", "--offset", "120", "read", Path("tail.bin")}).status, 0);
    // Without --length the part runs to the chip's end: bytes 120 to 127.
    EXPECT_EQ(ReadFile(dir / "tail.bin"), Bytes(expected.begin() + 120, expected.end()));
    EXPECT_EQ(Run({"--sim", "--offset", "16", "--length", "4", "verify", Path("part.bin")}).status, 0);
    // The whole-chip read, of which just the part counts.
    EXPECT_EQ(Run({"--sim", "--quiet", "--fast", "--offset", "16", "--length", "4", "read", Path("fast.bin")})
                  .status,
              0);
    EXPECT_EQ(ReadFile(dir / "fast.bin"), (Bytes{0xAA, 0xBB, 0xCC, 0xDD}));

    struct Usage {
        QStringList arguments;
        const char* text;
    };
    // These run against the default 93C46 x16, 128 bytes. From offset 120 there are 128 - 120 = 8
    // bytes left, hence "1 to 8". The row with -2 holds that a leading minus is taken as a bad
    // value of --offset and not as another option.
    const Usage usage[] = {
        {{"--offset", "1", "read", "x"}, "--offset and --length are even with 16-bit words"},
        {{"--offset", "128", "read", "x"}, "--offset is past the chip's end"},
        {{"--offset", "120", "--length", "10", "read", "x"}, "--length takes 1 to 8 bytes"},
        {{"--offset", "2", "erase"}, "--offset and --length are for read, verify and write"},
        {{"--fast", "--length", "2", "write", "x"}, "--fast writes the whole chip"},
        {{"--offset", "0b10", "read", "x"}, "--offset takes a number of bytes"},
        {{"--offset", "-2", "read", "x"}, "--offset takes a number of bytes"},
    };
    for (const Usage& u : usage) {
        const CliRun run = Run(QStringList{"--sim"} + u.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(u.text), std::string::npos) << run.err;
    }
    // With 8-bit words any byte is a word.
    EXPECT_EQ(Run({"--sim", "--org", "8", "--quiet", "--offset", "3", "--length", "1", "read", Path("b.bin")})
                  .status,
              0);
    EXPECT_EQ(ReadFile(dir / "b.bin").size(), 1u);
}

TEST_F(ProductionLine, VerboseTellsEachStepAndTheDriversTexts)
{
    // No programmer is given and no --sim, so the run fails with its one line. That is the
    // baseline which -v has to exceed.
    const CliRun quiet = Run({"dump"});
    EXPECT_EQ(Lines(quiet.err), 1) << quiet.err;
    const CliRun verbose = Run({"-v", "dump"});
    EXPECT_GT(Lines(verbose.err), 1) << "the driver's texts too";
    const CliRun sim = Run({"--sim", "--verbose", "blank"});
    EXPECT_NE(sim.err.find("spi93c46-cli: open \"USB <-> Serial\""), std::string::npos) << sim.err;
    EXPECT_NE(sim.err.find("spi93c46-cli: set-up: bit mode 1"), std::string::npos) << sim.err;
    EXPECT_NE(sim.err.find("spi93c46-cli: frame: "), std::string::npos);
    EXPECT_NE(sim.err.find("spi93c46-cli: echo: "), std::string::npos);
}

// A tray of 20 chips, driven through stdin: 20 verified chips, 20
// consecutive numbers, 20 log lines.
TEST_F(ProductionLine, TwentyChipsWithSerialNumbersAndALog)
{
    WriteFile(dir / "image.bin", PatternBytes());
    // The file holds the next number to use, as decimal text with a line end.
    WriteFile(dir / "serial", Bytes{'5', '0', '0', '\n'});
    // The first chip needs no input. Each of the 19 empty lines starts another one, which makes
    // 20, and "q" ends the run.
    const CliRun run = Run({"--sim", "--repeat", "--serial-file", Path("serial"), "--serial-at", "4", "--log",
                            Path("log.jsonl"), "write", Path("image.bin")},
                           nullptr, std::string(19, '\n') + "q\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("chip 20: passed (20 passed, 0 failed)\n"), std::string::npos) << run.out;
    // The numbers start at 500, so chip 20 gets 500 + 19 = 519.
    EXPECT_NE(run.out.find(" written and verified (serial number 519)\nchip 20"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("totals: 20 passed, 0 failed\n"), std::string::npos) << run.out;
    // After the last chip the file holds 520, the next unused number, so a later run would go on
    // without a gap or a repeat.
    EXPECT_EQ(ReadFile(dir / "serial"), (Bytes{'5', '2', '0', '\n'}));

    const Bytes log = ReadFile(dir / "log.jsonl");
    std::istringstream lines(std::string(log.begin(), log.end()));
    int n = 0;
    for (std::string line; std::getline(lines, line); ++n) {
        const QJsonObject entry = JsonOf(line);
        EXPECT_EQ(entry["command"].toString(), "write");
        EXPECT_EQ(entry["chip"].toString(), "93C46");
        EXPECT_EQ(entry["org"].toInt(), 16);
        EXPECT_EQ(entry["programmer"].toString(), "sim");
        EXPECT_EQ(entry["status"].toInt(), 0);
        // The lines stand in the order of the chips, so line n, counted from 0, carries 500 + n. A
        // skipped or repeated number fails here.
        EXPECT_EQ(entry["serialNumber"].toInteger(), 500 + n);
        // A SHA-256 digest is 32 bytes, or 64 hex digits.
        EXPECT_EQ(entry["sha256"].toString().size(), 64);
        EXPECT_TRUE(entry["time"].toString().endsWith('Z'));
        EXPECT_TRUE(entry.contains("elapsedMs"));
        EXPECT_TRUE(entry["differences"].toArray().isEmpty());
    }
    EXPECT_EQ(n, 20);
    // The last chip holds the last number, little-endian at byte 4.
    Bytes expected = PatternBytes();
    // 519 is 0x0207, so byte 4 holds 0x07 and byte 5 holds 0x02. The field is four bytes wide
    // without --serial-bytes. All 20 virtual chips share one state file, so what remains is the
    // last one.
    expected[4] = 519 & 0xFF, expected[5] = 519 >> 8, expected[6] = 0, expected[7] = 0;
    EXPECT_EQ(StateImage(), expected);
}

// Every command leaves its line, a file refused before the chip included.
TEST_F(ProductionLine, TheLogHasALineForEveryCommand)
{
    WriteFile(dir / "image.bin", PatternBytes());
    // The four runs share one log, so each of them has to append to it and not start it again.
    const QStringList log{"--sim", "--log", Path("log.jsonl")};
    EXPECT_EQ(Run(log + QStringList{"write", Path("missing.bin")}).status, 4);
    EXPECT_EQ(Run(log + QStringList{"write", Path("image.bin")}).status, 0);
    EXPECT_EQ(Run(log + QStringList{"probe"}).status, 0);
    Bytes other = PatternBytes();
    // Byte 2 is the low byte of word 1, so the log must give word address 1 as the one difference.
    other[2] ^= 1;
    WriteFile(dir / "other.bin", other);
    EXPECT_EQ(Run(log + QStringList{"verify", Path("other.bin")}).status, 1);

    const Bytes text = ReadFile(dir / "log.jsonl");
    std::istringstream lines(std::string(text.begin(), text.end()));
    // `sha256` says whether the entry has that key: the runs that read an image have it, while the
    // missing file and the probe leave nothing to hash.
    struct Line {
        const char* command;
        int status;
        bool sha256;
        std::vector<int> differences;
    };
    const Line expected[] = {
        {"write", 4, false, {}}, {"write", 0, true, {}}, {"probe", 0, false, {}}, {"verify", 1, true, {1}}};
    for (const Line& e : expected) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const QJsonObject entry = JsonOf(line);
        EXPECT_EQ(entry["command"].toString(), e.command);
        EXPECT_EQ(entry["status"].toInt(), e.status);
        EXPECT_EQ(entry.contains("sha256"), e.sha256) << line;
        std::vector<int> differences;
        // A missing key reads as an empty array, so an entry without "differences" counts as one
        // with none.
        for (const QJsonValue& d : entry["differences"].toArray())
            differences.push_back(d.toInt());
        EXPECT_EQ(differences, e.differences);
    }
    std::string more;
    // A fifth line would mean that a run logged itself twice.
    EXPECT_FALSE(std::getline(lines, more)) << more;
}

TEST_F(ProductionLine, ASerialNumberInEachFormat)
{
    WriteFile(dir / "image.bin", Bytes(128, 0xFF));
    struct Row {
        const char* format;
        const char* bytes;
        Bytes expected;
    };
    // 12345 is 0x3039, so little-endian gives 39 30 and then zeros, and big-endian in three bytes
    // gives 00 30 39. The ASCII form has one digit a byte and BCD two, both filled with zeros on
    // the left: 012345.
    const Row rows[] = {
        {"le", "4", {0x39, 0x30, 0x00, 0x00}},
        {"be", "3", {0x00, 0x30, 0x39}},
        {"ascii", "6", {'0', '1', '2', '3', '4', '5'}},
        {"bcd", "3", {0x01, 0x23, 0x45}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        const CliRun run =
            Run({"--sim", "--quiet", "--serial-number", "12345", "--serial-at", "10", "--serial-bytes",
                 row.bytes, "--serial-format", row.format, "write", Path("image.bin")});
        ASSERT_EQ(run.status, 0) << run.err;
        // Every row writes the full image, so the number left by the row before is overwritten.
        // Comparing all 128 bytes also shows that nothing outside the field changed.
        Bytes expected(128, 0xFF);
        std::copy(row.expected.begin(), row.expected.end(), expected.begin() + 10);
        EXPECT_EQ(StateImage(), expected);
    }
    // Past 2^53 a JSON number loses digits: the number goes as text.
    const CliRun big = Run({"--sim", "--json", "--serial-number", "9007199254740993", "--serial-at", "0",
                            "--serial-bytes", "8", "write", Path("image.bin")});
    EXPECT_EQ(big.status, 0) << big.err;
    // toString() gives an empty string for a JSON number, so this also proves that the value went
    // out as text.
    EXPECT_EQ(JsonOf(big.out)["serialNumber"].toString(), "9007199254740993");
    // Two BCD bytes hold four digits and 123456 has six. The number is refused as wrong usage
    // rather than cut short.
    const CliRun wide = Run({"--sim", "--serial-number", "123456", "--serial-at", "0", "--serial-bytes", "2",
                             "--serial-format", "bcd", "write", Path("image.bin")});
    EXPECT_EQ(wide.status, 2) << wide.err;
}

}  // namespace
