// SPDX-License-Identifier: GPL-3.0-or-later
// The windows on a 1280 x 1024 screen at the scale that the environment
// gives (QT_SCALE_FACTOR 1 or 2), placed as start-up places them: a picture
// of the screen shows every button of the main window whole. The picture is
// left in the test's folder as screen-scaleN.png.
#include "tests/ui/FormsFixture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <string>

namespace {

struct ScreenCase {
    int scale;
    QRect area;   // the screen in the windows' own pixels
    QPoint main;  // where each window's frame starts
    QPoint viewer;
};

const ScreenCase kScreens[] = {
    // Both windows fit where the layout puts them.
    {1, QRect(0, 0, 1280, 1024), {268, 173}, {138, 107}},
    // The main window (526 x 409 outside) moves up and left to end at the
    // screen's edges; the viewer (708 x 482) is wider than the screen, so
    // its left edge is the screen's, and it moves up to end at the bottom.
    {2, QRect(0, 0, 640, 512), {640 - 526, 512 - 409}, {0, 512 - 482}},
};

const ScreenCase* ThisScreen()
{
    const int scale = qEnvironmentVariableIntValue("QT_SCALE_FACTOR");
    for (const ScreenCase& c : kScreens)
        if (c.scale == scale)
            return &c;
    return nullptr;
}

// What the screen shows: each visible window drawn where it stands.
QImage Screenshot(const QScreen* screen)
{
    const qreal ratio = screen->devicePixelRatio();
    QImage shot(screen->geometry().size() * ratio, QImage::Format_RGB32);
    shot.setDevicePixelRatio(ratio);
    shot.fill(Qt::darkCyan);
    QPainter painter(&shot);
    for (QWidget* window : {static_cast<QWidget*>(DisplayWFM), static_cast<QWidget*>(MainForm)})
        if (window->isVisible())
            painter.drawPixmap(window->geometry().topLeft(), window->grab());
    return shot;
}

TEST_F(FormsTest, EveryButtonIsOnTheScreen)
{
    const ScreenCase* c = ThisScreen();
    ASSERT_NE(c, nullptr) << "run with QT_SCALE_FACTOR 1 or 2";
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_EQ(screen->devicePixelRatio(), c->scale);
    ASSERT_EQ(screen->availableGeometry(), c->area);

    MainForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    QTest::mouseClick(MainForm->Button5, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(DisplayWFM));
    EXPECT_EQ(MainForm->pos(), c->main);
    EXPECT_EQ(DisplayWFM->pos(), c->viewer);
    DisplayWFM->hide();  // it may cover the buttons, as it may on a desktop

    const QImage shot = Screenshot(screen);
    ASSERT_TRUE(shot.save(QString("screen-scale%1.png").arg(c->scale)));
    for (QPushButton* button : {MainForm->Button1, MainForm->Button2, MainForm->Button3, MainForm->Button4,
                                MainForm->Button5, MainForm->Button6}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
        ASSERT_TRUE(c->area.contains(onScreen));
        const QImage drawn = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect pixels(onScreen.topLeft() * c->scale, onScreen.size() * c->scale);
        EXPECT_EQ(shot.copy(pixels), drawn) << "the screen shows the button whole";
    }
}

}  // namespace
