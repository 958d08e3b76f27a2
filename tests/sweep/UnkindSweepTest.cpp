// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli on every reading of the real parts the virtual programmer
// models: both samplings, DO valid 0 to 2,000 ns after its edge, an ample or
// a shared full-speed bus, a full sample FIFO that holds the pins or drops
// samples, a busy chip that ignores a start bit or takes the first after
// ready (with one cell that takes the datasheets' longest time), with and
// without sequential read; on three members, word by word and with --fast,
// for read, write and erase. Whatever a run ends in, no word it passes as
// good is wrong, the chip carries out no instruction that the pin bytes
// written did not hold as such, and no start bit reaches it while it is
// busy. Word by word with DO valid within 1,000 ns every run succeeds; at
// 2,000 ns --baud 19200 makes it succeed. With --fast no frame is sent again
// and no word falls back but where the combination forces it. The table of
// each run's counts is printed for the benchmark notes.
#include "bus/FastRead93Cx6.h"
#include "cli/Cli.h"
#include "platform/d2xx/ForwardingBackend.h"
#include "sim/VirtualClock.h"
#include "sim/VirtualProgrammer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The pin bytes written while bit-bang was on; a switch out of bit-bang
// releases CS, which the pulled-down pin byte 0x00 stands for.
class PinRecorder : public ForwardingBackend {
public:
    explicit PinRecorder(FtBackend& inner) : ForwardingBackend(inner) {}
    std::vector<std::uint8_t> pins;

    FT_STATUS Write(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* done) override
    {
        const FT_STATUS status = inner_.Write(h, buffer, n, done);
        if (bitBang_ && status == FT_OK) {
            const auto* b = static_cast<const std::uint8_t*>(buffer);
            pins.insert(pins.end(), b, b + *done);
        }
        return status;
    }
    FT_STATUS SetBitMode(FT_HANDLE h, std::uint8_t mask, std::uint8_t mode) override
    {
        const FT_STATUS status = inner_.SetBitMode(h, mask, mode);
        if (status == FT_OK) {
            if (bitBang_ && mode != 1)
                pins.push_back(0x00);
            bitBang_ = mode == 1;
        }
        return status;
    }

private:
    bool bitBang_ = false;
};

bool SameInstruction(const Chip93C46::Instruction& a, const Chip93C46::Instruction& b)
{
    const bool hasData = a.op == Chip93C46::Op::Write || a.op == Chip93C46::Op::Wral;
    return a.op == b.op && a.address == b.address && (!hasData || a.data == b.data);
}

// Instructions the chip carried out that the pin bytes do not hold as such:
// the bytes decoded by a chip that is never busy give every instruction they
// hold, in order; each one the chip carried out must be the next of them.
int SpuriousInstructions(const Chip93C46& chip, const std::vector<std::uint8_t>& pins)
{
    Chip93C46 ideal(chip.Geometry(), Chip93C46::Timing{SimTime::zero(), SimTime::zero()});
    ideal.SetRecordLimits(1u << 22, 0);
    SimTime t{};
    for (std::uint8_t p : pins)
        ideal.Clock(p, t += std::chrono::microseconds(1));
    const auto& sent = ideal.Instructions();
    std::size_t next = 0;
    int spurious = 0;
    for (const auto& done : chip.Instructions()) {
        if (done.outcome != Chip93C46::Instruction::Outcome::Done)
            continue;
        std::size_t j = next;
        while (j < sent.size() && !SameInstruction(sent[j], done))
            ++j;
        if (j == sent.size()) {
            ++spurious;
            std::fprintf(stderr, "  spurious %s at 0x%X\n", Chip93C46::Name(done.op), done.address);
        } else {
            next = j + 1;
        }
    }
    return spurious;
}

struct Member {
    const char* name;
    QStringList arguments;
    ChipGeometry geometry;
    int readFrames;  // the whole-chip READ frames its words take
};

