// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli on every member of the 93Cx6 family in both organisations:
// each command word by word and with --fast on the virtual programmer, the
// instructions the chip sees without --fast, files of the chip's size, fast
// mode refused, the probe's width, and sigrok's decoders on a trace.
#include "bus/BitBang.h"
#include "chip/ChipGeometry.h"
#include "bus/Instructions93Cx6.h"
#include "files/IntelHex.h"
#include "link/D2XXUnit.h"
#include "sim/VirtualFt245.h"
#include "tests/cli/CliFixture.h"
#include "tests/cli/Sigrok.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// One row for each chip and organisation. chip and org are the words the command line takes,
// member and organisation the same choice for the library's types. words equals bytes for 8-bit
// words and half of it for 16-bit ones, so the 93C46's 128 bytes are 128 or 64 words.
struct Member {
    const char* chip;
    const char* org;
    ChipMember member;
    Organisation organisation;
    std::size_t bytes;
    std::size_t words;
    const char* firstRow;  // of dump, for PatternBytes
    // A row of the dump shows eight words, so this is words - 8 in hex: 64 words end with the row
    // at 56, 0x38, and 2048 words with the one at 2040, 0x7f8.
    const char* lastRowAddress;
};

// The pattern's bytes go up by 7 from 0x30. A 16-bit word takes its low byte first from the file,
// so 30 37 is shown as 3730, and the text column follows the word as printed: "70" here, "07" in
// the 8-bit row. Bytes from 0x80 on show as dots.
constexpr const char* Row16 = "0x00: 3730  453e  534c  615a  6f68  7d76  8b84  9992  |70E>SLaZoh}v....|";
// Addresses get a third digit from 512 words on, where the last one no longer fits two: 256 words
// end at 0xff, 512 at 0x1ff.
constexpr const char* Row16Wide = "0x000: 3730  453e  534c  615a  6f68  7d76  8b84  9992  |70E>SLaZoh}v....|";
constexpr const char* Row8 = "0x00: 30  37  3e  45  4c  53  5a  61  |07>ELSZa|";
constexpr const char* Row8Wide = "0x000: 30  37  3e  45  4c  53  5a  61  |07>ELSZa|";

constexpr auto x16 = Organisation::Word16;
constexpr auto x8 = Organisation::Word8;
// The tests below pick rows by index, with the 16-bit row of a chip at an even index and its 8-bit
// row right after it. A new member therefore goes at the end, or those indices have to move with
// it.
const Member Members[] = {
    {"93c46", "16", ChipMember::C46, x16, 128, 64, Row16, "0x38:"},
    {"93c46", "8", ChipMember::C46, x8, 128, 128, Row8, "0x78:"},
    {"93c56", "16", ChipMember::C56, x16, 256, 128, Row16, "0x78:"},
    {"93c56", "8", ChipMember::C56, x8, 256, 256, Row8, "0xf8:"},
    {"93c66", "16", ChipMember::C66, x16, 512, 256, Row16, "0xf8:"},
    {"93c66", "8", ChipMember::C66, x8, 512, 512, Row8Wide, "0x1f8:"},
    {"93c76", "16", ChipMember::C76, x16, 1024, 512, Row16Wide, "0x1f8:"},
    {"93c76", "8", ChipMember::C76, x8, 1024, 1024, Row8Wide, "0x3f8:"},
    {"93c86", "16", ChipMember::C86, x16, 2048, 1024, Row16Wide, "0x3f8:"},
    {"93c86", "8", ChipMember::C86, x8, 2048, 2048, Row8Wide, "0x7f8:"},
};

std::string Name(const Member& m) { return std::string(m.chip) + " x" + m.org; }
// GoogleTest finds this by its name and argument type and prints a failing parameter with it;
// without it the report would show the raw bytes of the struct.
void PrintTo(const Member& m, std::ostream* os) { *os << Name(m); }
ChipGeometry GeometryOf(const Member& m) { return {m.member, m.organisation}; }
QStringList ChipArguments(const Member& m) { return {"--chip", m.chip, "--org", m.org}; }

// Each word its own address in the image file's layout.
Bytes AddressPattern(const Member& m)
{
    // This is worked out apart from the program, so that the state after the pattern command is
    // compared with something it did not produce. Word 0x123 becomes the bytes 23 01 in the 16-bit
    // organisation and 23 alone in the 8-bit one, where the pattern starts again every 256 words.
    Bytes bytes;
    for (std::size_t a = 0; a < m.words; ++a) {
        bytes.push_back(static_cast<std::uint8_t>(a & 0xFF));
        if (m.organisation == x16)
            bytes.push_back(static_cast<std::uint8_t>(a >> 8));
    }
    return bytes;
}

// Adds the run on the program's own virtual programmer to the common fixture. Tests that have to
// look into the chip or at the link's calls make a VirtualFt245 themselves and hand it to Run
// instead.
class FamilyCli : public Cli {
protected:
    CliRun Sim(const Member& m, bool fast, const QStringList& arguments)
    {
        // The caller's arguments come last, so a test can pass further options in front of the
        // command word, as in {"--json", "read", file}.
        return Run(QStringList{"--sim"} + ChipArguments(m) + (fast ? QStringList{"--fast"} : QStringList{}) +
                   arguments);
    }
};

