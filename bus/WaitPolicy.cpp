// SPDX-License-Identifier: GPL-3.0-or-later
#include "bus/WaitPolicy.h"

#include <utility>

namespace {
WaitPolicy installed;
}

// Passing the returned policy back in later restores what was installed before.
WaitPolicy SetWaitPolicy(WaitPolicy policy) { return std::exchange(installed, policy); }

WaitPolicy InstalledWaitPolicy() { return installed; }
