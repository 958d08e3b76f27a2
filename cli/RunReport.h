// SPDX-License-Identifier: GPL-3.0-or-later
// What a run of spi93c46-cli found, kept for its output and exit status:
// the chip command's reports, the probe's, the driver errors and the
// problems on the way.
#pragma once

#include "cli/Options.h"
#include "cli/Progress.h"
#include "commands/ChipCommands.h"
#include "commands/CommandReport.h"
#include "commands/Probe.h"
#include "platform/toolkit/TerminalToolkit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct Difference {
    std::size_t address;
    std::uint16_t expected;
    WordRead read;
};

// What the chip command reported, with the progress shown as it goes.
class Report : public CommandObserver {
public:
    Report(Progress progress, std::size_t words) : reads(words), progress_(std::move(progress)) {}

    void Started(ChipCommand c) override { command = c; }
    void Wrote(std::size_t address) override;
    void Read(std::size_t address, const WordRead& read) override;
    void Differs(std::size_t address, std::uint16_t expected, const WordRead& read) override;
    void GaveUp(CommandOutcome, const std::string& text) override { gaveUp = text; }
    void Ended(CommandOutcome o) override;
    bool StopAsked() override { return stopAsked && stopAsked(); }

    // Every word the command read was read; the others of a part are not looked at.
    bool AllRead() const;
    // The chip's words as read; those not read erased.
    std::vector<std::uint16_t> WordsRead(const ChipGeometry& chip) const;

    ChipCommand command = ChipCommand::Read;
    CommandOutcome outcome = CommandOutcome::NotOpened;
    std::vector<std::optional<WordRead>> reads;
    std::vector<Difference> differences;
    std::string gaveUp;
    std::string fastRefused;  // fast mode's refusal, where it refused
    TransferReport transfers;
    std::function<bool()> stopAsked;  // a signal asked the run to stop

private:
    Progress progress_;
};

struct RunResult {
    Options options;
    std::optional<Report> report;
    std::optional<family::ProbeReport> probe;
    std::vector<TerminalMessages::Shown> driverErrors;
    std::vector<Failure> failures;                // file problems and the like, with their status
    bool fileNotWritten = false;                  // read: every word read, but FILE could not be written
    bool stateNotSaved = false;                   // the virtual chip's state could not be kept
    std::optional<AddressWidthMatch> widthFound;  // the check before the chip is changed
    std::string programmer;                       // its serial number, or "sim"
    std::optional<std::uint64_t> serialNumber;    // patched into the image
    std::int64_t elapsedMs = 0;
    // The checked words that differ; for read and dump, the words whose read failed.
    std::vector<Difference> differences;
};

// The differences of what `report` holds, as RunResult keeps them.
std::vector<Difference> DifferencesOf(const CliCommandFacts& command, const Report& report);
