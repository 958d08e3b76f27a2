// SPDX-License-Identifier: GPL-3.0-or-later
// The chip commands run from their buttons against the virtual programmer,
// and the rule of one command at a time.
#include "tests/ui/ProgrammerFixture.h"

#include "commands/WordImage.h"
#include "sim/VirtualFt245.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The word line, built here from its definition: four upper-case hex digits,
// a blank, then the high and the low byte, 0x30 to 0x7E as themselves.
std::string Line(std::uint16_t word)
{
    auto shown = [](unsigned byte) { return byte >= 0x30 && byte <= 0x7E ? static_cast<char>(byte) : '.'; };
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", word);
    return std::string(hex) + ' ' + shown(word >> 8) + shown(word & 0xFF);
}

std::string Error(int address) { return "ERROR @ - " + std::to_string(address); }

std::uint16_t Pattern(int a) { return static_cast<std::uint16_t>(0x4130 + a * 0x0103); }

Lines Log()
{
    const QString text = MainForm->Memo1->toPlainText();
    Lines lines;
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

class Commands : public OnTheProgrammer {
protected:
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    std::vector<QPushButton*> Buttons() const
    {
        return {MainForm->Button1, MainForm->Button2, MainForm->Button3,
                MainForm->Button4, MainForm->Button5, MainForm->Button6};
    }
    void ExpectAllEnabledAndClosed()
    {
        for (QPushButton* button : Buttons())
            EXPECT_TRUE(button->isEnabled()) << button->objectName().toStdString();
        EXPECT_FALSE(programmer.PortState().open) << "the connection is closed";
    }
    // A command that ran to its end leaves the chip write-protected.
    void ExpectDone()
    {
        ExpectAllEnabledAndClosed();
        EXPECT_FALSE(programmer.Chip().WriteEnabled()) << "EWDS ends every command";
    }
    std::vector<std::uint16_t> Image() const { return {std::begin(WordImage), std::end(WordImage)}; }
};

TEST_F(Commands, ReadEEListsEveryWordAndFillsTheImage)
{
    for (int a = 0; a < 64; ++a)
        programmer.Chip().SetWord(a, Pattern(a));
    Click(MainForm->Button1);
    Lines expected;
    for (int a = 0; a < 64; ++a)
        expected.push_back(Line(Pattern(a)));
    EXPECT_EQ(Log(), expected);
    for (int a = 0; a < 64; ++a)
        EXPECT_EQ(WordImage[a], Pattern(a)) << a;
    EXPECT_TRUE(dialogs.texts.empty());
    ExpectDone();
}

TEST_F(Commands, ReadEEThenCompareGivesOnlyDone)
{
    for (int a = 0; a < 64; ++a)
        programmer.Chip().SetWord(a, Pattern(a));
    Click(MainForm->Button1);
    Click(MainForm->Button2);
    EXPECT_EQ(Log(), Lines{"Done"});
    ExpectDone();
}

TEST_F(Commands, CompareAtStartAgainstAnErasedChipReportsEveryAddress)
{
    Click(MainForm->Button2);
    Lines expected;
    for (int a = 0; a < 64; ++a)
        expected.push_back(Error(a));
    expected.push_back("Done");
    EXPECT_EQ(Log(), expected);
}

TEST_F(Commands, EraseOnAGoodChipSaysOnlyDoneErase)
{
    programmer.Chip().Fill(0x1234);
    Click(MainForm->Button3);
    EXPECT_EQ(Log(), Lines{"Done Erase"});
    for (int a = 0; a < 64; ++a)
        EXPECT_EQ(programmer.Chip().Word(a), 0xFFFF) << a;
    ExpectDone();
}

TEST_F(Commands, EraseReportsAWordThatDoesNotReadBackFFFF)
{
    programmer.Chip().StickBits(5, 0x1234, 0x0000);
    Click(MainForm->Button3);
    EXPECT_EQ(Log(), (Lines{"ERROR @ - 5 NOT $FFFF - ", "1234 .4", "Done Erase"}));
    ExpectDone();
}

TEST_F(Commands, ProgramReportsAWordThatReadsBackWrongAndGoesOn)
{
    for (int a = 0; a < 64; ++a)
        WordImage[a] = Pattern(a);
    programmer.Chip().StickBits(10, 0x0000, 0xBEEF);
    Click(MainForm->Button4);
    EXPECT_EQ(Log(), (Lines{Error(10), Line(0xBEEF), "Done Program from File"}));
    for (int a = 0; a < 64; ++a) {
        if (a != 10) {
            EXPECT_EQ(programmer.Chip().Word(a), Pattern(a)) << a;
        }
    }
    ExpectDone();
}

TEST_F(Commands, ProgToAddrThenReadEEThenCompare)
{
    Click(MainForm->Button6);
    EXPECT_EQ(Log(), Lines{"Done Program Data to Address"});
    ExpectDone();
    // The image is untouched: Compare finds every address but 0 different.
    Click(MainForm->Button2);
    Lines differing;
    for (int a = 1; a < 64; ++a)
        differing.push_back(Error(a));
    differing.push_back("Done");
    EXPECT_EQ(Log(), differing);

    Click(MainForm->Button1);
    const Lines log = Log();
    ASSERT_EQ(log.size(), 64u);
    EXPECT_EQ(log.front(), "0000 ..");
    EXPECT_EQ(log[0x30], "0030 .0");
    EXPECT_EQ(log.back(), "003F .?");
    for (int a = 0; a < 64; ++a)
        EXPECT_EQ(log[a], Line(static_cast<std::uint16_t>(a)));
    Click(MainForm->Button2);
    EXPECT_EQ(Log(), Lines{"Done"});
}

// A failed read never counts as a match, whatever value it gave: each
// verifying command flags every address, also where that value is the one
// expected.
enum class FailedReads {
    EmptySocket,  // no start sample: every read gives 0
    CutBatches,   // each batch ends before the frame's last sample: the
                  // READ's own echo never comes whole, whatever the buffer holds
};
struct VerifyCase {
    const char* button;
    FailedReads fault;
    std::uint16_t read;  // the value each failed read gives
    bool wordLines;      // Compare logs no word lines
    const char* suffix;
    const char* finalLine;
};

void PrintTo(const VerifyCase& c, std::ostream* os)
{
    *os << c.button << (c.fault == FailedReads::EmptySocket ? " EmptySocket" : " CutBatches");
}

class FailedReadsNeverMatch : public Commands, public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(FailedReadsNeverMatch, EveryAddressIsFlagged)
{
    const VerifyCase& c = GetParam();
    if (c.fault == FailedReads::EmptySocket) {
        programmer.Chip().SetAbsent(true);  // the image stays as at start: all 0
    } else {
        // A whole Read EE of the erased chip, then batches cut at 64 samples.
        Click(MainForm->Button1);
        ASSERT_EQ(Log().size(), 64u);
        ASSERT_EQ(Image(), std::vector<std::uint16_t>(64, 0xFFFF));
        programmer.GetOptions().batchSize = 64;
    }
    Click(MainForm->findChild<QPushButton*>(c.button));
    Lines expected;
    for (int a = 0; a < 64; ++a) {
        expected.push_back(Error(a) + c.suffix);
        if (c.wordLines)
            expected.push_back(Line(c.read));
    }
    expected.push_back(c.finalLine);
    EXPECT_EQ(Log(), expected);
    ExpectDone();
}

INSTANTIATE_TEST_SUITE_P(
    VerifyingCommands, FailedReadsNeverMatch,
    ::testing::Values(
        VerifyCase{"Button2", FailedReads::EmptySocket, 0x0000, false, "", "Done"},
        VerifyCase{"Button4", FailedReads::EmptySocket, 0x0000, true, "", "Done Program from File"},
        VerifyCase{"Button6", FailedReads::EmptySocket, 0x0000, true, "", "Done Program Data to Address"},
        VerifyCase{"Button2", FailedReads::CutBatches, 0x0000, false, "", "Done"},
        VerifyCase{"Button3", FailedReads::CutBatches, 0x0000, true, " NOT $FFFF - ", "Done Erase"}),
    [](const auto& info) {
        return std::string(info.param.button) +
               (info.param.fault == FailedReads::EmptySocket ? "EmptySocket" : "CutBatches");
    });

// A refused open leaves an empty log in every command: nothing was written,
// so no command may say it is done.
class RefusedOpen : public Commands, public ::testing::WithParamInterface<const char*> {};

TEST_P(RefusedOpen, EndsTheCommandWithItsDialog)
{
    for (int a = 0; a < 64; ++a)
        WordImage[a] = Pattern(a);
    const auto image = Image();
    programmer.FailNext(VirtualFt245::Call::OpenEx, FT_DEVICE_NOT_OPENED);
    Click(MainForm->findChild<QPushButton*>(GetParam()));
    EXPECT_EQ(Log(), Lines{});
    EXPECT_EQ(dialogs.texts.size(), 1u);
    EXPECT_EQ(Image(), image);
    EXPECT_EQ(programmer.Calls(VirtualFt245::Call::Write), 0u) << "no chip operation";
    ExpectAllEnabledAndClosed();
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, RefusedOpen,
                         ::testing::Values("Button1", "Button2", "Button3", "Button4", "Button6"),
                         [](const auto& info) { return std::string(info.param); });

class GivingUp : public Commands, public ::testing::WithParamInterface<const char*> {
protected:
    SteppingClock clock;  // the bounded waits give up without real time passing
};

TEST_P(GivingUp, AProgrammerThatStopsAnsweringEndsTheCommandWithoutItsFinalLine)
{
    for (int a = 0; a < 64; ++a)
        WordImage[a] = Pattern(a);
    const auto image = Image();
    programmer.GetOptions().answeredWrites = 0;
    Click(MainForm->findChild<QPushButton*>(GetParam()));
    EXPECT_EQ(Log(), Lines{"ERROR - No answer from programmer"});
    EXPECT_EQ(Image(), image);
    ExpectAllEnabledAndClosed();
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, GivingUp,
                         ::testing::Values("Button1", "Button2", "Button3", "Button4", "Button6"));

class NeverReady : public GivingUp {};

TEST_P(NeverReady, AChipThatNeverGetsReadyEndsTheCommandWithoutItsFinalLine)
{
    programmer.Chip().SetNeverReady(true);
    Click(MainForm->findChild<QPushButton*>(GetParam()));
    EXPECT_EQ(Log(), Lines{"ERROR - EEProm not ready"});
    ExpectAllEnabledAndClosed();
    // The busy chip ignores what follows, so the pins written tell: played
    // into a chip that is ready at once, they must end with EWDS.
    Chip93C46 replay(Chip93C46::Timing{SimTime{1}, SimTime{1}});
    for (const auto& event : programmer.Device().PinLog())
        replay.Clock(event.written, event.at);
    ASSERT_FALSE(replay.Instructions().empty());
    EXPECT_EQ(replay.Instructions().back().op, Chip93C46::Op::Ewds);
    EXPECT_EQ(replay.Instructions().back().outcome, Chip93C46::Instruction::Outcome::Done);
    EXPECT_FALSE(replay.WriteEnabled());
}

INSTANTIATE_TEST_SUITE_P(WritingCommands, NeverReady, ::testing::Values("Button3", "Button4", "Button6"));

// One command at a time: what the message pump inside the command's open
// delivers. A zero timer fires in that pump.
TEST_F(Commands, AClickOnAnotherCommandDeliveredByThePumpDoesNotStartIt)
{
    bool pumped = false;
    bool dialogShown = false;
    QTimer::singleShot(0, [&] {
        pumped = true;
        Click(MainForm->Button2);
        Click(MainForm->Button1);
        MainForm->Open1->trigger();
        MainForm->SaveAs1->trigger();
    });
    // Should a File entry run anyway, its dialog is closed again, not left waiting.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            dialogShown = true;
            modal->close();
        }
    });
    closer.start(20);
    Click(MainForm->Button1);
    ASSERT_TRUE(pumped) << "the pump ran inside the command";
    EXPECT_EQ(Log().size(), 64u) << "Read EE alone";
    EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 1u);
    QTest::qWait(100);
    EXPECT_FALSE(dialogShown);
    EXPECT_EQ(Log().size(), 64u) << "nothing ran afterwards either";
    ExpectAllEnabledAndClosed();
}

