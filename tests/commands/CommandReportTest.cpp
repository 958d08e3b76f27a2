// SPDX-License-Identifier: GPL-3.0-or-later
// What the five window commands report to the front end that runs them, in
// order, on the virtual programmer: when every instruction runs, when no
// programmer opens, when the programmer stops answering and when the chip
// never gets ready.
#include "commands/ChipCommands.h"
#include "commands/CommandReport.h"
#include "commands/WordImage.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// In the order of the enumerations.
const char* Name(ChipCommand command)
{
    // The value of the enumerator is the index, so a new or moved enumerator needs the same change
    // here. Value 4, Pattern, is the last the array can answer.
    static const char* const names[] = {"Read", "Compare", "Erase", "Program", "Pattern"};
    return names[static_cast<int>(command)];
}
const char* Name(CommandOutcome outcome)
{
    // Indexed in the same way, so the names must keep the order of CommandOutcome. They become
    // part of the GaveUp and Ended reports, and a wrong name here fails the rows that expect it.
    static const char* const names[] = {"NotOpened", "Completed", "NoAnswer", "NotReady"};
    return names[static_cast<int>(outcome)];
}

std::string Hex(std::uint16_t word)
{
    // Four digits and the closing null take five bytes, and a 16-bit word never needs more than
    // four digits. Short values are padded with zeros: 0 gives "0000", as the report for word 40
    // expects.
    char text[8];
    std::snprintf(text, sizeof text, "%04X", word);
    return text;
}

// Every report as one word, runs of Read or Wrote at consecutive addresses
// as one: "Started(Read) Read(0..63) Finished Ended(Completed)".
class ReportLog : public CommandObserver {
public:
    // Takes over as the observer for the log's lifetime and keeps the one it replaced, which the
    // destructor puts back. Nested logs must therefore go out of scope in reverse order of their
    // making.
    ReportLog() : previous_(SetCommandObserver(this)) {}
    ~ReportLog() override { SetCommandObserver(previous_); }

    std::string Text() const
    {
        std::string text;
        for (const Report& r : reports_) {
            if (!text.empty())
                text += ' ';
            text += r.what;
            // A report made by Add keeps from at -1 and prints as it stands, its brackets already
            // in the text. One made by AddRun gets its addresses here: {Read, 0, 5} prints
            // "Read(0..5)", while a run of one, {Wrote, 3, 3}, prints "Wrote(3)".
            if (r.from >= 0)
                text +=
                    "(" + std::to_string(r.from) + (r.to > r.from ? ".." + std::to_string(r.to) : "") + ")";
        }
        return text;
    }

    void Started(ChipCommand c) override { Add(std::string("Started(") + Name(c) + ")"); }
    void Wrote(std::size_t address) override { AddRun("Wrote", address); }
    void Read(std::size_t address, const WordRead& read) override
    {
        // A failed read goes in as a text of its own, so it ends the current run and can't hide
        // inside a range such as "Read(0..63)".
        if (read.ok)
            AddRun("Read", address);
        else
            Add("Read(" + std::to_string(address) + " failed)");
    }
    void Differs(std::size_t address, std::uint16_t expected, const WordRead& read) override
    {
        // Being a text of its own, this also splits the run of reads: the read of address 6 finds
        // Differs as the last report and starts a new run.
        Add("Differs(" + std::to_string(address) + " want " + Hex(expected) + " read " + Hex(read.value) +
            ")");
    }
    void GaveUp(CommandOutcome outcome, const std::string& text) override
    {
        Add(std::string("GaveUp(") + Name(outcome) + ": " + text + ")");
    }
    void Finished() override { Add("Finished"); }
    void Ended(CommandOutcome outcome) override { Add(std::string("Ended(") + Name(outcome) + ")"); }

private:
    struct Report {
        std::string what;
        long from = -1, to = -1;  // a run of addresses; -1: none
    };
    void Add(std::string what) { reports_.push_back({std::move(what)}); }
    void AddRun(const char* what, std::size_t address)
    {
        const long a = static_cast<long>(address);
        // Only the last report can grow, and only by the next address: after {Read, 0, 5}, address
        // 6 makes it 0..6, while 5 again or 8 starts a new run. The name has to match as well,
        // because a plain text has to = -1, and -1 + 1 would otherwise accept address 0.
        if (!reports_.empty() && reports_.back().what == what && reports_.back().to + 1 == a)
            reports_.back().to = a;
        else
            reports_.push_back({what, a, a});
    }

    // Declared before previous_, so the list already exists when the constructor registers the log
    // as observer.
    std::vector<Report> reports_;
    CommandObserver* previous_;
};

// The chip holds 1000 + a at address a, its word 7 with the top bit stuck
// at 0; the image is the same but at 5 (BEEF) and 40 (0000).
std::uint16_t ChipWord(int a) { return static_cast<std::uint16_t>(0x1000 + a); }

enum class Fault { None, NoDevice, StopsAnsweringAfter10Writes, StopsAnsweringAfter1Write, NeverReady };

