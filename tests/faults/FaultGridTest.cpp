// SPDX-License-Identifier: GPL-3.0-or-later
// The fault grid: every chip command, run from its button against the
// virtual programmer, with each kind of driver call it makes failing at its
// first, a middle and its last occurrence, with statuses 1, 4 and 18; and a
// device that vanishes in the middle of a command. Each cell checks the
// dialogs, the log against the chip's memory, the connection, the button and
// the command that follows.
#include "tests/ui/FormsFixture.h"
#include "tests/support/StatusMessages.h"

#include "commands/WordImage.h"
#include "link/D2XXUnit.h"
#include "link/Programmer.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using Call = VirtualFt245::Call;
using Lines = std::vector<std::string>;
using Words = std::array<std::uint16_t, WordCount>;

// Besides the model's own time, the user reads and closes each error dialog,
// here taking longer than the sample wait's limit: a dialog must not use up
// a wait on a device that answers.
constexpr nanoseconds kDialogTime = milliseconds(1500);
// Longest a command may take in modelled time besides its dialogs: its own run
// (slower when the baud rate was not set) plus a ready wait and two sample waits.
constexpr nanoseconds kModelledLimit = seconds(5);
// Beyond this much real time a cell counts as hung: the wait clock then jumps
// ahead so that every bounded wait ends and the cell can report.
constexpr seconds kWallLimit{20};
// Last resort against a loop that never reads the wait clock: the run ends.
constexpr seconds kAbortLimit{120};

constexpr const char* kSerial = "FT93C46A";  // the default device's serial number
const char* const kNoAnswer = "ERROR - No answer from programmer";
const char* const kNotReady = "ERROR - EEProm not ready";

enum class Cmd { Read, Compare, Erase, Program, ProgAddr };
struct CommandInfo {
    const char* name;
    QPushButton* TMainForm::*button;
    const char* finalLine;  // null: Read EE has none
};
constexpr std::array<CommandInfo, 5> kCommands{{
    {"ReadEE", &TMainForm::Button1, nullptr},
    {"Compare", &TMainForm::Button2, "Done"},
    {"Erase", &TMainForm::Button3, "Done Erase"},
    {"Program", &TMainForm::Button4, "Done Program from File"},
    {"ProgToAddr", &TMainForm::Button6, "Done Program Data to Address"},
}};
const CommandInfo& Info(Cmd c) { return kCommands[static_cast<int>(c)]; }

struct Cell {
    Cmd cmd;
    Call kind;             // Any: the device vanishes
    std::uint64_t nth;     // occurrence within the command's calls of that kind
    const char* position;  // "first", "middle", "last", "vanishes"
    FT_STATUS status;
};
std::string Describe(const Cell& c)
{
    return std::string(Info(c.cmd).name) + "_" + VirtualFt245::Name(c.kind) + "_" + c.position + "_" +
           std::to_string(c.nth) + "_status" + std::to_string(c.status);
}

// Word lines built from their definition: four hex digits, a blank, the high
// and the low byte shown as themselves from 0x30 to 0x7E, else '.'.
std::string Line(std::uint16_t word)
{
    auto shown = [](unsigned byte) { return byte >= 0x30 && byte <= 0x7E ? static_cast<char>(byte) : '.'; };
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", word);
    return std::string(hex) + ' ' + shown(word >> 8) + shown(word & 0xFF);
}
std::string ErrorLine(std::size_t a, Cmd c)
{
    return "ERROR @ - " + std::to_string(a) + (c == Cmd::Erase ? " NOT $FFFF - " : "");
}

