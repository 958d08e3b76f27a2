// SPDX-License-Identifier: GPL-3.0-or-later
// What the window programs install below them: the window's log for the
// commands' reports, the viewer's capture for the bus's, and Qt's message
// boxes and event loop for the dialogs and the message pump.
#pragma once

void InstallWindowFrontEnd();