// write, verify, read, dump, erase and pattern, as a user runs them one
// after the other on the virtual chip.
TEST_F(FamilyCli, EveryCommandOnEveryMemberAndOrganisation)
{
    for (const Member& m : Members) {
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(Name(m) + (fast ? " --fast" : ""));
            // Each pass starts without a state file. Otherwise the fast pass would begin with the
            // address pattern that the word by word pass left, and the two would not start from
            // the same chip.
            fs::remove(StateOf(GeometryOf(m)));
            const Bytes image = PatternBytes(m.bytes);
            WriteFile(dir / "image.bin", image);
            const std::string words = std::to_string(m.words) + " words";

            // From here on the order counts: each command is a run of its own and finds the chip
            // as the run before saved it. verify, read, dump and the JSON read need the image
            // written here, and erase needs something to erase.
            const CliRun write = Sim(m, fast, {"write", Path("image.bin")});
            EXPECT_EQ(write.status, 0) << write.err;
            EXPECT_EQ(write.out, "write: " + Path("image.bin").toStdString() + " written and verified\n");
            // The state file is looked at directly, so that a write and a verify that are wrong in
            // the same way cannot agree with each other unnoticed.
            EXPECT_EQ(StateImage(GeometryOf(m)), image) << "the state file holds the chip";
            EXPECT_EQ(Sim(m, fast, {"verify", Path("image.bin")}).status, 0);

            const CliRun read = Sim(m, fast, {"read", Path("out.bin")});
            EXPECT_EQ(read.status, 0) << read.err;
            EXPECT_EQ(read.out, "read: " + words + " into " + Path("out.bin").toStdString() + "\n");
            EXPECT_EQ(ReadFile(dir / "out.bin"), image);

            const CliRun dump = Sim(m, fast, {"dump"});
            EXPECT_EQ(dump.status, 0);
            EXPECT_EQ(dump.out.substr(0, dump.out.find('\n')), m.firstRow);
            // One line for every eight words, 8 lines for 64 words and 256 for 2048. This holds
            // because the summary goes to stderr, as checked below, and stdout has nothing but
            // rows.
            EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), static_cast<long>(m.words / 8));
            // The newline in front ties the address to the start of a line, so the same characters
            // elsewhere in a row would not count.
            EXPECT_NE(dump.out.find("\n" + std::string(m.lastRowAddress) + " "), std::string::npos);
            EXPECT_EQ(dump.err, "dump: " + words + "\n");

            const CliRun json = Sim(m, fast, {"--json", "read", Path("out.bin")});
            const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
            EXPECT_EQ(object["fast"].toBool(), fast);
            // The command line takes the chip's name in lower case and the JSON gives it in upper
            // case, 93c46 and 93C46; org is a number there and not a string.
            EXPECT_EQ(object["chip"].toString(), QString(m.chip).toUpper());
            EXPECT_EQ(object["org"].toInt(), QString(m.org).toInt());
            EXPECT_EQ(object["words"].toArray().size(), static_cast<qsizetype>(m.words));

            const CliRun erase = Sim(m, fast, {"erase"});
            EXPECT_EQ(erase.status, 0) << erase.err;
            EXPECT_EQ(erase.out, "erase: the chip is erased and blank\n");
            EXPECT_EQ(StateImage(GeometryOf(m)), Bytes(m.bytes, 0xFF));

            // The chip is blank by now, so nothing of the image can pass for part of the address
            // pattern.
            const CliRun pattern = Sim(m, fast, {"pattern"});
            EXPECT_EQ(pattern.status, 0) << pattern.err;
            EXPECT_EQ(StateImage(GeometryOf(m)), AddressPattern(m));
        }
    }
}

