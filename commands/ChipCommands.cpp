// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/ChipCommands.h"

#include "bus/BusWaitError.h"
#include "bus/FastRead93Cx6.h"
#include "bus/Instructions93Cx6.h"
#include "bus/FastWrite93Cx6.h"
#include "commands/WordImage.h"
#include "link/Programmer.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

using Words = std::vector<std::uint16_t>;

// The front end's stop, taken between two instructions.
struct StopAsked {};

// One command's instructions for its chip, word by word or whole-chip.
class Steps {
public:
    // Keeps references to the observer and the transfer counts, so both must outlive this object.
    Steps(const CommandSetup& setup, CommandObserver& observer, TransferReport& transfers)
        : setup_(setup), chip_(setup.chip), observer_(observer), transfers_(transfers),
          count_(static_cast<std::size_t>(chip_.Words())), range_(setup.range.value_or(WordRange{0, count_}))
    {
    }

    Words Read()
    {
        // The fast read returns the whole chip, while the loop below leaves words outside the
        // range at the all-ones mask value.
        if (setup_.fast)
            return FastCheck(nullptr);
        Words words(count_, chip_.WordMask());
        for (std::size_t a = range_.first; a < End(); ++a) {
            CheckStop();
            // A word whose READ failed is stored with the value that came back; the failure itself
            // goes to the observer.
            words[a] = ReadReported(a).value;
        }
        return words;
    }

    // Reads every word back; a failed read never counts as a match.
    void Verify(const Words& expected)
    {
        if (setup_.fast) {
            // The returned words are dropped, since FastCheck has already reported the
            // differences.
            FastCheck(&expected);
            return;
        }
        for (std::size_t a = range_.first; a < End(); ++a) {
            CheckStop();
            const WordRead read = ReadReported(a);
            if (!read.ok || read.value != expected[a])
                observer_.Differs(a, expected[a], read);
        }
    }

    // EWEN, one WRITE per address, EWDS, then the verify pass.
    void Program(const Words& words)
    {
        if (setup_.fast) {
            // Writing and reading back are a single call, so this is the one point where a fast
            // write can be stopped.
            CheckStop();
            Words readBack(count_);
            const auto ok = std::make_unique<bool[]>(count_);
            const auto report = family::WriteAndVerifyChip(chip_, words.data(), readBack.data(), ok.get());
            Count(report.write);
            Count(report.read);
            for (std::size_t a = 0; a < count_; ++a)
                observer_.Wrote(a);
            // The read-back came with the write, so it is compared here and no second pass over
            // the chip is made.
            Report(readBack, ok.get(), &words);
            return;
        }
        CheckStop();
        family::SendEWEN(chip_);
        for (std::size_t a = range_.first; a < End(); ++a) {
            // A stop here leaves the earlier words written and skips the EWDS below;
            // RunChipCommand sends it when it catches StopAsked.
            CheckStop();
            family::WriteWord(chip_, Address(a), words[a], setup_.csFall);
            observer_.Wrote(a);
        }
        // Sent before the verify pass, so the chip is no longer write-enabled while it is read
        // back, and a stop during that pass finds it disabled.
        family::SendEWDS(chip_);
        Verify(words);
    }

    void Erase()
    {
        CheckStop();
        if (setup_.eraseByWord) {
            family::SendEWEN(chip_);
            for (std::size_t a = 0; a < count_; ++a) {
                CheckStop();
                family::EraseWord(chip_, Address(a), setup_.csFall);
            }
            family::SendEWDS(chip_);
        } else if (setup_.fast) {
            const auto report = family::EraseChip(chip_);
            transfers_.resent += report.framesSentAgain;
            transfers_.fellBack += report.byReadyWait ? 1 : 0;
        } else {
            family::SendEWEN(chip_);
            family::SendERAL(chip_);
            family::SendEWDS(chip_);
        }
        try {
            Verify(Words(count_, chip_.WordMask()));
        } catch (const family::FastModeRefused&) {
            throw family::FastModeRefused("the chip was erased");
        }
    }

