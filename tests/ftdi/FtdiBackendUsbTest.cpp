// SPDX-License-Identifier: GPL-3.0-or-later
// The libftdi backend end to end: real libftdi and libusb against FT245BM
// programmers emulated under umockdev.
#include "platform/ftdi/FtdiBackend.h"
#include "tests/ftdi/UsbTestbed.h"
#include "tests/support/SamplingName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string ListString(FtBackend& backend, std::uint32_t index, std::uint32_t by, FT_STATUS* status = nullptr)
{
    char buffer[FT_LIST_STRING_ROOM + 16];
    std::memset(buffer, 0x55, sizeof buffer);
    const FT_STATUS s = backend.ListDevices(reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)),
                                            buffer, FT_LIST_BY_INDEX | by);
    if (status)
        *status = s;
    return s == FT_OK ? std::string(buffer) : std::string("<untouched>");
}

}  // namespace

TEST(FtdiBackendUsb, ListsOpensConfiguresAndCloses)
{
    UsbTestbed bed;
    UsbTestbed::Device& programmer = bed.Plug(1);
    FtdiBackend backend;

    std::uint32_t count = 99;
    ASSERT_EQ(backend.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ListString(backend, 0, FT_OPEN_BY_SERIAL_NUMBER), "FT93C46A");
    EXPECT_EQ(ListString(backend, 0, FT_OPEN_BY_DESCRIPTION), "USB <-> Serial");

    char description[] = "USB <-> Serial";
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(backend.OpenEx(description, FT_OPEN_BY_DESCRIPTION, &handle), FT_OK);
    EXPECT_EQ(backend.ResetDevice(handle), FT_OK);
    EXPECT_EQ(backend.SetBaudRate(handle, 57600), FT_OK);
    EXPECT_EQ(backend.SetLatencyTimer(handle, 10), FT_OK);
    std::uint8_t idle = 0;
    std::uint32_t written = 0;
    EXPECT_EQ(backend.Write(handle, &idle, 1, &written), FT_OK);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(backend.SetBitMode(handle, 0xF7, 1), FT_OK);
    std::uint8_t frame[] = {0x00, 0x01, 0x03, 0x01, 0x04};
    EXPECT_EQ(backend.Write(handle, frame, sizeof frame, &written), FT_OK);
    std::uint32_t waiting = 0;
    for (int i = 0; i < 100 && waiting == 0; ++i)
        ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK);
    EXPECT_EQ(waiting, 5u);
    std::uint8_t samples[16] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(backend.Read(handle, samples, waiting, &got), FT_OK);
    EXPECT_EQ(got, 5u);
    std::uint8_t pins = 0;
    EXPECT_EQ(backend.GetBitMode(handle, &pins), FT_OK);
    EXPECT_EQ(pins & 0x07, 0x04);
    EXPECT_EQ(programmer.With([](Ft245Device& d) { return d.BaudRate(); }), 24e6 / 417);
    EXPECT_EQ(backend.Close(handle), FT_OK);
    EXPECT_EQ(backend.Close(handle), FT_INVALID_HANDLE);
    EXPECT_TRUE(programmer.UnknownRequests().empty());
}

// ---------------------------------------------------------------------------
// The program's own commands through the backend.

#include "commands/ChipCommands.h"
#include "commands/WordImage.h"
#include "commands/WordLog.h"
#include "tests/support/TestHelpers.h"
#include "ui/SPIEEProm.h"
#include "ui/Startup.h"

#include <QPlainTextEdit>
#include <QStringList>

#include <functional>
#include <iostream>

namespace {

std::vector<std::string> LogLines()
{
    std::vector<std::string> lines;
    const QString text = MainForm->Memo1->toPlainText();
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split('\n'))
        lines.push_back(line.toStdString());
    return lines;
}

std::vector<std::string> WordLines(const std::function<std::uint16_t(std::size_t)>& word)
{
    std::vector<std::string> lines;
    for (std::size_t a = 0; a < WordCount; ++a)
        lines.push_back(WordLine(word(a)));
    return lines;
}

class FtdiCommands : public ::testing::TestWithParam<Ft245Device::Sampling> {
protected:
    void SetUp() override
    {
        if (!MainForm)
            CreateForms();
        ResetProgramState();
        Ft245Device::Options options;
        options.sampling = GetParam();
        programmer_ = &bed_.Plug(1, options);
        programmer_->With([](Ft245Device& d) {
            d.Chip().Fill(0xFFFF);  // a blank chip
            return 0;
        });
        previous_ = SetFtBackend(&backend_);
    }
    void TearDown() override { SetFtBackend(previous_); }

