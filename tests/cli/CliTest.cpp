// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli run in-process: what each command does against what the
// window's does, the exit statuses, the files and the state of the virtual
// chip.
#include "cli/Cli.h"
#include "commands/ChipCommands.h"
#include "commands/CommandReport.h"
#include "commands/WordImage.h"
#include "platform/toolkit/TerminalToolkit.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"
#include "tests/cli/CliFixture.h"
#include "tests/cli/Sigrok.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// What a command reports, as the window's commands report it to their
// observer and as the command line's JSON has it.
struct Reports : CommandObserver {
    using Word = std::tuple<std::size_t, std::uint16_t, bool>;                 // address, value, ok
    using Diff = std::tuple<std::size_t, std::uint16_t, std::uint16_t, bool>;  // ..., expected, ok
    // The reports are kept in the order they arrive, failed reads included with ok false, so
    // comparing two lists also compares the order of addresses.
    std::vector<Word> words;
    std::vector<Diff> differences;
    void Read(std::size_t a, const WordRead& read) override { words.emplace_back(a, read.value, read.ok); }
    // The callback gets the expected value before the read, but the tuple stores the read value
    // first and the expected one after it. FromJson fills it in the same order; swapping the two
    // in one place only would make equal reports compare unequal.
    void Differs(std::size_t a, std::uint16_t expected, const WordRead& read) override
    {
        differences.emplace_back(a, read.value, expected, read.ok);
    }
};

// Rebuilds from the command line's JSON the same lists an observer gathers, so that both sides
// compare with plain ==. Text that does not parse, or an object without these arrays, gives empty
// lists instead of an error, so a caller has to check the sizes as well.
Reports FromJson(const std::string& text)
{
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    Reports reports;
    for (const QJsonValue& w : object["words"].toArray())
        reports.words.emplace_back(w["address"].toInt(), w["value"].toInt(), w["ok"].toBool());
    for (const QJsonValue& d : object["differences"].toArray())
        reports.differences.emplace_back(d["address"].toInt(), d["value"].toInt(), d["expected"].toInt(),
                                         d["ok"].toBool());
    return reports;
}

// Turns the chip's instruction history into one text per instruction, "name address data", in
// order. Two chips that took the same instructions in another order therefore compare unequal, and
// a mismatch prints readably.
std::vector<std::string> Seen(const Chip93C46& chip)
{
    std::vector<std::string> seen;
    for (const auto& i : chip.Instructions())
        seen.push_back(std::string(Chip93C46::Name(i.op)) + " " + std::to_string(i.address) + " " +
                       std::to_string(i.data));
    return seen;
}

