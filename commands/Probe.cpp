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
#include <cctype>
#include <cstdio>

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
    const bool idleSampled = found->SampleOf(0) > 0 || found->End() < echo.samples.size() || length(0) != k ||
                             length(n - 1) != k;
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
        seen.read = ReadWord(chip, 0);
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

void Decide(ProbeReport& r, ProbeVerdict verdict, std::string why)
{
    static const char* const Texts[] = {
        "works",
        "no programmer connected",
        "no programmer found",
        "the programmer could not be opened",
        "the programmer does not answer",
        "the outputs do not echo what was written",
        "this adapter samples continuously: reads may fail",
        "this adapter takes several samples per written byte: reads fail",
        "no chip answers",
        "DO does not idle high",
        "reads fail",
    };
    r.verdict = verdict;
    r.verdictText = Texts[static_cast<int>(verdict)];
    r.why = std::move(why);
    r.ok = verdict == ProbeVerdict::Works;
}

std::string HexWord(unsigned value, int bits = 16)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%0*X", bits / 4, value);
    return text;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The chip the width names; a pair's members read alike, so either will do.
// Without a width, the window's chip.
ChipGeometry ChipOfWidth(const std::optional<AddressWidthMatch>& width)
{
    if (!width)
        return {};
    return {width->members[0], width->organisation};
}

void Probe(ProbeReport& r)
{
    std::vector<std::uint8_t> pattern;
    for (int i = 0; i < PatternCycles; ++i)
        pattern.insert(pattern.end(), std::begin(PatternCycle), std::end(PatternCycle));
    r.patternBytes = static_cast<std::uint32_t>(pattern.size());
    const Echo echo = SendPattern(pattern);
    r.samples = static_cast<std::uint32_t>(echo.samples.size());
    r.batches = echo.batches;
    r.firstBatch = echo.first;
    if (echo.samples.empty())
        return Decide(r, ProbeVerdict::NoAnswer,
                      "no samples came back within " + std::to_string(SampleWaitLimit.count()) +
                          " ms of writing " + std::to_string(r.patternBytes) + " bytes in bit-bang mode");
    Analyse(pattern, echo, r);
    if (!r.echoes)
        return Decide(r, ProbeVerdict::NoEcho,
                      std::to_string(r.samples) + " samples came back, but CS, SK and DI in them do not "
                                                  "follow the bytes written");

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
        return Decide(r, ProbeVerdict::NoAnswer,
                      "the echo came, then the READ of address 0 got no samples: the programmer stopped "
                      "answering");
    if (r.sampling == Sampling::Continuous)
        return Decide(r, ProbeVerdict::Continuous,
                      std::to_string(r.samples) + " samples came back for " + std::to_string(r.patternBytes) +
                          " bytes: it also samples the pins while no byte is written, so a READ's echo is "
                          "mixed with idle samples");
    if (r.sampling == Sampling::Several)
        return Decide(r, ProbeVerdict::SeveralPerByte,
                      std::to_string(r.samplesPerByte ? r.samplesPerByte : r.samples / r.patternBytes) +
                          " samples per written byte; the READ decoding expects one");
    if (!r.readComplete && !r.word0Ok)
        return Decide(r, ProbeVerdict::ReadFails,
                      "the READ of address 0 found only part of its " + std::to_string(r.readFrameBytes) +
                          "-byte frame in its first batch of " + std::to_string(r.readSamples) +
                          " samples: the echo comes in pieces smaller than a READ");
    if (!r.dummyZero)
        return Decide(r, ProbeVerdict::NoChip,
                      "DO stayed high through the READ of address 0: no dummy 0 bit (an empty socket, or "
                      "CS, SK, DI or DO not wired to the chip)");
    if (!r.doIdlesHigh)
        return Decide(r, ProbeVerdict::NoPullUp,
                      "DO reads low while CS is low: the pull-up on DO is missing or DO is held low");
    if (!r.word0Ok)
        return Decide(r, ProbeVerdict::ReadFails,
                      "the chip answers, but the READ of address 0 did not decode its " +
                          std::to_string(chip.WordBits()) + " bits");
    Decide(r, ProbeVerdict::Works,
           "one sample per written byte, the outputs echo, a chip answers; address 0 reads " +
               HexWord(r.word0, chip.WordBits()));
}

}  // namespace

