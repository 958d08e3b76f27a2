// SPDX-License-Identifier: GPL-3.0-or-later
// Items 1, 2 and 5: the CPU time of each whole chip command and of one word
// read against the virtual programmer, and the virtual clock's figure for
// each against the least time its instruction sequence allows.
#include "bench/BenchReport.h"
#include "bench/BenchWorld.h"
#include "bench/Bound.h"

#include "bus/ReadWord.h"
#include "commands/WordImage.h"
#include "commands/WordLog.h"
#include "link/Programmer.h"
#include "ui/SPIEEProm.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>

#include <benchmark/benchmark.h>

#include <string>

namespace {

QPushButton* ButtonOf(ChipCommand command)
{
    switch (command) {
    case ChipCommand::ReadEE:
        return MainForm->Button1;
    case ChipCommand::Compare:
        return MainForm->Button2;
    case ChipCommand::Erase:
        return MainForm->Button3;
    case ChipCommand::Program:
        return MainForm->Button4;
    case ChipCommand::ProgToAddr:
        return MainForm->Button6;
    }
    return nullptr;
}

std::uint16_t ImageWord(std::size_t a) { return static_cast<std::uint16_t>(0x4100 + a * 0x0101); }

// A chip and image that make the command do all of its work and end with
// its final line: words that differ from their neighbours, an image that
// matches the chip for Compare.
void Prepare(ChipCommand command, VirtualWorld& world)
{
    for (std::size_t a = 0; a < WordCount; ++a) {
        world.device.Chip().SetWord(static_cast<int>(a), ImageWord(a));
        WordImage[a] = ImageWord(a);
    }
    if (command == ChipCommand::Program)
        for (std::size_t a = 0; a < WordCount; ++a)
            WordImage[a] = static_cast<std::uint16_t>(~ImageWord(a));
}

// What the log must show after a run that went right.
std::string CheckLog(ChipCommand command)
{
    const QString text = MainForm->Memo1->toPlainText();
    if (text.contains(QStringLiteral("ERROR")))
        return "the log has an error line";
    const QString last = MainForm->Memo1->document()->lastBlock().text();
    const char* expected = nullptr;
    switch (command) {
    case ChipCommand::ReadEE:
        if (MainForm->Memo1->document()->blockCount() != static_cast<int>(WordCount))
            return "Read EE did not log 64 words";
        return last == QString::fromStdString(WordLine(ImageWord(WordCount - 1))) ? "" : "wrong last word";
    case ChipCommand::Compare:
        expected = "Done";
        break;
    case ChipCommand::Erase:
        expected = "Done Erase";
        break;
    case ChipCommand::Program:
        expected = "Done Program from File";
        break;
    case ChipCommand::ProgToAddr:
        expected = "Done Program Data to Address";
        break;
    }
    return last == QLatin1String(expected) ? "" : "final line " + last.toStdString();
}

// Writes of every size but the ready wait's clock burst, whose count
// depends on how long the chip programs.
bool SameFrames(const std::map<std::uint32_t, std::uint64_t>& made,
                const std::map<std::uint32_t, std::uint64_t>& needed, std::uint64_t iterations)
{
    for (const auto& [size, n] : needed) {
        auto it = made.find(size);
        const std::uint64_t m = it == made.end() ? 0 : it->second;
        if (size == ReadyBurstBytes ? m < n * iterations : m != n * iterations)
            return false;
    }
    for (const auto& [size, m] : made)
        if (!needed.count(size))
            return false;
    return true;
}

void BM_Command(benchmark::State& state, ChipCommand command, VirtualFt245::Delivery delivery)
{
    VirtualWorld world(delivery);
    Prepare(command, world);
    QPushButton* button = ButtonOf(command);
    button->click();  // once, so that the device is configured and caches are warm
    const CallTally before = world.counter.Tally();
    const SimTime start = world.device.Now();
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds();
        button->click();
        cpu += ThreadCpuSeconds() - c0;
    }
    const auto n = static_cast<double>(state.iterations());
    const double hwMs = SimSeconds(world.device.Now() - start) * 1e3 / n;
    const CallTally made = world.counter.Tally() - before;
    const LinkTiming timing = world.Timing();
    const SequenceBound bound = CommandBound(command, timing);

    if (const std::string fault = CheckLog(command); !fault.empty())
        state.SkipWithError(fault.c_str());
    if (!world.dialogs.empty())
        state.SkipWithError(("dialog: " + world.dialogs.front()).c_str());
    if (!SameFrames(made.writeSizes, bound.writeSizes, state.iterations()))
        state.SkipWithError("the command's frames differ from the sequence the bound is made for");

    const double cpuMs = cpu * 1e3 / n;
    const double requests = static_cast<double>(made.DeviceRequests()) / n;
    state.counters["cpu_ms"] = cpuMs;
    state.counters["cpu_us/word"] = cpuMs * 1e3 / WordCount;
    state.counters["hw_ms"] = hwMs;
    state.counters["cpu/hw_%"] = 100.0 * cpuMs / hwMs;
    state.counters["bound_ms"] = bound.ms;
    state.counters["hw/bound"] = hwMs / bound.ms;
    state.counters["requests"] = requests;
    state.counters["req_needed"] = static_cast<double>(bound.requests);
    state.counters["polls"] = static_cast<double>(made.Of(DriverCall::GetQueueStatus)) / n;

