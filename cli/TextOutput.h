// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli's output for a person: the difference lines, the one result
// line, dump's rows and the probe's lines.
#pragma once

#include "chip/ChipGeometry.h"
#include "cli/Cli.h"
#include "cli/RunReport.h"

#include <string>

// FILE as messages name it: shown safely, "-" as stdin or stdout.
std::string FileShown(const Options& options);

// "93C56, 16-bit words"
std::string ChipName(const ChipGeometry& chip);

// What the run found, as lines: dump's rows on `io.out`; the probe's lines,
// or the difference lines and the result line on stdout (on stderr where
// stdout holds the data). --quiet leaves out all but what a failed run says.
void WriteText(CliStreams& io, const RunResult& run, CliStatus status);
