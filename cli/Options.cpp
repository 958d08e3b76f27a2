// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Options.h"

#include "cli/Arguments.h"
#include "bus/FastWrite93Cx6.h"
#include "link/D2XXUnit.h"
#include "platform/d2xx/BaudDivisor.h"

#include <QCommandLineParser>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <string_view>
#include <utility>

namespace {

// By the name's extension, whatever its case: FILE.HEX is Intel HEX too.
Format FormatOf(const std::string& file)
{
    // The extensions stand in lower case because the comparison lowers just the file name's
    // characters; an upper-case entry here would match nothing.
    for (const std::string_view ext : {".hex", ".ihex", ".ihx"}) {
        // Keeps the subtraction below from wrapping around for a short name, and leaves a file
        // called just ".hex" raw.
        if (file.size() <= ext.size())
            continue;
        // For "chip.HEX" and ".hex" the tail starts at 8 - 4 = 4 and is ".HEX", which matches once
        // lowered.
        const std::string_view tail = std::string_view(file).substr(file.size() - ext.size());
        if (std::equal(tail.begin(), tail.end(), ext.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return Format::IntelHex;
    }
    // Also the result for "-" and for a command without FILE, so Intel HEX through stdin or stdout
    // has to be asked for with --format.
    return Format::Raw;
}

// A byte count or address: decimal, or hex with 0x. Not C's other bases: a
// leading 0 is no octal, "010" is ten bytes.
std::optional<std::size_t> ByteCount(const QString& text)
{
    // The prefix is cut off here and the base given explicitly, so "0x10" and "0X10" are sixteen
    // while "10" is ten.
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const QString digits = hex ? text.mid(2) : text;
    // The number conversion would take a leading plus, so signs are turned away first; "0x" with
    // nothing after it ends here too.
    if (digits.isEmpty() || digits.startsWith('+') || digits.startsWith('-'))
        return std::nullopt;
    bool ok = false;
    const qulonglong n = digits.toULongLong(&ok, hex ? 16 : 10);
    if (!ok)
        return std::nullopt;
    return static_cast<std::size_t>(n);
}

// The checks that need the chip: the part of it, the serial number's place.
std::optional<Failure> CheckRange(Options& options)
{
    // The chip's size in bytes is the same with either word size, 128 for a 93C46, so the limits
    // below count bytes and not words.
    const auto bytes = static_cast<std::size_t>(options.chip.ImageBytes());
    const std::string chip = options.chip.Name();
    const bool words16 = options.chip.WordBits() == 16;
    // This test has to come first: it keeps bytes - options.offset below at 1 or more, where a
    // larger offset would wrap around to a huge number.
    if (options.offset >= bytes)
        return Failure{StatusUsage, "--offset is past the chip's end (a " + chip + " holds " +
                                        std::to_string(bytes) + " bytes)"};
    // A length of 0 is refused rather than taken as "the rest". On a 93C46 from offset 120, 1 to 8
    // bytes are left.
    if (options.length && (*options.length == 0 || *options.length > bytes - options.offset))
        return Failure{StatusUsage, "--length takes 1 to " + std::to_string(bytes - options.offset) +
                                        " bytes from that offset"};
    // A 16-bit word is two bytes of FILE, so an odd start or length would cut a word in half; with
    // 8-bit words any byte will do.
    if (words16 && (options.offset % 2 != 0 || options.RangeBytes() % 2 != 0))
        return Failure{StatusUsage, "--offset and --length are even with 16-bit words"};
    // --serial-at counts from the chip's first byte, not from FILE's: with --offset 64, the first
    // byte written is --serial-at 64. The end is exclusive, so on a whole 93C46 four bytes at 124
    // just fit, 124 + 4 = 128.
    if (options.SerialWanted()) {
        const std::size_t first = options.offset;
        const std::size_t end = first + options.RangeBytes();
        if (options.serialAt < first || options.serialAt + options.serialBytes > end)
            return Failure{StatusUsage, "--serial-at and --serial-bytes lie outside the bytes written"};
    }
    return std::nullopt;
}

// What --sim-sampling accepts. Its help and its error message spell the same names out by hand, so
// a new entry needs both changed.
constexpr std::array<std::pair<const char*, VirtualSampling>, 3> Samplings = {{
    {"per-byte", VirtualSampling::PerByte},
    {"continuous", VirtualSampling::Continuous},
    {"twice", VirtualSampling::Twice},
}};

// Looks a typed name up in one of the tables here, exactly and with its case. No match gives
// nullopt, and the caller words the error, since it knows which option was meant.
template <typename Value, std::size_t N>
std::optional<Value> Named(const std::array<std::pair<const char*, Value>, N>& names, const QString& name)
{
    for (const auto& [text, value] : names)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

// The bool is what goes into the behaviour as it stands: sharedUsb for this table,
// dropWhenFifoFull for the next.
constexpr std::array<std::pair<const char*, bool>, 2> UsbPictures = {{{"ample", false}, {"shared", true}}};
constexpr std::array<std::pair<const char*, bool>, 2> FifoFullPictures = {{{"wait", false}, {"drop", true}}};

// The longest DO delay the family's datasheets give, the NM93CS46 class's.
constexpr unsigned MaxDoDelayNs = 2000;
// The FT245BM's pins keep their pace up to 16 x 3 MBd. The ready wait reads
// the pins once its 21-byte frame is sent; below 2400 baud the frame takes
// more than the half millisecond the reading may come after it, the reading
// sees the pins before the chip has started, and the next WRITE meets a
// busy chip.
constexpr std::uint32_t MinBaud = 2400;
// With MinBaud this bounds --baud in ParseOptions, whose message and the help write the numbers
// out, so they change together.
constexpr std::uint32_t MaxBaud = 3'000'000;
// At least two slots of a shared frame stay the programmer's, one for
// each direction.
constexpr unsigned MinSharedSlots = 2;
constexpr unsigned MaxInFlight = 16;
// Two 1 ms frames, the slowest host the virtual programmer models.
constexpr unsigned MaxTurnaroundUs = 2000;

// --fast write, pattern and erase: the first WRITE's clocks (6 ms) and
// ERAL's (the datasheets' longest, 15 ms) are one frame that grows with the
// pace. A --baud whose frame does not fit is refused here, with the fastest
// that does: pin paces grow with the baud, so the search halves.
std::optional<Failure> CheckFastPace(const Options& options)
{
    // Judges just a rate the user gave; without --baud there is nothing to refuse here.
    if (!options.fast || !options.baud)
        return std::nullopt;
    // Dereferenced without a test because ParseOptions has already refused --fast for a command
    // without a chipCommand; this check must stay behind that one.
    const ChipCommand command = *options.Facts().chipCommand;
    // The commands with a long frame. An erase by word sends ERASE for each word and no ERAL, so
    // the 15 ms frame does not arise; read, verify and dump pass without a check.
    const bool writes = command == ChipCommand::Program || command == ChipCommand::Pattern;
    const bool erases = command == ChipCommand::Erase && !options.byWord;
    if (!writes && !erases)
        return std::nullopt;
    // True if the command's longest frame at this rate goes into the output buffer in one piece.
    // The frame lasts a fixed time, so its bytes grow with the rate: at 57600 baud, 16 x 57600 pin
    // bytes a second, 6 ms alone are about 5530 bytes.
    const auto fits = [&](std::uint32_t baud) {
        // A rate the driver refuses lies above 1.4 MBd, far too fast as well.
        const auto pinBytesPerSecond = BitBangPinBytesPerSecond(baud);
        // Counting a refused rate as too fast also keeps the search below sound, which needs every
        // rate above the limit to fail.
        if (!pinBytesPerSecond)
            return false;
        // The frame functions take pin bytes per millisecond, so 921,600 a second go in as 921.6.
        const double perMs = *pinBytesPerSecond / 1000;
        const std::uint32_t longest = writes ? family::LongestWriteFrame(options.chip, perMs)
                                             : family::LongestEraseFrame(options.chip, perMs);
        return longest <= OutBufferSize;
    };
    if (fits(*options.baud))
        return std::nullopt;
    // The search keeps two ends: fitting is a rate that fits, tooFast one that does not. MinBaud
    // is taken to fit without a test, so raising it or lengthening the frames calls for a look at
    // this.
    std::uint32_t fitting = MinBaud;  // fits
    std::uint32_t tooFast = *options.baud;
    // Stops when the ends are neighbours, which makes fitting the fastest rate that fits. The
    // range is under 3,000,000, less than 2 to the 22nd, so about 22 rounds suffice.
    while (tooFast - fitting > 1) {
        // With the ends at least 2 apart, the middle lies strictly between them, as 2401 does for
        // 2400 and 2403, so each round narrows the range and the loop ends.
        const std::uint32_t middle = fitting + (tooFast - fitting) / 2;
        (fits(middle) ? fitting : tooFast) = middle;
    }
    // Names the rate found, so the user can repeat the command with it instead of guessing.
    return Failure{StatusUsage, std::string("--fast ") + options.Facts().name + " takes --baud " +
                                    std::to_string(fitting) +
                                    " at most: " + (writes ? "the first WRITE's 6 ms" : "ERAL's 15 ms") +
                                    " of clocks must fit one frame"};
}

// --offset and --length, for the commands that move FILE.
std::optional<Failure> ParsePart(const QCommandLineParser& parser, const QCommandLineOption& offset,
                                 const QCommandLineOption& length, Options& options)
{
    // With neither option given, Options keeps its defaults and the fast check further down does
    // not apply.
    if (!parser.isSet(offset) && !parser.isSet(length))
        return std::nullopt;
    const CliCommand c = options.command;
    // Tests whether the options were given, not their values: even --offset 0 is refused for erase
    // or dump.
    if (c != CliCommand::Read && c != CliCommand::Verify && c != CliCommand::Write)
        return Failure{StatusUsage, "--offset and --length are for read, verify and write"};
    if (parser.isSet(offset)) {
        // Just the form of the number is checked here. Whether it lies within the chip is for
        // CheckRange, which runs at the end of ParseOptions.
        const auto n = ByteCount(parser.value(offset));
        if (!n)
            return Failure{StatusUsage, "--offset takes a number of bytes"};
        options.offset = *n;
    }
    if (parser.isSet(length)) {
        const auto n = ByteCount(parser.value(length));
        if (!n)
            return Failure{StatusUsage, "--length takes a number of bytes"};
        // Left unset when --length is not given, which is not the same as 0: CheckRange refuses a
        // 0.
        options.length = *n;
    }
    // The whole-chip write covers every word; a part is written word by word.
    if (options.fast && c == CliCommand::Write)
        return Failure{StatusUsage, "--fast writes the whole chip; drop it for --offset or --length"};
    return std::nullopt;
}

// Bundles the five options for ParseProduction. They are references to locals of ParseOptions, so
// this must not outlive that call. All five have the same type, and the caller fills them by
// position: a changed order here would swap options without a compile error.
struct SerialOptions {
    const QCommandLineOption& number;
    const QCommandLineOption& file;
    const QCommandLineOption& at;
    const QCommandLineOption& bytes;
    const QCommandLineOption& format;
};

// Checks the combination of options first, then each value, then the number against its format.
// Values go into options as they pass, so after a failure some may already be set.
std::optional<Failure> ParseProduction(const QCommandLineParser& parser, const SerialOptions& serial,
                                       Options& options)
{
    // One serial option is enough to ask for a serial number, so --serial-bytes alone is told what
    // is missing instead of being ignored.
    const bool any = parser.isSet(serial.number) || parser.isSet(serial.file) || parser.isSet(serial.at) ||
                     parser.isSet(serial.bytes) || parser.isSet(serial.format);
    if (!any)
        return std::nullopt;
    if (options.command != CliCommand::Write)
        return Failure{StatusUsage, "serial numbers are for write"};
    // Equal means both given or neither given, so one test refuses the two wrong cases.
    if (parser.isSet(serial.number) == parser.isSet(serial.file))
        return Failure{StatusUsage, "a serial number needs one of --serial-number and --serial-file"};
    if (!parser.isSet(serial.at))
        return Failure{StatusUsage, "a serial number needs --serial-at"};
    if (parser.isSet(serial.number)) {
        bool ok = false;
        // Base 10 is given explicitly, so a number with leading zeros such as 0042 is forty-two;
        // hex is not taken here, unlike for --serial-at.
        const qulonglong n = parser.value(serial.number).toULongLong(&ok, 10);
        if (!ok)
            return Failure{StatusUsage, "--serial-number takes a decimal number"};
        options.serialNumber = n;
    }
    // Without --serial-file the parser returns an empty string, and ParseOptions later tests for
    // that to see whether there is a file.
    options.serialFile = BytesOfArgument(parser.value(serial.file));
    const auto at = ByteCount(parser.value(serial.at));
    if (!at)
        return Failure{StatusUsage, "--serial-at takes a byte address"};
    // Whether this place lies within the bytes written is tested in CheckRange, once the chip, the
    // offset and the length are known.
    options.serialAt = *at;
    if (parser.isSet(serial.bytes)) {
        bool ok = false;
        // Without --serial-bytes the width in Options stands, and the trial further down uses it.
        const uint k = parser.value(serial.bytes).toUInt(&ok);
        // A 64-bit number takes at most 20 digits.
        if (!ok || k < 1 || k > 20)
            return Failure{StatusUsage, "--serial-bytes takes 1 to 20"};
        options.serialBytes = k;
    }
    if (parser.isSet(serial.format)) {
        const auto format = SerialFormatNamed(parser.value(serial.format).toStdString());
        if (!format)
            return Failure{StatusUsage, "--serial-format is le, be, ascii or bcd"};
        options.serialFormat = *format;
    }
    // The number's bytes are known now when it is given; from a file, when it is read.
    if (options.serialNumber) {
        // A trial run: the bytes are dropped and just a refusal counts, whose text becomes the
        // usage error. So a number that cannot be written in this width and format is reported
        // while the options are parsed.
        const auto bytes = SerialBytes(*options.serialNumber, options.serialBytes, options.serialFormat);
        if (const auto* why = std::get_if<std::string>(&bytes))
            return Failure{StatusUsage, *why};
    }
    return std::nullopt;
}

// The parser's own help with the program's name put right, then a text kept by hand. The parser
// does not know that second part: a changed command, extension or exit status has to be changed
// there too.
std::string UsageText(const QCommandLineParser& parser)
{
    std::string text = parser.helpText().toStdString();
    // The parser names the program by the path it was started with.
    const std::string::size_type options = text.find(" [options]");
    // 7 is the length of "Usage: ". For "Usage: /usr/bin/x [options]" the options start at 17, so
    // the 10 characters from 7 are replaced. Help text of another form is left as it is.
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
  blank         every word reads erased (FFFF, or FF with 8-bit words)

FILE holds the whole chip (raw), or the same bytes as Intel HEX (--format
ihex, or a name ending in .hex, .ihex or .ihx, in any case); "-" is stdin or
stdout. With --offset and --length, FILE holds just those bytes of the chip.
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
  6  out of memory
  129, 130, 143  stopped by SIGHUP, SIGINT (Ctrl-C), SIGTERM
Where several apply, a signal's status comes first, then the first in the
order 2, 3, 5, 4, 1.
)";
    return text;
}

}  // namespace

// Fills options from the command line. No value means the command can run; a Failure means stop,
// which after help or version has StatusOk. The order of the steps counts: the command comes
// before anything that asks Facts(), the chip before the checks that depend on its size, and
// CheckRange last. After a Failure, options may be half filled and should not be run.
std::optional<Failure> ParseOptions(const QStringList& arguments, Options& options, std::ostream& out)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reads, verifies, writes and erases a 93Cx6 EEPROM (93C46 to 93C86) on an FT245BM bit-bang "
        "programmer."));
    // Lets -json stand for --json, and JsonAsked follows the same rule. In return, short options
    // cannot be joined: -vh is one option called "vh".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({"h", "help"}, "Shows this help and exits.");
    // Capital V, because small v is --verbose; the parser tells the two apart by case.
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
    const QCommandLineOption simUsbSlots(
        "sim-usb-slots",
        "With --sim-usb shared: N bulk slots a frame (2 to 19, default 19; 17 keeps USB's reserve for "
        "control transfers).",
        "N");
    const QCommandLineOption simUsbForeign(
        "sim-usb-foreign",
        "With --sim-usb shared: another device takes N of each frame's slots, spread over the frame (0 to "
        "the slots less 2).",
        "N");
    // The default in this text comes from InTransfersQueued, so it follows that constant; the
    // upper limit is typed and has to be kept equal to MaxInFlight.
    const QCommandLineOption simUsbInFlight(
        "sim-usb-in-flight",
        "The virtual host keeps N bulk-IN transfers queued (1 to 16, default " +
            QString::number(InTransfersQueued) + ").",
        "N");
    const QCommandLineOption simUsbTurnaround(
        "sim-usb-turnaround",
        "The virtual host queues an IN transfer again US microseconds after it ends (0 to 2000, default "
        "0); while all are out, the samples wait in the FIFO.",
        "US");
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
        "The virtual chip's word ADDR takes 15 ms to program, the datasheets' longest (ERAL and WRAL "
        "too).",
        "ADDR");
    const QCommandLineOption baud(
        "baud",
        "Pins at 16 x B bytes a second (default 57600; with --fast 19200, whose samples fit a shared "
        "full-speed bus).",
        "B");
    const QCommandLineOption byWord("by-word", "erase: ERASE each word instead of ERAL (below 4.5 V).");
    const QCommandLineOption verbose({"v", "verbose"}, "Prints the driver's texts and each step on stderr.");
    const QCommandLineOption simSocket(
        "sim-socket", "The chip really in the virtual programmer's socket (default: --chip and --org).",
        "CHIP[:ORG]");
    const QCommandLineOption simNew("sim-new",
                                    "Starts the virtual chip afresh, erased, whatever its state held.");
    const QCommandLineOption wait("wait",
                                  "Waits while another command holds the virtual programmer, instead of "
                                  "refusing.");
    const QCommandLineOption force("force",
                                   "write, erase, pattern: skips the check that the chip answers as --chip.");
    const QCommandLineOption offset("offset", "read, verify, write: from byte BYTES of the chip.", "BYTES");
    const QCommandLineOption length("length", "read, verify, write: BYTES bytes of the chip.", "BYTES");
    const QCommandLineOption serialNumber("serial-number", "write: patches N into the image.", "N");
    const QCommandLineOption serialFile(
        "serial-file", "write: takes N from FILE, and advances it after each verified chip.", "FILE");
    const QCommandLineOption serialAt("serial-at", "The serial number's first byte in the chip.", "BYTES");
    const QCommandLineOption serialBytes("serial-bytes", "The serial number's bytes (default 4).", "K");
    const QCommandLineOption serialFormat(
        "serial-format", "The serial number as le (default), be, ascii or bcd.", "le|be|ascii|bcd");
    const QCommandLineOption log("log", "Appends one JSON line a command to FILE.", "FILE");
    const QCommandLineOption repeat("repeat", "One chip after another: Enter for the next, q to stop.");
    // An option has to be in this list as well as declared above, or the parser refuses it as
    // unknown.
    parser.addOptions({help,
                       version,
                       sim,
                       simState,
                       simProgramMs,
                       simSampling,
                       simUsb,
                       simUsbSlots,
                       simUsbForeign,
                       simUsbInFlight,
                       simUsbTurnaround,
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
                       quiet,
                       verbose,
                       simSocket,
                       simNew,
                       wait,
                       force,
                       offset,
                       length,
                       serialNumber,
                       serialFile,
                       serialAt,
                       serialBytes,
                       serialFormat,
                       log,
                       repeat});
    parser.addPositionalArgument("command", "probe, read, verify, write, erase, pattern, dump or blank.");
    parser.addPositionalArgument("FILE", "The image file of read, verify and write.", "[FILE]");

    // The parser skips the first entry as the program's name, and `arguments` comes without one;
    // without this line the command itself would be skipped.
    QStringList all = arguments;
    all.prepend(QString::fromLatin1(ProgramName));
    // parse() hands an error back, where process() would print it and exit, so the caller can
    // still choose between text and JSON.
    if (!parser.parse(all))
        return Failure{StatusUsage, parser.errorText().toStdString()};
    // Help and version come before the test for a command, so they work alone; an unknown option
    // has already been refused by then.
    if (parser.isSet(help)) {
        out << UsageText(parser);
        // A Failure with StatusOk and no text: nothing went wrong, but the caller must not go on
        // to run a command.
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
    // From here on Facts() describes this command, and many checks below rely on it.
    options.command = *command;
    // The command's name counts as one, so a command with FILE takes two positional arguments and
    // the others one. Both directions are checked, so a stray word is not ignored.
    const qsizetype wanted = options.Facts().needsFile ? 2 : 1;
    if (positional.size() < wanted)
        return Failure{StatusUsage, name + " needs a FILE"};
    if (positional.size() > wanted)
        return Failure{StatusUsage, "too many arguments for " + name};
    if (wanted == 2)
        options.file = BytesOfArgument(positional[1]);

    // Set before the other simulator options are read, because their checks ask for it.
    options.sim = parser.isSet(sim);
    options.simState = BytesOfArgument(parser.value(simState));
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
    // A reference, so each option below goes straight into options.simBehaviour, and what is not
    // given keeps its default there.
    VirtualBehaviour& behaviour = options.simBehaviour;
    // Kept aside because --org is read further down; the two are brought together once both are
    // known.
    std::optional<Organisation> socketOrganisation;  // without one, --org's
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
    // Has to stay ahead of --sim-usb-foreign, whose limit is worked out from the slots set here.
    if (parser.isSet(simUsbSlots)) {
        bool ok = false;
        const uint n = parser.value(simUsbSlots).toUInt(&ok);
        if (!ok || n < MinSharedSlots || n > Ft245Device::kSharedSlots)
            return Failure{StatusUsage, "--sim-usb-slots takes 2 to 19"};
        behaviour.sharedSlots = n;
    }
    if (parser.isSet(simUsbForeign)) {
        bool ok = false;
        const uint n = parser.value(simUsbForeign).toUInt(&ok);
        // Slots below MinSharedSlots were refused above, so this does not go below 0. With
        // --sim-usb-slots 17 another device may take 0 to 15.
        const unsigned most = behaviour.sharedSlots - MinSharedSlots;
        if (!ok || n > most)
            return Failure{StatusUsage, "--sim-usb-foreign takes 0 to " + std::to_string(most) + " of " +
                                            std::to_string(behaviour.sharedSlots) +
                                            " slots (two stay the programmer's)"};
        behaviour.foreignSlots = n;
    }
    if (parser.isSet(simUsbInFlight)) {
        bool ok = false;
        const uint n = parser.value(simUsbInFlight).toUInt(&ok);
        // A 0 is refused, since a host with no transfer queued would take no samples at all.
        if (!ok || n < 1 || n > MaxInFlight)
            return Failure{StatusUsage, "--sim-usb-in-flight takes 1 to 16 transfers"};
        behaviour.inFlight = n;
    }
    if (parser.isSet(simUsbTurnaround)) {
        bool ok = false;
        const uint us = parser.value(simUsbTurnaround).toUInt(&ok);
        if (!ok || us > MaxTurnaroundUs)
            return Failure{StatusUsage, "--sim-usb-turnaround takes a number of microseconds from 0 to 2000"};
        behaviour.turnaround = std::chrono::microseconds(us);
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
    // These two are plain switches without a value to check; that they need --sim is tested in the
    // loop below.
    behaviour.busyRestart = parser.isSet(simBusyRestart);
    behaviour.noSequentialRead = parser.isSet(simNoSequential);
    if (parser.isSet(simSlowCell)) {
        bool ok = false;
        // Base 0 follows C's rules: 0x10 is word 16, and 010 is word 8, not ten as in ByteCount.
        const uint address = parser.value(simSlowCell).toUInt(&ok, 0);
        // A first bound that makes the cast to int fit. Whether the chip has such a word is tested
        // below, once the chip in the socket is known.
        if (!ok || address > 0xFFFF)
            return Failure{StatusUsage, "--sim-slow-cell needs a word address"};
        options.simSlowCell = static_cast<int>(address);
    }
    if (parser.isSet(simSocket)) {
        // "93c56:8" gives a member and an organisation, "93c56" just a member. split() returns at
        // least one part even for an empty value, so parts[0] exists.
        const QStringList parts = parser.value(simSocket).split(':');
        const auto member = ParseChipMember(parts[0].toStdString());
        std::optional<Organisation> organisation;
        if (parts.size() == 2)
            organisation = ParseOrganisation(parts[1].toStdString());
        if (!member || parts.size() > 2 || (parts.size() == 2 && !organisation))
            return Failure{StatusUsage, "--sim-socket is a chip (93c46 ... 93c86), or a chip:16 or chip:8"};
        // Word16 merely fills the place until --org has been read; the real organisation is put in
        // further down.
        options.simSocket = ChipGeometry{*member, Organisation::Word16};
        socketOrganisation = organisation;
    }
    options.simNew = parser.isSet(simNew);
    options.wait = parser.isSet(wait);
    // One place for the rule that these need --sim; a new simulator option belongs in this list.
    // --sim-state and --sim-program-ms have their own check above.
    for (const auto* option : {&simSampling, &simUsb, &simUsbSlots, &simUsbForeign, &simUsbInFlight,
                               &simUsbTurnaround, &simFifoFull, &simDoDelay, &simBusyRestart,
                               &simNoSequential, &simSlowCell, &simSocket, &simNew, &wait})
        if (parser.isSet(*option) && !options.sim)
            return Failure{StatusUsage, "--" + option->names().constFirst().toStdString() + " needs --sim"};
    // Comes after the loop for --sim, so when both are missing the user hears about --sim first.
    for (const auto* option : {&simUsbSlots, &simUsbForeign})
        if (parser.isSet(*option) && !behaviour.sharedUsb)
            return Failure{StatusUsage,
                           "--" + option->names().constFirst().toStdString() + " needs --sim-usb shared"};
    // Without --chip, and likewise without --org, the geometry that Options starts with stays.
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
    // The socket's own organisation wins, else that of --org: with --org 8, "93c56" is an 8-bit
    // chip and "93c56:16" a 16-bit one. Must stay after --org is read.
    if (options.simSocket)
        options.simSocket->organisation = socketOrganisation.value_or(options.chip.organisation);
    // The number of words depends on the organisation just settled: a 93C46 has 64 words of 16
    // bits, last address 63, or 128 of 8 bits, last address 127.
    if (options.simSlowCell) {
        if (*options.simSlowCell >= options.SocketChip().Words())
            return Failure{StatusUsage, "--sim-slow-cell is past the chip's last word"};
        behaviour.slowCell = options.simSlowCell;
    }
    if (parser.isSet(baud)) {
        bool ok = false;
        const uint b = parser.value(baud).toUInt(&ok);
        // CheckFastPace relies on the lower bound: its search subtracts MinBaud from this rate
        // without a sign.
        if (!ok || b < MinBaud || b > MaxBaud)
            return Failure{StatusUsage, "--baud takes a rate from 2400 to 3000000"};
        options.baud = b;
    }
    options.byWord = parser.isSet(byWord);
    if (options.byWord && options.command != CliCommand::Erase)
        return Failure{StatusUsage, "--by-word is for erase"};
    options.fast = parser.isSet(fast);
    // A command that can run fast is one with a chipCommand, which CheckFastPace then reads
    // without a test.
    if (options.fast && !options.Facts().chipCommand)
        return Failure{StatusUsage, "--fast is for read, verify, write, erase, pattern and dump"};
    if (parser.isSet(serial))
        options.serial = parser.value(serial).toStdString();
    if (parser.isSet(index)) {
        bool ok = false;
        const uint n = parser.value(index).toUInt(&ok);
        if (!ok)
            return Failure{StatusUsage, "--index needs a number"};
        // Kept as an optional, so that index 0, the first programmer, still counts as given.
        options.index = n;
    }
    if (options.serial && options.index)
        return Failure{StatusUsage, "--serial and --index exclude each other"};
    if ((options.serial || options.index) && options.sim)
        return Failure{StatusUsage, "--serial and --index pick a USB programmer, not --sim"};
    // The name's extension decides first, and --format overrides it: "a.hex" with --format raw is
    // raw.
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
    options.trace = BytesOfArgument(parser.value(trace));
    options.json = parser.isSet(json);
    options.quiet = parser.isSet(quiet);
    options.verbose = parser.isSet(verbose);
    // Needs the command and --fast, both set by now, because a part of the chip cannot be written
    // fast.
    if (auto failure = ParsePart(parser, offset, length, options))
        return failure;
    // The braces fill SerialOptions by position, so this order has to match its fields.
    if (auto failure =
            ParseProduction(parser, {serialNumber, serialFile, serialAt, serialBytes, serialFormat}, options))
        return failure;
    options.log = BytesOfArgument(parser.value(log));
    options.force = parser.isSet(force);
    // The commands that change the chip are the ones with a check to skip, so --force on any other
    // is an error rather than ignored.
    if (options.force && !options.Facts().changesChip)
        return Failure{StatusUsage, "--force is for write, erase and pattern"};
    options.repeat = parser.isSet(repeat);
    if (options.repeat) {
        const CliCommand c = options.command;
        // The commands left work on chip after chip with the same FILE or none, where repeated
        // reads would go to one FILE again and again.
        if (c == CliCommand::Probe || c == CliCommand::Read || c == CliCommand::Dump)
            return Failure{StatusUsage, "--repeat is for write, verify, erase, pattern and blank"};
        if (options.json)
            return Failure{StatusUsage,
                           "--repeat waits at the terminal; for a record of each chip use --log"};
        // Enter and the image would both come from stdin, so FILE needs a name here.
        if (options.file == "-")
            return Failure{StatusUsage, "--repeat reads Enter from stdin; give FILE by name"};
    }
    // Comes after the chip, --baud, --by-word and --fast are set, since the frame's length depends
    // on them.
    if (auto failure = CheckFastPace(options))
        return failure;
    // The test for empty is needed: without either option both names are empty, hence equal, and
    // every such command would be refused.
    if (!options.serialFile.empty() && options.serialFile == options.log)
        return Failure{StatusUsage, "--serial-file and --log are one file"};
    // Just a command that saves FILE collides here; verify and write take "-" from stdin, which
    // leaves stdout to the JSON.
    if (options.json && options.file == "-" && options.Facts().savesFile)
        return Failure{StatusUsage, "--json and read - both write to stdout"};
    if (options.json && options.Facts().rowsOnStdout)
        return Failure{StatusUsage, "dump writes its rows to stdout; use read --json for the words"};
    // Comes last because it needs the chip, the part and the serial number's place together; its
    // result is the result of the whole parse.
    return CheckRange(options);
}

// Looks for --json in the raw arguments, without the parser, so the answer is there even when
// ParseOptions stopped before it set options.json, as for an unknown option.
bool JsonAsked(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        // After "--" the parser takes everything as positional, so a later "--json" would be a
        // name and not the option.
        if (argument == QLatin1String("--"))
            return false;
        // Both spellings count, because the parser is set to read -json as a long option.
        if (argument == QLatin1String("--json") || argument == QLatin1String("-json"))
            return true;
    }
    return false;
}
