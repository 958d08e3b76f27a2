// SPDX-License-Identifier: GPL-3.0-or-later
// The main window and start-up: what the user finds right after start, the
// layout, the keyboard, and the end of the program.
#include "tests/ui/FormsFixture.h"

#include "platform/d2xx/FtBackend.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

namespace {

// Checks the two global windows, MainForm and DisplayWFM, through their public widgets: first what
// creation alone gives them, then how they react to keys, clicks and closing. The table of main
// window controls feeds both the start-up test and the geometry test, which look each widget up by
// its object name. Tests that need keyboard focus build on a fixture that shows the main window
// and waits until it is active. The start-up tests read state directly, while the later ones send
// QTest events, and one runs the real event loop to see it end.
struct ControlCase {
    const char* name;
    int left, top, width, height;
    const char* caption;  // nullptr: not a button
};

// Positions are relative to the parent and rows go from top to bottom, so Button6 precedes
// Button5; this is not the tab order. Button1 covers x 424 to 498, inside the 518-pixel width of
// the window.
const ControlCase MainControls[] = {
    {"Button1", 424, 24, 75, 25, "Read EE"},    {"Memo1", 8, 32, 401, 313, nullptr},
    {"Button2", 424, 56, 75, 25, "Compare"},    {"Button3", 424, 104, 75, 25, "Erase"},
    {"Button4", 424, 136, 75, 25, "Program"},   {"Button6", 424, 168, 75, 25, "Prog To Addr"},
    {"Button5", 424, 216, 75, 25, "Show Data"},
};

TEST_F(FormsTest, CreateFormsShowsNothing)
{
    EXPECT_EQ(MainForm->objectName(), "MainForm");
    EXPECT_EQ(DisplayWFM->objectName(), "DisplayWFM");
    EXPECT_FALSE(MainForm->isVisible());
    EXPECT_FALSE(DisplayWFM->isVisible());
}

TEST_F(FormsTest, RightAfterStartTheLogSaysMemo1AndEveryControlIsEnabled)
{
    // A child widget reports itself visible only once its window is shown, so this must precede
    // the loop.
    MainForm->show();
    EXPECT_EQ(MainForm->Memo1->toPlainText(), "Memo1");
    EXPECT_EQ(MainForm->Memo1->document()->blockCount(), 1);
    for (const ControlCase& c : MainControls) {
        auto* control = MainForm->findChild<QWidget*>(c.name);
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_TRUE(control->isEnabled()) << c.name;
        EXPECT_TRUE(control->isVisible()) << c.name;
    }
    EXPECT_FALSE(DisplayWFM->isVisible());
}

TEST_F(FormsTest, ControlsStandWhereTheLayoutPutsThem)
{
    for (const ControlCase& c : MainControls) {
        auto* control = MainForm->findChild<QWidget*>(c.name);
        ASSERT_NE(control, nullptr) << c.name;
        EXPECT_EQ(control->geometry(), QRect(c.left, c.top, c.width, c.height)) << c.name;
        // Memo1 has no caption, so its row skips the cast to QPushButton, which would give null
        // for it.
        if (c.caption != nullptr) {
            auto* button = qobject_cast<QPushButton*>(control);
            ASSERT_NE(button, nullptr) << c.name;
            EXPECT_EQ(button->text(), c.caption);
        }
    }
    EXPECT_EQ(MainForm->windowTitle(), "SPI 93C46 EEProm Programmer Using FT245BM chip");
    // For a window, pos() counts the frame and size() does not: 526 - 2 * 4 = 518 and 409 - 2 * 4
    // - 19 = 382. The outer window ends at 268 + 526 = 794 and 173 + 409 = 582, so it fits an 800
    // x 800 screen and is not moved.
    EXPECT_EQ(MainForm->pos(), QPoint(268, 173));
    // Outer 526 x 409 less a 96-dpi sizable frame: 4-pixel borders, 19-pixel caption.
    EXPECT_EQ(MainForm->size(), QSize(518, 382));

    EXPECT_EQ(DisplayWFM->windowTitle(), "DisplayWFM");
    // On offscreen's 800 x 800 screen the viewer's outer 708 pixels from 138
    // would end at 846: it moves left to end at the screen's edge.
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
    // Only x changes, to 92; from y = 107 the viewer still ends above the bottom edge.
    EXPECT_EQ(DisplayWFM->pos(), QPoint(800 - 708, 107));
    EXPECT_EQ(DisplayWFM->size(), QSize(700, 455));
    EXPECT_EQ(DisplayWFM->PaintBox1->geometry(), QRect(8, 16, 680, 385));
    EXPECT_EQ(DisplayWFM->ScrollBar1->geometry(), QRect(0, 424, 681, 16));
}

TEST_F(FormsTest, ObjectsCarryTheirLayoutNames)
{
    EXPECT_EQ(MainForm->Button1, MainForm->findChild<QPushButton*>("Button1"));
    EXPECT_EQ(MainForm->Button6, MainForm->findChild<QPushButton*>("Button6"));
    EXPECT_EQ(MainForm->Memo1, MainForm->findChild<QPlainTextEdit*>("Memo1"));
    EXPECT_EQ(MainForm->MainMenu1, MainForm->findChild<QMenuBar*>("MainMenu1"));
    EXPECT_EQ(MainForm->File1, MainForm->findChild<QMenu*>("File1"));
    EXPECT_EQ(MainForm->Open1, MainForm->findChild<QAction*>("Open1"));
    EXPECT_EQ(MainForm->SaveAs1, MainForm->findChild<QAction*>("SaveAs1"));
    EXPECT_EQ(MainForm->OpenDialog1, MainForm->findChild<QFileDialog*>("OpenDialog1"));
    EXPECT_EQ(MainForm->SaveDialog1, MainForm->findChild<QFileDialog*>("SaveDialog1"));
    // QMainWindow::menuBar() creates an empty bar if none was set, so equal pointers prove that
    // MainMenu1 is the installed one.
    EXPECT_EQ(MainForm->menuBar(), MainForm->MainMenu1);
    EXPECT_EQ(DisplayWFM->PaintBox1, DisplayWFM->findChild<QWidget*>("PaintBox1"));
    EXPECT_EQ(DisplayWFM->ScrollBar1, DisplayWFM->findChild<QScrollBar*>("ScrollBar1"));
}

TEST_F(FormsTest, FileMenuHasOpenAndSaveAsWithMnemonicsAndNoShortcuts)
{
    // A menu stands in its bar as its menuAction(). Comparing whole lists also catches an extra
    // entry or a changed order.
    EXPECT_EQ(MainForm->MainMenu1->actions(), QList<QAction*>{MainForm->File1->menuAction()});
    EXPECT_EQ(MainForm->File1->title(), "&File");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(MainForm->File1->actions(), (QList<QAction*>{MainForm->Open1, MainForm->SaveAs1}));
    EXPECT_EQ(MainForm->Open1->text(), "&Open");
    EXPECT_EQ(MainForm->SaveAs1->text(), "&Save As");
    // The mnemonics come from the & in the text and do not appear in shortcuts().
    for (QAction* action : {MainForm->Open1, MainForm->SaveAs1})
        EXPECT_TRUE(action->shortcuts().isEmpty());
}

TEST_F(FormsTest, LogAndDialogsKeepTheirDefaultsButForTheLayoutsSettings)
{
    QPlainTextEdit* memo = MainForm->Memo1;
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_FALSE(memo->isReadOnly());
    // Without this setting Tab would type a tab character into the editable log, and the walk
    // through the tab order would stop at Memo1.
    EXPECT_TRUE(memo->tabChangesFocus());

    EXPECT_EQ(MainForm->OpenDialog1->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(MainForm->SaveDialog1->acceptMode(), QFileDialog::AcceptSave);
    for (QFileDialog* dialog : {MainForm->OpenDialog1, MainForm->SaveDialog1}) {
        EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);  // names that do not exist too
        EXPECT_TRUE(dialog->defaultSuffix().isEmpty());
        // With this option Qt's dialog accepts the name of an existing file without asking.
        EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    }
}

TEST_F(FormsTest, ScrollBarHasTheLayoutsRangeAndIsTheViewersOnlyFocusTarget)
{
    QScrollBar* bar = DisplayWFM->ScrollBar1;
    EXPECT_EQ(bar->orientation(), Qt::Horizontal);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->singleStep(), 1);
    // Qt's default page step is 10; with 1, Page Up, Page Down and a click on the track move the
    // thumb as far as an arrow does.
    EXPECT_EQ(bar->pageStep(), 1);
    std::vector<QString> focusable;
    for (QWidget* child : DisplayWFM->findChildren<QWidget*>())
        if (child->focusPolicy() != Qt::NoFocus)
            focusable.push_back(child->objectName());
    // The search covers nested children too, so any other widget that takes focus adds an entry
    // and fails the comparison.
    EXPECT_EQ(focusable, std::vector<QString>{"ScrollBar1"});
}

