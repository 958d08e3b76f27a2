// SPDX-License-Identifier: GPL-3.0-or-later
// Item 7: the whole `spi93c46-cli --sim read -` process, spawned and reaped,
// against a bare process linked against the same libraries that exits at
// once: wall time and peak resident memory, medians over runs taken in turn.
// Then the same command inside this process, and its modelled hardware time.
#include "bench/BenchReport.h"

#include "cli/Cli.h"
#include "commands/WordImage.h"
#include "files/ChipImage.h"
#include "sim/SimState.h"
#include "sim/VirtualProgrammer.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

const char* const Group = "7. spi93c46-cli --sim read - as a process (spawned, reaped with wait4)";

// What one child cost, as bench_cli_spawn reports it.
struct Cost {
    double wallMs = 0;
    double cpuMs = 0;    // user + system
    long peakKb = 0;     // the child's ru_maxrss
    int status = -1;     // its exit status
    long spawnerKb = 0;  // the spawner's own peak: the floor of peakKb
};

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string TempBase()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

// A temporary folder below `base` with the virtual chip's state file: words
// that are not the erased chip's, so that the read has something to bring.
class StateDir {
public:
    explicit StateDir(const std::string& base = TempBase())
    {
        std::string pattern = base + "/clibench.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr)
            dir_ = pattern;
        image.resize(128);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<char>(i * 37 + 11);
        const std::vector<std::uint8_t> bytes(image.begin(), image.end());
        const std::vector<std::uint8_t> state =
            SimStateBytes(ChipGeometry{}, files::WordsFromImage(ChipGeometry{}, bytes));
        std::ofstream(State(), std::ios::binary)
            .write(reinterpret_cast<const char*>(state.data()), static_cast<std::streamsize>(state.size()));
    }
    ~StateDir()
    {
        if (dir_.empty())
            return;
        std::remove(State().c_str());
        std::remove(Out().c_str());
        ::rmdir(dir_.c_str());
    }
    StateDir(const StateDir&) = delete;
    StateDir& operator=(const StateDir&) = delete;

    bool Ok() const { return !dir_.empty(); }
    const std::string& Dir() const { return dir_; }
    std::string State() const { return dir_ + "/sim-93c46.bin"; }
    std::string Out() const { return dir_ + "/read.bin"; }

    std::string image;

private:
    std::string dir_;
};

