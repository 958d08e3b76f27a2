// SPDX-License-Identifier: GPL-3.0-or-later
// GoogleTest main with a QApplication, so suites can show windows offscreen,
// and the window's front end installed, as the window programs run the core.
#include "ui/WindowFrontEnd.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallWindowFrontEnd();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