    const std::string name = std::string(ChipCommandName(command)) + " (" + DeliveryName(delivery) + ")";
    Record({"1. CPU per whole command, main window offscreen, log included (CPU / modelled hardware time)",
            name, FormatMs(cpuMs) + " = " + FormatUs(cpuMs * 1e3 / WordCount) + "/word",
            FormatMs(hwMs) + " modelled", cpuMs / hwMs, "<= 0.02", 0.02});
    Record({"5. Modelled hardware time (virtual clock) / least time of the instruction sequence", name,
            FormatMs(hwMs), FormatMs(bound.ms) + " bound", hwMs / bound.ms, "<= 1.05", 1.05});
    Record({"5a. Device requests made / needed by the sequence; polls (queue reports, host side)", name,
            Format(requests, 1) + " (" +
                Format(static_cast<double>(made.Of(DriverCall::GetQueueStatus)) / n, 0) + " polls)",
            Format(static_cast<double>(bound.requests), 0) + " needed",
            requests / static_cast<double>(bound.requests), "", 0});
    // What the virtual programmer charges beyond the bound for calls that do
    // not reach the device: the two queue reports every transfer needs at
    // least (the drain, and the one that finds the batch), and the close.
    const double pollMs = SimSeconds(world.device.GetOptions().pollCost) * 1e3;
    const double charged = bound.ms + 2.0 * static_cast<double>(bound.transfers) * pollMs + 1.0;
    Record({"5b. Modelled time / (bound + the model's host-side charges: 2 polls a transfer at " +
                FormatMs(pollMs) + ", the close's frame)",
            name, FormatMs(hwMs), FormatMs(charged), hwMs / charged, "", 0});
}

void BM_ReadWord(benchmark::State& state, VirtualFt245::Delivery delivery)
{
    VirtualWorld world(delivery);
    Prepare(ChipCommand::ReadEE, world);
    if (!OpenProgrammer()) {
        state.SkipWithError("the programmer did not open");
        return;
    }
    ConfigureProgrammer();
    const SimTime start = world.device.Now();
    std::uint8_t address = 0;
    std::uint64_t failed = 0;
    double cpu = 0;
    for (auto _ : state) {
        const double c0 = ThreadCpuSeconds();
        const WordRead read = ReadWord(address);
        cpu += ThreadCpuSeconds() - c0;
        benchmark::DoNotOptimize(read);
        if (!read.ok || read.value != ImageWord(address))
            ++failed;
        address = static_cast<std::uint8_t>((address + 1) % WordCount);
    }
    const auto n = static_cast<double>(state.iterations());
    const double hwUs = SimSeconds(world.device.Now() - start) * 1e6 / n;
    CloseProgrammer();
    if (failed)
        state.SkipWithError("a read failed");
    const SequenceBound bound = ReadWordBound(world.Timing());
    const double cpuUs = cpu * 1e6 / n;
    state.counters["cpu_us"] = cpuUs;
    state.counters["hw_us"] = hwUs;
    state.counters["cpu/hw_%"] = 100.0 * cpuUs / hwUs;
    state.counters["bound_us"] = bound.ms * 1e3;
    state.counters["hw/bound"] = hwUs / (bound.ms * 1e3);
    const std::string name = std::string("ReadWord (") + DeliveryName(delivery) + ")";
    Record({"2. One word read alone: frame, transfer through the seam, decoding", name,
            FormatUs(cpuUs) + " CPU", FormatUs(hwUs) + " modelled", cpuUs / hwUs, "", 0});
    Record({"5. Modelled hardware time (virtual clock) / least time of the instruction sequence", name,
            FormatUs(hwUs), FormatMs(bound.ms) + " bound", hwUs / (bound.ms * 1e3), "<= 1.05", 1.05});
}

}  // namespace

void RegisterCommandBenchmarks()
{
    const ChipCommand commands[] = {ChipCommand::ReadEE, ChipCommand::Compare, ChipCommand::Erase,
                                    ChipCommand::Program, ChipCommand::ProgToAddr};
    for (auto delivery : {VirtualFt245::Delivery::Immediate, VirtualFt245::Delivery::UsbPackets}) {
        for (ChipCommand command : commands) {
            std::string name =
                std::string("Command/") + ChipCommandName(command) + "/" + DeliveryName(delivery);
            for (char& c : name)
                if (c == ' ')
                    c = '_';
            benchmark::RegisterBenchmark(name.c_str(), BM_Command, command, delivery)
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (auto delivery : {VirtualFt245::Delivery::Immediate, VirtualFt245::Delivery::UsbPackets})
        benchmark::RegisterBenchmark((std::string("ReadWord/") + DeliveryName(delivery)).c_str(), BM_ReadWord,
                                     delivery)
            ->Unit(benchmark::kMicrosecond);
}