// A state file names its chip; one of another chip, or of none (a bare
// image), is no chip for the socket.
TEST_F(FamilyCli, AStateFileOfAnotherChipIsRefused)
{
    // 256 bytes is just what the 93C56 below holds, so this file can be refused for its content
    // but not for its size.
    WriteFile(dir / "bare.bin", PatternBytes(256));
    // Without a geometry the state is that of a 93C46 x16, which the second row's message names.
    WriteState(PatternBytes(128));
    const Member& m = Members[2];  // 93C56 x16: 256 bytes
    struct Row {
        QString state;
        std::string text;
    };
    const Row rows[] = {
        {Path("bare.bin"), ": does not hold a virtual chip"},
        {QString::fromStdString(state), ": holds a 93C46 x16; the socket has a 93C56 x16"},
    };
    for (const Row& row : rows) {
        const CliRun read = Sim(m, false, {"--sim-state", row.state, "read", Path("out.bin")});
        // Status 4 is what the tests here expect for trouble with a file, also where the file is
        // the virtual chip's state.
        EXPECT_EQ(read.status, 4);
        EXPECT_NE(read.err.find(row.state.toStdString() + row.text), std::string::npos) << read.err;
        // Both rows name the same output, so a file made by either refused run would show here.
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
}

// A word as the chip records it: op, then address and data where it has them.
std::string Seen(const Chip93C46::Instruction& i)
{
    std::string text = Chip93C46::Name(i.op);
    if (i.op == Chip93C46::Op::Read || i.op == Chip93C46::Op::Write || i.op == Chip93C46::Op::Erase)
        text += " " + std::to_string(i.address);
    if (i.op == Chip93C46::Op::Write)
        text += " " + std::to_string(i.data);
    return text;
}

// Without --fast the chip gets the window's steps with its own widths:
// READ each word; EWEN, WRITE each word, EWDS, then READ each; EWEN, ERAL,
// EWDS, then READ each; with --by-word an ERASE of each word for the ERAL.
TEST_F(FamilyCli, WithoutFastEachCommandTakesTheWindowsSteps)
{
    const auto OpName = [](Chip93C46::Op op) { return std::string(Chip93C46::Name(op)); };
    for (const Member& m : Members) {
        const ChipGeometry geometry = GeometryOf(m);
        const Bytes image = PatternBytes(m.bytes);
        WriteFile(dir / "image.bin", image);
        std::vector<std::string> reads;
        std::vector<std::string> writes;
        std::vector<std::string> pattern;
        std::vector<std::string> erases;
        for (std::size_t a = 0; a < m.words; ++a) {
            const std::string at = " " + std::to_string(a);
            reads.push_back(OpName(Chip93C46::Op::Read) + at);
            erases.push_back(OpName(Chip93C46::Op::Erase) + at);
            const unsigned word =
                m.organisation == x16 ? image[2 * a] | image[2 * a + 1] << 8 : unsigned{image[a]};
            writes.push_back(OpName(Chip93C46::Op::Write) + at + " " + std::to_string(word));
            pattern.push_back(OpName(Chip93C46::Op::Write) + at + " " +
                              std::to_string(a & (m.organisation == x16 ? 0xFFFF : 0xFF)));
        }
        // First the width check's READ of address 0, which writes nothing.
        const auto programmed = [&](const std::vector<std::string>& body, Chip93C46::Op op) {
            std::vector<std::string> all{OpName(Chip93C46::Op::Read) + " 0", OpName(Chip93C46::Op::Ewen)};
            if (op == Chip93C46::Op::Eral)
                all.push_back(OpName(op));
            all.insert(all.end(), body.begin(), body.end());
            all.push_back(OpName(Chip93C46::Op::Ewds));
            all.insert(all.end(), reads.begin(), reads.end());
            return all;
        };
        struct Step {
            QStringList arguments;
            std::vector<std::string> seen;
        };
        const Step steps[] = {
            {{"read", Path("out.bin")}, reads},
            {{"verify", Path("image.bin")}, reads},
            {{"write", Path("image.bin")}, programmed(writes, Chip93C46::Op::Write)},
            {{"erase"}, programmed({}, Chip93C46::Op::Eral)},
            {{"--by-word", "erase"}, programmed(erases, Chip93C46::Op::Erase)},
            {{"pattern"}, programmed(pattern, Chip93C46::Op::Write)},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(Name(m) + " " + step.arguments[0].toStdString());
            VirtualFt245::DeviceSpec spec;
            spec.device.chipGeometry = geometry;
            spec.device.instructionLimit = 3 * m.words;
            VirtualFt245 programmer({}, {spec});
            programmer.Chip().Fill(0x1234);
            Run(ChipArguments(m) + step.arguments, &programmer);
            std::vector<std::string> seen;
            for (const auto& instruction : programmer.Chip().Instructions())
                seen.push_back(Seen(instruction));
            EXPECT_EQ(seen, step.seen);
            EXPECT_TRUE(programmer.Chip().Violations().empty());
        }
    }
}

// An empty socket reads all ones through the pull-up, as an erased chip
// would: without the dummy 0 no read counts as a match.
TEST_F(FamilyCli, AFailedReadNeverMatches)
{
    const Member& m = Members[3];  // 93C56 x8
    // The file holds just what the pull-up gives for a missing chip. Comparing the data alone
    // would call this a match for every word.
    WriteFile(dir / "erased.bin", Bytes(m.bytes, 0xFF));
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "--fast" : "word by word");
        VirtualFt245::DeviceSpec spec;
        spec.device.chipGeometry = GeometryOf(m);
        VirtualFt245 programmer({}, {spec});
        programmer.Chip().SetAbsent(true);
        const CliRun run = Run(ChipArguments(m) + (fast ? QStringList{"--fast"} : QStringList{}) +
                                   QStringList{"verify", Path("erased.bin")},
                               &programmer);
        EXPECT_EQ(run.status, 1);
        // rfind with position 0 looks at the start of the text only, so this asks whether the
        // output begins with the line for word 0.
        EXPECT_EQ(run.out.rfind("0x00: read failed, file 0xff\n", 0), 0u) << run.out;
        // 0xff is the last of the 256 words, so a failed read does not end the comparison, and the
        // summary below counts each word as different.
        EXPECT_NE(run.out.find("\n0xff: read failed, file 0xff\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("verify: 256 words differ from "), std::string::npos) << run.out;
    }
}

// A chip that never gets ready: status 5, and the last frame sent is EWDS.
TEST_F(FamilyCli, AChipThatNeverGetsReadyIsSentEwdsOnce)
{
    const Member& m = Members[4];  // 93C66 x16
    // The frame is built in the shared OutBuffer and turned into a string here, before the first
    // run, which builds its own frames there. The text is in the form CallLog gives a successful
    // write, so that the two can be compared.
    family::PutShortFrame(GeometryOf(m), family::ShortOp::Ewds);
    const std::string ewds = "Write " + std::string(OutBuffer, OutBuffer + OutCount) + " -> 0";
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "--fast" : "word by word");
        VirtualFt245::DeviceSpec spec;
        spec.device.chipGeometry = GeometryOf(m);
        VirtualFt245 programmer({}, {spec});
        programmer.Chip().SetNeverReady(true);
        CallLog log(programmer);
        const CliRun run = Run(
            ChipArguments(m) + (fast ? QStringList{"--fast"} : QStringList{}) + QStringList{"pattern"}, &log);
        // The program still has to send EWDS after it has given up on the chip, which would
        // otherwise stay open to writes. The log is the place to see that, as the status and the
        // message do not show it.
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.err, "spi93c46-cli: the chip never got ready\n");
        // Other calls may follow the last frame, so the writes are taken out of the log before the
        // last one is looked at.
        std::vector<std::string> written;
        for (const std::string& call : log.calls)
            if (call.starts_with("Write "))
                written.push_back(call);
        // back() on an empty vector is undefined, so the test stops here if nothing was written.
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.back(), ewds);
        // Comparing the last write alone would miss an EWDS sent twice, for instance once by the
        // command and once more while closing.
        EXPECT_EQ(std::count(written.begin(), written.end(), ewds), 1);
    }
}

