// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowApplication.h"

#include "platform/process/OutOfMemory.h"

#include <new>

WindowApplication::WindowApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool WindowApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        // This branch has no bool to give back, so the call must not return. Exceptions of other
        // types pass through.
        ExitOutOfMemory();
    }
}
