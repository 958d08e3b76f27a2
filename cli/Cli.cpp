// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"

#include "cli/ProbeText.h"

#include "bus/Capture.h"
#include "chip/ChipGeometry.h"
#include "commands/ChipCommands.h"
#include "commands/CommandReport.h"
#include "files/AtomicFile.h"
#include "platform/toolkit/TerminalToolkit.h"
#include "sim/SimState.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualProgrammer.h"

#include "files/ChipImage.h"
#include "link/Devices.h"
#include "commands/FamilyCommands.h"
#include "files/IntelHex.h"
#include "commands/Probe.h"
#include "platform/trace/TracingBackend.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace {

constexpr const char* Program = "spi93c46-cli";
constexpr std::size_t ProgressWidth = 32;

using Bytes = std::vector<std::uint8_t>;

struct Difference {
    std::size_t address;
    std::uint16_t expected;
    WordRead read;
};

// A usage, file or programmer problem that ends the run before the chip
// command, with its status.
struct Failure {
    CliStatus status;
    std::string text;
};

std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

std::string ChipName(const ChipGeometry& chip)
{
    return std::string(chip.Name()) + ", " + std::to_string(chip.WordBits()) + "-bit words";
}

// Hex digits of the chip's highest address and of a word.
int AddressDigits(const ChipGeometry& chip) { return chip.Words() > 0x100 ? 3 : 2; }
int WordDigits(const ChipGeometry& chip) { return chip.WordBits() / 4; }

// Words done of the chip's on a terminal's error stream, redrawn in place.
class Progress {
public:
    Progress(std::ostream& err, bool on, std::size_t words) : err_(err), on_(on), words_(words) {}
    void Show(const char* phase, std::size_t done)
    {
        if (!on_)
            return;
        const std::size_t filled = done * ProgressWidth / words_;
        err_ << "\r" << phase << " [" << std::string(filled, '#') << std::string(ProgressWidth - filled, '.')
             << "] " << done << "/" << words_ << std::flush;
        shown_ = true;
    }
    void Clear()
    {
        if (shown_)
            err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }

private:
    std::ostream& err_;
    bool on_;
    std::size_t words_;
    bool shown_ = false;
};

// What the command reported, kept for the output.
class Report : public CommandObserver {
public:
    Report(Progress& progress, std::size_t words) : reads(words), progress_(progress) {}

    void Started(ChipCommand c) override { command = c; }
    void Wrote(std::size_t address) override { progress_.Show("write ", address + 1); }
    void Read(std::size_t address, const WordRead& read) override
    {
        reads[address] = read;
        progress_.Show(command == ChipCommand::Read ? "read  " : "verify", address + 1);
    }
    void Differs(std::size_t address, std::uint16_t expected, const WordRead& read) override
    {
        differences.push_back({address, expected, read});
    }
    void GaveUp(CommandOutcome, const std::string& text) override { gaveUp = text; }
    void Ended(CommandOutcome o) override
    {
        progress_.Clear();
        outcome = o;
    }

    bool AllRead() const
    {
        for (const auto& read : reads)
            if (!read || !read->ok)
                return false;
        return true;
    }

    ChipCommand command = ChipCommand::Read;
    CommandOutcome outcome = CommandOutcome::NotOpened;
    std::vector<std::optional<WordRead>> reads;
    std::vector<Difference> differences;
    std::string gaveUp;
    std::string fastRefused;  // fast mode's refusal, where it refused

private:
    Progress& progress_;
};

enum class Format { Raw, IntelHex };

struct Options {
    std::string command;
    std::string file;
    bool sim = false;
    std::string simState;
    std::optional<std::string> serial;
    std::optional<std::uint32_t> index;
    Format format = Format::Raw;
    std::string trace;
    bool json = false;
    bool quiet = false;
    ChipGeometry chip;
    bool fast = false;
    std::optional<double> simProgramMs;
};

bool NeedsFile(const std::string& command)
{
    return command == "read" || command == "verify" || command == "write";
}

bool IsCommand(const std::string& command)
{
    return NeedsFile(command) || command == "erase" || command == "pattern" || command == "dump" ||
           command == "probe";
}

Format FormatOf(const std::string& file)
{
    for (const char* ext : {".hex", ".ihex", ".ihx"}) {
        const std::string e(ext);
        if (file.size() > e.size() && file.compare(file.size() - e.size(), e.size(), e) == 0)
            return Format::IntelHex;
    }
    return Format::Raw;
}

