// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/TextOutput.h"

#include "cli/Arguments.h"
#include "cli/ProbeText.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::size_t BlankWordsShown = 8;

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// Hex digits of the chip's highest address and of a word.
int AddressDigits(const ChipGeometry& chip) { return chip.Words() > 0x100 ? 3 : 2; }
int WordDigits(const ChipGeometry& chip) { return chip.WordBits() / 4; }

char Printable(std::uint8_t byte) { return (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.'; }

// Eight words a row: the address, each word (a '!' after one whose read
// failed), then the characters of each word, high byte first.
void WriteDump(std::ostream& out, const ChipGeometry& chip, const Report& report)
{
    bool failed = false;
    const int digits = WordDigits(chip);
    for (std::size_t row = 0; row < report.reads.size(); row += 8) {
        std::string chars;
        out << Hex(static_cast<unsigned>(row), AddressDigits(chip)) << ":";
        for (std::size_t a = row; a < row + 8; ++a) {
            const WordRead read = report.reads[a].value_or(WordRead{0, false});
            char word[8];
            std::snprintf(word, sizeof word, " %0*x%c", digits, read.value, read.ok ? ' ' : '!');
            out << word;
            if (chip.WordBits() == 16)
                chars += Printable(static_cast<std::uint8_t>(read.value >> 8));
            chars += Printable(static_cast<std::uint8_t>(read.value & 0xFF));
            failed = failed || !read.ok;
        }
        out << " |" << chars << "|\n";
    }
    if (failed)
        out << "! read failed\n";
}

std::string DifferenceLine(const Options& options, const Difference& d)
{
    const int digits = WordDigits(options.chip);
    // A failed read's bits are no word of the chip's.
    std::string line = Hex(static_cast<unsigned>(d.address), AddressDigits(options.chip)) +
                       (d.read.ok ? ": chip " + Hex(d.read.value, digits) : std::string(": read failed"));
    // What the word should hold: the file's word, or what the command put there.
    if (options.Facts().checks)
        line +=
            std::string(", ") + (options.Facts().loadsFile ? "file " : "expected ") + Hex(d.expected, digits);
    return line;
}

std::string Words(std::size_t n) { return Counted(n, "word"); }

// The one line that says what a completed command did; empty where it did
// not complete (a diagnostic says why) or what it did was not kept.
std::string ResultLine(const RunResult& run)
{
    const Report& report = *run.report;
    if (report.outcome != CommandOutcome::Completed || !report.fastRefused.empty() || run.stateNotSaved)
        return {};
    const std::size_t n = run.differences.size();
    const bool none = n == 0;
    const std::string differ = Words(n) + (n == 1 ? " differs" : " differ");
    const std::string covered = Words(run.options.RangeWords());
    const std::string file = FileShown(run.options);
    switch (run.options.command) {
    case CliCommand::Read:
        if (!none)
            return "read: " + Words(n) + " failed to read; " + file + " left as it was";
        return run.fileNotWritten ? "read: " + covered + " read, but not written to " + file
                                  : "read: " + covered + " into " + file;
    case CliCommand::Dump:
        return none ? "dump: " + covered : "dump: " + Words(n) + " failed to read";
    case CliCommand::Verify:
        return none ? "verify: the chip matches " + file : "verify: " + differ + " from " + file;
    case CliCommand::Write: {
        // The number a verified chip took; a failed one leaves it for the next.
        const std::string serial = run.serialNumber ? " (serial number " + std::to_string(*run.serialNumber) +
                                                          (none ? ")" : " not taken)")
                                                    : std::string();
        return (none ? "write: " + file + " written and verified"
                     : "write: " + file + " written, " + differ) +
               serial;
    }
    case CliCommand::Erase:
        return none ? "erase: the chip is erased and blank" : "erase: erased, " + Words(n) + " not blank";
    case CliCommand::Blank:
        return none ? "blank: every word is erased" : "blank: " + Words(n) + " not blank";
    case CliCommand::Pattern:
        return none ? "pattern: every word holds its address" : "pattern: written, " + differ;
    case CliCommand::Probe:
        break;
    }
    return {};
}

}  // namespace

std::string FileShown(const Options& options)
{
    if (options.file != "-")
        return Shown(options.file);
    return options.Facts().savesFile ? "stdout" : "stdin";
}

std::string ChipName(const ChipGeometry& chip)
{
    return std::string(chip.Name()) + ", " + std::to_string(chip.WordBits()) + "-bit words";
}

void WriteText(CliStreams& io, const RunResult& run, CliStatus status)
{
    const Options& options = run.options;
    if (run.probe) {
        if (!options.quiet)
            for (const std::string& line : ProbeLines(*run.probe))
                io.out << line << "\n";
        return;
    }
    if (!run.report)
        return;
    if (options.Facts().rowsOnStdout && run.report->outcome == CommandOutcome::Completed &&
        run.report->fastRefused.empty())
        WriteDump(io.out, options.chip, *run.report);
    if (options.quiet && status == StatusOk)
        return;
    // With the data on stdout, the lines go to stderr.
    std::ostream& lines = options.DataOnStdout() ? io.err : io.out;
    // A blank check names the first words that are not: a chip written
    // full would otherwise fill the terminal (--json has them all).
    const std::size_t shown = options.command == CliCommand::Blank
                                  ? std::min(run.differences.size(), BlankWordsShown)
                                  : run.differences.size();
    for (std::size_t i = 0; i < shown; ++i)
        lines << DifferenceLine(options, run.differences[i]) << "\n";
    if (shown < run.differences.size())
        lines << "... and " << run.differences.size() - shown << " more\n";
    if (const std::string result = ResultLine(run); !result.empty())
        lines << result << "\n";
}
