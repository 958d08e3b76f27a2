#include "platform/toolkit/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>
#include <utility>

namespace {
DialogHook currentHook;
}

DialogHook SetDialogHook(DialogHook hook) { return std::exchange(currentHook, std::move(hook)); }

void ShowErrorDialog(const std::string& text)
{
    if (currentHook) {
        currentHook(text);
        return;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        // No window system to show a box on: the text must still reach someone.
        std::fprintf(stderr, "Error: %s\n", text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.exec();
}

void PumpPendingMessages()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}
