// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ProbeText.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

using family::ProbeReport;
using family::ProbeVerdict;
using family::Sampling;

namespace {

// Pads to one hex digit per four bits, so 0x5 prints as 0x0005 for a 16-bit word and 0x05 for an
// 8-bit one. The width is a minimum: a value too big for `bits` still shows its extra digits.
std::string HexWord(unsigned value, int bits = 16)
{
    // Room for "0x", four digits and the terminator, seven in all; snprintf would cut a longer
    // text short rather than overrun it.
    char text[8];
    std::snprintf(text, sizeof text, "0x%0*X", bits / 4, value);
    return text;
}

// Takes a copy, so the caller's name keeps its case. The cast to unsigned char is needed because
// tolower is undefined for negative values, which a plain char can hold.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Hands the width over even when it is empty: ProbeLines prints word 0 without checking first that
// a width was found.
int WordBitsOf(const ProbeReport& r) { return family::ChipOfWidth(r.width).WordBits(); }

// As the command line's other lines write the chip's addresses.
std::string HexAddress(const ChipGeometry& chip, unsigned address)
{
    // Two digits reach 0xff, the last address of 256 words; a chip with more words gets three, so
    // that its addresses line up.
    char text[8];
    std::snprintf(text, sizeof text, "0x%0*x", chip.Words() > 0x100 ? 3 : 2, address);
    return text;
}

std::string SamplingText(const ProbeReport& r)
{
    switch (r.sampling) {
    case Sampling::OnePerByte:
        return "one sample per written byte";
    // samplesPerByte is 0 when no one count fits. The average is then an integer division that
    // rounds down, 50 samples for 16 bytes giving 3, and max keeps a pattern of 0 bytes from
    // dividing by zero.
    case Sampling::Several:
        // Uneven runs: the average.
        return std::to_string(r.samplesPerByte ? r.samplesPerByte
                                               : r.samples / std::max(r.patternBytes, 1u)) +
               " samples per written byte";
    case Sampling::Continuous:
        return "sampled continuously";
    case Sampling::Unknown:
        break;
    }
    return "sampling unknown";
}

// "8 bits, 7 bits and 8 bits", "no width" for a READ without a member's
// dummy 0, "then no answer" where one got no samples.
std::string WidthReadsText(const ProbeReport& r)
{
    std::string text;
    const std::size_t n = r.widthReads.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0)
            text += i + 1 == n ? " and " : ", ";
        text += r.widthReads[i] ? std::to_string(*r.widthReads[i]) + " bits" : std::string("no width");
    }
    if (!r.widthDone)
        text += ", then no answer";
    return text;
}

}  // namespace

std::string VerdictText(ProbeVerdict verdict)
{
    // Indexed by the verdict's numeric value, so the texts must stand in the order in which
    // ProbeVerdict declares its values. A verdict added there needs its text at the same position
    // here, or later ones get the wrong text and the last reads past the end.
    static const char* const Texts[] = {
        "works",
        "no programmer connected",
        "no programmer found",
        "the programmer could not be opened",
        "the programmer does not answer",
        "the outputs do not echo what was written",
        "no chip answers",
        "DO does not idle high",
        "the same READ gives different answers",
        "reads fail",
    };
    return Texts[static_cast<int>(verdict)];
}

