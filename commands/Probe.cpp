// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/Probe.h"

#include "bus/BitBang.h"
#include "bus/BusWaitError.h"
#include "bus/Instructions93Cx6.h"
#include "bus/ReadWord.h"
#include "bus/WaitClock.h"
#include "platform/trace/TracingBackend.h"
#include "link/D2XXUnit.h"
#include "link/Programmer.h"
#include "platform/d2xx/FtBackend.h"

#include <algorithm>

namespace family {

namespace {

// SK and DI move, CS stays low: the chip ignores all of it. No two
// neighbours alike, so every byte is a run of its own in the echo.
constexpr std::uint8_t PatternCycle[] = {pins::SK, pins::SK | pins::DI, pins::DI, 0x00};
constexpr int PatternCycles = 8;
// Once the first batch is in, the rest of the echo has the latency timer's
// 10 ms, a few times over, to arrive.
constexpr std::chrono::milliseconds CollectAfterFirst{40};
constexpr std::size_t MaxCollected = 1 << 20;
constexpr std::uint8_t Outputs = static_cast<std::uint8_t>(~pins::DO);

struct Echo {
    std::vector<std::uint8_t> samples;
    std::vector<std::uint32_t> batches;
    std::optional<std::chrono::nanoseconds> first;
};

// The bus's transfer, but it keeps reading after the first batch to see
// every batch of the echo (and any samples that keep coming).
Echo SendPattern(const std::vector<std::uint8_t>& pattern)
{
    PollFTQueue();
    if (RxQueueCount > 0)
        ReadFTInBuffer(RxQueueCount);
    SetFTPinMode(DirectionMask, BitBangMode);
    OutCount = 0;
    for (std::uint8_t b : pattern)
        PutPins(b);
    Echo echo;
    const auto start = WaitClockNow();
    SendOutBuffer(OutCount);
    for (;;) {
        const auto elapsed = WaitClockNow() - start;
        if (!echo.first && elapsed >= SampleWaitLimit)
            break;
        if (echo.first && elapsed - *echo.first >= CollectAfterFirst)
            break;
        if (PollFTQueue() != FT_OK || RxQueueCount == 0)
            continue;
        const std::uint32_t n = ReadFTInBuffer(RxQueueCount);
        if (n == 0)
            continue;
        if (!echo.first)
            echo.first = WaitClockNow() - start;
        echo.batches.push_back(n);
        echo.samples.insert(echo.samples.end(), InBuffer, InBuffer + n);
        if (echo.samples.size() >= MaxCollected)
            break;
    }
    SetFTPinMode(DirectionMask, NormalMode);
    return echo;
}

struct Run {
    std::uint8_t outputs;
    std::size_t length;
};

std::vector<Run> Runs(const std::vector<std::uint8_t>& bytes)
{
    std::vector<Run> runs;
    for (std::uint8_t b : bytes) {
        const auto outputs = static_cast<std::uint8_t>(b & Outputs);
        if (runs.empty() || runs.back().outputs != outputs)
            runs.push_back({outputs, 0});
        ++runs.back().length;
    }
    return runs;
}

// Finds the pattern in the echo and tells how it was sampled: the runs inside
// the pattern give the samples per byte; samples around it, or a first or
// last run longer than the others, are idle pins sampled too.
void Analyse(const std::vector<std::uint8_t>& pattern, const Echo& echo, ProbeReport& report)
{
    const std::vector<Run> want = Runs(pattern);
    const std::vector<Run> have = Runs(echo.samples);
    for (std::size_t s = 0; s + want.size() <= have.size(); ++s) {
        bool match = true;
        for (std::size_t j = 0; j < want.size() && match; ++j)
            match = have[s + j].outputs == want[j].outputs;
        if (!match)
            continue;
        report.echoes = true;
        const std::size_t k = have[s + 1].length;
        bool even = true;
        for (std::size_t j = 1; j + 1 < want.size(); ++j)
            even = even && have[s + j].length == k;
        report.samplesPerByte = even ? static_cast<unsigned>(k) : 0;
        const bool idleSampled = s > 0 || s + want.size() < have.size() || have[s].length != k ||
                                 have[s + want.size() - 1].length != k;
        if (idleSampled)
            report.sampling = Sampling::Continuous;
        else
            report.sampling = even && k == 1 ? Sampling::OnePerByte : Sampling::Several;
        return;
    }
}

struct ReadSeen {
    WordRead read{0, false};
    bool answered = false;
    bool dummyZero = false;
    bool doIdlesHigh = false;
    bool complete = false;  // every byte of the frame has its sample
    std::uint32_t frameBytes = 0;
    std::uint32_t samples = 0;  // in the READ's first batch
};

// The READ of address 0 with a tap on the backend, to look at DO in the
// READ's own echo: the window's READ for a 93C46 with 16-bit words, the
// family's with the chip's widths otherwise.
ReadSeen ReadAddressZero(const ChipGeometry& chip)
{
    ReadSeen seen;
    FtBackend* backend = SetFtBackend(nullptr);
    SetFtBackend(backend);
    if (!backend)
        return seen;
    TracingBackend tap(*backend);
    SetFtBackend(&tap);
    try {
        if (chip == ChipGeometry{}) {
            seen.read = ::ReadWord(0);
        } else {
            const family::ChipWord word = family::ReadWord(chip, 0);
            seen.read = {word.value, word.ok};
        }
        seen.answered = true;
    } catch (const BusWaitError&) {
    }
    SetFtBackend(backend);
    if (tap.Transfers().empty())
        return seen;
    const auto& frame = tap.Transfers().front();
    const auto placed = PlaceSamples(frame.written, frame.samples);
    seen.frameBytes = static_cast<std::uint32_t>(frame.written.size());
    seen.samples = static_cast<std::uint32_t>(frame.samples.size());
    seen.complete = std::all_of(placed.begin(), placed.end(), [](const auto& p) { return p.has_value(); });
    bool idleSeen = false;
    seen.doIdlesHigh = true;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        if (!placed[i])
            continue;
        const bool csHigh = (frame.written[i] & pins::CS) != 0;
        const bool doHigh = (*placed[i] & pins::DO) != 0;
        if (csHigh && !doHigh)
            seen.dummyZero = true;
        if (!csHigh) {
            idleSeen = true;
            seen.doIdlesHigh = seen.doIdlesHigh && doHigh;
        }
    }
    seen.doIdlesHigh = seen.doIdlesHigh && idleSeen;
    return seen;
}

void Decide(ProbeReport& r, ProbeVerdict verdict)
{
    r.verdict = verdict;
    r.ok = verdict == ProbeVerdict::Works;
}

void Probe(ProbeReport& r)
{
    std::vector<std::uint8_t> pattern;
    for (int i = 0; i < PatternCycles; ++i)
        pattern.insert(pattern.end(), std::begin(PatternCycle), std::end(PatternCycle));
    r.patternBytes = static_cast<std::uint32_t>(pattern.size());
    r.sampleWait = SampleWaitLimit;
    const Echo echo = SendPattern(pattern);
    r.samples = static_cast<std::uint32_t>(echo.samples.size());
    r.batches = echo.batches;
    r.firstBatch = echo.first;
    if (echo.samples.empty())
        return Decide(r, ProbeVerdict::NoAnswer);
    Analyse(pattern, echo, r);
    if (!r.echoes)
        return Decide(r, ProbeVerdict::NoEcho);

    r.widthReadBits = family::ProbeAddressBits;
    try {
        r.width = family::FindAddressWidth();
        r.widthDone = true;
    } catch (const BusWaitError&) {
    }
    const ChipGeometry chip = ChipOfWidth(r.width);
    const ReadSeen seen = ReadAddressZero(chip);
    r.readDone = seen.answered;
    r.dummyZero = seen.dummyZero;
    r.doIdlesHigh = seen.doIdlesHigh;
    r.word0 = seen.read.value;
    r.word0Ok = seen.read.ok;
    r.readFrameBytes = seen.frameBytes;
    r.readSamples = seen.samples;
    r.readComplete = seen.complete;
    if (!seen.answered)
        return Decide(r, ProbeVerdict::NoAnswer);
    if (r.sampling == Sampling::Continuous)
        return Decide(r, ProbeVerdict::Continuous);
    if (r.sampling == Sampling::Several)
        return Decide(r, ProbeVerdict::SeveralPerByte);
    if (!r.readComplete && !r.word0Ok)
        return Decide(r, ProbeVerdict::ReadFails);
    if (!r.dummyZero)
        return Decide(r, ProbeVerdict::NoChip);
    if (!r.doIdlesHigh)
        return Decide(r, ProbeVerdict::NoPullUp);
    if (!r.word0Ok)
        return Decide(r, ProbeVerdict::ReadFails);
    Decide(r, ProbeVerdict::Works);
}

}  // namespace

