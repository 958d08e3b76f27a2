// SPDX-License-Identifier: GPL-3.0-or-later
// Out of memory in each program, run as built under a lowered RLIMIT_AS
// (set in the child before exec): a clean exit 6 with "PROGRAM: out of
// memory" as the last line on stderr, never a signal or another status.
//
// The limits start where the program just gets through to main: the least
// limit at which a short run (--version) passes, found by halving. Below it
// the dynamic loader and the libraries' own initialisers (Qt's, GLib's, the
// OpenMP runtime Qt Core brings in) fail before main in their own ways. From
// there the limits go up a page at a time, with malloc's top pad at zero so
// that the heap grows by the page too and each limit fails a later
// allocation: through the command line's whole run, until it has enough.
//
// The window programs (offscreen) would go on to Qt's platform plugin, its
// fonts and images, whose C libraries end the process their own way when an
// allocation fails (Qt gives up on a plugin it cannot map, fontconfig and
// libpng crash). A long -qwindowtitle keeps them in QApplication's start:
// Qt turns it into a QString of 200 KB before it loads any plugin, more than
// the 32 pages above the start leave.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPI93C46_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SPI93C46_ASAN 1
#endif

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr rlim_t kPage = 4096;  // x86-64's; the limits are counted in them

struct Outcome {
    std::optional<int> status;  // none: a signal ended it, or it did not end
    std::string err;
    std::string how;  // for a failure message
};

// The test's own environment, offscreen, with malloc's top pad at zero or
// at its default.
std::vector<std::string> Environment(bool pageHeap)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view variable = *e;
        if (!variable.starts_with("GLIBC_TUNABLES=") && !variable.starts_with("QT_QPA_PLATFORM="))
            environment.emplace_back(variable);
    }
    environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    if (pageHeap)
        environment.emplace_back("GLIBC_TUNABLES=glibc.malloc.top_pad=0");
    return environment;
}

// Runs `program` with `arguments` and at most `limit` bytes of address space.
Outcome RunLimited(const std::string& program, const std::vector<std::string>& arguments, rlim_t limit,
                   const std::vector<std::string>& environment, const fs::path& errFile)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        const rlimit as{limit, limit};
        ::setrlimit(RLIMIT_AS, &as);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // Each run takes milliseconds; one that is still there has hung or opened a window.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Outcome outcome;
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        outcome.how = "did not end";
    } else if (WIFSIGNALED(status)) {
        outcome.how = "signal " + std::to_string(WTERMSIG(status));
    } else {
        outcome.status = WEXITSTATUS(status);
        outcome.how = "status " + std::to_string(*outcome.status);
    }
    std::ifstream e(errFile);
    outcome.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    return outcome;
}

// The runs' files, one folder for each test process.
fs::path Scratch() { return fs::temp_directory_path() / ("spi93c46-oom-" + std::to_string(::getpid())); }
std::string P(const char* name) { return (Scratch() / name).string(); }

struct Row {
    const char* label;
    const char* path;
    const char* name;
    std::vector<std::string> anchor;  // ends by itself with status 0
    std::vector<std::string> arguments;
    int pages;                  // limits tried above the anchor's, a page apart
    std::optional<int> enough;  // its status once it has enough; none: never within `pages`
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.label; }

std::vector<Row> Rows()
{
    const std::string title(100000, 't');
    return {
        {"cli_write_everything",
         SPI93C46_CLI_PROGRAM,
         "spi93c46-cli",
         {"--version"},
         {"--sim", "--sim-state", P("state.bin"), "--sim-new", "--json", "--log", P("log.jsonl"),
          "--serial-file", P("serial"), "--serial-at", "0", "--trace", P("pins.vcd"), "write",
          P("image.bin")},
         2048,
         0},
        {"cli_fast_write_93c86",
         SPI93C46_CLI_PROGRAM,
         "spi93c46-cli",
         {"--version"},
         {"--sim", "--sim-state", P("state.bin"), "--sim-new", "--chip", "93c86", "--org", "8", "--fast",
          "write", P("big.bin")},
         2048,
         0},
        {"sim_window",
         SPI93C46_SIM_PATH,
         "spi93c46-sim",
         {"-qwindowtitle", title, "--version"},
         {"-qwindowtitle", title},
         32,
         std::nullopt},
        {"window",
         SPI93C46_PATH,
         "spi93c46",
         {"-qwindowtitle", title, "--version"},
         {"-qwindowtitle", title},
         32,
         std::nullopt},
    };
}

class OutOfMemory : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
#ifdef SPI93C46_ASAN
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any of these limits";
#endif
        fs::create_directories(Scratch());
    }
    void TearDown() override { fs::remove_all(Scratch()); }
    // Every run starts from the same files.
    static void Reset()
    {
        for (const char* name : {"state.bin", "log.jsonl", "pins.vcd"})
            fs::remove(Scratch() / name);
        std::ofstream(Scratch() / "image.bin", std::ios::binary) << std::string(128, '\x5A');
        std::ofstream(Scratch() / "big.bin", std::ios::binary) << std::string(2048, '\x3C');
        std::ofstream(Scratch() / "serial") << "1000\n";
    }
};

TEST_P(OutOfMemory, EndsWithStatus6AndOneLine)
{
    const Row& row = GetParam();
    const fs::path errFile = Scratch() / "err.txt";
    const std::vector<std::string> plain = Environment(false);
    const std::vector<std::string> pageHeap = Environment(true);
    // The least limit, in pages, at which the anchor passes.
    rlim_t low = 0;
    rlim_t high = (rlim_t{4} << 30) / kPage;
    Reset();
    ASSERT_EQ(RunLimited(row.path, row.anchor, high * kPage, plain, errFile).status, 0);
    while (high - low > 1) {
        const rlim_t middle = low + (high - low) / 2;
        Reset();
        if (RunLimited(row.path, row.anchor, middle * kPage, plain, errFile).status == 0)
            high = middle;
        else
            low = middle;
    }
    const std::string line = std::string(row.name) + ": out of memory\n";
    int outOfMemory = 0;
    bool enough = false;
    for (int above = 0; above < row.pages && !enough; ++above) {
        Reset();
        const rlim_t limit = (high + above) * kPage;
        const Outcome outcome = RunLimited(row.path, row.arguments, limit, pageHeap, errFile);
        if (row.enough && outcome.status == row.enough) {
            enough = true;
            continue;
        }
        const std::string& err = outcome.err;
        const bool lastLine = err.size() >= line.size() &&
                              err.compare(err.size() - line.size(), line.size(), line) == 0 &&
                              (err.size() == line.size() || err[err.size() - line.size() - 1] == '\n');
        ASSERT_TRUE(outcome.status == 6 && lastLine)
            << "limit " << limit << " (" << above << " pages above the start): " << outcome.how
            << ", stderr:\n"
            << err;
        ++outOfMemory;
    }
    EXPECT_GT(outOfMemory, 0) << "no limit ran out of memory";
    if (row.enough) {
        EXPECT_TRUE(enough) << "still out of memory " << row.pages << " pages above the start";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, OutOfMemory, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
