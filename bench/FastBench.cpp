// SPDX-License-Identifier: GPL-3.0-or-later
// Item 7: the whole-chip fast paths on the virtual programmer with USB
// packets, in both sampling modes: a whole chip read, and programmed and
// verified, each with the connection's set-up and close, on the virtual
// clock against the least a fixed set of requests allows, against the
// window's Read EE and Program in the same run, and the program's own CPU
// time (the model's left out) against the modelled time.
#include "bench/BenchReport.h"
#include "bench/CountingBackend.h"

#include "bus/FastRead93Cx6.h"
#include "bus/FastWrite93Cx6.h"
#include "commands/ChipCommands.h"
#include "commands/WordImage.h"
#include "link/D2XXUnit.h"
#include "link/Programmer.h"
#include "platform/toolkit/Dialogs.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"
#include "ui/SPIEEProm.h"

#include <QPlainTextEdit>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Sampling = Ft245Device::Sampling;

struct Chip {
    const char* name;
    ChipGeometry geometry;
};
const Chip Chips[] = {
    {"93C46 x16", {ChipMember::C46, Organisation::Word16}},
    {"93C86 x16", {ChipMember::C86, Organisation::Word16}},
    {"93C86 x8", {ChipMember::C86, Organisation::Word8}},
};

const char* SamplingName(Sampling sampling)
{
    return sampling == Sampling::PerWrittenByte ? "per byte" : "continuous";
}

// The virtual programmer with USB packets behind the seam, the calls
// counted, the waits on its clock, the CPU time spent in the model summed.
class FastWorld {
public:
    FastWorld(ChipGeometry geometry, Sampling sampling, SimTime turnaround = {})
        : device(Options(turnaround), {Programmer(geometry, sampling)}), counter(device), clock_(device)
    {
        counter.before = [this](DriverCall) { callStart_ = ThreadCpuSeconds(); };
        counter.after = [this](DriverCall) { modelCpu += ThreadCpuSeconds() - callStart_; };
        previousBackend_ = SetFtBackend(&counter);
        previousHook_ = SetDialogHook([this](const std::string& text) { dialogs.push_back(text); });
    }
    ~FastWorld()
    {
        SetDialogHook(previousHook_);
        SetFtBackend(previousBackend_);
    }
    FastWorld(const FastWorld&) = delete;
    FastWorld& operator=(const FastWorld&) = delete;

    double NowMs() const { return SimSeconds(device.Now()) * 1e3; }
    double PinBytesPerMs() { return device.Device().PinRate() / 1e3; }
    double WordCycleMs() { return SimSeconds(device.Device().GetOptions().chipTiming.wordCycle) * 1e3; }

    VirtualFt245 device;
    CountingBackend counter;
    double modelCpu = 0;
    std::vector<std::string> dialogs;

private:
    // The host's gap between an IN transfer's end and its next request,
    // for each of the transfers the driver keeps queued.
    static VirtualFt245::Options Options(SimTime turnaround)
    {
        VirtualFt245::Options options;
        options.delivery = VirtualFt245::Delivery::UsbPackets;
        options.turnaround = turnaround;
        return options;
    }
    static VirtualFt245::DeviceSpec Programmer(ChipGeometry geometry, Sampling sampling)
    {
        VirtualFt245::DeviceSpec programmer;
        programmer.device.chipGeometry = geometry;
        programmer.device.sampling = sampling;
        programmer.device.pinLogLimit = 0;
        programmer.device.instructionLimit = 0;
        return programmer;
    }

    VirtualClockInstalled clock_;
    double callStart_ = 0;
    FtBackend* previousBackend_ = nullptr;
    DialogHook previousHook_;
};

std::uint16_t Pattern(const ChipGeometry& chip, int a, int round)
{
    return static_cast<std::uint16_t>((0x6B1D ^ (a * 0x9E37u) ^ (round * 0x5A5Au)) & chip.WordMask());
}

