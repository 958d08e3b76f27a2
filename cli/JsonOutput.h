// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli's output for a script: one JSON object on one line.
#pragma once

#include "cli/RunReport.h"

#include <ostream>

void WriteJson(std::ostream& out, const RunResult& run, int status);
