// SPDX-License-Identifier: GPL-3.0-or-later
// The run: the options parsed, FILE read, the programmer installed below the
// core, the command or the probe run, FILE and the trace written, and the
// exit status from what went wrong.
#include "cli/Cli.h"

#include "cli/ImageFiles.h"
#include "cli/JsonOutput.h"
#include "cli/Options.h"
#include "cli/ProbeText.h"
#include "cli/RunReport.h"
#include "cli/SimProgrammer.h"
#include "cli/TextOutput.h"
#include "commands/ChipCommands.h"
#include "commands/FrontEnd.h"
#include "commands/Probe.h"
#include "link/Devices.h"
#include "platform/toolkit/TerminalToolkit.h"
#include "platform/trace/TracingBackend.h"

#include <optional>
#include <sstream>

namespace {

// No chip answering is the chip's; every other verdict but "works" is the
// programmer's, or an adapter the probe finds unusable.
CliStatus ProbeStatus(family::ProbeVerdict verdict)
{
    if (verdict == family::ProbeVerdict::Works)
        return StatusOk;
    return verdict == family::ProbeVerdict::NoChip ? StatusChip : StatusProgrammer;
}

CliProblems ProblemsOf(const RunResult& run)
{
    CliProblems p;
    p.programmer = !run.driverErrors.empty();
    for (const Failure& f : run.failures) {
        p.programmer = p.programmer || f.status == StatusProgrammer;
        p.notReady = p.notReady || f.status == StatusNotReady;
        p.file = p.file || f.status == StatusFile;
        p.chip = p.chip || f.status == StatusChip;
    }
    p.chip = p.chip || !run.differences.empty();
    if (run.report) {
        const CommandOutcome outcome = run.report->outcome;
        p.programmer =
            p.programmer || outcome == CommandOutcome::NotOpened || outcome == CommandOutcome::NoAnswer;
        p.notReady = p.notReady || outcome == CommandOutcome::NotReady;
    }
    return p;
}

// The command, or the probe, on `backend` (nullptr: none, every call finds
// no device), traced with --trace; the driver errors on stderr as they come.
void RunOnProgrammer(RunResult& run, FtBackend* backend, const std::vector<std::uint16_t>& image,
                     CliStreams& io)
{
    const Options& options = run.options;
    FtBackend* used = backend;
    std::optional<TracingBackend> tracing;
    if (!options.trace.empty()) {
        tracing.emplace(*backend);
        used = &*tracing;
    }
    const DeviceChoice choice{options.serial, options.index};
    ProgrammerOpener opener;
    if (options.serial || options.index)
        opener = [choice] { return OpenChosenProgrammer(choice); };
    const auto words = static_cast<std::size_t>(options.chip.Words());
    run.report.emplace(Progress(io.err, io.errIsTerminal && !options.quiet && !options.json, words), words);
    TerminalMessages messages(io.err, std::string(ProgramName) + ": ");
    {
        const FrontEndInstalled installed(used, &*run.report, messages.AsToolkit(), opener);
        if (const auto command = options.Facts().chipCommand) {
            // The frame-byte decoding on every chip, the window's included:
            // it reads on adapters that sample once, twice or continuously.
            const CommandSetup setup{options.chip, ReadDecoding::FrameBytes, options.fast, options.baud,
                                     options.byWord};
            CommandResult result = RunChipCommand(*command, setup, image, *run.report, opener);
            run.report->fastRefused = std::move(result.fastRefused);
            run.report->transfers = result.transfers;
        } else {
            run.probe = family::RunProbe(choice);
            run.report.reset();
        }
    }
    messages.Flush();
    run.driverErrors = messages.Texts();
    if (run.probe && !run.probe->ok)
        run.failures.push_back(
            {ProbeStatus(run.probe->verdict), "probe: " + VerdictText(run.probe->verdict)});
    if (tracing) {
        std::ostringstream vcd;
        WriteVcd(vcd, *tracing);
        const std::string text = vcd.str();
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        if (auto failure = Saved(options.trace, [&] { SaveFileBytes(options.trace, bytes); }))
            run.failures.push_back(*failure);
    }
}

}  // namespace

CliStatus StatusFor(const CliProblems& p)
{
    if (p.usage)
        return StatusUsage;
    if (p.programmer)
        return StatusProgrammer;
    if (p.notReady)
        return StatusNotReady;
    if (p.file)
        return StatusFile;
    if (p.chip)
        return StatusChip;
    return StatusOk;
}

int RunCli(const QStringList& arguments, CliStreams& io, const CliEnvironment& environment)
{
    RunResult run;
    Options& options = run.options;
    if (auto failure = ParseOptions(arguments, options, io.out)) {
        if (failure->status == StatusUsage)
            io.err << ProgramName << ": " << failure->text << "\n"
                   << "Try '" << ProgramName << " --help'.\n";
        return failure->status;
    }
    const CliCommandFacts& facts = options.Facts();

    // A file to program or compare is read before the programmer is touched.
    std::vector<std::uint16_t> image;
    if (facts.loadsFile)
        if (auto failure = LoadWords(options, io.in, image))
            run.failures.push_back(*failure);

    if (run.failures.empty()) {
        std::optional<SimProgrammer> sim;
        std::shared_ptr<FtBackend> hardware;
        if (options.sim)
            sim.emplace(options, options.simState.empty() ? environment.defaultSimState : options.simState);
        else
            hardware = environment.makeHardwareBackend();
        RunOnProgrammer(run, sim ? &sim->Backend() : hardware.get(), image, io);
        if (sim)
            if (auto failure = sim->Finish())
                run.failures.push_back(*failure);
        if (run.report && !run.report->fastRefused.empty())
            run.failures.push_back({StatusProgrammer, run.report->fastRefused});
    }

    // read: the file only when every word was read; the old file otherwise.
    if (run.report && facts.savesFile && run.report->outcome == CommandOutcome::Completed &&
        run.report->AllRead()) {
        std::vector<std::uint16_t> words;
        for (const auto& read : run.report->reads)
            words.push_back(read->value);
        if (auto failure = SaveWords(options, words, io.out)) {
            run.failures.push_back(*failure);
            run.fileNotWritten = true;
        }
    }

    if (run.report)
        run.differences = DifferencesOf(facts, *run.report);
    const CliStatus status = StatusFor(ProblemsOf(run));
    for (const Failure& f : run.failures)
        io.err << ProgramName << ": " << f.text << "\n";
    if (options.json)
        WriteJson(io.out, run, status);
    else
        WriteText(io, run, status);
    io.out.flush();
    return status;
}
