// SPDX-License-Identifier: GPL-3.0-or-later
// A whole chip of the family read with sequential READs: a frame for as many
// words as OutBuffer holds, each frame with its own READ at its first
// address (switching bit-bang off between frames releases CS, which ends a
// sequential read), its echo gathered over as many batches as it takes.
// Not every datasheet promises sequential read, so the same write carries
// single READs of the frame's first and last words behind the run; a frame
// whose words disagree is read again word by word, each READ's echo gathered
// the same way. A part without sequential read leaves DO to the pull-up
// after the first word, all ones: until a run has shown a 0 that only a
// chip shifting on drives, the run's words that read all ones are read
// again with single READs, many to a write.
#pragma once

#include "bus/EchoMatch.h"
#include "chip/ChipGeometry.h"

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace family {

// A whole-chip frame whose echo did not come whole, twice: the adapter takes
// more samples of a long frame than the program can hold, or loses some, so
// nothing read from them can be trusted. The command stops; without fast
// mode it works word by word.
class FastModeRefused : public std::runtime_error {
public:
    FastModeRefused()
        : std::runtime_error(
              "fast mode: the echo of a whole-chip frame did not come whole twice (the adapter "
              "samples continuously or several times per byte, more than fast mode can hold, "
              "or loses samples); run the command without --fast")
    {
    }
};

// Fast mode's own link settings, after the connection's configuration: the
// latency timer at its shortest, so the short packet that ends each frame's
// echo leaves 2 ms after the last full one, and in-transfers of one frame's
// worth of packets (16 x 64 bytes). An adapter that samples continuously
// sends full packets without end, never the short one that completes a
// transfer early: the samples reach the program only as each transfer
// fills, 64 ms apart with the largest size, every 1 ms with this one.
// Out-transfers of 256 bytes (where the driver takes a size for them, as
// libftdi does): a frame's pins then go out in pieces whose samples fit the
// chip's 384-byte sample FIFO even when the in-transfer in flight fills at a
// piece's start, so a host that takes up the next in-transfer only between
// out-transfers never stalls the pins (512 did, at 19200 baud).
constexpr std::uint8_t FastLatencyMs = 2;
constexpr std::uint32_t FastInTransferSize = 1024;
constexpr std::uint32_t FastOutTransferSize = 256;
void PrepareFastTransfers();

// Sends the frame queued in OutBuffer[0, OutCount) with bit-bang on around
// it and gathers its echo over as many batches as it takes; the frame's own
// echo once it has come whole, nothing where it did not. Throws
// NoAnswerError when no sample came at all.
[[nodiscard]] std::optional<FrameEcho> SendAndGatherEcho();

struct ChipReadReport {
    int frames = 0;                // sequential READ frames sent
    int framesSentAgain = 0;       // of them, sent again because their echo did not come whole
    int framesReadWordByWord = 0;  // of them, read again word by word (or their erased words)
    int failedWords = 0;           // words no read could give
};

// Reads words 0 to chip.Words() - 1 into `words`; `ok`, when given, gets
// false for each word that could not be read. A frame whose echo does not
// come whole is sent once more; the second time ReadChip throws
// FastModeRefused. Throws NoAnswerError when a frame gets no samples at all
// within SampleWaitLimit.
ChipReadReport ReadChip(const ChipGeometry& chip, std::uint16_t* words, bool* ok = nullptr);

// Words of the run in each of ReadChip's frames.
int WordsPerChipReadFrame(const ChipGeometry& chip);

}  // namespace family
