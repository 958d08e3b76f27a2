// SPDX-License-Identifier: GPL-3.0-or-later
// GoogleTest main for the suites that drive the windows: the window
// programs' own QApplication, so they can show windows offscreen, and the
// window's front end installed, as the window programs run the core. Qt keeps its own files (the file
// dialogs' state) in its test area, never in the user's settings.
#include "tests/support/TestHelpers.h"
#include "ui/PinCapture.h"
#include "ui/WindowApplication.h"
#include "ui/WindowFrontEnd.h"

#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstring>

namespace {
void ResetViewer()
{
    std::memset(PinCapture, 0, sizeof PinCapture);
    TraceStart = 0;
}
}  // namespace

int main(int argc, char** argv)
{
    // Listing the tests (CTest's discovery at build time, outside the
    // tests' environment) needs no application: without XDG_RUNTIME_DIR Qt
    // would make itself a runtime folder in /tmp for it.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    QStandardPaths::setTestModeEnabled(true);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    WindowApplication app(argc, argv);
    InstallWindowFrontEnd();
    SetFrontEndReset(ResetViewer);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