// The least time of a fixed set of requests, whatever the design: for each
// frame one round trip, a bit-bang switch on, one write and one switch off,
// each a 1 ms frame; and the pin time of the bits the chip needs, a clock two
// pin bytes. Frames are as few as OutBuffer allows, each READ frame with its
// own start bit, opcode, address and dummy bit. No set-up: the commands'
// own (the open's reset, the baud rate and the latency timer, 3 frames) and
// the close are what the measured time has beyond it.
constexpr double SetUpMs = 0;
constexpr double RequestsPerFrameMs = 3;
constexpr std::uint32_t ClocksPerFrame = OutBufferSize / 2;

struct Bound {
    double ms = 0;
    int frames = 0;
};

int FramesFor(std::uint32_t clocks, std::uint32_t headPerFrame)
{
    int frames = 1;
    while (static_cast<std::uint64_t>(frames) * (ClocksPerFrame - headPerFrame) < clocks)
        ++frames;
    return frames;
}

void AddRead(Bound& bound, const ChipGeometry& chip, double pinBytesPerMs)
{
    const auto head = static_cast<std::uint32_t>(1 + 2 + chip.AddressBits() + 1);
    const auto data = static_cast<std::uint32_t>(chip.Words() * chip.WordBits());
    const int frames = FramesFor(data, head);
    bound.frames += frames;
    bound.ms += frames * RequestsPerFrameMs + 2.0 * (data + frames * head) / pinBytesPerMs;
}

Bound ReadBound(const ChipGeometry& chip, double pinBytesPerMs)
{
    Bound bound{SetUpMs, 0};
    AddRead(bound, chip, pinBytesPerMs);
    return bound;
}

// EWEN, every WRITE, EWDS, then the read, for a path that sends nothing to a
// chip that may still be busy (a busy chip may take a start bit anywhere in
// what it is sent once it gets ready): each WRITE's frame goes only once the
// one before has shown the chip ready, so the words' frames follow one
// another, each at least its one write request (a 1 ms frame, the pins
// running within it) or its bits and the chip's programming time, whichever
// is longer. EWEN and EWDS are a frame of 3 requests each.
Bound ProgramBound(const ChipGeometry& chip, double pinBytesPerMs, double wordCycleMs)
{
    Bound bound{SetUpMs, 0};
    const auto shortOp = static_cast<std::uint32_t>(1 + 2 + chip.AddressBits());
    const auto writeClocks = shortOp + static_cast<std::uint32_t>(chip.WordBits());
    bound.frames += 2 + chip.Words();
    bound.ms += 2 * (RequestsPerFrameMs + 2.0 * shortOp / pinBytesPerMs);
    bound.ms += chip.Words() * std::max(1.0, 2.0 * writeClocks / pinBytesPerMs + wordCycleMs);
    AddRead(bound, chip, pinBytesPerMs);
    return bound;
}

std::string Key(const char* what, const Chip& chip, Sampling sampling)
{
    return std::string(what) + ":" + chip.name + ":" + SamplingName(sampling);
}

std::string Item(const Chip& chip, Sampling sampling)
{
    return std::string(chip.name) + " (usb-packets, " + SamplingName(sampling) + ")";
}

// The window's Read EE and Program of a 93C46, on the same programmer.
void BM_Window(benchmark::State& state, bool program, Sampling sampling)
{
    FastWorld world(ChipGeometry{}, sampling);
    for (int a = 0; a < 64; ++a) {
        world.device.Chip().SetWord(a, Pattern(ChipGeometry{}, a, 0));
        WordImage[a] = Pattern(ChipGeometry{}, a, 1);
    }
    double ms = 0;
    for (auto _ : state) {
        MainForm->Memo1->clear();
        const double t0 = world.NowMs();
        if (program)
            ProgramFromImage();
        else
            ReadChip();
        ms += world.NowMs() - t0;
    }
    if (MainForm->Memo1->toPlainText().contains(QStringLiteral("ERROR")) || !world.dialogs.empty())
        state.SkipWithError("the window's command failed");
    ms /= static_cast<double>(state.iterations());
    state.counters["hw_ms"] = ms;
    SetValue(std::string(program ? "window-program:" : "window-read:") + SamplingName(sampling), ms);
}