// One command under one fault. The command's name doubles as the name of the test, and the reports
// are the whole expected text of the log.
struct Row {
    const char* command;
    // The commands take no arguments and return nothing, so their input comes from shared state
    // such as WordImage, and the reports are what the test sees of their course.
    void (*run)();
    Fault fault;
    std::string reports;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of the row instead of its
// raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.command; }

const std::string kNoAnswer = "GaveUp(NoAnswer: ERROR - No answer from programmer)";
const std::string kNotReady = "GaveUp(NotReady: ERROR - EEProm not ready)";

// ProgramStateTest already is the fixture, so the parameter comes in through WithParamInterface
// rather than TestWithParam, which would bring a second fixture base.
class Reports : public ProgramStateTest, public ::testing::WithParamInterface<Row> {};

TEST_P(Reports, ComeInTheirOrder)
{
    const Row& row = GetParam();
    VirtualFt245::Options options;
    // One device with default settings; the NoDevice rows empty the list again. The list and the
    // options must be complete before the programmer is built from them below.
    std::vector<VirtualFt245::DeviceSpec> devices{{}};
    if (row.fault == Fault::NoDevice)
        devices.clear();
    if (row.fault == Fault::StopsAnsweringAfter10Writes)
        options.answeredWrites = 10;
    if (row.fault == Fault::StopsAnsweringAfter1Write)
        options.answeredWrites = 1;
    VirtualFt245 vp(options, devices);
    // Without a device there is no chip to fill.
    if (!devices.empty()) {
        for (int a = 0; a < 64; ++a)
            vp.Chip().SetWord(a, ChipWord(a));
        // The masks clear bit 15 and set nothing. Word 7 is 0x1007, where that bit is 0 anyway, so
        // reading, comparing and programming it show no difference. Only an erase, which wants
        // FFFF, reads back 7FFF.
        vp.Chip().StickBits(7, 0x7FFF, 0);
        vp.Chip().SetNeverReady(row.fault == Fault::NeverReady);
    }
    // The image is shared by the whole program, so each row fills all 64 words again before it
    // changes two of them.
    for (int a = 0; a < 64; ++a)
        WordImage[a] = ChipWord(a);
    WordImage[5] = 0xBEEF;
    WordImage[40] = 0x0000;

    const VirtualProgrammerInstalled installed(vp);
    DialogRecorder dialogs;
    // Declared last, so it is destroyed first and hands the observer back while the virtual
    // programmer is still installed.
    ReportLog log;
    row.run();
    // The texts are compared whole: a report that is missing, added or out of order fails the row,
    // not just a wrong one.
    EXPECT_EQ(log.Text(), row.reports);
}

// The read of an address is reported before its difference, so the first run ends at 5 and not at
// 4. Address 40 is 0x28, hence the word 1028.
const std::string kTwoDifferences = "Read(0..5) Differs(5 want BEEF read 1005) Read(6..40) "
                                    "Differs(40 want 0000 read 1028) Read(41..63)";
const std::string kStuckAt7 = "Read(0..7) Differs(7 want FFFF read 7FFF) Read(8..63)";

INSTANTIATE_TEST_SUITE_P(
    Commands, Reports,
    ::testing::Values(
        // Every instruction runs.
        Row{"ReadCompleted", ReadChip, Fault::None, "Started(Read) Read(0..63) Finished Ended(Completed)"},
        Row{"CompareCompleted", CompareChip, Fault::None,
            "Started(Compare) " + kTwoDifferences + " Finished Ended(Completed)"},
        Row{"EraseCompleted", EraseChip, Fault::None,
            "Started(Erase) " + kStuckAt7 + " Finished Ended(Completed)"},
        Row{"ProgramCompleted", ProgramFromImage, Fault::None,
            "Started(Program) Wrote(0..63) Read(0..63) Finished Ended(Completed)"},
        Row{"PatternCompleted", ProgramAddressPattern, Fault::None,
            "Started(Pattern) Wrote(0..63) Read(0..63) Finished Ended(Completed)"},
        // No programmer: nothing between the start and the end.
        Row{"ReadNotOpened", ReadChip, Fault::NoDevice, "Started(Read) Ended(NotOpened)"},
        Row{"CompareNotOpened", CompareChip, Fault::NoDevice, "Started(Compare) Ended(NotOpened)"},
        Row{"EraseNotOpened", EraseChip, Fault::NoDevice, "Started(Erase) Ended(NotOpened)"},
        Row{"ProgramNotOpened", ProgramFromImage, Fault::NoDevice, "Started(Program) Ended(NotOpened)"},
        Row{"PatternNotOpened", ProgramAddressPattern, Fault::NoDevice, "Started(Pattern) Ended(NotOpened)"},
        // The programmer stops answering: after ten READs, or after EWEN.
        Row{"ReadNoAnswer", ReadChip, Fault::StopsAnsweringAfter10Writes,
            "Started(Read) Read(0..9) " + kNoAnswer + " Ended(NoAnswer)"},
        Row{"CompareNoAnswer", CompareChip, Fault::StopsAnsweringAfter10Writes,
            "Started(Compare) Read(0..5) Differs(5 want BEEF read 1005) Read(6..9) " + kNoAnswer +
                " Ended(NoAnswer)"},
        Row{"EraseNoAnswer", EraseChip, Fault::StopsAnsweringAfter1Write,
            "Started(Erase) " + kNoAnswer + " Ended(NoAnswer)"},
        Row{"ProgramNoAnswer", ProgramFromImage, Fault::StopsAnsweringAfter1Write,
            "Started(Program) " + kNoAnswer + " Ended(NoAnswer)"},
        Row{"PatternNoAnswer", ProgramAddressPattern, Fault::StopsAnsweringAfter1Write,
            "Started(Pattern) " + kNoAnswer + " Ended(NoAnswer)"},
        // The chip never gets ready: ERAL's wait, or the first WRITE's.
        Row{"EraseNotReady", EraseChip, Fault::NeverReady,
            "Started(Erase) " + kNotReady + " Ended(NotReady)"},
        Row{"ProgramNotReady", ProgramFromImage, Fault::NeverReady,
            "Started(Program) " + kNotReady + " Ended(NotReady)"},
        Row{"PatternNotReady", ProgramAddressPattern, Fault::NeverReady,
            "Started(Pattern) " + kNotReady + " Ended(NotReady)"}),
    [](const auto& info) { return std::string(info.param.command); });

}  // namespace
