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
#include "link/Programmer.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace family {

// A whole-chip frame whose echo did not come whole, twice: the adapter takes
// more samples of a long frame than the program can hold, or loses some, so
// nothing read from them can be trusted. The command stops; without fast
// mode it works word by word. A user reads "refused" as "not touched", so
// the refusal says what the command had already done to the chip.
class FastModeRefused : public std::runtime_error {
public:
    // `changed`: what the chip had been through when fast mode refused, as
    // "the chip was erased" or "37 of 64 words were written"; empty where
    // nothing had changed it.
    explicit FastModeRefused(const std::string& changed = {});
    bool ChipChanged() const { return !changed_.empty(); }

private:
    std::string changed_;
};

// What a fast write had written when it refused.
std::string WordsWritten(int written, int total);

// Fast mode's own link settings, in place of the connection's: the latency
// timer at its shortest (2 ms, the least the vendor's driver takes), and
// in-transfers of two packets. Every fast frame fills whole in-transfers
// (124 samples each, one a byte), so the transfer that ends a frame's echo
// is full as the frame's last byte is sampled and needs no latency period,
// and an adapter that samples continuously completes one every 0.4 ms at
// 19200 baud. With the transfers the driver keeps queued (the libftdi
// backend four), a host that needs up to a millisecond to queue a transfer
// again still takes 8 packets in 1.1 ms, more than the 5 a millisecond that
// 19200 baud fills: the 384-byte sample FIFO never overruns.
// Out-transfers of 256 bytes (where the driver takes a size for them, as
// libftdi does): a frame's pins then go out in pieces whose samples fit the
// chip's 384-byte sample FIFO even when no in-transfer is queued at a
// piece's start, so a host that queues in-transfers only between
// out-transfers never stalls the pins (512 did, at 19200 baud).
constexpr std::uint8_t FastLatencyMs = 2;
constexpr std::uint32_t FastInTransferSize = 128;
constexpr std::uint32_t FastOutTransferSize = 256;
constexpr std::uint32_t FastTransferSamples = FastInTransferSize / 64 * 62;
inline const LinkSettings FastLink{FastLatencyMs, FastInTransferSize, FastOutTransferSize};
void PrepareFastTransfers();

// Repeats the frame's last pin byte, which moves no pin, until the frame in
// OutBuffer fills whole in-transfers.
void FillToWholeTransfers();

// Fills the frame queued in OutBuffer[0, OutCount) to whole in-transfers
// (unless `fill` is false), sends it with bit-bang on around it and gathers
// its echo over as many batches as it takes; the frame's own echo once it
// has come whole, nothing where it did not. Throws NoAnswerError when no
// sample came at all.
[[nodiscard]] std::optional<FrameEcho> SendAndGatherEcho(bool fill = true);

// An echo with samples before its frame's first: an adapter that samples
// continuously, whose idle samples go on between frames, so that no frame
// ends on a transfer's end whatever its length, and a fill buys nothing.
inline bool SampledContinuously(const FrameEcho& echo) { return echo.SampleOf(0) > 0; }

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
