// SPDX-License-Identifier: GPL-3.0-or-later
// The pin trace: where the samples go, the file itself, and what sigrok's own
// Microwire and 93xx decoders make of a trace of the real chip commands.
#include "platform/trace/TracingBackend.h"
#include "commands/ChipCommands.h"
#include "link/Programmer.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualFt245.h"
#include "tests/cli/Sigrok.h"
#include "tests/support/RecordingBackend.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using Placed = std::vector<std::optional<std::uint8_t>>;

// One frame as put on the pins, the samples that came back, and what each written byte should get.
// An empty slot means that no sample can be given to that byte.
struct Placement {
    const char* name;
    std::vector<std::uint8_t> written;
    // These may begin with the tail of an earlier frame and may hold several samples per written
    // byte, or fewer than one.
    std::vector<std::uint8_t> samples;
    // Has one slot per written byte, in the same order. Where a byte was sampled more than once
    // its last sample counts: 0x09, 0x01 for a written 0x01 gives 0x01.
    Placed placed;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const Placement& c, std::ostream* os) { *os << c.name; }

class SamplePlacement : public testing::TestWithParam<Placement> {};

// Matching goes by CS, SK and DI (0x01, 0x02, 0x04), since DO is the chip's answer. In the
// Continuous row the samples' low three bits run 4 4 4 0 0 2 0 1 1 1. The frame 0 2 0 1 matches
// from the fourth sample on, and the last of each run gives 0x08, 0x02, 0x00, 0x09.
TEST_P(SamplePlacement, FindsTheFramesOwnEcho)
{
    EXPECT_EQ(PlaceSamples(GetParam().written, GetParam().samples), GetParam().placed);
}