// Each failed verdict returns its own sentence from inside the switch; Works breaks out to the one
// at the end. A new verdict needs a case too, or it would be explained with the text for success.
std::string WhyText(const ProbeReport& r)
{
    switch (r.verdict) {
    case ProbeVerdict::NoDevice:
    case ProbeVerdict::NotFound:
        return r.reason;
    case ProbeVerdict::Refused:
        return "device " + std::to_string(r.chosen.value_or(0)) +
               " is listed, but the driver refused to open it";
    case ProbeVerdict::NoAnswer:
        // Without samples the pattern itself went unanswered, and a programmer that has gone is
        // told apart from one that stayed silent. With samples the echo did come, so the silence
        // began at the READ that followed.
        if (r.samples == 0 && r.deviceGone)
            return "a poll after writing " + Counted(r.patternBytes, "byte") +
                   " in bit-bang mode found the programmer gone (FT_IO_ERROR); was it unplugged?";
        if (r.samples == 0)
            return "no samples came back within " + std::to_string(r.sampleWait.count()) + " ms of writing " +
                   Counted(r.patternBytes, "byte") + " in bit-bang mode";
        return "the echo came, then the READ of address 0 got no samples: the programmer stopped answering";
    case ProbeVerdict::NoEcho:
        return Counted(r.samples, "sample") +
               " came back, but CS, SK and DI in them do not follow the bytes written";
    // Tests run from the earliest stage to the latest, each relying on the one before: a whole
    // frame, then an address width, then word 0. Only after the width check is the word size known
    // that the last two texts print.
    case ProbeVerdict::ReadFails:
        if (!r.readComplete)
            return "the READ of address 0 found only part of its " + std::to_string(r.readFrameBytes) +
                   "-byte frame in the " + Counted(r.readSamples, "sample") +
                   " it gathered: the echo never came whole";
        if (!r.width)
            return "the chip answers, but the READ of " + std::to_string(r.widthReadBits) +
                   " address bits found no dummy 0 where a member gives it: no address width";
        if (!r.word0Ok)
            return "the chip answers, but the READ of address 0 did not decode its " +
                   std::to_string(WordBitsOf(r)) + " bits";
        return "address 0 reads " + HexWord(r.word0, WordBitsOf(r)) +
               ", but a READ of the words and their aliases half a chip away did not decode";
    case ProbeVerdict::NoChip:
        return "DO stayed high through the READ of address 0: no dummy 0 bit (an empty socket, or CS, SK, DI "
               "or "
               "DO not wired to the chip)";
    case ProbeVerdict::NoPullUp:
        return "DO reads low while CS is low: the pull-up on DO is missing or DO is held low";
    case ProbeVerdict::WidthUnstable:
        return "the READ that finds the address width, sent " + std::to_string(family::WidthReads) +
               " times, gave " + WidthReadsText(r) +
               ": a loose contact, a long cable or noise on DO; no address width is named";
    case ProbeVerdict::Works:
        break;
    }
    return SamplingText(r) + ", the outputs echo, a chip answers; address 0 reads " +
           HexWord(r.word0, WordBitsOf(r));
}

// Gives the text after "address width: ", or an empty string when there is nothing to report, for
// which ProbeLines leaves the line out.
std::string WidthText(const ProbeReport& r)
{
    // Only when no width READ was made; if some were, the checks below report what they gave.
    if (r.verdict == ProbeVerdict::NoPullUp && r.widthReads.empty())
        return "not named: DO does not idle high, so where it reads low says nothing of the chip";
    // Comes before the widthDone check, so READs that disagree are listed even if a later one got
    // no answer.
    if (family::WidthReadsDisagree(r))
        return "not named: its " + std::to_string(family::WidthReads) + " READs do not agree (" +
               WidthReadsText(r) + ")";
    if (!r.widthDone)
        return {};
    if (!r.width)
        return "not found: the READ's echo shows no dummy 0 within " + std::to_string(r.widthReadBits) +
               " address bits";
    const AddressWidthMatch& w = *r.width;
    const ChipGeometry chip = family::ChipOfWidth(w);
    std::string text = std::to_string(w.addressBits) + " bits, " + std::to_string(chip.WordBits()) +
                       "-bit words: " + chip.Name();
    const std::string org = " --org " + std::to_string(chip.WordBits());
    if (r.memberBy == family::MemberBy::DistinctCells)
        return text + ": word " + HexAddress(chip, r.differsAt) + " differs from its alias " +
               HexAddress(chip, r.aliasAt) + " (--chip " + Lower(chip.Name()) + org + ")";
    // A single member has this width, so there is no choice to explain. The return also guards
    // members[1] below, which is read only when there is a second member.
    if (w.memberCount == 1)
        return text + " (--chip " + Lower(chip.Name()) + org + ")";
    const ChipGeometry larger{w.members[1], w.organisation};
    std::string why;
    switch (r.memberBy) {
    // Equal words do not settle the size: a smaller chip that ignores the top address bit reads
    // like this, but so does a larger one whose halves hold the same data, such as a blank one.
    // Both names are therefore offered.
    case family::MemberBy::AliasesAlike:
        why = "every word equals its alias half a chip away";
        break;
    case family::MemberBy::AliasReadFailed:
        why = "the READs of the words and their aliases half a chip away failed";
        break;
    case family::MemberBy::Width:
    case family::MemberBy::NotCompared:
    // DistinctCells has already returned above; it is listed so that the switch names each value.
    case family::MemberBy::DistinctCells:
        why = "the words were not compared with their aliases half a chip away";
        break;
    }
    // One --org serves both names, since `larger` was built with the same organisation.
    return text + " or " + larger.Name() + ": " + why + "; pick one with --chip " + Lower(chip.Name()) +
           " or --chip " + Lower(larger.Name()) + "," + org;
}

