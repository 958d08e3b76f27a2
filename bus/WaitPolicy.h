// SPDX-License-Identifier: GPL-3.0-or-later
// How the waits of the one transfer loop (the sample wait, the ready wait)
// treat their polls: a front end's choice, installed for its runs. The
// default is the window's: polls back to back, and a failed poll counts as
// one that found nothing, its dialog shown for the first of a sample wait
// only. A front end without dialogs has no reason to go on polling a device
// that has gone, nor to keep a CPU busy while the samples are on their way.
#pragma once

#include <chrono>

struct WaitPolicy {
    // A poll that answers FT_IO_ERROR, as a programmer pulled out does,
    // ends the wait at once with DeviceGoneError.
    bool stopOnDeviceError = false;
    // After each poll that found nothing, the wait pauses this long on the
    // wait clock before the next; 0: back to back.
    std::chrono::microseconds pollPause{0};
};

// Installs `policy` for every wait from now on; returns the previous one.
WaitPolicy SetWaitPolicy(WaitPolicy policy);
WaitPolicy InstalledWaitPolicy();
