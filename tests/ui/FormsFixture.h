// SPDX-License-Identifier: GPL-3.0-or-later
// Both windows created as start-up creates them, and removed afterwards.
#pragma once

#include "tests/support/TestHelpers.h"
#include "ui/SPIEEProm.h"
#include "ui/Startup.h"
#include "ui/displayd.h"

#include <QEvent>
#include <QObject>
#include <gtest/gtest.h>

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetProgramState();
        CreateForms();
    }
    void TearDown() override
    {
        delete DisplayWFM;
        DisplayWFM = nullptr;
        delete MainForm;
        MainForm = nullptr;
        ResetProgramState();
    }
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};
