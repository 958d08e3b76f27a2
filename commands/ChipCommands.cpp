#include "commands/ChipCommands.h"

#include "bus/BusWaitError.h"
#include "bus/ReadWord.h"
#include "bus/WriteSide.h"
#include "commands/WordImage.h"
#include "commands/WordLog.h"
#include "link/Programmer.h"
#include "ui/Log.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

using Words = std::array<std::uint16_t, WordCount>;

void LogError(std::size_t address, const char* suffix = "")
{
    AppendLogLine("ERROR @ - " + std::to_string(address) + suffix);
}

enum class Outcome { NotOpened, Completed, GaveUp };

// The frame of every command: clear the log, open and configure the
// programmer, run the body, close. A wait that gave up ends the body with its
// line; the chip may then still be write-enabled, so a chip that did not get
// ready is sent EWDS once (whatever becomes of it).
template <typename Body> Outcome RunConnected(Body body)
{
    ClearLog();
    if (!OpenProgrammer())
        return Outcome::NotOpened;
    ConfigureProgrammer();
    Outcome outcome = Outcome::GaveUp;
    try {
        body();
        outcome = Outcome::Completed;
    } catch (const NotReadyError& error) {
        AppendLogLine(error.what());
        try {
            SendEWDS();
        } catch (const BusWaitError&) {
        }
    } catch (const BusWaitError& error) {
        AppendLogLine(error.what());
    }
    CloseProgrammer();
    return outcome;
}

// Reads every word back and logs each one that differs from `expected` (or
// whose read failed) as its error line and the word line of what was read.
void Verify(const Words& expected, const char* errorSuffix = "")
{
    for (std::size_t a = 0; a < WordCount; ++a) {
        const WordRead read = ReadWord(static_cast<std::uint8_t>(a));
        if (!read.ok || read.value != expected[a]) {
            LogError(a, errorSuffix);
            LogWord(read.value);
        }
    }
}

// EWEN, one WRITE per address, EWDS, then the verify pass; the final line
// comes after the close, and only when the command ran to its end: a refused
// open wrote nothing, so it must not read as done.
void Program(const Words& words, const char* finalLine)
{
    const Outcome outcome = RunConnected([&] {
        SendEWEN();
        for (std::size_t a = 0; a < WordCount; ++a)
            WriteWord(static_cast<std::uint8_t>(a), words[a]);
        SendEWDS();
        Verify(words);
    });
    if (outcome == Outcome::Completed)
        AppendLogLine(finalLine);
}

Words ImageWords()
{
    Words words;
    std::copy(std::begin(WordImage), std::end(WordImage), words.begin());
    return words;
}

}  // namespace

void ReadChip()
{
    RunConnected([] {
        Words words{};
        for (std::size_t a = 0; a < WordCount; ++a) {
            const WordRead read = ReadWord(static_cast<std::uint8_t>(a));
            words[a] = read.value;
            if (!read.ok)
                LogError(a);
            LogWord(read.value);
        }
        // The image takes the chip's words only once all 64 have been read.
        std::copy(words.begin(), words.end(), std::begin(WordImage));
    });
}

void CompareChip()
{
    RunConnected([] {
        for (std::size_t a = 0; a < WordCount; ++a) {
            const WordRead read = ReadWord(static_cast<std::uint8_t>(a));
            if (!read.ok || read.value != WordImage[a])
                LogError(a);
        }
        AppendLogLine("Done");
    });
}

void EraseChip()
{
    RunConnected([] {
        SendEWEN();
        SendERAL();
        SendEWDS();
        Words erased;
        erased.fill(0xFFFF);
        Verify(erased, " NOT $FFFF - ");
        AppendLogLine("Done Erase");
    });
}

void ProgramFromImage() { Program(ImageWords(), "Done Program from File"); }

void ProgramAddressPattern()
{
    Words pattern;
    for (std::size_t a = 0; a < WordCount; ++a)
        pattern[a] = static_cast<std::uint16_t>(a);
    Program(pattern, "Done Program Data to Address");
}