    // Runs one command and returns the USB traffic it made.
    UsbTraffic Run(void (*command)(), const char* name)
    {
        const UsbTraffic before = programmer_->Traffic();
        command();
        const UsbTraffic made = programmer_->Traffic() - before;
        std::cout << "[ traffic  ] " << name << ": " << made.Transfers() << " transfers (" << made.control
                  << " control, " << made.bulkOut << " bulk OUT, " << made.bulkIn << " bulk IN of which "
                  << made.bulkInEmpty << " status only)\n";
        return made;
    }

    std::array<std::uint16_t, WordCount> Memory()
    {
        return programmer_->With([](Ft245Device& d) { return d.Chip().Memory(); });
    }

    UsbTestbed bed_;
    UsbTestbed::Device* programmer_ = nullptr;
    FtdiBackend backend_;
    FtBackend* previous_ = nullptr;
    DialogRecorder dialogs_;
};

}  // namespace

TEST_P(FtdiCommands, ReadEraseAndProgramRunThroughTheBackend)
{
    // Read EE of a blank chip.
    const UsbTraffic read = Run(ReadChip, "Read EE");
    EXPECT_EQ(LogLines(), WordLines([](std::size_t) { return std::uint16_t{0xFFFF}; }));
    EXPECT_TRUE(dialogs_.texts.empty()) << dialogs_.texts.front();
    // The open's own SIO reset and first baud rate (libftdi's), the set-up's
    // eight resets, baud rate and latency (the transfer sizes are the host's
    // alone), then per word two bit-mode switches; one write for the idle
    // byte and one per READ frame.
    EXPECT_EQ(read.vendor[Ft245Device::kReset], 1u + 8u);
    EXPECT_EQ(read.vendor[Ft245Device::kSetBaudRate], 1u + 1u);
    EXPECT_EQ(read.vendor[Ft245Device::kSetLatencyTimer], 1u);
    EXPECT_EQ(read.vendor[Ft245Device::kSetBitMode], 2u * WordCount);
    EXPECT_EQ(read.vendorControl, 9u + 2u + 1u + 2u * WordCount);
    EXPECT_EQ(read.bulkOut, 1u + WordCount);
    EXPECT_EQ(read.portResets, 0u);

    // Prog To Addr, then Read EE shows every word holding its address.
    const UsbTraffic program = Run(ProgramAddressPattern, "Prog To Addr");
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Done Program Data to Address"});
    std::array<std::uint16_t, WordCount> pattern;
    for (std::size_t a = 0; a < WordCount; ++a)
        pattern[a] = static_cast<std::uint16_t>(a);
    EXPECT_EQ(Memory(), pattern);
    EXPECT_GT(program.bulkOut, read.bulkOut);
    Run(ReadChip, "Read EE");
    EXPECT_EQ(LogLines(), WordLines([](std::size_t a) { return static_cast<std::uint16_t>(a); }));
    EXPECT_EQ(LogLines().back(), "003F .?");

    // Erase.
    Run(EraseChip, "Erase");
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Done Erase"});
    for (std::uint16_t w : Memory())
        ASSERT_EQ(w, 0xFFFF);

    // Program from the image.
    for (std::size_t a = 0; a < WordCount; ++a)
        WordImage[a] = static_cast<std::uint16_t>(0x4100 + a * 0x0101);
    Run(ProgramFromImage, "Program");
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Done Program from File"});
    for (std::size_t a = 0; a < WordCount; ++a)
        ASSERT_EQ(Memory()[a], WordImage[a]) << a;

    Run(CompareChip, "Compare");
    EXPECT_EQ(LogLines(), std::vector<std::string>{"Done"});
    EXPECT_TRUE(dialogs_.texts.empty());
    EXPECT_TRUE(programmer_->UnknownRequests().empty());
    const auto violations = programmer_->With([](Ft245Device& d) { return d.Chip().Violations().size(); });
    EXPECT_EQ(violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sampling, FtdiCommands,
                         ::testing::Values(Ft245Device::Sampling::PerWrittenByte,
                                           Ft245Device::Sampling::Continuous),
                         [](const auto& info) {
                             return info.param == Ft245Device::Sampling::PerWrittenByte ? "PerWrittenByte"
                                                                                        : "Continuous";
                         });

// ---------------------------------------------------------------------------
// What the backend promises beyond one programmer's happy path.

namespace {

// The configuration of a chip command, on a device that is open.
void Configure(FtBackend& backend, FT_HANDLE handle)
{
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(backend.ResetDevice(handle), FT_OK);
        if (i == 1) {
            ASSERT_EQ(backend.SetUSBParameters(handle, 2048, 0), FT_OK);
        }
    }
    ASSERT_EQ(backend.SetBaudRate(handle, 57600), FT_OK);
    ASSERT_EQ(backend.SetLatencyTimer(handle, 10), FT_OK);
}

FT_HANDLE OpenByDescription(FtBackend& backend, const char* text, FT_STATUS* status = nullptr)
{
    std::string copy(text);
    FT_HANDLE handle = nullptr;
    const FT_STATUS s = backend.OpenEx(copy.data(), FT_OPEN_BY_DESCRIPTION, &handle);
    if (status)
        *status = s;
    return s == FT_OK ? handle : nullptr;
}

}  // namespace

