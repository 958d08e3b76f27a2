// SPDX-License-Identifier: GPL-3.0-or-later
// Item 6: the USB transfers each chip command makes through the libftdi
// backend against the emulated FT245BM, against the device requests its
// driver calls need. Runs under umockdev-wrapper (scripts/bench.sh).
//
// Needed: one control request for each call that reaches the device (the
// open's reset, resets, baud rate, latency timer, bit mode, pin reading), one
// bulk OUT for each write, and one completed bulk IN for each read that
// brought samples (each read takes what had arrived, so the next one with
// samples needs a transfer that completed since). Listing, queue reports,
// transfer sizes and the close need none.
#include "bench/BenchReport.h"
#include "bench/CountingBackend.h"

#include "commands/WordImage.h"
#include "platform/ftdi/FtdiBackend.h"
#include "platform/toolkit/Dialogs.h"
#include "tests/ftdi/UsbTestbed.h"
#include "ui/SPIEEProm.h"
#include "ui/Startup.h"
#include "ui/displayd.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

void Add(UsbTraffic& sum, const UsbTraffic& d)
{
    sum.control += d.control;
    sum.vendorControl += d.vendorControl;
    sum.bulkOut += d.bulkOut;
    sum.bulkOutBytes += d.bulkOutBytes;
    sum.bulkIn += d.bulkIn;
    sum.bulkInEmpty += d.bulkInEmpty;
    sum.bulkInBytes += d.bulkInBytes;
    sum.cancelled += d.cancelled;
    sum.portResets += d.portResets;
    sum.mostBulkInPending = std::max(sum.mostBulkInPending, d.mostBulkInPending);
}

struct UsbWorld {
    UsbWorld() : programmer(&bed.Plug(1)), counter(backend)
    {
        counter.before = [this](DriverCall) { mark = programmer->Traffic(); };
        counter.after = [this](DriverCall call) {
            Add(byCall[static_cast<int>(call)], programmer->Traffic() - mark);
        };
    }

    UsbTestbed bed;
    UsbTestbed::Device* programmer;
    FtdiBackend backend;
    CountingBackend counter;
    UsbTraffic mark;
    std::array<UsbTraffic, DriverCallKinds> byCall{};
};

UsbWorld* World = nullptr;
std::vector<std::string> Dialogs;

struct CommandCase {
    const char* name;
    QPushButton* TMainForm::*button;
    const char* finalLine;  // nullptr: Read EE, 64 word lines
};

const CommandCase Commands[] = {
    {"Read EE", &TMainForm::Button1, nullptr},
    {"Compare", &TMainForm::Button2, "Done"},
    {"Erase", &TMainForm::Button3, "Done Erase"},
    {"Program", &TMainForm::Button4, "Done Program from File"},
    {"Prog To Addr", &TMainForm::Button6, "Done Program Data to Address"},
};

std::uint64_t Needed(const CallTally& calls) { return calls.DeviceRequests() + calls.readsWithData; }