ChipGeometry ChipOfWidth(const std::optional<AddressWidthMatch>& width)
{
    if (!width)
        return {};
    return {width->members[0], width->organisation};
}

ProbeReport RunProbe(const DeviceChoice& choice)
{
    ProbeReport r;
    r.devices = ListDevices();
    r.chosen = ChosenIndex(choice, r.devices);
    r.reason = ChoiceReason(choice, r.devices);
    if (r.devices.empty()) {
        Decide(r, ProbeVerdict::NoDevice);
        return r;
    }
    r.opened = OpenChosenProgrammer(choice);
    if (!r.opened) {
        if (r.chosen)
            Decide(r, ProbeVerdict::Refused);
        else
            Decide(r, ProbeVerdict::NotFound);
        return r;
    }
    ConfigureProgrammer();
    Probe(r);
    CloseProgrammer();
    return r;
}

const char* VerdictKey(ProbeVerdict verdict)
{
    static const char* const Keys[] = {"works",     "no-device",  "not-found",  "refused",
                                       "no-answer", "no-echo",    "continuous", "several-per-byte",
                                       "no-chip",   "no-pull-up", "read-fails"};
    return Keys[static_cast<int>(verdict)];
}

const char* SamplingKey(Sampling sampling)
{
    static const char* const Keys[] = {"unknown", "one", "several", "continuous"};
    return Keys[static_cast<int>(sampling)];
}

}  // namespace family
