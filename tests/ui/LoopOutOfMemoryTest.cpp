// SPDX-License-Identifier: GPL-3.0-or-later
// A std::bad_alloc from a slot or an event handler ends a window program
// where WindowApplication::notify meets it, in the application's loop and
// in a dialog's: status 6 and the one line last, without Qt's warning about
// an exception in its event loop (nor the exception thrown again from exec()).
#include "platform/process/OutOfMemory.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <sys/resource.h>

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

void NoCoreDump()
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

TEST(LoopOutOfMemory, EndsTheProgramWithStatus6AndOneLine)
{
    // Each case runs in a fresh copy of this program, not a fork of one with Qt's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* where;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"a timer's slot", [] { QTimer::singleShot(0, [] { throw std::bad_alloc(); }); }},
        {"a slot of a clicked button, in its mouse event",
         [] {
             auto* button = new QPushButton("Read EE");
             QObject::connect(button, &QPushButton::clicked, [] { throw std::bad_alloc(); });
             button->show();
             QTimer::singleShot(0, [button] { QTest::mouseClick(button, Qt::LeftButton); });
         }},
        {"a slot while a dialog waits",
         [] {
             QTimer::singleShot(0, [] {
                 QDialog dialog;
                 QTimer::singleShot(0, [] { throw std::bad_alloc(); });
                 dialog.exec();
             });
         }},
    };
    const auto oneLineLast = AllOf(EndsWith("spi93c46: out of memory\n"), Not(HasSubstr("exception")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        EXPECT_EXIT(
            {
                NoCoreDump();
                InstallOutOfMemoryExit("spi93c46");
                c.start();
                QApplication::exec();
            },
            ::testing::ExitedWithCode(6), oneLineLast);
    }
}

}  // namespace
