// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/FamilyCommands.h"

#include "bus/BusWaitError.h"
#include "bus/FastRead93Cx6.h"
#include "bus/FastWrite93Cx6.h"
#include "bus/Instructions93Cx6.h"
#include "link/Programmer.h"

#include <memory>
#include <vector>

namespace family {

namespace {

using Words = std::vector<std::uint16_t>;

// Carries out one chip command and reports each word to the observer. Word by word, every READ or
// WRITE is its own call and is reported as it happens; fast, one call moves the whole chip and the
// reports are made afterwards from its buffers. Erase and Program both end by checking every word.
// A bus call that throws is not caught here: RunFamilyCommand, which picks the method, turns the
// exception into an outcome.
class Command {
public:
    Command(const ChipGeometry& chip, bool fast, CommandObserver& observer)
        : chip_(chip), fast_(fast), observer_(observer), count_(static_cast<std::size_t>(chip.Words()))
    {
    }

    void Read()
    {
        if (fast_) {
            FastCheck(nullptr);
            return;
        }
        for (std::size_t a = 0; a < count_; ++a)
            ReadReported(a);
    }

    // Reads every word back; a failed read never counts as a match.
    void Verify(const Words& expected)
    {
        if (fast_) {
            FastCheck(&expected);
            return;
        }
        // Expected is indexed by address with no size check, so it must hold at least count_
        // words.
        for (std::size_t a = 0; a < count_; ++a) {
            const WordRead read = ReadReported(a);
            if (!read.ok || read.value != expected[a])
                observer_.Differs(a, expected[a], read);
        }
    }

    void Program(const Words& words)
    {
        // Writing and reading back are one call here, so if it throws no Wrote is reported,
        // whereas the loop below has by then reported each WRITE sent.
        if (fast_) {
            std::vector<std::uint16_t> readBack(count_);
            const auto ok = std::make_unique<bool[]>(count_);
            family::WriteAndVerifyChip(chip_, words.data(), readBack.data(), ok.get());
            for (std::size_t a = 0; a < count_; ++a)
                observer_.Wrote(a);
            Report(readBack, ok.get(), &words);
            return;
        }
        // The chip accepts WRITEs only between EWEN and EWDS. Disabling before Verify leaves it
        // protected while it is read back; when a ready wait gives up midway, the EWDS comes from
        // Disable instead.
        family::SendEWEN(chip_);
        for (std::size_t a = 0; a < count_; ++a) {
            family::WriteWord(chip_, Address(a), words[a]);
            observer_.Wrote(a);
        }
        family::SendEWDS(chip_);
        Verify(words);
    }

    void Erase()
    {
        if (fast_) {
            family::EraseChip(chip_);
        } else {
            family::SendEWEN(chip_);
            family::SendERAL(chip_);
            family::SendEWDS(chip_);
        }
        // An erased cell reads 1, so each word must equal the mask: 0xFFFF for 16-bit words, 0xFF
        // for 8-bit ones.
        Verify(Words(count_, chip_.WordMask()));
    }

    // Every word its own address, cut to the word's bits.
    Words Pattern() const
    {
        Words words(count_);
        // With a mask of 0xFF, address 0x123 gives 0x23, so the values repeat every 256 words.
        for (std::size_t a = 0; a < count_; ++a)
            words[a] = static_cast<std::uint16_t>(a & chip_.WordMask());
        return words;
    }

private:
    static std::uint16_t Address(std::size_t a) { return static_cast<std::uint16_t>(a); }

    WordRead ReadReported(std::size_t a)
    {
        const family::ChipWord word = family::ReadWord(chip_, Address(a));
        const WordRead read{word.value, word.ok};
        observer_.Read(a, read);
        return read;
    }

    void FastCheck(const Words* expected)
    {
        Words words(count_);
        // A bool array because std::vector<bool> packs its bits and has no bool pointer to hand
        // out. It starts all false, so a word counts as failed until marked good.
        const auto ok = std::make_unique<bool[]>(count_);
        family::ReadChip(chip_, words.data(), ok.get());
        Report(words, ok.get(), expected);
    }

    // Replays a finished transfer in the order of the word-by-word route, each Read before its
    // Differs. A null expected means nothing is compared.
    void Report(const Words& words, const bool* ok, const Words* expected)
    {
        for (std::size_t a = 0; a < count_; ++a) {
            const WordRead read{words[a], ok[a]};
            observer_.Read(a, read);
            if (expected && (!read.ok || read.value != (*expected)[a]))
                observer_.Differs(a, (*expected)[a], read);
        }
    }

    ChipGeometry chip_;
    bool fast_;
    CommandObserver& observer_;
    std::size_t count_;
};

// Sends EWDS once, whatever becomes of it: after a wait that gave up or a
// refusal the chip may still be write-enabled.
void Disable(const ChipGeometry& chip)
{
    // Swallowed so that a second failed wait cannot keep the caller from closing the programmer
    // and reporting Ended.
    try {
        family::SendEWDS(chip);
    } catch (const BusWaitError&) {
    }
}

}  // namespace

FamilyOutcome RunFamilyCommand(ChipCommand command, const ChipGeometry& chip, bool fast,
                               std::span<const std::uint16_t> image, CommandObserver& observer,
                               const ProgrammerOpener& opener)
{
    FamilyOutcome result;
    observer.Started(command);
    // An empty opener falls back to OpenProgrammer. On failure the observer hears only Started and
    // Ended, and there is nothing to close.
    if (!(opener ? opener() : OpenProgrammer())) {
        observer.Ended(result.outcome);
        return result;
    }
    ConfigureProgrammer();
    if (fast)
        family::PrepareFastTransfers();
    Command run(chip, fast, observer);
    const Words words(image.begin(), image.end());
    result.outcome = CommandOutcome::Completed;
    try {
        switch (command) {
        case ChipCommand::Read:
            run.Read();
            break;
        case ChipCommand::Compare:
            run.Verify(words);
            break;
        case ChipCommand::Erase:
            run.Erase();
            break;
        case ChipCommand::Program:
            run.Program(words);
            break;
        case ChipCommand::Pattern:
            run.Program(run.Pattern());
            break;
        }
        observer.Finished();
    } catch (const NotReadyError& error) {
        result.outcome = CommandOutcome::NotReady;
        observer.GaveUp(result.outcome, error.what());
        Disable(chip);
    } catch (const BusWaitError& error) {
        result.outcome = CommandOutcome::NoAnswer;
        observer.GaveUp(result.outcome, error.what());
    } catch (const family::FastModeRefused& error) {
        result.outcome = CommandOutcome::NoAnswer;
        // GaveUp is not called for a refusal; its text goes back to the caller in the result.
        result.fastRefused = error.what();
        // Read and Compare never send EWEN, so they have no write-enable to undo.
        if (command != ChipCommand::Read && command != ChipCommand::Compare)
            Disable(chip);
    }
    CloseProgrammer();
    observer.Ended(result.outcome);
    return result;
}

}  // namespace family