TEST(FtdiBackendUsb, ListsDevicesInBusOrderAndAChipWithoutEepromWithAnEmptySerial)
{
    UsbTestbed bed;
    Ft245Device::Options other;
    other.description = "FT245R USB FIFO";
    other.serial = "A600XYZ";
    Ft245Device::Options blank;  // no EEPROM: the chip's own strings, no serial number
    blank.serial.clear();
    Ft245Device::Options longName;
    longName.description = std::string(80, 'D');
    // Plugged in an order other than that of their ports.
    bed.Plug(3, longName);
    UsbTestbed::Device& blankOne = bed.Plug(1, blank);
    bed.Plug(2, other);
    FtdiBackend backend;

    std::uint32_t count = 0;
    ASSERT_EQ(backend.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    ASSERT_EQ(count, 3u);
    for (int round = 0; round < 2; ++round) {  // the same order every time
        FT_STATUS status = 99;
        EXPECT_EQ(ListString(backend, 0, FT_OPEN_BY_SERIAL_NUMBER, &status), "");
        EXPECT_EQ(status, FT_OK);
        EXPECT_EQ(ListString(backend, 0, FT_OPEN_BY_DESCRIPTION), "USB <-> Serial");
        EXPECT_EQ(ListString(backend, 1, FT_OPEN_BY_SERIAL_NUMBER), "A600XYZ");
        EXPECT_EQ(ListString(backend, 1, FT_OPEN_BY_DESCRIPTION), "FT245R USB FIFO");
        EXPECT_EQ(ListString(backend, 2, FT_OPEN_BY_DESCRIPTION), std::string(63, 'D'));
    }
    // Past the end: device not found, and the buffer is left alone.
    FT_STATUS status = 0;
    EXPECT_EQ(ListString(backend, 3, FT_OPEN_BY_DESCRIPTION, &status), "<untouched>");
    EXPECT_EQ(status, FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(backend.ListDevices(nullptr, nullptr, FT_LIST_NUMBER_ONLY), FT_INVALID_PARAMETER);
    EXPECT_EQ(backend.ListDevices(nullptr, nullptr, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION),
              FT_INVALID_PARAMETER);

    // Open by description: exact text only; the listed (bounded) text opens too.
    EXPECT_EQ(OpenByDescription(backend, "USB <-> Serial "), nullptr);
    EXPECT_EQ(OpenByDescription(backend, "usb <-> serial", &status), nullptr);
    EXPECT_EQ(status, FT_DEVICE_NOT_FOUND);
    FT_HANDLE fifo = OpenByDescription(backend, "FT245R USB FIFO");
    ASSERT_NE(fifo, nullptr);
    FT_HANDLE longOne = OpenByDescription(backend, std::string(63, 'D').c_str());
    ASSERT_NE(longOne, nullptr);
    EXPECT_NE(fifo, longOne);
    EXPECT_EQ(backend.Close(fifo), FT_OK);
    EXPECT_EQ(backend.Close(longOne), FT_OK);
    // The chip without EEPROM reports bcdDevice 0x0200 and is still clocked as a BM.
    FT_HANDLE bm = OpenByDescription(backend, "USB <-> Serial");
    ASSERT_NE(bm, nullptr);
    ASSERT_EQ(backend.SetBaudRate(bm, 57600), FT_OK);
    EXPECT_DOUBLE_EQ(blankOne.With([](Ft245Device& d) { return d.PinRate(); }), 16.0 * 24e6 / 417);
    EXPECT_EQ(backend.Close(bm), FT_OK);
}

TEST(FtdiBackendUsb, AnswersLikeTheVendorsDriverForHandlesAndOpenDevices)
{
    UsbTestbed bed;
    bed.Plug(1);
    FtdiBackend backend;

    // Nothing is open: every call on a handle returns 1.
    const FT_HANDLE never = reinterpret_cast<FT_HANDLE>(std::uintptr_t{0x1234});
    std::uint32_t n = 0;
    std::uint8_t byte = 0;
    const std::vector<std::pair<const char*, std::function<FT_STATUS(FT_HANDLE)>>> calls = {
        {"Close", [&](FT_HANDLE h) { return backend.Close(h); }},
        {"ResetDevice", [&](FT_HANDLE h) { return backend.ResetDevice(h); }},
        {"SetBaudRate", [&](FT_HANDLE h) { return backend.SetBaudRate(h, 57600); }},
        {"GetQueueStatus", [&](FT_HANDLE h) { return backend.GetQueueStatus(h, &n); }},
        {"Write", [&](FT_HANDLE h) { return backend.Write(h, &byte, 1, &n); }},
        {"Read", [&](FT_HANDLE h) { return backend.Read(h, &byte, 1, &n); }},
        {"SetLatencyTimer", [&](FT_HANDLE h) { return backend.SetLatencyTimer(h, 10); }},
        {"SetBitMode", [&](FT_HANDLE h) { return backend.SetBitMode(h, 0xF7, 1); }},
        {"GetBitMode", [&](FT_HANDLE h) { return backend.GetBitMode(h, &byte); }},
        {"SetUSBParameters", [&](FT_HANDLE h) { return backend.SetUSBParameters(h, 2048, 0); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(call(nullptr), FT_INVALID_HANDLE) << name;
        EXPECT_EQ(call(never), FT_INVALID_HANDLE) << name;
    }

    FT_STATUS status = 0;
    FT_HANDLE handle = OpenByDescription(backend, "USB <-> Serial");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(OpenByDescription(backend, "USB <-> Serial", &status), nullptr);
    EXPECT_EQ(status, FT_DEVICE_NOT_OPENED);  // already open
    // Invalid arguments on an open device.
    EXPECT_EQ(backend.SetBaudRate(handle, 0), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(backend.SetBaudRate(handle, 5000000), FT_INVALID_BAUD_RATE);
    EXPECT_EQ(backend.SetUSBParameters(handle, 100, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(backend.SetUSBParameters(handle, 2048, 100), FT_INVALID_PARAMETER);
    EXPECT_EQ(backend.SetLatencyTimer(handle, 0), FT_INVALID_PARAMETER);
    EXPECT_EQ(backend.GetQueueStatus(handle, nullptr), FT_INVALID_PARAMETER);
    // The chip stalls a bit mode the BM does not have: an I/O error.
    EXPECT_EQ(backend.SetBitMode(handle, 0xFF, 0x02), FT_IO_ERROR);

    // Closed, the handle is dead for good and the device opens again.
    ASSERT_EQ(backend.Close(handle), FT_OK);
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(handle), FT_INVALID_HANDLE) << name;
    FT_HANDLE again = OpenByDescription(backend, "USB <-> Serial");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, handle);
    EXPECT_EQ(backend.Close(again), FT_OK);
}

TEST(FtdiBackendUsb, BaudRateGivesTheVendorsPinPaceWhateverTheOrderOfCalls)
{
    UsbTestbed bed;
    UsbTestbed::Device& programmer = bed.Plug(1);
    FtdiBackend backend;
    FT_HANDLE handle = OpenByDescription(backend, "USB <-> Serial");
    ASSERT_NE(handle, nullptr);
    const double pace = 16.0 * 24e6 / 417;  // 920,863 pin bytes a second
    ASSERT_EQ(backend.SetBaudRate(handle, 57600), FT_OK);
    EXPECT_DOUBLE_EQ(programmer.With([](Ft245Device& d) { return d.PinRate(); }), pace);
    // With bit-bang on, libftdi's own call would ask for 4 x the rate.
    ASSERT_EQ(backend.SetBitMode(handle, 0xF7, 1), FT_OK);
    ASSERT_EQ(backend.SetBaudRate(handle, 9600), FT_OK);
    ASSERT_EQ(backend.SetBaudRate(handle, 57600), FT_OK);
    EXPECT_DOUBLE_EQ(programmer.With([](Ft245Device& d) { return d.PinRate(); }), pace);
    EXPECT_EQ(backend.Close(handle), FT_OK);
}

TEST(FtdiBackendUsb, QueueHoldsAWholeFrameOnceTheLatencyTimerSendsItsTail)
{
    UsbTestbed bed;
    UsbTestbed::Device& programmer = bed.Plug(1);
    FtdiBackend backend;
    FT_HANDLE handle = OpenByDescription(backend, "USB <-> Serial");
    ASSERT_NE(handle, nullptr);
    Configure(backend, handle);
    ASSERT_EQ(backend.SetBitMode(handle, 0xF7, 1), FT_OK);

    // 94 bytes, as a READ frame: 62 go in a full packet at once, the other 32
    // wait for the latency timer. The in-transfer of 2048 bytes ends only with
    // that short packet, so the first poll that finds anything finds all 94.
    std::vector<std::uint8_t> frame(94);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>(i % 8);
    std::uint32_t written = 0;
    ASSERT_EQ(backend.Write(handle, frame.data(), 94, &written), FT_OK);
    ASSERT_EQ(written, 94u);
    const auto sentAt = programmer.With([](Ft245Device& d) { return d.Now(); });
    std::uint32_t waiting = 0;
    int polls = 0;
    while (waiting == 0 && polls < 1000) {
        ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK);
        ++polls;
    }
    EXPECT_EQ(waiting, 94u);
    const auto foundAt = programmer.With([](Ft245Device& d) { return d.Now(); });
    EXPECT_GE(foundAt - sentAt, std::chrono::milliseconds(10));
    EXPECT_LT(foundAt - sentAt, std::chrono::milliseconds(14));

    // Reads take the samples in order and never more than asked for.
    std::vector<std::uint8_t> samples(200, 0xEE);
    std::uint32_t got = 0;
    ASSERT_EQ(backend.Read(handle, samples.data(), 40, &got), FT_OK);
    EXPECT_EQ(got, 40u);
    ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK);
    EXPECT_EQ(waiting, 54u);
    ASSERT_EQ(backend.Read(handle, samples.data() + 40, 200, &got), FT_OK);
    EXPECT_EQ(got, 54u);
    for (std::size_t i = 0; i < 94; ++i)
        ASSERT_EQ(samples[i] & 0x07, frame[i]) << i;  // the outputs as written; DO in bit 3
    ASSERT_EQ(backend.Read(handle, samples.data(), 10, &got), FT_OK);
    EXPECT_EQ(got, 0u);

    // A reset drops what the host has already received, not only what the
    // chip still holds: the ten samples are in the queue before it.
    ASSERT_EQ(backend.Write(handle, frame.data(), 10, &written), FT_OK);
    waiting = 0;
    for (int i = 0; i < 1000 && waiting < 10; ++i)
        ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK);
    ASSERT_EQ(waiting, 10u);
    ASSERT_EQ(backend.ResetDevice(handle), FT_OK);
    ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK);
    EXPECT_EQ(waiting, 0u);
    // What comes after the reset is only what was written after it.
    ASSERT_EQ(backend.Write(handle, frame.data() + 3, 5, &written), FT_OK);
    for (int i = 0; i < 1000 && waiting == 0; ++i)
        ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK);
    ASSERT_EQ(waiting, 5u);
    ASSERT_EQ(backend.Read(handle, samples.data(), 200, &got), FT_OK);
    ASSERT_EQ(got, 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(samples[i] & 0x07, frame[3 + i]) << i;
    EXPECT_EQ(backend.Close(handle), FT_OK);
    const UsbTraffic traffic = programmer.Traffic();
    EXPECT_EQ(traffic.portResets, 0u);
    EXPECT_EQ(traffic.cancelled, 4u);  // the four background reads queued, taken back on close
}

// The size FT_SetUSBParameters gives is the size of every bulk-IN transfer
// after those queued: an adapter that samples continuously sends full
// packets without end, so each transfer ends only once it is full.
TEST(FtdiBackendUsb, EachInTransferHasTheSizeLastSet)
{
    for (const std::uint32_t size : {64u, 1024u, 2048u}) {
        SCOPED_TRACE(size);
        UsbTestbed bed;
        Ft245Device::Options continuous;
        continuous.sampling = Ft245Device::Sampling::Continuous;
        UsbTestbed::Device& programmer = bed.Plug(1, continuous);
        FtdiBackend backend;
        FT_HANDLE handle = OpenByDescription(backend, "USB <-> Serial");
        ASSERT_NE(handle, nullptr);
        Configure(backend, handle);
        ASSERT_EQ(backend.SetUSBParameters(handle, size, 0), FT_OK);
        // The four transfers queued end one by one with the status-only
        // packets the latency timer sends, 10 ms apart; every later one has
        // the new size. Each poll that finds nothing lets 1 ms pass: twice
        // the 40 ms the four take.
        std::uint32_t waiting = 0;
        for (int i = 0; i < 80; ++i)
            ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK);
        const UsbTraffic before = programmer.Traffic();
        ASSERT_EQ(backend.SetBitMode(handle, 0xF7, 1), FT_OK);
        // Samples for ten transfers of the largest size.
        std::vector<std::uint8_t> samples(65536);
        std::uint32_t got = 0;
        std::uint64_t taken = 0;
        for (int i = 0; i < 10000 && taken < 10 * 2048; ++i) {
            ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK);
            const auto n = std::min<std::uint32_t>(waiting, static_cast<std::uint32_t>(samples.size()));
            ASSERT_EQ(backend.Read(handle, samples.data(), n, &got), FT_OK);
            taken += got;
        }
        const UsbTraffic made = programmer.Traffic() - before;
        EXPECT_GT(made.bulkIn, 1u);
        EXPECT_EQ(made.bulkInBytes, made.bulkIn * size);
        EXPECT_EQ(backend.Close(handle), FT_OK);
    }
}

