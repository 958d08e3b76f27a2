// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/Probe.h"

#include "bus/BitBang.h"
#include "bus/BusWaitError.h"
#include "bus/EchoMatch.h"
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

struct Echo {
    std::vector<std::uint8_t> samples;
    std::vector<std::uint32_t> batches;
    std::optional<std::chrono::nanoseconds> first;
    bool deviceGone = false;
};

// The transfer keeps reading after the first batch to see every batch of
// the echo (and any samples that keep coming).
Echo SendPattern(const std::vector<std::uint8_t>& pattern)
{
    OutCount = 0;
    for (std::uint8_t b : pattern)
        PutPins(b);
    Echo echo;
    std::vector<std::chrono::nanoseconds> times;
    GatherPolicy policy;
    policy.afterFirst = CollectAfterFirst;
    policy.enough = [&](const std::uint8_t*, std::uint32_t count, std::uint32_t from) {
        echo.batches.push_back(count - from);
        times.push_back(WaitClockNow());
        return count >= MaxCollected;
    };
    try {
        RunTransfer(
            policy,
            [&](const Gathering& gathering) {
                echo.samples.assign(gathering.samples, gathering.samples + gathering.count);
                if (!times.empty())
                    echo.first = times.front() - gathering.sent;
            },
            false);
    } catch (const DeviceGoneError&) {
        echo.deviceGone = true;
    } catch (const BusWaitError&) {
    }
    return echo;
}

// Finds the pattern in the echo and tells how it was sampled: the runs inside
// the pattern give the samples per byte; samples around it, or a first or
// last run longer than the others, are idle pins sampled too.
void Analyse(const std::vector<std::uint8_t>& pattern, const Echo& echo, ProbeReport& report)
{
    const auto n = static_cast<std::uint32_t>(pattern.size());
    const auto found = FindFrameEcho(pattern.data(), n, echo.samples.data(),
                                     static_cast<std::uint32_t>(echo.samples.size()), EchoAnchor::Last);
    if (!found)
        return;
    report.echoes = true;
    // No two neighbours of the pattern alike: each byte is a run of its own.
    const auto length = [&](std::uint32_t byte) {
        return (byte + 1 < n ? found->SampleOf(byte + 1) : found->End()) - found->SampleOf(byte);
    };
    const std::uint32_t k = length(1);
    bool even = true;
    for (std::uint32_t j = 1; j + 1 < n; ++j)
        even = even && length(j) == k;
    report.samplesPerByte = even ? k : 0;
    const bool idleSampled =
        found->SampleOf(0) > 0 || found->End() < echo.samples.size() || length(0) != k || length(n - 1) != k;
    if (idleSampled)
        report.sampling = Sampling::Continuous;
    else
        report.sampling = even && k == 1 ? Sampling::OnePerByte : Sampling::Several;
}

struct ReadSeen {
    WordRead read{0, false};
    bool answered = false;
    bool dummyZero = false;
    bool doIdlesHigh = false;
    bool complete = false;  // every byte of the frame has its sample
    std::uint32_t frameBytes = 0;
    std::uint32_t samples = 0;  // the READ gathered
};