std::string UsageText(const QCommandLineParser& parser)
{
    std::string text = parser.helpText().toStdString();
    // The parser names the program by the path it was started with.
    const std::string::size_type options = text.find(" [options]");
    if (text.starts_with("Usage: ") && options != std::string::npos)
        text.replace(7, options - 7, Program);
    text += R"(
Commands:
  probe         what the programmer and the chip answer, and a verdict
  read FILE     the chip into FILE (written only when every word was read)
  verify FILE   the chip against FILE
  write FILE    FILE into the chip, then verify
  erase         erase all, then blank check
  pattern       every word its own address, then verify
  dump          the chip as hex and characters on stdout, 8 words a row

FILE holds the whole chip (raw), or the same bytes as Intel HEX (--format
ihex, or a name ending in .hex, .ihex or .ihx); "-" is stdin or stdout (raw).
16-bit words take two bytes each, low byte first; 8-bit words one byte each.
  --chip  93c46  93c56  93c66  93c76  93c86
  bytes   128    256    512    1024   2048   (either --org)
probe finds the chip's address width without writing (6 to 11 bits), and
from it the word size and the member, or the pair of members that answer
alike (93C56 or 93C66, 93C76 or 93C86): pick one with --chip.

Exit status:
  0  success
  1  the chip is not as asked (a difference, a failed read, a failed blank
     check or verify, no chip answering in probe)
  2  usage
  3  the programmer (not found, refused, a driver error, no answer, an
     adapter probe finds unusable, fast mode refused: run without --fast)
  4  a file
  5  the chip never got ready
Where several apply, the first in the order 2, 3, 5, 4, 1 is the status.
)";
    return text;
}