TEST_F(Commands, ACloseDuringACommandTakesEffectAfterIt)
{
    bool visibleInPump = false;
    // The window system's close request, queued before the command starts.
    QCoreApplication::postEvent(MainForm->windowHandle(), new QCloseEvent);
    QTimer::singleShot(0, [&] { visibleInPump = MainForm->isVisible(); });
    Click(MainForm->Button1);
    EXPECT_TRUE(visibleInPump);
    EXPECT_EQ(Log().size(), 64u) << "the command was not cut short";
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_FALSE(programmer.PortState().open);
}

TEST_F(Commands, ReadEEWhileTheViewerIsShownDrawsNothing)
{
    Click(MainForm->Button5);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(DisplayWFM));
    QCoreApplication::processEvents();
    PaintCounter paints(DisplayWFM->PaintBox1);
    const auto before = std::vector<std::uint8_t>(std::begin(PinCapture), std::end(PinCapture));
    Click(MainForm->Button1);
    QCoreApplication::processEvents();
    EXPECT_EQ(paints.count, 0);
    EXPECT_NE(std::vector<std::uint8_t>(std::begin(PinCapture), std::end(PinCapture)), before)
        << "the READs stored a capture";
    Click(MainForm->Button5);
    EXPECT_EQ(paints.count, 1) << "Show Data draws the new capture";
}

}  // namespace
