// SPDX-License-Identifier: GPL-3.0-or-later
// What the user sees of the log after a command: the lines it wrote, drawn.
#include "tests/ui/ProgrammerFixture.h"

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

class LogView : public OnTheProgrammer {
protected:
    // The log's text area as the screen shows it once pending paints are done.
    static QImage OnScreen()
    {
        QCoreApplication::processEvents();
        QWidget* view = MainForm->Memo1->viewport();
        const QPoint at = view->mapTo(MainForm, QPoint(0, 0));
        return MainForm->screen()
            ->grabWindow(MainForm->winId(), at.x(), at.y(), view->width(), view->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
    // The same area drawn afresh from the log's current text.
    static QImage Drawn()
    {
        return MainForm->Memo1->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(LogView, EachCommandsLinesReachTheScreen)
{
    QImage shown = OnScreen();
    for (QPushButton* button : {MainForm->Button1, MainForm->Button3, MainForm->Button1}) {
        QTest::mouseClick(button, Qt::LeftButton);
        const QImage now = OnScreen();
        EXPECT_NE(now, shown) << button->objectName().toStdString() << " changed the log";
        EXPECT_EQ(now, Drawn()) << button->objectName().toStdString();
        shown = now;
    }
}

}  // namespace