// From the open on, four bulk-IN transfers wait at the host controller, so
// that the chip's packets never wait for the host to submit the next; a
// close, by FT_Close or by the backend's end, takes back every one, and
// none is left with libusb (which would keep the interface claimed): the
// device opens again and reads.
TEST(FtdiBackendUsb, KeepsFourInTransfersQueuedAndTakesEachBackOnClose)
{
    for (const bool byClose : {true, false}) {
        SCOPED_TRACE(byClose ? "FT_Close" : "the backend's end");
        UsbTestbed bed;
        UsbTestbed::Device& programmer = bed.Plug(1);
        {
            FtdiBackend backend;
            FT_HANDLE handle = OpenByDescription(backend, "USB <-> Serial");
            ASSERT_NE(handle, nullptr);
            std::uint32_t waiting = 0;
            ASSERT_EQ(backend.GetQueueStatus(handle, &waiting), FT_OK);
            EXPECT_EQ(programmer.Traffic().mostBulkInPending, 4u);
            EXPECT_EQ(programmer.Traffic().cancelled, 0u);
            if (byClose) {
                EXPECT_EQ(backend.Close(handle), FT_OK);
            }
        }
        EXPECT_EQ(programmer.Traffic().cancelled, 4u);

        FtdiBackend backend;
        FT_HANDLE again = OpenByDescription(backend, "USB <-> Serial");
        ASSERT_NE(again, nullptr);
        ASSERT_EQ(backend.SetBitMode(again, 0xF7, 1), FT_OK);
        std::uint8_t byte = 0x01;
        std::uint32_t written = 0;
        ASSERT_EQ(backend.Write(again, &byte, 1, &written), FT_OK);
        std::uint32_t waiting = 0;
        for (int i = 0; i < 100 && waiting == 0; ++i)
            ASSERT_EQ(backend.GetQueueStatus(again, &waiting), FT_OK);
        EXPECT_EQ(waiting, 1u);
        EXPECT_EQ(backend.Close(again), FT_OK);
        EXPECT_EQ(programmer.Traffic().cancelled, 8u);
    }
}