void BM_UsbCommand(benchmark::State& state, const CommandCase* command)
{
    UsbWorld& w = *World;
    for (std::size_t a = 0; a < WordCount; ++a)
        WordImage[a] = static_cast<std::uint16_t>(0x4100 + a * 0x0101);
    w.programmer->With([](Ft245Device& d) {
        for (std::size_t a = 0; a < WordCount; ++a)
            d.Chip().SetWord(static_cast<int>(a), WordImage[a]);
        return 0;
    });
    QPushButton* button = MainForm->*(command->button);
    const CallTally callsBefore = w.counter.Tally();
    const UsbTraffic before = w.programmer->Traffic();
    const auto byCallBefore = w.byCall;
    Dialogs.clear();
    for (auto _ : state)
        button->click();
    const auto n = static_cast<double>(state.iterations());
    const UsbTraffic made = w.programmer->Traffic() - before;
    const CallTally calls = w.counter.Tally() - callsBefore;

    const QString log = MainForm->Memo1->toPlainText();
    const QString last = MainForm->Memo1->document()->lastBlock().text();
    if (log.contains(QStringLiteral("ERROR")) ||
        (command->finalLine && last != QLatin1String(command->finalLine)) ||
        (!command->finalLine && MainForm->Memo1->document()->blockCount() != static_cast<int>(WordCount)))
        state.SkipWithError(("the command did not end well: " + last.toStdString()).c_str());
    if (!Dialogs.empty())
        state.SkipWithError(("dialog: " + Dialogs.front()).c_str());

    const double transfers = static_cast<double>(made.Transfers()) / n;
    const double needed = static_cast<double>(Needed(calls)) / n;
    state.counters["transfers"] = transfers;
    state.counters["control"] = static_cast<double>(made.control) / n;
    state.counters["bulk_out"] = static_cast<double>(made.bulkOut) / n;
    state.counters["bulk_in"] = static_cast<double>(made.bulkIn) / n;
    state.counters["in_empty"] = static_cast<double>(made.bulkInEmpty) / n;
    state.counters["needed"] = needed;
    state.counters["made/needed"] = transfers / needed;

    Record({"6. USB transfers through the libftdi backend (emulated FT245BM) / device requests the driver "
            "calls need",
            command->name,
            Format(transfers, 1) + " (" + Format(static_cast<double>(made.control) / n, 0) + " ctl, " +
                Format(static_cast<double>(made.bulkOut) / n, 0) + " out, " +
                Format(static_cast<double>(made.bulkIn) / n, 0) + " in, " +
                Format(static_cast<double>(made.bulkInEmpty) / n, 0) + " empty)",
            Format(needed, 1) + " needed", transfers / needed, "", 0});

    // Where the transfers come from: control requests and bulk OUT by the
    // driver call that made them; bulk IN comes from the background requests
    // whatever call is running, so it has a row of its own.
    // Shown for the two kinds of command: reading and programming.
    if (std::string(command->name) != "Read EE" && std::string(command->name) != "Program")
        return;
    const std::string group =
        std::string("6a. ") + command->name + ": transfers by driver call (per command)";
    for (int k = 0; k < DriverCallKinds; ++k) {
        const auto call = static_cast<DriverCall>(k);
        const double c = static_cast<double>(calls.calls[k]) / n;
        if (c == 0)
            continue;
        const UsbTraffic t = w.byCall[k] - byCallBefore[k];
        const double need = ReachesDevice(call) ? c : 0;
        const double out = static_cast<double>(t.control + t.bulkOut) / n;
        Record({group, std::string(DriverCallName(call)) + " x" + Format(c, 0),
                Format(out, 1) + (t.bulkOut ? " bulk OUT" : " control"), Format(need, 0) + " needed",
                need > 0 ? out / need : 0, "", 0});
    }
    const double in = static_cast<double>(made.bulkIn) / n;
    const double reads = static_cast<double>(calls.readsWithData) / n;
    Record({group, "bulk IN (the driver's background requests)",
            Format(in, 1) + " (" + Format(static_cast<double>(made.bulkInEmpty) / n, 0) + " status only)",
            Format(reads, 0) + " reads with samples", in / reads, "", 0});
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    std::unique_ptr<UsbWorld> world;
    try {
        world = std::make_unique<UsbWorld>();
    } catch (const std::exception& error) {
        std::cerr << "bench_usb: " << error.what() << "\n";
        return 1;
    }
    World = world.get();
    FtBackend* previous = SetFtBackend(&world->counter);
    DialogHook previousHook = SetDialogHook([](const std::string& text) { Dialogs.push_back(text); });
    CreateForms();
    MainForm->show();
    QCoreApplication::processEvents();

    for (const CommandCase& entry : Commands) {
        std::string name = std::string("UsbCommand/") + entry.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        benchmark::RegisterBenchmark(name.c_str(), BM_UsbCommand, &entry)
            ->Iterations(3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary("spi93c46 USB transfers through the libftdi backend");
    if (std::getenv("BENCH_MARKDOWN"))
        PrintSummaryMarkdown();

    SetDialogHook(previousHook);
    SetFtBackend(previous);
    delete DisplayWFM;
    DisplayWFM = nullptr;
    delete MainForm;
    MainForm = nullptr;
    world.reset();
    return 0;
}