// On the window's chip, a 93C46 with 16-bit words, the command line runs the
// family's instructions with their own decoding, not the window's commands
// (their driver calls may differ); each command still sends the chip the
// window's instructions, leaves it as the window's does and reads the same
// words.
TEST_F(Cli, EachCommandDoesWhatTheWindowsCommandDoes)
{
    // Both sides start from these bytes: the command line reads them from image.bin, while the
    // window's commands get them through StoreImageBytes.
    const Bytes image = PatternBytes();
    WriteFile(dir / "image.bin", image);
    // A word's low byte comes first in the image: word 5 is made of byte 10 (low) and byte 11
    // (high), so bytes 0x34, 0x12 give 0x1234.
    const auto imageWord = [&](int a) {
        return static_cast<std::uint16_t>(image[2 * a] | image[2 * a + 1] << 8);
    };
    // The chip holds the image but for two words.
    const auto before = [&](int a) { return a == 5 || a == 40 ? std::uint16_t{0xBEEF} : imageWord(a); };
    struct Case {
        const char* command;
        void (*window)();
        // The value each address must hold once the command is done. Read and verify name
        // `before`, since they must leave the chip as it was.
        std::function<std::uint16_t(int)> after;
        // How many words the command must report as differing. Only verify has some: words 5 and
        // 40, which hold 0xBEEF instead of the image's words.
        std::size_t differences;
    };
    const Case cases[] = {
        {"read", ReadChip, before, 0},
        {"verify", CompareChip, before, 2},
        {"write", ProgramFromImage, imageWord, 0},
        {"erase", EraseChip, [](int) { return std::uint16_t{0xFFFF}; }, 0},
        {"pattern", ProgramAddressPattern, [](int a) { return static_cast<std::uint16_t>(a); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Two devices, new for each command, so that neither the instruction history nor the
        // contents of one round reach the next. Both chips start with the same words.
        VirtualFt245 window;
        VirtualFt245 cli;
        for (int a = 0; a < 64; ++a) {
            window.Chip().SetWord(a, before(a));
            cli.Chip().SetWord(a, before(a));
        }

        Reports windows;
        // The window's command works through the process-wide backend and observer. Both are put
        // back before the command line runs, so that `windows` gathers nothing from that second
        // run.
        FtBackend* previous = SetFtBackend(&window);
        CommandObserver* observer = SetCommandObserver(&windows);
        StoreImageBytes(image);
        c.window();
        SetCommandObserver(observer);
        SetFtBackend(previous);

        const QString command = c.command;
        // Read gets the file it writes, verify and write the file they compare with or program
        // from. Erase and pattern take no file, and that empty list is also what adds --force for
        // them below.
        const QStringList file = command == "read"                           ? QStringList{Path("out.bin")}
                                 : command == "verify" || command == "write" ? QStringList{Path("image.bin")}
                                                                             : QStringList{};
        // The width check's READ is not the window's: --force leaves it out.
        const QStringList force =
            file.isEmpty() || command == "write" ? QStringList{"--force"} : QStringList{};
        const CliRun run = Run(QStringList{"--json", command} + force + file, &cli);
        // A difference is a result of its own, with status 1. Of these commands only verify ends
        // with it here; the others must end with 0.
        EXPECT_EQ(run.status, c.differences == 0 ? 0 : 1) << run.err;
        const Reports clis = FromJson(run.out);

        std::vector<std::uint16_t> after;
        for (int a = 0; a < 64; ++a)
            after.push_back(c.after(a));
        // Each chip is checked against the expected words, not just against the other: two chips
        // that were both wrong in the same way would still fail.
        EXPECT_EQ(cli.Chip().Contents(), after);
        EXPECT_EQ(window.Chip().Contents(), after);
        EXPECT_EQ(clis.differences.size(), c.differences);
        // The count is checked on its own because two empty lists would compare equal. All five
        // commands report 64 words, so write, erase and pattern are expected to report what they
        // read back too.
        EXPECT_EQ(clis.words.size(), 64u);
        EXPECT_EQ(clis.words, windows.words);
        EXPECT_EQ(clis.differences, windows.differences);
        // The same contents could be reached by other instructions, so the histories are compared
        // as well: operation, address and data, in order.
        EXPECT_EQ(Seen(cli.Chip()), Seen(window.Chip()));
        EXPECT_TRUE(cli.Chip().Violations().empty());
    }
    // What read must have put into out.bin is the chip's contents, not image.bin: words 5 and 40
    // are 0xBEEF, so bytes 10 and 11 are 0xEF, 0xBE.
    Bytes read;
    for (int a = 0; a < 64; ++a)
        read.insert(read.end(),
                    {static_cast<std::uint8_t>(before(a) & 0xFF), static_cast<std::uint8_t>(before(a) >> 8)});
    EXPECT_EQ(ReadFile(dir / "out.bin"), read);
}

// The status of each kind of run, and of runs where several apply.
TEST_F(Cli, ExitStatuses)
{
    WriteFile(dir / "image.bin", PatternBytes());
    // One byte less than a raw image of 64 words, which takes 128.
    WriteFile(dir / "short.bin", Bytes(127, 0));
    struct Case {
        const char* what;
        QStringList arguments;
        // Applied to the programmer before the command runs. An empty function leaves the
        // programmer as it was constructed.
        std::function<void(VirtualFt245&)> fault;
        int status;
    };
    const Case cases[] = {
        {"pattern", {"pattern"}, nullptr, 0},
        {"a chip that holds something else", {"verify", Path("image.bin")}, nullptr, 1},
        {"a read that fails",
         {"read", Path("out.bin")},
         [](VirtualFt245& p) { p.Chip().SetAbsent(true); },
         1},
        {"an unknown command", {"program"}, nullptr, 2},
        {"no file", {"read"}, nullptr, 2},
        {"an unknown format", {"--format", "srec", "read", Path("out.bin")}, nullptr, 2},
        {"no programmer",
         {"erase"},
         [](VirtualFt245& p) { p.FailNext(VirtualFt245::Call::ListDevices, FT_DEVICE_NOT_FOUND, 8); },
         3},
        {"a programmer that stops answering",
         {"read", Path("out.bin")},
         [](VirtualFt245& p) { p.GetOptions().answeredWrites = 3; },
         3},
        {"a missing file", {"verify", Path("none.bin")}, nullptr, 4},
        {"a short raw file", {"write", Path("short.bin")}, nullptr, 4},
        {"a file that cannot be written", {"read", Path("no/such/dir/out.bin")}, nullptr, 4},
        {"a folder as the file", {"verify", Path("")}, nullptr, 4},
        {"a chip that never gets ready", {"erase"}, [](VirtualFt245& p) { p.Chip().SetNeverReady(true); }, 5},
        // Several at once: 3 before 5, 3 before 1, 5 before 1.
        {"a driver error and a chip never ready",
         {"erase"},
         [](VirtualFt245& p) {
             // Two problems in one run: the chip stays busy and the driver refuses the baud rate.
             // The programmer's failure decides the status, 3 and not 5.
             p.Chip().SetNeverReady(true);
             p.FailNext(VirtualFt245::Call::SetBaudRate, FT_IO_ERROR);
         },
         3},
        {"a driver error and a difference",
         {"verify", Path("image.bin")},
         [](VirtualFt245& p) { p.FailNext(VirtualFt245::Call::SetBaudRate, FT_IO_ERROR); },
         3},
        {"a chip never ready that then differs",
         {"write", Path("image.bin")},
         [](VirtualFt245& p) { p.Chip().SetNeverReady(true); },
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new programmer for each row, since a fault such as an absent chip or a scripted driver
        // error would otherwise carry over into the next.
        VirtualFt245 programmer;
        if (c.fault)
            c.fault(programmer);
        EXPECT_EQ(Run(c.arguments, &programmer).status, c.status);
    }
}

// Checks the choice of a status directly, without running a command: several problems may be set
// at once, but a process can return only one status.
TEST_F(Cli, PrecedenceIsUsageProgrammerNotReadyFileChip)
{
    struct Case {
        // The rows name just the flags they set; the others take their default. The designators
        // have to follow the order in which the fields are declared.
        CliProblems problems;
        CliStatus status;
    };
    // From the second row to the sixth, each adds one problem of higher rank to those before it,
    // and the result moves up with it. The last three leave out ranks in between, to show that the
    // order does not depend on neighbours being set.
    const Case cases[] = {
        {{}, StatusOk},
        {{.chip = true}, StatusChip},
        {{.file = true, .chip = true}, StatusFile},
        {{.notReady = true, .file = true, .chip = true}, StatusNotReady},
        {{.programmer = true, .notReady = true, .file = true, .chip = true}, StatusProgrammer},
        {{.usage = true, .programmer = true, .notReady = true, .file = true, .chip = true}, StatusUsage},
        {{.programmer = true, .chip = true}, StatusProgrammer},
        {{.notReady = true, .chip = true}, StatusNotReady},
        {{.programmer = true, .file = true}, StatusProgrammer},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusFor(c.problems), c.status);
}

TEST_F(Cli, TheSimulatedChipKeepsItsWordsBetweenRuns)
{
    WriteFile(dir / "image.bin", PatternBytes());
    EXPECT_EQ(Run({"--sim", "write", Path("image.bin")}).status, 0);
    EXPECT_EQ(StateImage(), PatternBytes());
    // Commands that leave the chip as it was leave its file alone too.
    const auto written = std::filesystem::last_write_time(state);
    // The file's time was taken after the write, so a verify or dump that saved the state again
    // would show as a later time, even if the bytes came out the same.
    const CliRun verify = Run({"--sim", "verify", Path("image.bin")});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(Run({"--sim", "dump"}).status, 0);
    EXPECT_EQ(std::filesystem::last_write_time(state), written);
    EXPECT_EQ(Run({"--sim", "erase"}).status, 0);
    EXPECT_EQ(StateImage(), Bytes(ImageFileSize, 0xFF));

    // A damaged state is no chip at all: refused, and left for a look.
    WriteFile(state, Bytes(5, 0));
    const CliRun damaged = Run({"--sim", "read", Path("out.bin")});
    // The damage counts as a file problem, status 4, not as a chip that differs. The five bytes
    // must still be there afterwards: the refused run may not replace them with a new chip.
    EXPECT_EQ(damaged.status, 4);
    EXPECT_EQ(damaged.err,
              "spi93c46-cli: " + state +
                  ": does not hold a virtual chip (its first line does not name one of the family)\n");
    EXPECT_EQ(ReadFile(state), Bytes(5, 0));
}

TEST_F(Cli, ReadLeavesTheOldFileWhenAWordFailed)
{
    // A filler that fits a whole image, so that a rewritten or truncated out.bin shows at once in
    // the comparison after the run.
    const Bytes old(ImageFileSize, 0x42);
    WriteFile(dir / "out.bin", old);
    VirtualFt245 programmer;
    programmer.Chip().SetAbsent(true);
    const CliRun run = Run({"read", Path("out.bin")}, &programmer);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(dir / "out.bin"), old);
    // 0x3f is word 63, the last one. Its line shows that the command went on to the end of the
    // chip after earlier reads had failed, instead of stopping at the first.
    EXPECT_NE(run.out.find("0x3f: read failed\n"), std::string::npos) << run.out;
}

// Here the chip answers and only the output path is bad. The words were read, so stdout must say
// so and also that they are not in the file, while stderr carries the system's reason.
TEST_F(Cli, ReadSaysWhenItsFileWasNotWritten)
{
    VirtualFt245 programmer;
    const CliRun run = Run({"read", Path("no/such/dir/out.bin")}, &programmer);
    EXPECT_EQ(run.err,
              "spi93c46-cli: " + Path("no/such/dir/out.bin").toStdString() + ": No such file or directory\n");
    EXPECT_EQ(run.out,
              "read: 64 words read, but not written to " + Path("no/such/dir/out.bin").toStdString() + "\n");
}

TEST_F(Cli, ReadToStdoutGivesTheRawImage)
{
    VirtualFt245 programmer;
    for (int a = 0; a < 64; ++a)
        programmer.Chip().SetWord(a, static_cast<std::uint16_t>(0x3000 + a));
    const CliRun run = Run({"read", "-"}, &programmer);
    ASSERT_EQ(run.status, 0) << run.err;
    // Exactly the image's size: a summary line on stdout would end up among the data of whoever
    // reads the pipe.
    ASSERT_EQ(run.out.size(), ImageFileSize);
    // Word 5 holds 0x3005 and goes out low byte first: 0x05 at offset 10, 0x30 at offset 11. The
    // casts keep the comparison right where char is signed.
    EXPECT_EQ(static_cast<std::uint8_t>(run.out[2 * 5]), 0x05);
    EXPECT_EQ(static_cast<std::uint8_t>(run.out[2 * 5 + 1]), 0x30);
}

TEST_F(Cli, ARawFileMustBeExactly128Bytes)
{
    // Nothing at all, one byte too few and one too many. The file must be neither padded nor cut
    // to fit.
    for (const std::size_t size : {std::size_t{0}, std::size_t{127}, std::size_t{129}}) {
        WriteFile(dir / "f.bin", Bytes(size, 0));
        VirtualFt245 programmer;
        const CliRun run = Run({"write", Path("f.bin")}, &programmer);
        EXPECT_EQ(run.status, 4) << size;
        EXPECT_NE(run.err.find(Path("f.bin").toStdString()), std::string::npos) << run.err;
        // The file is checked before the device is opened, so a wrong file can't leave a chip
        // partly programmed.
        EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 0u) << "the programmer is never touched";
    }
}

TEST_F(Cli, EachDifferenceIsOneLineAndOneJsonEntry)
{
    Bytes image(ImageFileSize, 0xFF);
    image[2 * 0x0c] = 0x78;
    image[2 * 0x0c + 1] = 0x56;
    WriteFile(dir / "image.bin", image);
    VirtualFt245 programmer;
    // The chip gets 0x1234 at both addresses. At 0x0c the file has 0x5678 (bytes 0x78, 0x56),
    // which is the one difference expected.
    programmer.Chip().SetWord(0x0c, 0x1234);
    programmer.Chip().SetWord(0x0d, 0x1234);
    // Word 0x0d becomes 0x1234 in the file too (bytes 0x34, 0x12), so it matches the chip and must
    // not be reported. The file is written again to carry this.
    image[2 * 0x0d] = 0x34;
    image[2 * 0x0d + 1] = 0x12;
    WriteFile(dir / "image.bin", image);

    const CliRun lines = Run({"verify", Path("image.bin")}, &programmer);
    EXPECT_EQ(lines.status, 1);
    EXPECT_EQ(lines.out, "0x0c: chip 0x1234, file 0x5678\nverify: 1 word differs from " +
                             Path("image.bin").toStdString() + "\n");

    const CliRun json = Run({"--json", "verify", Path("image.bin")}, &programmer);
    // The first newline has to be the last character, so a script can read one result per line.
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << "one object on one line";
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    EXPECT_EQ(object["command"].toString(), "verify");
    // A verify that finds a difference has still run to its end: the outcome is "completed" and
    // only the status, 1, tells of the difference.
    EXPECT_EQ(object["outcome"].toString(), "completed");
    EXPECT_EQ(object["status"].toInt(), 1);
    // The words list has every word read, matching or not; the differences list below has just the
    // one at 0x0c.
    EXPECT_EQ(object["words"].toArray().size(), 64);
    const QJsonArray differences = object["differences"].toArray();
    ASSERT_EQ(differences.size(), 1);
    EXPECT_EQ(differences[0].toObject()["address"].toInt(), 0x0c);
    EXPECT_EQ(differences[0].toObject()["value"].toInt(), 0x1234);
    EXPECT_EQ(differences[0].toObject()["expected"].toInt(), 0x5678);
    EXPECT_TRUE(differences[0].toObject()["ok"].toBool());
}

TEST_F(Cli, DumpMarksAFailedRead)
{
    VirtualFt245 programmer;
    for (int a = 0; a < 64; ++a)
        programmer.Chip().SetWord(a, static_cast<std::uint16_t>(0x4142));
    const CliRun run = Run({"dump"}, &programmer);
    EXPECT_EQ(run.status, 0);
    // Only the first row is compared: eight words of 16 bits. The text column shows a word's high
    // byte first, 0x4142 as "AB", unlike a raw file, where the low byte leads.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "0x00: 4142  4142  4142  4142  4142  4142  4142  4142  |ABABABABABABABAB|");

    // The same programmer, now with no chip in it: the words can't be read, so the dump must mark
    // them instead of showing a value, and end with status 1.
    programmer.Chip().SetAbsent(true);
    const CliRun failed = Run({"dump"}, &programmer);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.out.find("!"), std::string::npos) << failed.out;
}