// ---------------------------------------------------------------------------
// A programmer pulled out while open, and one that another program holds.

TEST(FtdiBackendUsb, APulledOutDeviceAnswersEveryCallWithAnIoErrorAndCloseStillFreesIt)
{
    UsbTestbed bed;
    UsbTestbed::Device& programmer = bed.Plug(1);
    FtdiBackend backend;
    FT_HANDLE handle = OpenByDescription(backend, "USB <-> Serial");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(backend.SetBitMode(handle, 0xF7, 1), FT_OK);
    programmer.Unplug();

    std::uint32_t n = 0;
    std::uint8_t byte = 0;
    const std::vector<std::pair<const char*, std::function<FT_STATUS()>>> calls = {
        {"GetQueueStatus", [&] { return backend.GetQueueStatus(handle, &n); }},
        {"Write", [&] { return backend.Write(handle, &byte, 1, &n); }},
        {"Read", [&] { return backend.Read(handle, &byte, 1, &n); }},
        {"ResetDevice", [&] { return backend.ResetDevice(handle); }},
        {"SetBaudRate", [&] { return backend.SetBaudRate(handle, 57600); }},
        {"SetLatencyTimer", [&] { return backend.SetLatencyTimer(handle, 10); }},
        {"SetBitMode", [&] { return backend.SetBitMode(handle, 0xF7, 0); }},
        {"GetBitMode", [&] { return backend.GetBitMode(handle, &byte); }},
        {"SetUSBParameters", [&] { return backend.SetUSBParameters(handle, 2048, 0); }},
    };
    // Whichever call meets the removal first, it and every later one say 4.
    for (int round = 0; round < 2; ++round)
        for (const auto& [name, call] : calls)
            EXPECT_EQ(call(), FT_IO_ERROR) << name << " round " << round;
    // Met first by a call through libftdi, whose failure codes do not say
    // that the device has gone.
    for (const char* first : {"ResetDevice", "SetLatencyTimer", "SetBitMode", "GetBitMode", "Write"}) {
        UsbTestbed::Device& again = bed.Plug(2);
        FT_HANDLE h = OpenByDescription(backend, "USB <-> Serial");
        ASSERT_NE(h, nullptr);
        again.Unplug();
        std::swap(handle, h);
        for (const auto& [name, call] : calls)
            if (std::string(name) == first) {
                EXPECT_EQ(call(), FT_IO_ERROR) << first << " first";
            }
        // Transfer sizes make no USB request: only the backend's own
        // knowledge of the removal can answer them.
        EXPECT_EQ(calls.back().second(), FT_IO_ERROR) << "after " << first;
        std::swap(handle, h);
        EXPECT_EQ(backend.Close(h), FT_IO_ERROR);
        bed.Remove(again);
    }
    EXPECT_EQ(backend.Close(handle), FT_IO_ERROR);
    EXPECT_EQ(backend.Close(handle), FT_INVALID_HANDLE);  // freed all the same
    bed.Remove(programmer);
    std::uint32_t count = 99;
    ASSERT_EQ(backend.ListDevices(&count, nullptr, FT_LIST_NUMBER_ONLY), FT_OK);
    EXPECT_EQ(count, 0u);
}