ProbeReport RunProbe(const DeviceChoice& choice)
{
    ProbeReport r;
    r.devices = ListDevices();
    r.chosen = ChosenIndex(choice, r.devices);
    r.reason = ChoiceReason(choice, r.devices);
    if (r.devices.empty()) {
        Decide(r, ProbeVerdict::NoDevice, r.reason);
        return r;
    }
    r.opened = OpenChosenProgrammer(choice);
    if (!r.opened) {
        if (r.chosen)
            Decide(r, ProbeVerdict::Refused,
                   "device " + std::to_string(*r.chosen) +
                       " is listed, but the driver "
                       "refused to open it");
        else
            Decide(r, ProbeVerdict::NotFound, r.reason);
        return r;
    }
    ConfigureProgrammer();
    Probe(r);
    CloseProgrammer();
    return r;
}

std::string WidthText(const ProbeReport& r)
{
    if (!r.widthDone)
        return {};
    if (!r.width)
        return "not found: the READ's first batch shows no dummy 0 within " +
               std::to_string(family::ProbeAddressBits) + " address bits";
    const AddressWidthMatch& w = *r.width;
    const ChipGeometry chip = ChipOfWidth(w);
    std::string text = std::to_string(w.addressBits) + " bits, " + std::to_string(chip.WordBits()) +
                       "-bit words: " + chip.Name();
    const std::string org = " --org " + std::to_string(chip.WordBits());
    if (w.memberCount == 1)
        return text + " (--chip " + Lower(chip.Name()) + org + ")";
    const std::string other = ChipGeometry{w.members[1], w.organisation}.Name();
    return text + " or " + other + ": they answer alike without a write; pick with --chip " +
           Lower(chip.Name()) + " or --chip " + Lower(other) + "," + org;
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

std::vector<std::string> ProbeLines(const ProbeReport& r)
{
    std::vector<std::string> lines;
    if (r.devices.empty())
        lines.push_back("no FTDI device listed");
    for (const DeviceInfo& d : r.devices)
        lines.push_back("device " + std::to_string(d.index) + ": \"" + d.description + "\", serial " +
                        (d.serial.empty() ? "none" : d.serial) + (r.chosen == d.index ? " (used)" : ""));
    lines.push_back((r.chosen ? "uses device " + std::to_string(*r.chosen) : std::string("uses none")) +
                    ": " + r.reason);
    if (r.opened) {
        std::string echo = "pin pattern: " + std::to_string(r.patternBytes) + " bytes with CS low, " +
                           std::to_string(r.samples) + " samples back";
        if (r.echoes) {
            echo += ", the outputs echo what was written, ";
            switch (r.sampling) {
            case Sampling::OnePerByte:
                echo += "one sample per byte";
                break;
            case Sampling::Several:
                echo += std::to_string(r.samplesPerByte) + " samples per byte";
                break;
            case Sampling::Continuous:
                echo += "sampled continuously";
                break;
            case Sampling::Unknown:
                echo += "sampling unknown";
                break;
            }
        } else if (r.samples > 0) {
            echo += ", not an echo of what was written";
        }
        lines.push_back(echo);
        if (!r.batches.empty()) {
            std::string batches = "batches:";
            for (std::size_t i = 0; i < r.batches.size(); ++i)
                batches += (i ? ", " : " ") + std::to_string(r.batches[i]);
            char first[32];
            std::snprintf(
                first, sizeof first, "%.1f",
                std::chrono::duration<double, std::milli>(r.firstBatch.value_or(std::chrono::nanoseconds{}))
                    .count());
            lines.push_back(batches + "; the first " + first + " ms after the write");
        }
        if (r.readDone && !r.readComplete)
            lines.push_back("READ of address 0: its first batch of " + std::to_string(r.readSamples) +
                            " samples holds part of its " + std::to_string(r.readFrameBytes) + "-byte frame");
        if (r.readDone && r.readComplete)
            lines.push_back(std::string("READ of address 0: ") +
                            (r.dummyZero ? "dummy 0 seen (a chip answers)" : "no dummy 0") + ", DO " +
                            (r.doIdlesHigh ? "idles high (pull-up)" : "does not idle high") + ", word " +
                            HexWord(r.word0, ChipOfWidth(r.width).WordBits()) +
                            (r.word0Ok ? "" : " (read failed)"));
        if (r.widthDone)
            lines.push_back("address width: " + WidthText(r));
    }
    lines.push_back("verdict: " + r.verdictText);
    lines.push_back("why: " + r.why);
    return lines;
}

}  // namespace family