// `turnaround`: the host's, measured as item 8e; none: items 8a to 8d.
void RunFast(benchmark::State& state, const Chip& chip, bool program, Sampling sampling,
             std::optional<std::chrono::microseconds> turnaround)
{
    const ChipGeometry& geometry = chip.geometry;
    FastWorld world(geometry, sampling, turnaround.value_or(std::chrono::microseconds(0)));
    const int words = geometry.Words();
    for (int a = 0; a < words; ++a)
        world.device.Chip().SetWord(a, Pattern(geometry, a, 0));
    std::vector<std::uint16_t> image(words);
    std::vector<std::uint16_t> back(words);
    double ms = 0;
    double cpu = 0;
    double model = 0;
    int round = 0;
    int frames = 0;
    bool wrong = false;
    const CallTally before = world.counter.Tally();
    for (auto _ : state) {
        ++round;
        for (int a = 0; a < words; ++a)
            image[a] = Pattern(geometry, a, program ? round : 0);
        const double t0 = world.NowMs();
        const double model0 = world.modelCpu;
        const double c0 = ThreadCpuSeconds();
        if (!OpenProgrammer()) {
            state.SkipWithError("the programmer did not open");
            return;
        }
        // The pace and the link the command line's --fast runs with.
        SetBitBangBaud(WholeChipBaud);
        ConfigureProgrammerLean(family::FastLink);
        if (program) {
            const family::ChipVerifyReport report =
                family::WriteAndVerifyChip(geometry, image.data(), back.data());
            wrong = wrong || report.differing != 0;
            frames = report.write.frames + report.read.frames;
        } else {
            const family::ChipReadReport report = family::ReadChip(geometry, back.data());
            wrong = wrong || report.failedWords != 0 || report.framesReadWordByWord != 0;
            frames = report.frames;
        }
        CloseProgrammer();
        SetBitBangBaud(WordByWordBaud);
        cpu += ThreadCpuSeconds() - c0;
        model += world.modelCpu - model0;
        ms += world.NowMs() - t0;
        wrong = wrong || back != image;
    }
    if (wrong || !world.dialogs.empty())
        state.SkipWithError("the fast command did not read or write every word");
    const auto n = static_cast<double>(state.iterations());
    ms /= n;
    const double ownMs = (cpu - model) * 1e3 / n;
    const CallTally made = world.counter.Tally() - before;

    const double pin = world.PinBytesPerMs();
    const Bound bound = program ? ProgramBound(geometry, pin, world.WordCycleMs()) : ReadBound(geometry, pin);
    const double against = bound.ms;
    state.counters["hw_ms"] = ms;
    state.counters["bound_ms"] = against;
    state.counters["hw/bound"] = ms / against;
    state.counters["frames"] = frames;
    state.counters["bound_frames"] = bound.frames;
    state.counters["requests"] = static_cast<double>(made.DeviceRequests()) / n;
    state.counters["own_cpu_ms"] = ownMs;
    state.counters["model_cpu_ms"] = model * 1e3 / n;
    state.counters["own_cpu/hw_%"] = 100.0 * ownMs / ms;

    const std::string item = Item(chip, sampling);
    if (turnaround) {
        // A host that queues each IN transfer again only this long after it ended.
        const std::string us = std::to_string(turnaround->count());
        SetValue("turnaround:" + us, ms);
        Record({"8e. Fast program and verify at a host's IN turnaround (four transfers queued) / bound",
                item + ", " + us + " us turnaround",
                FormatMs(ms) + " (" + std::to_string(frames) + " frames)", FormatMs(against) + " bound",
                ms / against, "<= 1.3", 1.3});
        if (turnaround->count() > 0 && HasValue("turnaround:0"))
            Record({"8f. The same / at no turnaround", item + ", " + us + " us", FormatMs(ms),
                    FormatMs(Value("turnaround:0")) + " at 0 us", ms / Value("turnaround:0"), "<= 1.1", 1.1});
        return;
    }
    if (program) {
        Record({"8b. Fast program and verify, set-up and close included / bound (a WRITE a frame once "
                "ready: words x max(1 ms, bits + " +
                    FormatMs(world.WordCycleMs()) + " programming), then the read)",
                item, FormatMs(ms) + " (" + std::to_string(frames) + " frames)",
                FormatMs(against) + " (" + std::to_string(bound.frames) + " frames)", ms / against, "<= 1.3",
                1.3});
    } else {
        Record({"8a. Fast whole-chip read, set-up and close included / bound (3 requests a frame, the "
                "chip's bits at the pin pace)",
                item, FormatMs(ms) + " (" + std::to_string(frames) + " frames)",
                FormatMs(against) + " (" + std::to_string(bound.frames) + " frames)", ms / against, "<= 1.5",
                1.5});
    }
    // Against the window in the same run: its 93C46 command, or for a larger
    // chip the window's time a word times the chip's words (the window reads
    // and programs a 93C46 only).
    const std::string windowKey =
        std::string(program ? "window-program:" : "window-read:") + SamplingName(sampling);
    if (HasValue(windowKey)) {
        const double window = Value(windowKey) * words / 64.0;
        const double limit = program ? 1.0 / 5 : 1.0 / 20;
        Record({program ? "8c. Fast program and verify / the window's Program (per word x words)"
                        : "8c. Fast read / the window's Read EE (per word x words)",
                item, FormatMs(ms) + " = " + Format(window / ms, 1, " x faster"),
                FormatMs(window) + (words == 64 ? " window" : " window, scaled"), ms / window,
                program ? "<= 0.2" : "<= 0.05", limit});
    }
    Record({"8d. Program's own CPU per fast command (model's CPU left out) / modelled time",
            std::string(program ? "program+verify " : "read ") + item, FormatMs(ownMs) + " own CPU",
            FormatMs(ms) + " modelled (model's CPU " + FormatMs(model * 1e3 / n) + ")", ownMs / ms, "", 0});
    SetValue(Key(program ? "fast-program" : "fast-read", chip, sampling), ms);
}