#include "link/Programmer.h"

#include <QPushButton>
#include <QTest>

namespace {

const char* const kNoAnswer = "ERROR - No answer from programmer";
const char* const kNotReady = "ERROR - EEProm not ready";

struct UnplugRow {
    const char* name;
    QPushButton* TMainForm::*button;
};
void PrintTo(const UnplugRow& row, std::ostream* out) { *out << row.name; }

std::uint16_t ChipWord(std::size_t a) { return static_cast<std::uint16_t>(0x4130 + a * 0x0103); }

class FtdiUnplug : public ::testing::TestWithParam<UnplugRow> {
protected:
    void SetUp() override
    {
        if (!MainForm)
            CreateForms();
        MainForm->show();
        ResetProgramState();
        previous_ = SetFtBackend(&backend_);
    }
    void TearDown() override { SetFtBackend(previous_); }

    UsbTestbed::Device& PlugWithPattern()
    {
        UsbTestbed::Device& d = bed_.Plug(1);
        d.With([](Ft245Device& m) {
            for (std::size_t a = 0; a < WordCount; ++a)
                m.Chip().SetWord(static_cast<int>(a), ChipWord(a));
            return 0;
        });
        // The image differs from the chip in every word, so that Compare
        // names every word it read.
        for (std::size_t a = 0; a < WordCount; ++a)
            WordImage[a] = static_cast<std::uint16_t>(~ChipWord(a));
        return d;
    }
    void Click() { QTest::mouseClick(MainForm->*GetParam().button, Qt::LeftButton); }

