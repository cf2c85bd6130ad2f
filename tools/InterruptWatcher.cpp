#include "InterruptWatcher.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <unistd.h>

#include "Platform/AtomicOutputFile.h"

namespace veilbrook::headless {

namespace {

// SIGUSR1 only wakes the watcher when the runner ends.
sigset_t watchedSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGUSR1);
    return signals;
}

}  // namespace

InterruptWatcher::InterruptWatcher() {
    const sigset_t signals = watchedSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    watcher_ = std::thread([this] { watch(); });
}

InterruptWatcher::~InterruptWatcher() {
    ending_ = true;
    pthread_kill(watcher_.native_handle(), SIGUSR1);
    watcher_.join();
}

void InterruptWatcher::scrubStarting() {
    const std::lock_guard lock(mutex_);
    scrubbing_ = true;
}

void InterruptWatcher::watch() {
    const sigset_t signals = watchedSignals();
    bool cancelRequested = false;
    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0 || ending_) {
            return;
        }
        if (received == SIGUSR1) {
            continue;
        }
        const std::lock_guard lock(mutex_);
        if (scrubbing_ && !cancelRequested) {
            // The engine notices at its next polling point, drops its partial file and throws.
            cancelRequested = true;
            stopSource_.request_stop();
            continue;
        }
        // The run is not waited for, but its partial file goes with it.
        AtomicOutputFile::discardAllPartialFiles();
        static constexpr char message[] = "veilbrook-headless: interrupted\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(interruptedExitStatus);
    }
}

}  // namespace veilbrook::headless
