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

// Runs a command's body on the open connection. A wait that gave up ends the
// body with its line; the chip may then still be write-enabled, so a chip that
// did not get ready is sent EWDS once (whatever becomes of it). Returns
// whether the body ran to its end.
template <typename Body> bool RunBody(Body body)
{
    try {
        body();
        return true;
    } catch (const NotReadyError& error) {
        AppendLogLine(error.what());
        try {
            SendEWDS();
        } catch (const BusWaitError&) {
        }
    } catch (const BusWaitError& error) {
        AppendLogLine(error.what());
    }
    return false;
}

// Reads every word back and logs each one that differs from `expected` (or
// whose read failed) as its error line and the word line of what was read.
void Verify(const Words& expected)
{
    for (std::size_t a = 0; a < WordCount; ++a) {
        const WordRead read = ReadWord(static_cast<std::uint8_t>(a));
        if (!read.ok || read.value != expected[a]) {
            LogError(a);
            LogWord(read.value);
        }
    }
}

// EWEN, one WRITE per address, EWDS, then the verify pass; the final line
// comes after the close, also when the programmer could not be opened.
void Program(const Words& words, const char* finalLine)
{
    ClearLog();
    bool completed = true;
    if (OpenProgrammer()) {
        ConfigureProgrammer();
        completed = RunBody([&] {
            SendEWEN();
            for (std::size_t a = 0; a < WordCount; ++a)
                WriteWord(static_cast<std::uint8_t>(a), words[a]);
            SendEWDS();
            Verify(words);
        });
        CloseProgrammer();
    }
    if (completed)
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
    ClearLog();
    if (!OpenProgrammer())
        return;
    ConfigureProgrammer();
    Words words{};
    // The image takes the chip's words only once all 64 have been read.
    if (RunBody([&] {
            for (std::size_t a = 0; a < WordCount; ++a) {
                const WordRead read = ReadWord(static_cast<std::uint8_t>(a));
                words[a] = read.value;
                if (!read.ok)
                    LogError(a);
                LogWord(read.value);
            }
        }))
        std::copy(words.begin(), words.end(), std::begin(WordImage));
    CloseProgrammer();
}

void CompareChip()
{
    ClearLog();
    if (!OpenProgrammer())
        return;
    ConfigureProgrammer();
    if (RunBody([] {
            for (std::size_t a = 0; a < WordCount; ++a) {
                const WordRead read = ReadWord(static_cast<std::uint8_t>(a));
                if (!read.ok || read.value != WordImage[a])
                    LogError(a);
            }
        }))
        AppendLogLine("Done");
    CloseProgrammer();
}

void EraseChip()
{
    ClearLog();
    if (!OpenProgrammer())
        return;
    ConfigureProgrammer();
    if (RunBody([] {
            SendEWEN();
            SendERAL();
            SendEWDS();
            for (std::size_t a = 0; a < WordCount; ++a) {
                const WordRead read = ReadWord(static_cast<std::uint8_t>(a));
                if (!read.ok || read.value != 0xFFFF) {
                    LogError(a, " NOT $FFFF - ");
                    LogWord(read.value);
                }
            }
        }))
        AppendLogLine("Done Erase");
    CloseProgrammer();
}

void ProgramFromImage() { Program(ImageWords(), "Done Program from File"); }

void ProgramAddressPattern()
{
    Words pattern;
    for (std::size_t a = 0; a < WordCount; ++a)
        pattern[a] = static_cast<std::uint16_t>(a);
    Program(pattern, "Done Program Data to Address");
}
