// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/ChipCommands.h"

#include "bus/BusWaitError.h"
#include "bus/ReadWord.h"
#include "bus/WriteSide.h"
#include "commands/CommandReport.h"
#include "commands/WordImage.h"
#include "link/Programmer.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

using Words = std::array<std::uint16_t, WordCount>;

// Told nothing: what the front end does with the reports is its own business.
CommandObserver silent;
CommandObserver* observer = &silent;
ProgrammerOpener opener;

WordRead ReadReported(std::size_t address)
{
    const WordRead read = ReadWord(static_cast<std::uint8_t>(address));
    observer->Read(address, read);
    return read;
}

// The frame of every command: open and configure the programmer, run the
// body, close. A wait that gave up ends the body; the chip may then still be
// write-enabled, so a chip that did not get ready is sent EWDS once (whatever
// becomes of it).
template <typename Body> CommandOutcome RunConnected(ChipCommand command, Body body)
{
    observer->Started(command);
    if (!(opener ? opener() : OpenProgrammer())) {
        observer->Ended(CommandOutcome::NotOpened);
        return CommandOutcome::NotOpened;
    }
    ConfigureProgrammer();
    CommandOutcome outcome = CommandOutcome::Completed;
    try {
        body();
        observer->Finished();
    } catch (const NotReadyError& error) {
        outcome = CommandOutcome::NotReady;
        observer->GaveUp(outcome, error.what());
        try {
            SendEWDS();
        } catch (const BusWaitError&) {
        }
    } catch (const BusWaitError& error) {
        outcome = CommandOutcome::NoAnswer;
        observer->GaveUp(outcome, error.what());
    }
    CloseProgrammer();
    observer->Ended(outcome);
    return outcome;
}

// Reads every word back; a failed read never counts as a match.
void Verify(const Words& expected)
{
    for (std::size_t a = 0; a < WordCount; ++a) {
        const WordRead read = ReadReported(a);
        if (!read.ok || read.value != expected[a])
            observer->Differs(a, expected[a], read);
    }
}

// EWEN, one WRITE per address, EWDS, then the verify pass.
void Program(ChipCommand command, const Words& words)
{
    RunConnected(command, [&] {
        SendEWEN();
        for (std::size_t a = 0; a < WordCount; ++a) {
            WriteWord(static_cast<std::uint8_t>(a), words[a]);
            observer->Wrote(a);
        }
        SendEWDS();
        Verify(words);
    });
}

Words ImageWords()
{
    Words words;
    std::copy(std::begin(WordImage), std::end(WordImage), words.begin());
    return words;
}

}  // namespace

CommandObserver* SetCommandObserver(CommandObserver* next)
{
    CommandObserver* previous = observer == &silent ? nullptr : observer;
    observer = next != nullptr ? next : &silent;
    return previous;
}

ProgrammerOpener SetProgrammerOpener(ProgrammerOpener next) { return std::exchange(opener, std::move(next)); }

void ReadChip()
{
    RunConnected(ChipCommand::Read, [] {
        Words words{};
        for (std::size_t a = 0; a < WordCount; ++a)
            words[a] = ReadReported(a).value;
        // The image takes the chip's words only once all 64 have been read.
        std::copy(words.begin(), words.end(), std::begin(WordImage));
    });
}

void CompareChip()
{
    RunConnected(ChipCommand::Compare, [] { Verify(ImageWords()); });
}

void EraseChip()
{
    RunConnected(ChipCommand::Erase, [] {
        SendEWEN();
        SendERAL();
        SendEWDS();
        Words erased;
        erased.fill(0xFFFF);
        Verify(erased);
    });
}

void ProgramFromImage() { Program(ChipCommand::Program, ImageWords()); }

void ProgramAddressPattern()
{
    Words pattern;
    for (std::size_t a = 0; a < WordCount; ++a)
        pattern[a] = static_cast<std::uint16_t>(a);
    Program(ChipCommand::Pattern, pattern);
}
