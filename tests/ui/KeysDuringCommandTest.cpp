// SPDX-License-Identifier: GPL-3.0-or-later
// What reaches the window while a chip command runs: its button is disabled,
// the others are not; a key press starts nothing and opens nothing, wherever
// the focus has moved meanwhile; a click on "Show Data" still opens the
// viewer. What the pump inside the command's open delivers is sent from a
// zero timer, which fires in that pump.
#include "tests/ui/ProgrammerFixture.h"

#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct CommandCase {
    const char* button;
    int lines;  // the log of the command alone, on an erased chip and a zero image
    const char* lastLine;
};

constexpr CommandCase kCommands[] = {
    {"Button1", 64, "FFFF .."},
    {"Button2", 65, "Done"},
    {"Button3", 1, "Done Erase"},
    {"Button4", 1, "Done Program from File"},
    {"Button6", 1, "Done Program Data to Address"},
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.button; }

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

constexpr KeyCase kKeys[] = {
    {"Space", Qt::Key_Space, Qt::NoModifier},
    {"Return", Qt::Key_Return, Qt::NoModifier},
    {"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier},
    {"AltF", Qt::Key_F, Qt::AltModifier},  // the File menu's access key
    {"AltO", Qt::Key_O, Qt::AltModifier},
};

std::vector<std::string> Log()
{
    std::vector<std::string> lines;
    for (const QString& line : MainForm->Memo1->toPlainText().split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

QPushButton* Button(const char* name) { return MainForm->findChild<QPushButton*>(name); }

// What was open at one moment: a popup menu, a modal dialog, the viewer.
struct Opened {
    bool popup = false;
    bool modal = false;
    bool viewer = false;
};

Opened WhatIsOpen()
{
    return {QApplication::activePopupWidget() != nullptr, QApplication::activeModalWidget() != nullptr,
            DisplayWFM->isVisible()};
}

void CloseWhatIsOpen()
{
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    while (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
}

class DuringACommand : public OnTheProgrammer {
protected:
    void TearDown() override
    {
        CloseWhatIsOpen();
        OnTheProgrammer::TearDown();
    }
    // Runs the command from its button by Space, with `inPump` run by the
    // pump inside it; returns whether the pump ran.
    template <typename InPump> bool Run(QPushButton* button, InPump inPump)
    {
        bool pumped = false;
        QTimer::singleShot(0, [&] {
            pumped = true;
            inPump();
        });
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        return pumped;
    }
};

class OneCommand : public DuringACommand, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(OneCommand, DisablesItsOwnButtonOnly)
{
    QPushButton* running = Button(GetParam().button);
    const char* const names[] = {"Button1", "Button2", "Button3", "Button4", "Button5", "Button6"};
    std::vector<std::string> enabled;
    ASSERT_TRUE(Run(running, [&] {
        for (const char* name : names)
            if (Button(name)->isEnabled())
                enabled.push_back(name);
    }));
    std::vector<std::string> others;
    for (const char* name : names)
        if (std::string(name) != GetParam().button)
            others.push_back(name);
    EXPECT_EQ(enabled, others);
    EXPECT_TRUE(running->isEnabled()) << "enabled again afterwards";
}

TEST_P(OneCommand, AClickOnShowDataStillOpensTheViewer)
{
    bool shownInPump = false;
    ASSERT_TRUE(Run(Button(GetParam().button), [&] {
        QTest::mouseClick(MainForm->Button5, Qt::LeftButton);
        shownInPump = DisplayWFM->isVisible();
    }));
    EXPECT_TRUE(shownInPump);
    EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, OneCommand, ::testing::ValuesIn(kCommands),
                         [](const auto& info) { return std::string(info.param.button); });

// The command's own error dialogs are not the windows: Return closes one.
TEST_F(DuringACommand, AnErrorDialogKeepsItsKeys)
{
    const DialogHook recording = SetDialogHook(nullptr);  // a real box
    programmer.FailNext(VirtualFt245::Call::OpenEx, FT_DEVICE_NOT_OPENED);
    bool closedByKey = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr)
            return;
        QTest::keyClick(box->windowHandle(), Qt::Key_Return);
        closedByKey = QApplication::activeModalWidget() == nullptr;
        answer.stop();
    });
    answer.start(20);
    // Should the key not reach it, the box is closed all the same.
    QTimer::singleShot(3000, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    QTest::mouseClick(MainForm->Button1, Qt::LeftButton);
    SetDialogHook(recording);
    EXPECT_TRUE(closedByKey);
}

struct KeyDuringCommand {
    CommandCase command;
    KeyCase key;
};

void PrintTo(const KeyDuringCommand& c, std::ostream* os) { *os << c.command.button << ' ' << c.key.name; }

class AKeyPress : public DuringACommand, public ::testing::WithParamInterface<KeyDuringCommand> {};

TEST_P(AKeyPress, StartsNothingAndOpensNothing)
{
    const CommandCase& command = GetParam().command;
    const KeyCase& key = GetParam().key;
    QPushButton* running = Button(command.button);
    std::string focusInPump;
    Opened inPump;
    ASSERT_TRUE(Run(running, [&] {
        if (QWidget* focus = QApplication::focusWidget())
            focusInPump = focus->objectName().toStdString();
        // Twice, as a user who thinks the first went astray presses again.
        for (int i = 0; i < 2; ++i)
            QTest::keyClick(MainForm->windowHandle(), key.key, key.modifiers);
        inPump = WhatIsOpen();
        CloseWhatIsOpen();
    }));
    EXPECT_NE(focusInPump, command.button) << "the disabled button lost the focus meanwhile";
    EXPECT_FALSE(inPump.popup) << "a menu opened";
    EXPECT_FALSE(inPump.modal) << "a dialog opened";
    EXPECT_FALSE(inPump.viewer) << "the viewer opened";
    EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 1u) << "another command ran";
    const std::vector<std::string> log = Log();
    EXPECT_EQ(static_cast<int>(log.size()), command.lines);
    EXPECT_EQ(log.back(), command.lastLine);
    EXPECT_EQ(QApplication::focusWidget(), running) << "the focus is back on the command's button";
    EXPECT_TRUE(dialogs.texts.empty());
    QCoreApplication::processEvents();
    EXPECT_FALSE(WhatIsOpen().popup || WhatIsOpen().modal || WhatIsOpen().viewer)
        << "nothing opened afterwards";
    EXPECT_EQ(programmer.Calls(VirtualFt245::Call::OpenEx), 1u);
}

std::vector<KeyDuringCommand> EveryKeyDuringEveryCommand()
{
    std::vector<KeyDuringCommand> cases;
    for (const CommandCase& command : kCommands)
        for (const KeyCase& key : kKeys)
            cases.push_back({command, key});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, AKeyPress, ::testing::ValuesIn(EveryKeyDuringEveryCommand()),
                         [](const auto& info) {
                             return std::string(info.param.command.button) + info.param.key.name;
                         });

}  // namespace