// Lists the findings in the order the probe made them, leaving out stages it did not reach; the
// verdict and its reason always close the list.
std::vector<std::string> ProbeLines(const ProbeReport& r)
{
    std::vector<std::string> lines;
    if (r.devices.empty())
        lines.push_back("no FTDI device listed");
    // `chosen` is optional, and an empty one equals no index, so no device is marked as used.
    for (const DeviceInfo& d : r.devices)
        lines.push_back("device " + std::to_string(d.index) + ": \"" + d.description + "\", serial " +
                        (d.serial.empty() ? "none" : d.serial) + (r.chosen == d.index ? " (used)" : ""));
    lines.push_back((r.chosen ? "uses device " + std::to_string(*r.chosen) : std::string("uses none")) +
                    ": " + r.reason);
    if (r.opened) {
        std::string echo = "pin pattern: " + Counted(r.patternBytes, "byte") + " with CS low, " +
                           Counted(r.samples, "sample") + " back";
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
            // With no samples at all neither text is added; "0 samples back" already says it.
            echo += ", not an echo of what was written";
        }
        lines.push_back(echo);
        if (!r.batches.empty()) {
            std::string batches = "batches:";
            for (std::size_t i = 0; i < r.batches.size(); ++i)
                batches += (i ? ", " : " ") + std::to_string(r.batches[i]);
            // Nanoseconds become fractional milliseconds, 1500000 ns printing as 1.5; a missing
            // time prints as 0.0.
            char first[32];
            std::snprintf(
                first, sizeof first, "%.1f",
                std::chrono::duration<double, std::milli>(r.firstBatch.value_or(std::chrono::nanoseconds{}))
                    .count());
            lines.push_back(batches + "; the first " + first + " ms after the write");
        }
        if (r.readDone && !r.readComplete)
            lines.push_back("READ of address 0: its " + Counted(r.readSamples, "sample") + " hold" +
                            (r.readSamples == 1 ? "s" : "") + " part of its " +
                            std::to_string(r.readFrameBytes) + "-byte frame");
        // The word is shown even when its decoding failed, marked as such, so that the raw value
        // can still be looked at.
        if (r.readDone && r.readComplete)
            lines.push_back(std::string("READ of address 0: ") +
                            (r.dummyZero ? "dummy 0 seen (a chip answers)" : "no dummy 0") + ", DO " +
                            (r.doIdlesHigh ? "idles high (pull-up)" : "does not idle high") + ", word " +
                            HexWord(r.word0, WordBitsOf(r)) + (r.word0Ok ? "" : " (read failed)"));
        if (const std::string width = WidthText(r); !width.empty())
            lines.push_back("address width: " + width);
    }
    lines.push_back("verdict: " + VerdictText(r.verdict));
    lines.push_back("why: " + WhyText(r));
    return lines;
}

// Just 1 is singular, so 0 gives "0 bytes". The plural only adds an "s", so pass nouns that form
// it that way.
std::string Counted(std::size_t n, const char* noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}
