// SPDX-License-Identifier: GPL-3.0-or-later
// The chip commands, one runner for every front end: each opens the
// programmer, runs its instructions for the chip and decoding it is set up
// for, reports what it found to a CommandObserver and closes the programmer
// again. The window runs its five on a 93C46 with 16-bit words, decoding
// READs with the 128-sample window; the command line on any member of the
// family, decoding by frame byte, word by word or with whole-chip transfers.
#pragma once

#include "bus/Instructions93Cx6.h"
#include "bus/WordRead.h"
#include "chip/ChipGeometry.h"
#include "commands/CommandReport.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

struct WordRange {
    std::size_t first = 0;
    std::size_t count = 0;
};

// How the commands open the programmer: OpenProgrammer unless a front end
// installs another way (the command line's choice of device).
using ProgrammerOpener = std::function<bool()>;

struct CommandSetup {
    ChipGeometry chip;
    ReadDecoding decoding = ReadDecoding::FrameBytes;
    // Whole-chip transfers (with the frame-byte decoding); write always verifies.
    bool fast = false;
    // The pins' baud rate; by default WordByWordBaud, or WholeChipBaud with `fast`.
    std::optional<std::uint32_t> baud;
    // Erase: ERASE each word instead of ERAL, which most parts only take at 4.5 V and more.
    bool eraseByWord = false;
    // How CS falls after a WRITE's last bit.
    family::CsFall csFall = family::CsFall::AfterClock;
    // Read, Compare and Program on these words only (word by word, or
    // whole-chip reads of which just these count); empty: every word.
    std::optional<WordRange> range;
    // Before the first instruction, a READ that finds the chip's address
    // width: the command goes on only where it is the chip's (WrongChip).
    bool checkWidth = false;
    // The window's configuration of the link (ConfigureProgrammer), or only
    // what the adapter needs (ConfigureProgrammerLean).
    bool windowLink = false;
};

// The window's chip, decoding, frames and link.
inline constexpr CommandSetup WindowSetup{ChipGeometry{},
                                          ReadDecoding::SampleWindow,
                                          false,
                                          {},
                                          false,
                                          family::CsFall::WithClock,
                                          std::nullopt,
                                          false,
                                          true};

// What the whole-chip transfers met on their way.
struct TransferReport {
    int resent = 0;    // frames sent again (an echo that did not come whole) and WRITEs sent again
    int fellBack = 0;  // frames read again word by word, words written or erased with the ready wait
    bool refused = false;
    bool changed = false;  // refused after the chip had been changed (erased, words written)
};

struct CommandResult {
    // With fastRefused, NoAnswer: the programmer cannot give what the command needs.
    CommandOutcome outcome = CommandOutcome::NotOpened;
    std::string fastRefused;  // the refusal's text where fast mode refused; the command stopped there
    // With NoAnswer: a wait stopped at a poll that found the device gone
    // (DeviceGoneError, under a wait policy that stops there).
    bool deviceGone = false;
    TransferReport transfers;
    // With checkWidth: the address bits the chip answered with, or none
    // where no chip answered.
    std::optional<AddressWidthMatch> widthFound;
};

// `image` holds the chip.Words() words that Compare and Program check
// against and write; the others ignore it. Read stores the words it read in
// `readInto` (when it has chip.Words() of room) once every READ has run. An
// empty `opener` opens with OpenProgrammer. Fast mode's link settings
// follow the connection's configuration.
CommandResult RunChipCommand(ChipCommand command, const CommandSetup& setup,
                             std::span<const std::uint16_t> image, CommandObserver& observer,
                             const ProgrammerOpener& opener, std::span<std::uint16_t> readInto = {});

// The window's five, on WordImage, reporting to the installed observer and
// opening with the installed opener.
void ReadChip();
void CompareChip();
void EraseChip();
void ProgramFromImage();
void ProgramAddressPattern();

// Installs the opener the window's five use; returns the previous one. An
// empty one restores OpenProgrammer.
ProgrammerOpener SetProgrammerOpener(ProgrammerOpener opener);
