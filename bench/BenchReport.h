// SPDX-License-Identifier: GPL-3.0-or-later
// The summary table printed after the benchmarks: every figure with what it
// is measured against, the ratio and the target it is read against.
#pragma once

#include <ctime>
#include <string>

struct Figure {
    std::string group;
    std::string item;
    std::string value;      // the figure, with its unit
    std::string reference;  // what it is measured against
    double ratio = 0;       // value / reference
    std::string target;     // e.g. "<= 1.05"; empty: none
    double limit = 0;       // the ratio's target (met when ratio <= limit)
};

// Adds a figure, or replaces the one with the same group and item (a
// benchmark runs several times; its last run is the one reported).
void Record(const Figure& figure);
// Numbers that figures of two benchmarks are made from.
void SetValue(const std::string& key, double value);
bool HasValue(const std::string& key);
double Value(const std::string& key);

void PrintSummary(const std::string& title);
// Markdown rows of the same table (for bench/README.md).
void PrintSummaryMarkdown();

std::string FormatMs(double ms);
std::string FormatUs(double us);
std::string Format(double value, int decimals, const char* unit = "");

// CPU time of the calling thread, in seconds.
inline double ThreadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Machine line for the report: cores and CPU model.
std::string MachineDescription();