// Only the requests the adapter needs before the first instruction (the
// open's own reset, then the transfer sizes, the pace, the latency timer),
// fast mode's own settings at once, and the whole chip in a few writes where word by word
// takes one a word.
TEST_F(FamilyCli, FastSetsItsLinkAndMovesTheChipInFewWrites)
{
    const Member& m = Members[6];  // 93C76 x16: 512 words
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "--fast" : "word by word");
        VirtualFt245::DeviceSpec spec;
        spec.device.chipGeometry = GeometryOf(m);
        VirtualFt245 programmer({}, {spec});
        // Words with 0s in them: no erased word for single READs to confirm.
        for (int a = 0; a < static_cast<int>(m.words); ++a)
            programmer.Chip().SetWord(a, static_cast<std::uint16_t>(a * 0x0101));
        CallLog log(programmer);
        const CliRun run = Run(ChipArguments(m) + (fast ? QStringList{"--fast"} : QStringList{}) +
                                   QStringList{"read", Path("out.bin")},
                               &log);
        ASSERT_EQ(run.status, 0) << run.err;
        const auto at = [&](const std::string& call) {
            return std::find(log.calls.begin(), log.calls.end(), call) - log.calls.begin();
        };
        const auto count = log.calls.end() - log.calls.begin();
        const auto writes = std::count_if(log.calls.begin(), log.calls.end(),
                                          [](const std::string& c) { return c.starts_with("Write "); });
        const auto opened = at("OpenEx USB <-> Serial 2 -> 0");
        const auto firstSwitch = at("SetBitMode 247 1 -> 0");
        const std::vector<std::string> setUp(log.calls.begin() + opened + 1, log.calls.begin() + firstSwitch);
        const std::string drain = "GetQueueStatus -> 0";  // the first instruction's, before its switch
        const std::vector<std::string> lean =
            fast ? std::vector<std::string>{"SetUSBParameters 128 256 -> 0", "SetBaudRate 19200 -> 0",
                                            "SetLatencyTimer 2 -> 0", drain}
                 : std::vector<std::string>{"SetUSBParameters 2048 0 -> 0", "SetBaudRate 57600 -> 0",
                                            "SetLatencyTimer 10 -> 0", drain};
        EXPECT_EQ(setUp, lean);
        if (fast) {
            // A pace whose pins and samples fit a shared full-speed bus.
            EXPECT_EQ(at("SetBaudRate 57600 -> 0"), count);
            EXPECT_EQ(writes, 1) << "one READ frame for the whole chip";
        } else {
            EXPECT_EQ(at("SetBaudRate 19200 -> 0"), count);
            EXPECT_EQ(at("SetLatencyTimer 2 -> 0"), count);
            EXPECT_EQ(writes, static_cast<long>(m.words)) << "one READ a word, no idle byte";
        }
    }
}

