// SPDX-License-Identifier: GPL-3.0-or-later
// The window programs' QApplication. Qt's event loop is not to be unwound:
// Qt 6 catches what leaves an event handler or a slot, warns that this is
// not supported and throws it again from exec(), and out of a dialog's loop
// the unwinding crashes. So a std::bad_alloc from an event handler or a slot,
// in a dialog's loop too, ends the program where notify() meets it, as
// ExitOutOfMemory does.
#pragma once

#include <QApplication>

class WindowApplication : public QApplication {
public:
    WindowApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
