// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli on a programmer as a user has it: the libftdi backend, real
// libftdi and libusb, and an FT245BM emulated under umockdev: a 93C46 in the
// window's steps and fast, a 93C56 in 8-bit words word by word, a 93C86 in
// 8-bit words fast, in each sampling mode of the adapter; a read with the
// kernel's serial driver bound to the adapter; and a fast write with the
// backend's bulk-IN transfers queued four deep.
#include "platform/ftdi/FtdiBackend.h"
#include "tests/cli/CliFixture.h"
#include "tests/ftdi/UsbTestbed.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct UsbCliCase {
    const char* name;
    Ft245Device::Sampling sampling;
    ChipGeometry chip;
    QStringList options;  // the chip and the mode on every command line
    std::size_t imageBytes;
    const char* differs;  // verify's line for word 3 set to 0x42
    const char* verdict;  // what the probe says of this adapter
    const char* width;    // and of the chip's address width
    int probeStatus;
    const char* sampled;  // how it says the adapter samples
    // An adapter that samples continuously sends more samples than fast
    // mode's transfers may carry through libftdi: the command may refuse.
    bool fastMayRefuse = false;
};

void PrintTo(const UsbCliCase& c, std::ostream* os) { *os << c.name; }

class UsbCli : public Cli, public ::testing::WithParamInterface<UsbCliCase> {
protected:
    void SetUp() override
    {
        Cli::SetUp();
        Ft245Device::Options options;
        options.sampling = GetParam().sampling;
        options.chipGeometry = GetParam().chip;
        programmer_ = &bed_.Plug(1, options);
    }
    CliRun Command(QStringList arguments)
    {
        const CliRun run = Run(GetParam().options + arguments, &backend_);
        return run;
    }
    Bytes Memory()
    {
        const ChipGeometry chip = GetParam().chip;
        const std::vector<std::uint16_t> words =
            programmer_->With([](Ft245Device& d) { return d.Chip().Contents(); });
        Bytes bytes;
        for (const std::uint16_t word : words) {
            bytes.push_back(static_cast<std::uint8_t>(word));
            if (chip.WordBits() == 16)
                bytes.push_back(static_cast<std::uint8_t>(word >> 8));
        }
        return bytes;
    }

    UsbTestbed bed_;
    UsbTestbed::Device* programmer_ = nullptr;
    FtdiBackend backend_;
};

TEST_P(UsbCli, WritesVerifiesReadsAndErasesThroughLibftdi)
{
    const UsbCliCase& c = GetParam();
    const Bytes image = PatternBytes(c.imageBytes);
    WriteFile(dir / "image.bin", image);
    if (c.fastMayRefuse) {
        // It reads the chip whole, or refuses and writes no file: never a
        // wrong word.
        programmer_->With([&](Ft245Device& d) {
            for (std::size_t a = 0; a < static_cast<std::size_t>(c.chip.Words()); ++a)
                d.Chip().SetWord(static_cast<int>(a),
                                 c.chip.WordBits() == 8
                                     ? image[a]
                                     : static_cast<std::uint16_t>(image[2 * a] | image[2 * a + 1] << 8));
            return 0;
        });
        const CliRun read = Command({"read", Path("back.bin")});
        if (read.status == 0) {
            EXPECT_EQ(ReadFile(dir / "back.bin"), image);
        } else {
            EXPECT_EQ(read.status, 3) << read.out << read.err;
            EXPECT_NE(read.err.find("spi93c46-cli: fast mode refused"), std::string::npos) << read.err;
            EXPECT_FALSE(fs::exists(dir / "back.bin"));
        }
        return;
    }

    const CliRun write = Command({"write", Path("image.bin")});
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_EQ(Memory(), image);
    const CliRun verify = Command({"verify", Path("image.bin")});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    const CliRun read = Command({"read", Path("back.bin")});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_EQ(ReadFile(dir / "back.bin"), image);

    // One word changed on the chip is the one difference verify reports.
    programmer_->With([](Ft245Device& d) {
        d.Chip().SetWord(3, 0x0042);
        return 0;
    });
    const CliRun differs = Command({"verify", Path("image.bin")});
    EXPECT_EQ(differs.status, 1) << differs.out << differs.err;
    EXPECT_NE(differs.out.find(c.differs), std::string::npos) << differs.out;

    const CliRun erase = Command({"erase"});
    EXPECT_EQ(erase.status, 0) << erase.out << erase.err;
    EXPECT_EQ(Memory(), Bytes(c.imageBytes, 0xFF));
}

TEST_P(UsbCli, ProbeSaysHowTheAdapterSamples)
{
    const CliRun probe = Run({"probe"}, &backend_);
    EXPECT_EQ(probe.status, GetParam().probeStatus) << probe.out << probe.err;
    EXPECT_NE(probe.out.find(std::string("verdict: ") + GetParam().verdict), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find(std::string("address width: ") + GetParam().width), std::string::npos)
        << probe.out;
    EXPECT_NE(probe.out.find(GetParam().sampled), std::string::npos) << probe.out;
}