// The fast erase's frame holds ERAL's 15 ms of clocks and the fast write's
// first its WRITE's 6 ms, which must fit the 32,768-byte frame: a pace too
// fast for that is a usage error that names the fastest baud that fits, and
// nothing is touched. The driver takes the divisor whose rate is nearest:
// 135978 baud is still nearer the 135,593 of 177 eighths of the 3 MHz clock
// than the 136,364 of 176 (2,169,492 pin bytes a second, 32,544 in 15 ms;
// 176 gives 32,729 and the frame no longer fits); 340442 is nearer 71
// eighths' 338,028 than 70's 342,857 (32,452 bytes in 6 ms, 70: 32,916).
TEST_F(FamilyCli, FastTakesOnlyTheBaudsWhoseFramesFit)
{
    WriteFile(dir / "image.bin", PatternBytes(128));
    const struct {
        QStringList command;
        const char* baud;
        int status;
        std::string error;  // with status 2
    } rows[] = {
        {{"erase"}, "19200", 0, ""},
        {{"erase"}, "115200", 0, ""},
        {{"erase"}, "135978", 0, ""},
        {{"erase"}, "135979", 2, "--fast erase takes --baud 135978 at most: ERAL's 15 ms of clocks"},
        {{"erase"}, "150000", 2, "--fast erase takes --baud 135978 at most: ERAL's 15 ms of clocks"},
        {{"erase"}, "3000000", 2, "--fast erase takes --baud 135978 at most: ERAL's 15 ms of clocks"},
        {{"pattern"}, "19200", 0, ""},
        {{"pattern"}, "150000", 0, ""},
        {{"pattern"}, "250000", 0, ""},
        {{"pattern"}, "340442", 0, ""},
        {{"pattern"},
         "340443",
         2,
         "--fast pattern takes --baud 340442 at most: the first WRITE's 6 ms of clocks"},
        {{"write", Path("image.bin")}, "115200", 0, ""},
        {{"write", Path("image.bin")}, "250000", 0, ""},
        {{"write", Path("image.bin")},
         "3000000",
         2,
         "--fast write takes --baud 340442 at most: the first WRITE's 6 ms of clocks"},
        // ERASE a word at a time and the reads hold no such clocks.
        {{"--by-word", "erase"}, "250000", 0, ""},
        {{"read", Path("out.bin")}, "250000", 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.command.join(' ').toStdString() + " --baud " + row.baud);
        VirtualFt245 programmer;
        const CliRun run = Run(QStringList{"--fast", "--baud", row.baud} + row.command, &programmer);
        EXPECT_EQ(run.status, row.status) << run.err;
        if (row.status == 2) {
            EXPECT_EQ(run.err,
                      "spi93c46-cli: " + row.error + " must fit one frame\nTry 'spi93c46-cli --help'.\n");
            EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 0u);
        }
    }
}

// An adapter that takes 40 samples of each byte: the whole-chip READ frames'
// echoes never come whole, so fast mode refuses with status 3, says what it
// had done to the chip by then (one WRITE a frame and ERAL's frame fit), and
// leaves the file as it was and the chip write-disabled.
TEST_F(FamilyCli, FastModeRefusedIsStatus3)
{
    const Member& m = Members[8];  // 93C86 x16: frames of a whole OutBuffer
    struct Case {
        QStringList arguments;
        bool json;
        const char* changed;  // what the message says was done
    };
    const Case cases[] = {
        {{"read", Path("out.bin")}, false, ""},
        {{"write", Path("image.bin")}, false, " after 1024 of 1024 words were written"},
        {{"--json", "pattern"}, true, " after 1024 of 1024 words were written"},
        {{"--json", "erase"}, true, " after the chip was erased"},
    };
    WriteFile(dir / "image.bin", PatternBytes(m.bytes));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        VirtualFt245::DeviceSpec spec;
        spec.device.chipGeometry = GeometryOf(m);
        spec.device.samplesPerByte = 40;
        VirtualFt245 programmer({}, {spec});
        const CliRun run = Run(ChipArguments(m) + QStringList{"--fast"} + c.arguments, &programmer);
        EXPECT_EQ(run.status, 3);
        EXPECT_NE(run.err.find(std::string("spi93c46-cli: fast mode refused") + c.changed +
                               ": the echo of a whole-chip frame did not come whole twice"),
                  std::string::npos)
            << run.err;
        if (!c.json) {
            EXPECT_EQ(run.out, "") << "no result: the diagnostic says why";
        } else {
            const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
            EXPECT_EQ(object["outcome"].toString(), "fast-refused");
            EXPECT_EQ(object["status"].toInt(), 3);
            EXPECT_EQ(object["transfers"].toObject()["changed"].toBool(), std::string(c.changed) != "");
        }
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
        EXPECT_FALSE(programmer.Chip().WriteEnabled());
    }
}