std::optional<Failure> Parse(const QStringList& arguments, Options& options, std::ostream& out)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads, verifies, writes and erases a 93Cx6 EEPROM (93C46 to 93C86) on an FT245BM bit-bang "
        "programmer."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Shows this help and exits.");
    const QCommandLineOption version({"V", "version"}, "Shows the version and exits.");
    const QCommandLineOption sim("sim", "Uses the virtual programmer instead of USB.");
    const QCommandLineOption simState("sim-state", "Keeps the virtual chip in FILE.", "FILE");
    const QCommandLineOption serial("serial", "Uses the programmer with serial number S.", "S");
    const QCommandLineOption index("index", "Uses the programmer listed at index N.", "N");
    const QCommandLineOption format("format", "The file's format: raw or ihex.", "raw|ihex");
    const QCommandLineOption trace("trace", "Writes what the pins did to FILE.vcd.", "FILE.vcd");
    const QCommandLineOption json("json", "Writes one JSON object to stdout instead of lines.");
    const QCommandLineOption quiet("quiet", "Prints no result lines and no progress, only errors.");
    const QCommandLineOption chip("chip", "The chip: 93c46 (default), 93c56, 93c66, 93c76 or 93c86.", "CHIP");
    const QCommandLineOption org("org", "Its word size, as its ORG pin sets it: 16 (default) or 8.", "16|8");
    const QCommandLineOption fast("fast", "Moves the whole chip in few USB round trips (not probe); write "
                                          "always verifies. Exit status 3 where the programmer cannot.");
    const QCommandLineOption simProgramMs(
        "sim-program-ms", "The virtual chip takes MS ms to program a word, twice that for ERAL (default 2).",
        "MS");
    parser.addOptions({help, version, sim, simState, simProgramMs, serial, index, chip, org, fast, format,
                       trace, json, quiet});
    parser.addPositionalArgument("command", "probe, read, verify, write, erase, pattern or dump.");
    parser.addPositionalArgument("FILE", "The image file of read, verify and write.", "[FILE]");

    QStringList all = arguments;
    all.prepend(QString::fromLatin1(Program));
    if (!parser.parse(all))
        return Failure{StatusUsage, parser.errorText().toStdString()};
    if (parser.isSet(help)) {
        out << UsageText(parser);
        return Failure{StatusOk, {}};
    }
    if (parser.isSet(version)) {
        out << Program << " " << SPI93C46_VERSION << "\n";
        return Failure{StatusOk, {}};
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return Failure{StatusUsage, "no command given"};
    options.command = positional[0].toStdString();
    if (!IsCommand(options.command))
        return Failure{StatusUsage, "unknown command \"" + options.command + "\""};
    const qsizetype wanted = NeedsFile(options.command) ? 2 : 1;
    if (positional.size() < wanted)
        return Failure{StatusUsage, options.command + " needs a FILE"};
    if (positional.size() > wanted)
        return Failure{StatusUsage, "too many arguments for " + options.command};
    if (wanted == 2)
        options.file = positional[1].toStdString();

    options.sim = parser.isSet(sim);
    options.simState = parser.value(simState).toStdString();
    if (parser.isSet(simState) && !options.sim)
        return Failure{StatusUsage, "--sim-state needs --sim"};
    if (parser.isSet(simProgramMs)) {
        bool ok = false;
        const double ms = parser.value(simProgramMs).toDouble(&ok);
        // A ready wait gives up after 200 ms; a longer time is a chip that never gets ready.
        if (!ok || !(ms > 0 && ms <= 1000))
            return Failure{StatusUsage,
                           "--sim-program-ms takes a number of milliseconds above 0, at most 1000"};
        if (!options.sim)
            return Failure{StatusUsage, "--sim-program-ms needs --sim"};
        options.simProgramMs = ms;
    }
    if (parser.isSet(chip)) {
        const auto member = ParseChipMember(parser.value(chip).toStdString());
        if (!member)
            return Failure{StatusUsage, "--chip is 93c46, 93c56, 93c66, 93c76 or 93c86"};
        options.chip.member = *member;
    }
    if (parser.isSet(org)) {
        const auto organisation = ParseOrganisation(parser.value(org).toStdString());
        if (!organisation)
            return Failure{StatusUsage, "--org is 16 or 8"};
        options.chip.organisation = *organisation;
    }
    options.fast = parser.isSet(fast);
    if (options.fast && options.command == "probe")
        return Failure{StatusUsage, "--fast is for read, verify, write, erase, pattern and dump"};
    if (parser.isSet(serial))
        options.serial = parser.value(serial).toStdString();
    if (parser.isSet(index)) {
        bool ok = false;
        const uint n = parser.value(index).toUInt(&ok);
        if (!ok)
            return Failure{StatusUsage, "--index needs a number"};
        options.index = n;
    }
    if (options.serial && options.index)
        return Failure{StatusUsage, "--serial and --index exclude each other"};
    if ((options.serial || options.index) && options.sim)
        return Failure{StatusUsage, "--serial and --index pick a USB programmer, not --sim"};
    options.format = FormatOf(options.file);
    if (parser.isSet(format)) {
        const QString f = parser.value(format);
        if (f == "raw")
            options.format = Format::Raw;
        else if (f == "ihex")
            options.format = Format::IntelHex;
        else
            return Failure{StatusUsage, "--format is raw or ihex"};
    }
    if (options.file == "-" && options.format != Format::Raw)
        return Failure{StatusUsage, "\"-\" is raw only"};
    options.trace = parser.value(trace).toStdString();
    options.json = parser.isSet(json);
    options.quiet = parser.isSet(quiet);
    if (options.json && options.file == "-" && options.command == "read")
        return Failure{StatusUsage, "--json and read - both write to stdout"};
    if (options.json && options.command == "dump")
        return Failure{StatusUsage, "dump writes its rows to stdout; use read --json for the words"};
    return std::nullopt;
}

std::string FileError(const std::string& file, int error)
{
    return file + ": " + ImageFileErrorText(error, file);
}

// No image file comes near this; a device or a pipe that never ends stops here.
constexpr std::size_t MaxFileBytes = 1 << 20;

// Reads to the end, at most MaxFileBytes + 1 bytes; false on a read error
// (a folder given as FILE fails here, with errno EISDIR).
bool ReadAll(std::istream& in, Bytes& bytes)
{
    char chunk[4096];
    while (bytes.size() <= MaxFileBytes && in.read(chunk, sizeof chunk).gcount() > 0)
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    return !in.bad();
}