// The READ of address 0 with a tap on the backend, to look at DO in the
// READ's own echo: the family's READ with the chip's widths, its word taken
// from the samples of its frame's bytes as the command line's reads do.
ReadSeen ReadAddressZero(const ChipGeometry& chip)
{
    ReadSeen seen;
    FtBackend* backend = InstalledFtBackend();
    if (!backend)
        return seen;
    TracingBackend tap(*backend);
    {
        // The tap lives on this stack: it is taken out however the READ ends.
        const FtBackendInstalled tapped(tap);
        try {
            seen.read = ReadWord(chip, 0);
            seen.answered = true;
        } catch (const BusWaitError&) {
        }
    }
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

// The width's READ again and again: a loose contact or noise on DO can put
// one READ's dummy 0 in the wrong place; a width all of them agree on is
// worth naming. At a pace where a slow DO still shows each bit in its own
// clock.
void FindWidth(ProbeReport& r)
{
    r.widthReadBits = ProbeAddressBits;
    const BaudHeld slow(WidthReadBaud);
    for (int i = 0; i < WidthReads; ++i) {
        try {
            const auto found = FindAddressWidth();
            r.widthReads.push_back(found ? std::optional<int>(found->addressBits) : std::nullopt);
        } catch (const BusWaitError&) {
            break;
        }
    }
    r.widthDone = r.widthReads.size() == WidthReads;
    if (r.widthDone && !WidthReadsDisagree(r) && r.widthReads.front())
        r.width = MatchAddressBits(*r.widthReads.front());
}

// The FT245BM's sample FIFO: the adapter holds the whole echo of a READ
// frame no longer than it even while the host is slow to collect it, as it
// does a word-by-word READ's; a long frame on an adapter that samples
// continuously can lose samples.
constexpr std::uint32_t SampleFifoBytes = 384;

// The smaller member of a pair ignores the top address bit, so the word half
// a chip away is the same cell; the larger has distinct cells there. One
// word that differs from its alias names the larger; a chip whose halves
// hold the same words (an erased one) cannot tell. Short sequential READs,
// stopping at the first run that differs.
void TellPair(ProbeReport& r)
{
    const ChipGeometry larger{r.width->members[1], r.width->organisation};
    const int half = larger.Words() / 2;
    int run = 1;
    while (run < half && ReadFrameLength(larger, run + 1) <= SampleFifoBytes)
        ++run;
    std::vector<std::uint16_t> low(static_cast<std::size_t>(run));
    std::vector<std::uint16_t> high(static_cast<std::size_t>(run));
    for (int a = 0; a < half; a += run) {
        const int n = std::min(run, half - a);
        bool read = false;
        try {
            read = ReadRun(larger, static_cast<std::uint16_t>(a), n, low.data()) &&
                   ReadRun(larger, static_cast<std::uint16_t>(a + half), n, high.data());
        } catch (const BusWaitError&) {
        }
        if (!read) {
            r.memberBy = MemberBy::AliasReadFailed;
            return;
        }
        for (int i = 0; i < n; ++i) {
            if (low[static_cast<std::size_t>(i)] == high[static_cast<std::size_t>(i)])
                continue;
            r.memberBy = MemberBy::DistinctCells;
            r.differsAt = static_cast<std::uint16_t>(a + i);
            r.aliasAt = static_cast<std::uint16_t>(a + i + half);
            r.width->members[0] = larger.member;
            r.width->memberCount = 1;
            return;
        }
    }
    r.memberBy = MemberBy::AliasesAlike;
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
    r.deviceGone = echo.deviceGone;
    if (echo.samples.empty())
        return Decide(r, ProbeVerdict::NoAnswer);
    Analyse(pattern, echo, r);
    if (!r.echoes)
        return Decide(r, ProbeVerdict::NoEcho);

    FindWidth(r);
    if (r.width && r.width->memberCount == 2)
        r.memberBy = MemberBy::NotCompared;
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
    // How the adapter samples is reported, not judged: the READs gather
    // their echo and decode it from the samples of their frame's bytes
    // however many there are.
    if (!seen.answered)
        return Decide(r, ProbeVerdict::NoAnswer);
    if (!r.readComplete && !r.word0Ok)
        return Decide(r, ProbeVerdict::ReadFails);
    if (!r.dummyZero)
        return Decide(r, ProbeVerdict::NoChip);
    if (!r.doIdlesHigh) {
        // The width is where DO first read low: without the pull-up that
        // says nothing about the chip.
        r.widthReads.clear();
        r.width.reset();
        return Decide(r, ProbeVerdict::NoPullUp);
    }
    if (WidthReadsDisagree(r))
        return Decide(r, ProbeVerdict::WidthUnstable);
    if (!r.width || !r.word0Ok)
        return Decide(r, ProbeVerdict::ReadFails);
    if (r.width->memberCount == 2) {
        TellPair(r);
        if (r.memberBy == MemberBy::AliasReadFailed)
            return Decide(r, ProbeVerdict::ReadFails);
    }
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
    ConfigureProgrammerLean(WordByWordLink);
    Probe(r);
    CloseProgrammer();
    return r;
}

bool WidthReadsDisagree(const ProbeReport& r)
{
    if (r.widthReads.empty())
        return false;
    return !r.widthDone ||
           std::any_of(r.widthReads.begin(), r.widthReads.end(),
                       [&](const std::optional<int>& bits) { return bits != r.widthReads.front(); });
}

const char* VerdictKey(ProbeVerdict verdict)
{
    static const char* const Keys[] = {"works",   "no-device", "not-found",  "refused",        "no-answer",
                                       "no-echo", "no-chip",   "no-pull-up", "width-unstable", "read-fails"};
    return Keys[static_cast<int>(verdict)];
}

const char* MemberByKey(MemberBy by)
{
    static const char* const Keys[] = {"width", "not-compared", "distinct-cells", "aliases-alike",
                                       "alias-read-failed"};
    return Keys[static_cast<int>(by)];
}

const char* SamplingKey(Sampling sampling)
{
    static const char* const Keys[] = {"unknown", "one", "several", "continuous"};
    return Keys[static_cast<int>(sampling)];
}

}  // namespace family