// Files of another size than the chip's, raw or Intel HEX, are refused with
// status 4 before the programmer is touched; HEX names its line.
TEST_F(FamilyCli, AFileMustHoldExactlyTheChipsBytes)
{
    // Gives the HEX text as bytes, so that one table and one WriteFile serve both kinds of file.
    const auto hex = [](std::size_t bytes) {
        const std::string text = files::FormatIntelHex(PatternBytes(bytes));
        return Bytes(text.begin(), text.end());
    };
    struct Case {
        std::size_t member;
        const char* file;
        Bytes bytes;
        std::string error;
    };
    const Case cases[] = {
        {2, "f.bin", PatternBytes(128), "f.bin: is 128 bytes; a 93C56 holds 256"},
        {9, "f.bin", PatternBytes(2049), "f.bin: is 2,049 bytes; a 93C86 holds 2,048"},
        {5, "f.bin", PatternBytes(1024), "f.bin: is 1,024 bytes; a 93C66 holds 512"},
        {5, "f.hex", hex(128), "f.hex: bytes 0x0080 to 0x01FF are missing"},
        {1, "f.hex", hex(256), "f.hex: line 9: address 0x0080 is past the image's 128 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        WriteFile(dir / c.file, c.bytes);
        VirtualFt245 programmer;
        const CliRun run =
            Run(ChipArguments(Members[c.member]) + QStringList{"write", Path(c.file)}, &programmer);
        EXPECT_EQ(run.status, 4);
        // dir / "" is the folder with its separator at the end, so the file name that begins the
        // expected error follows it directly.
        EXPECT_EQ(run.err, "spi93c46-cli: " + (dir / "").string() + c.error + "\n");
        // Not even an attempt to open the programmer is allowed, so a wrong file cannot leave the
        // chip half programmed.
        EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 0u);
    }
}

// 8-bit words one byte each in Intel HEX as in raw files.
TEST_F(FamilyCli, IntelHexHoldsTheChipsBytes)
{
    const Member& m = Members[7];  // 93C76 x8
    const Bytes image = PatternBytes(m.bytes);
    WriteFile(dir / "image.bin", image);
    ASSERT_EQ(Sim(m, false, {"write", Path("image.bin")}).status, 0);
    // The name ending in .hex is what makes this output Intel HEX. The chip was written word by
    // word and is read with --fast, so both ways must agree on the order of the bytes.
    ASSERT_EQ(Sim(m, true, {"read", Path("out.hex")}).status, 0);
    const Bytes text = ReadFile(dir / "out.hex");
    const auto parsed = files::ParseIntelHex(std::string(text.begin(), text.end()), m.bytes);
    // The parser returns either the bytes or an error. std::get would throw on the error, so the
    // test stops here first.
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(parsed));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(parsed), image);
    EXPECT_EQ(Sim(m, false, {"verify", Path("out.hex")}).status, 0);
}

TEST_F(FamilyCli, ProbeGivesTheWidthInItsJson)
{
    // With no state file the chip is blank, so each word equals the one half a chip away. The
    // probe can then tell the nine address bits but not which of the two members has them, and
    // differsAt stays null.
    const CliRun run = Sim(Members[5], false, {"--json", "probe"});  // 93C66 x8, erased
    EXPECT_EQ(run.status, 0) << run.err;
    const QJsonObject probe =
        QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["probe"].toObject();
    EXPECT_EQ(probe["widthReads"].toArray(), (QJsonArray{9, 9, 9}));
    EXPECT_EQ(probe["addressBits"].toInt(), 9);
    EXPECT_EQ(probe["wordBits"].toInt(), 8);
    EXPECT_EQ(probe["members"].toArray(), (QJsonArray{"93C56", "93C66"}));
    EXPECT_EQ(probe["memberBy"].toString(), "aliases-alike");
    EXPECT_TRUE(probe["differsAt"].isNull());
    EXPECT_EQ(probe["widthText"].toString(),
              "9 bits, 8-bit words: 93C56 or 93C66: every word equals its alias half a chip away; pick one "
              "with --chip 93c56 or --chip 93c66, --org 8");
}