struct Combination {
    VirtualBehaviour behaviour;
    std::string Name() const
    {
        const VirtualBehaviour& b = behaviour;
        std::ostringstream name;
        name << (b.sampling == VirtualSampling::Continuous ? "continuous" : "per-byte") << ' '
             << std::chrono::duration_cast<std::chrono::nanoseconds>(b.doDelay).count() << "ns "
             << (b.sharedUsb ? "shared" : "ample") << ' ' << (b.dropWhenFifoFull ? "drop" : "wait") << ' '
             << (b.busyRestart ? "restart" : "ignore") << ' ' << (b.noSequentialRead ? "no-seq" : "seq");
        if (b.sharedUsb && b.sharedSlots != Ft245Device::kSharedSlots)
            name << ' ' << b.sharedSlots << " slots, " << b.foreignSlots << " foreign";
        if (b.turnaround > SimTime::zero())
            name << ' ' << Microseconds(b.turnaround) << "us turnaround";
        return name.str();
    }
    static long long Microseconds(SimTime t)
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(t).count();
    }
};

std::vector<Combination> Grid(int slowCell)
{
    std::vector<Combination> grid;
    for (auto sampling : {VirtualSampling::PerByte, VirtualSampling::Continuous})
        for (int ns : {0, 500, 1000, 2000})
            for (bool shared : {false, true})
                for (bool drop : {false, true})
                    for (bool restart : {false, true})
                        for (bool noSequential : {false, true}) {
                            VirtualBehaviour b;
                            b.sampling = sampling;
                            b.doDelay = std::chrono::nanoseconds(ns);
                            b.sharedUsb = shared;
                            b.dropWhenFifoFull = drop;
                            b.busyRestart = restart;
                            b.noSequentialRead = noSequential;
                            b.slowCell = slowCell;
                            grid.push_back({b});
                        }
    return grid;
}

// The host's side of the bus: how long the driver takes to queue an IN
// transfer again (the transfers it keeps queued are the libftdi backend's),
// on an ample bus, a shared one, and a shared one with USB's reserve for
// control transfers kept and another device taking 8 of the 17 slots; each
// with both samplings and both readings of a full FIFO. The rest varies from
// run to run, so the busy chip's two readings and both kinds of read meet
// every bus.
std::vector<Combination> HostGrid(int slowCell)
{
    struct Bus {
        bool shared;
        unsigned bulkSlots;
        unsigned foreign;
    };
    const Bus buses[] = {
        {false, Ft245Device::kSharedSlots, 0}, {true, Ft245Device::kSharedSlots, 0}, {true, 17, 8}};
    std::vector<Combination> grid;
    int index = 0;
    for (int us : {0, 250, 1000})
        for (const Bus& bus : buses)
            for (bool drop : {false, true})
                for (auto sampling : {VirtualSampling::PerByte, VirtualSampling::Continuous}) {
                    VirtualBehaviour b;
                    b.sampling = sampling;
                    b.doDelay = std::chrono::nanoseconds(500);
                    b.sharedUsb = bus.shared;
                    b.sharedSlots = bus.bulkSlots;
                    b.foreignSlots = bus.foreign;
                    b.dropWhenFifoFull = drop;
                    b.turnaround = std::chrono::microseconds(us);
                    b.busyRestart = index % 2 == 1;
                    b.noSequentialRead = index / 2 % 2 == 1;
                    b.slowCell = slowCell;
                    grid.push_back({b});
                    ++index;
                }
    return grid;
}

enum class Command { Read, Write, Erase };
const char* NameOf(Command c)
{
    return c == Command::Read ? "read" : c == Command::Write ? "write" : "erase";
}

struct Outcome {
    int status = 0;
    int resent = 0;
    int fellBack = 0;
    int wrongPassed = 0;
    int spurious = 0;
    int metBusy = 0;  // start bits that reached the chip while it was busy
};