// Starting state: the chip holds a varied pattern; the image matches it but
// for eight words for Compare, and differs everywhere for the others.
std::uint16_t ChipStart(std::size_t a) { return static_cast<std::uint16_t>(0x4130 + a * 0x0103); }
Words ImageStart(Cmd c)
{
    Words w;
    for (std::size_t a = 0; a < WordCount; ++a)
        w[a] = c == Cmd::Compare && a % 8 != 5 ? ChipStart(a)
                                               : static_cast<std::uint16_t>(ChipStart(a) ^ 0x0F0F);
    return w;
}
// What the command expects the chip to hold once it has run to its end.
Words Expected(Cmd c, const Words& image, const Words& chipBefore)
{
    Words w = c == Cmd::Read ? chipBefore : image;
    for (std::size_t a = 0; a < WordCount; ++a)
        if (c == Cmd::Erase || c == Cmd::ProgAddr)
            w[a] = c == Cmd::Erase ? 0xFFFF : static_cast<std::uint16_t>(a);
    return w;
}

Words ChipWords(VirtualFt245& vp)
{
    Words w;
    for (std::size_t a = 0; a < WordCount; ++a)
        w[a] = vp.Chip().Word(static_cast<int>(a));
    return w;
}
Words ImageWords()
{
    Words w;
    std::copy(std::begin(WordImage), std::end(WordImage), w.begin());
    return w;
}

Lines Log()
{
    const QString text = MainForm->Memo1->toPlainText();
    Lines lines;
    if (!text.isEmpty())
        for (const QString& line : text.split('\n'))
            lines.push_back(line.toStdString());
    return lines;
}

// One programmer with the starting state, installed with its modelled wait clock.
struct Bench {
    explicit Bench(Cmd c) : start(steady_clock::now())
    {
        for (std::size_t a = 0; a < WordCount; ++a)
            vp.Chip().SetWord(static_cast<int>(a), ChipStart(a));
        const Words image = ImageStart(c);
        std::copy(image.begin(), image.end(), std::begin(WordImage));
    }
    nanoseconds UserTime() const { return kDialogTime * static_cast<long>(dialogs.texts.size() + shown); }
    nanoseconds Modelled() const { return duration_cast<nanoseconds>(vp.Now()) + UserTime(); }
    // What the wait clock adds to the model's time: the user's, or once the
    // cell has run too long in real time, enough to end every bounded wait.
    nanoseconds Besides()
    {
        if (steady_clock::now() - start > kWallLimit) {
            hung = true;
            return nanoseconds::max() / 2;
        }
        return UserTime();
    }
    // Clicks the button and returns the modelled time the command took
    // besides the user's time on its dialogs.
    nanoseconds Click(Cmd c)
    {
        shown += dialogs.texts.size();
        dialogs.texts.clear();
        const nanoseconds before = Modelled();
        QTest::mouseClick(MainForm->*Info(c).button, Qt::LeftButton);
        return Modelled() - before - kDialogTime * static_cast<long>(dialogs.texts.size());
    }

    VirtualFt245 vp;
    DialogRecorder dialogs;
    std::size_t shown = 0;  // dialogs of earlier clicks, still counted as time spent
    bool hung = false;
    steady_clock::time_point start;
    VirtualProgrammerInstalled installed{vp, [this] { return Besides(); }};
};

class Watchdog {
public:
    explicit Watchdog(std::string cell)
        : thread_([cell = std::move(cell)](std::stop_token stop) {
              std::mutex m;
              std::unique_lock lock(m);
              std::condition_variable_any wake;
              wake.wait_for(lock, stop, kAbortLimit, [] { return false; });
              if (!stop.stop_requested()) {
                  std::fprintf(stderr, "fault grid: %s still running after %lld s\n", cell.c_str(),
                               static_cast<long long>(kAbortLimit.count()));
                  std::abort();
              }
          })
    {
    }

private:
    std::jthread thread_;
};

struct Forms {
    Forms()
    {
        ResetProgramState();
        CreateForms();
        MainForm->show();
    }
    ~Forms()
    {
        delete DisplayWFM;
        DisplayWFM = nullptr;
        delete MainForm;
        MainForm = nullptr;
        ResetProgramState();
    }
};