class ShownMainForm : public FormsTest {
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        MainForm->show();
        QApplication::setActiveWindow(MainForm);
        // Keyboard focus needs an active window. A fatal failure here makes GoogleTest skip the
        // test body, so no test sends keys without one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    }
};

TEST_F(ShownMainForm, FocusStartsOnReadEEAndTabFollowsTheLayoutsOrder)
{
    EXPECT_EQ(QApplication::focusWidget(), MainForm->Button1);
    // Button5 comes before Button6 although it stands below it. The seventh Tab returns to
    // Button1, which closes the circle.
    const std::vector<QWidget*> order = {MainForm->Memo1,   MainForm->Button2, MainForm->Button3,
                                         MainForm->Button4, MainForm->Button5, MainForm->Button6,
                                         MainForm->Button1};
    for (QWidget* next : order) {
        // Each key goes to whatever has the focus now, so one wrong step usually makes the
        // following checks fail as well.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
}

}  // namespace

// A key by its name (Key_Space), not its number. GoogleTest finds it only in
// the key's own namespace.
namespace Qt {
// valueToKey() returns null for a value without a name, so parameters must be named enumerators,
// as the three keys below are.
static void PrintTo(Key key, std::ostream* os) { *os << QMetaEnum::fromType<Key>().valueToKey(key); }
}  // namespace Qt