const ChipGeometry C46{ChipMember::C46, Organisation::Word16};
const ChipGeometry C56x8{ChipMember::C56, Organisation::Word8};
const ChipGeometry C86x8{ChipMember::C86, Organisation::Word8};
constexpr auto PerByte = Ft245Device::Sampling::PerWrittenByte;
constexpr auto Continuous = Ft245Device::Sampling::Continuous;
constexpr const char* Once = "one sample per byte";
constexpr const char* Always = "sampled continuously";
constexpr const char* W46 = "6 bits, 16-bit words: 93C46";
// The chips are erased: the pair's words all equal their aliases.
constexpr const char* W56x8 = "9 bits, 8-bit words: 93C56 or 93C66: every word equals its alias";
constexpr const char* W86x8 = "11 bits, 8-bit words: 93C76 or 93C86: every word equals its alias";
const QStringList C56x8Options{"--chip", "93c56", "--org", "8"};
const QStringList C86x8Fast{"--chip", "93c86", "--org", "8", "--fast"};

INSTANTIATE_TEST_SUITE_P(
    Cli, UsbCli,
    ::testing::Values(
        UsbCliCase{"C46", PerByte, C46, {}, 128, "0x03: chip 0x0042", "works", W46, 0, Once},
        UsbCliCase{"C46Fast", PerByte, C46, {"--fast"}, 128, "0x03: chip 0x0042", "works", W46, 0, Once},
        UsbCliCase{"C56x8", PerByte, C56x8, C56x8Options, 256, "0x03: chip 0x42", "works", W56x8, 0, Once},
        UsbCliCase{"C86x8Fast", PerByte, C86x8, C86x8Fast, 2048, "0x003: chip 0x42", "works", W86x8, 0, Once},
        // The READs gather their echo and decode it: continuous sampling works.
        UsbCliCase{"C46Continuous", Continuous, C46, {}, 128, "0x03: chip 0x0042", "works", W46, 0, Always},
        UsbCliCase{"C86x8FastContinuous", Continuous, C86x8, C86x8Fast, 2048, "0x003: chip 0x42", "works",
                   W86x8, 0, Always, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ftdi_sio bound to the adapter, as after every plug-in on a machine with
// the module: libusb unbinds it for the claim and binds it again after the
// release, with the one ioctl of today's kernels or the two of older ones.
struct KernelDriverCase {
    const char* name;
    bool disconnectClaim;
};

void PrintTo(const KernelDriverCase& c, std::ostream* os) { *os << c.name; }

class UsbCliKernelDriver : public Cli, public ::testing::WithParamInterface<KernelDriverCase> {};

TEST_P(UsbCliKernelDriver, ReadDetachesTheSerialDriverAndBindsItAgainOnClose)
{
    UsbTestbed bed;
    UsbTestbed::Device& programmer = bed.Plug(1);
    programmer.BindKernelDriver();
    if (!GetParam().disconnectClaim)
        programmer.WithoutDisconnectClaim();
    const Bytes image = PatternBytes();
    programmer.With([&](Ft245Device& d) {
        for (std::size_t a = 0; a < image.size() / 2; ++a)
            d.Chip().SetWord(static_cast<int>(a),
                             static_cast<std::uint16_t>(image[2 * a] | image[2 * a + 1] << 8));
        return 0;
    });
    FtdiBackend backend;

    const CliRun read = Run({"read", Path("chip.bin")}, &backend);
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_EQ(ReadFile(dir / "chip.bin"), image);
    const std::vector<std::string> bindings = {"unbound ftdi_sio", "claimed", "released", "bound ftdi_sio"};
    EXPECT_EQ(programmer.Bindings(), bindings);
    EXPECT_TRUE(programmer.UnknownRequests().empty());
}

INSTANTIATE_TEST_SUITE_P(Kernels, UsbCliKernelDriver,
                         ::testing::Values(KernelDriverCase{"DisconnectClaim", true},
                                           KernelDriverCase{"DisconnectThenClaim", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A fast write of a 93C46 at 19200 baud, through an adapter whose full
// sample FIFO loses samples: 384 samples are 1.25 ms of pins at 307,200
// bytes a second, so the FIFO overruns wherever the host leaves the chip
// without an IN transfer waiting for that long. The backend keeps four
// queued, resubmitting each as it ends, so four wait at once.
class UsbCliQueued : public Cli {};

TEST_F(UsbCliQueued, AFastWriteKeepsEveryQueuedInTransferWaitingAndVerifies)
{
    UsbTestbed bed;
    Ft245Device::Options options;
    options.fifoFull = Ft245Device::FifoFull::Drop;
    UsbTestbed::Device& programmer = bed.Plug(1, options);
    FtdiBackend backend;
    const Bytes image = PatternBytes(128);
    WriteFile(dir / "image.bin", image);

    const CliRun write = Run({"--fast", "write", Path("image.bin")}, &backend);
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_GE(programmer.Traffic().mostBulkInPending, 4u);
    EXPECT_EQ(programmer.With([](Ft245Device& d) { return d.SamplesLost(); }), 0u);
    const std::vector<std::uint16_t> words =
        programmer.With([](Ft245Device& d) { return d.Chip().Contents(); });
    Bytes chip;
    for (const std::uint16_t word : words) {
        chip.push_back(static_cast<std::uint8_t>(word));
        chip.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    EXPECT_EQ(chip, image);
}

}  // namespace