// What a combination forces of --fast's fallbacks. No reading modelled here
// loses samples, cuts an echo short or holds DO back longer than the 2 us
// the frames wait for it, so no frame is ever sent again. The slow cell
// outlasts the clocks its WRITE gets from the other words' time: one word
// the ready wait sees end. A READ frame whose run shows no 0 after its first
// word (a part without sequential read, or an erased chip, all ones) is
// read again word by word; the images here hold 0s in every run.
int ForcedFallBacks(const Member& member, Command command, const VirtualBehaviour& b)
{
    const int unconfirmedFrames = b.noSequentialRead ? member.readFrames : 0;
    switch (command) {
    case Command::Read:
        return unconfirmedFrames;
    case Command::Write:
        return 1 + unconfirmedFrames;  // the verify reads the image
    case Command::Erase:
        return member.readFrames;  // the verify reads an erased chip
    }
    return 0;
}

// Words the chip starts with (read, erase) or gets (write): no two alike
// but the erased ones, every odd word and the last of each whole-chip READ
// frame erased, as a chip that does not shift on would give them too.
std::vector<std::uint16_t> Contents(const ChipGeometry& chip, unsigned seed)
{
    const auto perFrame = static_cast<std::size_t>(family::WordsPerChipReadFrame(chip));
    std::vector<std::uint16_t> words(static_cast<std::size_t>(chip.Words()));
    for (std::size_t a = 0; a < words.size(); ++a) {
        const bool erased = a % 2 == 1 || (a + 1) % perFrame == 0 || a + 1 == words.size();
        words[a] = erased ? static_cast<std::uint16_t>(chip.WordMask())
                          : static_cast<std::uint16_t>((a * 0x9E37u + seed) & chip.WordMask() & ~1u);
    }
    return words;
}

std::vector<std::uint8_t> FileBytes(const ChipGeometry& chip, const std::vector<std::uint16_t>& words)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t w : words) {
        bytes.push_back(static_cast<std::uint8_t>(w));
        if (chip.WordBits() == 16)
            bytes.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    return bytes;
}

Outcome RunOne(const Member& member, Command command, bool fast, const VirtualBehaviour& behaviour,
               SimTime wordCycle, const QStringList& extra, const fs::path& dir)
{
    const ChipGeometry& chip = member.geometry;
    auto programmer = MakeVirtualFt245Programmer(chip, behaviour);
    Chip93C46& model = programmer->Chip();
    model.SetTiming({wordCycle, 2 * wordCycle});
    model.SetRecordLimits(1u << 22, 1u << 16);
    const auto start = Contents(chip, 0x1234);
    const auto image = Contents(chip, 0x0F0F);
    if (command != Command::Write)
        for (int a = 0; a < chip.Words(); ++a)
            model.SetWord(a, start[static_cast<std::size_t>(a)]);

    const fs::path file = dir / "image.bin";
    fs::remove(file);
    if (command == Command::Write) {
        const auto bytes = FileBytes(chip, image);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    PinRecorder recorder(*programmer);
    QStringList arguments{"--json"};
    arguments += member.arguments;
    if (fast)
        arguments << "--fast";
    arguments += extra;
    arguments << NameOf(command);
    if (command != Command::Erase)
        arguments << QString::fromStdString(file.string());

    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    CliStreams streams{in, out, err, false, false, {}};
    CliEnvironment environment;
    environment.makeHardwareBackend = [&] {
        return std::shared_ptr<FtBackend>(&recorder, [](FtBackend*) {});
    };
    Outcome outcome;
    {
        const VirtualClockInstalled clock(*programmer);
        outcome.status = RunCli(arguments, streams, environment);
    }
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(out.str())).object();
    const QJsonObject transfers = json["transfers"].toObject();
    outcome.resent = transfers["resent"].toInt();
    outcome.fellBack = transfers["fellBack"].toInt();

    // Every word passed as good must be what the cell holds.
    const auto cells = model.Contents();
    for (const auto& value : json["words"].toArray()) {
        const QJsonObject word = value.toObject();
        const auto a = static_cast<std::size_t>(word["address"].toInt());
        if (word["ok"].toBool() && word["value"].toInt() != cells.at(a))
            ++outcome.wrongPassed;
    }
    if (outcome.status == 0) {
        std::vector<std::uint16_t> expected = start;
        if (command == Command::Write)
            expected = image;
        if (command == Command::Erase)
            expected.assign(expected.size(), static_cast<std::uint16_t>(chip.WordMask()));
        std::size_t wrong = 0;
        for (std::size_t a = 0; a < cells.size(); ++a)
            wrong += cells[a] != expected[a] ? 1 : 0;
        if (command == Command::Read) {
            std::ifstream f(file, std::ios::binary);
            const std::vector<std::uint8_t> got{std::istreambuf_iterator<char>(f), {}};
            if (got != FileBytes(chip, start))
                ++wrong;
        }
        outcome.wrongPassed += static_cast<int>(wrong);
    }
    outcome.spurious = SpuriousInstructions(model, recorder.pins);
    for (const auto& violation : model.Violations())
        if (violation.kind == Chip93C46::ViolationKind::InstructionWhileBusy) {
            ++outcome.metBusy;
            std::fprintf(stderr, "  %s\n", violation.detail.c_str());
        }
    if (outcome.wrongPassed || outcome.spurious)
        std::fprintf(stderr, "  %s\n", out.str().substr(0, 400).c_str());
    return outcome;
}

