// SPDX-License-Identifier: GPL-3.0-or-later
// The probe: what the programmer and the chip answer, and a verdict. It
// lists the devices, opens and configures the chosen one as a command does,
// sends a pin pattern with CS low (the chip ignores it) to see how the echo
// comes back, finds the chip's address width with a READ that clocks more
// address bits than any member takes, and reads address 0 with that width
// (all harmless: nothing is written) to see whether a chip answers.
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
    NoDevice,        // no FTDI device is listed
    NotFound,        // none of the listed devices is the one asked for
    Refused,         // the driver refused to open it
    NoAnswer,        // no samples came back
    NoEcho,          // samples came back, but not the bytes written
    Continuous,      // the adapter samples continuously
    SeveralPerByte,  // several samples per written byte
    NoChip,          // no dummy 0 during the READ
    NoPullUp,        // DO does not idle high
    ReadFails,       // the READ fails: its echo comes in pieces, or does not decode
};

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
    Sampling sampling = Sampling::Unknown;               // "sampling": SamplingKey()
    unsigned samplesPerByte = 0;                         // "samplesPerByte": inside the pattern; 0: unknown
    bool echoes = false;                                 // "outputsEcho": the outputs read back as written
    std::vector<std::uint32_t> batches;                  // "batches": sizes, in order
    std::optional<std::chrono::nanoseconds> firstBatch;  // "firstBatchMs": from the write, wait clock
    int widthReadBits = 0;                               // address bits the width's READ clocks
    bool widthDone = false;                              // "widthDone": the width's READ got samples
    std::optional<AddressWidthMatch> width;              // "addressBits", "wordBits", "members": or null
    bool readDone = false;                               // "readDone": the READ of address 0 got samples
    std::uint32_t readFrameBytes = 0;                    // "readFrameBytes": the READ's frame
    std::uint32_t readSamples = 0;                       // "readSamples": that it gathered
    bool readComplete = false;                           // "readComplete": they echo the whole frame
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

// The chip an address width names: a pair's members read alike without a
// write, so the first will do; without a width, the window's chip.
ChipGeometry ChipOfWidth(const std::optional<AddressWidthMatch>& width);

// Stable names for scripts: "works", "no-device", ...; "one", "several",
// "continuous", "unknown".
const char* VerdictKey(ProbeVerdict verdict);
const char* SamplingKey(Sampling sampling);

}  // namespace family
