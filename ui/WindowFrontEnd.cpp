// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/WindowFrontEnd.h"

#include "commands/CommandReport.h"
#include "commands/WordLog.h"
#include "platform/toolkit/QtToolkit.h"
#include "ui/Log.h"
#include "ui/PinCapture.h"

#include <algorithm>

namespace {

// The address is written in decimal: address 5 with Erase's suffix gives "ERROR @ - 5 NOT $FFFF -
// ".
void LogError(std::size_t address, const char* suffix = "")
{
    AppendLogLine("ERROR @ - " + std::to_string(address) + suffix);
}

void LogWord(std::uint16_t word) { AppendLogLine(WordLine(word)); }

// The log lines of each command: Read EE logs every word (a failed one after
// its error line), the checks only the words that differ; Compare and Erase
// end with their line before the close, both Programs after it.
class WindowLog : public CommandObserver {
public:
    void Started(ChipCommand c) override
    {
        // Kept because the later reports, apart from this one, do not say which command they
        // belong to.
        command = c;
        ClearLog();
    }
    void Read(std::size_t address, const WordRead& read) override
    {
        if (command != ChipCommand::Read)
            return;
        if (!read.ok)
            LogError(address);
        // Reached for a failed read too, so that word takes two lines.
        LogWord(read.value);
    }
    // The unnamed middle value is left out of the log. Compare gives just the address; the other
    // commands add the word that was read.
    void Differs(std::size_t address, std::uint16_t, const WordRead& read) override
    {
        switch (command) {
        case ChipCommand::Compare:
            LogError(address);
            break;
        case ChipCommand::Erase:
            LogError(address, " NOT $FFFF - ");
            LogWord(read.value);
            break;
        default:
            LogError(address);
            LogWord(read.value);
        }
    }
    void GaveUp(CommandOutcome, const std::string& text) override { AppendLogLine(text); }
    void Finished() override
    {
        if (command == ChipCommand::Compare)
            AppendLogLine("Done");
        else if (command == ChipCommand::Erase)
            AppendLogLine("Done Erase");
    }
    // An outcome other than Completed adds no closing line here, so a Program that fails never
    // claims to be done.
    void Ended(CommandOutcome outcome) override
    {
        if (outcome != CommandOutcome::Completed)
            return;
        if (command == ChipCommand::Program)
            AppendLogLine("Done Program from File");
        else if (command == ChipCommand::Pattern)
            AppendLogLine("Done Program Data to Address");
    }

private:
    ChipCommand command = ChipCommand::Read;
};

// Has static storage because SetCommandObserver is handed its address, which must stay valid while
// commands report.
WindowLog windowLog;

// Taking the array by reference fixes its length at compile time. PinCapture must have room for
// CaptureLength bytes, as the copy checks no bound.
void StoreCapture(const std::uint8_t (&samples)[CaptureLength])
{
    std::copy(samples, samples + CaptureLength, PinCapture);
}

}  // namespace

void InstallWindowFrontEnd()
{
    SetCommandObserver(&windowLog);
    SetCaptureSink(StoreCapture);
    SetToolkit(QtToolkit());
}