// The pair's members told apart by what the sim's state file holds: the
// lower half's words again half a chip away, but for the word at `differs`.
// The smaller member takes the state of its own size, which has no second
// half; the state of the larger member's size is an erased chip to it.
TEST_F(FamilyCli, ProbeTellsTheLargerMemberOfAPairByAWordThatDiffersFromItsAlias)
{
    struct Row {
        const Member& member;
        std::optional<std::size_t> differs;  // none: the halves alike
        std::vector<std::string> members;
        const char* by;
        int differsAt;  // -1: null
        int aliasAt;
        const char* width;  // the line of the text
    };
    // The alias lies half of the larger member's words further on: 0x12 + 0x100 = 0x112 of 512
    // words, 0x7F + 0x80 = 0xFF of 256, 0x1FF + 0x200 = 0x3FF of 1024. 0x7F and 0x1FF are the last
    // words of their lower halves, so a comparison that ended early would miss them.
    const Row rows[] = {
        {Members[5],
         0x12,
         {"93C66"},
         "distinct-cells",
         0x12,
         0x112,
         "address width: 9 bits, 8-bit words: 93C66: word 0x012 differs from its alias 0x112 (--chip 93c66 "
         "--org 8)"},
        {Members[4],
         0x7F,
         {"93C66"},
         "distinct-cells",
         0x7F,
         0xFF,
         "address width: 8 bits, 16-bit words: 93C66: word 0x7f differs from its alias 0xff (--chip 93c66 "
         "--org 16)"},
        {Members[5],
         {},
         {"93C56", "93C66"},
         "aliases-alike",
         -1,
         -1,
         "address width: 9 bits, 8-bit words: 93C56 or 93C66: every word equals its alias half a chip away; "
         "pick one with --chip 93c56 or --chip 93c66, --org 8"},
        {Members[3],
         0x12,
         {"93C56", "93C66"},
         "aliases-alike",
         -1,
         -1,
         "address width: 9 bits, 8-bit words: 93C56 or 93C66: every word equals its alias half a chip away; "
         "pick one with --chip 93c56 or --chip 93c66, --org 8"},
        {Members[8],
         0x1FF,
         {"93C86"},
         "distinct-cells",
         0x1FF,
         0x3FF,
         "address width: 10 bits, 16-bit words: 93C86: word 0x1ff differs from its alias 0x3ff (--chip 93c86 "
         "--org 16)"},
        {Members[6],
         0x1FF,
         {"93C76", "93C86"},
         "aliases-alike",
         -1,
         -1,
         "address width: 10 bits, 16-bit words: 93C76 or 93C86: every word equals its alias half a chip "
         "away; "
         "pick one with --chip 93c76 or --chip 93c86, --org 16"},
    };
    for (const Row& row : rows) {
        const Member& m = row.member;
        SCOPED_TRACE(Name(m) + " differs at " + std::to_string(row.differs.value_or(0)));
        // Lower half a pattern, the upper half the same.
        const std::size_t bytesPerWord = m.organisation == x16 ? 2 : 1;
        Bytes image = PatternBytes(m.bytes);
        const std::size_t half = m.bytes / 2;
        // On the smaller member both addresses reach the same cell, so no change to its contents
        // can make a word differ from its alias. It keeps the plain pattern, and its changed word
        // lies at differs itself.
        const bool smaller = m.member == ChipMember::C56 || m.member == ChipMember::C76;
        if (!smaller)
            std::copy(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(half),
                      image.begin() + static_cast<std::ptrdiff_t>(half));
        // XOR with a value other than 0 is sure to change the byte. For the 93C66 x16 and 0x7F it
        // is byte 256 + 0x7F * 2 = 510, the low byte of word 0xFF.
        if (row.differs)
            image[(smaller ? 0 : half) + *row.differs * bytesPerWord] ^= 0x5A;
        WriteState(image, GeometryOf(m));

        const CliRun text = Sim(m, false, {"probe"});
        EXPECT_EQ(text.status, 0) << text.out << text.err;
        // The newline in front and the verdict behind pin the whole line, so extra text at either
        // end of it would fail.
        EXPECT_NE(text.out.find("\n" + std::string(row.width) + "\nverdict: works\n"), std::string::npos)
            << text.out;
        const CliRun json = Sim(m, false, {"--json", "probe"});
        const QJsonObject probe =
            QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object()["probe"].toObject();
        QJsonArray members;
        for (const std::string& name : row.members)
            members.append(QString::fromStdString(name));
        EXPECT_EQ(probe["members"].toArray(), members);
        EXPECT_EQ(probe["memberBy"].toString().toStdString(), row.by);
        // toInt(-1) gives -1 for a null, which is how the rows say that no differing word was
        // found. A plain toInt() would give 0, which is also an address.
        EXPECT_EQ(probe["differsAt"].toInt(-1), row.differsAt);
        EXPECT_EQ(probe["aliasAt"].toInt(-1), row.aliasAt);
        EXPECT_EQ(StateImage(GeometryOf(m)), image) << "the probe writes nothing";
    }
}

