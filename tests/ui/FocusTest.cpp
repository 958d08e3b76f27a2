// SPDX-License-Identifier: GPL-3.0-or-later
// Where the keyboard focus is after a chip command: on the control that had
// it before, so a second Space or Enter runs the same command again.
#include "tests/ui/ProgrammerFixture.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <ostream>
#include <string>

namespace {

enum class Start { Click, Space, Enter };

struct FocusCase {
    const char* button;
    const char* lastLine;  // the log's last line after the command, on an erased chip and a zero image
    Start start;
};

void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.button; }

class FocusAfterCommand : public OnTheProgrammer, public ::testing::WithParamInterface<FocusCase> {
protected:
    static std::string LastLine()
    {
        const QStringList lines = MainForm->Memo1->toPlainText().split('\n');
        return lines.last().toStdString();
    }
    static std::string FocusName()
    {
        QWidget* focus = QApplication::focusWidget();
        return focus != nullptr ? focus->objectName().toStdString() : "<none>";
    }
    static void Press(Start start)
    {
        QTest::keyClick(QApplication::focusWidget(), start == Start::Enter ? Qt::Key_Return : Qt::Key_Space);
    }
};

TEST_P(FocusAfterCommand, StaysOnTheButtonSoTheKeyRunsTheSameCommandAgain)
{
    const FocusCase& c = GetParam();
    auto* button = MainForm->findChild<QPushButton*>(c.button);
    ASSERT_NE(button, nullptr);
    if (c.start == Start::Click) {
        QTest::mouseClick(button, Qt::LeftButton);
    } else {
        button->setFocus();
        Press(c.start);
    }
    EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 1u);
    EXPECT_EQ(LastLine(), c.lastLine);
    EXPECT_EQ(FocusName(), c.button);

    // After a click the user goes on with the keyboard: Space, as Enter is
    // the other rows' second key.
    Press(c.start == Start::Enter ? Start::Enter : Start::Space);
    EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 2u) << "the key ran a command";
    EXPECT_EQ(LastLine(), c.lastLine) << "and it was the same one";
    EXPECT_EQ(FocusName(), c.button);
    EXPECT_TRUE(dialogs.texts.empty());
}

constexpr FocusCase Commands[] = {
    {"Button1", "FFFF ..", Start::Click},
    {"Button1", "FFFF ..", Start::Space},
    {"Button1", "FFFF ..", Start::Enter},
    {"Button2", "Done", Start::Click},
    {"Button2", "Done", Start::Space},
    {"Button2", "Done", Start::Enter},
    {"Button3", "Done Erase", Start::Click},
    {"Button3", "Done Erase", Start::Space},
    {"Button3", "Done Erase", Start::Enter},
    {"Button4", "Done Program from File", Start::Click},
    {"Button4", "Done Program from File", Start::Space},
    {"Button4", "Done Program from File", Start::Enter},
    {"Button6", "Done Program Data to Address", Start::Click},
    {"Button6", "Done Program Data to Address", Start::Space},
    {"Button6", "Done Program Data to Address", Start::Enter},
};

std::string CaseName(const ::testing::TestParamInfo<FocusCase>& info)
{
    static const char* const starts[] = {"Click", "Space", "Enter"};
    return std::string(info.param.button) + "By" + starts[static_cast<int>(info.param.start)];
}

INSTANTIATE_TEST_SUITE_P(EveryCommandButton, FocusAfterCommand, ::testing::ValuesIn(Commands), CaseName);

}  // namespace
