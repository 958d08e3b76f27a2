// SPDX-License-Identifier: GPL-3.0-or-later
// The run: the options parsed, FILE read, the chip checked, the programmer
// installed below the core, the command or the probe run, FILE, the trace
// and the log written, stdout finished, and the exit status from what went
// wrong. With --repeat, one chip after another.
#include "cli/Cli.h"

#include "cli/Arguments.h"
#include "cli/ImageFiles.h"
#include "cli/JsonOutput.h"
#include "cli/Options.h"
#include "cli/ProbeText.h"
#include "cli/RunLog.h"
#include "cli/RunReport.h"
#include "cli/SimProgrammer.h"
#include "cli/TextOutput.h"
#include "cli/VerboseBackend.h"
#include "commands/ChipCommands.h"
#include "commands/FrontEnd.h"
#include "commands/Probe.h"
#include "files/ChipImage.h"
#include "link/Devices.h"
#include "platform/toolkit/TerminalToolkit.h"
#include "platform/trace/TracingBackend.h"
#include "sim/SimState.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <sstream>
#include <variant>

namespace {

using Clock = std::chrono::steady_clock;
using Words = std::vector<std::uint16_t>;

constexpr const char* SeeAccess = "see ACCESS in spi93c46-cli(1)";

// With no dialog to read, a wait has nothing to gain from polling a device
// that has gone until its limit; between polls that found nothing it leaves
// the CPU alone for 100 us, a tenth of the 1 ms USB frame that brings the
// samples.
constexpr WaitPolicy CommandLineWaits{true, std::chrono::microseconds(100)};

// No chip answering is the chip's; every other verdict but "works" is the
// programmer's, or an adapter the probe finds unusable.
CliStatus ProbeStatus(family::ProbeVerdict verdict)
{
    if (verdict == family::ProbeVerdict::Works)
        return StatusOk;
    return verdict == family::ProbeVerdict::NoChip ? StatusChip : StatusProgrammer;
}

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

// The signal that asked the run to stop; 0 while none did.
int StopSignal(const CliEnvironment& environment)
{
    return environment.stopSignal ? environment.stopSignal() : 0;
}

bool Signalled(CliStatus status) { return status > StatusSignalled; }

// The failure of a run that a signal asked to stop.
std::optional<Failure> StopFailure(const CliEnvironment& environment)
{
    const int signal = StopSignal(environment);
    if (signal == 0)
        return std::nullopt;
    return Failure{static_cast<CliStatus>(StatusSignalled + signal), "stopped by " + SignalName(signal)};
}

bool IsStop(const Failure& f) { return Signalled(f.status); }

// The stop of a run told once, however many steps noticed it.
void NoteStop(RunResult& run, const CliEnvironment& environment)
{
    if (std::none_of(run.failures.begin(), run.failures.end(), IsStop))
        if (auto stop = StopFailure(environment))
            run.failures.push_back(*stop);
}

CliProblems ProblemsOf(const RunResult& run)
{
    CliProblems p;
    // A driver error is the programmer's, whatever the command made of it.
    p.programmer = !run.driverErrors.empty();
    for (const Failure& f : run.failures) {
        if (IsStop(f))
            p.signal = f.status - StatusSignalled;
        p.usage = p.usage || f.status == StatusUsage;
        p.programmer = p.programmer || f.status == StatusProgrammer;
        p.notReady = p.notReady || f.status == StatusNotReady;
        p.file = p.file || f.status == StatusFile;
        p.chip = p.chip || f.status == StatusChip;
    }
    p.chip = p.chip || !run.differences.empty();
    return p;
}

// Why the programmer could not be opened, told by what the driver lists.
std::string NotOpenedText(const DeviceChoice& choice)
{
    const std::vector<DeviceInfo> devices = ListDevices();
    if (devices.empty())
        return std::string("no programmer found (is it plugged in? ") + SeeAccess + ")";
    if (!ChosenIndex(choice, devices))
        return "no programmer found: " + ChoiceReason(choice, devices) + " (" + SeeAccess + ")";
    return std::string("the programmer could not be opened (does another program hold it? ") + SeeAccess +
           ")";
}

// The serial number of the programmer used, for the log.
std::string ProgrammerSerial(const DeviceChoice& choice)
{
    if (choice.serial)
        return *choice.serial;
    const std::vector<DeviceInfo> devices = ListDevices();
    const auto chosen = ChosenIndex(choice, devices);
    return chosen ? devices[*chosen].serial : std::string();
}

// The word size follows from the address bits, so the bits say it all.
std::string WidthText(const Options& options, const std::optional<AddressWidthMatch>& found)
{
    if (!found)
        return "no chip answers (no dummy 0 after the address); is it in the socket? (--force skips this "
               "check)";
    const ChipGeometry& chip = options.chip;
    return "the chip answers with " + std::to_string(found->addressBits) + " address bits; a " +
           NameAndWordSize(chip) + " has " + std::to_string(chip.AddressBits()) +
           " (--force skips this check)";
}

// What the outcome of a chip command means, as a diagnostic.
void AddOutcome(RunResult& run, const CommandResult& result, const DeviceChoice& choice)
{
    switch (result.outcome) {
    case CommandOutcome::Completed:
    case CommandOutcome::Stopped:  // the stop is the run's, told once
        return;
    case CommandOutcome::NotOpened:
        run.failures.push_back({StatusProgrammer, NotOpenedText(choice)});
        return;
    case CommandOutcome::NoAnswer:
        if (!result.fastRefused.empty())
            run.failures.push_back({StatusProgrammer, result.fastRefused});
        else if (result.deviceGone)
            run.failures.push_back(
                {StatusProgrammer, "the programmer stopped answering (FT_IO_ERROR); was it unplugged?"});
        else
            run.failures.push_back({StatusProgrammer, "no answer from the programmer"});
        return;
    case CommandOutcome::NotReady:
        run.failures.push_back({StatusNotReady, "the chip never got ready"});
        return;
    case CommandOutcome::WrongChip:
        run.failures.push_back({StatusChip, WidthText(run.options, result.widthFound)});
        return;
    }
}

// The command, or the probe, on `backend` (nullptr: none, every call finds
// no device), traced with --trace; the driver's texts on stderr with
// --verbose.
void RunOnProgrammer(RunResult& run, FtBackend* backend, const Words& image, CliStreams& io,
                     const CliEnvironment& environment)
{
    const Options& options = run.options;
    const std::string prefix = std::string(ProgramName) + ": ";
    FtBackend* used = backend;
    std::optional<TracingBackend> tracing;
    std::optional<VerboseBackend> verbose;
    if (!options.trace.empty() && used) {
        tracing.emplace(*used);
        used = &*tracing;
    }
    if (options.verbose && used) {
        verbose.emplace(*used, io.err, prefix);
        used = &*verbose;
    }
    const DeviceChoice choice{options.serial, options.index};
    ProgrammerOpener opener;
    if (options.serial || options.index)
        opener = [choice] { return OpenChosenProgrammer(choice); };
    const auto words = static_cast<std::size_t>(options.chip.Words());
    run.report.emplace(Progress(io.err, io.errIsTerminal && !options.quiet && !options.json, words), words);
    run.report->stopAsked = [&environment] { return StopSignal(environment) != 0; };
    std::ostream silent(nullptr);
    TerminalMessages messages(options.verbose ? io.err : silent, prefix);
    {
        const FrontEndInstalled installed(used, &*run.report, messages.AsToolkit(), opener, CommandLineWaits);
        if (const auto command = options.Facts().chipCommand) {
            // The frame-byte decoding on every chip, the window's included:
            // it reads on adapters that sample once, twice or continuously.
            CommandSetup setup{options.chip,   ReadDecoding::FrameBytes,   options.fast, options.baud,
                               options.byWord, family::CsFall::AfterClock, std::nullopt, false};
            setup.checkWidth = options.Facts().changesChip && !options.force;
            if (options.RangeWords() != static_cast<std::size_t>(options.chip.Words()))
                setup.range = WordRange{options.FirstWord(), options.RangeWords()};
            CommandResult result = RunChipCommand(*command, setup, image, *run.report, opener);
            run.report->fastRefused = result.fastRefused;
            run.report->transfers = result.transfers;
            run.widthFound = result.widthFound;
            AddOutcome(run, result, choice);
            if (!options.log.empty() && !options.sim && result.outcome != CommandOutcome::NotOpened)
                run.programmer = ProgrammerSerial(choice);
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
        if (auto failure = Saved(options.trace, [&] { ReplaceFileBytes(options.trace, bytes); }))
            run.failures.push_back(*failure);
    }
}

// The virtual programmer's state file: --sim-state as given, or the
// default one of the socket's chip, whose folder is made.
std::variant<std::string, Failure> SimStatePath(const Options& options, const CliEnvironment& environment)
{
    if (!options.simState.empty())
        return options.simState;
    const std::string path = environment.defaultSimState(options.SocketChip());
    if (const int error = MakeFoldersAbove(path))
        return Failure{StatusFile, SystemFileErrorText(error, path)};
    return path;
}

// One chip: the command on the programmer, the state kept, FILE written.
void RunOneChip(RunResult& run, const Words& image, CliStreams& io, const CliEnvironment& environment)
{
    const Options& options = run.options;
    const CliCommandFacts& facts = options.Facts();
    std::optional<SimProgrammer> sim;
    std::shared_ptr<FtBackend> hardware;
    if (options.sim) {
        auto path = SimStatePath(options, environment);
        if (auto* failure = std::get_if<Failure>(&path)) {
            run.failures.push_back(*failure);
            return;
        }
        sim.emplace(options, std::get<std::string>(path));
        if (auto failure = sim->Load([&environment] { return StopFailure(environment); })) {
            run.failures.push_back(*failure);
            return;
        }
        run.programmer = "sim";
    } else {
        hardware = environment.makeHardwareBackend();
    }
    RunOnProgrammer(run, sim ? &sim->Backend() : hardware.get(), image, io, environment);
    if (sim)
        if (auto failure = sim->Finish()) {
            run.failures.push_back(*failure);
            run.stateNotSaved = true;
        }

    // read: the file only when every word was read; the old file otherwise.
    if (run.report && facts.savesFile && run.report->outcome == CommandOutcome::Completed &&
        run.report->AllRead()) {
        if (auto failure = SaveWords(options, run.report->WordsRead(options.chip), io.out)) {
            run.failures.push_back(*failure);
            run.fileNotWritten = true;
        }
    }
    if (run.report)
        run.differences = DifferencesOf(facts, *run.report);
}

// The image the command covers, for the log's checksum: what it wrote or
// compared with, or what it read.
std::vector<std::uint8_t> LoggedImage(const RunResult& run, const Words& image)
{
    const Options& options = run.options;
    return PartBytes(options,
                     !options.Facts().loadsFile && run.report ? run.report->WordsRead(options.chip) : image);
}

// The log's line for the run; the commit point of a serial number.
std::optional<Failure> LogRun(const RunResult& run, const Words& image, CliStatus status)
{
    const Options& options = run.options;
    LogEntry entry;
    entry.time = std::chrono::system_clock::now();
    entry.command = options.Facts().name;
    entry.chip = options.chip.Name();
    entry.org = options.chip.WordBits();
    entry.programmer = run.programmer;
    // The image of a command that ran; a file refused before has none.
    if (run.report)
        entry.sha256 = Sha256Hex(LoggedImage(run, image));
    // Only a verified chip takes its number: a failed one's is used again.
    if (run.serialNumber && status == StatusOk)
        entry.serialNumber = run.serialNumber;
    for (const Difference& d : run.differences)
        entry.differences.push_back(d.address);
    entry.status = status;
    entry.elapsedMs = run.elapsedMs;
    if (auto error = AppendLogLine(options.log, LogLine(entry)))
        return Failure{StatusFile, *error};
    return std::nullopt;
}

// Writes the run's diagnostics and results; returns the run's status.
CliStatus WriteRun(RunResult& run, CliStreams& io)
{
    const CliStatus status = StatusFor(ProblemsOf(run));
    // Every path in them shown safely, whichever unit named it.
    for (const Failure& f : run.failures)
        io.err << ProgramName << ": " << Shown(f.text) << "\n";
    if (run.options.json)
        WriteJson(io.out, run, status);
    else
        WriteText(io, run, status);
    return status;
}

std::int64_t MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// stdout flushed and closed; its failure in the system's words.
CliStatus FinishOut(CliStreams& io, CliStatus status)
{
    int error = 0;
    if (io.finishOut) {
        error = io.finishOut();
    } else {
        io.out.flush();
        error = io.out ? 0 : EIO;
    }
    if (error == 0)
        return status;
    io.err << ProgramName << ": stdout: " << std::strerror(error) << "\n";
    // A usage or programmer problem is still the first to tell.
    return status == StatusUsage || status == StatusProgrammer || status == StatusNotReady ||
                   Signalled(status)
               ? status
               : StatusFile;
}

// The serial number the next chip takes; a serial file behind the log's
// last number (a run stopped between its log line and the file's advance)
// is advanced first.
std::optional<Failure> FirstSerial(const Options& options, std::uint64_t& number)
{
    if (options.serialNumber) {
        number = *options.serialNumber;
        return std::nullopt;
    }
    auto read = ReadSerialFile(options.serialFile);
    if (auto* error = std::get_if<std::string>(&read))
        return Failure{StatusFile, *error};
    number = std::get<std::uint64_t>(read);
    if (options.log.empty())
        return std::nullopt;
    auto logged = LastLoggedSerial(options.log);
    if (auto* error = std::get_if<std::string>(&logged))
        return Failure{StatusFile, *error};
    if (const auto last = std::get<std::optional<std::uint64_t>>(logged); last && *last >= number) {
        number = *last + 1;
        if (auto error = WriteSerialFile(options.serialFile, number))
            return Failure{StatusFile, *error};
    }
    return std::nullopt;
}

// The image with `number` in it.
std::variant<Words, Failure> WithSerial(const Options& options, Words image, std::uint64_t number)
{
    auto bytes = SerialBytes(number, options.serialBytes, options.serialFormat);
    if (auto* why = std::get_if<std::string>(&bytes))
        return Failure{StatusUsage, *why};
    files::StoreImageBytes(options.chip, options.serialAt, std::get<std::vector<std::uint8_t>>(bytes), image);
    return image;
}

// One chip from start to its output; the serial number taken where the
// chip verified.
CliStatus ChipRun(const Options& options, const Words& file, std::optional<std::uint64_t> serial,
                  CliStreams& io, const CliEnvironment& environment, RunResult& run)
{
    const Clock::time_point start = Clock::now();
    run.options = options;
    Words image = file;
    if (serial) {
        auto patched = WithSerial(options, image, *serial);
        if (auto* failure = std::get_if<Failure>(&patched))
            run.failures.push_back(*failure);
        else
            image = std::get<Words>(std::move(patched));
        run.serialNumber = serial;
    }
    NoteStop(run, environment);
    if (run.failures.empty())
        RunOneChip(run, image, io, environment);
    NoteStop(run, environment);
    run.elapsedMs = MsSince(start);
    CliStatus status = StatusFor(ProblemsOf(run));
    if (!options.log.empty())
        if (auto failure = LogRun(run, image, status))
            run.failures.push_back(*failure);
    if (status == StatusOk && serial && !options.serialFile.empty() && run.failures.empty())
        if (auto error = WriteSerialFile(options.serialFile, *serial + 1))
            run.failures.push_back({StatusFile, *error});
    return WriteRun(run, io);
}

// --repeat: chips until "q", the end of input or a signal.
CliStatus RepeatRun(const Options& options, const Words& file, std::optional<std::uint64_t> serial,
                    CliStreams& io, const CliEnvironment& environment)
{
    int passed = 0;
    int failed = 0;
    CliStatus stopped = StatusOk;  // a chip's status where a signal stopped it
    for (int chip = 1;; ++chip) {
        RunResult run;
        const CliStatus status = ChipRun(options, file, serial, io, environment, run);
        (status == StatusOk ? passed : failed) += 1;
        if (status == StatusOk && serial)
            ++*serial;
        const char* verdict = status == StatusOk ? "passed" : Signalled(status) ? "stopped" : "failed";
        io.out << "chip " << chip << ": " << verdict << " (" << passed << " passed, " << failed
               << " failed)\n";
        io.out.flush();
        if (Signalled(status)) {
            stopped = status;
            break;
        }
        if (StopSignal(environment) != 0)
            break;
        io.err << "Insert the next chip and press Enter (q and Enter to stop): " << std::flush;
        std::string line;
        if (!std::getline(io.in, line) || line == "q" || StopSignal(environment) != 0)
            break;
    }
    io.out << "totals: " << passed << " passed, " << failed << " failed\n";
    if (stopped != StatusOk)
        return stopped;
    // Ctrl-C at the question stops as "q" does; another signal is told.
    if (const int s = StopSignal(environment); s != 0 && s != SIGINT)
        return static_cast<CliStatus>(StatusSignalled + s);
    return failed == 0 ? StatusOk : StatusChip;
}

// A usage error: its lines on stderr, and with --json its object.
CliStatus UsageError(const QStringList& arguments, const Failure& failure, CliStreams& io,
                     Clock::time_point start)
{
    io.err << ProgramName << ": " << failure.text << "\n"
           << "Try '" << ProgramName << " --help'.\n";
    if (JsonAsked(arguments))
        WriteUsageJson(io.out, failure.text, MsSince(start));
    return StatusUsage;
}

}  // namespace

CliStatus StatusFor(const CliProblems& p)
{
    if (p.signal != 0)
        return static_cast<CliStatus>(StatusSignalled + p.signal);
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
    const Clock::time_point start = Clock::now();
    Options options;
    if (auto failure = ParseOptions(arguments, options, io.out)) {
        if (failure->status == StatusUsage)
            return FinishOut(io, UsageError(arguments, *failure, io, start));
        return FinishOut(io, failure->status);
    }
    if (options.file == "-" && options.Facts().savesFile && io.outIsTerminal)
        return FinishOut(io, UsageError(arguments,
                                        {StatusUsage, "stdout is a terminal; redirect it or give a FILE"}, io,
                                        start));

    // A file to program or compare is read before the programmer is touched,
    // and so is the serial number.
    RunResult early;
    early.options = options;
    Words image(static_cast<std::size_t>(options.chip.Words()), options.chip.WordMask());
    if (options.Facts().loadsFile)
        if (auto failure = LoadWords(options, io.in, image))
            early.failures.push_back(*failure);
    std::optional<std::uint64_t> serial;
    if (early.failures.empty() && options.SerialWanted()) {
        std::uint64_t first = 0;
        if (auto failure = FirstSerial(options, first))
            early.failures.push_back(*failure);
        else
            serial = first;
    }
    // A read the signal cut short is no fault of the file's: the stop alone is told.
    if (auto stop = StopFailure(environment))
        early.failures = {*stop};
    if (!early.failures.empty()) {
        early.elapsedMs = MsSince(start);
        // A chip refused for its file is a line of the log too.
        if (!options.log.empty())
            if (auto failure = LogRun(early, image, StatusFor(ProblemsOf(early))))
                early.failures.push_back(*failure);
        return FinishOut(io, WriteRun(early, io));
    }
    if (options.repeat)
        return FinishOut(io, RepeatRun(options, image, serial, io, environment));
    RunResult run;
    return FinishOut(io, ChipRun(options, image, serial, io, environment, run));
}
