// SPDX-License-Identifier: GPL-3.0-or-later
// The driver-level model: device list, open rules, handles, sample
// delivery options, fault injection and the virtual clock.
#include "sim/VirtualFt245.h"
#include "sim/VirtualProgrammer.h"
#include "tests/sim/VirtualPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Call = VirtualFt245::Call;

namespace {
constexpr std::uint8_t kMask = kPortMask;
// At 57600 baud one pin byte therefore lasts about 1.086 us, or about 921 bytes in a 1 ms frame;
// the sample counts and waits expected further down follow from this rate.
constexpr double kPinRate57600 = 384e6 / 417;  // 16 x 3 MHz / 52.125

// Asks for one string of the device at `index`, which travels as the value of the pointer argument
// and not as an address. The text comes back only on FT_OK; after a failure the buffer still holds
// its filler and need not be terminated, so an empty string is returned instead.
std::string ListString(VirtualFt245& ft, std::uintptr_t index, std::uint32_t how, FT_STATUS* status)
{
    char buffer[80];
    // The filler makes a write past the 64th byte visible: the buffer is 80 bytes long, so an
    // overrun lands in memory the test owns and changes buffer[64].
    std::memset(buffer, '#', sizeof buffer);
    *status = ft.ListDevices(reinterpret_cast<void*>(index), buffer, FT_LIST_BY_INDEX | how);
    EXPECT_EQ(buffer[64], '#') << "at most 64 bytes written";
    return *status == FT_OK ? std::string(buffer) : std::string();
}
}  // namespace

TEST(VirtualFt245, ListsDevicesByNumberAndIndex)
{
    // The second description is longer than a 64-byte result can hold. The table expects it cut to
    // 63 characters, which leaves the 64th byte for the terminator.
    VirtualFt245 ft(VirtualFt245::Options{},
                    {{"USB <-> Serial", "FTA", {}}, {std::string(70, 'x'), "FTB", {}}});
    std::uint32_t count = 0;
    EXPECT_EQ(ft.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 2u);
    const struct {
        std::uintptr_t index;
        std::uint32_t how;
        FT_STATUS status;
        std::string text;
    } cases[] = {
        {0, FT_OPEN_BY_SERIAL_NUMBER, FT_OK, "FTA"},
        {0, FT_OPEN_BY_DESCRIPTION, FT_OK, "USB <-> Serial"},
        {1, FT_OPEN_BY_SERIAL_NUMBER, FT_OK, "FTB"},
        {1, FT_OPEN_BY_DESCRIPTION, FT_OK, std::string(63, 'x')},
        {2, FT_OPEN_BY_DESCRIPTION, FT_DEVICE_NOT_FOUND, ""},
        {99, FT_OPEN_BY_SERIAL_NUMBER, FT_DEVICE_NOT_FOUND, ""},
    };
    for (const auto& c : cases) {
        FT_STATUS status = 99;
        EXPECT_EQ(ListString(ft, c.index, c.how, &status), c.text) << c.index;
        EXPECT_EQ(status, c.status) << c.index;
    }
}

TEST(VirtualFt245, EmptyListAndAnotherFirstDevice)
{
    VirtualFt245 none(VirtualFt245::Options{}, {});
    // Starts at a value other than the expected one, so the check for 0 also proves that the call
    // stored its result.
    std::uint32_t count = 7;
    EXPECT_EQ(none.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 0u);
    FT_STATUS status = 0;
    ListString(none, 0, FT_OPEN_BY_DESCRIPTION, &status);
    EXPECT_EQ(status, FT_DEVICE_NOT_FOUND);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(OpenBy(none, "USB <-> Serial", &h), FT_DEVICE_NOT_FOUND);

    // With two devices present, index 0 must give the first entry of the list, even though the
    // second one bears the description the other tests open.
    VirtualFt245 other(VirtualFt245::Options{},
                       {{"FT245R USB FIFO", "X1", {}}, {"USB <-> Serial", "X2", {}}});
    EXPECT_EQ(ListString(other, 0, FT_OPEN_BY_DESCRIPTION, &status), "FT245R USB FIFO");
}