// The dialog label of the n-th call of a kind; empty for the three silent calls.
std::optional<std::string> Label(Call kind, std::uint64_t nth)
{
    switch (kind) {
    case Call::ListDevices:
        return nth == 1 ? "GetFTDeviceCount" : nth == 2 ? "GetFTDeviceSerialNo" : "GetFTDeviceDescription";
    case Call::OpenEx:
        return "Open_USB_Device_By_Device_Description";
    case Call::Close:
        return "FT_Close";
    case Call::ResetDevice:
        return "FT_ResetDevice";
    case Call::SetBaudRate:
        return "FT_SetBaudRate";
    case Call::GetQueueStatus:
        return "FT_GetQueueStatus";
    case Call::Write:
        return "FT_Write";
    case Call::Read:
        return "FT_Read";
    case Call::SetUSBParameters:
        return "FT_SetUSBParameters ";
    default:
        return std::nullopt;  // SetLatencyTimer, SetBitMode, GetBitMode
    }
}

// The dialogs that the link and the connection give for one failed call.
Lines ExpectedDialogs(const Cell& cell)
{
    Lines texts;
    if (auto label = Label(cell.kind, cell.nth))
        texts.push_back(ExpectedDialog(*label, cell.status));
    // A failed description listing leaves the serial number just listed.
    if (cell.kind == Call::ListDevices && cell.nth == 3)
        texts.push_back(std::string("Could Not Open ") + kSerial);
    return texts;
}
bool OpenRefused(const Cell& cell)
{
    return cell.kind == Call::OpenEx || (cell.kind == Call::ListDevices && cell.nth == 3);
}
// Only a lost write or a lost switch into bit-bang keeps the device's answer
// from coming; after any other single failure it answers every instruction.
bool DeviceAnswers(const Cell& cell)
{
    return cell.kind != Call::Write && cell.kind != Call::SetBitMode && cell.kind != Call::Any;
}

// Everything in the log that claims what did not happen; empty when sound.
Lines LogProblems(Cmd c, const Lines& log, const Words& chip, const Words& expected, bool opened)
{
    Lines problems;
    auto problem = [&](const std::string& what) { problems.push_back(what); };
    const char* finalLine = Info(c).finalLine;
    if (!opened) {
        if (!log.empty())
            problem("a refused open leaves an empty log");
        return problems;
    }
    Lines body = log;
    const bool early = !body.empty() && (body.back() == kNoAnswer || body.back() == kNotReady);
    if (early)
        body.pop_back();
    else if (finalLine && (body.empty() || body.back() != finalLine))
        problem("no wait gave up, yet the final line is missing");
    else if (finalLine)
        body.pop_back();
    for (const auto& line : body)
        if (line == kNoAnswer || line == kNotReady || (finalLine && line == finalLine))
            problem("misplaced line: " + line);

    // Walk the lines address by address: an error line, then (where the
    // command logs one) a word line.
    const bool wordLines = c != Cmd::Compare;
    std::set<std::size_t> flagged;
    std::size_t i = 0, words = 0;
    for (std::size_t a = 0; a < WordCount && i < body.size(); ++a) {
        const bool error = body[i] == ErrorLine(a, c);
        if (error) {
            flagged.insert(a);
            ++i;
        }
        if (c == Cmd::Read) {
            if (i == body.size())
                break;
            if (!error && body[i] != Line(chip[a]))
                problem("word line for " + std::to_string(a) + " is " + body[i] + ", chip holds " +
                        Line(chip[a]));
            ++i;
            ++words;
        } else if (error && wordLines) {
            if (i == body.size())
                problem("error line for " + std::to_string(a) + " without its word line");
            ++i;
        }
    }
    if (i < body.size())
        problem("unexpected line: " + body[i]);
    if (c == Cmd::Read && !early && words != WordCount)
        problem("Read EE logged " + std::to_string(words) + " words");
    if (!early)
        for (std::size_t a = 0; a < WordCount; ++a)
            if (chip[a] != expected[a] && !flagged.count(a))
                problem("chip holds " + Line(chip[a]) + " at " + std::to_string(a) +
                        " without an error line");
    return problems;
}

