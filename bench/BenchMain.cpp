// SPDX-License-Identifier: GPL-3.0-or-later
// The benchmark suite on the virtual programmer: run by scripts/bench.sh.
// Makes the application once, with the main window shown offscreen, runs the
// benchmarks and prints the summary table of figures and ratios.
#include "bench/BenchReport.h"

#include "ui/SPIEEProm.h"
#include "ui/Startup.h"
#include "ui/displayd.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

void RegisterCommandBenchmarks();
void RegisterViewerBenchmarks();
void RegisterStartupBenchmarks();
void RecordStartupFigures();
int RunMemoryChild(int argc, char** argv, const std::string& mode);

int main(int argc, char** argv)
{
    // The windows stay offscreen; children inherit it.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char* childFlag = "--memory-child=";
    if (argc == 2 && std::strncmp(argv[1], childFlag, std::strlen(childFlag)) == 0)
        return RunMemoryChild(argc, argv, argv[1] + std::strlen(childFlag));

    QApplication application(argc, argv);
    CreateForms();
    MainForm->show();
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterCommandBenchmarks();
    RegisterViewerBenchmarks();
    RegisterStartupBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    RecordStartupFigures();
    PrintSummary("spi93c46 benchmarks on the virtual programmer");
    if (std::getenv("BENCH_MARKDOWN"))
        PrintSummaryMarkdown();

    delete DisplayWFM;
    DisplayWFM = nullptr;
    delete MainForm;
    MainForm = nullptr;
    return 0;
}