    // Every word its own address, cut to the word's bits.
    Words Pattern() const
    {
        Words words(count_);
        // With 8-bit words the pattern repeats after 256 addresses: address 0x12A holds 0x2A.
        for (std::size_t a = 0; a < count_; ++a)
            words[a] = static_cast<std::uint16_t>(a & chip_.WordMask());
        return words;
    }

private:
    static std::uint16_t Address(std::size_t a) { return static_cast<std::uint16_t>(a); }
    // Leaves by exception, so a stop unwinds from any loop straight to RunChipCommand, which still
    // closes the programmer.
    void CheckStop()
    {
        if (observer_.StopAsked())
            throw StopAsked();
    }
    // One past the last address. It is not checked against count_, so whoever sets the range must
    // keep it within the chip: the loops index the word vectors with it.
    std::size_t End() const { return range_.first + range_.count; }

    WordRead ReadReported(std::size_t a)
    {
        const WordRead read = family::ReadWord(chip_, Address(a), setup_.decoding);
        observer_.Read(a, read);
        return read;
    }

    // Reads the chip with one stop check before the transfer, then reports the words in range. A
    // null `expected` means that nothing is compared.
    Words FastCheck(const Words* expected)
    {
        CheckStop();
        Words words(count_);
        // A plain array, because std::vector<bool> packs its bits and has no bool pointer to pass
        // on.
        const auto ok = std::make_unique<bool[]>(count_);
        Count(family::ReadChip(chip_, words.data(), ok.get()));
        Report(words, ok.get(), expected);
        return words;
    }

    // Gives the observer the same calls as the word-by-word path: Read for a word, then Differs if
    // it failed or does not match.
    void Report(const Words& words, const bool* ok, const Words* expected)
    {
        for (std::size_t a = range_.first; a < End(); ++a) {
            const WordRead read{words[a], ok[a]};
            observer_.Read(a, read);
            if (expected && (!read.ok || read.value != (*expected)[a]))
                observer_.Differs(a, (*expected)[a], read);
        }
    }

    void Count(const family::ChipReadReport& report)
    {
        transfers_.resent += report.framesSentAgain;
        transfers_.fellBack += report.framesReadWordByWord;
    }
    void Count(const family::ChipWriteReport& report)
    {
        // Frames and single WRITEs share one total: 2 frames and 3 words sent again add 5.
        transfers_.resent += report.framesSentAgain + report.wordsSentAgain;
        transfers_.fellBack += report.wordsByReadyWait + report.wordsOutlastingClocks;
    }

    // Members are initialised in the order declared here: count_ needs chip_, and range_ needs
    // count_.
    CommandSetup setup_;
    ChipGeometry chip_;
    CommandObserver& observer_;
    TransferReport& transfers_;
    std::size_t count_;
    WordRange range_;
};

// The width READ: whether the chip in the socket is the one set up for.
bool ChipAnswersAs(const ChipGeometry& chip, CommandResult& result)
{
    const BaudHeld slow(WidthReadBaud);
    // Stored before the comparison, so the caller can see what did answer when the command ends as
    // WrongChip.
    result.widthFound = family::FindAddressWidth();
    const auto& found = result.widthFound;
    // No answer at all is also false, so an empty socket ends as WrongChip with widthFound empty.
    return found && found->addressBits == chip.AddressBits() && found->organisation == chip.organisation;
}

// The command's instructions, once the programmer is open and set up.
void RunSteps(ChipCommand command, Steps& steps, const Words& words, std::span<std::uint16_t> readInto,
              CommandObserver& observer)
{
    switch (command) {
    case ChipCommand::Read: {
        const Words read = steps.Read();
        // The words are stored only once every READ has run.
        if (readInto.size() >= read.size())
            std::copy(read.begin(), read.end(), readInto.begin());
        break;
    }
    case ChipCommand::Compare:
        steps.Verify(words);
        break;
    case ChipCommand::Erase:
        steps.Erase();
        break;
    case ChipCommand::Program:
        steps.Program(words);
        break;
    case ChipCommand::Pattern:
        steps.Program(steps.Pattern());
        break;
    }
    // Reached only when no step threw; a stopped or failed command gets Ended without Finished.
    observer.Finished();
}