namespace {

// With no driver backend the programmer is not found: the command clears the
// log and ends after the driver's error dialog. That it ran shows in both.
class KeysOnReadEE : public ShownMainForm, public ::testing::WithParamInterface<Qt::Key> {};

TEST_P(KeysOnReadEE, RunReadEE)
{
    // The backend is global state and is put back on the last line. The checks in between are
    // EXPECTs because a failed ASSERT would return before that.
    FtBackend* previous = SetFtBackend(nullptr);
    DialogRecorder dialogs;
    QTest::keyClick(QApplication::focusWidget(), GetParam());
    // The log holds "Memo1" after start, so an empty one shows that the command cleared it.
    EXPECT_EQ(MainForm->Memo1->toPlainText(), "");
    EXPECT_FALSE(dialogs.texts.empty());
    EXPECT_TRUE(MainForm->Button1->isEnabled());
    SetFtBackend(previous);
}

// Key_Return is the main keyboard's key and Key_Enter the keypad's; Qt reports them as different
// keys.
INSTANTIATE_TEST_SUITE_P(SpaceAndEnter, KeysOnReadEE,
                         ::testing::Values(Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter));

TEST_F(ShownMainForm, ClosingTheMainWindowEndsTheProgramWithTheViewerOpen)
{
    QTest::mouseClick(MainForm->Button5, Qt::LeftButton);
    ASSERT_TRUE(DisplayWFM->isVisible());
    // The zero timer fires once exec() runs, so the close happens inside the loop that it has to
    // end.
    QTimer::singleShot(0, [] { MainForm->close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });  // the loop did not end by itself
    // Qt's own rule ends the loop when the last window closes, but the viewer is still open here.
    // A result of 0 shows that closing the main window is enough; 99 means the five-second timer
    // had to stop the loop.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(MainForm->isVisible());
}

TEST_F(ShownMainForm, ClosingTheViewerOnlyHidesIt)
{
    QTest::mouseClick(MainForm->Button5, Qt::LeftButton);
    ASSERT_TRUE(DisplayWFM->isVisible());
    // The same pointer is used after the close and shown again by Button5, so closing must not
    // delete the viewer.
    DisplayWFM->close();
    EXPECT_FALSE(DisplayWFM->isVisible());
    EXPECT_TRUE(MainForm->isVisible());
    QTest::mouseClick(MainForm->Button5, Qt::LeftButton);
    EXPECT_TRUE(DisplayWFM->isVisible());
}

}  // namespace
