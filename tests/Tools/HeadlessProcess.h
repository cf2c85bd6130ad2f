#pragma once

// Runs the built veilbrook-headless as a child process and collects its exit status (or the
// signal that ended it), standard output and standard error.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ScratchDirectory.h"

namespace veilbrook::testing {

struct HeadlessRun {
    int exitStatus = -1;  // -1 when a signal ended the runner
    int signal = 0;       // the signal that ended it, else 0
    std::string out;
    std::string err;
};

struct HeadlessOptions {
    // A file fed to standard input; /dev/null when absent.
    std::optional<std::filesystem::path> standardInput;
    // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so a write past it fails with EFBIG.
    std::optional<rlim_t> fileSizeLimit;
};

// The runner started in the background; wait() collects how it ended. A child still running
// when the object goes is killed and reaped.
class HeadlessChild {
public:
    explicit HeadlessChild(const std::vector<std::string>& arguments, const HeadlessOptions& options = {}) {
        const std::string outPath = outPath_.string();
        const std::string errPath = errPath_.string();
        const std::string inPath = options.standardInput ? options.standardInput->string() : "/dev/null";
        const std::string program = VEILBROOK_HEADLESS_PATH;

        std::vector<std::string> words{program};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);

        pid_ = ::fork();
        if (pid_ == 0) {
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
    }
    ~HeadlessChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    HeadlessChild(const HeadlessChild&) = delete;
    HeadlessChild& operator=(const HeadlessChild&) = delete;

    void signal(int number) const { ::kill(pid_, number); }

    HeadlessRun wait() {
        HeadlessRun run;
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
            if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        }
        pid_ = -1;
        run.out = readBytes(outPath_);
        run.err = readBytes(errPath_);
        return run;
    }

private:
    ScratchDirectory streams_;
    std::filesystem::path outPath_ = streams_.file("stdout");
    std::filesystem::path errPath_ = streams_.file("stderr");
    pid_t pid_ = -1;
};

inline HeadlessRun runHeadless(const std::vector<std::string>& arguments, const HeadlessOptions& options = {}) {
    return HeadlessChild(arguments, options).wait();
}

}  // namespace veilbrook::testing