// Runs `argv` through bench_cli_spawn with its stdout on `out`.
bool Spawn(const std::string& out, std::vector<std::string> argv, Cost& cost)
{
    argv.insert(argv.begin(), {BENCH_CLI_SPAWN, out});
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, BENCH_CLI_SPAWN, &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string line;
    char buffer[256];
    for (ssize_t n; error == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        line.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (error != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    long long wallNs = 0, userUs = 0, systemUs = 0;
    if (std::sscanf(line.c_str(), "%lld %lld %lld %ld %d %ld", &wallNs, &userUs, &systemUs, &cost.peakKb,
                    &cost.status, &cost.spawnerKb) != 6)
        return false;
    cost.wallMs = static_cast<double>(wallNs) / 1e6;
    cost.cpuMs = static_cast<double>(userUs + systemUs) / 1e3;
    return true;
}

std::vector<std::string> CliRead(const StateDir& dir)
{
    return {BENCH_CLI_PROGRAM, "--sim", "--sim-state", dir.State(), "read", "-"};
}

// The runs of one kind of child, and their medians.
struct Runs {
    std::vector<double> wall, cpu, peak;
    long spawnerKb = 0;
    void Add(const Cost& c)
    {
        wall.push_back(c.wallMs);
        cpu.push_back(c.cpuMs);
        peak.push_back(static_cast<double>(c.peakKb));
        spawnerKb = std::max(spawnerKb, c.spawnerKb);
    }
};

// The file system of a folder: whether an fsync there waits for a disk.
std::string FileSystemOf(const std::string& path)
{
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return "unknown file system";
    const auto type = static_cast<unsigned long>(info.f_type);
    const std::pair<unsigned long, const char*> names[] = {
        {0x01021994UL, "tmpfs"}, {0xEF53UL, "ext4"},          {0x58465342UL, "xfs"},
        {0x9123683EUL, "btrfs"}, {0x794C7630UL, "overlayfs"}, {0x6969UL, "nfs"}};
    for (const auto& [magic, name] : names)
        if (type == magic)
            return name;
    char text[32];
    std::snprintf(text, sizeof text, "f_type 0x%lx", type);
    return text;
}

// The file system each state file was on, for the table.
std::map<std::string, std::string>& FileSystems()
{
    static std::map<std::string, std::string> names;
    return names;
}

const char* const SharedMemory = "/dev/shm";

// The command line's read, the bare process and the bare process with its
// QCoreApplication, one after the other in every iteration, so that a change
// in the machine's load meets them all alike. Where /dev/shm is a tmpfs, the
// read once more with its state file there, where the file's fsyncs wait
// for no disk.
void BM_CliProcess(benchmark::State& state)
{
    StateDir dir;
    if (!dir.Ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::optional<StateDir> memoryDir;
    if (FileSystemOf(SharedMemory) == "tmpfs") {
        memoryDir.emplace(SharedMemory);
        if (!memoryDir->Ok())
            memoryDir.reset();
    }
    FileSystems()["read"] = FileSystemOf(dir.Dir());
    // Once, before the timed runs: the read brings the state file's words.
    Cost check;
    std::ifstream read;
    if (Spawn(dir.Out(), CliRead(dir), check) && check.status == 0)
        read.open(dir.Out(), std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    if (got != dir.image) {
        state.SkipWithError("spi93c46-cli --sim read - did not give the state file's 128 bytes");
        return;
    }

    struct Kind {
        std::string name;
        std::vector<std::string> argv;
        Runs runs;
    };
    std::vector<Kind> kinds{{"read", CliRead(dir), {}},
                            {"bare", {BENCH_CLI_BARE}, {}},
                            {"bare-app", {BENCH_CLI_BARE, "--qcoreapplication"}, {}}};
    if (memoryDir)
        kinds.push_back({"read-tmpfs", CliRead(*memoryDir), {}});
    for (auto _ : state) {
        for (Kind& kind : kinds) {
            Cost cost;
            if (!Spawn("/dev/null", kind.argv, cost) || cost.status != 0) {
                state.SkipWithError((kind.name + ": the child failed").c_str());
                return;
            }
            if (kind.name == "read")
                state.SetIterationTime(cost.wallMs / 1e3);
            kind.runs.Add(cost);
        }
    }
    long spawner = 0;
    for (const Kind& kind : kinds) {
        SetValue("cli:" + kind.name + ":wall", Median(kind.runs.wall));
        SetValue("cli:" + kind.name + ":cpu", Median(kind.runs.cpu));
        SetValue("cli:" + kind.name + ":peak", Median(kind.runs.peak));
        spawner = std::max(spawner, kind.runs.spawnerKb);
    }
    SetValue("cli:spawner-peak", static_cast<double>(spawner));
    state.counters["cli_ms"] = Value("cli:read:wall");
    state.counters["bare_ms"] = Value("cli:bare:wall");
    state.counters["cli/bare"] = Value("cli:read:wall") / Value("cli:bare:wall");
    state.counters["cli_MiB"] = Value("cli:read:peak") / 1024.0;
    state.counters["bare_MiB"] = Value("cli:bare:peak") / 1024.0;
}

// The same command in this process (no process start, no library loading),
// as main calls RunCli: range 0 with --sim and the state file, as the
// process runs it; range 1 on the programmer --sim makes, handed in as the
// hardware without a state file, so that its virtual clock can be read
// afterwards. The virtual clock only counts; nothing waits for it.
void BM_CliInProcess(benchmark::State& state)
{
    const bool withState = state.range(0) == 0;
    StateDir dir;
    const std::shared_ptr<VirtualFt245> programmer = MakeVirtualFt245Programmer();
    const CliEnvironment environment{[&programmer] { return std::shared_ptr<FtBackend>(programmer); },
                                     [&dir](const ChipGeometry&) { return dir.State(); },
                                     {}};
    QStringList arguments{"read", "-"};
    if (withState)
        arguments = QStringList{"--sim", "--sim-state", QString::fromStdString(dir.State())} + arguments;
    const std::string expected = withState ? dir.image : std::string(128, '\xFF');
    std::vector<double> wall;
    double modelledMs = 0;
    for (auto _ : state) {
        std::istringstream in;
        std::ostringstream out, err;
        CliStreams streams{in, out, err, false, false, {}};
        const SimTime before = programmer->Now();
        const auto t0 = std::chrono::steady_clock::now();
        const int status = RunCli(arguments, streams, environment);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(ms / 1e3);
        wall.push_back(ms);
        modelledMs = SimSeconds(programmer->Now() - before) * 1e3;
        if (status != 0 || out.str() != expected) {
            state.SkipWithError("RunCli read - did not give the chip's 128 bytes");
            return;
        }
    }
    state.counters["median_ms"] = Median(wall);
    if (withState) {
        SetValue("cli:in-process", Median(wall));
    } else {
        SetValue("cli:in-process-no-state", Median(wall));
        SetValue("cli:modelled", modelledMs);
        state.counters["modelled_ms"] = modelledMs;
    }
}

// What --sim does after every command, read included: the chip's 128 bytes
// written back to the state file, through a temporary file made durable and
// renamed over it.
void BM_StateRewrite(benchmark::State& state)
{
    StateDir dir;
    const std::vector<std::uint8_t> image(dir.image.begin(), dir.image.end());
    const std::vector<std::uint8_t> bytes =
        SimStateBytes(ChipGeometry{}, files::WordsFromImage(ChipGeometry{}, image));
    std::vector<double> wall;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        SaveFileBytes(dir.State(), bytes);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(ms / 1e3);
        wall.push_back(ms);
    }
    SetValue("cli:state-rewrite", Median(wall));
    FileSystems()["rewrite"] = FileSystemOf(dir.Dir());
    state.counters["median_ms"] = Median(wall);
}

double MiB(double kb) { return kb / 1024.0; }

void RecordFigures()
{
    if (!HasValue("cli:read:wall"))
        return;
    const double wall = Value("cli:read:wall");
    const double bareWall = Value("cli:bare:wall");
    const double appWall = Value("cli:bare-app:wall");
    const double cpu = Value("cli:read:cpu");
    const double bareCpu = Value("cli:bare:cpu");
    const double peak = Value("cli:read:peak");
    const double barePeak = Value("cli:bare:peak");
    const double appPeak = Value("cli:bare-app:peak");
    const double spawner = Value("cli:spawner-peak");
    const std::string bare = " bare process";
    const std::string app = " bare + QCoreApplication";
    Record({Group, "wall time, spawn to reaped, state file on " + FileSystems()["read"], FormatMs(wall),
            FormatMs(bareWall) + bare, wall / bareWall, "<= 1.5", 1.5});
    Record({Group, "wall time, against the bare QCoreApplication", FormatMs(wall), FormatMs(appWall) + app,
            wall / appWall, "", 0});
    Record(
        {Group, "CPU time (user + system)", FormatMs(cpu), FormatMs(bareCpu) + bare, cpu / bareCpu, "", 0});
    Record({Group, "peak memory (ru_maxrss)", Format(MiB(peak), 2, " MiB"),
            Format(MiB(barePeak), 2, " MiB") + bare, peak / barePeak, "<= 1.2", 1.2});
    Record({Group, "peak memory, against the bare QCoreApplication", Format(MiB(peak), 2, " MiB"),
            Format(MiB(appPeak), 2, " MiB") + app, peak / appPeak, "", 0});
    Record({Group, "the spawner's own peak (their floor)", Format(MiB(spawner), 2, " MiB"),
            Format(MiB(barePeak), 2, " MiB") + bare, spawner / barePeak, "", 0});
    if (HasValue("cli:in-process"))
        Record({Group, "RunCli in this process, state file", FormatMs(Value("cli:in-process")),
                FormatMs(wall) + " the process", Value("cli:in-process") / wall, "", 0});
    if (HasValue("cli:in-process-no-state"))
        Record({Group, "RunCli in this process, no state file", FormatMs(Value("cli:in-process-no-state")),
                FormatMs(wall) + " the process", Value("cli:in-process-no-state") / wall, "", 0});
    if (HasValue("cli:state-rewrite")) {
        const double rewrite = Value("cli:state-rewrite");
        Record({Group, "the state file's rewrite alone (" + FileSystems()["rewrite"] + "), in this process",
                FormatMs(rewrite), FormatMs(wall) + " the process", rewrite / wall, "", 0});
    }
    if (HasValue("cli:read-tmpfs:wall")) {
        const double tmpfs = Value("cli:read-tmpfs:wall");
        Record({Group, "wall time, state file on tmpfs (/dev/shm)", FormatMs(tmpfs),
                FormatMs(bareWall) + bare, tmpfs / bareWall, "", 0});
        Record({Group, "peak memory, state file on tmpfs",
                Format(MiB(Value("cli:read-tmpfs:peak")), 2, " MiB"), Format(MiB(barePeak), 2, " MiB") + bare,
                Value("cli:read-tmpfs:peak") / barePeak, "", 0});
    }
    if (HasValue("cli:modelled"))
        Record({Group, "modelled hardware time of the read", FormatMs(Value("cli:modelled")),
                FormatMs(wall) + " the process (not slept)", Value("cli:modelled") / wall, "", 0});
}

}  // namespace

int main(int argc, char** argv)
{
    // As spi93c46-cli's main: RunCli runs under a QCoreApplication.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RegisterBenchmark("Cli/ProcessReadAndBare", BM_CliProcess)
        ->UseManualTime()
        ->Iterations(41)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Cli/InProcessRead", BM_CliInProcess)
        ->ArgName("no_state")
        ->DenseRange(0, 1)
        ->UseManualTime()
        ->Iterations(41)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Cli/StateFileRewrite", BM_StateRewrite)
        ->UseManualTime()
        ->Iterations(41)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    RecordFigures();
    PrintSummary("spi93c46-cli process benchmark on the virtual programmer");
    if (std::getenv("BENCH_MARKDOWN"))
        PrintSummaryMarkdown();
    return 0;
}
