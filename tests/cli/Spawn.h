// SPDX-License-Identifier: GPL-3.0-or-later
// spi93c46-cli started as its own process, for the tests of what only a
// process shows: its exit status, signals and file descriptors.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

struct Exit {
    int status;  // the exit status, or 128 + the signal
    std::string err;
};

// A program started and not yet waited for.
struct Started {
    pid_t pid;
    std::filesystem::path errFile;
};

// Starts `program` (spi93c46-cli unless told) with `arguments`, stdin from
// `input`, stdout to `out` (empty: closed) and stderr to a file of its own;
// `inChild` runs in the child just before the program (a user or a limit to
// take on).
inline Started Start(const std::vector<std::string>& arguments, const std::string& out,
                     const std::string& input = "/dev/null", const std::function<void()>& inChild = {},
                     const std::string& program = SPI93C46_CLI_PROGRAM)
{
    static int count = 0;
    const std::filesystem::path errFile =
        std::filesystem::temp_directory_path() /
        ("spi93c46-err-" + std::to_string(::getpid()) + "-" + std::to_string(count++));
    const pid_t child = ::fork();
    if (child == 0) {
        // stderr first: a closed stdout must not be taken by the next open.
        const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(e, 2);
        const int in = ::open(input.c_str(), O_RDONLY);
        ::dup2(in, 0);
        if (out.empty()) {
            ::close(1);
        } else {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(o, 1);
        }
        if (inChild)
            inChild();
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return {child, errFile};
}

// What a program that ended with wait status `status` left: its exit and
// its stderr, whose file goes.
inline Exit Ended(const Started& started, int status)
{
    std::ifstream e(started.errFile);
    std::string err((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
    std::filesystem::remove(started.errFile);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

inline Exit Wait(const Started& started)
{
    int status = 0;
    ::waitpid(started.pid, &status, 0);
    return Ended(started, status);
}

// Start and Wait; `killAfter` sends `signal` that long after the start.
inline Exit Spawn(const std::vector<std::string>& arguments, const std::string& out,
                  const std::string& input = "/dev/null",
                  std::optional<std::chrono::microseconds> killAfter = std::nullopt, int signal = SIGKILL,
                  const std::function<void()>& inChild = {},
                  const std::string& program = SPI93C46_CLI_PROGRAM)
{
    const Started started = Start(arguments, out, input, inChild, program);
    if (killAfter) {
        std::this_thread::sleep_for(*killAfter);
        ::kill(started.pid, signal);
    }
    return Wait(started);
}

// Wait, for at most `limit`: a program still running then is killed, and
// nothing is returned.
inline std::optional<Exit> WaitAtMost(const Started& started, std::chrono::milliseconds limit)
{
    for (auto waited = std::chrono::milliseconds(0); waited < limit; waited += std::chrono::milliseconds(1)) {
        int status = 0;
        if (::waitpid(started.pid, &status, WNOHANG) == started.pid)
            return Ended(started, status);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(started.pid, SIGKILL);
    Wait(started);
    return std::nullopt;
}

// Whether process `pid` runs `program` and catches `signal` (its SigCgt in
// /proc): before that, the signal's default action would end it untold.
inline bool Catches(pid_t pid, int signal, const std::string& program = SPI93C46_CLI_PROGRAM)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (std::filesystem::read_symlink(proc + "/exe", error) != std::filesystem::path(program))
        return false;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    return false;
}

// Start, then `signal` `after` the program has begun to catch it, and Wait:
// a fixed time from the start would, on a loaded machine, come before the
// program set up its handler.
inline Exit SpawnAndStop(const std::vector<std::string>& arguments, const std::string& out,
                         const std::string& input, std::chrono::microseconds after, int signal)
{
    const Started started = Start(arguments, out, input);
    for (int tries = 0; tries < 10000 && !Catches(started.pid, signal); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(after);
    ::kill(started.pid, signal);
    return Wait(started);
}