// probe through the command line, on the virtual programmer's modes and
// faults: the status, the verdict in the lines and in the JSON.
TEST_F(Cli, ProbeSaysWhatTheAdapterDoesAndExitsByItsVerdict)
{
    using Spec = VirtualFt245::DeviceSpec;
    struct Case {
        const char* what;
        // Changes the options and the list of devices before the programmer is constructed from
        // them; `fault` acts on the finished programmer.
        std::function<void(VirtualFt245::Options&, std::vector<Spec>&)> options;
        std::function<void(VirtualFt245&)> fault;
        int status;
        const char* verdict;
        const char* line;
        const char* sampling;
        bool width = false;  // an address width is named
    };
    // Makes an `options` function for one way of sampling. The inner lambda captures by value
    // because it is called after this one has returned, when references to `how` and `n` would
    // dangle.
    const auto sampled = [](Ft245Device::Sampling how, unsigned n) {
        return [=](VirtualFt245::Options& o, std::vector<Spec>& specs) {
            o.delivery = VirtualFt245::Delivery::UsbPackets;
            specs[0].device.sampling = how;
            specs[0].device.samplesPerByte = n;
        };
    };
    const Case cases[] = {
        {"a programmer with a chip", nullptr, nullptr, 0, "works", "verdict: works", "one", true},
        {"an empty socket", nullptr, [](VirtualFt245& p) { p.Chip().SetAbsent(true); }, 1, "no-chip",
         "verdict: no chip answers", "one"},
        // The READs gather their echo and decode it however the adapter samples.
        {"continuous sampling", sampled(Ft245Device::Sampling::Continuous, 1), nullptr, 0, "works",
         "verdict: works", "continuous", true},
        {"two samples per byte", sampled(Ft245Device::Sampling::PerWrittenByte, 2), nullptr, 0, "works",
         "verdict: works", "several", true},
        {"no pull-up on DO",
         [](VirtualFt245::Options&, std::vector<Spec>& specs) { specs[0].device.pullUps = 0xF0; }, nullptr, 3,
         "no-pull-up", "verdict: DO does not idle high", "one"},
        {"no samples at all", [](VirtualFt245::Options& o, std::vector<Spec>&) { o.answeredWrites = 0; },
         nullptr, 3, "no-answer", "verdict: the programmer does not answer", "unknown"},
        {"no device", [](VirtualFt245::Options&, std::vector<Spec>& specs) { specs.clear(); }, nullptr, 3,
         "no-device", "verdict: no programmer connected", "unknown"},
        {"an open refused", nullptr,
         [](VirtualFt245& p) { p.FailNext(VirtualFt245::Call::OpenEx, FT_DEVICE_NOT_OPENED); }, 3, "refused",
         "verdict: the programmer could not be opened", "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set by the run without --json and compared by the one with it, so the loop below must
        // keep the order false, true. It is declared per case, so no reason carries over from
        // another.
        std::string why;  // as the lines give it, for the JSON
        for (const bool json : {false, true}) {
            VirtualFt245::Options options;
            // One device with default settings. A row may alter it or clear the list, and the
            // cleared list is how "no device" is made.
            std::vector<Spec> specs{Spec{}};
            if (c.options)
                c.options(options, specs);
            VirtualFt245 programmer(options, specs);
            if (c.fault)
                c.fault(programmer);
            const VirtualClockInstalled clock(programmer);
            const CliRun run = Run(json ? QStringList{"--json", "probe"} : QStringList{"probe"}, &programmer);
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
            if (json) {
                const QJsonObject object =
                    QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
                EXPECT_EQ(object["status"].toInt(), c.status);
                const QJsonObject probe = object["probe"].toObject();
                EXPECT_EQ(probe["verdict"].toString().toStdString(), c.verdict);
                EXPECT_EQ(probe["sampling"].toString().toStdString(), c.sampling);
                // The JSON's ok follows the status: true for 0 alone, so an empty socket (status
                // 1) is not ok although the programmer itself answers.
                EXPECT_EQ(probe["ok"].toBool(), c.status == 0);
                EXPECT_EQ("verdict: " + probe["verdictText"].toString().toStdString(), c.line);
                EXPECT_EQ(probe["why"].toString().toStdString(), why);
                // The width and the family members that fit it are known only when a chip
                // answered. Otherwise the JSON gives null and an empty list, not a width of 0.
                EXPECT_EQ(probe["addressBits"].isNull(), !c.width);
                EXPECT_EQ(probe["members"].toArray().isEmpty(), !c.width);
            } else {
                // The verdict line must be followed directly by the line with its reason, so both
                // are searched for as one text.
                const std::size_t at = run.out.find(std::string(c.line) + "\nwhy: ");
                ASSERT_NE(at, std::string::npos) << run.out;
                // Steps over the verdict and the six characters of "\nwhy: ", so that `why` holds
                // the rest of that line without its newline, as the JSON gives it.
                const std::size_t from = at + std::strlen(c.line) + 6;
                why = run.out.substr(from, run.out.find('\n', from) - from);
                EXPECT_FALSE(why.empty());
                EXPECT_EQ(run.out.find("\naddress width: 6 bits") != std::string::npos, c.width) << run.out;
                // With the list cleared there is no device line to expect. Otherwise it has to
                // open the output: rfind from position 0 matches at the start or not at all.
                if (!specs.empty()) {
                    EXPECT_EQ(run.out.rfind("device 0: \"USB <-> Serial\", serial FT93C46A", 0), 0u)
                        << run.out;
                }
                if (c.status != 0) {
                    EXPECT_NE(run.err.find("spi93c46-cli: probe: "), std::string::npos) << run.err;
                }
            }
        }
    }
}

// What a user runs: --sim --trace t.vcd write f, then sigrok's decoders on t.vcd.
TEST_F(Cli, ATraceOfWriteDecodesToItsInstructions)
{
    if (!HaveSigrok())
        GTEST_SKIP() << "sigrok-cli is not installed";
    const Bytes image = PatternBytes();
    WriteFile(dir / "image.bin", image);
    const CliRun run = Run({"--sim", "--trace", Path("t.vcd"), "write", Path("image.bin")});
    ASSERT_EQ(run.status, 0) << run.err;

    // The decoder prints a word as four hex digits, so the bytes are joined low byte first: 0x34,
    // 0x12 become "0x1234".
    auto word = [&](std::size_t a) {
        char text[24];
        std::snprintf(text, sizeof text, "0x%04x", image[2 * a] | (image[2 * a + 1] << 8));
        return std::string(text);
    };
    auto address = [](std::size_t a) {
        char text[24];
        std::snprintf(text, sizeof text, "Address: 0x%04zx", a);
        return std::string(text);
    };
    // First the check of the chip's width: a READ with more address bits
    // than a 93C46 takes, cut short once the chip's dummy 0 has come.
    std::vector<std::string> expected = {"Read word", address(0), "Not enough word bits", "Write enable"};
    // Every word is written between one write enable and one write disable, in rising address
    // order, and only then is the whole chip read back. A verify after each single word would give
    // another trace.
    for (std::size_t a = 0; a < WordCount; ++a)
        expected.insert(expected.end(), {"Write word", address(a), "Data: " + word(a)});
    expected.push_back("Write disable");
    for (std::size_t a = 0; a < WordCount; ++a)
        expected.insert(expected.end(), {"Read word", address(a), "Data: " + word(a)});
    std::string lines;
    for (const std::string& line : expected)
        lines += "eeprom93xx-1: " + line + "\n";
    // The whole text is compared, so an extra, missing or reordered instruction on the pins fails,
    // not just a wrong word.
    EXPECT_EQ(SigrokDecode((dir / "t.vcd").string()), lines);
}

// The trace's time base is the pace the rate asked for gives the pins, 2 MBd
// and 3 MBd (the chip's two special divisors) as well.
TEST_F(Cli, ATraceTakesThePinsPaceFromTheBaudRate)
{
    // Pins in bit-bang mode are clocked at 16 times the baud rate. For 57600 the nearest divisor
    // of 3 MHz in eighths is 52.125, which gives about 57553.96 baud and 920863 samples a second.
    // The product is rounded, not the rate: 16 times the printed 57554 would be 920864.
    const struct {
        const char* baud;
        const char* period;
    } rows[] = {
        {"57600", "1/920863 s (16 x 57554 baud)"},
        {"2000000", "1/32000000 s (16 x 2000000 baud)"},
        {"3000000", "1/48000000 s (16 x 3000000 baud)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.baud);
        const CliRun run =
            Run({"--sim", "--baud", row.baud, "--trace", Path("t.vcd"), "read", Path("out.bin")});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes vcd = ReadFile(dir / "t.vcd");
        // The file's bytes go into a string so that the period can be searched for; the rest of
        // the trace is not looked at here.
        EXPECT_NE(std::string(vcd.begin(), vcd.end()).find(row.period), std::string::npos);
    }
}

// A programmer pulled out answers every poll with FT_IO_ERROR: the wait that
// meets it ends there, a programmer failure, not a second of polls. The
// polls of sample waits (those that follow a frame, not the drain before
// it) or the pin readings of ready waits fail from the `nth` on; no poll or
// reading of that kind comes after it.
TEST_F(Cli, AProgrammerGoneEndsTheCommandAtItsFirstFailingPoll)
{
    using Call = VirtualFt245::Call;
    WriteFile(dir / "image.bin", PatternBytes());
    const QStringList read{"read", Path("out.bin")};
    const QStringList write{"write", Path("image.bin")};
    const char* const gone = "the programmer stopped answering (FT_IO_ERROR); was it unplugged?";
    struct Case {
        const char* what;
        QStringList arguments;
        Call call;
        // Counts calls of this kind from 1, over the programmer's whole life. It has to be a call
        // the command really reaches: with fewer calls in all, the count checked below would fall
        // short of it.
        std::uint64_t nth;
        const char* diagnostic;
        const char* said = "";  // on stdout
    };
    const Case cases[] = {
        {"read", read, Call::GetQueueStatus, 40, gone},
        {"write", write, Call::GetQueueStatus, 40, gone},
        {"write, in a ready wait", write, Call::GetBitMode, 40, gone},
        {"fast read", QStringList{"--fast"} + read, Call::GetQueueStatus, 4, gone},
        {"fast write", QStringList{"--fast"} + write, Call::GetQueueStatus, 40, gone},
        {"probe",
         {"probe"},
         Call::GetQueueStatus,
         2,
         "probe: the programmer does not answer",
         "\nwhy: a poll after writing 32 bytes in bit-bang mode found the programmer gone (FT_IO_ERROR); was "
         "it unplugged?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualFt245 programmer;
        // The fault is not a single one: the call keeps failing, so a command that carried on
        // would make further calls and push the count past `nth`.
        programmer.FailFrom(c.call, FT_IO_ERROR, c.nth);
        const VirtualClockInstalled clock(programmer);
        const CliRun run = Run(c.arguments, &programmer);
        EXPECT_EQ(run.status, 3);
        // Equal means that the failing call was made and was the last of its kind, with no retry
        // and no next word.
        EXPECT_EQ(programmer.Calls(c.call), c.nth);
        EXPECT_NE(run.err.find("spi93c46-cli: " + std::string(c.diagnostic) + "\n"), std::string::npos)
            << run.err;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
        for (const char* success : {"read: 64 words into", "written and verified", "verdict: works"})
            EXPECT_EQ(run.out.find(success), std::string::npos) << run.out;
        // A read that broke off must not leave a partial file. This is checked after every row, so
        // nothing may have been written by the earlier ones either.
        EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
}

// The command line's waits are its own for its run only: the window's Read
// EE after it, on a programmer whose polls fail alike, polls to the limit and
// shows the first failing poll alone.
TEST_F(Cli, TheWindowsWaitsAreLeftAsTheyWere)
{
    using Call = VirtualFt245::Call;
    {
        // The command line runs first, in a scope of its own, and must end at the 40th poll. That
        // shows its waits were in force, and its programmer and clock are gone before the window's
        // turn.
        VirtualFt245 programmer;
        programmer.FailFrom(Call::GetQueueStatus, FT_IO_ERROR, 40);
        const VirtualClockInstalled clock(programmer);
        ASSERT_EQ(Run({"read", Path("out.bin")}, &programmer).status, 3);
        ASSERT_EQ(programmer.Calls(Call::GetQueueStatus), 40u);
    }
    VirtualFt245 programmer;
    programmer.FailFrom(Call::GetQueueStatus, FT_IO_ERROR, 40);
    const VirtualProgrammerInstalled installed(programmer);
    const DialogRecorder dialogs;
    ReadChip();
    // The polls made after the first failing one, the 40th.
    const auto polls = programmer.Calls(Call::GetQueueStatus) - 40;
    // Each poll moves the virtual clock on by pollCost, so a wait that lasts a whole second makes
    // at least 1 s / pollCost of them. At a cost of 1 ms that would be 1000; a wait that stopped
    // at the failure would make none.
    EXPECT_GE(polls, static_cast<std::uint64_t>(std::chrono::seconds(1) / programmer.GetOptions().pollCost));
    // Exactly one dialog, however many polls failed during the wait.
    EXPECT_EQ(dialogs.texts, std::vector<std::string>{"FT_GetQueueStatus - General IO Error..."});
}

TEST(TerminalMessages, ALineRepeatedBackToBackIsPrintedOnceWithItsCount)
{
    std::ostringstream err;
    TerminalMessages messages(err, "p: ");
    // Three B in a row become one line with a count. The two A are not neighbours, so each keeps
    // its own line.
    for (const char* text : {"A", "B", "B", "B", "A"})
        messages.Show(text);
    // How often a text repeats is known only when another one follows or the output ends. Flush
    // marks the end here, so the last A is printed before the text is compared.
    messages.Flush();
    EXPECT_EQ(err.str(), "p: A\np: B (3 times)\np: A\n");
}

TEST_F(Cli, DriverErrorsGoToStderrWithTheWindowsTexts)
{
    std::vector<std::string> shown;
    {
        // The window's erase against a device that refuses to open gives the texts to look for.
        // They are copied out before the recorder goes with this scope.
        VirtualFt245 programmer;
        programmer.FailNext(VirtualFt245::Call::OpenEx, FT_DEVICE_NOT_OPENED);
        FtBackend* previous = SetFtBackend(&programmer);
        DialogRecorder window;
        EraseChip();
        SetFtBackend(previous);
        shown = window.texts;
    }
    // Without any text the loop below would check nothing and pass.
    ASSERT_FALSE(shown.empty());
    VirtualFt245 again;
    again.FailNext(VirtualFt245::Call::OpenEx, FT_DEVICE_NOT_OPENED);
    const CliRun run = Run({"--verbose", "erase"}, &again);
    EXPECT_EQ(run.status, 3);
    // Each dialog's text must appear on stderr as a complete line behind the program's prefix.
    // Other lines may stand between them, as --verbose is not held to these alone.
    for (const std::string& text : shown)
        EXPECT_NE(run.err.find("spi93c46-cli: " + text + "\n"), std::string::npos) << run.err;
    // Without --verbose, the one line that says what to check.
    VirtualFt245 quiet;
    quiet.FailNext(VirtualFt245::Call::OpenEx, FT_DEVICE_NOT_OPENED);
    const CliRun plain = Run({"erase"}, &quiet);
    EXPECT_EQ(plain.status, 3);
    // Compared as a whole, so the driver's own texts must be missing here. The status stays 3:
    // --verbose changes what is said, not the result.
    EXPECT_EQ(plain.err,
              "spi93c46-cli: the programmer could not be opened (does another program hold it? see ACCESS in "
              "spi93c46-cli(1))\n");
}

}  // namespace