// The image from FILE into `words`: raw exactly the chip's size, Intel HEX
// every byte of the chip exactly once.
std::optional<Failure> LoadFile(const Options& options, std::istream& in, std::vector<std::uint16_t>& words)
{
    const auto size = static_cast<std::size_t>(options.chip.ImageBytes());
    const std::string name = options.file == "-" ? "stdin" : options.file;
    Bytes bytes;
    if (options.file == "-") {
        if (!ReadAll(in, bytes))
            return Failure{StatusFile, "stdin: read failed"};
    } else {
        std::ifstream file(options.file, std::ios::binary);
        if (!file || !ReadAll(file, bytes))
            return Failure{StatusFile, FileError(options.file, errno)};
    }
    if (bytes.size() > MaxFileBytes)
        return Failure{StatusFile, name + ": more than " + std::to_string(MaxFileBytes) + " bytes"};
    if (options.format == Format::IntelHex) {
        const std::string text(bytes.begin(), bytes.end());
        auto parsed = files::ParseIntelHex(text, size);
        if (auto* error = std::get_if<files::HexError>(&parsed)) {
            std::string where = options.file;
            if (error->line != 0)
                where += ":" + std::to_string(error->line);
            return Failure{StatusFile, where + ": " + error->message};
        }
        bytes = std::get<std::vector<std::uint8_t>>(parsed);
    } else if (bytes.size() != size) {
        return Failure{StatusFile, name + ": " + std::to_string(bytes.size()) + " bytes, not " +
                                       std::to_string(size) + " (" + ChipName(options.chip) + ")"};
    }
    words = files::WordsFromImage(options.chip, bytes);
    return std::nullopt;
}

std::optional<Failure> SaveFile(const Options& options, const std::vector<std::uint16_t>& words,
                                std::ostream& out)
{
    const Bytes raw = files::ImageFromWords(options.chip, words);
    if (options.file == "-") {
        out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
        out.flush();
        return out ? std::nullopt : std::optional<Failure>(Failure{StatusFile, "stdout: write failed"});
    }
    Bytes bytes(raw.begin(), raw.end());
    if (options.format == Format::IntelHex) {
        const std::string text = files::FormatIntelHex(raw);
        bytes.assign(text.begin(), text.end());
    }
    try {
        SaveFileBytes(options.file, bytes);
    } catch (const ImageFileError& error) {
        return Failure{StatusFile, options.file + ": " + error.what()};
    }
    return std::nullopt;
}

// Installs what the run needs below the core and puts back what was there.
class Installed {
public:
    Installed(FtBackend* backend, CommandObserver* observer, Toolkit toolkit, ProgrammerOpener opener)
        : backend_(SetFtBackend(backend)), observer_(SetCommandObserver(observer)),
          capture_(SetCaptureSink(nullptr)), toolkit_(SetToolkit(std::move(toolkit))),
          opener_(SetProgrammerOpener(std::move(opener)))
    {
    }
    ~Installed()
    {
        SetFtBackend(backend_);
        SetCommandObserver(observer_);
        SetCaptureSink(capture_);
        SetToolkit(std::move(toolkit_));
        SetProgrammerOpener(std::move(opener_));
    }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

private:
    FtBackend* backend_;
    CommandObserver* observer_;
    CaptureSink capture_;
    Toolkit toolkit_;
    ProgrammerOpener opener_;
};

char Shown(std::uint8_t byte) { return (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '.'; }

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
                chars += Shown(static_cast<std::uint8_t>(read.value >> 8));
            chars += Shown(static_cast<std::uint8_t>(read.value & 0xFF));
            failed = failed || !read.ok;
        }
        out << " |" << chars << "|\n";
    }
    if (failed)
        out << "! read failed\n";
}

const char* OutcomeName(CommandOutcome outcome)
{
    switch (outcome) {
    case CommandOutcome::NotOpened:
        return "not-opened";
    case CommandOutcome::Completed:
        return "completed";
    case CommandOutcome::NoAnswer:
        return "no-answer";
    case CommandOutcome::NotReady:
        return "not-ready";
    }
    return "";
}

// "what" of the difference lines: the file for verify and write, else what
// the command put there.
const char* ExpectedName(const Options& options)
{
    return options.command == "verify" || options.command == "write" ? "file" : "expected";
}

std::vector<Difference> Differences(const Options& options, const Report& report)
{
    if (options.command != "read" && options.command != "dump")
        return report.differences;
    std::vector<Difference> failed;
    for (std::size_t a = 0; a < report.reads.size(); ++a)
        if (report.reads[a] && !report.reads[a]->ok)
            failed.push_back({a, 0, *report.reads[a]});
    return failed;
}