// A Read EE on a working device: no dialog, every word as the chip holds it.
void ExpectReadWorks(Bench& bench)
{
    bench.Click(Cmd::Read);
    EXPECT_EQ(bench.dialogs.texts, Lines{});
    Lines expected;
    for (std::size_t a = 0; a < WordCount; ++a)
        expected.push_back(Line(bench.vp.Chip().Word(static_cast<int>(a))));
    EXPECT_EQ(Log(), expected);
    EXPECT_FALSE(DeviceOpen);
    EXPECT_FALSE(bench.vp.PortState().open);
}

struct CleanCounts {
    std::array<std::uint64_t, VirtualFt245::kCallKinds> calls{};
    std::uint64_t any = 0, beforeConfigure = 0;
};
CleanCounts CleanRun(Cmd c)
{
    Forms forms;
    Bench bench(c);
    bench.Click(c);
    CleanCounts counts;
    for (int k = 0; k < VirtualFt245::kCallKinds; ++k)
        counts.calls[k] = bench.vp.Calls(static_cast<Call>(k));
    counts.any = bench.vp.Calls(Call::Any);
    counts.beforeConfigure = bench.vp.Calls(Call::ListDevices) + bench.vp.Calls(Call::OpenEx);
    return counts;
}

std::vector<Cell> MakeCells()
{
    std::vector<Cell> cells;
    for (int ci = 0; ci < static_cast<int>(kCommands.size()); ++ci) {
        const Cmd c = static_cast<Cmd>(ci);
        const CleanCounts clean = CleanRun(c);
        for (int k = 0; k < VirtualFt245::kCallKinds; ++k) {
            const std::uint64_t n = clean.calls[k];
            if (n == 0)
                continue;
            const std::pair<std::uint64_t, const char*> at[] = {
                {1, "first"}, {(n + 1) / 2, "middle"}, {n, "last"}};
            std::set<std::uint64_t> done;
            for (const auto& [nth, position] : at)
                if (done.insert(nth).second)
                    for (FT_STATUS s : {1u, 4u, 18u})
                        cells.push_back({c, static_cast<Call>(k), nth, position, s});
        }
        // The device vanishes as the set-up starts, and halfway through the command.
        cells.push_back({c, Call::Any, clean.beforeConfigure + 1, "vanishes", FT_IO_ERROR});
        cells.push_back({c, Call::Any, clean.any / 2, "vanishes", FT_IO_ERROR});
    }
    return cells;
}

std::map<std::string, int> outcomes;  // how the cells' commands ended

// Failures recorded so far in the running test.
int Failures()
{
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int i = 0; i < result.total_part_count(); ++i)
        failures += result.GetTestPartResult(i).failed() ? 1 : 0;
    return failures;
}