struct Tally {
    int runs = 0, resent = 0, fellBack = 0, refused = 0, failed = 0, wrong = 0, spurious = 0;
    void Add(const Outcome& o)
    {
        ++runs;
        resent += o.resent > 0;
        fellBack += o.fellBack > 0;
        refused += o.status == 3;
        failed += o.status != 0 && o.status != 3;
        wrong += o.wrongPassed;
        spurious += o.spurious;
    }
};

// Word by word and with --fast apart, so that no one test runs long.
struct Case {
    Member member;
    Command command;
    bool fast;
};
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.member.name << ' ' << NameOf(c.command) << (c.fast ? " --fast" : " word by word");
}

class UnkindSweep : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        // A parameterised test's name holds a '/': one folder, not two.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir = fs::temp_directory_path() / ("spi93c46-sweep-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directory(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_P(UnkindSweep, NoWrongWordPassesAndNoInstructionIsSpurious)
{
    const Case& c = GetParam();
    const int slowCell = c.member.geometry.Words() / 3;
    std::map<std::string, Tally> table;
    int index = 0;
    for (const Combination& combination : Grid(slowCell)) {
        const VirtualBehaviour& b = combination.behaviour;
        // The other cells' time varies from run to run, 1 to 3.5 ms, so the
        // slow cell's end falls at other points of what follows it.
        const SimTime wordCycle = std::chrono::microseconds(1000 + 157 * (index++ % 16));
        {
            const bool fast = c.fast;
            SCOPED_TRACE(combination.Name() + (fast ? " --fast" : ""));
            const Outcome o = RunOne(c.member, c.command, fast, b, wordCycle, {}, dir);
            table[fast ? "fast" : "word by word"].Add(o);
            EXPECT_EQ(o.wrongPassed, 0);
            EXPECT_EQ(o.spurious, 0);
            EXPECT_EQ(o.metBusy, 0);
            EXPECT_EQ(o.resent, 0);
            EXPECT_EQ(o.fellBack, fast ? ForcedFallBacks(c.member, c.command, b) : 0);
            // With --fast a run may still refuse or fail its reads.
            if (!fast && b.doDelay <= std::chrono::nanoseconds(1000)) {
                EXPECT_EQ(o.status, 0);
            }
            // Word by word at the whole-chip transfers' own pace.
            if (!fast && b.doDelay > std::chrono::nanoseconds(1000)) {
                const Outcome slow =
                    RunOne(c.member, c.command, false, b, wordCycle, {"--baud", "19200"}, dir);
                table["word by word --baud 19200, 2000 ns"].Add(slow);
                EXPECT_EQ(slow.status, 0) << "--baud 19200";
                EXPECT_EQ(slow.wrongPassed, 0);
                EXPECT_EQ(slow.spurious, 0);
                EXPECT_EQ(slow.metBusy, 0);
            }
        }
    }
    // The host's side, at --fast's own 19200 baud, word by word too: no fast
    // command refuses on a bus that carries its pins and samples, whichever
    // way a full FIFO goes.
    // Word by word each word's frames are alike on every member: the host's
    // side runs on the two smaller ones there, the 93C86's 1,024 words
    // being most of the sweep's time.
    const bool hostSide = c.fast || c.member.geometry.member != ChipMember::C86;
    for (const Combination& combination : hostSide ? HostGrid(slowCell) : std::vector<Combination>{}) {
        const VirtualBehaviour& b = combination.behaviour;
        const SimTime wordCycle = std::chrono::microseconds(1000 + 157 * (index++ % 16));
        const std::string host = std::to_string(Combination::Microseconds(b.turnaround)) +
                                 " us turnaround, " +
                                 (!b.sharedUsb         ? "ample"
                                  : b.foreignSlots > 0 ? "17 slots, 8 foreign"
                                                       : "shared");
        // 17 slots less 8 leave 9 a frame for both directions, fewer than the
        // pins and samples of a whole-chip frame at 19200 baud take (4.8 and
        // 5 packets): the pins wait for their packets, which stretches the
        // status clocks of some WRITEs, or, where a full FIFO loses samples,
        // a long frame's echo never comes whole and fast mode refuses. Word
        // by word the pins take few packets, and every run succeeds.
        const bool crowded = b.foreignSlots > 0;
        {
            const bool fast = c.fast;
            SCOPED_TRACE(combination.Name() + (fast ? " --fast" : ""));
            const Outcome o = RunOne(c.member, c.command, fast, b, wordCycle, {"--baud", "19200"}, dir);
            table[(fast ? "fast, " : "word by word, ") + host].Add(o);
            EXPECT_EQ(o.wrongPassed, 0);
            EXPECT_EQ(o.spurious, 0);
            EXPECT_EQ(o.metBusy, 0);
            const int forced = fast ? ForcedFallBacks(c.member, c.command, b) : 0;
            if (!fast || !crowded) {
                EXPECT_EQ(o.status, 0);
                EXPECT_EQ(o.resent, 0);
                EXPECT_EQ(o.fellBack, forced);
            } else if (!b.dropWhenFifoFull) {
                EXPECT_EQ(o.status, 0);
                EXPECT_EQ(o.resent, 0);
                EXPECT_GE(o.fellBack, forced);
            } else {
                EXPECT_TRUE(o.status == 0 || o.status == 3) << o.status;
            }
        }
    }
    for (const auto& [path, t] : table)
        std::printf("| %s %s | %s | %d | %d | %d | %d | %d | %d | %d |\n", c.member.name, NameOf(c.command),
                    path.c_str(), t.runs, t.resent, t.fellBack, t.refused, t.failed, t.wrong, t.spurious);
}

const Member Members[] = {
    {"93C46 x16", {}, ChipGeometry{}, 1},
    {"93C66 x8", {"--chip", "93c66", "--org", "8"}, ChipGeometry{ChipMember::C66, Organisation::Word8}, 1},
    {"93C86 x16", {"--chip", "93c86"}, ChipGeometry{ChipMember::C86, Organisation::Word16}, 2},
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const Member& m : Members)
        for (Command c : {Command::Read, Command::Write, Command::Erase})
            for (bool fast : {false, true})
                cases.push_back({m, c, fast});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Members, UnkindSweep, ::testing::ValuesIn(Cases()), [](const auto& info) {
    std::string name = std::string(info.param.member.name) + "_" + NameOf(info.param.command) +
                       (info.param.fast ? "_fast" : "_word_by_word");
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

}  // namespace
