// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Options.h"

#include <QCommandLineParser>

#include <array>
#include <chrono>
#include <utility>

namespace {

Format FormatOf(const std::string& file)
{
    for (const char* ext : {".hex", ".ihex", ".ihx"}) {
        const std::string e(ext);
        if (file.size() > e.size() && file.compare(file.size() - e.size(), e.size(), e) == 0)
            return Format::IntelHex;
    }
    return Format::Raw;
}

constexpr std::array<std::pair<const char*, VirtualSampling>, 3> Samplings = {{
    {"per-byte", VirtualSampling::PerByte},
    {"continuous", VirtualSampling::Continuous},
    {"twice", VirtualSampling::Twice},
}};

template <typename Value, std::size_t N>
std::optional<Value> Named(const std::array<std::pair<const char*, Value>, N>& names, const QString& name)
{
    for (const auto& [text, value] : names)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

constexpr std::array<std::pair<const char*, bool>, 2> UsbPictures = {{{"ample", false}, {"shared", true}}};
constexpr std::array<std::pair<const char*, bool>, 2> FifoFullPictures = {{{"wait", false}, {"drop", true}}};

// The longest DO delay the family's datasheets give, the NM93CS46 class's.
constexpr unsigned MaxDoDelayNs = 2000;
// The FT245BM's pins keep their pace up to 16 x 3 MBd; below 300 baud a
// whole-chip read would take minutes.
constexpr std::uint32_t MinBaud = 300;
constexpr std::uint32_t MaxBaud = 3'000'000;

std::string UsageText(const QCommandLineParser& parser)
{
    std::string text = parser.helpText().toStdString();
    // The parser names the program by the path it was started with.
    const std::string::size_type options = text.find(" [options]");
    if (text.starts_with("Usage: ") && options != std::string::npos)
        text.replace(7, options - 7, ProgramName);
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

}  // namespace

std::optional<Failure> ParseOptions(const QStringList& arguments, Options& options, std::ostream& out)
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
    const QCommandLineOption simSampling(
        "sim-sampling",
        "How the virtual programmer samples the pins: per-byte (default, one sample per written byte), "
        "continuous (in USB packets) or twice (two per written byte).",
        "MODE");
    const QCommandLineOption simUsb(
        "sim-usb",
        "The virtual bus: ample (default, 16 packets a frame each way) or shared (19 bulk packets a frame "
        "for both directions, as full-speed USB carries at most).",
        "ample|shared");
    const QCommandLineOption simFifoFull(
        "sim-fifo-full",
        "When the virtual FT245BM's sample FIFO is full: wait (default, the pins wait) or drop (the pins go "
        "on, the samples are lost).",
        "wait|drop");
    const QCommandLineOption simDoDelay(
        "sim-do-delay", "The virtual chip's DO changes NS ns after the edge that causes it (0 to 2000).",
        "NS");
    const QCommandLineOption simBusyRestart(
        "sim-busy-restart", "The virtual chip, busy, takes the first start bit after it gets ready.");
    const QCommandLineOption simNoSequential(
        "sim-no-sequential", "The virtual chip has no sequential read: DO floats high after the first word.");
    const QCommandLineOption simSlowCell(
        "sim-slow-cell",
        "The virtual chip's word ADDR takes 10 ms to program, the datasheets' longest (ERAL 15 ms).", "ADDR");
    const QCommandLineOption baud(
        "baud",
        "Pins at 16 x B bytes a second (default 57600; with --fast 19200, whose samples fit a shared "
        "full-speed bus).",
        "B");
    const QCommandLineOption byWord("by-word", "erase: ERASE each word instead of ERAL (below 4.5 V).");
    parser.addOptions({help,
                       version,
                       sim,
                       simState,
                       simProgramMs,
                       simSampling,
                       simUsb,
                       simFifoFull,
                       simDoDelay,
                       simBusyRestart,
                       simNoSequential,
                       simSlowCell,
                       serial,
                       index,
                       chip,
                       org,
                       fast,
                       baud,
                       byWord,
                       format,
                       trace,
                       json,
                       quiet});
    parser.addPositionalArgument("command", "probe, read, verify, write, erase, pattern or dump.");
    parser.addPositionalArgument("FILE", "The image file of read, verify and write.", "[FILE]");

    QStringList all = arguments;
    all.prepend(QString::fromLatin1(ProgramName));
    if (!parser.parse(all))
        return Failure{StatusUsage, parser.errorText().toStdString()};
    if (parser.isSet(help)) {
        out << UsageText(parser);
        return Failure{StatusOk, {}};
    }
    if (parser.isSet(version)) {
        out << ProgramName << " " << SPI93C46_VERSION << "\n";
        return Failure{StatusOk, {}};
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return Failure{StatusUsage, "no command given"};
    const std::string name = positional[0].toStdString();
    const auto command = CliCommandNamed(name);
    if (!command)
        return Failure{StatusUsage, "unknown command \"" + name + "\""};
    options.command = *command;
    const qsizetype wanted = options.Facts().needsFile ? 2 : 1;
    if (positional.size() < wanted)
        return Failure{StatusUsage, name + " needs a FILE"};
    if (positional.size() > wanted)
        return Failure{StatusUsage, "too many arguments for " + name};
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
    VirtualBehaviour& behaviour = options.simBehaviour;
    if (parser.isSet(simSampling)) {
        const auto sampling = Named(Samplings, parser.value(simSampling));
        if (!sampling)
            return Failure{StatusUsage, "--sim-sampling is per-byte, continuous or twice"};
        behaviour.sampling = *sampling;
    }
    if (parser.isSet(simUsb)) {
        const auto shared = Named(UsbPictures, parser.value(simUsb));
        if (!shared)
            return Failure{StatusUsage, "--sim-usb is ample or shared"};
        behaviour.sharedUsb = *shared;
    }
    if (parser.isSet(simFifoFull)) {
        const auto drop = Named(FifoFullPictures, parser.value(simFifoFull));
        if (!drop)
            return Failure{StatusUsage, "--sim-fifo-full is wait or drop"};
        behaviour.dropWhenFifoFull = *drop;
    }
    if (parser.isSet(simDoDelay)) {
        bool ok = false;
        const uint ns = parser.value(simDoDelay).toUInt(&ok);
        if (!ok || ns > MaxDoDelayNs)
            return Failure{StatusUsage, "--sim-do-delay takes a number of nanoseconds from 0 to 2000"};
        behaviour.doDelay = std::chrono::nanoseconds(ns);
    }
    behaviour.busyRestart = parser.isSet(simBusyRestart);
    behaviour.noSequentialRead = parser.isSet(simNoSequential);
    if (parser.isSet(simSlowCell)) {
        bool ok = false;
        const uint address = parser.value(simSlowCell).toUInt(&ok, 0);
        if (!ok || address > 0xFFFF)
            return Failure{StatusUsage, "--sim-slow-cell needs a word address"};
        options.simSlowCell = static_cast<int>(address);
    }
    for (const auto* option :
         {&simSampling, &simUsb, &simFifoFull, &simDoDelay, &simBusyRestart, &simNoSequential, &simSlowCell})
        if (parser.isSet(*option) && !options.sim)
            return Failure{StatusUsage, "--" + option->names().constFirst().toStdString() + " needs --sim"};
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
    if (options.simSlowCell) {
        if (*options.simSlowCell >= options.chip.Words())
            return Failure{StatusUsage, "--sim-slow-cell is past the chip's last word"};
        behaviour.slowCell = options.simSlowCell;
    }
    if (parser.isSet(baud)) {
        bool ok = false;
        const uint b = parser.value(baud).toUInt(&ok);
        if (!ok || b < MinBaud || b > MaxBaud)
            return Failure{StatusUsage, "--baud takes a rate from 300 to 3000000"};
        options.baud = b;
    }
    options.byWord = parser.isSet(byWord);
    if (options.byWord && options.command != CliCommand::Erase)
        return Failure{StatusUsage, "--by-word is for erase"};
    options.fast = parser.isSet(fast);
    if (options.fast && !options.Facts().chipCommand)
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
    if (options.json && options.file == "-" && options.Facts().savesFile)
        return Failure{StatusUsage, "--json and read - both write to stdout"};
    if (options.json && options.Facts().rowsOnStdout)
        return Failure{StatusUsage, "dump writes its rows to stdout; use read --json for the words"};
    return std::nullopt;
}
