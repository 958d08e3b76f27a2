// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RunReport.h"

// Addresses count from 0, so the count of words done is one more. The phase names are padded to
// the six letters of "verify", which keeps the bar in the same column when the phase changes.
void Report::Wrote(std::size_t address) { progress_.Show("write ", address + 1); }

void Report::Read(std::size_t address, const WordRead& read)
{
    reads[address] = read;
    progress_.Show(command == ChipCommand::Read ? "read  " : "verify", address + 1);
}

void Report::Differs(std::size_t address, std::uint16_t expected, const WordRead& read)
{
    differences.push_back({address, expected, read});
}

void Report::Ended(CommandOutcome o)
{
    progress_.Clear();
    outcome = o;
}

// One failed read makes it false, and so does a run that read nothing: without `any`, an empty set
// of reads would pass as a full one.
bool Report::AllRead() const
{
    bool any = false;
    for (const auto& read : reads) {
        if (read && !read->ok)
            return false;
        any = any || read.has_value();
    }
    return any;
}

std::vector<std::uint16_t> Report::WordsRead(const ChipGeometry& chip) const
{
    std::vector<std::uint16_t> words(reads.size(), chip.WordMask());
    for (std::size_t a = 0; a < reads.size(); ++a)
        if (reads[a])
            words[a] = reads[a]->value;
    return words;
}

std::vector<Difference> DifferencesOf(const CliCommandFacts& command, const Report& report)
{
    if (command.checks)
        return report.differences;
    std::vector<Difference> failed;
    // A failed read has no expected word to compare with, so `expected` is filled with 0.
    for (std::size_t a = 0; a < report.reads.size(); ++a)
        if (report.reads[a] && !report.reads[a]->ok)
            failed.push_back({a, 0, *report.reads[a]});
    return failed;
}
