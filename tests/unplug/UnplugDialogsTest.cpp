// SPDX-License-Identifier: GPL-3.0-or-later
// A programmer pulled out in the middle of each command, on the virtual
// programmer with the wait clock tied to its virtual clock: how many dialogs
// one unplug shows, and that each sample wait shows its failing poll once.
#include "tests/ui/FormsFixture.h"

#include "link/D2XXUnit.h"
#include "link/Programmer.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Call = VirtualFt245::Call;
using Lines = std::vector<std::string>;

const std::string kNoAnswer = "ERROR - No answer from programmer";
const std::string kNotReady = "ERROR - EEProm not ready";
const std::string kPollFailed = "FT_GetQueueStatus - General IO Error...";

// The dialogs a vanished device can raise, each call failing with 4.
const std::vector<std::string> kKnownDialogs = {
    kPollFailed,
    "FT_Write - General IO Error...",
    "FT_Read - General IO Error...",
    "FT_ResetDevice - General IO Error...",
    "FT_SetBaudRate - General IO Error...",
    "FT_SetUSBParameters  - General IO Error...",
    "FT_Close - General IO Error...",
};

// Fewest and most dialogs one unplug shows, over every point of a command.
struct Span {
    std::size_t fewest = SIZE_MAX, most = 0;
    bool operator==(const Span&) const = default;
};

struct Row {
    const char* name;
    QPushButton* TMainForm::*button;
    Span instant;  // each dialog closed at once: the waits run on the device's time alone
    Span user;     // each dialog open for a second, longer than either wait's limit
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

Lines Log()
{
    Lines lines;
    const QString text = MainForm->Memo1->toPlainText();
    if (!text.isEmpty())
        for (const QString& line : text.split('\n'))
            lines.push_back(line.toStdString());
    return lines;
}

class Unplug : public FormsTest, public ::testing::WithParamInterface<Row> {
protected:
    // Runs the command on a fresh programmer that vanishes at its `nth`
    // driver call (0: never) and returns the dialogs. The wait clock is the
    // device's virtual clock plus `perDialog` for every dialog shown.
    Lines Run(std::uint64_t nth, std::chrono::nanoseconds perDialog)
    {
        ResetProgramState();
        VirtualFt245 vp;
        vp.Chip().Fill(0xFFFF);
        DialogRecorder dialogs;
        const VirtualProgrammerInstalled installed(
            vp, [&] { return perDialog * static_cast<long>(dialogs.texts.size()); });
        if (nth > 0)
            vp.AddFault({Call::Any, FT_IO_ERROR, nth, 0, false});
        QTest::mouseClick(MainForm->*GetParam().button, Qt::LeftButton);
        calls_ = vp.Calls(Call::Any);
        beforeSetUp_ = vp.Calls(Call::ListDevices) + vp.Calls(Call::OpenEx);
        return dialogs.texts;
    }
    std::uint64_t calls_ = 0, beforeSetUp_ = 0;
};

TEST_P(Unplug, EveryPointOfTheCommandEndsItWithAFewDialogs)
{
    MainForm->show();
    ASSERT_EQ(Run(0, {}), Lines{});
    const std::uint64_t calls = calls_;
    // From the first call after the open to the close, in steps that land in
    // every kind of instruction and wait, and each of the last two calls.
    std::vector<std::uint64_t> points;
    const std::uint64_t step = std::max<std::uint64_t>(1, (calls - beforeSetUp_) / 97);
    for (std::uint64_t nth = beforeSetUp_ + 1; nth < calls - 2; nth += step)
        points.push_back(nth);
    points.push_back(calls - 2);  // the last instruction's FT_Read: a failed read, not a wait
    points.push_back(calls - 1);  // the switch out of bit-bang
    points.push_back(calls);      // the close

    Span instant, user;
    for (const std::chrono::nanoseconds perDialog :
         {std::chrono::nanoseconds{}, std::chrono::nanoseconds{std::chrono::seconds(1)}}) {
        Span& span = perDialog.count() == 0 ? instant : user;
        for (const std::uint64_t nth : points) {
            SCOPED_TRACE("vanishes at call " + std::to_string(nth) + " of " + std::to_string(calls));
            const Lines dialogs = Run(nth, perDialog);
            const Lines log = Log();
            ASSERT_FALSE(log.empty());
            // Gone before its last instruction's samples were read, the command ends early.
            const bool early = log.back() == kNoAnswer || log.back() == kNotReady;
            EXPECT_EQ(early, nth < calls - 2) << log.back();
            EXPECT_TRUE((MainForm->*GetParam().button)->isEnabled());
            EXPECT_FALSE(DeviceOpen);
            // One failing poll shown for the drain before an instruction and
            // one for its sample wait, however many polls the wait makes.
            EXPECT_LE(std::count(dialogs.begin(), dialogs.end(), kPollFailed), 2);
            for (const auto& text : dialogs)
                EXPECT_NE(std::find(kKnownDialogs.begin(), kKnownDialogs.end(), text), kKnownDialogs.end())
                    << text;
            span.fewest = std::min(span.fewest, dialogs.size());
            span.most = std::max(span.most, dialogs.size());
        }
    }
    std::printf(
        "[ dialogs  ] %s: %zu to %zu per unplug closing each at once, %zu to %zu taking a second each\n",
        GetParam().name, instant.fewest, instant.most, user.fewest, user.most);
    EXPECT_EQ(instant, GetParam().instant);
    EXPECT_EQ(user, GetParam().user);
}

INSTANTIATE_TEST_SUITE_P(Commands, Unplug,
                         ::testing::Values(Row{"ReadEE", &TMainForm::Button1, {1, 15}, {1, 15}},
                                           Row{"Compare", &TMainForm::Button2, {1, 15}, {1, 15}},
                                           Row{"Erase", &TMainForm::Button3, {1, 104}, {1, 15}},
                                           Row{"Program", &TMainForm::Button4, {1, 106}, {1, 15}},
                                           Row{"ProgToAddr", &TMainForm::Button6, {1, 106}, {1, 15}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
