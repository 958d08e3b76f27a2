// SPDX-License-Identifier: GPL-3.0-or-later
// Item 4: start-up in the benchmark's own process, and peak resident memory
// after a Read EE, each against a bare Qt Widgets window with the same
// controls built the same way.
#include "bench/BenchReport.h"

#include "platform/d2xx/FtBackend.h"
#include "sim/VirtualProgrammer.h"
#include "ui/SPIEEProm.h"
#include "ui/Startup.h"
#include "ui/displayd.h"

#include <QApplication>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The main window and the hidden viewer with the program's controls as plain
// Qt widgets: fixed geometries, children made in the same order, the same
// texts; nothing of the program's own set-up (font, title, tab order,
// signals, window placement).
struct BareWindows {
    QMainWindow* main = nullptr;
    QWidget* viewer = nullptr;
};

BareWindows MakeBareWindows(bool fileDialogs, bool layoutFont = false)
{
    BareWindows w;
    w.main = new QMainWindow;
    if (layoutFont)
        w.main->setFont(LayoutFont());
    auto* client = new QWidget(w.main);
    w.main->setCentralWidget(client);
    struct Button {
        const char* caption;
        int top;
    };
    const Button first[] = {{"Read EE", 24}};
    const Button rest[] = {{"Compare", 56}, {"Erase", 104}, {"Program", 136}, {"Show Data", 216}};
    for (const Button& s : first)
        (new QPushButton(QString::fromLatin1(s.caption), client))->setGeometry(424, s.top, 75, 25);
    auto* memo = new QPlainTextEdit(client);
    memo->setGeometry(8, 32, 401, 313);
    memo->setPlainText(QStringLiteral("Memo1"));
    for (const Button& s : rest)
        (new QPushButton(QString::fromLatin1(s.caption), client))->setGeometry(424, s.top, 75, 25);
    QMenu* file = w.main->menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("&Open"));
    file->addAction(QStringLiteral("&Save As"));
    if (fileDialogs) {
        new QFileDialog(w.main);
        new QFileDialog(w.main);
    }
    (new QPushButton(QStringLiteral("Prog To Addr"), client))->setGeometry(424, 168, 75, 25);
    w.main->resize(518, 382);

    w.viewer = new QWidget;
    if (layoutFont)
        w.viewer->setFont(LayoutFont());
    (new QWidget(w.viewer))->setGeometry(8, 16, 680, 385);
    auto* bar = new QScrollBar(Qt::Horizontal, w.viewer);
    bar->setGeometry(0, 424, 681, 16);
    bar->setRange(0, 100);
    w.viewer->resize(700, 455);
    return w;
}

void Flush()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

const char* const StartupGroup = "4. Start-up: make windows + show main window + first processed event";

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Make> double TimeStartup(Make make)
{
    const auto t0 = std::chrono::steady_clock::now();
    BareWindows w = make();
    w.main->show();
    QCoreApplication::processEvents();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    delete w.viewer;
    delete w.main;
    Flush();
    return ms;
}

// The program's start-up and the bare windows' in turn, so that a change in
// the machine's load meets all of them alike; the figures are medians.
void BM_Startup(benchmark::State& state)
{
    // The benchmark's own forms step aside while fresh ones are made.
    TMainForm* keptMain = MainForm;
    TDisplayWFM* keptViewer = DisplayWFM;
    std::vector<double> program, bare, bareFont, bareNoDialogs;
    for (auto _ : state) {
        const double ms = TimeStartup([] {
            CreateForms();
            return BareWindows{MainForm, DisplayWFM};
        });
        state.SetIterationTime(ms / 1e3);
        program.push_back(ms);
        bare.push_back(TimeStartup([] { return MakeBareWindows(true); }));
        bareFont.push_back(TimeStartup([] { return MakeBareWindows(true, true); }));
        bareNoDialogs.push_back(TimeStartup([] { return MakeBareWindows(false); }));
    }
    MainForm = keptMain;
    DisplayWFM = keptViewer;
    SetValue("startup:program", Median(program));
    SetValue("startup:bare", Median(bare));
    SetValue("startup:bare-font", Median(bareFont));
    SetValue("startup:bare-no-dialogs", Median(bareNoDialogs));
    state.counters["program_ms"] = Median(program);
    state.counters["bare_ms"] = Median(bare);
    state.counters["program/bare"] = Median(program) / Median(bare);
    state.counters["bare_no_dialogs_ms"] = Median(bareNoDialogs);
}

long PeakResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Runs this executable again as a child that builds `mode` and reports its
// peak resident memory.
long ChildPeakKb(const char* mode)
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = '\0';
    const std::string command = std::string("'") + self + "' --memory-child=" + mode;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long kb = -1;
    if (std::fscanf(pipe, "%ld", &kb) != 1)
        kb = -1;
    if (pclose(pipe) != 0)
        return -1;
    return kb;
}

void BM_PeakMemory(benchmark::State& state)
{
    long app = -1, bare = -1, bareNoDialogs = -1;
    for (auto _ : state) {
        app = ChildPeakKb("app");
        bare = ChildPeakKb("bare");
        bareNoDialogs = ChildPeakKb("bare-no-dialogs");
    }
    if (app < 0 || bare < 0 || bareNoDialogs < 0) {
        state.SkipWithError("a child process failed");
        return;
    }
    state.counters["app_MiB"] = app / 1024.0;
    state.counters["bare_MiB"] = bare / 1024.0;
    state.counters["app/bare"] = static_cast<double>(app) / bare;
    const char* group = "4a. Peak resident memory (VmHWM of a child process)";
    Record({group, "spi93c46-sim's start-up + Read EE", Format(app / 1024.0, 1, " MiB"),
            Format(bare / 1024.0, 1, " MiB bare window"), static_cast<double>(app) / bare, "", 0});
    Record({group, "bare window without the two file dialogs", Format(bareNoDialogs / 1024.0, 1, " MiB"),
            Format(bare / 1024.0, 1, " MiB bare window"), static_cast<double>(bareNoDialogs) / bare, "", 0});
}

}  // namespace

// The child: what spi93c46-sim does up to a Read EE (or the bare window shown),
// then the peak resident memory in kB on standard output.
int RunMemoryChild(int argc, char** argv, const std::string& mode)
{
    QApplication application(argc, argv);
    std::unique_ptr<FtBackend> programmer;
    BareWindows bare;
    if (mode == "app") {
        programmer = MakeVirtualProgrammer();
        SetFtBackend(programmer.get());
        CreateForms();
        MainForm->show();
        QCoreApplication::processEvents();
        MainForm->Button1->click();
        QCoreApplication::processEvents();
    } else if (mode == "bare" || mode == "bare-no-dialogs") {
        bare = MakeBareWindows(mode == "bare");
        bare.main->show();
        QCoreApplication::processEvents();
    } else {
        return 2;
    }
    std::printf("%ld\n", PeakResidentKb());
    std::fflush(stdout);
    // The process ends here; its windows go with it.
    std::_Exit(0);
}

void RegisterStartupBenchmarks()
{
    benchmark::RegisterBenchmark("Startup/ProgramAndBareWindows", BM_Startup)
        ->UseManualTime()
        ->Iterations(60)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Memory/PeakAfterReadEE", BM_PeakMemory)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void RecordStartupFigures()
{
    if (!HasValue("startup:program") || !HasValue("startup:bare"))
        return;
    const double program = Value("startup:program");
    const double bare = Value("startup:bare");
    Record({StartupGroup, "CreateForms + show + first events", FormatMs(program),
            FormatMs(bare) + " bare window", program / bare, "<= 1.3", 1.3});
    if (HasValue("startup:bare-font")) {
        const double font = Value("startup:bare-font");
        Record({StartupGroup, "same, bare window given the layout font", FormatMs(program),
                FormatMs(font) + " bare + layout font", program / font, "", 0});
    }
    if (HasValue("startup:bare-no-dialogs")) {
        const double noDialogs = Value("startup:bare-no-dialogs");
        Record({StartupGroup, "same, bare window without the 2 file dialogs", FormatMs(program),
                FormatMs(noDialogs) + " bare, no dialogs", program / noDialogs, "", 0});
    }
}