    UsbTestbed bed_;
    FtdiBackend backend_;
    FtBackend* previous_ = nullptr;
    DialogRecorder dialogs_;
};

}  // namespace

TEST_P(FtdiUnplug, PulledOutHalfwayTheCommandEndsWithItsErrorLineAndTheNextOneWorks)
{
    // A clean run tells how many writes the command makes.
    UsbTestbed::Device& first = PlugWithPattern();
    const std::uint16_t imageWord = WordImage[0];
    const UsbTraffic before = first.Traffic();
    Click();
    const std::uint64_t writes = (first.Traffic() - before).bulkOut;
    ASSERT_TRUE(dialogs_.texts.empty()) << dialogs_.texts.front();
    bed_.Remove(first);

    UsbTestbed::Device& pulled = PlugWithPattern();
    const std::array<std::uint16_t, WordCount> image = [] {
        std::array<std::uint16_t, WordCount> w;
        std::copy(std::begin(WordImage), std::end(WordImage), w.begin());
        return w;
    }();
    pulled.UnplugAtBulkOut(writes / 2);
    Click();
    ASSERT_TRUE(pulled.Gone());

    const std::vector<std::string> log = LogLines();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back() == kNoAnswer || log.back() == kNotReady) << log.back();
    EXPECT_TRUE((MainForm->*GetParam().button)->isEnabled());
    EXPECT_FALSE(DeviceOpen);
    // Every driver call on the vanished device said 4.
    ASSERT_FALSE(dialogs_.texts.empty());
    for (const auto& text : dialogs_.texts)
        EXPECT_TRUE(text.ends_with(" - General IO Error...")) << text;
    // No word after the unplug is passed as good: what Read EE lists is the
    // chip's, Compare names every word it read, the others log nothing else.
    const std::vector<std::string> body(log.begin(), log.end() - 1);
    const std::string name = GetParam().name;
    for (std::size_t a = 0; a < body.size(); ++a) {
        if (name == "ReadEE")
            EXPECT_EQ(body[a], WordLine(ChipWord(a))) << a;
        else if (name == "Compare")
            EXPECT_EQ(body[a], "ERROR @ - " + std::to_string(a));
        else
            ADD_FAILURE() << "unexpected line " << body[a];
    }
    EXPECT_LT(body.size(), WordCount);
    EXPECT_EQ(WordImage[0], imageWord);  // a Read EE that gave up leaves the image
    EXPECT_TRUE(std::equal(image.begin(), image.end(), std::begin(WordImage)));

    // Plugged in again: the next command works.
    bed_.Remove(pulled);
    UsbTestbed::Device& back = bed_.Plug(1);
    back.With([](Ft245Device& m) {
        m.Chip().Fill(0xFFFF);
        return 0;
    });
    dialogs_.texts.clear();
    QTest::mouseClick(MainForm->Button1, Qt::LeftButton);
    EXPECT_TRUE(dialogs_.texts.empty()) << dialogs_.texts.front();
    EXPECT_EQ(LogLines(), WordLines([](std::size_t) { return std::uint16_t{0xFFFF}; }));
}

