// SPDX-License-Identifier: GPL-3.0-or-later
// The one routine of the bus that the connection's set-up calls.
#pragma once

// Sends the single pin byte 0x00 (all outputs low), bit-bang mode untouched.
void IdleBus();
