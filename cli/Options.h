// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli's command line: what it asks for, checked before anything
// else happens.
#pragma once

#include "chip/ChipGeometry.h"
#include "cli/Cli.h"
#include "cli/CliCommand.h"
#include "cli/SerialNumber.h"
#include "sim/VirtualProgrammer.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

constexpr const char* ProgramName = "spi93c46-cli";

// A usage, file or programmer problem, with its status and its text for stderr.
struct Failure {
    CliStatus status;
    std::string text;
};

enum class Format { Raw, IntelHex };

struct Options {
    CliCommand command = CliCommand::Probe;
    std::string file;
    bool sim = false;
    std::string simState;
    std::optional<double> simProgramMs;
    VirtualBehaviour simBehaviour;
    std::optional<int> simSlowCell;  // checked against the chip once it is known
    std::optional<std::uint32_t> baud;
    bool byWord = false;  // erase: ERASE each word instead of ERAL
    std::optional<std::string> serial;
    std::optional<std::uint32_t> index;
    Format format = Format::Raw;
    std::string trace;
    bool json = false;
    bool quiet = false;
    ChipGeometry chip;
    bool fast = false;
    bool verbose = false;  // the driver's texts and each step on stderr

    // The chip really in the virtual programmer's socket; without it, `chip`.
    std::optional<ChipGeometry> simSocket;
    bool simNew = false;  // the state file starts afresh, whatever it held
    bool wait = false;    // for the virtual programmer another command holds
    bool force = false;   // no width check before the chip is changed

    // A part of the chip: FILE holds just these bytes.
    std::size_t offset = 0;
    std::optional<std::size_t> length;

    // write: the serial number patched into the image before it is written.
    std::optional<std::uint64_t> serialNumber;
    std::string serialFile;  // the next number, advanced after each verified write
    std::size_t serialAt = 0;
    std::size_t serialBytes = 4;
    SerialFormat serialFormat = SerialFormat::LittleEndian;

    std::string log;      // JSON Lines, one a command, appended
    bool repeat = false;  // one chip after another, Enter between them

    const CliCommandFacts& Facts() const { return FactsOf(command); }
    // FILE is "-" and the command writes it: the data on stdout.
    bool DataOnStdout() const { return Facts().rowsOnStdout || (file == "-" && Facts().savesFile); }
    ChipGeometry SocketChip() const { return simSocket.value_or(chip); }
    bool SerialWanted() const { return serialNumber || !serialFile.empty(); }
    // The bytes of the chip the command covers, and their words.
    std::size_t RangeBytes() const
    {
        return length.value_or(static_cast<std::size_t>(chip.ImageBytes()) - offset);
    }
    std::size_t FirstWord() const { return offset * 8 / static_cast<std::size_t>(chip.WordBits()); }
    std::size_t RangeWords() const { return RangeBytes() * 8 / static_cast<std::size_t>(chip.WordBits()); }
};

// Fills `options` from `arguments` (without the program's name; file names
// as ArgumentFromBytes gives them). --help and --version write to `out` and
// end the run with StatusOk; a usage error ends it with StatusUsage and its
// text.
std::optional<Failure> ParseOptions(const QStringList& arguments, Options& options, std::ostream& out);

// --json is among `arguments`, before any "--": a usage error is then JSON too.
bool JsonAsked(const QStringList& arguments);
