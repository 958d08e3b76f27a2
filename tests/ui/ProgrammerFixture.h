// SPDX-License-Identifier: GPL-3.0-or-later
// Both windows on a virtual programmer with an erased 93C46 and a zero image,
// the main window shown and active, the dialogs recorded.
#pragma once

#include "platform/d2xx/FtBackend.h"
#include "sim/VirtualFt245.h"
#include "tests/ui/FormsFixture.h"

#include <QApplication>
#include <QTest>

class OnTheProgrammer : public FormsTest {
protected:
    void SetUp() override
    {
        FormsTest::SetUp();
        previous_ = SetFtBackend(&programmer);
        MainForm->show();
        QApplication::setActiveWindow(MainForm);
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    }
    void TearDown() override
    {
        SetFtBackend(previous_);
        FormsTest::TearDown();
    }

    VirtualFt245 programmer;
    DialogRecorder dialogs;

private:
    FtBackend* previous_ = nullptr;
};
