// SPDX-License-Identifier: GPL-3.0-or-later
// The probe's findings in words for a person: its lines, and the texts the
// JSON carries beside the figures.
#pragma once

#include "commands/Probe.h"

#include <string>
#include <vector>

// "works", "no chip answers", ...
std::string VerdictText(family::ProbeVerdict verdict);

// Why the probe came to its verdict, with the figures that made it.
std::string WhyText(const family::ProbeReport& report);

// What the address width tells: "8 bits, 16-bit words: 93C56 or 93C66: they
// answer alike without a write; pick with --chip"; empty before the READ.
std::string WidthText(const family::ProbeReport& report);

// The devices, the choice, the echo, the READ, then "verdict: ..." and "why: ...".
std::vector<std::string> ProbeLines(const family::ProbeReport& report);
