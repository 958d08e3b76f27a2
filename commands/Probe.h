// SPDX-License-Identifier: GPL-3.0-or-later
// The probe: what the programmer and the chip answer, and a verdict. It
// lists the devices, opens and configures the chosen one as a command does,
// sends a pin pattern with CS low (the chip ignores it) to see how the echo
// comes back, finds the chip's address width with a READ that clocks more
// address bits than any member takes (three times: a width is named only
// when they agree), reads address 0 with that width to see whether a chip
// answers, and, where the width names a pair, compares the words of the
// lower half with those half a chip away to tell the pair's members apart.
// All of it READs: nothing is written.
#pragma once

#include "chip/ChipGeometry.h"
#include "link/Devices.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace family {

enum class Sampling {
    Unknown,     // no echo to tell by
    OnePerByte,  // one sample per written byte: what the READ decoding expects
    Several,     // several samples per written byte
    Continuous,  // samples also while no byte is written
};

enum class ProbeVerdict {
    Works,
    NoDevice,       // no FTDI device is listed
    NotFound,       // none of the listed devices is the one asked for
    Refused,        // the driver refused to open it
    NoAnswer,       // no samples came back
    NoEcho,         // samples came back, but not the bytes written
    NoChip,         // no dummy 0 during the READ
    NoPullUp,       // DO does not idle high
    WidthUnstable,  // the width's READs do not agree
    ReadFails,      // a READ fails: its echo comes in pieces, or does not decode
};

// How the member was told from the address width.
enum class MemberBy {
    Width,            // the width is one member's
    NotCompared,      // a pair; the probe stopped before comparing the words with their aliases
    DistinctCells,    // a word differs from its alias half a chip away: the pair's larger member
    AliasesAlike,     // every word equals its alias: the contents cannot tell
    AliasReadFailed,  // a READ of the words or their aliases did not decode
};

// The width's READ is sent this many times.
constexpr int WidthReads = 3;

// Plain data, the measurement and its verdict; the front end words them. The
// command line's JSON "probe" object has the keys in the comments.
struct ProbeReport {
    std::vector<DeviceInfo> devices;                     // "devices": [{index, description, serial}]
    std::optional<std::uint32_t> chosen;                 // "chosen": index or null
    std::string reason;                                  // "reason"
    bool opened = false;                                 // "opened"
    std::uint32_t patternBytes = 0;                      // "patternBytes": written with CS low
    std::uint32_t samples = 0;                           // "samples": read back for them
    std::chrono::milliseconds sampleWait{};              // how long their echo was waited for
    bool deviceGone = false;                             // it stopped at a poll answering FT_IO_ERROR
    Sampling sampling = Sampling::Unknown;               // "sampling": SamplingKey()
    unsigned samplesPerByte = 0;                         // "samplesPerByte": inside the pattern; 0: unknown
    bool echoes = false;                                 // "outputsEcho": the outputs read back as written
    std::vector<std::uint32_t> batches;                  // "batches": sizes, in order
    std::optional<std::chrono::nanoseconds> firstBatch;  // "firstBatchMs": from the write, wait clock
    int widthReadBits = 0;                               // address bits the width's READ clocks
    // "widthReads": what each of the width's READs that got samples found,
    // the address bits or null (no dummy 0 where a member gives it); the
    // READs stop at the first that gets none. Empty without a pull-up.
    std::vector<std::optional<int>> widthReads;
    bool widthDone = false;  // "widthDone": all WidthReads got samples
    // "addressBits", "wordBits", "members": or null. Only when the READs
    // agree and DO idles high; a pair told apart narrows to its one member.
    std::optional<AddressWidthMatch> width;
    MemberBy memberBy = MemberBy::Width;            // "memberBy": MemberByKey(), null without a width
    std::uint16_t differsAt = 0;                    // "differsAt": with DistinctCells, the lower word
    std::uint16_t aliasAt = 0;                      // "aliasAt": and its alias half a chip away
    bool readDone = false;                          // "readDone": the READ of address 0 got samples
    std::uint32_t readFrameBytes = 0;               // "readFrameBytes": the READ's frame
    std::uint32_t readSamples = 0;                  // "readSamples": that it gathered
    bool readComplete = false;                      // "readComplete": they echo the whole frame
    bool dummyZero = false;                         // "dummyZero": DO went low with CS high (a chip answers)
    bool doIdlesHigh = false;                       // "doIdlesHigh": DO high with CS low (the pull-up)
    std::uint16_t word0 = 0;                        // "word0"
    bool word0Ok = false;                           // "word0Ok"
    ProbeVerdict verdict = ProbeVerdict::NoDevice;  // "verdict": VerdictKey()
    bool ok = false;                                // "ok": the verdict is Works
};

// Opens, configures, probes and closes. Driver errors show their dialogs as
// a command's do.
ProbeReport RunProbe(const DeviceChoice& choice);

// The chip an address width names: the one member, or the pair's first
// (their READs take the same address bits); without a width, the window's
// chip.
ChipGeometry ChipOfWidth(const std::optional<AddressWidthMatch>& width);

// The READs of the width disagree (or one got no samples).
bool WidthReadsDisagree(const ProbeReport& report);

// Stable names for scripts: "works", "no-device", ...; "one", "several",
// "continuous", "unknown"; "width", "not-compared", "distinct-cells", ...
const char* VerdictKey(ProbeVerdict verdict);
const char* SamplingKey(Sampling sampling);
const char* MemberByKey(MemberBy by);

}  // namespace family
