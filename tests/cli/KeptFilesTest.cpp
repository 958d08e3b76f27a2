// SPDX-License-Identifier: GPL-3.0-or-later
// What spi93c46-cli does to files around the chip: one process at a time on
// a virtual programmer, every output replaced whole or refused, links
// followed as the kernel would, and signals that stop a run cleanly.
#include "tests/cli/CliFixture.h"
#include "tests/cli/Spawn.h"
#include "tests/image/ImageTestSupport.h"

#include "sim/VirtualFt245.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <random>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Takes on the unprivileged user, for whom permissions count, without
// root's groups.
void BecomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedId) != 0 || ::setuid(UnprivilegedId) != 0)
        ::_exit(126);
}

// A copy of the program that the unprivileged user may run, in `folder`: a
// checkout inside a folder only its owner may enter (what mktemp -d makes, a
// home of mode 0700) keeps the build's own from other users. The project's
// libraries are static and the system's are open to every user.
std::string ProgramForNobody(const std::string& folder)
{
    constexpr fs::perms everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
    const fs::path bin = fs::path(folder) / "bin";
    fs::create_directory(bin);
    fs::permissions(bin, everyone);
    const fs::path program = bin / fs::path(SPI93C46_CLI_PROGRAM).filename();
    fs::copy_file(SPI93C46_CLI_PROGRAM, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, everyone);
    return program.string();
}

bool Root() { return ::geteuid() == 0; }

// The temporary files of the atomic replacement left in `folder`.
std::vector<std::string> TemporaryFiles(const std::string& folder)
{
    std::vector<std::string> names;
    // Looks at the folder itself and not below it, so a test that uses subfolders has to ask for
    // each of them.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".spi93c46-"))
            names.push_back(entry.path().filename().string());
    return names;
}

// The image a state file holds; empty where it holds none.
Bytes ChipIn(const std::string& state, const ChipGeometry& chip = {})
{
    // A missing state and an unreadable one both come back as no bytes. Callers check the size
    // before they compare parts, since a chip's image is never empty.
    try {
        const auto held = ReadSimState(state);
        return held ? files::ImageFromWords(chip, held->words) : Bytes{};
    } catch (const SimStateError&) {
        return {};
    }
}

