// SPDX-License-Identifier: GPL-3.0-or-later
// The windows as a desktop shows them: where they start, how small they may
// get, their icon and font, the buttons' tooltips and what assistive
// technology is told of each control.
#include "tests/ui/FormsFixture.h"

#include "ui/Placement.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One row of the Placing suite: a window at outer, frame included in its size, goes through
// PositionInside with area and must end with its top-left corner at expected. The size stays out
// of the result, as only a QPoint comes back.
struct PlaceCase {
    // Also becomes the test's name suffix, so it must be unique among the rows and hold only
    // letters, digits or underscores.
    const char* name;
    QRect outer;
    QRect area;
    QPoint expected;
};

// GoogleTest finds this overload by argument type and prints the row's name in place of the
// struct's raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class Placing : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Placing, MovesTheWindowAsLittleAsNeeded)
{
    const PlaceCase& c = GetParam();
    EXPECT_EQ(PositionInside(c.outer, c.area), c.expected);
}

const QRect kScreen(0, 0, 1280, 1024);
const QRect kHalfScreen(0, 0, 640, 512);       // 1280 x 1024 at scale 2
// Ends at the same right and bottom edges as kScreen, 64 + 1216 = 1280 and 32 + 992 = 1024, so
// only the origin differs.
const QRect kPanelAndDock(64, 32, 1216, 992);  // a dock on the left, a panel at the top

