// SPDX-License-Identifier: GPL-3.0-or-later
// The two operations on the main window's log that its report of a chip
// command uses.
#pragma once

#include <string>

void ClearLog();
void AppendLogLine(const std::string& line);