// Whether another process takes the lock file within a few seconds, seen in
// /proc/locks: a try of our own could take it first and refuse the writer.
bool HeldSoon(const std::string& lock)
{
    for (int tries = 0; tries < 5000; ++tries) {
        // The lock file may not exist yet when the other process has just started, so it is looked
        // up anew on each try. 5000 tries with a pause of 1 ms make about five seconds or somewhat
        // more.
        struct stat info {};
        if (::stat(lock.c_str(), &info) == 0) {
            std::ifstream locks("/proc/locks");
            // The kernel lists the file as major:minor:inode with a space behind. The colon and
            // the space keep inode 42 from matching 142 or 421.
            const std::string inode = ":" + std::to_string(info.st_ino) + " ";
            for (std::string line; std::getline(locks, line);)
                if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
                    return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class KeptFiles : public ::testing::Test {
protected:
    std::string P(const std::string& name) const { return folder.Path(name); }
    // Puts the simulator and its state file in front of the arguments. Without a state of its own
    // a test shares state.bin in its scratch folder, so the runs of one test meet the same chip
    // and the same lock.
    std::vector<std::string> Sim(std::vector<std::string> rest, const std::string& state = {}) const
    {
        std::vector<std::string> a{"--sim", "--sim-state", state.empty() ? P("state.bin") : state};
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    }
    ScratchFolder folder;
};

// Four writers at once, each to its own quarter of one chip: each either
// writes its quarter or is refused, and no quarter written is lost.
TEST_F(KeptFiles, FourWritersOnOneChipLoseNoWrite)
{
    const std::string state = P("state.bin");
    int refused = 0;
    for (int round = 0; round < 100; ++round) {
        std::vector<Bytes> quarters;
        std::vector<Started> writers;
        for (int q = 0; q < 4; ++q) {
            // Within a round the four values differ, and each quarter's value is 4 higher than in
            // the round before, so bytes left from that round cannot pass for new ones. The value
            // wraps at 256, so round 64 starts with 0 again.
            quarters.push_back(Bytes(32, static_cast<std::uint8_t>(round * 4 + q)));
            WriteFile(P("q" + std::to_string(q)), quarters.back());
            // Start does not wait for the process to end, so the four overlap. Each file holds
            // just the 32 bytes of its quarter: for q = 2 they go to bytes 64 to 95 of the chip.
            writers.push_back(Start(Sim({"--quiet", "--offset", std::to_string(32 * q), "--length", "32",
                                         "write", P("q" + std::to_string(q))}),
                                    "/dev/null"));
        }
        std::vector<Exit> exits;
        for (const Started& w : writers)
            exits.push_back(Wait(w));
        const Bytes chip = ChipIn(state);
        // Each round needs at least one writer to get through or an earlier state that is still
        // whole. The check also has to come before the quarters are cut out below, which would
        // otherwise reach past the end of an empty image.
        ASSERT_EQ(chip.size(), 128u) << "round " << round;
        for (int q = 0; q < 4; ++q) {
            const Exit& e = exits[static_cast<std::size_t>(q)];
            ASSERT_TRUE(e.status == 0 || e.status == 3) << e.status << " " << e.err;
            if (e.status == 3) {
                ++refused;
                EXPECT_EQ(e.err, "spi93c46-cli: the virtual programmer is in use (" + state + ")\n");
                // A refused writer's quarter still holds what an earlier round left there, so
                // there is nothing to compare.
                continue;
            }
            EXPECT_EQ(Bytes(chip.begin() + 32 * q, chip.begin() + 32 * (q + 1)),
                      quarters[static_cast<std::size_t>(q)])
                << "round " << round << ", quarter " << q << " was written and is lost";
        }
    }
    // Printed and not checked, as the number depends on how the processes happen to be scheduled.
    std::cout << refused << " of 400 writers found the programmer in use\n";
}

// An erase started while a write runs is refused, not reported as done and
// then lost under the write's state. (A 93C86 x8 sampled continuously takes
// the emulator a third of a second to write.)
TEST_F(KeptFiles, AnEraseDuringAWriteIsRefused)
{
    // The bytes vary and are not 0xFF throughout, so an erase that got through would show in the
    // state at the end.
    Bytes image(2048);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    WriteFile(P("image86.bin"), image);
    const std::vector<std::string> chip{"--chip",         "93c86",      "--org",  "8",
                                        "--sim-sampling", "continuous", "--quiet"};
    const auto with = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), chip.begin(), chip.end());
        return Sim(rest);
    };
    const Started write = Start(with({"write", P("image86.bin")}), "/dev/null");
    // The erase may only start once the writer has the lock. Started earlier, it could take the
    // lock itself, and the test would fail although nothing was wrong.
    ASSERT_TRUE(HeldSoon(P("state.bin.lock")));
    const Exit erase = Spawn(with({"erase"}), "/dev/null");
    EXPECT_EQ(erase.status, 3) << erase.err;
    // The writer must not be disturbed by the refused erase: it ends well, and the state holds its
    // whole image.
    EXPECT_EQ(Wait(write).status, 0);
    EXPECT_EQ(ChipIn(P("state.bin"), ChipGeometry{ChipMember::C86, Organisation::Word8}), image);
}

// With --wait they take turns, and every quarter arrives.
TEST_F(KeptFiles, FourWritersThatWaitAllWrite)
{
    for (int round = 0; round < 20; ++round) {
        Bytes expected;
        std::vector<Started> writers;
        for (int q = 0; q < 4; ++q) {
            // 20 rounds of 4 give the values 128 to 207 with no repeat, so a quarter left over
            // from any earlier round would be seen. With --wait no writer may be refused, and
            // therefore the whole chip can be compared below.
            const Bytes quarter(32, static_cast<std::uint8_t>(0x80 + round * 4 + q));
            expected.insert(expected.end(), quarter.begin(), quarter.end());
            WriteFile(P("q" + std::to_string(q)), quarter);
            writers.push_back(Start(Sim({"--quiet", "--wait", "--offset", std::to_string(32 * q), "--length",
                                         "32", "write", P("q" + std::to_string(q))}),
                                    "/dev/null"));
        }
        for (const Started& w : writers) {
            const Exit e = Wait(w);
            EXPECT_EQ(e.status, 0) << e.err;
        }
        ASSERT_EQ(ChipIn(P("state.bin")), expected) << "round " << round;
    }
}