// Sends EWDS once, whatever becomes of it: after a wait that gave up or a
// refusal the chip may still be write-enabled.
void Disable(const ChipGeometry& chip)
{
    // Runs inside RunChipCommand's handlers, where an escaping BusWaitError would skip
    // CloseProgrammer and replace the outcome already found.
    try {
        family::SendEWDS(chip);
    } catch (const BusWaitError&) {
    }
}

// Told nothing: what the front end does with the reports is its own business.
CommandObserver silent;
// Never null, so commands can call the observer without a test.
CommandObserver* installedObserver = &silent;
ProgrammerOpener installedOpener;

void RunWindowCommand(ChipCommand command)
{
    // WordImage is both source and destination. A Read that is stopped or fails leaves it as it
    // was, since the words are copied in at the end.
    RunChipCommand(command, WindowSetup, WordImage, *installedObserver, installedOpener, WordImage);
}

}  // namespace

CommandResult RunChipCommand(ChipCommand command, const CommandSetup& setup,
                             std::span<const std::uint16_t> image, CommandObserver& observer,
                             const ProgrammerOpener& opener, std::span<std::uint16_t> readInto)
{
    CommandResult result;
    // The words to check against, as they were when the command started.
    const Words words(image.begin(), image.end());
    observer.Started(command);
    if (!(opener ? opener() : OpenProgrammer())) {
        observer.Ended(result.outcome);
        return result;
    }
    SetBitBangBaud(setup.baud.value_or(setup.fast ? WholeChipBaud : WordByWordBaud));
    if (setup.windowLink)
        ConfigureProgrammer();
    else
        ConfigureProgrammerLean(setup.fast ? family::FastLink : WordByWordLink);
    Steps steps(setup, observer, result.transfers);
    result.outcome = CommandOutcome::Completed;
    try {
        if (setup.checkWidth && !ChipAnswersAs(setup.chip, result))
            result.outcome = CommandOutcome::WrongChip;
        else
            RunSteps(command, steps, words, readInto, observer);
    } catch (const StopAsked&) {
        result.outcome = CommandOutcome::Stopped;
        Disable(setup.chip);
    } catch (const NotReadyError& error) {
        result.outcome = CommandOutcome::NotReady;
        observer.GaveUp(result.outcome, error.what());
        Disable(setup.chip);
    } catch (const DeviceGoneError& error) {
        result.outcome = CommandOutcome::NoAnswer;
        result.deviceGone = true;
        observer.GaveUp(result.outcome, error.what());
    } catch (const BusWaitError& error) {
        result.outcome = CommandOutcome::NoAnswer;
        observer.GaveUp(result.outcome, error.what());
    } catch (const FrameTooLong& error) {
        // Refused as it was built: nothing of the frame went out.
        result.outcome = CommandOutcome::NoAnswer;
        observer.GaveUp(result.outcome, error.what());
        Disable(setup.chip);
    } catch (const family::FastModeRefused& error) {
        result.outcome = CommandOutcome::NoAnswer;
        result.fastRefused = error.what();
        result.transfers.refused = true;
        result.transfers.changed = error.ChipChanged();
        if (command != ChipCommand::Read && command != ChipCommand::Compare)
            Disable(setup.chip);
    }
    CloseProgrammer();
    SetBitBangBaud(WordByWordBaud);
    observer.Ended(result.outcome);
    return result;
}

CommandObserver* SetCommandObserver(CommandObserver* next)
{
    // The silent observer is reported as null, which restores it when passed back in.
    CommandObserver* previous = installedObserver == &silent ? nullptr : installedObserver;
    installedObserver = next != nullptr ? next : &silent;
    return previous;
}

ProgrammerOpener SetProgrammerOpener(ProgrammerOpener next)
{
    return std::exchange(installedOpener, std::move(next));
}

void ReadChip() { RunWindowCommand(ChipCommand::Read); }
void CompareChip() { RunWindowCommand(ChipCommand::Compare); }
void EraseChip() { RunWindowCommand(ChipCommand::Erase); }
void ProgramFromImage() { RunWindowCommand(ChipCommand::Program); }
// The pattern is built separately, so WordImage stays unchanged.
void ProgramAddressPattern() { RunWindowCommand(ChipCommand::Pattern); }