// One cell, on windows of its own: the command with its fault, then the
// command that follows.
void CheckCell(const Cell& cell)
{
    const Cmd c = cell.cmd;
    const bool vanishes = cell.kind == Call::Any;
    auto bench = std::make_unique<Bench>(c);
    const Words chipBefore = ChipWords(bench->vp);
    const Words imageBefore = ImageWords();
    bench->vp.AddFault({cell.kind, cell.status, cell.nth, vanishes ? 0u : 1u, false});

    const nanoseconds took = bench->Click(c);
    ASSERT_FALSE(bench->hung) << "the command did not end within " << kWallLimit.count() << " s of real time";
    EXPECT_LT(took, kModelledLimit) << "modelled time " << duration<double>(took).count() << " s";

    // Dialogs.
    if (vanishes) {
        EXPECT_FALSE(bench->dialogs.texts.empty());
        for (const auto& text : bench->dialogs.texts) {
            bool known = false;
            for (int k = 0; k < VirtualFt245::kCallKinds; ++k)
                if (auto label = Label(static_cast<Call>(k), 1);
                    label && ExpectedDialog(*label, cell.status) == text)
                    known = true;
            EXPECT_TRUE(known) << "dialog \"" << text << "\"";
        }
    } else {
        EXPECT_EQ(bench->dialogs.texts, ExpectedDialogs(cell));
    }

    // The log against the chip.
    const Words chip = ChipWords(bench->vp);
    const Lines log = Log();
    const bool opened = vanishes || !OpenRefused(cell);
    for (const auto& p : LogProblems(c, log, chip, Expected(c, imageBefore, chipBefore), opened))
        ADD_FAILURE() << p;
    if (!opened) {
        EXPECT_EQ(chip, chipBefore) << "the chip changed without a connection";
    }
    const bool endedEarly = !log.empty() && (log.back() == kNoAnswer || log.back() == kNotReady);
    ++outcomes[!opened ? "open refused" : endedEarly ? log.back() : "ran to its end"];
    if (vanishes) {
        EXPECT_TRUE(endedEarly) << "a vanished device ends the command with its wait's line";
    }
    if (opened && DeviceAnswers(cell)) {
        EXPECT_FALSE(endedEarly) << "the device answered, yet the log says " << log.back();
    }
    if (opened && !endedEarly) {
        EXPECT_FALSE(bench->vp.Chip().WriteEnabled()) << "a command that ran to its end leaves EWDS";
    }
    // Read EE replaces the image with what it logged when it ran to its end;
    // every other outcome leaves the image alone.
    if (c == Cmd::Read && opened && !endedEarly) {
        Lines logged;
        for (const auto& line : log)
            if (line.rfind("ERROR", 0) != 0)
                logged.push_back(line);
        Lines image;
        for (std::uint16_t w : ImageWords())
            image.push_back(Line(w));
        EXPECT_EQ(image, logged);
    } else {
        EXPECT_EQ(ImageWords(), imageBefore);
    }

    // Connection and button.
    EXPECT_FALSE(DeviceOpen);
    const bool held = bench->vp.PortState().open;
    if (cell.kind != Call::Close && !vanishes) {
        EXPECT_FALSE(held);
    }
    EXPECT_TRUE((MainForm->*Info(c).button)->isEnabled());

    // The next command.
    if (vanishes) {
        bench.reset();  // unplugged; a working device plugged in
        bench = std::make_unique<Bench>(c);
        ExpectReadWorks(*bench);
        return;
    }
    bench->vp.ClearFaults();
    if (held) {
        ++outcomes["device held by the failed close"];
        bench->Click(Cmd::Read);
        EXPECT_EQ(bench->dialogs.texts,
                  Lines{ExpectedDialog("Open_USB_Device_By_Device_Description", FT_DEVICE_NOT_OPENED)});
        EXPECT_EQ(Log(), Lines{});
        bench->vp.Close(bench->vp.PortState().handle);  // the holder lets go
    }
    ExpectReadWorks(*bench);
    ASSERT_FALSE(bench->hung);
}

// Every cell in one process; the cells come from each command's run on a
// clean programmer, made here rather than when the test is registered.
TEST(FaultGrid, EveryCommandSurvivesEveryFault)
{
    int cellsRun = 0, cellsPassed = 0;
    for (const Cell& cell : MakeCells()) {
        SCOPED_TRACE(Describe(cell));
        const Watchdog watchdog(Describe(cell));
        const int failuresBefore = Failures();
        {
            const Forms forms;
            CheckCell(cell);
        }
        ++cellsRun;
        if (Failures() == failuresBefore)
            ++cellsPassed;
    }
    std::printf("fault grid: %d cells, %d passed\n", cellsRun, cellsPassed);
    for (const auto& [outcome, n] : outcomes)
        std::printf("  %4d %s\n", n, outcome.c_str());
}

}  // namespace
