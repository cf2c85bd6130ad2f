#pragma once

// Runs the built veilbrook-headless as a child process and collects its exit status, standard
// output and standard error.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Engines/ScratchDirectory.h"

namespace veilbrook::testing {

struct HeadlessRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

struct HeadlessOptions {
    // A file fed to standard input; /dev/null when absent.
    std::optional<std::filesystem::path> standardInput;
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so a write past it fails with EFBIG.
    std::optional<rlim_t> fileSizeLimit;
};

inline HeadlessRun runHeadless(const std::vector<std::string>& arguments, const HeadlessOptions& options = {}) {
    ScratchDirectory streams;
    const std::string outPath = streams.file("stdout").string();
    const std::string errPath = streams.file("stderr").string();
    const std::string inPath = options.standardInput ? options.standardInput->string() : "/dev/null";
    const std::string program = VEILBROOK_HEADLESS_PATH;

    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int in = ::open(inPath.c_str(), O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        if (options.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    HeadlessRun run;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.exitStatus = WEXITSTATUS(status);
    }
    run.out = readBytes(outPath);
    run.err = readBytes(errPath);
    return run;
}

}  // namespace veilbrook::testing
