// SPDX-License-Identifier: GPL-3.0-or-later
// The probe's findings in words for a person: its lines, and the texts the
// JSON carries beside the figures.
#pragma once

#include "commands/Probe.h"

#include <cstddef>
#include <string>
#include <vector>

// "works", "no chip answers", ...
std::string VerdictText(family::ProbeVerdict verdict);

// Why the probe came to its verdict, with the figures that made it.
std::string WhyText(const family::ProbeReport& report);

// What the address width tells: "9 bits, 8-bit words: 93C66: word 0x012
// differs from its alias 0x112 (--chip 93c66 --org 8)", or the pair and why
// it stays one; why none is named; empty before the READs.
std::string WidthText(const family::ProbeReport& report);

// The devices, the choice, the echo, the READ, then "verdict: ..." and "why: ...".
std::vector<std::string> ProbeLines(const family::ProbeReport& report);

// "1 sample", "32 samples": a count and its noun, singular where it is one.
std::string Counted(std::size_t n, const char* noun);