void BM_Fast(benchmark::State& state, const Chip& chip, bool program, Sampling sampling)
{
    RunFast(state, chip, program, sampling, std::nullopt);
}

void BM_FastAtTurnaround(benchmark::State& state, const Chip& chip, int us)
{
    RunFast(state, chip, true, Sampling::PerWrittenByte, std::chrono::microseconds(us));
}

std::string Name(const char* what, const char* chip, Sampling sampling)
{
    std::string name = std::string("Fast/") + what + "/" + chip + "/" + SamplingName(sampling);
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

// Registered with the others at start-up, before main runs the benchmarks.
const bool Registered = [] {
    for (Sampling sampling : {Sampling::PerWrittenByte, Sampling::Continuous}) {
        benchmark::RegisterBenchmark(Name("WindowReadEE", "93C46", sampling).c_str(), BM_Window, false,
                                     sampling)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(2);
        benchmark::RegisterBenchmark(Name("WindowProgram", "93C46", sampling).c_str(), BM_Window, true,
                                     sampling)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        for (const Chip& chip : Chips) {
            benchmark::RegisterBenchmark(Name("Read", chip.name, sampling).c_str(), BM_Fast, chip, false,
                                         sampling)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(5);
            benchmark::RegisterBenchmark(Name("Program", chip.name, sampling).c_str(), BM_Fast, chip, true,
                                         sampling)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(chip.geometry.Words() > 64 ? 1 : 3);
        }
    }
    // The 93C86 x16's fast write on hosts slower to queue an IN transfer again.
    for (const int us : {0, 250, 1000})
        benchmark::RegisterBenchmark(
            ("Fast/ProgramTurnaround/93C86_x16/" + std::to_string(us) + "us").c_str(), BM_FastAtTurnaround,
            Chips[1], us)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

}  // namespace
