// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual programmer's readings of what the datasheets leave open
// (VirtualBehaviour, the CLI's --sim-... options), each on the model it
// changes, set and cleared: what the reading promises shows only with it
// set, and the default of each is the kindest (per-byte sampling, an ample
// bus, a full FIFO that holds the pins, a host that queues its transfers
// again at once, DO valid at the edge, a busy chip that ignores a start
// bit, sequential read, no slow cell). The chip's readings are driven on
// the chip inside the programmer the options build.
#include "sim/VirtualProgrammer.h"
#include "tests/sim/ChipBus.h"
#include "tests/sim/VirtualPort.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr std::uint8_t CS = Bus::CS, SK = Bus::SK, DI = Bus::DI;
using Op = Chip93C46::Op;

// A virtual programmer with `behaviour`, opened in bit-bang mode at
// `baud`, its samples coming back in transfers of one packet each.
struct Programmer {
    explicit Programmer(const VirtualBehaviour& behaviour, std::uint32_t baud = 57600)
        : ft(MakeVirtualFt245Programmer({}, behaviour)), h(OpenConfigured(*ft))
    {
        EXPECT_EQ(ft->SetBaudRate(h, baud), FT_OK);
        EXPECT_EQ(ft->SetUSBParameters(h, 64, 4096), FT_OK);
    }
    std::unique_ptr<VirtualFt245> ft;
    FT_HANDLE h;

    // Every sample the queue reports until `quiet` passes without one.
    std::size_t Collect(SimTime quiet = 30ms)
    {
        std::size_t samples = 0;
        last = ft->Now();
        while (ft->Now() - last < quiet)
            if (std::uint32_t n = Poll(*ft, h)) {
                samples += ReadN(*ft, h, n).size();
                last = ft->Now();
            }
        return samples;
    }
    // The samples the queue reports until `until` on the programmer's clock.
    std::vector<std::uint8_t> ReadUntil(SimTime until)
    {
        std::vector<std::uint8_t> samples;
        while (ft->Now() < until)
            if (std::uint32_t n = Poll(*ft, h)) {
                const auto part = ReadN(*ft, h, n);
                samples.insert(samples.end(), part.begin(), part.end());
            }
        return samples;
    }
    SimTime last{};  // when Collect last saw samples
};

// A behaviour with what `set` sets, the rest at the defaults.
VirtualBehaviour With(const std::function<void(VirtualBehaviour&)>& set)
{
    VirtualBehaviour behaviour;
    set(behaviour);
    return behaviour;
}

double Ms(SimTime t) { return SimSeconds(t) * 1e3; }
}  // namespace