// DO (0x08) marks which sample went where.
INSTANTIATE_TEST_SUITE_P(
    Trace, SamplePlacement,
    testing::Values(
        Placement{"OnePerByte", {0x00, 0x02, 0x00, 0x01}, {0x08, 0x0A, 0x00, 0x01}, {0x08, 0x0A, 0x00, 0x01}},
        Placement{"AfterAnEarlierFramesTail",
                  {0x00, 0x02, 0x00, 0x01},
                  {0x05, 0x0D, 0x04, 0x00, 0x0A, 0x08, 0x09},
                  {0x00, 0x0A, 0x08, 0x09}},
        Placement{"TwoPerByte", {0x01, 0x03, 0x01}, {0x09, 0x01, 0x0B, 0x03, 0x09, 0x01}, {0x01, 0x03, 0x01}},
        Placement{
            "RepeatedBytes", {0x05, 0x05, 0x07, 0x07}, {0x0D, 0x05, 0x0F, 0x07}, {0x0D, 0x05, 0x0F, 0x07}},
        Placement{"Continuous",
                  {0x00, 0x02, 0x00, 0x01},
                  {0x04, 0x04, 0x0C, 0x00, 0x08, 0x02, 0x00, 0x01, 0x09, 0x09},
                  {0x08, 0x02, 0x00, 0x09}},
        // As a READ reads nothing from a batch without its whole echo, the
        // trace places nothing there.
        Placement{"BatchEndsInsideTheFrame", {0x01, 0x03, 0x01, 0x05}, {0x09, 0x03}, {{}, {}, {}, {}}},
        Placement{"BatchEndsInsideARun", {0x01, 0x01, 0x01, 0x05}, {0x09, 0x01}, {{}, {}, {}, {}}},
        Placement{"SamplesAfterTheEcho",
                  {0x00, 0x02, 0x00, 0x01},
                  {0x00, 0x02, 0x00, 0x01, 0x04},
                  {{}, {}, {}, {}}},
        Placement{"FewerSamplesThanBytes", {0x01, 0x01, 0x01, 0x03}, {0x09, 0x0B}, {0x09, {}, {}, 0x0B}},
        Placement{"UnusedPinsNotCompared", {0x00, 0x02, 0x00}, {0x18, 0x1A, 0x10}, {0x18, 0x1A, 0x10}},
        // An earlier frame ended at the level this one starts with: only as
        // many samples as the first run has bytes are this frame's.
        Placement{"FirstLevelAfterTheSameLevel",
                  {0x00, 0x00, 0x02, 0x00},
                  {0x00, 0x00, 0x08, 0x00, 0x0A, 0x08},
                  {0x08, 0x00, 0x0A, 0x08}},
        Placement{"NoEcho", {0x01, 0x03, 0x01}, {0x04, 0x06, 0x04}, {{}, {}, {}}},
        Placement{"NoSamples", {0x01, 0x03}, {}, {{}, {}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Wraps a recording backend that echoes writes, and checks first the transfers kept and then the
// VCD text made from them.
TEST(TracingBackend, KeepsBitBangWritesAndTheirSamplesOnly)
{
    RecordingBackend inner;
    inner.echo = true;
    TracingBackend trace(inner);
    FT_HANDLE h = inner.handleValue;
    std::uint8_t idle[] = {0x00};
    std::uint8_t frame[] = {0x01, 0x03, 0x00};
    std::uint8_t burst[] = {0x01, 0x03};
    std::uint8_t buffer[16];
    std::uint32_t n = 0;
    inner.open = true;
    trace.Write(h, idle, 1, &n);  // bit-bang off: no pin moves
    // The idle byte's echo has to go, or the first Read below would return it ahead of the frame's
    // own samples.
    inner.rx.clear();
    // Mask 0xF7 makes every pin but bit 3, DO, an output. Mode 1 turns bit-bang on, and from here
    // writes count as pin activity.
    trace.SetBitMode(h, 0xF7, 1);
    trace.Write(h, frame, 3, &n);
    // The frame's echo is fetched in two pieces, which must end up together in one transfer's
    // samples.
    trace.Read(h, buffer, 2, &n);
    trace.Read(h, buffer, 1, &n);
    // Bit-bang goes off before this echo is read, so the burst is kept with its two bytes but
    // without samples.
    trace.Write(h, burst, 2, &n);
    trace.SetBitMode(h, 0xF7, 0);
    trace.Read(h, buffer, 2, &n);  // the drain: bit-bang is off again

    ASSERT_EQ(trace.Transfers().size(), 2u);
    EXPECT_EQ(trace.Transfers()[0].written, (std::vector<std::uint8_t>{0x01, 0x03, 0x00}));
    EXPECT_EQ(trace.Transfers()[0].samples, (std::vector<std::uint8_t>{0x01, 0x03, 0x00}));
    EXPECT_EQ(trace.Transfers()[1].written, (std::vector<std::uint8_t>{0x01, 0x03}));
    EXPECT_TRUE(trace.Transfers()[1].samples.empty());

    // CS and SK fall together in the frame's last byte: SK 1 ns earlier. The
    // burst's DO is unknown.
    std::ostringstream vcd;
    WriteVcd(vcd, trace);
    const std::string text = vcd.str();
    // The marker line is 21 characters long with its newline, so the body starts at the first time
    // stamp.
    const std::string body = text.substr(text.find("$enddefinitions $end\n") + 21);
    // A period is 1085.94 ns, and each stamp is the byte's index times that, rounded: 1086, 2172,
    // 3258, 4344. Rounding from zero each time keeps errors from adding up. The burst follows the
    // frame without a gap, and the last stamp, 5430, closes the fifth byte.
    EXPECT_EQ(body, "#0\n1c\n0k\n0i\n0o\n"
                    "#1086\n1k\n"
                    "#2171\n0k\n#2172\n0c\n"
                    "#3258\n1c\nxo\n"
                    "#4344\n1k\n"
                    "#5430\n");
    EXPECT_NE(text.find("1/920863 s"), std::string::npos);
    for (const char* var : {"$var wire 1 c CS $end", "$var wire 1 k SK $end", "$var wire 1 i DI $end",
                            "$var wire 1 o DO $end", "$timescale 1 ns $end"})
        EXPECT_NE(text.find(var), std::string::npos) << var;
}

// The time base is the pins' pace as the FT245BM's divisor makes it, the
// special divisors of 2 MBd and 3 MBd included.
TEST(TracingBackend, TheTimeBaseIsTheDivisorsPinPace)
{
    // For 57600 baud the divisor, in steps of an eighth, is 52.125, so 3 MHz gives 57554 baud and
    // 16 times that is the pin rate. Stamps round half up: at 2 MBd the second byte starts at 62.5
    // ns, written as 63.
    const struct {
        std::uint32_t baud;
        const char* period;
        const char* body;
    } rows[] = {
        {57600, "1/920863 s (16 x 57554 baud)", "#1086\n1k\n#2172\n0k\n#3258\n"},
        {19200, "1/307200 s (16 x 19200 baud)", "#3255\n1k\n#6510\n0k\n#9766\n"},
        {2'000'000, "1/32000000 s (16 x 2000000 baud)", "#31\n1k\n#63\n0k\n#94\n"},
        {3'000'000, "1/48000000 s (16 x 3000000 baud)", "#21\n1k\n#42\n0k\n#63\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.baud);
        RecordingBackend inner;
        inner.open = true;
        TracingBackend trace(inner);
        FT_HANDLE h = inner.handleValue;
        // CS stays high while SK rises and falls, which gives one edge at each of the first two
        // periods and a closing stamp at the third.
        std::uint8_t clock[] = {0x01, 0x03, 0x01};
        std::uint32_t n = 0;
        // The rate is set through the trace, as WriteVcd is given nothing else to take the period
        // from.
        ASSERT_EQ(trace.SetBaudRate(h, row.baud), FT_OK);
        trace.SetBitMode(h, 0xF7, 1);
        trace.Write(h, clock, 3, &n);
        std::ostringstream vcd;
        WriteVcd(vcd, trace);
        const std::string text = vcd.str();
        EXPECT_NE(text.find(std::string("one a pin period of ") + row.period), std::string::npos) << text;
        const std::string body = text.substr(text.find("$enddefinitions $end\n") + 21);
        // Nothing was read back, so DO is unknown from the start.
        EXPECT_EQ(body, std::string("#0\n1c\n0k\n0i\nxo\n") + row.body);
    }
}

}  // namespace

namespace {

// Runs the decoders on a VCD text by way of a temporary file. A failed mkdtemp comes back as text,
// so the caller's comparison fails and shows the reason.
std::string Sigrok(const std::string& vcdText)
{
    // mkdtemp overwrites the six X's in place and returns a pointer into this string, so the
    // string must outlive the folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "spi93c46-trace-XXXXXX").string();
    char* folder = ::mkdtemp(pattern.data());
    if (folder == nullptr)
        return "mkdtemp failed";
    const std::string file = std::string(folder) + "/trace.vcd";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // sigrok opens it.
    std::ofstream(file) << vcdText;
    const std::string out = SigrokDecode(file);
    ::unlink(file.c_str());
    ::rmdir(folder);
    return out;
}

// Gives each of the 64 addresses a different word, so a read of the wrong address shows: 0 holds
// 0xA55A, 1 holds 0xA759.
std::uint16_t Stored(int a) { return static_cast<std::uint16_t>(0xA55A ^ (a * 0x0203)); }

// Puts the decoder's prefix before each line. The result is compared whole, so an extra or missing
// instruction fails as well.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& line : lines)
        out += "eeprom93xx-1: " + line + "\n";
    return out;
}

std::string Hex4(unsigned value)
{
    // Room for "0x", four digits and the terminating zero, which suffices for values up to 0xFFFF.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

std::vector<std::string> Reads(const std::function<std::uint16_t(int)>& word)
{
    std::vector<std::string> lines;
    for (int a = 0; a < 64; ++a)
        lines.insert(lines.end(), {"Read word", "Address: " + Hex4(a), "Data: " + Hex4(word(a))});
    return lines;
}

// Lists the instructions a command should put on the pins. Erasing and programming are bracketed
// by write enable and write disable, then followed by a read of all 64 words.
std::vector<std::string> Expected(const char* command)
{
    const std::string c = command;
    if (c == "ReadChip")
        return Reads(Stored);
    if (c == "EraseChip") {
        std::vector<std::string> lines = {"Write enable", "Erase all memory", "Write disable"};
        for (const auto& line : Reads([](int) { return 0xFFFF; }))
            lines.push_back(line);
        return lines;
    }
    // Any other name ends up here and is taken for the address pattern, so a new command in the
    // suite needs its own branch above.
    std::vector<std::string> lines = {"Write enable"};
    for (int a = 0; a < 64; ++a)
        lines.insert(lines.end(), {"Write word", "Address: " + Hex4(a), "Data: " + Hex4(a)});
    lines.push_back("Write disable");
    for (const auto& line : Reads([](int a) { return static_cast<std::uint16_t>(a); }))
        lines.push_back(line);
    return lines;
}

struct Traced {
    // Selects the expected instructions as well as naming the test, so it must match the function
    // in run.
    const char* command;
    void (*run)();
    VirtualFt245::Delivery delivery;
};

void PrintTo(const Traced& c, std::ostream* os)
{
    *os << c.command << (c.delivery == VirtualFt245::Delivery::UsbPackets ? " UsbPackets" : " Immediate");
}

class SigrokDecodes : public ProgramStateTest, public testing::WithParamInterface<Traced> {};

TEST_P(SigrokDecodes, TheCommandsInstructions)
{
    if (!HaveSigrok())
        GTEST_SKIP() << "sigrok-cli is not installed";
    VirtualFt245::Options options;
    options.delivery = GetParam().delivery;
    VirtualFt245 vp(options);
    // Filled directly in the simulated chip, so these writes leave nothing in the trace.
    for (int a = 0; a < 64; ++a)
        vp.Chip().SetWord(a, Stored(a));
    TracingBackend trace(vp);
    // The commands take no backend argument and use the installed one. The previous one is put
    // back before trace goes out of scope, so no pointer to it stays behind.
    FtBackend* previous = SetFtBackend(&trace);
    const VirtualClockInstalled clock(vp);
    GetParam().run();
    SetFtBackend(previous);

    std::ostringstream vcd;
    WriteVcd(vcd, trace);
    EXPECT_EQ(Sigrok(vcd.str()), Lines(Expected(GetParam().command)));
}

INSTANTIATE_TEST_SUITE_P(Trace, SigrokDecodes,
                         testing::Values(Traced{"ReadChip", ReadChip, VirtualFt245::Delivery::Immediate},
                                         Traced{"ProgramAddressPattern", ProgramAddressPattern,
                                                VirtualFt245::Delivery::Immediate},
                                         Traced{"EraseChip", EraseChip, VirtualFt245::Delivery::Immediate},
                                         Traced{"ReadChip", ReadChip, VirtualFt245::Delivery::UsbPackets}),
                         [](const auto& info) {
                             // ReadChip is listed twice, and the suffix keeps the test names
                             // unique, as GoogleTest requires.
                             return std::string(info.param.command) +
                                    (info.param.delivery == VirtualFt245::Delivery::UsbPackets ? "Usb" : "");
                         });

}  // namespace