// Each axis is settled on its own. Past the right edge, x becomes 1280 - 526 = 754 while y stays
// 100. A window wider than the area starts at its left edge, yet its y still moves up to 512 - 482
// = 30. If neither side fits, the area's top-left corner wins, which is (64, 32) and not (0, 0)
// when a panel and a dock take space.
INSTANTIATE_TEST_SUITE_P(
    Windows, Placing,
    ::testing::Values(PlaceCase{"Fits", QRect(268, 173, 526, 409), kScreen, {268, 173}},
                      PlaceCase{"PastTheRightEdge", QRect(900, 100, 526, 409), kScreen, {754, 100}},
                      PlaceCase{"PastTheBottom", QRect(100, 800, 526, 409), kScreen, {100, 615}},
                      PlaceCase{"PastBoth", QRect(1000, 900, 526, 409), kScreen, {754, 615}},
                      PlaceCase{"AboveAndLeftOfTheArea", QRect(-50, -20, 526, 409), kScreen, {0, 0}},
                      PlaceCase{"FitsAtScale2", QRect(268, 173, 526, 409), kHalfScreen, {114, 103}},
                      PlaceCase{"WiderThanTheArea", QRect(138, 107, 708, 482), kHalfScreen, {0, 30}},
                      PlaceCase{"LargerThanTheArea", QRect(268, 173, 1036, 764), kHalfScreen, {0, 0}},
                      PlaceCase{"UnderAPanel", QRect(10, 10, 526, 409), kPanelAndDock, {64, 32}},
                      PlaceCase{"InsideAPanelsArea", QRect(268, 173, 526, 409), kPanelAndDock, {268, 173}},
                      PlaceCase{"LargerThanAnOffsetArea", QRect(0, 0, 1300, 1100), kPanelAndDock, {64, 32}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each control wholly inside its window's client area.
void ExpectEveryControlInside(const QWidget* client)
{
    // Direct children only, since geometry() is relative to the parent and can be compared with
    // client's rect() for no deeper level.
    for (const QWidget* control : client->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A child that is a window of its own, such as a dialog, has its geometry in screen
        // coordinates and is no part of the client area.
        if (control->isWindow())
            continue;
        EXPECT_TRUE(client->rect().contains(control->geometry()))
            << control->objectName().toStdString() << " is cut off";
    }
}

TEST_F(FormsTest, NeitherWindowShrinksBelowWhatHoldsEveryControl)
{
    MainForm->show();
    DisplayWFM->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(DisplayWFM));
    for (QWidget* window : {static_cast<QWidget*>(MainForm), static_cast<QWidget*>(DisplayWFM)}) {
        // Smaller than either window allows, so Qt holds each at its minimum size, and that
        // minimum is what the checks below measure.
        window->resize(300, 200);
        // Lets pending resize and layout events run before any geometry is read.
        QCoreApplication::processEvents();
    }
    // The central widget is checked for the main form because the menu bar takes height outside
    // it; the viewer is measured as a whole.
    ExpectEveryControlInside(MainForm->centralWidget());
    ExpectEveryControlInside(DisplayWFM);
    // The controls' right and bottom edges and the layout's 8-pixel margin.
    EXPECT_EQ(MainForm->centralWidget()->size(), QSize(424 + 75 + 8, 32 + 313 + 8));
    EXPECT_EQ(DisplayWFM->size(), QSize(8 + 680 + 8, 424 + 16 + 8));
}

// The icon drawn from the source's own SVG, at 48 pixels.
QImage SourceIcon()
{
    QSvgRenderer drawing(QStringLiteral(SPI93C46_SOURCE_DIR "/packaging/icons/spi93c46.svg"));
    // EXPECT and not ASSERT, as a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(drawing.isValid());
    QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and those the drawing leaves uncovered would make
    // the comparison random.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawing.render(&painter);
    return image;
}

QImage At48(const QIcon& icon)
{
    // QImage equality also depends on the pixel format, so this converts to the one SourceIcon and
    // red_ use.
    return icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Compares the icon at two levels, the widget's own and that of its native window. The second
// exists only once the window is shown, hence the show() calls first.
void ExpectBothWindowsShow(const QImage& expected)
{
    MainForm->show();
    DisplayWFM->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(DisplayWFM));
    for (QWidget* window : {static_cast<QWidget*>(MainForm), static_cast<QWidget*>(DisplayWFM)}) {
        SCOPED_TRACE(window->objectName().toStdString());
        EXPECT_EQ(At48(window->windowIcon()), expected);
        ASSERT_NE(window->windowHandle(), nullptr);
        EXPECT_EQ(At48(window->windowHandle()->icon()), expected) << "what the window system is given";
    }
}

TEST_F(FormsTest, WithoutAnInstalledIconBothWindowsCarryTheBuiltInOne)
{
    ExpectBothWindowsShow(SourceIcon());
}

// An icon theme holding "spi93c46" as a plain red square.
class InstalledIcon : public FormsTest {
protected:
    // Builds the theme on disk, saves the application-wide icon settings, switches them over and
    // only then runs the base setup, so that any icon lookup in there already meets the red
    // square.
    void SetUp() override
    {
        ASSERT_TRUE(themes_.isValid());
        const QString dir = themes_.path() + "/hicolor";
        ASSERT_TRUE(QDir().mkpath(dir + "/48x48/apps"));
        QFile index(dir + "/index.theme");
        ASSERT_TRUE(index.open(QIODevice::WriteOnly));
        index.write(
            "[Icon Theme]\nName=hicolor\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
        // Flushes the index to disk before the icon loader reads it.
        index.close();
        red_ = QImage(48, 48, QImage::Format_ARGB32_Premultiplied);
        red_.fill(qRgb(255, 0, 0));
        ASSERT_TRUE(red_.save(dir + "/48x48/apps/spi93c46.png"));
        paths_ = QIcon::themeSearchPaths();
        name_ = QIcon::themeName();
        QIcon::setThemeSearchPaths({themes_.path()});
        QIcon::setThemeName(QStringLiteral("hicolor"));
        FormsTest::SetUp();
    }
    void TearDown() override
    {
        // The reverse order of SetUp: the base class finishes while the theme is still active,
        // then the saved settings return, since they are static and would leak into later tests.
        // The directory itself goes when themes_ is destroyed, after this.
        FormsTest::TearDown();
        QIcon::setThemeSearchPaths(paths_);
        QIcon::setThemeName(name_);
    }

    QImage red_;

private:
    QTemporaryDir themes_;
    QStringList paths_;
    QString name_;
};

// The same lookup that gives the built-in drawing without a theme must prefer the theme's image
// when there is one.
TEST_F(InstalledIcon, BothWindowsCarryTheThemesIcon) { ExpectBothWindowsShow(red_); }

// The desktop ties the windows to spi93c46.desktop by this name (Wayland's
// app id), and takes its name and icon from there.
TEST_F(FormsTest, TheWindowsNameTheirDesktopEntry)
{
    EXPECT_EQ(QGuiApplication::desktopFileName().toStdString(), "spi93c46");
}

TEST_F(FormsTest, MenusDialogsAndMessageBoxesHaveTheButtonsFont)
{
    // 8 point at 96 pixels per inch.
    const int layoutPixels = 11;
    // The reference for all the rows below. Its size follows from 8 * 96 / 72 = 10.67, rounded to
    // 11 pixels.
    const QFont buttons = MainForm->Button1->font();
    EXPECT_EQ(buttons.pixelSize(), layoutPixels);
    // Constructed but never shown, so nothing waits for an answer.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QStringLiteral("text"), QMessageBox::Ok);
    const std::vector<std::pair<const char*, QFont>> fonts = {
        {"the application", QApplication::font()},
        {"the menu bar", MainForm->MainMenu1->font()},
        {"the File menu", MainForm->File1->font()},
        {"the open dialog", MainForm->OpenDialog1->font()},
        {"the save dialog", MainForm->SaveDialog1->font()},
        {"a message box", box.font()},
        {"the viewer", DisplayWFM->font()},
    };
    // QFont equality covers family, weight and style as well as size, so a matching pixel size
    // alone doesn't pass.
    for (const auto& [what, font] : fonts)
        EXPECT_EQ(font, buttons) << what;
}

struct TipCase {
    const char* button;
    bool overwrites;  // says that it overwrites the chip
};

TEST_F(FormsTest, EachButtonSaysWhatItDoesToTheChip)
{
    // The false rows count too: a button that leaves the chip's contents alone must not claim to
    // overwrite them.
    const TipCase tips[] = {{"Button1", false}, {"Button2", false}, {"Button3", true},
                            {"Button4", true},  {"Button5", false}, {"Button6", true}};
    for (const TipCase& c : tips) {
        const QString tip = MainForm->findChild<QPushButton*>(c.button)->toolTip();
        EXPECT_FALSE(tip.isEmpty()) << c.button;
        // Case is ignored so that the word may also open the sentence.
        EXPECT_EQ(tip.contains(QStringLiteral("overwrites"), Qt::CaseInsensitive), c.overwrites)
            << c.button << ": " << tip.toStdString();
    }
}

// One control and what its accessible interface must report; what only labels a failure.
struct AccessibleCase {
    const char* what;
    QObject* object;
    QAccessible::Role role;
    const char* name;
};

TEST_F(FormsTest, AssistiveTechnologyIsToldWhatEachControlIs)
{
    const AccessibleCase controls[] = {
        {"the log", MainForm->Memo1, QAccessible::EditableText, "Log"},
        {"the log's scroll bar", MainForm->Memo1->verticalScrollBar(), QAccessible::ScrollBar,
         "Log scroll bar"},
        {"the viewer", DisplayWFM, QAccessible::Window, "Pin trace viewer"},
        {"the drawing area", DisplayWFM->PaintBox1, QAccessible::Graphic, "Pin traces"},
        {"the viewer's scroll bar", DisplayWFM->ScrollBar1, QAccessible::ScrollBar, "Trace position"},
    };
    for (const AccessibleCase& c : controls) {
        QAccessibleInterface* control = QAccessible::queryAccessibleInterface(c.object);
        // Fatal, because the lines below dereference the interface.
        ASSERT_NE(control, nullptr) << c.what;
        EXPECT_EQ(control->role(), c.role) << c.what;
        EXPECT_EQ(control->text(QAccessible::Name).toStdString(), c.name) << c.what;
        // The log's scroll bar is held to its role and name only; the other controls must also
        // carry a description.
        if (c.object != MainForm->Memo1->verticalScrollBar()) {
            EXPECT_FALSE(control->text(QAccessible::Description).isEmpty()) << c.what;
        }
    }
}

}  // namespace