// The bus pictures at the device: pins at 3 MBd outrun the bus, so during a
// long write with its samples flowing back every packet slot carries a
// packet. A frame carries 16 packets each way on the ample bus, 19 for both
// directions together on the shared one, or its slots less those another
// device takes. OUT packets are counted by their bytes on the pins, which
// take 1.3 us of a slot of 53 us or more. The other device's slots are
// spread over the frame: before the write, with IN alone, the slots left
// come at most `longestGap` slots apart.
TEST(VirtualBehaviour, SharedBusCarriesItsSlotsAFrameForBothDirections)
{
    const struct {
        const char* bus;
        Ft245Device::Usb usb;
        unsigned slots;
        unsigned foreign;
        int eachWay;     // at most, IN and OUT each
        int together;    // at most, and in every frame but the write's first and last
        int longestGap;  // in slots, between two IN tokens
    } rows[] = {
        {"ample", Ft245Device::Usb::Ample, 19, 0, 16, 32, 1},
        {"shared", Ft245Device::Usb::Shared, 19, 0, 19, 19, 1},
        {"shared, 17 slots", Ft245Device::Usb::Shared, 17, 0, 17, 17, 1},
        {"shared, 8 of 19 slots another's", Ft245Device::Usb::Shared, 19, 8, 11, 11, 2},
        {"shared, 15 of 17 slots another's", Ft245Device::Usb::Shared, 17, 15, 2, 2, 9},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bus);
        Ft245Device::Options options;
        options.usb = row.usb;
        options.sharedSlots = row.slots;
        options.foreignSlots = row.foreign;
        Ft245Device device(options);
        device.SetBaudDivisor(0, 0);  // 3 MBd
        device.SetLatencyTimer(10);
        device.SetBitMode(kPortMask, 1);
        std::vector<SimTime> tokens;
        device.SetSlotHook([&] {
            tokens.push_back(device.Now());
            return false;
        });
        device.Elapse(3ms);
        ASSERT_GT(tokens.size(), 2u);
        for (std::size_t i = 1; i < tokens.size(); ++i)
            ASSERT_LE(tokens[i] - tokens[i - 1], (device.PacketSlot() + SimTime{1}) * row.longestGap)
                << "after the IN token at " << tokens[i - 1].count() << " ps";
        std::map<std::int64_t, int> in;  // IN packets by frame
        device.SetSlotHook([&] {
            const bool packet = device.InToken().has_value();
            in[device.Now() / kUsbFrame] += packet;
            return packet;
        });
        // 128 OUT packets: on either bus the sample FIFO stays below its 384.
        const std::vector<std::uint8_t> bytes(128 * 64, 0x00);
        ASSERT_EQ(device.BulkOut(bytes.data(), bytes.size()), bytes.size());
        std::map<std::int64_t, std::size_t> outBytes;
        for (const auto& event : device.PinLog())
            ++outBytes[event.at / kUsbFrame];
        const std::int64_t first = outBytes.begin()->first, last = outBytes.rbegin()->first;
        ASSERT_GE(last - first, 6);
        for (std::int64_t f = first; f <= last; ++f) {
            ASSERT_EQ(outBytes[f] % 64, 0u) << "frame " << f;
            const int out = static_cast<int>(outBytes[f] / 64);
            EXPECT_LE(in[f], row.eachWay) << "frame " << f;
            EXPECT_LE(out, row.eachWay) << "frame " << f;
            if (f == first || f == last)
                EXPECT_LE(in[f] + out, row.together) << "frame " << f;
            else
                EXPECT_EQ(in[f] + out, row.together) << "frame " << f;
        }
    }
}

// The same through the programmer the options build: 7,936 bytes at 3 MBd
// are 124 OUT packets and their samples 128 IN packets, and the echo is
// back once the bus has carried the side that limits it.
TEST(VirtualBehaviour, EchoOfAWriteTakesWhatTheBusCarries)
{
    const struct {
        const char* what;
        VirtualBehaviour behaviour;
        int packets;  // on the side that limits
        int aFrame;
        double withinMs = 0.1;
    } rows[] = {
        {"default: samples straight to the queue, OUT at 16 a frame", {}, 124, 16},
        {"shared bus: OUT and IN together at 19 a frame",
         With([](VirtualBehaviour& b) { b.sharedUsb = true; }), 124 + 128, 19},
        {"ample bus with packets: IN at 16 a frame",
         With([](VirtualBehaviour& b) { b.dropWhenFifoFull = true; }), 128, 16},
        {"shared bus of 17 slots", With([](VirtualBehaviour& b) {
             b.sharedUsb = true;
             b.sharedSlots = 17;
         }),
         124 + 128, 17},
        {"shared bus, another device taking 8 of 19 slots", With([](VirtualBehaviour& b) {
             b.sharedUsb = true;
             b.foreignSlots = 8;
         }),
         124 + 128, 11},
        // A transfer of one packet is queued again 4 slots after it ends; in
        // pairs, the packets come within a packet's time of the rate.
        {"250 us turnaround, 4 transfers in flight (the default): IN at 16 a frame",
         With([](VirtualBehaviour& b) { b.turnaround = 250us; }), 128, 16},
        {"250 us turnaround, 2 transfers in flight: IN at 8 a frame", With([](VirtualBehaviour& b) {
             b.turnaround = 250us;
             b.inFlight = 2;
         }),
         128, 8, 0.25},
        {"250 us turnaround, 1 transfer in flight: IN at 4 a frame", With([](VirtualBehaviour& b) {
             b.turnaround = 250us;
             b.inFlight = 1;
         }),
         128, 4, 0.25},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Programmer p(row.behaviour, 3'000'000);
        p.Collect(20ms);  // the status packets of the idle chip
        const SimTime start = p.ft->Now();
        ASSERT_EQ(Send(*p.ft, p.h, std::vector<std::uint8_t>(7936, 0x00)), FT_OK);
        EXPECT_EQ(p.Collect(), 7936u);
        EXPECT_NEAR(Ms(p.last - start), static_cast<double>(row.packets) / row.aFrame, row.withinMs);
    }
}

