// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/QtToolkit.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>

namespace {

void ShowBox(const std::string& text)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        // No window system to show a box on: the text must still reach someone.
        std::fprintf(stderr, "Error: %s\n", text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.exec();
}

void Pump()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

Toolkit QtToolkit() { return Toolkit{ShowBox, Pump}; }