// A lock held elsewhere refuses at once, or is waited for with --wait, and
// a signal ends the wait.
TEST_F(KeptFiles, AHeldProgrammerIsRefusedOrWaitedFor)
{
    ASSERT_EQ(Spawn(Sim({"--quiet", "erase"}), "/dev/null").status, 0);
    const int lock = ::open(P("state.bin.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const Exit refused = Spawn(Sim({"dump"}), "/dev/null");
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.err, "spi93c46-cli: the virtual programmer is in use (" + P("state.bin") + ")\n");

    const Exit stopped = SpawnAndStop(Sim({"--wait", "dump"}), "/dev/null", "/dev/null",
                                      std::chrono::milliseconds(200), SIGTERM);
    EXPECT_EQ(stopped.status, 143);
    EXPECT_EQ(stopped.err, "spi93c46-cli: stopped by SIGTERM\n");

    const Started waiting = Start(Sim({"--wait", "--quiet", "dump"}), "/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::close(lock);
    const Exit waited = Wait(waiting);
    EXPECT_EQ(waited.status, 0) << waited.err;
}

// A signal ends a wait for FILE as it ends the wait for the lock: a FIFO or
// stdin whose writer never writes.
TEST_F(KeptFiles, ASignalEndsAWaitForInput)
{
    ASSERT_EQ(::mkfifo(P("in.fifo").c_str(), 0600), 0);
    const int writer = ::open(P("in.fifo").c_str(), O_RDWR | O_CLOEXEC);  // holds it open, silent
    ASSERT_GE(writer, 0);
    const struct {
        std::vector<std::string> arguments;
        std::string input;
    } rows[] = {
        {Sim({"verify", P("in.fifo")}), "/dev/null"},
        {Sim({"write", "-"}), P("in.fifo")},
    };
    for (const auto& row : rows) {
        const Exit run =
            SpawnAndStop(row.arguments, "/dev/null", row.input, std::chrono::milliseconds(300), SIGTERM);
        EXPECT_EQ(run.status, 143);
        EXPECT_EQ(run.err, "spi93c46-cli: stopped by SIGTERM\n");
    }
    ::close(writer);
}

// Each finding of a reliability run as a row: what was set up and run, the
// status and message now, and that the file it is about is as it was.
TEST_F(KeptFiles, EachFindingIsRefusedAndKeepsTheFile)
{
    if (!Root())
        GTEST_SKIP() << "needs root, to give files to another user";
    const Bytes old(128, 0x11);
    const Bytes old86(2048, 0x11);
    const Bytes image = PatternBytes();
    const std::string sticky = P("sticky");
    struct Row {
        const char* what;
        std::function<void()> setUp;
        std::vector<std::string> arguments;
        bool unprivileged;
        std::function<void()> inChild;
        int status;
        std::string message;  // all of stderr, or a part of it
        std::string kept;     // the file that must hold `keeps` afterwards
        Bytes keeps;
    };
    const auto readInto = [&](const std::string& target) { return Sim({"read", target}); };
    const Row rows[] = {
        {"a file with two hard links",
         [&] {
             WriteFile(P("out.bin"), old);
             fs::create_hard_link(P("out.bin"), P("other-name.bin"));
         },
         readInto(P("out.bin")),
         false,
         {},
         4,
         P("out.bin") + ": has 2 hard links, which a replacement would part; it is left as it was",
         P("other-name.bin"),
         old},
        {"a file of another user's",
         [&] {
             WriteFile(P("theirs.bin"), old);
             ::chown(P("theirs.bin").c_str(), 0, 0);
             ::chmod(P("theirs.bin").c_str(), 0666);
         },
         readInto(P("theirs.bin")),
         true,
         {},
         4,
         P("theirs.bin") + ": belongs to user 0, whom a replacement cannot keep as its owner",
         P("theirs.bin"),
         old},
        {"a file in a folder the user may not write",
         [&] {
             fs::create_directory(P("locked"));
             WriteFile(P("locked/out.bin"), old);
             ::chmod(P("locked/out.bin").c_str(), 0666);
             ::chown(P("locked").c_str(), 0, 0);
             ::chmod(P("locked").c_str(), 0755);
         },
         readInto(P("locked/out.bin")),
         true,
         {},
         4,
         P("locked/out.bin") + ": no temporary file can be made in " + P("locked") + " (Permission denied)",
         P("locked/out.bin"),
         old},
        {"a file over ulimit -f", [&] { WriteFile(P("out86.bin"), old86); },
         Sim({"--chip", "93c86", "--org", "8", "read", P("out86.bin")}, P("state86.bin")), false,
         [] {
             const rlimit limit{1024, 1024};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         4, P("out86.bin") + ": File too large", P("out86.bin"), old86},
        {"another user's link in a sticky, world-writable folder",
         [&] {
             fs::create_directory(sticky);
             ::chown(sticky.c_str(), 0, 0);
             ::chmod(sticky.c_str(), 01777);
             WriteFile(P("root-only.bin"), old);
             ::chown(P("root-only.bin").c_str(), 0, 0);
             ::chmod(P("root-only.bin").c_str(), 0600);
             fs::create_symlink(P("root-only.bin"), sticky + "/chip.bin");
             ::lchown((sticky + "/chip.bin").c_str(), UnprivilegedId, UnprivilegedId);
         },
         readInto(sticky + "/chip.bin"),
         false,
         {},
         4,
         sticky + "/chip.bin: Permission denied (a symbolic link in a sticky, world-writable folder",
         P("root-only.bin"),
         old},
        {"a state file of mode 000",
         [&] {
             WriteFile(P("s000.bin"), SimStateBytes(ChipGeometry{}, files::WordsFromImage({}, old)));
             ::chmod(P("s000.bin").c_str(), 0);
         },
         Sim({"read", P("out-a.bin")}, P("s000.bin")),
         true,
         {},
         4,
         P("s000.bin") + ": Permission denied",
         P("s000.bin"),
         SimStateBytes(ChipGeometry{}, files::WordsFromImage({}, old))},
        {"a state file of mode 0200",
         [&] {
             WriteFile(P("s200.bin"), SimStateBytes(ChipGeometry{}, files::WordsFromImage({}, old)));
             ::chown(P("s200.bin").c_str(), UnprivilegedId, UnprivilegedId);
             ::chmod(P("s200.bin").c_str(), 0200);
         },
         Sim({"write", P("image.bin")}, P("s200.bin")),
         true,
         {},
         4,
         P("s200.bin") + ": Permission denied",
         P("s200.bin"),
         SimStateBytes(ChipGeometry{}, files::WordsFromImage({}, old))},
        {"a state file that is a folder",
         [&] { fs::create_directory(P("sdir")); },
         Sim({"verify", P("image.bin")}, P("sdir")),
         false,
         {},
         4,
         P("sdir") + ": ",
         "",
         {}},
        {"a state that cannot be saved",
         [&] {
             fs::create_directory(P("ro"));
             WriteFile(P("ro/state.bin"), SimStateBytes(ChipGeometry{}, files::WordsFromImage({}, old)));
             WriteFile(P("ro/state.bin.lock"), {});
             ::chmod(P("ro/state.bin").c_str(), 0666);
             ::chmod(P("ro/state.bin.lock").c_str(), 0666);
             ::chown(P("ro").c_str(), 0, 0);
             ::chmod(P("ro").c_str(), 0755);
         },
         Sim({"write", P("image.bin")}, P("ro/state.bin")),
         true,
         {},
         4,
         "spi93c46-cli: " + P("ro/state.bin") + ": no temporary file can be made in " + P("ro") +
             " (Permission denied); it is left as it was, since writing it in place could leave it half "
             "written\n",
         P("ro/state.bin"),
         SimStateBytes(ChipGeometry{}, files::WordsFromImage({}, old))},
        {"a FIFO to read with no writer",
         [&] { ::mkfifo(P("in.fifo").c_str(), 0666); },
         Sim({"verify", P("in.fifo")}),
         false,
         {},
         4,
         "spi93c46-cli: " + P("in.fifo") + ": a FIFO with no writer\n",
         "",
         {}},
        {"a FIFO to write with no reader",
         [&] { ::mkfifo(P("out.fifo").c_str(), 0666); },
         readInto(P("out.fifo")),
         false,
         {},
         4,
         P("out.fifo") + ": a FIFO with no reader",
         "",
         {}},
        {"a FIFO as the state",
         [&] { ::mkfifo(P("state.fifo").c_str(), 0666); },
         Sim({"dump"}, P("state.fifo")),
         false,
         {},
         4,
         P("state.fifo") + ": is not a regular file",
         "",
         {}},
    };
    WriteFile(P("image.bin"), image);
    const std::string nobodysProgram = ProgramForNobody(folder.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.setUp();
        const auto inChild = [&row] {
            if (row.inChild)
                row.inChild();
            if (row.unprivileged)
                BecomeNobody();
        };
        const Exit run = Spawn(row.arguments, "/dev/null", "/dev/null", std::nullopt, SIGKILL, inChild,
                               row.unprivileged ? nobodysProgram : SPI93C46_CLI_PROGRAM);
        EXPECT_EQ(run.status, row.status) << run.err;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("verified"), std::string::npos) << run.err;
        if (!row.kept.empty()) {
            EXPECT_EQ(ReadFile(row.kept), row.keeps);
        }
        for (const std::string& where : {folder.path(), sticky, P("locked"), P("ro")}) {
            if (fs::is_directory(where)) {
                EXPECT_EQ(TemporaryFiles(where), std::vector<std::string>{}) << where;
            }
        }
    }
    EXPECT_FALSE(fs::exists(P("state.fifo.lock"))) << "a lock file beside a FIFO";
}

// The kernel's rule for links in sticky, world-writable folders: followed
// where the caller or the folder's owner owns the link, refused otherwise.
TEST_F(KeptFiles, ALinkIsFollowedOnlyAsTheKernelWouldFollowIt)
{
    if (!Root())
        GTEST_SKIP() << "needs root, to give links to another user";
    // The program runs as root in each row, so the caller's user is 0. In the first two rows the
    // link belongs to the caller or to the folder's owner, or to both; in the last two it belongs
    // to neither.
    const struct {
        const char* what;
        unsigned folderOwner;
        unsigned linkOwner;
        bool followed;
    } rows[] = {
        {"the caller's link", 0, 0, true},
        {"the folder owner's link", UnprivilegedId, UnprivilegedId, true},
        {"another user's link", 0, UnprivilegedId, false},
        {"another user's link in their own folder", 1, UnprivilegedId, false},
    };
    const Bytes old(128, 0x11);
    // The chip gets its address pattern first, so that its bytes differ from the 0x11 in the
    // target and a read that followed the link can be told from a refused one.
    ASSERT_EQ(Spawn(Sim({"--quiet", "pattern"}), "/dev/null").status, 0);
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string shared = P("shared" + std::to_string(n));
        // The number goes up here, after its second use, so folder and target of a row share it
        // and the next row gets new ones.
        const std::string target = P("target" + std::to_string(n++));
        fs::create_directory(shared);
        ::chown(shared.c_str(), row.folderOwner, row.folderOwner);
        ::chmod(shared.c_str(), 01777);
        WriteFile(target, old);
        fs::create_symlink(target, shared + "/chip.bin");
        ::lchown((shared + "/chip.bin").c_str(), row.linkOwner, row.linkOwner);
        const Exit run = Spawn(Sim({"read", shared + "/chip.bin"}), "/dev/null");
        EXPECT_EQ(run.status, row.followed ? 0 : 4) << run.err;
        EXPECT_EQ(ReadFile(target) != old, row.followed);
        // Following the link means replacing the target. The link itself must remain, where a
        // plain rename onto its path would have put a file in its place.
        EXPECT_TRUE(fs::is_symlink(shared + "/chip.bin"));
    }
}

// SIGINT, SIGTERM and SIGKILL at random moments of reads and writes: no
// temporary file after the first two, no torn file after any.
TEST_F(KeptFiles, SignalsLeaveNoTemporaryFileAndNoTornFile)
{
    const Bytes old86(2048, 0x11);
    Bytes image86(2048);
    for (std::size_t i = 0; i < image86.size(); ++i)
        image86[i] = static_cast<std::uint8_t>(i * 13 + 5);
    WriteFile(P("image86.bin"), image86);
    const std::vector<std::string> chip{"--chip", "93c86", "--org", "8"};
    const auto with = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), chip.begin(), chip.end());
        return Sim(rest);
    };
    std::mt19937 random(24);
    std::uniform_int_distribution<int> delay(0, 40000);
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        int stopped = 0;
        for (int trial = 0; trial < 200; ++trial) {
            SCOPED_TRACE("signal " + std::to_string(signal) + ", trial " + std::to_string(trial));
            WriteFile(P("out.bin"), old86);
            const bool writes = trial % 2 == 0;
            const Exit run =
                Spawn(writes ? with({"--quiet", "write", P("image86.bin")})
                             : with({"--quiet", "--trace", P("t.vcd"), "read", P("out.bin")}),
                      "/dev/null", "/dev/null", std::chrono::microseconds(delay(random)), signal);
            ASSERT_TRUE(run.status == 0 || run.status == 128 + signal) << run.status << " " << run.err;
            if (run.status != 0)
                ++stopped;
            if (signal != SIGKILL) {
                ASSERT_EQ(TemporaryFiles(folder.path()), std::vector<std::string>{});
                // Told, unless it came before the program could catch it.
                if (run.status != 0) {
                    EXPECT_TRUE(run.err.empty() || run.err.find("stopped by SIG") != std::string::npos)
                        << run.err;
                }
            } else {
                for (const std::string& name : TemporaryFiles(folder.path()))
                    fs::remove(P(name));
            }
            // Whole or not at all: the state holds a chip, FILE its old bytes or the chip's.
            // Without a state (no run has saved one yet) the chip is the
            // erased one a virtual programmer starts with, which a read
            // stopped after its file was written has read.
            const bool saved = fs::exists(P("state.bin"));
            const Bytes held =
                saved ? ChipIn(P("state.bin"), ChipGeometry{ChipMember::C86, Organisation::Word8})
                      : Bytes(2048, 0xFF);
            ASSERT_EQ(held.size(), 2048u);
            const Bytes out = ReadFile(P("out.bin"));
            ASSERT_TRUE(out == old86 || out == held) << "out.bin torn: " << out.size() << " bytes";
        }
        std::cout << stopped << " of 200 runs stopped by signal " << signal << "\n";
    }
}