// 32 KiB at 3 MBd: each OUT packet of 64 bytes makes 64 samples and the
// bus takes one IN packet of 62 for it, so 1,024 more samples are made than
// carried, 640 beyond what the FIFO holds (give or take the packet in
// flight at the end). A FIFO that holds the pins loses none; one that drops
// loses those while every byte still goes onto the pins, and the write
// takes no longer than its OUT packets' slots.
TEST(VirtualBehaviour, FullFifoDropsSamplesWhileThePinsGoOnOrHoldsThePins)
{
    constexpr std::size_t kBytes = 32768;
    const struct {
        const char* what;
        bool shared;
        bool drop;
        double writeMs;  // 0: the pins wait, so longer than the slots
    } rows[] = {
        {"wait (default), shared bus", true, false, 0},
        // OUT takes turns with IN, which always has a full packet: 1,024 slots.
        {"drop, shared bus", true, true, 1024.0 / 19},
        {"drop, ample bus", false, true, 512.0 / 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        VirtualBehaviour behaviour;
        behaviour.sharedUsb = row.shared;
        behaviour.dropWhenFifoFull = row.drop;
        Programmer p(behaviour, 3'000'000);
        p.Collect(20ms);
        const SimTime start = p.ft->Now();
        ASSERT_EQ(Send(*p.ft, p.h, std::vector<std::uint8_t>(kBytes, 0x00)), FT_OK);
        const SimTime wrote = p.ft->Now();
        const std::size_t samples = p.Collect();
        const std::uint64_t lost = p.ft->Device().SamplesLost();
        if (!row.drop) {
            EXPECT_EQ(samples, kBytes);
            EXPECT_EQ(lost, 0u);
            continue;
        }
        EXPECT_EQ(samples + lost, kBytes) << "every byte went onto the pins";
        EXPECT_GE(lost, 640u);
        EXPECT_LE(lost, 640u + 62);
        EXPECT_NEAR(Ms(wrote - start), row.writeMs, 0.1);
    }
}

// At 57600 baud, 94 bytes written with CS low in a 50 ms window: one sample
// each, two each, or one at every pin clock of the window (920,863 a
// second, idle ones included; give or take the samples on their way at
// either end).
TEST(VirtualBehaviour, EachSamplingGivesTheSamplesItPromises)
{
    constexpr double kPinRate = 384e6 / 417;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < 94; ++i)
        bytes.push_back(static_cast<std::uint8_t>((i % 8) & ~CS));
    const struct {
        const char* what;
        VirtualBehaviour behaviour;
        double samples;
        double within;
    } rows[] = {
        {"per byte (default)", {}, 94, 0},
        {"twice", With([](VirtualBehaviour& b) { b.sampling = VirtualSampling::Twice; }), 2 * 94, 0},
        {"continuous", With([](VirtualBehaviour& b) { b.sampling = VirtualSampling::Continuous; }),
         kPinRate * 0.050, 200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Programmer p(row.behaviour);
        p.ReadUntil(p.ft->Now() + 20ms);
        const SimTime start = p.ft->Now();
        ASSERT_EQ(Send(*p.ft, p.h, bytes), FT_OK);
        const std::vector<std::uint8_t> samples = p.ReadUntil(start + 50ms);
        EXPECT_NEAR(static_cast<double>(samples.size()), row.samples, row.within);
        if (row.behaviour.sampling == VirtualSampling::Twice) {
            ASSERT_EQ(samples.size(), 2 * bytes.size());
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                EXPECT_EQ(samples[2 * i], bytes[i] | Chip93C46::kDO) << i;
                EXPECT_EQ(samples[2 * i + 1], bytes[i] | Chip93C46::kDO) << i;
            }
        }
    }
}

