// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/BenchReport.h"

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sched.h>
#include <vector>

namespace {

std::vector<Figure>& Figures()
{
    static std::vector<Figure> figures;
    return figures;
}

std::map<std::string, double>& Values()
{
    static std::map<std::string, double> values;
    return values;
}

std::string Verdict(const Figure& f)
{
    if (f.target.empty())
        return "";
    return f.ratio <= f.limit ? "met" : "MISSED";
}

std::string Pad(const std::string& s, std::size_t width)
{
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

void Record(const Figure& figure)
{
    for (Figure& f : Figures())
        if (f.group == figure.group && f.item == figure.item) {
            f = figure;
            return;
        }
    Figures().push_back(figure);
}

void SetValue(const std::string& key, double value) { Values()[key] = value; }
bool HasValue(const std::string& key) { return Values().count(key) != 0; }
double Value(const std::string& key) { return HasValue(key) ? Values()[key] : 0.0; }

std::string Format(double value, int decimals, const char* unit)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f%s", decimals, value, unit);
    return buffer;
}

std::string FormatMs(double ms)
{
    if (ms < 1.0)
        return Format(ms * 1000.0, 1, " us");
    return Format(ms, ms < 100 ? 3 : 1, " ms");
}

std::string FormatUs(double us) { return FormatMs(us / 1000.0); }

// The figures grouped, groups in the order of their numbers.
std::vector<Figure> Sorted()
{
    std::vector<Figure> figures = Figures();
    std::stable_sort(figures.begin(), figures.end(),
                     [](const Figure& a, const Figure& b) { return a.group < b.group; });
    return figures;
}

void PrintSummary(const std::string& title)
{
    std::size_t w[4] = {34, 18, 30, 8};
    for (const Figure& f : Figures()) {
        w[0] = std::max(w[0], f.item.size() + 2);
        w[1] = std::max(w[1], f.value.size() + 2);
        w[2] = std::max(w[2], f.reference.size() + 2);
    }
    std::cout << "\n==== " << title << " ====\n" << MachineDescription() << "\n";
    std::string group;
    for (const Figure& f : Sorted()) {
        if (f.group != group) {
            group = f.group;
            std::cout << "\n-- " << group << "\n";
            std::cout << Pad("item", w[0]) << Pad("figure", w[1]) << Pad("against", w[2])
                      << Pad("ratio", w[3]) << Pad("target", 10) << "\n";
        }
        std::cout << Pad(f.item, w[0]) << Pad(f.value, w[1]) << Pad(f.reference, w[2])
                  << Pad(f.ratio > 0 ? Format(f.ratio, 3) : "", w[3]) << Pad(f.target, 10) << Verdict(f)
                  << "\n";
    }
    std::cout.flush();
}

void PrintSummaryMarkdown()
{
    std::string group;
    for (const Figure& f : Sorted()) {
        if (f.group != group) {
            group = f.group;
            std::cout << "\n**" << group
                      << "**\n\n| item | figure | against | ratio | target | |\n|---|---|---|---|---|---|\n";
        }
        std::cout << "| " << f.item << " | " << f.value << " | " << f.reference << " | "
                  << (f.ratio > 0 ? Format(f.ratio, 3) : "") << " | " << f.target << " | " << Verdict(f)
                  << " |\n";
    }
    std::cout.flush();
}

std::string MachineDescription()
{
    std::string model = "unknown CPU";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);)
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            if (colon != std::string::npos)
                model = line.substr(colon + 2);
            break;
        }
    cpu_set_t set;
    int cores = 0;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = CPU_COUNT(&set);
    return "machine: nproc " + std::to_string(cores) + ", " + model;
}
