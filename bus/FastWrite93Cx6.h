// SPDX-License-Identifier: GPL-3.0-or-later
// A whole chip of the family programmed with one round trip a word: each
// WRITE is a frame of its own, followed by clocks with CS high for as long as
// the chip takes to program, so that the echo itself shows DO go from busy to
// ready, and the next frame goes only once it has. A busy chip is never sent
// anything: the datasheets leave open whether it ignores the rest of a frame
// or takes the first start bit after it gets ready, anywhere in it. The first
// WRITE gets the longest time a word of the family takes (15 ms); its echo
// shows how long this chip took, and the later WRITEs get the longest time
// of the last few words and a margin. A WRITE still busy at the end of its
// clocks gets a short frame of status clocks, and the ready wait where that
// does not see it end. Where the echo shows no programming at all, or a chip
// slower than the family's datasheets, the rest is written word by word with
// the ready wait.
#pragma once

#include "chip/ChipGeometry.h"
#include "bus/FastRead93Cx6.h"

#include <cstdint>

namespace family {

struct ChipWriteReport {
    int frames = 0;            // frames of WRITEs sent
    int framesSentAgain = 0;   // of them, sent again because their echo did not come whole
    int wordsSentAgain = 0;    // WRITEs sent again: one before them was still busy
    int wordsByReadyWait = 0;  // written word by word with the ready wait
    int wordsOutlastingClocks =
        0;  // still busy at the end of their clocks: a status frame or the ready wait saw them end
    double programmingMs = 0;  // the longest programming time the echoes showed
};

// EWEN, the words 0 to chip.Words() - 1 from `words`, EWDS. Nothing is
// verified here. A frame whose echo does not come whole is sent again once;
// the second time WriteChip throws FastModeRefused, saying how many words
// were written. Throws NoAnswerError and NotReadyError as the waits do.
ChipWriteReport WriteChip(const ChipGeometry& chip, const std::uint16_t* words);

// The longest frames of WriteChip and EraseChip at `pinBytesPerMs`: their
// clocks last the datasheets' longest times, so they grow with the pace, and
// a pace whose frames exceed OutBuffer cannot run them.
std::uint32_t LongestWriteFrame(const ChipGeometry& chip, double pinBytesPerMs);
std::uint32_t LongestEraseFrame(const ChipGeometry& chip, double pinBytesPerMs);

struct ChipEraseReport {
    int framesSentAgain = 0;   // the frame sent again because its echo did not come whole
    bool byReadyWait = false;  // the echo did not show the erase end: the ready wait did
};

// EWEN, ERAL and EWDS in one frame, the echo showing the chip ready before
// EWDS; the ready wait where it does not. A frame whose echo does not come
// whole is sent again once; the second time EraseChip throws FastModeRefused
// (after the chip was erased).
ChipEraseReport EraseChip(const ChipGeometry& chip);

struct ChipVerifyReport {
    ChipWriteReport write;
    ChipReadReport read;
    int differing = 0;  // words read back unlike `words`, or not read
};

// WriteChip, then ReadChip into `readBack` (and `ok`); a refusal of the
// reads says the whole chip was written.
ChipVerifyReport WriteAndVerifyChip(const ChipGeometry& chip, const std::uint16_t* words,
                                    std::uint16_t* readBack, bool* ok = nullptr);

}  // namespace family