std::string DifferenceLine(const Options& options, const Difference& d)
{
    const int digits = WordDigits(options.chip);
    std::string line = Hex(static_cast<unsigned>(d.address), AddressDigits(options.chip)) + ": chip " +
                       Hex(d.read.value, digits);
    if (options.command != "read" && options.command != "dump")
        line += std::string(", ") + ExpectedName(options) + " " + Hex(d.expected, digits);
    if (!d.read.ok)
        line += ", read failed";
    return line;
}

// FILE as the lines name it.
std::string FileName(const Options& options)
{
    if (options.file != "-")
        return options.file;
    return options.command == "read" ? "stdout" : "stdin";
}

// The one line that says what the command did.
std::string ResultLine(const Options& options, const Report& report, std::size_t differences, bool fileFailed)
{
    const std::string& c = options.command;
    if (!report.fastRefused.empty())
        return c + ": stopped, fast mode refused";
    switch (report.outcome) {
    case CommandOutcome::NotOpened:
        return c + ": the programmer could not be opened";
    case CommandOutcome::NoAnswer:
        return c + ": no answer from the programmer";
    case CommandOutcome::NotReady:
        return c + ": the chip never got ready";
    case CommandOutcome::Completed:
        break;
    }
    const std::string n = std::to_string(differences);
    const std::string words = std::to_string(report.reads.size()) + " words";
    const std::string file = FileName(options);
    if (c == "read") {
        if (differences != 0)
            return "read: " + n + " words failed to read; " + file + " left as it was";
        return fileFailed ? "read: " + words + " read, but not written to " + file
                          : "read: " + words + " into " + file;
    }
    if (c == "dump")
        return differences == 0 ? "dump: " + words : "dump: " + n + " words failed to read";
    if (c == "verify")
        return differences == 0 ? "verify: the chip matches " + file
                                : "verify: " + n + " words differ from " + file;
    if (c == "write")
        return differences == 0 ? "write: " + file + " written and verified"
                                : "write: " + file + " written, " + n + " words differ";
    if (c == "erase")
        return differences == 0 ? "erase: the chip is erased and blank"
                                : "erase: erased, " + n + " words not blank";
    return differences == 0 ? "pattern: every word holds its address"
                            : "pattern: written, " + n + " words differ";
}

QJsonObject WordJson(std::size_t address, const WordRead& read)
{
    return QJsonObject{{"address", static_cast<int>(address)}, {"value", read.value}, {"ok", read.ok}};
}

struct Run {
    Options options;
    std::optional<Report> report;
    std::optional<family::ProbeReport> probe;
    std::vector<TerminalMessages::Shown> driverErrors;
    std::vector<Failure> failures;  // file problems and the like, with their status
};

CliProblems ProblemsOf(const Run& run, const std::vector<Difference>& differences)
{
    CliProblems p;
    p.programmer = !run.driverErrors.empty();
    for (const Failure& f : run.failures) {
        p.programmer = p.programmer || f.status == StatusProgrammer;
        p.notReady = p.notReady || f.status == StatusNotReady;
        p.file = p.file || f.status == StatusFile;
        p.chip = p.chip || f.status == StatusChip;
    }
    p.chip = p.chip || !differences.empty();
    if (run.report) {
        const CommandOutcome outcome = run.report->outcome;
        p.programmer =
            p.programmer || outcome == CommandOutcome::NotOpened || outcome == CommandOutcome::NoAnswer;
        p.notReady = p.notReady || outcome == CommandOutcome::NotReady;
    }
    return p;
}

// No chip answering is the chip's; every other verdict but "works" is the
// programmer's, or an adapter the probe finds unusable.
CliStatus ProbeStatus(family::ProbeVerdict verdict)
{
    if (verdict == family::ProbeVerdict::Works)
        return StatusOk;
    return verdict == family::ProbeVerdict::NoChip ? StatusChip : StatusProgrammer;
}

