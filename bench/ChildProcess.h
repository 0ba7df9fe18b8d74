#pragma once

#include <QByteArray>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// The descriptor on which a benchmark's child writes its report.
constexpr int ChildReportFd = 100;

struct TChildRun
{
    QByteArray Report; // what the child wrote on ChildReportFd
    double Seconds = 0; // from the start of the process to its end
    // Its peak resident memory as the system counts it, which includes this process's
    // own at the time of the spawn.
    double PeakMiB = 0;
};

// Runs the program to its end, aborting when it fails; its environment is ours plus the
// given entries, and RAVELIN_BENCH_REPORT_FD names the descriptor of its report.
inline TChildRun RunChild(const char *path, const std::vector<std::string> &extraEnvironment)
{
    std::vector<std::string> entries(extraEnvironment);
    entries.push_back("RAVELIN_BENCH_REPORT_FD=" + std::to_string(ChildReportFd));
    for (char **entry = environ; *entry; ++entry)
        entries.emplace_back(*entry);
    std::vector<char *> environment;
    for (std::string &entry : entries)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    char *arguments[] = { const_cast<char *>(path), nullptr };

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy that dup2 makes stays open across exec; both originals close.
    posix_spawn_file_actions_adddup2(&actions, report[1], ChildReportFd);

    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    const int spawned = posix_spawn(&child, path, &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (spawned != 0)
        std::abort();
    TChildRun run;
    char buffer[256];
    for (ssize_t count; (count = read(report[0], buffer, sizeof buffer)) != 0;) {
        if (count < 0)
            std::abort();
        run.Report.append(buffer, count);
    }
    close(report[0]);
    int status = 0;
    rusage usage {};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.PeakMiB = usage.ru_maxrss / 1024.0;
    return run;
}