TEST(VirtualFt245, OpenRules)
{
    VirtualFt245 ft;
    FT_HANDLE h = nullptr;
    // Descriptions must match exactly: a trailing blank, another letter case or a missing last
    // character is not found.
    for (const char* wrong : {"USB <-> Serial ", "usb <-> serial", "USB <-> Seria", ""})
        EXPECT_EQ(OpenBy(ft, wrong, &h), FT_DEVICE_NOT_FOUND) << wrong;
    // A failed open must leave the caller's handle variable as it was.
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(OpenBy(ft, "USB <-> Serial", &h), FT_OK);
    FT_HANDLE again = nullptr;
    // A device that is already open is refused with FT_DEVICE_NOT_OPENED, not reported as missing,
    // and naming it by serial number instead of description makes no difference.
    EXPECT_EQ(OpenBy(ft, "USB <-> Serial", &again), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(OpenBy(ft, "FT93C46A", &again, FT_OPEN_BY_SERIAL_NUMBER), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(ft.Close(h), FT_OK);
    EXPECT_EQ(ft.Close(h), FT_INVALID_HANDLE);
    ASSERT_EQ(OpenBy(ft, "FT93C46A", &again, FT_OPEN_BY_SERIAL_NUMBER), FT_OK);
    // Because the second open gives a new value, the stale handle `h` cannot reach the reopened
    // device; the two resets below check both sides of that.
    EXPECT_NE(again, h) << "handles are not reused";
    EXPECT_EQ(ft.ResetDevice(h), FT_INVALID_HANDLE);
    EXPECT_EQ(ft.ResetDevice(again), FT_OK);
}

TEST(VirtualFt245, EveryCallOnAClosedOrUnknownHandleGivesInvalidHandle)
{
    VirtualFt245 ft;
    FT_HANDLE closed = nullptr;
    ASSERT_EQ(OpenBy(ft, "USB <-> Serial", &closed), FT_OK);
    ASSERT_EQ(ft.Close(closed), FT_OK);
    std::uint8_t byte = 0;
    std::uint32_t n = 0;
    // One entry for each call that takes a handle; listing and opening take none. The other
    // arguments are values the model accepts on an open device, so the handle alone can be the
    // cause of a refusal. A new call with a handle belongs in this table.
    const std::vector<std::function<FT_STATUS(FT_HANDLE)>> calls = {
        [&](FT_HANDLE h) { return ft.Close(h); },
        [&](FT_HANDLE h) { return ft.ResetDevice(h); },
        [&](FT_HANDLE h) { return ft.SetBaudRate(h, 57600); },
        [&](FT_HANDLE h) { return ft.GetQueueStatus(h, &n); },
        [&](FT_HANDLE h) { return ft.Write(h, &byte, 1, &n); },
        [&](FT_HANDLE h) { return ft.Read(h, &byte, 1, &n); },
        [&](FT_HANDLE h) { return ft.SetLatencyTimer(h, 10); },
        [&](FT_HANDLE h) { return ft.SetBitMode(h, kMask, 1); },
        [&](FT_HANDLE h) { return ft.GetBitMode(h, &byte); },
        [&](FT_HANDLE h) { return ft.SetUSBParameters(h, 2048, 2048); },
    };
    // Its address serves as a non-null handle that no open ever returned.
    int unknown = 0;
    for (FT_HANDLE h : {closed, static_cast<FT_HANDLE>(nullptr), static_cast<FT_HANDLE>(&unknown)})
        for (std::size_t i = 0; i < calls.size(); ++i)
            EXPECT_EQ(calls[i](h), FT_INVALID_HANDLE) << "call " << i;
}

TEST(VirtualFt245, SettingsAreCheckedAndRemembered)
{
    VirtualFt245 ft;
    // With false the helper leaves out the bit mode, so the port is open with 57600 baud and a
    // latency of 10 ms but not yet in bit-bang mode.
    FT_HANDLE h = OpenConfigured(ft, false);
    EXPECT_EQ(ft.SetUSBParameters(h, 2048, 2048), FT_OK);
    // Each of these refused values must leave the accepted one in force: after them the port still
    // reports 2048, 57600 baud and 10 ms.
    EXPECT_EQ(ft.SetUSBParameters(h, 100, 2048), FT_INVALID_PARAMETER);
    EXPECT_EQ(ft.SetBaudRate(h, 50), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(ft.SetLatencyTimer(h, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(ft.SetBitMode(h, kMask, 2), FT_INVALID_PARAMETER);
    // The resets are counted one by one, and as the settings are read after them, this also shows
    // that a reset does not put the baud rate, latency or transfer size back to defaults.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ft.ResetDevice(h), FT_OK);
    const auto& port = ft.PortState();
    EXPECT_EQ(port.baudRate, 57600u);
    EXPECT_EQ(port.latencyMs, 10);
    EXPECT_EQ(port.inTransferSize, 2048u);
    EXPECT_EQ(port.resets, 8u);
    // The settings must reach the chip model too, not just the port record: its latency and the
    // pin rate worked out from the baud rate are read here.
    EXPECT_EQ(ft.Device().LatencyMs(), 10);
    EXPECT_NEAR(ft.Device().PinRate(), kPinRate57600, 1e-6);
}

TEST(VirtualFt245, DemoGivesOneSamplePerWrittenByteAtTheFirstPoll)
{
    VirtualFt245 ft;
    FT_HANDLE h = OpenConfigured(ft, false);
    ASSERT_EQ(Send(ft, h, {0x00}), FT_OK);  // normal mode: accepted, no sample
    EXPECT_EQ(Poll(ft, h), 0u);
    EXPECT_TRUE(ft.Device().PinLog().empty());

    ASSERT_EQ(ft.SetBitMode(h, kMask, 1), FT_OK);
    std::vector<std::uint8_t> frame;
    // Counting modulo 8 runs through all combinations of the three low pins, CS, SK and DI, so a
    // sample that is lost, doubled or out of order shows up as a mismatch.
    for (int i = 0; i < 94; ++i)
        frame.push_back(static_cast<std::uint8_t>(i % 8));
    const SimTime before = ft.Now();
    ASSERT_EQ(Send(ft, h, frame), FT_OK);
    // 94 bytes at 1.086 us each fit in one 1 ms frame, so the write moves the clock by exactly
    // that frame and not by the pin time.
    EXPECT_EQ(ft.Now() - before, kUsbFrame) << "94 bytes take 102 us of pin time inside one frame";
    const auto& log = ft.Device().PinLog();
    ASSERT_EQ(log.size(), 94u);
    // 94 log entries have 93 intervals between them, about 101 us in all. The tolerance of 10 ps
    // leaves no room for rounding errors that add up from byte to byte.
    EXPECT_NEAR(SimSeconds(log.back().at - log.front().at), 93 / kPinRate57600, 1e-11);
    EXPECT_EQ(Poll(ft, h), 94u);
    EXPECT_EQ(ft.Now() - before, kUsbFrame + 10us) << "a queue report costs host time only";
    // Asks for more than is queued; the 94 samples there must come back without waiting for the
    // rest.
    const auto samples = ReadN(ft, h, 200);
    ASSERT_EQ(samples.size(), 94u);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(samples[i], frame[i] | 0x08) << i;  // idle chip: DO 1
    // Samples that were read are gone from the queue; a repeated report would be taken for new
    // data.
    EXPECT_EQ(Poll(ft, h), 0u);
}

TEST(VirtualFt245, UsbPacketsWaitForTheLatencyTimer)
{
    // A 1 ms frame divided into 16 slots gives 62.5 us, the longest a full packet waits for the
    // next IN token in this model.
    const SimTime slot = kUsbFrame / 16;
    const SimTime pollCost = VirtualFt245::Options{}.pollCost;
    // Time the pins need for `bytes` clocks, in the picosecond ticks of SimTime, rounded down; 61
    // bytes give about 66.2 us.
    const auto pinTime = [](int bytes) {
        return SimTime(static_cast<std::int64_t>(bytes / kPinRate57600 * 1e12));
    };
    // 4096 bytes hold 64 packets, so a transfer stays open across the full packet and ends with
    // the short one. 64 bytes hold a single packet, so each packet is handed over alone.
    for (std::uint32_t inSize : {4096u, 64u}) {
        VirtualFt245::Options options;
        options.delivery = VirtualFt245::Delivery::UsbPackets;
        VirtualFt245 ft(options);
        FT_HANDLE h = OpenConfigured(ft);
        ASSERT_EQ(ft.SetUSBParameters(h, inSize, 4096), FT_OK);
        const SimTime start = ft.Now();
        // A 64-byte packet carries two status bytes and 62 samples, so 94 samples split into one
        // full packet of 62 and a remainder of 32.
        ASSERT_EQ(Send(ft, h, std::vector<std::uint8_t>(94, 0x05)), FT_OK);
        // The 62nd sample is taken 61 pin clocks into the write; its full
        // packet leaves at the next IN token, within one slot, and the 32
        // left over one latency period (10 ms) after that packet.
        const SimTime rest = start + 10ms + pinTime(61);
        int polls = 0;
        // The 20 ms limit is longer than the 10 ms latency period, so the wait can reach the short
        // packet.
        const std::uint32_t first = PollUntilSamples(ft, h, 20ms, &polls);
        if (inSize == 4096) {
            // One transfer: the full packet, then the short one after the latency timer.
            EXPECT_EQ(first, 94u);
            EXPECT_GE(ft.Now(), rest);
            // The upper bound allows one slot until the packet is taken and one poll until the
            // host notices it, 72.5 us together. Waiting for a frame start could take up to 1 ms
            // and would fail here.
            EXPECT_LE(ft.Now(), rest + slot + pollCost) << "not held for the next frame start";
            // The write uses up the first 1 ms and the samples come after about 10.07 ms, so at 10
            // us a poll there are around 900 empty reports; 100 is a loose lower bound.
            EXPECT_GT(polls, 100);
        } else {
            // Transfers of one packet: the first 62 samples alone, within the write's frame.
            EXPECT_EQ(first, 62u);
            // The full packet was complete 66 us into the write, so it has already arrived when
            // the write's frame ends and the first report shows it.
            EXPECT_EQ(polls, 1);
            // Each sample is the written 0x05 with the idle chip's DO, 0x08, added.
            EXPECT_EQ(ReadN(ft, h, 62), std::vector<std::uint8_t>(62, 0x0D));
            EXPECT_EQ(PollUntilSamples(ft, h, 20ms), 32u);
            EXPECT_GE(ft.Now(), rest);
            EXPECT_LE(ft.Now(), rest + slot + pollCost);
            // Asking for 100 proves that exactly 32 samples are left and nothing follows them.
            EXPECT_EQ(ReadN(ft, h, 100).size(), 32u);
        }
    }
}

// Sampling three times at every pin clock outruns the bus, so the chip
// always has a full packet: the host takes one in every slot, 16 a frame,
// whether each packet is a transfer of its own or 64 of them make one.
TEST(VirtualFt245, UsbPacketsFlowOneASlotSixteenAFrame)
{
    for (std::uint32_t inSize : {64u, 4096u}) {
        VirtualFt245::Options options;
        options.delivery = VirtualFt245::Delivery::UsbPackets;
        VirtualFt245::DeviceSpec spec;
        // Continuous sampling needs no write; with three samples per pin clock the chip makes
        // about 2763 a ms, far above the 992 that 16 packets of 62 can carry.
        spec.device.sampling = Ft245Device::Sampling::Continuous;
        spec.device.samplesPerByte = 3;
        VirtualFt245 ft(options, {spec});
        FT_HANDLE h = OpenConfigured(ft);
        ASSERT_EQ(ft.SetUSBParameters(h, inSize, 4096), FT_OK);
        ASSERT_GT(PollUntilSamples(ft, h, 20ms), 0u);
        // Throws away what piled up during setup, with a limit far above any queue here, so that
        // the count below measures only the steady flow.
        ReadN(ft, h, 1 << 20);
        const SimTime start = ft.Now();
        std::uint64_t samples = 0;
        while (ft.Now() - start < 40ms)
            if (std::uint32_t n = Poll(ft, h))
                samples += ReadN(ft, h, n).size();
        // Samples in one full transfer: 62 for a size of 64, and 64 x 62 = 3968 for 4096. This is
        // the tolerance because the 40 ms window can cut a transfer at its edges, and samples
        // arrive by whole transfers.
        const std::uint64_t perTransfer = inSize / 64 * 62;
        EXPECT_NEAR(static_cast<double>(samples), 40 * 16 * 62.0, static_cast<double>(perTransfer)) << inSize;
    }
}

// The same chip that always has a full packet, each packet a transfer of
// its own: the host takes one a slot while a transfer is queued. A transfer
// that ends is queued again `turnaround` later, at the first slot from
// then on: 300 us after slot k is within slot k + 5, so one transfer brings
// a packet every 5 slots, four (the driver's default) bring four, and five
// keep up with the bus.
TEST(VirtualFt245, TransfersInFlightAndTheirTurnaroundSetThePacketsAFrame)
{
    const struct {
        unsigned inFlight;  // 0: the default
        SimTime turnaround;
        double aMs;  // packets
    } rows[] = {
        {1, {}, 16},    {4, {}, 16}, {1, 300us, 16.0 / 5}, {4, 300us, 16.0 * 4 / 5}, {0, 300us, 16.0 * 4 / 5},
        {5, 300us, 16},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.inFlight) + " in flight, " + std::to_string(row.turnaround / 1us) +
                     " us turnaround");
        VirtualFt245::Options options;
        options.delivery = VirtualFt245::Delivery::UsbPackets;
        // A row with 0 leaves the option untouched, so it tests the default itself; it must give
        // the same rate as the row with four transfers.
        if (row.inFlight > 0)
            options.inFlight = row.inFlight;
        options.turnaround = row.turnaround;
        VirtualFt245::DeviceSpec unit;
        unit.device.sampling = Ft245Device::Sampling::Continuous;
        unit.device.samplesPerByte = 3;
        VirtualFt245 ft(options, {unit});
        FT_HANDLE h = OpenConfigured(ft);
        // With a transfer size of one packet, counting packets also counts transfers, which is
        // what the turnaround applies to.
        ASSERT_EQ(ft.SetUSBParameters(h, 64, 4096), FT_OK);
        ASSERT_GT(PollUntilSamples(ft, h, 20ms), 0u);
        // Discards the backlog so that neither the packet count nor the first gap includes data
        // from before the window.
        ReadN(ft, h, 1 << 20);
        // Polls 10 us apart see each transfer apart from the next.
        std::vector<SimTime> arrivals;
        std::uint64_t samples = 0;
        const SimTime start = ft.Now();
        while (ft.Now() - start < 40ms)
            if (std::uint32_t n = Poll(ft, h)) {
                samples += ReadN(ft, h, n).size();
                // Stamped after the read, so the gaps compared below run between the same points
                // of two polls.
                arrivals.push_back(ft.Now());
            }
        // Over 40 ms the rows come to 640 packets at full speed, 128 for one transfer and 512 for
        // four with a turnaround of 300 us. One packet of slack covers the edges of the window.
        EXPECT_NEAR(static_cast<double>(samples) / 62, 40 * row.aMs, 1);
        // Only a single transfer shows its turnaround as a gap. With several in flight their
        // packets interleave, and arrivals can be closer together than one turnaround.
        if (row.inFlight == 1) {
            // At least two gaps are needed for the minimum to mean anything, and the line below
            // already reads arrivals[1].
            ASSERT_GT(arrivals.size(), 2u);
            SimTime shortest = arrivals[1] - arrivals[0];
            for (std::size_t i = 1; i < arrivals.size(); ++i)
                shortest = std::min(shortest, arrivals[i] - arrivals[i - 1]);
            EXPECT_GE(shortest, row.turnaround) << "the next transfer's packet not before its turnaround";
        }
    }
}

// At 57600 baud a write's samples come at 921 a ms, within the 992 that
// 16 packets a frame carry; one transfer of one packet each 250 us carries
// only 248. While it is out nothing leaves the chip: the FIFO fills, and
// the pins wait, or go on while the samples are lost. With four transfers
// queued one is always there.
TEST(VirtualFt245, WhileEveryTransferIsOutTheSampleFifoFills)
{
    // At 921 bytes a ms this is about 8.9 ms of pin time, long enough for the difference between
    // 921 samples made and 248 carried to outgrow the FIFO.
    constexpr std::size_t kBytes = 8192;
    const struct {
        const char* what;
        Ft245Device::FifoFull fifoFull;
        unsigned inFlight;
        SimTime turnaround;
        bool loses;
        // Only the waiting row has a bound: 8192 samples at 248 a ms need about 33 ms. The 0 in
        // the other rows makes the check pass at any duration.
        double atLeastMs;  // from the write to the last sample
    } rows[] = {
        {"drop, 1 in flight, no turnaround", Ft245Device::FifoFull::Drop, 1, {}, false, 0},
        {"drop, 4 in flight, 250 us", Ft245Device::FifoFull::Drop, 4, 250us, false, 0},
        {"drop, 1 in flight, 250 us", Ft245Device::FifoFull::Drop, 1, 250us, true, 0},
        {"wait, 1 in flight, 250 us", Ft245Device::FifoFull::Wait, 1, 250us, false, kBytes / 248.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        VirtualFt245::Options options;
        options.delivery = VirtualFt245::Delivery::UsbPackets;
        options.inFlight = row.inFlight;
        options.turnaround = row.turnaround;
        VirtualFt245::DeviceSpec unit;
        unit.device.fifoFull = row.fifoFull;
        VirtualFt245 ft(options, {unit});
        FT_HANDLE h = OpenConfigured(ft);
        ASSERT_EQ(ft.SetUSBParameters(h, 64, 4096), FT_OK);
        // The count is not checked, because without continuous sampling there are no samples
        // before the first write; the point is to let the idle period pass.
        PollUntilSamples(ft, h, 20ms);  // the idle chip's status packet
        ReadN(ft, h, 1 << 20);
        const SimTime start = ft.Now();
        ASSERT_EQ(Send(ft, h, std::vector<std::uint8_t>(kBytes, 0x01)), FT_OK);
        std::size_t samples = 0;
        SimTime last = ft.Now();
        // Ends after 30 ms without new samples, not at a fixed time: the waiting row delivers for
        // more than 30 ms in total. The pause is also longer than the 10 ms latency period, so the
        // short last packet is not missed.
        while (ft.Now() - last < 30ms)
            if (std::uint32_t n = Poll(ft, h)) {
                samples += ReadN(ft, h, n).size();
                last = ft.Now();
            }
        const std::uint64_t lost = ft.Device().SamplesLost();
        // Holds in all rows: a sample is either delivered or counted as lost, so one that vanished
        // without being counted would show here.
        EXPECT_EQ(samples + lost, kBytes) << "every byte went onto the pins";
        if (row.loses) {
            // One transfer carries about 27% of the samples made, so nearly three quarters are
            // lost, less what the FIFO still holds at the end; half is a cautious bound.
            EXPECT_GT(lost, kBytes / 2);
        } else {
            EXPECT_EQ(lost, 0u);
        }
        EXPECT_GE(SimSeconds(last - start) * 1e3, row.atLeastMs);
    }
}

TEST(VirtualFt245, ContinuousSamplingPutsIdleSamplesBeforeTheFrame)
{
    VirtualFt245::Options options;
    options.delivery = VirtualFt245::Delivery::UsbPackets;
    VirtualFt245::DeviceSpec spec;
    spec.device.sampling = Ft245Device::Sampling::Continuous;
    VirtualFt245 ft(options, {spec});
    FT_HANDLE h = OpenConfigured(ft);
    const std::uint32_t idle = PollUntilSamples(ft, h, 20ms);
    ASSERT_GT(idle, 0u) << "idle samples flow without a write";
    // Takes exactly the reported idle samples off the queue, so what is collected below starts
    // later in the stream.
    ReadN(ft, h, idle);
    ASSERT_EQ(Send(ft, h, {0x01, 0x03, 0x05, 0x07}), FT_OK);
    std::vector<std::uint8_t> got;
    // Stops at 2000 samples or after 20 ms, whichever comes first. At about 921 samples a ms the
    // count is normally reached in a few ms, and the time limit ends the loop if the flow dries
    // up.
    for (const SimTime until = ft.Now() + 20ms; ft.Now() < until && got.size() < 2000;)
        if (std::uint32_t n = Poll(ft, h)) {
            auto part = ReadN(ft, h, n);
            got.insert(got.end(), part.begin(), part.end());
        }
    ASSERT_GT(got.size(), 4u);
    EXPECT_EQ(got.front(), 0x08) << "the resting pins come first";
    // The four written bytes with DO set. They must stand next to each other in the stream, one
    // sample each, or the search finds nothing.
    const std::vector<std::uint8_t> frame{0x09, 0x0B, 0x0D, 0x0F};
    auto at = std::search(got.begin(), got.end(), frame.begin(), frame.end());
    ASSERT_NE(at, got.end());
    // The frame does not begin at the first sample, so a reader under continuous sampling has to
    // search for it instead of counting from the start.
    EXPECT_GT(at - got.begin(), 0);
    EXPECT_EQ(got.back(), 0x0F) << "then the pins rest at the last byte";
}

TEST(VirtualFt245, SeveralSamplesPerByte)
{
    VirtualFt245::DeviceSpec spec;
    spec.device.samplesPerByte = 2;
    VirtualFt245 ft(VirtualFt245::Options{}, {spec});
    FT_HANDLE h = OpenConfigured(ft);
    ASSERT_EQ(Send(ft, h, {0x01, 0x04}), FT_OK);
    EXPECT_EQ(Poll(ft, h), 4u);
    // The copies follow their own byte, 0x01 twice and then 0x04 twice; the frame as a whole is
    // not repeated.
    EXPECT_EQ(ReadN(ft, h, 4), (std::vector<std::uint8_t>{0x09, 0x09, 0x0C, 0x0C}));
}

TEST(VirtualFt245, EchoInBatchesWithEmptyPollsBetween)
{
    VirtualFt245::Options options;
    // The 94 samples are handed out as 40, 40 and 14, and after each batch two reports show 0 even
    // while more samples are waiting.
    options.batchSize = 40;
    options.emptyPollsBetweenBatches = 2;
    VirtualFt245 ft(options);
    FT_HANDLE h = OpenConfigured(ft);
    ASSERT_EQ(Send(ft, h, std::vector<std::uint8_t>(94, 0x01)), FT_OK);
    std::vector<std::uint32_t> polls;
    for (int i = 0; i < 9; ++i) {
        const std::uint32_t n = Poll(ft, h);
        polls.push_back(n);
        // Each batch is taken before the next poll, so each report shows one batch and not a sum
        // of several.
        ReadN(ft, h, n);
    }
    EXPECT_EQ(polls, (std::vector<std::uint32_t>{40, 0, 0, 40, 0, 0, 14, 0, 0}));
}

TEST(VirtualFt245, DeviceThatStopsAnswering)
{
    VirtualFt245::Options options;
    // The first write gets its samples and later ones get none, although they still succeed. A
    // caller therefore sees only an empty queue and no error.
    options.answeredWrites = 1;
    VirtualFt245 ft(options);
    FT_HANDLE h = OpenConfigured(ft);
    ASSERT_EQ(Send(ft, h, {0x01, 0x03}), FT_OK);
    EXPECT_EQ(Poll(ft, h), 2u);
    ReadN(ft, h, 2);
    ASSERT_EQ(Send(ft, h, {0x01, 0x03}), FT_OK);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(Poll(ft, h), 0u);
    // Two bytes from each of the two writes: only the samples stop, so the chip on the pins still
    // receives the commands.
    EXPECT_EQ(ft.Device().PinLog().size(), 4u) << "the pins still move";
}

namespace {
// READ of `address` as pin bytes: CS, start bit, opcode, address, 16 data clocks, CS low.
std::vector<std::uint8_t> ReadFrame(int address)
{
    // CS is raised with SK low before the first clock. The pins are CS 0x01, SK 0x02 and DI 0x04,
    // and DO comes back as 0x08.
    std::vector<std::uint8_t> frame{0x00, 0x01};
    // Each bit takes two pin bytes: DI is set while SK is low and held while SK rises, because the
    // chip takes DI on the rising edge. A 1 gives 0x05, 0x07 and a 0 gives 0x01, 0x03.
    auto bit = [&](int b) {
        frame.push_back(static_cast<std::uint8_t>(0x01 | (b ? 0x04 : 0)));
        frame.push_back(static_cast<std::uint8_t>(0x03 | (b ? 0x04 : 0)));
    };
    // The start bit 1, then the READ opcode 10.
    for (int b : {1, 1, 0})
        bit(b);
    // Six address bits, highest first; address 5 goes out as 000101.
    for (int i = 5; i >= 0; --i)
        bit(address >> i & 1);
    // DI does not matter while the chip shifts out its 16 data bits; these bits only supply the
    // clocks.
    for (int i = 0; i < 16; ++i)
        bit(0);
    // Dropping CS ends the instruction, so the next frame starts afresh. A frame has 2 + 2 x 25 +
    // 1 = 53 bytes.
    frame.push_back(0x00);
    return frame;
}
}  // namespace

// A long session keeps only the most recent records and counts the rest, so
// the model does not grow with every command; the demo programmer keeps no
// pin log or instructions at all.
TEST(VirtualFt245, RecordsStayBoundedOverALongRun)
{
    VirtualFt245::DeviceSpec small;
    small.device.pinLogLimit = 100;
    small.device.instructionLimit = 8;
    // Owns the model that the table below points to, so it has to outlive the loop.
    auto demo = MakeVirtualProgrammer();
    VirtualFt245 defaults;
    VirtualFt245 limited(VirtualFt245::Options{}, {small});
    const struct {
        const char* what;
        VirtualFt245* ft;
        std::size_t pinLimit;
        std::size_t instructionLimit;
    } cases[] = {
        {"default limits", &defaults, 65536, 4096},
        {"small limits", &limited, 100, 8},
        {"demo programmer", dynamic_cast<VirtualFt245*>(demo.get()), 0, 0},
    };
    constexpr int kReads = 5000;  // 265,000 pin bytes
    for (const auto& c : cases) {
        ASSERT_NE(c.ft, nullptr) << c.what;
        VirtualFt245& ft = *c.ft;
        FT_HANDLE h = OpenConfigured(ft);
        std::uint64_t pinBytes = 0;
        std::vector<std::uint8_t> frame;
        for (int i = 0; i < kReads; ++i) {
            frame = ReadFrame(i % 64);
            ASSERT_EQ(Send(ft, h, frame), FT_OK);
            pinBytes += frame.size();
            // Emptying the queue after each command keeps samples from piling up over 5000 reads.
            ReadN(ft, h, Poll(ft, h));
        }
        const Ft245Device& device = ft.Device();
        const Chip93C46& chip = ft.Chip();
        // With the default limit 65536 of the 265,000 pin bytes stay and 199,464 are counted as
        // dropped; with the small one it is 100 and 264,900.
        EXPECT_EQ(device.PinLog().size(), std::min<std::uint64_t>(c.pinLimit, pinBytes)) << c.what;
        EXPECT_EQ(device.PinLog().size() + device.PinLogDropped(), pinBytes) << c.what;
        EXPECT_EQ(chip.Instructions().size(), std::min<std::size_t>(c.instructionLimit, kReads)) << c.what;
        // Kept and dropped records together must give the true total, so a limit of 0 still counts
        // all 5000 instructions.
        EXPECT_EQ(chip.Instructions().size() + chip.InstructionsDropped(), static_cast<std::uint64_t>(kReads))
            << c.what;
        // The demo programmer's logs are empty, and calling back() or front() on them would be
        // undefined.
        if (c.pinLimit > 0) {
            // The newest are kept, in order.
            EXPECT_EQ(device.PinLog().back().written, frame.back()) << c.what;
            EXPECT_LT(device.PinLog().front().at, device.PinLog().back().at) << c.what;
            EXPECT_EQ(chip.Instructions().back().op, Chip93C46::Op::Read) << c.what;
            // The last read has i = 4999, and 4999 % 64 is 7.
            EXPECT_EQ(chip.Instructions().back().address, (kReads - 1) % 64) << c.what;
        }
        EXPECT_TRUE(chip.Violations().empty()) << c.what;
        EXPECT_EQ(chip.ViolationsDropped(), 0u) << c.what;
        EXPECT_EQ(ft.Close(h), FT_OK);
    }
}

TEST(VirtualFt245, FaultsFailOnceNTimesOrFromTheNthCall)
{
    VirtualFt245 ft;
    FT_HANDLE h = OpenConfigured(ft);
    // Once, without effect: nothing reaches the pins, the count is untouched.
    ft.FailNext(Call::Write, FT_IO_ERROR);
    std::uint8_t frame[2] = {0x01, 0x03};
    // An arbitrary value that no write of two bytes could produce, so a changed count would be
    // noticed.
    std::uint32_t written = 12345;
    EXPECT_EQ(ft.Write(h, frame, 2, &written), FT_IO_ERROR);
    EXPECT_EQ(written, 12345u);
    EXPECT_TRUE(ft.Device().PinLog().empty());
    EXPECT_EQ(ft.Write(h, frame, 2, &written), FT_OK);
    EXPECT_EQ(written, 2u);

    ft.FailNext(Call::GetQueueStatus, FT_INSUFFICIENT_RESOURCES, 3);
    std::uint32_t n = 0;
    std::vector<FT_STATUS> statuses;
    for (int i = 0; i < 4; ++i)
        statuses.push_back(ft.GetQueueStatus(h, &n));
    // 5 is the number of FT_INSUFFICIENT_RESOURCES; the fourth call works again without clearing
    // anything.
    EXPECT_EQ(statuses, (std::vector<FT_STATUS>{5, 5, 5, FT_OK}));
    // These are the samples of the one write that succeeded; the failed write added none.
    EXPECT_EQ(n, 2u);

    // The count starts here, so the first call still works, and from the second on the calls fail
    // until the faults are cleared.
    ft.FailFrom(Call::GetBitMode, FT_OTHER_ERROR, 2);
    std::uint8_t pins = 0;
    EXPECT_EQ(ft.GetBitMode(h, &pins), FT_OK);
    // The pins rest at the last written byte, 0x03, and the idle chip's DO adds 0x08.
    EXPECT_EQ(pins, 0x0B);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ft.GetBitMode(h, &pins), FT_OTHER_ERROR);
    ft.ClearFaults();
    EXPECT_EQ(ft.GetBitMode(h, &pins), FT_OK);

    // Any: the third call of whatever kind.
    ft.FailFrom(Call::Any, FT_IO_ERROR, 3);
    EXPECT_EQ(ft.SetLatencyTimer(h, 10), FT_OK);
    EXPECT_EQ(ft.GetQueueStatus(h, &n), FT_OK);
    EXPECT_EQ(ft.ResetDevice(h), FT_IO_ERROR);
    // The failed reset had no effect, so the port has not counted it.
    EXPECT_EQ(ft.PortState().resets, 0u);
}

TEST(VirtualFt245, FailedCloseLeavesTheDeviceHeldUnlessItTakesEffect)
{
    VirtualFt245 ft;
    FT_HANDLE h = nullptr;
    ASSERT_EQ(OpenBy(ft, "USB <-> Serial", &h), FT_OK);
    // By default an injected fault stops the call from acting, so the port stays open and a new
    // open is refused as it would be for a device in use.
    ft.FailNext(Call::Close, FT_IO_ERROR);
    EXPECT_EQ(ft.Close(h), FT_IO_ERROR);
    FT_HANDLE second = nullptr;
    EXPECT_EQ(OpenBy(ft, "USB <-> Serial", &second), FT_DEVICE_NOT_OPENED);
    EXPECT_TRUE(ft.PortState().open);

    // The caller gets the same error as before, but this time the port is released and can be
    // opened again: the status alone does not tell whether a close worked.
    ft.FailNext(Call::Close, FT_IO_ERROR, 1, /*takesEffect=*/true);
    EXPECT_EQ(ft.Close(h), FT_IO_ERROR);
    EXPECT_FALSE(ft.PortState().open);
    EXPECT_EQ(OpenBy(ft, "USB <-> Serial", &second), FT_OK);

    // Set before the close on purpose: a fault belongs to its own kind of call, so the close in
    // between neither fails nor uses it up.
    ft.FailNext(Call::OpenEx, FT_IO_ERROR);
    ASSERT_EQ(ft.Close(second), FT_OK);
    FT_HANDLE third = nullptr;
    EXPECT_EQ(OpenBy(ft, "USB <-> Serial", &third), FT_IO_ERROR);
    EXPECT_EQ(third, nullptr);
    EXPECT_FALSE(ft.PortState().open);
}

TEST(VirtualFt245, TheDeviceDisappears)
{
    VirtualFt245 ft;
    FT_HANDLE h = OpenConfigured(ft);
    ft.Disappear();
    std::uint32_t n = 0;
    std::uint8_t pins = 0;
    EXPECT_EQ(ft.GetQueueStatus(h, &n), FT_IO_ERROR);
    EXPECT_EQ(ft.GetBitMode(h, &pins), FT_IO_ERROR);
    EXPECT_EQ(Send(ft, h, {0x01}), FT_IO_ERROR);
    EXPECT_EQ(ft.ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY), FT_IO_ERROR);
    EXPECT_EQ(ft.Close(h), FT_IO_ERROR);
    // Failed calls are counted like successful ones, and the one write inside Send is among the
    // five.
    EXPECT_EQ(ft.Calls(Call::Any), 4u + 5);  // open, baud, latency, bit mode + the five above
}

// A failed call still takes time: a frame when it reaches the device, host
// time when the driver answers it alone; refusals of the driver host time.
TEST(VirtualFt245, FailedCallsCostTheirTime)
{
    VirtualFt245 ft;
    FT_HANDLE h = OpenConfigured(ft);
    ft.Disappear();
    std::uint8_t byte = 0;
    std::uint32_t n = 0;
    char name[] = "USB <-> Serial";
    FT_HANDLE other = nullptr;
    // The price of a call that the driver answers without a USB exchange.
    const SimTime host = ft.GetOptions().pollCost;
    struct Case {
        Call call;
        SimTime cost;
        std::function<FT_STATUS()> run;
    };
    // The closing call can stand last or anywhere else, since without effect it leaves `h` open.
    // What matters is one row for each kind of call, with the cost it has when the device is gone.
    const std::vector<Case> cases = {
        {Call::ListDevices, host, [&] { return ft.ListDevices(&n, nullptr, FT_LIST_NUMBER_ONLY); }},
        {Call::OpenEx, kUsbFrame, [&] { return ft.OpenEx(name, FT_OPEN_BY_DESCRIPTION, &other); }},
        {Call::ResetDevice, kUsbFrame, [&] { return ft.ResetDevice(h); }},
        {Call::SetBaudRate, kUsbFrame, [&] { return ft.SetBaudRate(h, 57600); }},
        {Call::GetQueueStatus, host, [&] { return ft.GetQueueStatus(h, &n); }},
        {Call::Write, kUsbFrame, [&] { return ft.Write(h, &byte, 1, &n); }},
        {Call::Read, host, [&] { return ft.Read(h, &byte, 1, &n); }},
        {Call::SetLatencyTimer, kUsbFrame, [&] { return ft.SetLatencyTimer(h, 10); }},
        {Call::SetBitMode, kUsbFrame, [&] { return ft.SetBitMode(h, kMask, 1); }},
        {Call::GetBitMode, kUsbFrame, [&] { return ft.GetBitMode(h, &byte); }},
        {Call::SetUSBParameters, host, [&] { return ft.SetUSBParameters(h, 2048, 2048); }},
        {Call::Close, kUsbFrame, [&] { return ft.Close(h); }},
    };
    // Fails when a new kind of call is added without a row here, so its cost cannot be forgotten.
    ASSERT_EQ(cases.size(), static_cast<std::size_t>(VirtualFt245::kCallKinds));
    for (const Case& c : cases) {
        const SimTime before = ft.Now();
        EXPECT_EQ(c.run(), FT_IO_ERROR) << VirtualFt245::Name(c.call);
        EXPECT_EQ(ft.Now() - before, c.cost) << VirtualFt245::Name(c.call);
        // The model's own statement of the cost must agree with what the clock really did.
        EXPECT_EQ(ft.FailedCallCost(c.call), c.cost) << VirtualFt245::Name(c.call);
    }

    // Also undoes the disappearance: the calls below get the driver's own refusals instead of
    // FT_IO_ERROR.
    ft.ClearFaults();
    const SimTime before = ft.Now();
    EXPECT_EQ(ft.GetQueueStatus(nullptr, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(ft.SetLatencyTimer(h, 1), FT_INVALID_PARAMETER);
    EXPECT_EQ(ft.Now() - before, 2 * host) << "refused by the driver: host time";
    EXPECT_TRUE(ft.PortState().open) << "the failed close left the device open";
}

// The program's waits over a device that has gone, on the virtual clock: each
// try fails, and a second of virtual time still passes after a known number.
TEST(VirtualFt245, WaitOverAVanishedDeviceEnds)
{
    struct Wait {
        const char* name;
        // Virtual time that one try must use up; a try that cost nothing would never bring the
        // wait to its end.
        SimTime perTry;
        std::function<void(VirtualFt245&, FT_HANDLE)> tryOnce;
    };
    const std::vector<Wait> waits = {
        {"sample wait: queue reports", 10us,
         [](VirtualFt245& ft, FT_HANDLE h) {
             std::uint32_t n = 0;
             EXPECT_EQ(ft.GetQueueStatus(h, &n), FT_IO_ERROR);
         }},
        {"ready wait: clock burst and pin reading", 2 * kUsbFrame,
         [](VirtualFt245& ft, FT_HANDLE h) {
             EXPECT_EQ(Send(ft, h, std::vector<std::uint8_t>(21, 0x01)), FT_IO_ERROR);
             std::uint8_t pins = 0;
             EXPECT_EQ(ft.GetBitMode(h, &pins), FT_IO_ERROR);
         }},
    };
    for (const Wait& w : waits) {
        VirtualFt245 ft;
        FT_HANDLE h = OpenConfigured(ft);
        ft.Disappear();
        const SimTime start = ft.Now();
        // One second divided by the cost of a try, rounded up: 100,000 tries at 10 us, or 500 at 2
        // ms. Subtracting one tick keeps an exact multiple from being rounded up to one try more.
        const std::uint64_t bound = static_cast<std::uint64_t>((1s + w.perTry - SimTime{1}) / w.perTry);
        std::uint64_t tries = 0;
        // The second condition stops the loop after bound + 1 tries, so a clock that stands still
        // gives a failed check instead of a test that hangs.
        while (ft.Now() - start < 1s && tries <= bound) {
            w.tryOnce(ft, h);
            ++tries;
        }
        EXPECT_GE(ft.Now() - start, 1s) << w.name;
        EXPECT_EQ(tries, bound) << w.name;
    }
}

// A READ written from the datasheet, sent through the seam to the default
// programmer: the dummy 0 shows in the sample of A0's rising edge, each data
// bit in the sample of its own rising edge.
TEST(VirtualProgrammer, ReadThroughTheSeamShowsEachBitWithItsEdge)
{
    auto backend = MakeVirtualProgrammer();
    auto* ft = dynamic_cast<VirtualFt245*>(backend.get());
    ASSERT_NE(ft, nullptr);
    // A fresh chip reads as erased, all ones, so the word set below is the only one that can give
    // the expected pattern.
    for (int a = 0; a < Chip93C46::kWords; ++a)
        ASSERT_EQ(ft->Chip().Word(a), 0xFFFF);
    ft->Chip().SetWord(5, 0xA5C3);
    // From here on the plain FT_ functions reach this programmer; `ft` serves only to prepare the
    // chip's memory directly.
    FtBackend* previous = SetFtBackend(backend.get());

    std::uint32_t count = 0;
    EXPECT_EQ(FT_ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    char name[64] = {};
    EXPECT_EQ(FT_ListDevices(reinterpret_cast<void*>(std::uintptr_t{0}), name,
                             FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
              FT_OK);
    EXPECT_STREQ(name, "USB <-> Serial");
    FT_HANDLE h = nullptr;
    // Opens with the name that the listing just returned, as a program searching for its device
    // would.
    ASSERT_EQ(FT_OpenEx(name, FT_OPEN_BY_DESCRIPTION, &h), FT_OK);
    ASSERT_EQ(FT_SetBaudRate(h, 57600), FT_OK);
    ASSERT_EQ(FT_SetBitMode(h, kMask, 1), FT_OK);

    std::vector<std::uint8_t> frame{0x00, 0x01};
    auto bit = [&](int b) {
        frame.push_back(static_cast<std::uint8_t>(0x01 | (b ? 0x04 : 0)));
        frame.push_back(static_cast<std::uint8_t>(0x03 | (b ? 0x04 : 0)));
    };
    for (int b : {1, 1, 0, 0, 0, 0, 1, 0, 1})  // 1 10 000101
        bit(b);
    // The last byte pushed is the rising edge of A0. Two bytes of lead-in and 2 x 9 for the
    // command bits make 20, so this is index 19.
    const std::size_t a0 = frame.size() - 1;
    for (int i = 0; i < 16; ++i)
        bit(0);
    frame.push_back(0x00);
    std::uint32_t written = 0;
    ASSERT_EQ(FT_Write(h, frame.data(), static_cast<std::uint32_t>(frame.size()), &written), FT_OK);
    std::uint32_t queued = 0;
    ASSERT_EQ(FT_GetQueueStatus(h, &queued), FT_OK);
    // One sample for each pin byte, so an index into the frame is also the index of its sample;
    // the checks below depend on that.
    ASSERT_EQ(queued, frame.size());
    std::vector<std::uint8_t> samples(queued);
    std::uint32_t got = 0;
    ASSERT_EQ(FT_Read(h, samples.data(), queued, &got), FT_OK);
    // Until the last address bit is clocked in the chip does not drive DO, and the line reads 1.
    for (std::size_t i = 0; i < a0; ++i)
        EXPECT_EQ(samples[i] & 0x08, 0x08) << i;
    EXPECT_EQ(samples[a0] & 0x08, 0) << "dummy bit";
    std::uint16_t word = 0;
    for (int i = 0; i < 16; ++i) {
        // The rising edge of data bit i: 21 for the first, then each second sample up to 51 for
        // the last. Index 20 is the low half of the first data clock, still after the dummy bit.
        const std::size_t edge = a0 + 2 + 2 * static_cast<std::size_t>(i);
        // The data comes highest bit first, so each new bit is shifted in from the right; DO is
        // bit 3 of the sample.
        word = static_cast<std::uint16_t>(word << 1 | (samples[edge] >> 3 & 1));
        // For the last bit, edge + 1 is index 52, where CS is already low and DO reads 1. The
        // comparison holds there because 0xA5C3 ends in a 1; with an even word it would fail.
        EXPECT_EQ(samples[edge] & 0x08, samples[edge + 1] & 0x08) << "held while SK is low";
    }
    EXPECT_EQ(word, 0xA5C3);
    EXPECT_EQ(samples.back(), 0x08) << "CS low: DO released";
    EXPECT_EQ(FT_Close(h), FT_OK);
    SetFtBackend(previous);
}
