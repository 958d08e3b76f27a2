// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one program and reports what it cost, for the process benchmark:
//   bench_cli_spawn OUT PROGRAM [ARGS...]
// starts PROGRAM with stdin and stderr on /dev/null and stdout on OUT,
// waits for it and prints one line to its own stdout:
//   <wall ns> <user us> <system us> <child's peak RSS KiB> <exit status> <own peak RSS KiB>
// The child's ru_maxrss is at least the peak of the process that started
// it (at the exec the kernel folds the old address space's high-water mark
// into it), so the child is started from this small process rather than
// from the benchmark; its own peak, printed last, is the floor of the figure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

long OwnPeakKb()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kb;
}

long long Micros(const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid;
    const int error = posix_spawn(&pid, argv[2], &actions, nullptr, argv + 2, environ);
    if (error != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(error));
        return 1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        return 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    posix_spawn_file_actions_destroy(&actions);

    const long long wallNs =
        static_cast<long long>(end.tv_sec - start.tv_sec) * 1000000000 + (end.tv_nsec - start.tv_nsec);
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%lld %lld %lld %ld %d %ld\n", wallNs, Micros(usage.ru_utime), Micros(usage.ru_stime),
                usage.ru_maxrss, exitStatus, OwnPeakKb());
    return 0;
}