QJsonObject ProbeJson(const family::ProbeReport& r)
{
    QJsonArray devices;
    for (const DeviceInfo& d : r.devices)
        devices.append(QJsonObject{{"index", static_cast<qint64>(d.index)},
                                   {"description", QString::fromStdString(d.description)},
                                   {"serial", QString::fromStdString(d.serial)}});
    QJsonArray batches;
    for (const std::uint32_t b : r.batches)
        batches.append(static_cast<qint64>(b));
    QJsonArray members;
    QJsonValue addressBits(QJsonValue::Null);
    QJsonValue wordBits(QJsonValue::Null);
    if (r.width) {
        for (int i = 0; i < r.width->memberCount; ++i)
            members.append(ChipGeometry{r.width->members[i], r.width->organisation}.Name());
        addressBits = r.width->addressBits;
        wordBits = family::ChipOfWidth(r.width).WordBits();
    }
    const QJsonValue firstBatch =
        r.firstBatch ? QJsonValue(std::chrono::duration<double, std::milli>(*r.firstBatch).count())
                     : QJsonValue(QJsonValue::Null);
    return QJsonObject{
        {"devices", devices},
        {"chosen", r.chosen ? QJsonValue(static_cast<qint64>(*r.chosen)) : QJsonValue(QJsonValue::Null)},
        {"reason", QString::fromStdString(r.reason)},
        {"opened", r.opened},
        {"patternBytes", static_cast<qint64>(r.patternBytes)},
        {"samples", static_cast<qint64>(r.samples)},
        {"sampling", family::SamplingKey(r.sampling)},
        {"samplesPerByte", static_cast<int>(r.samplesPerByte)},
        {"outputsEcho", r.echoes},
        {"batches", batches},
        {"firstBatchMs", firstBatch},
        {"widthDone", r.widthDone},
        {"addressBits", addressBits},
        {"wordBits", wordBits},
        {"members", members},
        {"widthText", QString::fromStdString(WidthText(r))},
        {"readDone", r.readDone},
        {"readFrameBytes", static_cast<qint64>(r.readFrameBytes)},
        {"readSamples", static_cast<qint64>(r.readSamples)},
        {"readComplete", r.readComplete},
        {"dummyZero", r.dummyZero},
        {"doIdlesHigh", r.doIdlesHigh},
        {"word0", r.word0},
        {"word0Ok", r.word0Ok},
        {"verdict", family::VerdictKey(r.verdict)},
        {"verdictText", QString::fromStdString(VerdictText(r.verdict))},
        {"why", QString::fromStdString(WhyText(r))},
        {"ok", r.ok},
    };
}

void WriteJson(std::ostream& out, const Run& run, const std::vector<Difference>& differences, int status)
{
    const ChipGeometry& chip = run.options.chip;
    QJsonObject object{{"command", QString::fromStdString(run.options.command)},
                       {"status", status},
                       {"chip", chip.Name()},
                       {"org", chip.WordBits()},
                       {"fast", run.options.fast}};
    if (!run.options.file.empty())
        object["file"] = QString::fromStdString(run.options.file);
    if (run.report) {
        object["outcome"] =
            run.report->fastRefused.empty() ? OutcomeName(run.report->outcome) : "fast-refused";
        QJsonArray words;
        for (std::size_t a = 0; a < run.report->reads.size(); ++a)
            if (run.report->reads[a])
                words.append(WordJson(a, *run.report->reads[a]));
        object["words"] = words;
        QJsonArray diffs;
        for (const Difference& d : differences) {
            QJsonObject entry = WordJson(d.address, d.read);
            if (run.options.command != "read")
                entry["expected"] = d.expected;
            diffs.append(entry);
        }
        object["differences"] = diffs;
        if (!run.report->gaveUp.empty())
            object["gaveUp"] = QString::fromStdString(run.report->gaveUp);
    }
    if (run.probe)
        object["probe"] = ProbeJson(*run.probe);
    QJsonArray errors;
    for (const auto& e : run.driverErrors)
        errors.append(
            QJsonObject{{"text", QString::fromStdString(e.text)}, {"count", static_cast<int>(e.count)}});
    object["driverErrors"] = errors;
    QJsonArray problems;
    for (const Failure& f : run.failures)
        problems.append(QString::fromStdString(f.text));
    object["messages"] = problems;
    out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << "\n";
}

ChipCommand CommandOf(const std::string& command)
{
    if (command == "verify")
        return ChipCommand::Compare;
    if (command == "write")
        return ChipCommand::Program;
    if (command == "erase")
        return ChipCommand::Erase;
    if (command == "pattern")
        return ChipCommand::Pattern;
    return ChipCommand::Read;
}