INSTANTIATE_TEST_SUITE_P(Commands, FtdiUnplug,
                         ::testing::Values(UnplugRow{"ReadEE", &TMainForm::Button1},
                                           UnplugRow{"Compare", &TMainForm::Button2},
                                           UnplugRow{"Erase", &TMainForm::Button3},
                                           UnplugRow{"Program", &TMainForm::Button4},
                                           UnplugRow{"ProgToAddr", &TMainForm::Button6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FtdiBackendUsb, AProgrammerAnotherProgramHoldsIsRefusedAtTheOpenAlone)
{
    if (!MainForm)
        CreateForms();
    ResetProgramState();
    UsbTestbed bed;
    UsbTestbed::Device& programmer = bed.Plug(1);
    programmer.SetClaimedElsewhere(true);
    FtdiBackend backend;
    FtBackend* previous = SetFtBackend(&backend);
    DialogRecorder dialogs;
    ReadChip();
    EXPECT_EQ(dialogs.texts,
              std::vector<std::string>{"Open_USB_Device_By_Device_Description - Device Not Opened..."});
    EXPECT_EQ(LogLines(), std::vector<std::string>{});
    EXPECT_EQ(programmer.Traffic().bulkOut, 0u);
    // Let go by the other program, it opens.
    programmer.SetClaimedElsewhere(false);
    dialogs.texts.clear();
    ReadChip();
    EXPECT_TRUE(dialogs.texts.empty());
    EXPECT_EQ(LogLines().size(), WordCount);
    SetFtBackend(previous);
}

TEST(FtdiBackendUsb, WithNoProgrammerTheFirstCommandFailsInTheListingALaterOneInTheOpen)
{
    if (!MainForm)
        CreateForms();
    ResetProgramState();
    UsbTestbed bed;
    FtdiBackend backend;
    FtBackend* previous = SetFtBackend(&backend);
    DialogRecorder dialogs;
    const std::vector<std::string> listing = {"GetFTDeviceSerialNo - Device Not Found....",
                                              "GetFTDeviceDescription - Device Not Found...."};
    ReadChip();
    std::vector<std::string> expected = listing;
    expected.push_back("Could Not Open ");
    EXPECT_EQ(dialogs.texts, expected);

    // Once a listing has named the programmer, the name stays: after an
    // unplug the next command tries the open.
    UsbTestbed::Device& programmer = bed.Plug(1);
    ReadChip();
    EXPECT_EQ(LogLines().size(), WordCount);
    bed.Remove(programmer);
    dialogs.texts.clear();
    ReadChip();
    expected = listing;
    expected.push_back("Open_USB_Device_By_Device_Description - Device Not Found....");
    EXPECT_EQ(dialogs.texts, expected);
    EXPECT_EQ(LogLines(), std::vector<std::string>{});
    SetFtBackend(previous);
}
