// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli as its own process: file names as the bytes of argv, stdout
// on a full disk or closed, and a production run killed anywhere.
#include "tests/cli/Spawn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class CliProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("spi93c46-process-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        state = (dir / "state.bin").string();
        std::ofstream(dir / "image.bin", std::ios::binary) << std::string(128, '\x5A');
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string P(const std::string& name) const { return (dir / name).string(); }
    std::vector<std::string> Sim(std::vector<std::string> rest) const
    {
        std::vector<std::string> a{"--sim", "--sim-state", state};
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    }
    fs::path dir;
    std::string state;
};

TEST_F(CliProcess, AFileNameIsTheBytesOfItsArgument)
{
    ASSERT_EQ(Spawn(Sim({"--quiet", "write", P("image.bin")}), "/dev/null").status, 0);
    const std::string name = P("chip-\xff\xfe.bin");
    const Exit read = Spawn(Sim({"read", name}), "/dev/null");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(fs::file_size(name), 128u);
    const Exit verify = Spawn(Sim({"verify", name}), P("out.txt"));
    EXPECT_EQ(verify.status, 0) << verify.err;
    std::ifstream out(P("out.txt"));
    std::string line;
    std::getline(out, line);
    EXPECT_EQ(line, "verify: the chip matches " + P("chip-\\xff\\xfe.bin"));
}

TEST_F(CliProcess, OutputThatNeverReachedStdoutIsAnError)
{
    ASSERT_EQ(Spawn(Sim({"--quiet", "write", P("image.bin")}), "/dev/null").status, 0);
    struct Row {
        std::vector<std::string> arguments;
        std::string out;
        std::string reason;
    };
    const Row rows[] = {
        {Sim({"dump"}), "/dev/full", "spi93c46-cli: stdout: No space left on device"},
        {Sim({"probe"}), "/dev/full", "spi93c46-cli: stdout: No space left on device"},
        {Sim({"--json", "verify", P("image.bin")}), "", "spi93c46-cli: stdout: Bad file descriptor"},
    };
    for (const Row& row : rows) {
        const Exit run = Spawn(row.arguments, row.out);
        EXPECT_EQ(run.status, 4) << run.err;
        EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
    }
    // Nothing to write, nothing lost.
    EXPECT_EQ(Spawn(Sim({"--quiet", "verify", P("image.bin")}), "").status, 0);
}

// Ctrl-C while a chip of --repeat is programmed: the chip stops after the
// instruction in flight and counts as not passed, then the totals, and
// status 130. (A 93C86 x8 sampled continuously at 2400 baud takes a second
// of the emulator's work.)
TEST_F(CliProcess, CtrlCDuringARepeatedChipStopsItWithTheTotalsAndStatus130)
{
    std::ofstream(dir / "big.bin", std::ios::binary) << std::string(2048, '\x3C');
    const Exit run = SpawnAndStop(Sim({"--chip", "93c86", "--org", "8", "--sim-sampling", "continuous",
                                       "--baud", "2400", "--repeat", "write", P("big.bin")}),
                                  P("out.txt"), "/dev/null", std::chrono::milliseconds(300), SIGINT);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("spi93c46-cli: stopped by SIGINT\n"), std::string::npos) << run.err;
    std::ifstream out(P("out.txt"));
    const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "chip 1: stopped (0 passed, 1 failed)\ntotals: 0 passed, 1 failed\n");
}

// Ctrl-C while the run waits for the next chip: the totals, and the
// status of the chips so far. The signal comes as soon as it asks, so that
// now and then it falls between the run's last look at the stop and its
// read of the answer: that read must end too, so 100 rounds.
TEST_F(CliProcess, CtrlCBetweenChipsEndsWithTheTotals)
{
    ASSERT_EQ(::mkfifo(P("enter").c_str(), 0600), 0);
    // A writer that never writes: the run waits at its question.
    const int writer = ::open(P("enter").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Started started = Start(Sim({"--repeat", "write", P("image.bin")}), P("out.txt"), P("enter"));
        // Chip 1 may take any time on a loaded machine.
        for (int tries = 0; tries < 300000; ++tries) {
            std::ifstream err(started.errFile);
            const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
            if (text.find("Insert the next chip and press Enter") != std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ::kill(started.pid, SIGINT);
        const std::optional<Exit> ended = WaitAtMost(started, std::chrono::seconds(10));
        ASSERT_TRUE(ended) << "still waiting for an answer 10 s after Ctrl-C";
        EXPECT_EQ(ended->status, 0) << ended->err;
        EXPECT_NE(ended->err.find("Insert the next chip and press Enter"), std::string::npos) << ended->err;
        std::ifstream out(P("out.txt"));
        const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("chip 1: passed (1 passed, 0 failed)\ntotals: 1 passed, 0 failed\n"),
                  std::string::npos)
            << text;
    }
    ::close(writer);
}

std::vector<std::uint64_t> LoggedSerials(const fs::path& log)
{
    std::vector<std::uint64_t> serials;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string key = "\"serialNumber\":";
        const std::size_t at = line.find(key);
        if (at != std::string::npos && line.back() == '}')
            serials.push_back(std::stoull(line.substr(at + key.size())));
    }
    return serials;
}

std::uint64_t SerialFile(const fs::path& path)
{
    std::ifstream in(path);
    std::uint64_t n = 0;
    in >> n;
    return n;
}

// The log line is the commit point of a number: killed anywhere, no number
// is logged twice, none is skipped, and the next start puts the file one
// above the last logged number.
TEST_F(CliProcess, KilledAnywhereNoSerialNumberIsUsedTwiceOrSkipped)
{
    std::ofstream(P("serial")) << "1000\n";
    {
        // Enter for ever: the run goes on until it is killed.
        std::ofstream enters(P("enters"));
        for (int i = 0; i < 10000; ++i)
            enters << "\n";
    }
    const std::vector<std::string> run =
        Sim({"--quiet", "--repeat", "--serial-file", P("serial"), "--serial-at", "8", "--log", P("log.jsonl"),
             "write", P("image.bin")});
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(0, 60000);
    for (int round = 0; round < 25; ++round) {
        Spawn(run, "/dev/null", P("enters"), std::chrono::microseconds(delay(random)));
        const std::vector<std::uint64_t> logged = LoggedSerials(dir / "log.jsonl");
        for (std::size_t i = 1; i < logged.size(); ++i)
            ASSERT_EQ(logged[i], logged[i - 1] + 1) << "round " << round;
        if (!logged.empty()) {
            ASSERT_GE(SerialFile(dir / "serial"), logged.back()) << "round " << round;
        }
    }
    // One more, cut short by the end of its input: it reconciles first.
    ASSERT_EQ(Spawn(run, "/dev/null").status, 0);
    const std::vector<std::uint64_t> logged = LoggedSerials(dir / "log.jsonl");
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.front(), 1000u);
    for (std::size_t i = 1; i < logged.size(); ++i)
        EXPECT_EQ(logged[i], logged[i - 1] + 1);
    EXPECT_EQ(SerialFile(dir / "serial"), logged.back() + 1);
}

}  // namespace