// The family's instructions for every chip, the window's included: their
// decoding reads on adapters that sample once, twice or continuously.
void RunChipCommand(const Options& options, const std::vector<std::uint16_t>& image, Report& report,
                    const ProgrammerOpener& opener)
{
    report.fastRefused = family::RunFamilyCommand(CommandOf(options.command), options.chip, options.fast,
                                                  image, report, opener)
                             .fastRefused;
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
    Run run;
    Options& options = run.options;
    if (auto failure = Parse(arguments, options, io.out)) {
        if (failure->status == StatusUsage)
            io.err << Program << ": " << failure->text << "\n"
                   << "Try '" << Program << " --help'.\n";
        return failure->status;
    }

    // A file to program or compare is read before the programmer is touched.
    std::vector<std::uint16_t> image;
    if (options.command == "verify" || options.command == "write") {
        if (auto failure = LoadFile(options, io.in, image))
            run.failures.push_back(*failure);
    }

    if (run.failures.empty()) {
        std::shared_ptr<FtBackend> backend;
        std::unique_ptr<VirtualFt245> simulated;
        std::vector<std::uint16_t> simLoaded;  // the virtual chip as its state file gave it
        const std::string statePath =
            options.simState.empty() ? environment.defaultSimState : options.simState;
        std::optional<VirtualClockInstalled> simClock;
        if (options.sim) {
            simulated = MakeVirtualFt245Programmer(options.chip);
            if (options.simProgramMs) {
                const auto word = std::chrono::duration_cast<SimTime>(
                    std::chrono::duration<double, std::milli>(*options.simProgramMs));
                simulated->Chip().SetTiming({word, 2 * word});
            }
            LoadSimState(statePath, *simulated);
            simLoaded = simulated->Chip().Contents();
            backend = std::shared_ptr<FtBackend>(simulated.get(), [](FtBackend*) {});
            simClock.emplace(*simulated);
        } else {
            backend = environment.makeHardwareBackend();
        }
        FtBackend* used = backend.get();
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
        Progress progress(io.err, io.errIsTerminal && !options.quiet && !options.json, words);
        run.report.emplace(progress, words);
        TerminalMessages messages(io.err, std::string(Program) + ": ");
        {
            Installed installed(used, &*run.report, messages.AsToolkit(), opener);
            if (options.command == "probe") {
                run.probe = family::RunProbe(choice);
                run.report.reset();
            } else {
                RunChipCommand(options, image, *run.report, opener);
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
            try {
                SaveFileBytes(options.trace, Bytes(text.begin(), text.end()));
            } catch (const ImageFileError& error) {
                run.failures.push_back({StatusFile, options.trace + ": " + error.what()});
            }
        }
        simClock.reset();
        // Only a chip that changed is written back: read, verify, dump and
        // probe leave the file alone (a rewrite costs two fsyncs).
        if (options.sim && simulated->Chip().Contents() != simLoaded)
            try {
                SaveSimState(statePath, *simulated);
            } catch (const ImageFileError& error) {
                run.failures.push_back({StatusFile, statePath + ": " + error.what()});
            }
        if (run.report && !run.report->fastRefused.empty())
            run.failures.push_back({StatusProgrammer, run.report->fastRefused});
    }

    // read: the file only when every word was read; the image as it was otherwise.
    bool fileFailed = false;
    if (run.report && options.command == "read") {
        if (run.report->outcome == CommandOutcome::Completed && run.report->AllRead()) {
            std::vector<std::uint16_t> words;
            for (const auto& read : run.report->reads)
                words.push_back(read->value);
            if (auto failure = SaveFile(options, words, io.out)) {
                run.failures.push_back(*failure);
                fileFailed = true;
            }
        }
    }

    const std::vector<Difference> differences =
        run.report ? Differences(options, *run.report) : std::vector<Difference>{};
    const int status = StatusFor(ProblemsOf(run, differences));
    // With the data on stdout, the lines go to stderr.
    std::ostream& lines =
        (options.file == "-" && options.command == "read") || options.command == "dump" ? io.err : io.out;
    for (const Failure& f : run.failures)
        io.err << Program << ": " << f.text << "\n";
    if (options.json) {
        WriteJson(io.out, run, differences, status);
    } else if (run.probe) {
        if (!options.quiet)
            for (const std::string& line : ProbeLines(*run.probe))
                io.out << line << "\n";
    } else if (run.report) {
        if (options.command == "dump" && run.report->outcome == CommandOutcome::Completed)
            WriteDump(io.out, options.chip, *run.report);
        if (!options.quiet || status != StatusOk) {
            for (const Difference& d : differences)
                lines << DifferenceLine(options, d) << "\n";
            (status == StatusOk ? lines : io.err)
                << ResultLine(options, *run.report, differences.size(), fileFailed) << "\n";
        }
    }
    io.out.flush();
    return status;
}
