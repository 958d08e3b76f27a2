// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli's output for a script: one JSON object on one line.
#pragma once

#include "cli/RunReport.h"

#include <ostream>

#include <cstdint>
#include <string>

void WriteJson(std::ostream& out, const RunResult& run, int status);
// A usage error's object: its status and message, nothing else is known.
void WriteUsageJson(std::ostream& out, const std::string& message, std::int64_t elapsedMs);
