// SPDX-License-Identifier: GPL-3.0-or-later
// --sim-sampling: the virtual programmer sampling once per written byte,
// continuously in USB packets, or twice per written byte; the command line
// reads and writes the chip on each, word by word and in fast mode.
#include "tests/cli/CliFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <string>

namespace {

// A row pairs the word given to --sim-sampling with the word the probe's JSON must use for what it
// measured. The two vocabularies differ: "per-byte" has to come back as "one" and "twice" as
// "several", so a probe that echoed the option would fail.
struct Sampling {
    const char* name;
    const char* probed;  // what probe finds
};

const Sampling Samplings[] = {
    {"per-byte", "one"},
    {"continuous", "continuous"},
    {"twice", "several"},
};

// `arguments` and `geometry` must describe the same chip: the first goes to the command line, the
// second finds and reads the state file the run leaves. `bytes` is `words` times the word size, so
// 512 words of 16 bits make 1024 bytes, while 256 words of 8 bits make 256.
struct Chip {
    const char* name;
    QStringList arguments;
    ChipGeometry geometry;
    std::size_t bytes;
    std::size_t words;
    // This can be more than the words need: 256 words fit in 8 bits, yet the 93C56 x8 takes 9, and
    // the 512 words of the 93C76 x16 fit in 9, yet it takes 10.
    int addressBits;  // that probe finds
};

// The first row passes no chip options and a default geometry, so it also checks that the command
// line and ChipGeometry have the same default chip.
const Chip Chips[] = {
    {"the default 93C46 x16", {}, {}, 128, 64, 6},
    {"93C56 x8", {"--chip", "93c56", "--org", "8"}, {ChipMember::C56, Organisation::Word8}, 256, 256, 9},
    // Long enough that a continuously sampling adapter's samples from the
    // programming are still coming when the verify's first READs go out.
    {"93C76 x16", {"--chip", "93c76"}, {ChipMember::C76, Organisation::Word16}, 1024, 512, 10},
};

TEST_F(Cli, EverySamplingReadsAndWritesTheChip)
{
    // Each of the nine pairs goes through probe, write, verify and two reads in that order; the
    // later steps depend on the image the write left in the state.
    for (const Sampling& sampling : Samplings) {
        for (const Chip& chip : Chips) {
            SCOPED_TRACE(std::string(sampling.name) + " on " + chip.name);
            // An earlier sampling has already left an image of this size in the same chip's state.
            // Were it kept, a write that did nothing could still pass the checks below.
            fs::remove(StateOf(chip.geometry));
            const Bytes image = PatternBytes(chip.bytes);
            WriteFile(dir / "image.bin", image);
            const std::string file = Path("image.bin").toStdString();
            const std::string out = Path("out.bin").toStdString();
            const std::string words = std::to_string(chip.words) + " words";
            // The simulator and chip options go first and the caller's arguments last, so those
            // may begin with further options, such as --json or --fast, ahead of the command.
            const auto sim = [&](const QStringList& arguments) {
                return Run(QStringList{"--sim", "--sim-sampling", sampling.name} + chip.arguments +
                           arguments);
            };

            const CliRun probe = sim({"--json", "probe"});
            // However the adapter samples, the READs decode: it works.
            EXPECT_EQ(probe.status, 0) << probe.out << probe.err;
            // Output that isn't the expected JSON gives an empty object here, and the lookups
            // below then give "" and 0, so the test fails on its comparisons and doesn't crash.
            const QJsonObject found =
                QJsonDocument::fromJson(QByteArray::fromStdString(probe.out)).object()["probe"].toObject();
            EXPECT_EQ(found["sampling"].toString().toStdString(), sampling.probed);
            EXPECT_EQ(found["verdict"].toString().toStdString(), "works");
            EXPECT_EQ(found["addressBits"].toInt(), chip.addressBits);

            const CliRun write = sim({"write", Path("image.bin")});
            EXPECT_EQ(write.status, 0) << write.out << write.err;
            EXPECT_EQ(write.out, "write: " + file + " written and verified\n");
            // The state is compared with the image directly, so an error that the write and its
            // own verification share would still show.
            EXPECT_EQ(StateImage(chip.geometry), image);
            const CliRun verify = sim({"verify", Path("image.bin")});
            EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
            EXPECT_EQ(verify.out, "verify: the chip matches " + file + "\n");

            // The same read without and with --fast must give the same message and the same bytes.
            // The output file is removed before each, or the second could pass on what the first
            // one wrote.
            for (const QStringList& fast : {QStringList{}, QStringList{"--fast"}}) {
                SCOPED_TRACE(fast.join(' ').toStdString());
                fs::remove(out);
                const CliRun read = sim(fast + QStringList{"read", Path("out.bin")});
                EXPECT_EQ(read.status, 0) << read.out << read.err;
                EXPECT_EQ(read.out, "read: " + words + " into " + out + "\n");
                EXPECT_EQ(ReadFile(out), image);
            }
        }
    }
}

TEST_F(Cli, SimSamplingIsAUsageErrorWithABadValueOrWithoutSim)
{
    struct Case {
        QStringList arguments;
        const char* error;
    };
    // An empty value is refused with the same text as an unknown one. The last row gives a valid
    // value, so the absent --sim is the one thing left to complain of.
    const Case cases[] = {
        {{"--sim", "--sim-sampling", "thrice", "dump"}, "--sim-sampling is per-byte, continuous or twice"},
        {{"--sim", "--sim-sampling", "", "dump"}, "--sim-sampling is per-byte, continuous or twice"},
        {{"--sim-sampling", "twice", "dump"}, "--sim-sampling needs --sim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const CliRun run = Run(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, std::string("spi93c46-cli: ") + c.error + "\nTry 'spi93c46-cli --help'.\n");
        EXPECT_FALSE(fs::exists(state)) << "nothing ran";
    }
}

}  // namespace

// Each unkind option of the virtual programmer takes effect: the run's JSON
// shows what its transfers met; and each is checked as a usage.
TEST_F(Cli, TheUnkindOptionsTakeEffect)
{
    const Bytes image = PatternBytes(128);
    WriteFile(dir / "image.bin", image);
    // The chip must hold the image before the rows run, as the first of them reads it back; this
    // plain write uses none of the options under test.
    ASSERT_EQ(Run({"--sim", "write", Path("image.bin")}).status, 0);
    struct Row {
        QStringList arguments;
        const char* key;  // a transfers key that must be above 0, or true
    };
    // Both rows ask for --fast and must still exit with 0: falling back is counted in the JSON and
    // isn't an error.
    const Row rows[] = {
        {{"--sim-no-sequential", "--fast", "read", Path("out.bin")}, "fellBack"},
        {{"--sim-slow-cell", "5", "--fast", "write", Path("image.bin")}, "fellBack"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(' ').toStdString());
        const CliRun run = Run(QStringList{"--sim", "--json"} + row.arguments);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        const QJsonObject transfers =
            QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object()["transfers"].toObject();
        EXPECT_GT(transfers[row.key].toInt(), 0) << run.out;
    }
    // The read row alone writes out.bin, so this shows that a read which fell back still delivered
    // the right bytes.
    EXPECT_EQ(ReadFile(dir / "out.bin"), image);

    struct Usage {
        QStringList arguments;
        const char* error = nullptr;  // where its text is checked
    };
    const QStringList shared{"--sim", "--sim-usb", "shared"};
    // Numbers lie just outside their range: 0 and 17 for 1 to 16, 1 and 20 for 2 to 19. The
    // foreign slots' limit follows the slot count less two, so 18 fails with 19 slots and 9 fails
    // with 10. Where an option lacks the one it depends on, its own value is valid, so the message
    // must name the dependency.
    const Usage usages[] = {
        {{"--sim", "--sim-usb", "wide", "read", "-"}},
        {{"--sim-usb", "shared", "read", "-"}},
        {{"--sim", "--sim-fifo-full", "spill", "read", "-"}},
        {{"--sim", "--sim-do-delay", "2001", "read", "-"}},
        {{"--sim", "--sim-slow-cell", "64", "erase"}},
        {{"--baud", "2399", "read", "-"}},
        {{"--by-word", "read", "-"}},
        {{"--sim", "--sim-usb-turnaround", "2001", "read", "-"},
         "--sim-usb-turnaround takes a number of microseconds from 0 to 2000"},
        {{"--sim", "--sim-usb-turnaround", "2.5", "read", "-"},
         "--sim-usb-turnaround takes a number of microseconds from 0 to 2000"},
        {{"--sim-usb-turnaround", "100", "read", "-"}, "--sim-usb-turnaround needs --sim"},
        {{"--sim", "--sim-usb-in-flight", "0", "read", "-"}, "--sim-usb-in-flight takes 1 to 16 transfers"},
        {{"--sim", "--sim-usb-in-flight", "17", "read", "-"}, "--sim-usb-in-flight takes 1 to 16 transfers"},
        {{"--sim-usb-in-flight", "2", "read", "-"}, "--sim-usb-in-flight needs --sim"},
        {shared + QStringList{"--sim-usb-slots", "1", "read", "-"}, "--sim-usb-slots takes 2 to 19"},
        {shared + QStringList{"--sim-usb-slots", "20", "read", "-"}, "--sim-usb-slots takes 2 to 19"},
        {{"--sim", "--sim-usb-slots", "17", "read", "-"}, "--sim-usb-slots needs --sim-usb shared"},
        {{"--sim", "--sim-usb", "ample", "--sim-usb-slots", "17", "read", "-"},
         "--sim-usb-slots needs --sim-usb shared"},
        {{"--sim-usb-slots", "17", "read", "-"}, "--sim-usb-slots needs --sim"},
        {shared + QStringList{"--sim-usb-foreign", "18", "read", "-"},
         "--sim-usb-foreign takes 0 to 17 of 19 slots (two stay the programmer's)"},
        {shared + QStringList{"--sim-usb-slots", "10", "--sim-usb-foreign", "9", "read", "-"},
         "--sim-usb-foreign takes 0 to 8 of 10 slots (two stay the programmer's)"},
        {{"--sim", "--sim-usb-foreign", "1", "read", "-"}, "--sim-usb-foreign needs --sim-usb shared"},
        {{"--sim-usb-foreign", "1", "read", "-"}, "--sim-usb-foreign needs --sim"},
    };
    for (const Usage& usage : usages) {
        SCOPED_TRACE(usage.arguments.join(' ').toStdString());
        const CliRun run = Run(usage.arguments);
        EXPECT_EQ(run.status, 2);
        // Rows without a text are checked for exit status 2 alone.
        if (usage.error) {
            EXPECT_EQ(run.err,
                      std::string("spi93c46-cli: ") + usage.error + "\nTry 'spi93c46-cli --help'.\n");
        }
    }
}