// Each list has one mistake: a chip and an organisation that do not exist, --fast with a command
// that does not take it, a simulator option without --sim, and a programming time of zero. No
// programmer is passed, as status 2 is decided from the arguments.
TEST_F(FamilyCli, UsageErrors)
{
    for (const QStringList& arguments :
         {QStringList{"--chip", "93c57", "dump"}, QStringList{"--org", "32", "dump"},
          QStringList{"--fast", "probe"}, QStringList{"--sim-program-ms", "5", "dump"},
          QStringList{"--sim", "--sim-program-ms", "0", "dump"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        EXPECT_EQ(Run(arguments).status, 2);
    }
}

// The microwire decoder's bits of each packet, decoded here into the 93xx
// decoder's lines: opcode, address and data bits as the chip takes them.
std::string DecodeMicrowire(const std::string& annotations, const ChipGeometry& chip)
{
    // One clock of the bus: the bit sent to the chip and the bit the chip gave back.
    struct Bit {
        int si;
        int so;
    };
    std::vector<std::vector<Bit>> packets;
    // Bits count only between a start bit and the next line of another kind. The flag keeps stray
    // bits after such a line out of the finished packet.
    bool open = false;
    std::size_t from = 0;
    while (from < annotations.size()) {
        std::size_t end = annotations.find('\n', from);
        if (end == std::string::npos)
            end = annotations.size();
        const std::string line = annotations.substr(from, end - from);
        from = end + 1;
        if (line == "microwire-1: Start bit") {
            packets.emplace_back();
            open = true;
        } else if (open && line.starts_with("microwire-1: SI bit: ")) {
            // Each SI line begins a new clock. Its SO bit is taken as 1 until an SO line follows
            // and sets it, so the SI line has to come first.
            packets.back().push_back({line.back() - '0', 1});
        } else if (open && line.starts_with("microwire-1: SO bit: ") && !packets.back().empty()) {
            packets.back().back().so = line.back() - '0';
        } else {
            open = false;
        }
    }
    const int n = chip.AddressBits();
    const int w = chip.WordBits();
    // Reads count bits from position at, highest bit first: 1 then 0 gives 2. On a packet that
    // ends early it stops at the last bit there is, so the value comes out shorter rather than
    // reading past the end.
    const auto field = [](const std::vector<Bit>& bits, int at, int count, bool si) {
        unsigned value = 0;
        for (int i = at; i < at + count && i < static_cast<int>(bits.size()); ++i)
            value = value << 1 | static_cast<unsigned>(si ? bits[i].si : bits[i].so);
        return value;
    };
    std::string out;
    char text[32];
    for (const auto& bits : packets) {
        const unsigned opcode = field(bits, 0, 2, true);
        const unsigned address = field(bits, 2, n, true);
        if (opcode == 0b00) {
            // With opcode 00 the top two address bits choose the instruction: 11 is EWEN, 00 is
            // EWDS, and the other two share one line. With ten address bits the shift is by 8.
            const unsigned top = address >> (n - 2);
            out += top == 0b11 ? "Write enable\n" : top == 0b00 ? "Write disable\n" : "Erase or write all\n";
            continue;
        }
        out += opcode == 0b10 ? "Read word\n" : opcode == 0b01 ? "Write word\n" : "Erase word\n";
        std::snprintf(text, sizeof text, "Address: 0x%04x\n", address);
        out += text;
        if (opcode == 0b11)
            continue;
        // Data follow the two opcode bits and the address, from clock 12 on with ten address bits.
        // A WRITE's data go to the chip on SI and a READ's come back on SO, hence the choice by
        // opcode.
        std::snprintf(text, sizeof text, "Data: 0x%04x\n", field(bits, 2 + n, w, opcode == 0b01));
        out += text;
    }
    return out;
}

// One test for each row of Members, so that a failure or a skip is reported under the name of the
// chip it belongs to.
class FamilySigrok : public Cli, public testing::WithParamInterface<Member> {};

// What a user runs: --sim --chip C --org O --trace t.vcd write f, then
// sigrok's decoders on t.vcd: EWEN, each WRITE with its address and word,
// EWDS, then each READ with its address and word. The 93xx decoder packs
// an address into one byte, so from address 256 on the microwire decoder's
// bits are decoded here instead.
TEST_P(FamilySigrok, ATraceOfWriteDecodesToItsInstructions)
{
    if (!HaveSigrok())
        GTEST_SKIP() << "sigrok-cli is not installed";
    const Member& m = GetParam();
    const ChipGeometry chip = GeometryOf(m);
    const Bytes image = PatternBytes(m.bytes);
    WriteFile(dir / "image.bin", image);
    // --force: the write's own frames, without the width check's READ.
    const CliRun run = Run(QStringList{"--sim", "--force"} + ChipArguments(m) +
                           QStringList{"--trace", Path("t.vcd"), "write", Path("image.bin")});
    ASSERT_EQ(run.status, 0) << run.err;

    std::vector<std::string> expected = {"Write enable"};
    std::vector<std::string> reads;
    char text[32];
    for (std::size_t a = 0; a < m.words; ++a) {
        const unsigned word =
            m.organisation == x16 ? image[2 * a] | image[2 * a + 1] << 8 : unsigned{image[a]};
        std::snprintf(text, sizeof text, "Address: 0x%04zx", a);
        // Copied into a string at once, because the same buffer takes the data text next.
        const std::string address = text;
        std::snprintf(text, sizeof text, "Data: 0x%04x", word);
        expected.insert(expected.end(), {"Write word", address, text});
        reads.insert(reads.end(), {"Read word", address, text});
    }
    expected.push_back("Write disable");
    expected.insert(expected.end(), reads.begin(), reads.end());
    std::string lines;
    // 256 words end at address 0xFF, which still fits a byte, while 512 words reach 0x1FF. The
    // 93C56 x8 counts as fitting although it is sent nine address bits, because the ninth is 0 in
    // each of its addresses here.
    const bool byteAddresses = m.words <= 256;
    for (const std::string& line : expected)
        lines += (byteAddresses ? "eeprom93xx-1: " : "") + line + "\n";

    const std::string vcd = (dir / "t.vcd").string();
    if (byteAddresses)
        EXPECT_EQ(SigrokDecode(vcd, chip.AddressBits(), chip.WordBits()), lines);
    else
        EXPECT_EQ(DecodeMicrowire(SigrokMicrowire(vcd), chip), lines);
}

// GoogleTest allows only letters, digits and underscores in these names, so Name(), which has a
// space, cannot serve. chip + 3 skips the first three characters: "93c46" leaves "46", and the
// name becomes C46x16.
INSTANTIATE_TEST_SUITE_P(Members, FamilySigrok, testing::ValuesIn(Members), [](const auto& info) {
    return std::string("C") + (info.param.chip + 3) + "x" + info.param.org;
});

}  // namespace