// A stop ends the command after the instruction in flight, with EWDS, and
// tells it; a read stopped writes no file.
TEST_F(Cli, AStopEndsTheCommandWithTheChipWriteDisabled)
{
    const Bytes image = PatternBytes();
    WriteFile(dir / "image.bin", image);
    VirtualFt245 programmer;
    // The chip starts blank, so the words that are no longer 0xFFFF are those already written. No
    // word of the pattern is 0xFFFF itself, as its two bytes differ by 7.
    const auto written = [&] {
        const auto words = programmer.Chip().Contents();
        return std::count_if(words.begin(), words.end(), [](std::uint16_t w) { return w != 0xFFFF; });
    };
    // Stands in for a caught signal: the program asks for it while it works and goes on as long as
    // it gets 0. Tying it to the chip's contents stops the run at the same word each time, with no
    // timing involved.
    stopSignal = [&] { return written() >= 10 ? SIGTERM : 0; };
    const CliRun write = Run({"--json", "write", Path("image.bin")}, &programmer);
    EXPECT_EQ(write.status, 143) << write.err;
    EXPECT_EQ(write.err, "spi93c46-cli: stopped by SIGTERM\n");
    EXPECT_NE(write.out.find("\"outcome\":\"stopped\""), std::string::npos) << write.out;
    EXPECT_FALSE(programmer.Chip().WriteEnabled()) << "EWDS after the stop";
    // The WRITE in flight was finished, the next one never sent.
    EXPECT_EQ(written(), 10);
    // Ten words written is not enough: they must be the first ten of the image, in order from
    // address 0.
    const auto words = programmer.Chip().Contents();
    const auto expected = files::WordsFromImage({}, image);
    EXPECT_TRUE(std::equal(words.begin(), words.begin() + 10, expected.begin()));

    const Bytes old(ImageFileSize, 0x42);
    WriteFile(dir / "out.bin", old);
    // The first five times the program asks it hears nothing, and the sixth gives SIGINT. The read
    // is then under way, and 130 is 128 + 2.
    int asked = 0;
    stopSignal = [&] { return ++asked > 5 ? SIGINT : 0; };
    const CliRun read = Run({"read", Path("out.bin")}, &programmer);
    EXPECT_EQ(read.status, 130);
    EXPECT_EQ(read.out, "");
    // The old bytes must still be there, since a partly read image may not replace the file.
    EXPECT_EQ(ReadFile(dir / "out.bin"), old);
}

}  // namespace
