// SPDX-License-Identifier: GPL-3.0-or-later
// The window programs' toolkit: Qt message boxes and Qt's event loop.
#pragma once

#include "platform/toolkit/Toolkit.h"

Toolkit QtToolkit();