// A start bit while a WRITE programs, and after ready, without CS falling,
// a READ of 7 in the same frame: by default the chip ignores the rest of
// the frame and DO shows ready; a restarting chip decodes the READ.
TEST(VirtualBehaviour, BusyRestartTakesTheFirstStartBitAfterReady)
{
    const struct {
        const char* what;
        VirtualBehaviour behaviour;
        int readsOf7;        // in the frame
        std::uint16_t word;  // clocked out after its address
    } rows[] = {
        {"ignore until CS falls (default)", {}, 0, 0xFFFF},
        {"restart", With([](VirtualBehaviour& b) { b.busyRestart = true; }), 1, 0x1234},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto ft = MakeVirtualFt245Programmer({}, row.behaviour);
        Chip93C46& chip = ft->Chip();
        chip.SetRecordLimits(64, 64);  // the programmer keeps none
        Bus bus(chip);
        chip.SetWord(7, 0x1234);
        bus.Ewen();
        bus.Write(3, 0x0000);  // 2 ms
        bus.Select();
        bus.Head(0b10, 7);
        EXPECT_GE(bus.Count(Bus::Kind::InstructionWhileBusy), 1);
        bus.Wait(3ms);
        const std::size_t before = chip.Instructions().size();
        bus.Head(0b10, 7);
        EXPECT_EQ(bus.Word(), row.word);
        bus.Deselect();
        int reads = 0;
        for (std::size_t i = before; i < chip.Instructions().size(); ++i)
            reads += chip.Instructions()[i].op == Op::Read && chip.Instructions()[i].address == 7;
        EXPECT_EQ(reads, row.readsOf7);
        EXPECT_EQ(bus.Read(7), 0x1234) << "a new frame is taken either way";
    }
}

