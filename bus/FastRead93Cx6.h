// A whole chip of the family read with sequential READs: a frame for as many
// words as OutBuffer holds, each frame with its own READ at its first
// address (switching bit-bang off between frames releases CS, which ends a
// sequential read), its echo gathered over as many batches as it takes.
// Not every datasheet promises sequential read, so the same write carries
// single READs of the frame's first and last words behind the run; a frame
// whose words disagree, or whose echo did not come whole, is read again
// word by word, each READ's echo gathered the same way.
#pragma once

#include "bus/ChipGeometry.h"

#include <cstdint>

namespace family {

struct ChipReadReport {
    int frames = 0;                // sequential READ frames sent
    int framesReadWordByWord = 0;  // of them, read again word by word
    int failedWords = 0;           // words no read could give
};

// Reads words 0 to chip.Words() - 1 into `words`; `ok`, when given, gets
// false for each word that could not be read. Throws NoAnswerError when a
// frame gets no samples at all within SampleWaitLimit.
ChipReadReport ReadChip(const ChipGeometry& chip, std::uint16_t* words, bool* ok = nullptr);

// Words of the run in each of ReadChip's frames.
int WordsPerChipReadFrame(const ChipGeometry& chip);

// One sequential READ of `count` words from `address` (at most
// MaxWordsPerReadFrame), its echo gathered until the whole frame has come;
// false when it did not come whole or shows no dummy 0.
[[nodiscard]] bool ReadRun(const ChipGeometry& chip, std::uint16_t address, int count, std::uint16_t* out);

}  // namespace family