// A READ of 20 clocked on for a second word: the sequential part gives word
// 21; the other lets DO go after the first word, and it reads 1.
TEST(VirtualBehaviour, NoSequentialReadLetsDoGoAfterTheFirstWord)
{
    const struct {
        const char* what;
        VirtualBehaviour behaviour;
        std::uint16_t second;
        bool drives;  // DO during the second word
    } rows[] = {
        {"sequential (default)", {}, 0x0000, true},
        {"no sequential read", With([](VirtualBehaviour& b) { b.noSequentialRead = true; }), 0xFFFF, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto ft = MakeVirtualFt245Programmer({}, row.behaviour);
        Bus bus(ft->Chip());
        bus.chip.SetWord(20, 0x1234);
        bus.chip.SetWord(21, 0x0000);
        bus.Instruction(0b10, 20);
        EXPECT_EQ(bus.Word(), 0x1234);
        EXPECT_TRUE(bus.chip.DrivesDataOut()) << "D0 stays on DO until the next edge";
        EXPECT_EQ(bus.Word(), row.second);
        EXPECT_EQ(bus.chip.DrivesDataOut(), row.drives);
        bus.Deselect();
    }
}

// How long DO shows busy after CS falls on each programming instruction:
// the default times, the word time --sim-program-ms sets (ERAL and WRAL
// twice that), and the slow cell's 15 ms for its WRITE or ERASE as for ERAL
// and WRAL, the datasheets' longest (never quicker than the chip's own).
TEST(VirtualBehaviour, SlowCellAndWordTimeSetHowLongProgrammingTakes)
{
    const std::function<void(Bus&)> write9 = [](Bus& b) { b.Write(9, 0x0000); };
    const std::function<void(Bus&)> write8 = [](Bus& b) { b.Write(8, 0x0000); };
    const std::function<void(Bus&)> erase9 = [](Bus& b) { b.Erase(9); };
    const std::function<void(Bus&)> eral = [](Bus& b) { b.Eral(); };
    const std::function<void(Bus&)> wral = [](Bus& b) { b.Wral(0x0000); };
    const VirtualBehaviour slow9 = With([](VirtualBehaviour& b) { b.slowCell = 9; });
    const struct {
        const char* what;
        VirtualBehaviour behaviour;
        SimTime wordTime;  // as --sim-program-ms sets it; 0: the model's own
        const std::function<void(Bus&)>& run;
        SimTime cycle;
    } rows[] = {
        {"WRITE 9, no slow cell (default)", {}, {}, write9, 2ms},
        {"ERAL, no slow cell (default)", {}, {}, eral, 4ms},
        {"WRITE 9, slow cell 9", slow9, {}, write9, 15ms},
        {"ERASE 9, slow cell 9", slow9, {}, erase9, 15ms},
        {"WRITE 8, slow cell 9", slow9, {}, write8, 2ms},
        {"ERAL, slow cell 9", slow9, {}, eral, 15ms},
        {"WRAL, slow cell 9", slow9, {}, wral, 15ms},
        {"WRITE 9, 7 ms a word", {}, 7ms, write9, 7ms},
        {"ERASE 9, 7 ms a word", {}, 7ms, erase9, 7ms},
        {"ERAL, 7 ms a word", {}, 7ms, eral, 14ms},
        {"WRAL, 7 ms a word", {}, 7ms, wral, 14ms},
        {"WRITE 9, 7 ms a word, slow cell 9", slow9, 7ms, write9, 15ms},
        {"WRITE 8, 7 ms a word, slow cell 9", slow9, 7ms, write8, 7ms},
        {"ERAL, 7 ms a word, slow cell 9", slow9, 7ms, eral, 15ms},
        {"WRITE 9, 12 ms a word, slow cell 9", slow9, 12ms, write9, 15ms},
        {"ERAL, 12 ms a word, slow cell 9", slow9, 12ms, eral, 24ms},
        {"WRITE 9, 17 ms a word, slow cell 9", slow9, 17ms, write9, 17ms},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto ft = MakeVirtualFt245Programmer({}, row.behaviour);
        if (row.wordTime > SimTime::zero())
            ft->Chip().SetTiming({row.wordTime, 2 * row.wordTime});
        Bus bus(ft->Chip());
        bus.Ewen();
        row.run(bus);
        const SimTime start = bus.t;  // CS fell with the last byte
        bus.t = start + row.cycle - 10us;
        EXPECT_EQ(bus.Status(), 0) << "busy just before";
        bus.t = start + row.cycle + 10us;
        EXPECT_EQ(bus.Status(), 1) << "ready just after";
        bus.Deselect();
    }
}

// DO across three edges of a READ of 0x8000 (A0: released 1 to the dummy
// 0, D15: 0 to 1, D14: 1 to 0): with a delay it shows the old level at the
// edge and up to its delay, the new one from then on.
TEST(VirtualBehaviour, DoShowsTheOldLevelForItsDelayAfterTheEdge)
{
    const struct {
        const char* what;
        VirtualBehaviour behaviour;
        SimTime delay;
    } rows[] = {
        {"valid at the edge (default)", {}, SimTime::zero()},
        {"200 ns", With([](VirtualBehaviour& b) { b.doDelay = 200ns; }), 200ns},
        {"500 ns", With([](VirtualBehaviour& b) { b.doDelay = 500ns; }), 500ns},
        {"2000 ns", With([](VirtualBehaviour& b) { b.doDelay = 2000ns; }), 2000ns},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto ft = MakeVirtualFt245Programmer({}, row.behaviour);
        Bus bus(ft->Chip());
        bus.chip.SetWord(5, 0x8000);
        // One rising edge; DO at it, just before the delay is over, and once it is.
        const auto edge = [&](std::uint8_t pins, int before, int after) {
            bus.Put(static_cast<std::uint8_t>(pins & ~SK));
            bus.t += 1us;
            const SimTime at = bus.t;
            EXPECT_EQ(bus.chip.Clock(pins, at), row.delay > SimTime::zero() ? before : after)
                << "at the edge";
            if (row.delay > SimTime::zero()) {
                EXPECT_EQ(bus.chip.DataOut(at + row.delay - SimTime{1}), before) << "just before the delay";
            }
            EXPECT_EQ(bus.chip.DataOut(at + row.delay), after) << "after the delay";
            bus.t = at + row.delay;
        };
        bus.Select();
        bus.Bits(0b110, 3);
        bus.Bits(5 >> 1, 5);  // A5..A1
        edge(CS | SK | DI, 1, 0);
        edge(CS | SK, 0, 1);
        edge(CS | SK, 1, 0);
        bus.Deselect();
    }
}
